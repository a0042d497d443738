// The settings the emulations act on, read from the configuration in force.
#include "foundation/config_command.h"
#include "foundation/terminal_config.h"
#include "session/config_port.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// Answers each question about a setting at the moment it is asked, keeping no cached copy, so a
// reload shows in the next call. Most getters read the record behind pConfig and test it for null
// first; the cell copy rule and line edit mode come from Config_command_values() instead and so do
// not depend on pConfig. The functions that fill a caller's buffer limit the copy to both the
// buffer and the source, and report the outcome as a flag or a length.
std::uint8_t CapsLockMode = 1;
std::uint8_t VtCapsLockSetting = 0;

BYTE Setting_bold_foreground() { return pConfig ? pConfig->VtColourOption69 : 0; }

BYTE Setting_bold_background() { return pConfig ? pConfig->VtColourOption70 : 0; }

bool Setting_thai_spacing() { return pConfig && pConfig->VtHpOption4 != 0; }

bool Setting_block_on_srm() { return pConfig && pConfig->VtHpOption21 != 0; }

bool Setting_cell_copy_rule(CellCopyRule* rule) {
    // Without a rule the caller's struct is left untouched. A null rule is allowed and merely asks
    // whether one is configured.
    if (!Config_command_values().vthp_block35_set) return false;
    if (rule) {
        rule->source_row = Config_command_values().vthp_block35[0];
        rule->source_column = Config_command_values().vthp_block35[1];
        rule->destination_row = Config_command_values().vthp_block35[2];
        rule->destination_column = Config_command_values().vthp_block35[3];
        rule->length = Config_command_values().vthp_block35[4];
    }
    return true;
}

bool Setting_line_edit_mode() { return Config_command_values().vthp_byte37 != 0; }

bool Setting_backspace_key(WORD* key) {
    // On false *key is not written, so the caller must not read it unless it set a value
    // beforehand.
    if (!pConfig || pConfig->VtBackspaceMode == 0) return false;
    if (key) *key = pConfig->VtBackspaceKey;
    return true;
}

bool Setting_view_fixed() { return pConfig && pConfig->ViewFixed; }

// Any stored width other than 132 counts as 80, so a stored 100 gives 80.
int Setting_vt_start_columns() { return pConfig && pConfig->VtColumns == 132 ? 132 : 80; }

int Setting_vt_rows() { return pConfig ? pConfig->VtRows : 24; }

bool Setting_hp_message_row() { return pConfig && pConfig->HpMessageRow; }

// The same field serves as switch and position: 0 means no message row, and a stored 25 makes
// Setting_hp_message_row true and this 25.
int Setting_hp_message_row_number() { return pConfig ? pConfig->HpMessageRow : 0; }

bool Setting_report_cursor_moves() { return pConfig && pConfig->VtHostCursorOption; }

bool Setting_double_byte_display() { return pConfig && pConfig->DoubleByteDisplay; }

bool Setting_vthp_block(void* out, std::size_t size) {
    if (!pConfig || !out) return false;
    const auto* image = reinterpret_cast<const BYTE*>(&pConfig->Image());
    // The block runs from VtTerminalLevel to the end of the image. A larger out is filled only
    // that far, its tail stays as it was, and the result is still true.
    const std::size_t available = sizeof(TerminalConfigImage) - offsetof(TerminalConfigImage, VtTerminalLevel);
    std::memcpy(out, image + offsetof(TerminalConfigImage, VtTerminalLevel), size < available ? size : available);
    return true;
}

int Setting_scan_terminator(BYTE* out, std::size_t size) {
    if (!pConfig || !out) return -1;
    const std::size_t field = sizeof pConfig->VtKeyText;
    // Clearing all of out first leaves zeros after the field when size exceeds it.
    std::memset(out, 0, size);
    std::memcpy(out, pConfig->VtKeyText, size < field ? size : field);
    return static_cast<int>(std::min<std::size_t>(pConfig->VtKeyTextLength, size));
}

namespace {

// Copies a configured affix (a 20-byte field with its length byte, which a
// damaged file may set past the field) into out; its length, at most size.
int copy_affix(const char* field, std::size_t field_size, std::uint8_t length, BYTE* out, std::size_t size) {
    if (!out) return 0;
    // The smallest of the three wins: length 200 with a 20-byte field and size 64 copies 20. Bytes
    // of out past n are not cleared, so callers must go by the returned length.
    const std::size_t n = std::min({static_cast<std::size_t>(length), field_size, size});
    std::memcpy(out, field, n);
    return static_cast<int>(n);
}

}  // namespace

int Setting_scan_strip_text(BYTE* out, std::size_t size) {
    if (!pConfig) return 0;
    return copy_affix(pConfig->ScanStripText, sizeof pConfig->ScanStripText, pConfig->ScanStripTextLength, out, size);
}

int Setting_scan_global_prefix(BYTE* out, std::size_t size) {
    if (!pConfig || !pConfig->ScanPrefixOn) return 0;
    return copy_affix(pConfig->ScanPrefix, sizeof pConfig->ScanPrefix, pConfig->ScanPrefixLength, out, size);
}

int Setting_scan_symbology_prefix(int symbology, BYTE* out, std::size_t size) {
    // The range test must come before the arrays are indexed; an unknown symbology reads as having
    // no affix.
    if (!pConfig || symbology < 0 || symbology >= SYMBOLOGY_INDEX_COUNT) return 0;
    return copy_affix(pConfig->ScanSymbologyPrefix[symbology], sizeof pConfig->ScanSymbologyPrefix[symbology],
                      pConfig->ScanSymbologyPrefixLength[symbology], out, size);
}

int Setting_scan_symbology_suffix(int symbology, BYTE* out, std::size_t size) {
    if (!pConfig || symbology < 0 || symbology >= SYMBOLOGY_INDEX_COUNT) return 0;
    return copy_affix(pConfig->ScanSymbologySuffix[symbology], sizeof pConfig->ScanSymbologySuffix[symbology],
                      pConfig->ScanSymbologySuffixLength[symbology], out, size);
}
