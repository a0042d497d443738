#pragma once
// The program's resource module: loading it and making it the source of the
// resource strings (utilities.h) and of the dialog templates and icons the
// dialogs use (GetResourceModule).

#include "platform/ui/resource_module.h"

#include <string>

// Loads the module file, makes it the program's resource module and installs
// it as the source of resource strings. Null, and nothing changed, when the
// file is missing or is not a resource module.
HMODULE OpenResourceModule(const std::string& path);
// The module of that name beside the program.
HMODULE OpenResourceModuleBesideProgram();
// Frees the program's resource module; strings are then missing again.
void CloseResourceModule();
