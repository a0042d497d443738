#include "emulation/ibm_common/ebcdic_tables.h"

#include "foundation/code_page_translator.h"
#include "foundation/log.h"
#include "platform/files.h"
#include "session/emulation_port.h"
#include "session/session_state.h"
#include "session/session_values.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The tables as last loaded.
EbcdicTables ebcdic_tables{};

// Log levels of the lines below (the log's levels 0-5).
constexpr DWORD LOG_LEVEL_TRACE = 0;
constexpr DWORD LOG_LEVEL_ERROR = 5;

// Loaded and handed to the translators for this run of the emulations.
bool tables_started = false;

// Reads exactly `size` bytes; false on a short read.
bool read_block(std::FILE* file, BYTE* buffer, std::size_t size) {
    errno = 0;
    return std::fread(buffer, 1, size, file) == size;
}

}  // namespace

const EbcdicTables& Ebcdic_tables() { return ebcdic_tables; }

int Load_ebcdic_tables() {
    const std::string folder = GetInstallFolder();
    const std::string path = ResolveFileNoCase(folder, EBCDIC_FILE_NAME);
    return Load_ebcdic_tables_from(path);
}

int Load_ebcdic_tables_from(const std::string& path) {
    std::FILE* file = OpenRegularFile(path, 0);
    if (!file) {
        LogLine(LOG_LEVEL_ERROR, LOG_CORE, "Error opening Code Page File %d", errno);
        return 3;
    }
    BYTE header[EBCDIC_HEADER_SIZE];
    if (!read_block(file, header, sizeof header) ||
        std::memcmp(header, EBCDIC_SIGNATURE, EBCDIC_SIGNATURE_SIZE) != 0) {
        LogLine(LOG_LEVEL_ERROR, LOG_CORE, "Error reading Code Page Header %d", errno);
        std::fclose(file);
        return 4;
    }
    if (header[EBCDIC_VERSION_OFFSET] != EBCDIC_VERSION) {
        LogLine(LOG_LEVEL_ERROR, LOG_CORE, "Invalid Code Page Version %02X", header[EBCDIC_VERSION_OFFSET]);
        std::fclose(file);
        return 5;
    }
    // Read into a scratch area first so a short file leaves the tables whole.
    EbcdicTables data;
    if (!read_block(file, reinterpret_cast<BYTE*>(&data), sizeof data)) {
        LogLine(LOG_LEVEL_ERROR, LOG_CORE, "Error reading Code Page Data %d", errno);
        std::fclose(file);
        return 6;
    }
    std::fclose(file);
    ebcdic_tables = data;
    Emulation_port(EMULATION_5250).Set_attribute_range(ebcdic_tables.E2A[0x20]);
    LogLine(LOG_LEVEL_TRACE, LOG_CORE, "Read in the Code Page Tables");
    return 0;
}

std::string Ebcdic_file_image(const BYTE* e2a, const BYTE* a2e) {
    std::string image(EBCDIC_FILE_SIZE, '\0');
    std::memcpy(image.data(), EBCDIC_SIGNATURE, EBCDIC_SIGNATURE_SIZE);
    image[EBCDIC_VERSION_OFFSET] = static_cast<char>(EBCDIC_VERSION);
    std::memcpy(image.data() + EBCDIC_HEADER_SIZE, e2a, 256);
    std::memcpy(image.data() + EBCDIC_HEADER_SIZE + 256, a2e, 256);
    return image;
}

void Reset_ebcdic_tables() {
    tables_started = false; ebcdic_tables = EbcdicTables{}; }

int Start_ibm_tables() {
    if (tables_started) return 0;
    if (const int status = Load_ebcdic_tables(); status != 0) return status;
    TranslatorCharacterTables tables;
    tables.e2a = ebcdic_tables.E2A;
    tables.a2e = ebcdic_tables.A2E;
    SetTranslatorCharacterTables(tables);
    // The translators rebuild a session's host tables from these and report
    // the 5250 attribute range on the way.
    Code_page_translator_hooks().Attribute_range = [](BYTE first_display_byte) {
        Emulation_port(EMULATION_5250).Set_attribute_range(first_display_byte);
    };
    tables_started = true;
    return 0;
}

void Stop_ibm_tables() { tables_started = false; }
