// The resource module: the bytes are checked and, when they pass, loaded
// through Qt's resource system and read (strings, templates, images).
#include "platform/resource_image.h"
#include "platform/ui/resource_module.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool passed = CheckResourceImage(data, size);
    const HMODULE module = LoadResourceModuleImage(std::string(reinterpret_cast<const char*>(data), size));
    if (module && !passed) __builtin_trap();
    if (module) {
        LoadModuleString(module, 124);
        LoadModuleTemplateText(module, 3005);
        FreeResourceModule(module);
    }
    return 0;
}
