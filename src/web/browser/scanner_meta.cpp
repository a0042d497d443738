/*
 * Turns a name and value pair from a page into changes of the Enabled flags in the configuration's
 * symbology table. A name is resolved to decoder codes through the scan type list, and each code
 * to a configured row; types without such a row are passed over. Only the table in pConfig changes
 * at first: the device gets it from a separate call, so a caller can apply several settings and
 * then hand over the result once.
 */
#include "platform/text_kit.h"
#include "web/browser/scanner_meta.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "session/device_port.h"
#include "session/scan_symbology.h"
#include "session/session_state.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* NAME_PREFIX = "Scanner_";
// Must stay equal to the length of NAME_PREFIX, since the name pointer is advanced by it:
// "Scanner_UPCE" becomes "UPCE".
constexpr std::size_t NAME_PREFIX_LENGTH = 8;
// The configuration's table holds at most this many rows in use.
constexpr int SYMBOLOGY_ROWS_USED_MAX = 60;

bool starts_with(const char* text, const char* word) { return Starts_no_case(text, word); }

SymbologyEntry* configured_row(int code) {
    if (!pConfig) return nullptr;
    // A count outside 0 to 60 is clamped, so -1 searches nothing and 75 searches 60 rows.
    const int count = std::min(std::max(pConfig->SymbologyCount, 0), SYMBOLOGY_ROWS_USED_MAX);
    for (int i = 0; i < count; ++i)
        if (pConfig->Symbologies[i].DecoderCode == code) return &pConfig->Symbologies[i];
    return nullptr;
}

void invalid_value_box(const char* value, const char* name, bool from_tag) {
    // The texts are the page's: cut so that the box stays readable.
    char text[512];
    // The precisions bound the texts to 200 and 100 bytes, which with the fixed words fit the
    // buffer.
    std::snprintf(text, sizeof text,
                  from_tag ? "content \"%.200s\" not valid for tag \"%.100s\"."
                           : "content \"%.200s\" not valid for http-equiv \"%.100s\".",
                  value, name);
    ShowPlatformMessageBox(Utf8ToUtf16(text), from_tag ? u"Tag Error" : u"META Error", MB_OK);
}

bool apply(const char* name, const char* full_name, const char* value, bool* addressed, bool from_tag, bool all,
           bool quiet) {
    bool changed = false;
    int code = 0;
    for (int row = 0; const char* row_name = Scan_type_row(row, &code); ++row) {
        if (!all && !Equal_no_case(row_name, name)) continue;
        SymbologyEntry* entry = configured_row(code);
        if (!entry) continue;
        if (addressed) *addressed = true;
        if (starts_with(value, "Enable")) {
            if (!entry->Enabled) {
                entry->Enabled = 1;
                changed = true;
            }
        } else if (starts_with(value, "Disable")) {
            if (entry->Enabled) {
                entry->Enabled = 0;
                changed = true;
            }
        } else {
            // The value is the same for every row, so a bad one is found at the first configured
            // row, before any flag changed, and returning here gives one box even for all
            // symbologies.
            if (!quiet) invalid_value_box(value, full_name, from_tag);
            return false;
        }
    }
    return changed;
}

}  // namespace

bool ApplyScannerMetaSetting(int index, const char* name, const char* value, bool* addressed, bool from_tag,
                             bool all_mode, bool quiet) {
    if (!name || !value) return false;
    const char* full_name = name;
    if (starts_with(name, NAME_PREFIX)) name += NAME_PREFIX_LENGTH;
    const bool all_name = Equal_no_case(name, "ALL_DECODERS") || Equal_no_case(name, "ALL_SYMBOLOGIES");
    if (index != Current_session || all_name != all_mode || !pConfig) return false;
    if (Equal_no_case(name, "UPCE")) {
        // Both halves, but one box for a value that is neither.
        bool reached = false;
        // A local flag is used because the caller's may already be true from an earlier setting.
        const bool e0 = apply("UPCE0", full_name, value, &reached, from_tag, false, quiet);
        const bool valid = starts_with(value, "Enable") || starts_with(value, "Disable");
        // With a bad value, UPCE1 is tried only if UPCE0 had no configured row and so showed no
        // box.
        const bool e1 = (valid || !reached) && apply("UPCE1", full_name, value, &reached, from_tag, false, quiet);
        if (addressed && reached) *addressed = true;
        return e0 || e1;
    }
    const bool changed = apply(name, full_name, value, addressed, from_tag, all_name, quiet);
    if (changed) LogLine(0, LOG_WEB, "Scanner setting %s=%s applied", full_name, value);
    return changed;
}

void ApplyScannerSymbologies(int index) {
    if (index != Current_session || !pConfig) return;
    Devices().Save_symbology_info(pConfig);
}
