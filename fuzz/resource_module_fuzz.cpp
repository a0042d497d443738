// The resource module: the bytes are checked and, when they pass, loaded
// through Qt's resource system and read (strings, templates, images); then
// the same bytes as a module file, through the checked open and read the
// program uses, which must decide the same.
#include "fuzz_input.h"
#include "platform/resource_image.h"
#include "platform/ui/icons.h"
#include "platform/ui/resource_module.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool passed = CheckResourceImage(data, size);
    const HMODULE module = LoadResourceModuleImage(std::string(reinterpret_cast<const char*>(data), size));
    if (module && !passed) __builtin_trap();
    if (module) {
        LoadModuleString(module, 124);
        LoadModuleTemplateText(module, 3005);
        // Pictures are decoded at their first lookup.
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;
        LoadResourceBitmap(module, 120, &width, &height, &pixels);
        if (const HICON icon = LoadResourceIcon(module, 247, 20)) DestroyIcon(icon);
        FreeResourceModule(module);
    }
    const fuzz::ScratchFile file(data, size, "Ostravin.kvc");
    const HMODULE from_file = LoadResourceModule(file.path());
    if ((from_file != nullptr) != (module != nullptr)) __builtin_trap();
    if (!from_file && LastResourceModuleError().empty()) __builtin_trap();
    if (from_file) FreeResourceModule(from_file);
    return 0;
}
