#pragma once
// Loading shared libraries (extension modules) at run time.
//
// A module named "x.dll" in stored settings and in the program's own texts is
// the shared object "x.so" here. Modules are loaded from the program's module
// folder only (the executable's folder unless a test points it elsewhere): a
// bare name is looked up there without regard to case, and a path that leads
// anywhere else is refused, so a setting or a dropped file cannot make the
// program run code from an arbitrary place. Before a module is opened, its
// folder (and every folder above it) and the file itself must pass the
// trusted-folder rules of LoadLibraryFromTrustedFolder.
//
// Libraries are opened with RTLD_NOW | RTLD_LOCAL so a module's symbols never
// satisfy another module's references and a missing symbol fails at load time.

#include "platform/win_types.h"

#include <string>
#include <string_view>
#include <vector>

using HMODULE = void*;

// Error numbers of the last failing call of this module in this thread.
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;      // no such file in the module folder
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;     // the file is not a loadable library
constexpr DWORD ERROR_MODULE_OUTSIDE_FOLDER = 5;  // access denied: not in the module folder

// Loads the module `path` (UTF-16; `\` or `/`; a bare name means the module
// folder). A ".dll" ending is replaced by ".so". Null on failure, with the
// reason in GetLastLibraryError / GetLastLibraryErrorText.
HMODULE LoadLibrary(const char16_t* path);
// Loads `relative` (components separated by `\` or `/`; a ".dll" ending
// becomes ".so") below `folder`, a folder outside the module folder where
// another product installs its libraries. Accepted only when `folder`, every
// folder on the way from the root down to it and below it, and the file
// belong to root or to this user and nobody else may write them, and no link
// lies anywhere on the path: the file is opened step by step from the root
// without following links, and the opened file is what is loaded. A
// root-owned sticky folder above `folder` (such as /tmp) may be writable by
// all: nobody may replace another user's entry in it. Null on failure (ERROR_MODULE_OUTSIDE_FOLDER for a
// refused owner, mode or link), with the reason in GetLastLibraryErrorText.
HMODULE LoadLibraryFromTrustedFolder(const std::string& folder, const std::string& relative);
// Whether a folder is one LoadLibraryFromTrustedFolder would accept.
bool IsTrustedLibraryFolder(const std::string& folder);
// Address of the exported symbol, null when the module does not export it.
void* GetProcAddress(HMODULE module, const char* name);
// Releases one reference taken by LoadLibrary; false for a null module.
bool FreeLibrary(HMODULE module);
// Keeps a loaded module mapped for the rest of the process whatever
// FreeLibrary calls follow (a thread left running in it still needs its
// code); false when that could not be arranged.
bool PinLibrary(HMODULE module);

DWORD GetLastLibraryError();
// The loader's own description of the last failure (for the log).
std::string GetLastLibraryErrorText();

// The folder modules are loaded from.
std::string GetModuleFolder();
// Tests point the loader at a folder of their own; an empty folder restores
// the executable's folder.
void SetModuleFolder(std::string_view folder);

// "x.dll" -> "x.so" (any case of ".dll"); other names unchanged.
std::string ModuleFileName(std::string_view name);
// Names of the regular files in `folder` whose names end in ".so" (any case),
// sorted, so a folder scan sees them in the same order every time.
std::vector<std::string> ListModuleFiles(std::string_view folder);
