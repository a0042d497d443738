// TERMINFO.DAT as the configuration reset and the login-options menu read
// it: any bytes, any length. Every field of the login record stays
// terminated inside the record, and the file counts as read only when it
// held the whole record.
#include "fuzz_input.h"

#include "session/session_state.h"
#include "terminal/host_session_services.h"
#include "terminal/login_options.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ScratchFile file(data, size, "TERMINFO.DAT");
    char folder[PROGRAM_PATH_SIZE] = {};
    std::snprintf(folder, sizeof folder, "%s", file.folder().c_str());
    Config_path = folder;
    const bool whole = Read_terminfo_file();
    Config_path = nullptr;
    if (whole != (size >= LOGIN_RECORD_SIZE)) std::abort();
    for (const char* field : Login_record) {
        if (std::memchr(field, 0, LOGIN_RECORD_FIELD_SIZE) == nullptr) std::abort();
    }
    return 0;
}
