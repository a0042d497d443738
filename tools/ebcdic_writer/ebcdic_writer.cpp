// Writes the default EBCDIC.BIN: the tables a session builds for host code
// page 37 with display code page 1252, taken from the program's own code-page
// translator (ICU's converter for page 37) and written with the program's own
// file writer, then read back through the loader. Run by the build.

#include "foundation/code_page_translator.h"
#include "platform/files.h"
#include "emulation/ibm_common/ebcdic_tables.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr DWORD HOST_CODE_PAGE = 37;
constexpr DWORD DISPLAY_CODE_PAGE = 1252;

struct Check {
    const char* name;
    BYTE value;
    BYTE expected;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s EBCDIC.BIN\n", argv[0]);
        return 2;
    }
    CCodePageTranslator translator;
    if (!translator.SetDisplayCodePage(DISPLAY_CODE_PAGE) || !translator.SetServerCodePage(HOST_CODE_PAGE)) {
        std::fprintf(stderr, "code pages %u/%u are not available\n", HOST_CODE_PAGE, DISPLAY_CODE_PAGE);
        return 1;
    }
    // Every entry of both tables is rewritten for an EBCDIC page, so the
    // defaults passed in do not show through.
    BYTE zero[256] = {};
    BYTE e2a[256];
    BYTE a2e[256];
    BYTE e2a_flags[256];
    BYTE a2e_flags[256];
    translator.BuildTranslationTables(e2a, zero, a2e, zero, e2a_flags, a2e_flags);

    const Check checks[] = {
        {"E2A[C1] (A)", e2a[0xC1], 0x41}, {"A2E[41] (A)", a2e[0x41], 0xC1}, {"E2A[40] (blank)", e2a[0x40], 0x20},
        {"E2A[F0] (0)", e2a[0xF0], 0x30}, {"E2A[20] (first attribute)", e2a[0x20], 0xE0},
        {"A2E[E0] (first attribute)", a2e[0xE0], 0x20},
    };
    for (const Check& check : checks) {
        if (check.value != check.expected) {
            std::fprintf(stderr, "%s is %02X, expected %02X\n", check.name, check.value, check.expected);
            return 1;
        }
    }

    const std::string image = Ebcdic_file_image(e2a, a2e);
    if (!WriteFileAtomic(argv[1], image)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    if (Load_ebcdic_tables_from(argv[1]) != 0 || std::memcmp(Ebcdic_tables().E2A, e2a, 256) != 0 ||
        std::memcmp(Ebcdic_tables().A2E, a2e, 256) != 0) {
        std::fprintf(stderr, "%s does not read back\n", argv[1]);
        return 1;
    }
    return 0;
}
