// Record chains (the per-host configuration file): read whole, and single
// records extracted as the per-host loader does.
#include "foundation/record_chain.h"
#include "fuzz_input.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::ScratchFile file(data, size, "HostCfgs.bin");
    RecordChainNode* chain = nullptr;
    const int count = ReadRecordChain(file.path().c_str(), &chain);
    int seen = 0;
    for (const RecordChainNode* node = chain; node; node = node->Next) ++seen;
    if (seen != count || count > RECORD_CHAIN_RECORD_LIMIT) __builtin_trap();
    FreeRecordChain(&chain);
    std::string record;
    for (int n : {0, 1, 2, 5, RECORD_CHAIN_RECORD_LIMIT}) ReadChainRecord(file.path().c_str(), n, &record);
    return 0;
}
