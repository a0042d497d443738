// EBCDIC.BIN and CHARSET.BIN: the same bytes through both loaders.
#include "emulation/ibm_common/ebcdic_tables.h"
#include "emulation/vthp/charset_file.h"
#include "fuzz_input.h"

#include <cstdint>

// Traps unless the EBCDIC loader returns 0 to 6; the charset loader's result is ignored, and its
// tables are reset before the next input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::ScratchFile file(data, size, "TABLES.BIN");
    const int ebcdic = Load_ebcdic_tables_from(file.path());
    if (ebcdic < 0 || ebcdic > 6) __builtin_trap();
    Load_charset_file_from(file.path());
    Reset_charset_tables();
    return 0;
}
