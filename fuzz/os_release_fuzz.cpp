// /etc/os-release as the About sheet reads it: any bytes give "Linux" with
// at most one printable distribution name of bounded length.
#include "shell/app/about_box.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string name = PlatformNameFromOsRelease(std::string_view(reinterpret_cast<const char*>(data), size));
    if (name.size() < 5 || name.substr(0, 5) != u"Linux" || name.size() > 128) __builtin_trap();
    for (char16_t c : name)
        if (c < 0x20 || c == 0x7F) __builtin_trap();
    return 0;
}
