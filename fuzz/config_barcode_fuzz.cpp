// Scanned data through the recogniser of scanned configuration commands: any
// bar code can be printed, so the data are outside input. The command must be
// one of the known ones (or none) and its parameters must start inside the data.
#include "terminal/pending_input_processing.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFF) return 0;
    // An exact-size copy, so a read past the data is seen by the sanitizer.
    std::unique_ptr<BYTE[]> scan(new BYTE[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(scan.get(), data, size);
    int command = -2;
    int parameters_at = -1;
    const bool recognised = Parse_config_barcode(scan.get(), static_cast<int>(size), &command, &parameters_at);
    if (recognised) {
        if (command < SCANNED_RF || command > SCANNED_EP) std::abort();
        if (parameters_at < 0 || parameters_at > static_cast<int>(size)) std::abort();
    } else if (command != -1) {
        std::abort();
    }
    return 0;
}
