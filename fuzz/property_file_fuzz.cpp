// The property file: parsed from its image, looked up, written and parsed
// again; then the same bytes as a file, through the checked open and read
// the program uses, which must give the same entries.
#include "foundation/property_file.h"
#include "fuzz_input.h"
#include "platform/text.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CPropertyFile store;
    store.LoadBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const PropertyNode& node : store.Nodes()) store.Find(node.name.c_str());
    CPropertyFile again;
    again.LoadBytes(store.SaveBytes());

    const fuzz::ScratchFile file(data, size, "_DEVPROP.PRF");
    CPropertyFile from_file;
    if (from_file.Load(Utf8ToUtf16(file.path()).c_str(), false) == 0 &&
        from_file.Nodes().size() != store.Nodes().size())
        __builtin_trap();
    return 0;
}
