// The property file: parsed from its image, looked up, written and parsed
// again.
#include "foundation/property_file.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CPropertyFile store;
    store.LoadBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const PropertyNode& node : store.Nodes()) store.Find(node.name.c_str());
    CPropertyFile again;
    again.LoadBytes(store.SaveBytes());
    return 0;
}
