/*
 * Reads the translation tables from disk into two globals and can build the same byte layout in
 * memory. A load checks the signature, then the version, then the amount of table data, and the
 * first failure closes the file, shows a message and returns a nonzero code. The tables are
 * replaced in one copy after the last check has passed.
 */
#include "emulation/vthp/charset_file.h"

#include "platform/files.h"
#include "platform/format.h"
#include "platform/text_kit.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/session_values.h"

#include <cstdio>
#include <cstring>

BYTE Vt_charset_tables[4][CHARSET_TABLE_SIZE] = {};
BYTE Vt_no_c1_controls = 0;

namespace {

bool read_block(std::FILE* file, BYTE* buffer, std::size_t size) { return std::fread(buffer, 1, size, file) == size; }

}  // namespace

int Load_charset_file() {
    const std::string folder = GetInstallFolder();
    return Load_charset_file_from(ResolveFileNoCase(folder, CHARSET_FILE_NAME));
}

int Load_charset_file_from(const std::string& path) {
    std::FILE* file = OpenRegularFile(path, 0);
    if (!file) {
        Screen().Clear_screen_and_home();
        Screen().PutScreenLine(FormatString("Unable to open\n%s file at:\n%s", CHARSET_FILE_NAME, path.c_str()).c_str());
        return 4;
    }
    BYTE header[CHARSET_HEADER_SIZE];
    // The size test runs first, so memcmp never sees a partly read header. The 45 bytes compared
    // include the signature's closing NUL.
    if (!read_block(file, header, sizeof header) ||
        std::memcmp(header, CHARSET_SIGNATURE, CHARSET_SIGNATURE_SIZE) != 0) {
        Screen().PutScreenLine("VT_CPAGE:Read Error in header");
        std::fclose(file);
        return 4;
    }
    Vt_no_c1_controls = Starts_no_case(std::string_view(reinterpret_cast<const char*>(header + CHARSET_NAME_OFFSET), 6), "Danish");
    if (header[CHARSET_VERSION_OFFSET] != 0) {
        Screen().PutScreenLine("VT_CPAGE:Invalid version");
        std::fclose(file);
        return 5;
    }
    // Read into scratch space first, so a short file leaves the tables whole.
    BYTE tables[4][CHARSET_TABLE_SIZE];
    if (!read_block(file, &tables[0][0], CHARSET_DATA_SIZE)) {
        Screen().PutScreenLine("VT_CPAGE:Read Error in data");
        std::fclose(file);
        return 6;
    }
    std::fclose(file);
    std::memcpy(Vt_charset_tables, tables, CHARSET_DATA_SIZE);
    return 0;
}

std::string Charset_file_image(const char* set_name, const BYTE tables[4][CHARSET_TABLE_SIZE]) {
    // The zero fill already supplies the version byte and the name's padding, so neither is
    // written below.
    std::string image(CHARSET_FILE_SIZE, '\0');
    std::memcpy(image.data(), CHARSET_SIGNATURE, CHARSET_SIGNATURE_SIZE);
    if (set_name) {
        // At most 51 bytes are copied, so the 52-byte name field ends in NUL even when the name is
        // longer.
        std::memcpy(image.data() + CHARSET_NAME_OFFSET, set_name,
                    std::min(std::strlen(set_name), CHARSET_NAME_SIZE - 1));
    }
    std::memcpy(image.data() + CHARSET_HEADER_SIZE, tables, CHARSET_DATA_SIZE);
    return image;
}

void Reset_charset_tables() {
    std::memset(Vt_charset_tables, 0, sizeof Vt_charset_tables);
    Vt_no_c1_controls = 0;
}
