// Loading the program's resource module and wiring it to the string source.
#include "foundation/ui/resource_module_setup.h"

#include "foundation/resource_strings.h"
#include "platform/files.h"

HMODULE OpenResourceModule(const std::string& path) {
    const HMODULE module = LoadResourceModule(path);
    if (!module) return nullptr;
    const HMODULE old = GetResourceModule();
    SetResourceModule(module);
    // The source asks for the program's module at each call, so strings
    // follow a module that is replaced later.
    SetResourceStringSource([](UINT number) { return LoadModuleString(GetResourceModule(), number); });
    if (old) FreeResourceModule(old);
    return module;
}

HMODULE OpenResourceModuleBesideProgram() {
    const auto found = FindFileNoCase(GetExecutableFolder(), RESOURCE_MODULE_NAME);
    return found ? OpenResourceModule(*found) : nullptr;
}

void CloseResourceModule() {
    const HMODULE module = GetResourceModule();
    SetResourceStringSource(nullptr);
    SetResourceModule(nullptr);
    if (module) FreeResourceModule(module);
}
