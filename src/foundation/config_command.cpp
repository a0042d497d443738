/*
 * Applies one configuration command, given as a group, a command id and its data bytes, to a
 * TerminalConfig record. ApplyConfigCommand bounds the data, wraps it in a CommandData view and
 * picks the handler of the group. Where a group has a field table, commands needing their own
 * treatment are tried first and the table of offsets and sizes takes the plain values; a handler's
 * true result means the id was recognised, even if nothing was stored, and ends the search. Groups
 * 1 and 10 are walked as item lists instead. Some commands act outside the record, through the
 * config services, ComCaptureSettings or command_values. Nothing is reported back to the caller,
 * so unknown or unusable commands pass silently.
 */
#include "foundation/config_command.h"

// Dispatcher of the configuration commands: one command to the record.
//
// Every command reaches a handler as (data, length) and is read through
// CommandData, which yields nothing past `length`: commands come from files,
// scans and hosts, and a short command must not read its neighbour's bytes.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/config_command_internal.h"
#include "foundation/config_services.h"
#include "foundation/data_edit_rules.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/byte_io.h"
#include "platform/text_kit.h"

using config_command_internal::CONFIG_LOG_MASK;
using config_command_internal::FieldEntry;
using config_command_internal::FieldTable;
using config_command_internal::FindField;

// Key codes that commands choose by index, so the order of the entries is part of the command
// format. Index 4, for example, gives 0x4700. Users must check the index against 40, the last
// entry, before reading.
const std::uint16_t ConfigKeyCodeTable[41] = {
    0x000A, 0x0010, 0x0003, 0x0007, 0x4700, 0x0001, 0x4900, 0x5100, 0x3B00, 0x3C00, 0x3D00,
    0x3E00, 0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400, 0x5400, 0x5500, 0x5600, 0x5700,
    0x5800, 0x5900, 0x5A00, 0x5B00, 0x5C00, 0x5D00, 0x5E00, 0x5F00, 0x6000, 0x6100, 0x000D,
    0x001B, 0xB011, 0xB012, 0xB013, 0xB014, 0xB015, 0xB017, 0xB016,
};

namespace {

// Set by commands, kept outside the record.
ConfigCommandValues command_values;

}  // namespace

// Hands out the live values, not a snapshot: commands applied later show through the same
// reference.
const ConfigCommandValues& Config_command_values() { return command_values; }

// Clears this one value and leaves the other command values as they are.
void Reset_scan_dispatch_option30() { command_values.scan_dispatch_option30 = 0; }

// Also clears the flag that marks block 35 as set, so the next 4/35 command is accepted again.
void ResetConfigCommandGlobals() {
    ResetTerminalConfigFileLog();
    command_values = {};
}

namespace {


// Bounded view of one command's data.
struct CommandData {
    // Borrowed from the caller, who must keep the buffer alive while the view is used. The bytes
    // need not end in a 0, so every reader has to go by length.
    const std::uint8_t* bytes;
    std::size_t length;

