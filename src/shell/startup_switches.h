#pragma once
// The program's command-line switches: "shutdown", "profile" and "url",
// each after a slash or a dash, without regard to case. Pure text work; the
// shell acts on the results.

#include <string>

// Any '/' or '-' followed at once by "shutdown".
bool HasShutdownSwitch(const std::u16string& command_line);

struct StartupSwitch {
    enum class Kind { none, profile, url };
    Kind kind = Kind::none;
    std::u16string value;  // the profile name or the address
};
// The first "profile" or "url" switch and its value: after the switch and the
// spaces that follow it, up to the closing quotation mark when the value
// starts with one, else up to the next space or the end. An address is cut
// to 2047 characters. Any other switch is skipped up to the next space.
StartupSwitch ParseStartupSwitch(const std::u16string& command_line);

// An address the "url" switch accepts: its first character is a letter and
// it holds a colon.
bool IsStartupUrl(const std::u16string& address);

// The command line of the program's arguments: each argument as given,
// separated by one space; one that holds a space is put in quotation marks.
std::u16string JoinCommandLine(int argc, char** argv);
