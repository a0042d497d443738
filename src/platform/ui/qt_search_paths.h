#pragma once
// Where Qt takes its configuration and its plugins from, fixed by the
// program before its application object exists: the Qt paths built into
// the program (a qt.conf resource made from the Qt the program was built
// against), never a qt.conf beside the program; plugins from Qt's own
// plugin folder, from a folder the environment names only when that
// folder passes the rule the program's own modules follow (no folder on its
// way writable by another user), and from the program's own folder under
// the same rule.
//
// Call once, first thing in main, before the application object. Returns
// what was refused and why, a line each, for the caller's log.

#include <string>
#include <vector>

std::vector<std::string> Fix_qt_search_paths();