    // Past the end this gives 0, so a test such as b >= 1 also turns away an empty command. A
    // handler for which 0 is a real value must ask empty() first, or a command without data would
    // count as a 0.
    std::uint8_t at(std::size_t i) const { return i < length ? bytes[i] : 0; }
    bool empty() const { return length == 0; }
    // Little-endian value of `width` bytes from `offset`, the missing high
    // bytes taken as 0 (a short value is widened without sign).
    std::uint32_t value(std::size_t width, std::size_t offset = 0) const {
        // Bytes 0x10 0x27 read with width 4 give 0x00002710, which is 10000. The width must not
        // exceed 4, because a larger shift would leave the 32-bit value.
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(at(offset + i)) << (8 * i);
        return v;
    }
    // The bytes up to the first 0 byte, at most `limit`.
    std::size_t text_length(std::size_t limit) const {
        // The two bounds are tested before the byte is read, so text that fills the data without a
        // closing 0 ends at length.
        std::size_t n = 0;
        while (n < length && n < limit && bytes[n] != 0) ++n;
        return n;
    }
    // The copy supplies the terminating 0 that the data may lack, so callers can pass c_str() on.
    std::string text(std::size_t limit) const {
        return std::string(reinterpret_cast<const char*>(bytes), text_length(limit));
    }
};

// The field tables used with this base hold offsets from the start of Image(), not from the start
// of the record object.
std::uint8_t* image_bytes(TerminalConfig* record) { return reinterpret_cast<std::uint8_t*>(&record->Image()); }

// Writes the low byte first, one byte at a time, so the offset needs no alignment. The value
// 0x0190 with width 2 is stored as 0x90 0x01.
void store_value(std::uint8_t* base, std::size_t offset, std::size_t width, std::uint32_t value) {
    for (std::size_t i = 0; i < width; ++i) base[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A plain entry: the value with the field's width. A command without data
// carries no value and changes nothing.
bool apply_field(std::uint8_t* base, const FieldTable& table, std::uint8_t id, const CommandData& data) {
    const FieldEntry* entry = FindField(table, id);
    // False means only that the table has no such id; a known id without data still returns true,
    // so the callers do not try further handlers.
    if (!entry) return false;
    // Surplus data bytes are ignored: 05 01 09 sent to a two-byte field stores 0x0105. Entry sizes
    // must stay at 4 or below, the most that value() can read.
    if (!data.empty()) store_value(base, entry->offset, entry->size, data.value(entry->size));
    return true;
}

// Zero-terminated text field of N bytes: at most `limit` (< N) characters,
// up to the first 0 byte of the data; the rest of the field is cleared.
template <std::size_t N>
void set_terminated_text(char (&field)[N], const CommandData& data, std::size_t limit = N - 1) {
    // The cut to N - 1 keeps the last byte 0 even if a caller passes a larger limit. An empty
    // command gives n = 0 and so clears the text, whereas an empty command for a plain value
    // leaves it alone.
    std::size_t n = data.text_length(std::min(limit, N - 1));
    std::memset(field, 0, N);
    std::memcpy(field, data.bytes, n);
}

// Text with a length field: the n data bytes, cut to the field, terminated
// when there is room.
template <std::size_t N>
void set_counted_text(char (&field)[N], std::uint8_t* length_field, const CommandData& data) {
    // Zero bytes inside the data are kept and counted. When n reaches N there is no terminator, so
    // readers have to use the length field. An empty command sets the length to 0 and clears the
    // bytes.
    std::size_t n = std::min(data.length, N);
    std::memset(field, 0, N);
    std::memcpy(field, data.bytes, n);
    *length_field = static_cast<std::uint8_t>(n);
}

// The n data bytes and a terminator, cut to leave room for it.
template <std::size_t N>
void set_counted_text_terminated(char (&field)[N], const CommandData& data) {
    // Copies by length and does not stop at a 0 in the data, unlike set_terminated_text.
    std::size_t n = std::min(data.length, N - 1);
    std::memset(field, 0, N);
    std::memcpy(field, data.bytes, n);
}

// Replaces an earlier text completely. Empty data leaves a present but empty string, which is not
// the same as no text at all, and zero bytes are kept.
void set_heap_text(std::optional<std::string>* text, const CommandData& data) {
    text->emplace(reinterpret_cast<const char*>(data.bytes), data.length);
}

// While this holds, the commands that ask it are accepted but leave their text unchanged.
bool session_stopping() {
    const ConfigServices& services = GetConfigServices();
    return services.Is_session_stopping();
}

// --- group 0 -----------------------------------------------------------

void add_key_macro(TerminalConfig* record, const CommandData& data) {
    // Two bytes of key code, low byte first, and one length byte are the least a macro needs. The
    // data 0D 00 02 41 42 makes key code 13 with the two bytes "AB".
    if (data.length < 3) return;
    auto* macro = new (std::nothrow) KeyMacro();
    if (!macro) return;
    macro->KeyCode = static_cast<std::uint16_t>(data.value(2));
    // The stated length is cut to the bytes the command really carries.
    std::size_t length = std::min<std::size_t>(data.at(2), data.length - 3);
    macro->Length = static_cast<std::uint8_t>(length);
    macro->Bytes.assign(reinterpret_cast<const char*>(data.bytes + 3), length);
    // New macros go to the head of the list, so the latest command comes first. An existing macro
    // with the same key code is not looked for and stays further down.
    macro->Next = record->KeyMacros;
    record->KeyMacros = macro;
}

void add_monitor_peer(TerminalConfig* record, const CommandData& data) {
    // A longer text is refused whole instead of being cut, since a shortened one would name a
    // different peer.
    if (data.length > 15) return;
    auto* peer = new (std::nothrow) MonitorPeer();
    if (!peer) return;
    std::memcpy(peer->Text, data.bytes, data.length);
    peer->Next = record->MonitorPeers;
    record->MonitorPeers = peer;
}

void add_attribute_map(TerminalConfig* record, const CommandData& data) {
    // A map is exactly four bytes; shorter data is dropped and bytes after the fourth are ignored.
    if (data.length < 4) return;
    // Must come before the copy, because the count is also the index of the entry about to be
    // written.
    if (record->AttributeMapCount >= ATTRIBUTE_MAP_LIMIT) {
        LogLine(3, CONFIG_LOG_MASK, "Too many attribute maps");
        return;
    }
    std::memcpy(record->AttributeMaps[record->AttributeMapCount], data.bytes, 4);
    record->AttributeMapCount++;
}

// Declared ahead because group 0 falls back on it, while its definition stands with group 3.
bool apply_strip_count(TerminalConfig* record, std::uint8_t id, const CommandData& data);

bool apply_group0_special(TerminalConfig* record, std::uint8_t id, const CommandData& data) {
    const ConfigServices& services = GetConfigServices();
    const std::uint8_t b = data.at(0);
    switch (id) {
    case 0:
        SetTerminalConfigDefaults(record);
        return true;
    case 5:
        if (data.empty()) return true;
        // One byte drives both options, so they cannot be set apart by this command.
        record->KeyToggleOption = b;
        record->VtKeyToggleOption = b;
        return true;
    case 20:
        set_counted_text(record->ScanPrefix, &record->ScanPrefixLength, data);
        return true;
    case 27:
        if (!data.empty()) record->ScannerOption27 = static_cast<std::int16_t>(b);
        return true;
    case 83:
        // Sessions are numbered 1 to 4 in the command and 0 to 3 for the service. The lower bound
        // also catches an empty command, for which b is 0.
        if (b >= 1 && b <= 4 && services.Set_last_session_index) services.Set_last_session_index(b - 1);
        return true;
    case 99:
        // The command counts rows from 1 and the record from 0, so 5 is stored as 4. A 0 wraps
        // round to 255 in the byte field; the column and the screen command position below work
        // the same way.
        if (!data.empty()) record->PrintTriggerRow = static_cast<std::uint8_t>(b - 1);
        return true;
    case 100:
        if (!data.empty()) record->PrintTriggerColumn = static_cast<std::uint8_t>(b - 1);
        return true;
    case 115:
        if (!data.empty()) record->MessageLineRow = static_cast<std::int32_t>(data.value(4) - 1);
        // Reads up to four bytes, then changes from counting at 1 to counting at 0. A 0 becomes -1
        // here, since this field is signed and 32 bits wide.
        return true;
    case 219:
        if (!data.empty()) record->ScreenCommandRow = static_cast<std::uint8_t>(b - 1);
        return true;
    case 220:
        if (!data.empty()) record->ScreenCommandColumn = static_cast<std::uint8_t>(b - 1);
        return true;
    case 101:
        set_terminated_text(record->PrintStartMarker, data);
        return true;
    case 102:
        set_terminated_text(record->PrintEndMarker, data);
        return true;
    case 116:
        add_attribute_map(record, data);
        return true;
    case 124:
        add_key_macro(record, data);
        return true;
    case 125:
        set_terminated_text(record->AdvancedConfigPassword, data);
        return true;
    case 126:
        set_terminated_text(record->TerminalConfigPassword, data);
        return true;
    case 128:
        ParseDataEditRules(&record->ScanDataRules, data.bytes, data.length);
        return true;
    case 130:
        if (data.empty()) return true;
        // Giving a fixed offset also ends the automatic one; the row command that follows pairs
        // its two fields in the same way.
        record->CursorColumnOffset = b;
        record->CursorColumnAuto = 0;
        return true;
    case 131:
        if (data.empty()) return true;
        record->CursorRowOffset = b;
        record->CursorRowAuto = 0;
        return true;
    case 132:
        // Recognised and ignored. Returning false instead would pass the id on to the field table
        // and the later fallbacks.
        return true;
    case 133:
        set_counted_text(record->ScanStripText, &record->ScanStripTextLength, data);
        return true;
    case 139:
        set_terminated_text(record->ExitPassword, data);
        return true;
    case 168:
        if (!data.empty() && services.Set_session_flush_flag) services.Set_session_flush_flag(b);
        return true;
    case 185:
        if (data.empty()) return true;
        // The comparison is with capital letters only; any other byte, a lower-case one included,
        // gives 0.
        record->SerialPrinterParity = b == 'M' ? 3 : b == 'O' ? 1 : b == 'S' ? 4 : b == 'E' ? 2 : 0;
        return true;
    case 186:
        // The byte is a flag and not a number of bits: every nonzero value selects 8, only 0
        // selects 7.
        if (!data.empty()) record->SerialPrinterDataBits = b ? 8 : 7;
        return true;
    case 187:
        // Only the exact value 1 selects two stop bits; any other value clears the option.
        if (!data.empty()) record->SerialPrinterTwoStopBits = b == 1 ? 1 : 0;
        return true;
    case 188:
        set_terminated_text(record->SerialPrinterName, data);
        return true;
    case 189:
        if (data.empty()) return true;
        // 'B' turns on both kinds of flow control, 'H' only hardware and 'S' only software. Any
        // other letter turns both off, so the two fields are always written together.
        record->SerialPrinterHardwareFlow = (b == 'B' || b == 'H') ? 1 : 0;
        record->SerialPrinterSoftwareFlow = (b == 'B' || b == 'S') ? 1 : 0;
        return true;
    case 227:
        set_terminated_text(record->MonitorPassword, data);
        return true;
    case 228:
        add_monitor_peer(record, data);
        return true;
    case 248:
        set_terminated_text(record->TerminalText248, data);
        return true;
    default:
        return false;
    }
}

void apply_group0(TerminalConfig* record, std::uint8_t id, const CommandData& data) {
    // The order decides who owns an id: a special case hides a table entry with the same number,
    // and the table hides the general parameters.
    if (apply_group0_special(record, id, data)) return;
    if (apply_field(image_bytes(record), config_command_internal::GROUP0_TABLE, id, data)) return;
    if (ApplyGeneralConfigParameter(record, id, data.bytes, data.length)) return;
    // The upper bound keeps larger ids that nothing has recognised out of the strip counts; ids
    // from 150 up reach that function through group 3.
    if (id <= 76) apply_strip_count(record, id, data);
}

// --- group 1 -----------------------------------------------------------

bool is_attribute_code(std::uint8_t code) {
    // These codes are followed by one value byte. The ranges are wider than the table in
    // SetSymbologyAttribute: 54 and 160, for instance, are stepped over as pairs there without
    // changing the record.
    return (code >= 1 && code <= 59) || (code >= 150 && code <= 214 && code != 191);
}

// The command id is the first item code: `items` holds the id and the data.
void apply_group1(TerminalConfig* record, const std::uint8_t* items, int length) {
    const ConfigServices& services = GetConfigServices();
    int position = 0;
    // Command 7 with data 1, 38, 5 arrives as the items 7, 1, 38, 5. The first pair sets Enabled
    // of CODE_39 to 1 and the second sets its Parameter2 to 5.
    while (position < length) {
        std::uint8_t code = items[position];
        if (code == 0) {
            services.Restore_symbology_defaults(record);
            // The byte after a 0 code is skipped unread, which keeps the walk in step with the
            // two-byte items.
            position += 2;
        } else if (is_attribute_code(code)) {
            if (position + 1 >= length) break;  // a code without its value
            SetSymbologyAttribute(record, code, items[position + 1]);
            position += 2;
        } else {
            // The service advances position itself by as much as it consumes. The old value is
            // kept to detect a call that made no progress, which would otherwise repeat for ever.
            int before = position;
            services.Update_scanning_parameters(record, items, &position, length);
            if (position <= before) break;  // nothing consumed: the walk cannot go on
        }
    }
}

// --- group 3 and the strip counts ----------------------------------------

bool apply_strip_count(TerminalConfig* record, std::uint8_t id, const CommandData& data) {
    if (id == 47 || id == 48) {
        // These two ids set the count for all symbologies, held in its own field apart from the
        // per-symbology arrays.
        if (!data.empty()) (id == 47 ? record->ScanStripStartAll : record->ScanStripEndAll) = data.at(0);
        return true;
    }
    int indexes[2];
    bool end = false;
    // One id can stand for two symbologies, so up to two indexes come back and only the first
    // count of them are filled in. The flag tells whether the bytes are stripped at the end or at
    // the start.
    int count = config_command_internal::StripCountTargets(id, indexes, &end);
    if (count == 0) return false;
    // The id is known by now, so an empty command is reported as handled and leaves the counts
    // unchanged.
    if (data.empty()) return true;
    for (int i = 0; i < count; ++i) (end ? record->ScanStripEnd : record->ScanStripStart)[indexes[i]] = data.at(0);
    return true;
}

void apply_group3(TerminalConfig* record, std::uint8_t id, const CommandData& data) {
    if (id >= 150) {
        apply_strip_count(record, id, data);
        return;
    }
    bool suffix = false;
    int index = config_command_internal::SymbologyIndexForAffix(id, &suffix);
    // A negative index means the id belongs to no prefix or suffix; it must be dropped before it
    // is used as an array index.
    if (index < 0) return;
    if (suffix) {
        set_counted_text(record->ScanSymbologySuffix[index], &record->ScanSymbologySuffixLength[index], data);
    } else {
        set_counted_text(record->ScanSymbologyPrefix[index], &record->ScanSymbologyPrefixLength[index], data);
    }
}

// --- group 4 -----------------------------------------------------------

// 4/9 forms 1 and 2: the last `count` bytes of the address, then CR.
void set_address_answerback(TerminalConfig* record, bool mac, std::size_t count) {
    std::uint8_t mac_address[6] = {};
    std::uint32_t ip = 0;
    const ConfigServices& services = GetConfigServices();
    // One call delivers both addresses, the hardware address through the argument and the IP
    // address as the result; the form of the command then picks one.
    ip = services.Get_local_addresses(mac_address);
    std::uint8_t ip_bytes[4];
    std::memcpy(ip_bytes, &ip, 4);  // network order: the first byte is the first group
    const std::uint8_t* bytes = mac ? mac_address : ip_bytes;
    std::size_t size = mac ? 6 : 4;
    // A count larger than the address means the whole address; without the cut, size - count below
    // would wrap. A count of 0 leaves only the CR.
    count = std::min(count, size);
    std::string text;
    char group[8];
    for (std::size_t i = size - count; i < size; ++i) {
        std::snprintf(group, sizeof group, mac ? "%02X" : "%03u", static_cast<unsigned>(bytes[i]));
        text += group;
    }
    text += '\r';
    std::memset(record->VtAnswerback, 0, sizeof record->VtAnswerback);
    // Leaves at least one of the cleared bytes as the terminator.
    std::memcpy(record->VtAnswerback, text.data(), std::min(text.size(), sizeof record->VtAnswerback - 1));
}

bool apply_group4_special(TerminalConfig* record, std::uint8_t id, const CommandData& data) {
    switch (id) {
    case 0:
        SetVtHpDefaults(record);
        return true;
    case 6:
        // A nonzero value selects mode 2. A 0 or an empty command leaves the current mode as it is
        // and does not switch it off.
        if (data.at(0) != 0) record->AutoEnterMode = 2;
        return true;
    case 9: {
        if (data.empty()) return true;
        std::uint8_t form = data.at(0);
        if (form == 0) {
            // Skips the form byte; the empty test above makes sure it exists, so length - 1 cannot
            // wrap. The rest is copied by length, zero bytes included, while command 38 stops at
            // the first 0.
            CommandData rest{data.bytes + 1, data.length - 1};
            std::size_t n = std::min<std::size_t>(rest.length, 100);
            std::memset(record->VtAnswerback, 0, sizeof record->VtAnswerback);
            std::memcpy(record->VtAnswerback, rest.bytes, n);
        } else if ((form == 1 || form == 2) && data.length == 2) {
            set_address_answerback(record, form == 2, data.at(1));
        }
        return true;
    }
    case 20:
        return true;
    case 24:
        set_counted_text(record->VtKeyText, &record->VtKeyTextLength, data);
        return true;
    case 35:
        // The first command wins: later ones are ignored until ResetConfigCommandGlobals. Shorter
        // data is padded with zeros to the block's size, and even an empty command marks the block
        // as set.
        if (!command_values.vthp_block35_set) {
            std::memset(command_values.vthp_block35, 0, sizeof command_values.vthp_block35);
            std::memcpy(command_values.vthp_block35, data.bytes, std::min<std::size_t>(data.length, 5));
            command_values.vthp_block35_set = true;
        }
        return true;
    case 36:
        if (!data.empty()) record->VtBackspaceKey = static_cast<std::uint16_t>(data.value(2));
        return true;
    case 37:
        if (!data.empty()) command_values.vthp_byte37 = data.at(0);
        return true;
    case 38:
        set_terminated_text(record->VtAnswerback, data, 100);
        return true;
    case 71:
        set_counted_text(record->DeviceReplyText, &record->DeviceReplyTextLength, data);
        return true;
    default:
        return false;
    }
}

// --- group 6 -----------------------------------------------------------

bool apply_group6_special(TerminalConfig* record, std::uint8_t id, const CommandData& data) {
    switch (id) {
    case 14:
        set_counted_text(record->RfidPrefix, &record->RfidPrefixLength, data);
        return true;
    case 15:
        set_counted_text(record->RfidSuffix, &record->RfidSuffixLength, data);
        return true;
    case 16:
        ParseDataEditRules(&record->RfidDataRules, data.bytes, data.length);
        return true;
    default:
        return false;
    }
}

// --- group 8 -----------------------------------------------------------

bool apply_group8_special(TerminalConfig* record, std::uint8_t id, const CommandData& data) {
    switch (id) {
    case 9:
        set_counted_text_terminated(record->WebStartText, data);
        return true;
    case 32:
        set_counted_text_terminated(record->WebText32, data);
        return true;
    case 12:
        // The session state is asked first, but the command counts as handled either way, so it
        // does not go on to the field table.
        if (!session_stopping()) set_heap_text(&record->NetworkOutOfRangeText, data);
        return true;
    case 22:
        set_heap_text(&record->WebSessionText1, data);
        return true;
    case 24:
        set_heap_text(&record->WebSessionText2, data);
        return true;
    case 14:
        if (data.empty()) return true;
        // The command counts zoom levels from 1 and the record from 0, so 3 is stored as 2.
        record->nWebDefaultZoomLevel = static_cast<std::uint8_t>(data.at(0) - 1);
        LogLine(1, CONFIG_LOG_MASK, "Setting pConfig->nWebDefaultZoomLevel: %d",
                static_cast<int>(record->nWebDefaultZoomLevel));
        return true;
    case 35:
        if (data.empty()) return true;
        record->nWebDefaultZoomLevelScaling = static_cast<std::uint16_t>(data.value(2));
        LogLine(1, CONFIG_LOG_MASK, "Setting pConfig->nWebDefaultZoomLevelScaling: %d",
                static_cast<int>(record->nWebDefaultZoomLevelScaling));
        return true;
    case 28:
    case 29:
    case 33:
    case 36:
    case 37:
        // Accepted without effect, which keeps these ids from being looked up in the group's field
        // table.
        return true;
    default:
        return false;
    }
}

// --- group 9 -----------------------------------------------------------

void add_scanner_key(TerminalConfig* record, const CommandData& data) {
    // The count is also the next free index, so a negative or full count must stop here before the
    // two arrays are written.
    if (record->ScannerKeyCount < 0 || record->ScannerKeyCount >= SCANNER_KEY_LIMIT) return;
    std::string text(reinterpret_cast<const char*>(data.bytes), std::min<std::size_t>(data.length, 15));
    std::uint8_t modifier = 0;
    std::size_t pos = 0;
    // An optional leading <A>, <C> or <S> names the modifier. "<C>41" gives modifier 17 and code
    // 0x41. With any other letter pos stays at 0, and the digit loop then stops at once on the
    // "<".
    if (text.size() >= 3 && text[0] == '<' && text[2] == '>') {
        if (text[1] == 'A') modifier = 18;
        if (text[1] == 'C') modifier = 17;
        if (text[1] == 'S') modifier = 16;
        if (modifier) pos = 3;
    }
    std::uint32_t code = 0;
    // Hex digits are gathered until the end, a "<" or the first character that is not a digit, so
    // trailing text does no harm to the code already read.
    for (; pos < text.size() && text[pos] != '<'; ++pos) {
        char c = text[pos];
        int v = Hex_value(c);
        if (v < 0) break;
        code = (code << 4) | static_cast<std::uint32_t>(v);
    }
    // Covers both a missing code and a code of 0; neither takes up a slot.
    if (code == 0) return;
    record->ScannerKeys[record->ScannerKeyCount] = static_cast<std::uint8_t>(code);
    record->ScannerKeyModifiers[record->ScannerKeyCount] = modifier;
    record->ScannerKeyCount++;
}

bool apply_group9_special(TerminalConfig* record, std::uint8_t id, const CommandData& data) {
    const ConfigServices& services = GetConfigServices();
    switch (id) {
    case 10:
        set_terminated_text(record->DisconnectSound, data);
        return true;
    case 13:
        // The data has no guaranteed terminator, so the name is passed from a temporary string.
        // That string lives only until the call returns.
        services.Netlog_set_file_name(data.text(data.length).c_str());
        return true;
    case 30:
        if (!data.empty()) command_values.scan_dispatch_option30 = data.at(0);
        return true;
    case 32:
        // A printer address that is already there takes precedence, and the command is then
        // dropped.
        if (services.TCPPrinterHasAddress()) return true;
        {
            const std::string text = data.text(data.length);
            services.Select_tcp_printer(text.c_str(), static_cast<int>(text.size()));
        }
        return true;
    case 36:
        // The command carries a bit number and the record a mask: 3 is stored as 8. Numbers above
        // 7 are ignored because the bit would not fit the byte.
        if (!data.empty() && data.at(0) <= 7) record->ScannerParameter24 = static_cast<std::uint8_t>(1u << data.at(0));
        return true;
    case 37:
        add_scanner_key(record, data);
        return true;
    case 49:
        set_terminated_text(record->ConnectPromptText, data, 100);
        return true;
    case 57:
        if (!data.empty() && services.Netlog_set_append) services.Netlog_set_append(data.at(0));
        return true;
    case 70:
        if (!session_stopping()) set_heap_text(&record->VoiceScreenText, data);
        return true;
    case 151:
        set_terminated_text(record->PingHost, data, 50);
        return true;
    case 157:
        set_terminated_text(record->CurrentConfigPassword, data, 15);
        return true;
    case 160: {
        // The text may hold zero bytes and may fill the field completely, so the length stored
        // below, not a terminator, marks its end.
        std::size_t n = std::min<std::size_t>(data.length, sizeof record->PrintJobEndText);
        std::memset(record->PrintJobEndText, 0, sizeof record->PrintJobEndText);
        std::memcpy(record->PrintJobEndText, data.bytes, n);
        record->PrintJobEndTextLength = static_cast<std::uint8_t>(n);
        return true;
    }
    case 166:
        // Both bytes must be present, because Get_u16be reads the buffer directly and has no
        // protection from CommandData.
        if (data.length >= 2) record->LocalKey166 = Get_u16be(data.bytes);
        return true;
    default:
        return false;
    }
}

void apply_group9(TerminalConfig* record, std::uint8_t id, const CommandData& data) {
    // Tested ahead of the ranges, so this id means the hold time whatever the tables contain. The
    // value may be short: F4 01 gives 500 ms.
    if (id == DIGIT_HOLD_TIME_COMMAND) {
        if (!data.empty()) record->DigitHoldTimeMs = data.value(4);
        return;
    }
    // Only these ids have special cases and entries in the group table. The others, and those that
    // neither one knows, go on to ApplyConfigParameter.
    if (id >= 10 && id <= 177) {
        if (apply_group9_special(record, id, data)) return;
        if (apply_field(image_bytes(record), config_command_internal::GROUP9_TABLE, id, data)) return;
    }
    ApplyConfigParameter(record, id, data.bytes, data.length);
}

}  // namespace

// --- public entry points ------------------------------------------------

bool ApplyGeneralConfigParameter(TerminalConfig* record, std::uint8_t command, const std::uint8_t* data_bytes,
                                 std::size_t length) {
    if (!record) return false;
    // Only ids 31 to 233 are served here; false tells apply_group0 to try its last fallback.
    if (command <= 30 || command >= 234) return false;
    // Null data counts as empty whatever length was given, since a direct caller has not passed
    // through ApplyConfigCommand.
    const CommandData data{data_bytes, data_bytes ? length : 0};
    const ConfigServices& services = GetConfigServices();
    const std::uint8_t b = data.at(0);
    switch (command) {
    case 41:
        // An index beyond the key code table is ignored and the earlier key stays.
        if (!data.empty() && b <= 40) record->MsrTriggerKey = ConfigKeyCodeTable[b];
        return true;
    case 143:
    case 144:
    case 145:
    case 146:
    case 154:
    case 155: {
        static constexpr std::uint8_t order[] = {143, 144, 145, 146, 154, 155};
        // The position in the list is the slot: 143 to 146 map to 0 to 3, and 154 and 155 to 4 and
        // 5. The case labels and the list must agree, or find would return the end and slot would
        // lie one past the list.
        int slot = static_cast<int>(std::find(std::begin(order), std::end(order), command) - std::begin(order));
        if (data.empty()) return true;
        if (b == 0) {
            // Form 0 names the key by table index, so the data 0, 4 stores 0x4700. An index over
            // 40 changes nothing.
            if (data.length >= 2 && data.at(1) <= 40) record->SpecialKeys[slot] = ConfigKeyCodeTable[data.at(1)];
        } else if (b == 1) {
            // Form 1 carries the code itself, low byte first: 1, 0x00, 0x47 also stores 0x4700.
            // All three bytes are required.
            if (data.length >= 3) record->SpecialKeys[slot] = static_cast<std::uint16_t>(data.at(1) + 256 * data.at(2));
        }
        return true;
    }
    case 153:
        return true;
    case 169:
        set_terminated_text(record->MessageBeepSound, data, 49);
        return true;
    case 170:
        set_terminated_text(record->ErrorBeepSound, data, 49);
        return true;
    case 177:
        set_terminated_text(record->ScreenFontFace, data, 49);
        return true;
    case 173:
    case 176: {
        std::uint32_t key = 0;
        std::uint8_t modifier = 0;
        std::uint16_t code = 0;
        const char* text = reinterpret_cast<const char*>(data.bytes);
        std::size_t n = data.text_length(data.length);
        // The same text is offered to both parsers, and each stores only what it recognises.
        // "<C><41>[4700]" sets key 0x41, modifier 0x11 and code 0x4700, while "[4700]" alone
        // changes just the code.
        if (ParseModifierKeySpec(text, n, &key, &modifier)) {
            (command == 173 ? record->ShowKeyboardKeyVk : record->HotKey2Vk) = key;
            (command == 173 ? record->ShowKeyboardKeyModifiers : record->HotKey2Modifiers) = modifier;
        }
        if (ParseBracketKeyCode(text, n, &code)) {
            (command == 173 ? record->ShowKeyboardKeyCode : record->HotKey2Code) = code;
        }
        return true;
    }
    case 174:
        // The sense is reversed: 0 in the command shows the scroll bar and any other value hides
        // it. The horizontal bar below follows the same rule.
        if (!data.empty()) record->ScreenVerticalScrollBar = b == 0 ? 1 : 0;
        return true;
    case 175:
        if (!data.empty()) record->ScreenHorizontalScrollBar = b == 0 ? 1 : 0;
        return true;
    case 179: {
        if (data.empty()) return true;
        std::uint32_t weight = data.value(4);
        // Only these two weights are accepted, others keep the old one. Two data bytes are enough,
        // as 90 01 widens to 400.
        if (weight == 400 || weight == 700) record->ScreenFontWeight = weight;
        return true;
    }
    case 198:
        if (!data.empty() && services.Set_sticky_keys_setting) services.Set_sticky_keys_setting(b);
        return true;
    case 199:
        if (!data.empty() && services.Set_startup_keyboard) services.Set_startup_keyboard(b);
        return true;
    case 212:
        // No separate empty test is needed, because an empty command reads as 0 and fails the
        // comparison.
        if ((b == 1 || b == 2) && services.Set_caps_lock_mode) services.Set_caps_lock_mode(b);
        return true;
    default:
        return apply_field(image_bytes(record), config_command_internal::GROUP0_FALLBACK_TABLE, command, data);
    }
}

bool ApplyRfidConfigParameter(TerminalConfig* record, std::uint8_t command, const std::uint8_t* data_bytes,
                              std::size_t length) {
    if (!record || (command != 2 && command != 3)) return false;
    const CommandData data{data_bytes, data_bytes ? length : 0};
    std::uint32_t key = 0;
    std::uint8_t modifier = 0;
    // The key and its modifiers are stored together and only after a successful parse, so a
    // malformed text leaves the previous pair complete.
    if (ParseModifierKeySpec(reinterpret_cast<const char*>(data.bytes), data.text_length(data.length), &key,
                             &modifier)) {
        (command == 2 ? record->RfidStartStopKey : record->RfidClearKey) = key;
        (command == 2 ? record->RfidStartStopModifiers : record->RfidClearModifiers) = modifier;
    }
    // The result says that the id belongs here, not that the text was valid.
    return true;
}

bool ApplyConfigParameter(TerminalConfig* record, std::uint8_t command, const std::uint8_t* data_bytes,
                          std::size_t length) {
    // Ids 1 to 174 are served; 0 and anything from 175 up are refused before the field table is
    // searched.
    if (!record || command == 0 || command >= 175) return false;
    const CommandData data{data_bytes, data_bytes ? length : 0};
    switch (command) {
    case 1:
        set_terminated_text(record->SoundFolder, data, 49);
        return true;
    case 2:
        ParseDataEditRules(&record->Code100DataRules, data.bytes, data.length);
        return true;
    case 5:
        set_counted_text(record->Code100Prefix, &record->Code100PrefixLength, data);
        return true;
    case 6:
        set_counted_text(record->Code100Suffix, &record->Code100SuffixLength, data);
        return true;
    case 61:
        if (data.length >= 2) record->MouseKeyCode = Get_u16be(data.bytes);
        return true;
    default:
        return apply_field(image_bytes(record), config_command_internal::GROUP9_FALLBACK_TABLE, command, data);
    }
}

void ApplyConfigCommand(TerminalConfig* record, std::uint8_t group, std::uint8_t command, const std::uint8_t* data_bytes,
                        std::size_t length) {
    if (!record) return;
    // A command carries at most 255 data bytes (its length is one byte).
    length = data_bytes ? std::min<std::size_t>(length, 255) : 0;
    // Gives the handlers a valid pointer even for a command without data, so that string
    // construction and pointer arithmetic never start from null. With length 0 the byte itself is
    // not read as data.
    static const std::uint8_t no_data = 0;
    const CommandData data{data_bytes ? data_bytes : &no_data, length};
    switch (group) {
    case 0:
        apply_group0(record, command, data);
        break;
    case 1:
    case 10: {
        // The id is the first item: hand on [id][data] from a copy, never the
        // byte before the caller's buffer.
        std::uint8_t items[256];
        // The buffer fits exactly: one id and at most 255 data bytes, which is why the length is
        // cut above.
        items[0] = command;
        if (length) std::memcpy(items + 1, data.bytes, length);
        const int item_length = static_cast<int>(length + 1);
        if (group == 1) {
            apply_group1(record, items, item_length);
        } else {
            const ConfigServices& services = GetConfigServices();
            int position = 0;
            while (position < item_length) {
                // The service must move position forward; if it does not, the loop ends instead of
                // repeating the same item.
                int before = position;
                services.Update_additional_scanning_parameters(record, items, &position, item_length);
                if (position <= before) break;
            }
        }
        break;
    }
    case 3:
        apply_group3(record, command, data);
        break;
    case 4:
        if (!apply_group4_special(record, command, data)) {
            apply_field(image_bytes(record), config_command_internal::GROUP4_TABLE, command, data);
        }
        break;
    case 5:
        if (command == 14) {
            // Group 5 writes to the global ComCaptureSettings and not to the record, so these
            // values are shared by whatever records are configured.
            set_terminated_text(ComCaptureSettings.ComName, data, 20);
        } else {
            // The base has to match the table: the offsets in GROUP5_TABLE count from this
            // structure, not from the record image.
            apply_field(reinterpret_cast<std::uint8_t*>(&ComCaptureSettings), config_command_internal::GROUP5_TABLE,
                        command, data);
        }
        break;
    case 6:
        // The start and clear keys come last, so an id found as a special case or in the table
        // does not reach them.
        if (apply_group6_special(record, command, data)) break;
        if (apply_field(image_bytes(record), config_command_internal::GROUP6_TABLE, command, data)) break;
        ApplyRfidConfigParameter(record, command, data.bytes, data.length);
        break;
    case 7:
        if (command == 4) {
            // Clears the whole field first, so a shorter sequence leaves no bytes of an earlier
            // one behind.
            std::memset(record->RekeyBytes, 0, sizeof record->RekeyBytes);
            std::memcpy(record->RekeyBytes, data.bytes, std::min<std::size_t>(length, 7));
        } else {
            apply_field(image_bytes(record), config_command_internal::GROUP7_TABLE, command, data);
        }
        break;
    case 8:
        if (!apply_group8_special(record, command, data)) {
            apply_field(image_bytes(record), config_command_internal::GROUP8_TABLE, command, data);
        }
        break;
    case 9:
        apply_group9(record, command, data);
        break;
    default:
        break;  // group 2 and groups 11 and above
    }
}

// Each code stands for one symbology and one of its four attributes. Code 38 with value 5 finds
// CODE_39, kind 1, and sets its Parameter2 to 5. A code not in the list, or a name the record does
// not hold, changes nothing.
void SetSymbologyAttribute(TerminalConfig* record, std::uint8_t code, std::uint8_t value) {
    struct Attribute {
        std::uint8_t code;
        const char* name;
        std::uint8_t kind;  // 0 Enabled, 1 Parameter2, 2 Parameter1, 3 Option
    };
    static constexpr Attribute attributes[] = {
        {1, "UPC_E0", 0},   {21, "UPC_E0", 1},   {20, "UPC_E0", 2},   {22, "UPC_E0", 3},
        {2, "UPC_E1", 0},   {24, "UPC_E1", 1},   {23, "UPC_E1", 2},   {25, "UPC_E1", 3},
        {3, "UPC_A", 0},    {27, "UPC_A", 1},    {26, "UPC_A", 2},    {4, "MSI", 0},
        {29, "MSI", 1},     {28, "MSI", 2},      {30, "MSI", 3},      {5, "EAN_8", 0},
        {32, "EAN_8", 1},   {31, "EAN_8", 2},    {6, "EAN_13", 0},    {34, "EAN_13", 1},
        {33, "EAN_13", 2},  {7, "CODE_39", 0},   {38, "CODE_39", 1},  {37, "CODE_39", 2},
        {39, "CODE_39", 3}, {8, "CODE_D25", 0},  {41, "CODE_D25", 1}, {40, "CODE_D25", 2},
        {9, "CODE_11", 0},  {45, "CODE_11", 1},  {44, "CODE_11", 2},  {46, "CODE_11", 3},
        {10, "CODE_93", 0}, {48, "CODE_93", 1},  {47, "CODE_93", 2},  {11, "CODE_128", 0},
        {50, "CODE_128", 1}, {49, "CODE_128", 2}, {12, "CODE_I25", 0}, {43, "CODE_I25", 1},
        {42, "CODE_I25", 2}, {13, "CODABAR", 0}, {36, "CODABAR", 1},  {35, "CODABAR", 2},
        {14, "SUPPS", 0},   {52, "SUPPS", 1},    {51, "SUPPS", 2},    {53, "SUPPS", 3},
        {15, "PDF417", 0},  {16, "TRIOPTIC_39", 0}, {17, "MICROPDF", 0}, {18, "MACROPDF", 0},
        {19, "MAXICODE", 0}, {150, "DATAMATRIX", 0}, {151, "QRCODE", 0}, {152, "MACROMICROPDF", 0},
        {153, "GS1", 0},    {154, "GS1LIM", 0},  {155, "GS1EXP", 0},  {156, "WEBCODE", 0},
        {157, "CUECODE", 0}, {158, "COMPOSITE", 0}, {159, "TLC39", 0}, {180, "POSTNET", 0},
        {181, "PLANET", 0}, {182, "UKPOSTAL", 0}, {183, "JAPPOSTAL", 0}, {184, "AUSPOSTAL", 0},
        {185, "DUTCHPOSTAL", 0}, {186, "CANPOSTAL", 0}, {187, "D2OF5_IATA", 0}, {188, "CHINESE_SENSIBLE", 0},
        {189, "JAN", 0},    {190, "COOP", 0},    {200, "AZTEC", 0},   {201, "AZTEC_MESA", 0},
        {202, "CODE_49", 0}, {203, "OCR", 0},    {204, "CODABLOCK", 0}, {205, "MATRIX25", 0},
        {206, "PLESSEY", 0}, {207, "CHINAPOSTAL", 0}, {208, "KOREAPOSTAL", 0}, {209, "TELEPEN", 0},
        {210, "CODE16K", 0}, {211, "POSICODE", 0}, {212, "USPS4CB", 0}, {213, "IDTAG", 0},
        {214, "CODE32", 0},
    };
    if (!record) return;
    const Attribute* attribute = nullptr;
    // Every code occurs once in the list, so the first hit is the only one.
    for (const Attribute& a : attributes) {
        if (a.code == code) {
            attribute = &a;
            break;
        }
    }
    if (!attribute) return;
    const std::size_t name_length = std::strlen(attribute->name);
    // Keeps the walk inside the array even if the record carries a negative or too large count.
    const int count = std::clamp<int>(record->SymbologyCount, 0, SYMBOLOGY_TABLE_SIZE);
    for (int i = 0; i < count; ++i) {
        SymbologyEntry& entry = record->Symbologies[i];
        // The name is compared over the length looked for only, so "GS1"
        // also takes an entry named "GS1LIM".
        if (std::memcmp(entry.Name, attribute->name, name_length) != 0) continue;
        switch (attribute->kind) {
        case 0: entry.Enabled = value; break;
        case 1: entry.Parameter2 = value; break;
        case 2: entry.Parameter1 = value; break;
        default: entry.Option = value; break;
        }
        // Only the first matching entry is changed, so the order of the entries in the record
        // matters where one name begins another.
        return;
    }
}

// Reads a key written in hex with an optional modifier in front: "<C><41>" gives modifier 0x11 and
// key 0x41, and "<0x70>" gives key 0x70 without a modifier. The key is written only on success,
// and either output may be null.
bool ParseModifierKeySpec(const char* text, std::size_t length, std::uint32_t* key, std::uint8_t* modifier) {
    if (!text) length = 0;
    std::uint8_t mod = 0;
    std::size_t pos = 0;
    if (length >= 3 && text[0] == '<' && text[2] == '>') {
        if (text[1] == 'A') mod = 0x12;
        if (text[1] == 'C') mod = 0x11;
        if (text[1] == 'S') mod = 0x10;
        if (mod) pos = 3;
    }
    // Written before the key is parsed and therefore also when the result is false; callers should
    // use it only after true.
    if (modifier) *modifier = mod;
    std::uint32_t value = 0;
    bool bracket_open = false;
    bool x_seen = false;
    int digits = 0;
    for (; pos < length; ++pos) {
        char c = text[pos];
        int v = Hex_value(c);
        // Characters that are neither brackets, X nor hex digits fall through all the branches and
        // are skipped, so blanks between the parts do no harm.
        if (c == '<') {
            if (bracket_open) return false;
            bracket_open = true;
            digits = 0;
        } else if (c == '>') {
            // A closing bracket is valid only after an opening one and one or two digits, so "<>"
            // and "<123>" both fail.
            if (!bracket_open || digits < 1 || digits > 2) return false;
            if (key) *key = value;
            return true;
        } else if (c == 'X' || c == 'x') {
            // After a nonzero value an X ends the key, so "41X" gives 0x41 without brackets. While
            // the value is still 0 the X belongs to a "0x" prefix, and the digit count starts
            // again so that the prefix 0 is not counted.
            if (value != 0) {
                if (key) *key = value;
                return true;
            }
            if (x_seen) return false;
            x_seen = true;
            digits = 0;
        } else if (v >= 0) {
            value = (value << 4) | static_cast<std::uint32_t>(v);
            ++digits;
        }
    }
    // Digits that run to the end of the text without a closing bracket or an X do not make a key.
    return false;
}

// Finds a four-digit hex code in square brackets anywhere in the text: "<C><41>[4700]" gives
// 0x4700. Only the first "[" is tried, and on failure the output is left untouched.
bool ParseBracketKeyCode(const char* text, std::size_t length, std::uint16_t* code) {
    if (!text) return false;
    const char* end = text + length;
    const char* open = std::find(text, end, '[');
    // Six characters are needed from the bracket on. The length test also covers a missing
    // bracket, where open equals end and the distance is 0, and it has to come before open[5] is
    // read.
    if (end - open < 6 || open[5] != ']') return false;
    std::uint16_t value = 0;
    for (int i = 1; i <= 4; ++i) {
        char c = open[i];
        int v = Hex_value(c);
        if (v < 0) return false;
        // Four digits of four bits each fill the 16-bit value exactly, so nothing is lost in the
        // cast.
        value = static_cast<std::uint16_t>((value << 4) | v);
    }
    if (code) *code = value;
    return true;
}
