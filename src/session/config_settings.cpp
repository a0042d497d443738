// The settings the emulations act on, read from the configuration in force.
#include "foundation/config_command.h"
#include "foundation/terminal_config.h"
#include "session/config_port.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

std::uint8_t CapsLockMode = 1;
std::uint8_t VtCapsLockSetting = 0;

BYTE Setting_bold_foreground() { return pConfig ? pConfig->VtColourOption69 : 0; }

BYTE Setting_bold_background() { return pConfig ? pConfig->VtColourOption70 : 0; }

bool Setting_thai_spacing() { return pConfig && pConfig->VtHpOption4 != 0; }

bool Setting_block_on_srm() { return pConfig && pConfig->VtHpOption21 != 0; }

bool Setting_cell_copy_rule(CellCopyRule* rule) {
    if (!VtHpConfigBlock35Set) return false;
    if (rule) {
        rule->source_row = VtHpConfigBlock35[0];
        rule->source_column = VtHpConfigBlock35[1];
        rule->destination_row = VtHpConfigBlock35[2];
        rule->destination_column = VtHpConfigBlock35[3];
        rule->length = VtHpConfigBlock35[4];
    }
    return true;
}

bool Setting_line_edit_mode() { return VtHpConfigByte37 != 0; }

bool Setting_view_fixed() { return pConfig && pConfig->ViewFixed; }

int Setting_vt_start_columns() { return pConfig && pConfig->VtColumns == 132 ? 132 : 80; }

int Setting_vt_rows() { return pConfig ? pConfig->VtRows : 24; }

bool Setting_hp_message_row() { return pConfig && pConfig->HpMessageRow; }

int Setting_hp_message_row_number() { return pConfig ? pConfig->HpMessageRow : 0; }

bool Setting_report_cursor_moves() { return pConfig && pConfig->VtHostCursorOption; }

bool Setting_double_byte_display() { return pConfig && pConfig->DoubleByteDisplay; }

bool Setting_vthp_block(void* out, std::size_t size) {
    if (!pConfig || !out) return false;
    const auto* image = reinterpret_cast<const BYTE*>(&pConfig->Image());
    const std::size_t available = sizeof(TerminalConfigImage) - offsetof(TerminalConfigImage, VtTerminalLevel);
    std::memcpy(out, image + offsetof(TerminalConfigImage, VtTerminalLevel), size < available ? size : available);
    return true;
}

int Setting_scan_terminator(BYTE* out, std::size_t size) {
    if (!pConfig || !out) return -1;
    const std::size_t field = sizeof pConfig->VtKeyText;
    std::memset(out, 0, size);
    std::memcpy(out, pConfig->VtKeyText, size < field ? size : field);
    return static_cast<int>(std::min<std::size_t>(pConfig->VtKeyTextLength, size));
}
