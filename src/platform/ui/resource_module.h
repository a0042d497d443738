#pragma once
// Resource modules: files of dialog templates, strings and icons, loaded at
// run time (the program's is "Ostravin.kvc", built from resources/).
//
// A module is a Qt binary resource file. Inside it: "module.txt" (its
// marker), "strings.txt" (lines "<number><TAB><text>", with \\, \n and \t
// escapes; # starts a comment line), "dialogs/<id>.ui" (one dialog template
// per id, see dialog_template.h) and "icons/<id>_<size>.png" (each icon at
// 16 and 32 pixels). Its contents are read when it is loaded, so a module
// replaced on disk later cannot change what the program shows.
//
// Loading, freeing and finding may happen on any thread; icons are made on
// any thread too.

#include "platform/dynamic_library.h"
#include "platform/ui/icons.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* RESOURCE_MODULE_NAME = "Ostravin.kvc";

// Null when the file is missing or is not a resource module.
HMODULE LoadResourceModule(const std::string& path);
// The same from the bytes of a module file (tests and the fuzz targets).
HMODULE LoadResourceModuleImage(const std::string& image);
// Why the last load of this thread gave null: the file and the reason, in
// words for the log and the box ("" after a load that worked).
const std::string& LastResourceModuleError();
// The entries of a loaded module that could not be read (damaged compressed
// data), by their path inside it; the rest of the module is in use.
std::vector<std::string> ResourceModuleDamagedEntries(HMODULE module);
BOOL FreeResourceModule(HMODULE module);
// The module is a loaded resource module.
bool IsResourceModule(HMODULE module);

// The resource module the program loaded at start-up (null before).
HMODULE GetResourceModule();
void SetResourceModule(HMODULE module);

// String `number` of the module, uncut; nothing when it has none.
std::optional<std::u16string> LoadModuleString(HMODULE module, UINT number);
// The .ui text of template `id`, nothing when the module has none.
std::optional<std::string> LoadModuleTemplateText(HMODULE module, UINT id);
// The text of menu `id` ("menus/<id>.txt", see menu_template.h), nothing
// when the module has none.
std::optional<std::string> LoadModuleMenuText(HMODULE module, UINT id);
// The program's own resources, compiled into the executable (the same
// layout under ":/program"); null when the program was built without them.
HMODULE GetProgramResources();
// Icon `id` at `size` pixels (the stored picture of that size, else the
// nearest one scaled); null when the module has no such icon.
HICON LoadResourceIcon(HMODULE module, UINT id, int size);
// Bitmap `id`: its size and its pixels (0xAARRGGBB, rows top to bottom);
// false when the module has no such bitmap.
bool LoadResourceBitmap(HMODULE module, UINT id, int* width, int* height, std::vector<std::uint32_t>* pixels);
