#pragma once
// Finding the install folder and the resource module at start-up. Core code:
// the module is loaded by a function the caller passes, so the search order
// can be tested without the user-interface layer.

#include <functional>
#include <string>

// True when `folder`, or a folder below it, holds a file (not a folder)
// named `file_name` (compared without regard to case); `folder` then becomes
// the folder that holds it. A folder's files are looked at before its
// subfolders, subfolders whose name begins with '.' are skipped, symbolic
// links to folders are not followed, and the first hit ends the search.
bool SearchFolderForFile(std::string& folder, const std::string& file_name);

// The folder of the running executable. Only when its path cannot be
// obtained: a search from the root for the executable's name.
bool FindInstallFolder(std::string& folder);

// The resource module's search: by plain name (the program's own folder),
// else from the folder the registry's "InstallDir" names (discarded when it
// does not exist), else from FindInstallFolder's folder. `load` gets a full
// path and reports whether the module loaded; `install_dir` gives the
// registry's value (empty when there is none) and is asked only when the
// plain name failed. Returns the path that loaded, empty when every way
// failed.
std::string LocateResourceModule(const std::string& module_name, const std::function<std::string()>& install_dir,
                                 const std::function<bool(const std::string& path)>& load);
