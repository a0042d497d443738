// PE resource files (RESOURCE.BIN): the resource directory is walked as data;
// a found resource lies inside the image.
#include "platform/pe_resources.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    std::string error;
    if (FindPeResourceInImage(data, size, u"WAVE", u"BEEP", &out, &error) && out.size() > size) __builtin_trap();
    return 0;
}
