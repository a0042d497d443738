// Key-map texts, character-data images and Unicode table texts as the
// start-up reads them. The first byte chooses the reader (0 key map, 1
// character data, 2 Unicode table); the rest is the file.
#include "session/unicode_tables.h"
#include "terminal/key_map_files.h"
#include "terminal/key_tables.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    Set_default_key_tables();
    switch (data[0] % 3) {
    case 0:
        Apply_key_map_text(body);
        if (Sticky_key_mask & ~0x17u) std::abort();
        break;
    case 1:
        if (Apply_char_data(body) > static_cast<int>(body.size() / 12)) std::abort();
        break;
    default: Apply_unicode_table_text(body, Vt_unicode_table); break;
    }
    Reset_key_map_files();
    Reset_unicode_tables();
    return 0;
}
