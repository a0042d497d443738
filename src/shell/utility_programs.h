#pragma once
// The configuration utilities as programs on disk: finding one by its name
// in the install folder, and turning a utility's command line into the
// argument vector it is started with. Core code (no Qt).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The utility `name` ("Ostrelle.exe", or with a subfolder "LOCAL\Dunmarrow.exe")
// below `folder`: every part is matched without regard to case, and the
// program's own name with or without its ".exe". The full path of a regular
// file, else nothing.
std::optional<std::string> FindUtilityProgram(std::string_view folder, std::string_view name);

// Splits a command line at blanks outside double quotes; the quotes group
// and are dropped, and a backslash is an ordinary character (the lines hold
// paths), so a quoted path is one argument however long it is. An unmatched
// quote runs to the end of the line.
std::vector<std::string> SplitUtilityCommandLine(std::string_view line);
