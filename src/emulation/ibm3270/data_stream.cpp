// The 3270 data-stream parser: host data of a 3270 session (Telnet framing
// already removed) into the session's planes. It strips the TN3270E header,
// runs commands, write orders and structured fields (structured_fields.cpp),
// keeps an item cut by the read for the next block of the same record, and at
// the end of a record applies the write control character and hands the
// screen to the completion step. Replies leave through the inbound stage.

#include "emulation/ibm3270/ibm3270_services.h"

#include "emulation/ibm3270/data_stream_internal.h"
#include "emulation/ibm3270/ibm3270_internal.h"
#include "emulation/ibm3270/orders_3270.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr DWORD LOG_3270_MEMORY = LOG_3270 | LOG_MEMORY;
constexpr BYTE DISPLAY_SPACE = 0x20;

// What one item leaves behind: the attribute, validation and wrote-a-character
// state of the item being written, reset before each item.
struct Item {
    BYTE attribute = 0;
    BYTE validation = 0;
    bool wrote_character = false;
};

void write_at_buffer_address(Session3270& s, const Item& item, BYTE character) {
    BYTE attribute = item.attribute;
    if ((attribute & AP_FIELD) && pConfig && pConfig->AttributeMapCount > 0) {
        BYTE highlight = attribute & (AP_BLINK | AP_UNDERSCORE);
        Apply_3270_attribute_mapping(&character, &attribute, &highlight);
    }
    const int at = s.buffer_address % Total_3270(s);
    s.attributes[at] = attribute;
    s.validation[at] = item.validation;
    s.characters[at] = character;
    s.buffer_address = static_cast<WORD>(at + 1 >= Total_3270(s) ? 0 : at + 1);
}

// The field attribute of Start Field Extended and Modify Field from their
// type/value pairs.
void apply_pairs(const BYTE* pairs, int count, BYTE* base, Item& item) {
    for (int i = 0; i < count; ++i) {
        const BYTE type = pairs[2 * i];
        const BYTE value = pairs[2 * i + 1];
        LogLine(0, LOG_3270, "    - New attribute %02Xh, value %02Xh", type, value);
        switch (type) {
            case XA_FIELD: *base = value; break;
            case XA_HIGHLIGHT:
                if (value == HIGHLIGHT_BLINK) item.attribute |= AP_BLINK;
                else if (value == HIGHLIGHT_REVERSE) item.attribute |= AP_REVERSE;
                else if (value == HIGHLIGHT_UNDERSCORE) item.attribute |= AP_UNDERSCORE;
                break;
            case XA_COLOUR: item.attribute = static_cast<BYTE>((item.attribute & ~AP_COLOUR) | (value & AP_COLOUR)); break;
            case XA_VALIDATION: item.validation = static_cast<BYTE>((item.validation & ~1) | (value & 1)); break;
            default: break;
        }
    }
}

// The bytes parse_order takes as orders; every other byte of a write is a
// character written at the buffer address.
struct OrderBytes {
    bool order[256];
};
constexpr OrderBytes make_order_bytes() {
    OrderBytes t{};
    for (BYTE b : {ORDER_SBA, ORDER_EUA, ORDER_IC, ORDER_PT, ORDER_SF, ORDER_SFE, ORDER_MF, ORDER_RA, ORDER_GE,
                   ORDER_SA})
        t.order[b] = true;
    return t;
}
constexpr OrderBytes ORDER_BYTES = make_order_bytes();

// Writes the run of characters (no order among them) from data[0] at the
// buffer address, as write_at_buffer_address does one by one for an item with
// no attribute: the screen's size is looked up once for the run. Returns the
// bytes written, at least one (data[0] is no order).
// EBCDIC New Line: in SSCP-LU data it ends the row.
constexpr BYTE SSCP_NEW_LINE = 0x15;

int write_character_run(Session3270& s, const BYTE* data, int length) {
    const int total = Total_3270(s);
    int address = s.buffer_address % total;
    int n = 0;
    while (n < length && !ORDER_BYTES.order[data[n]]) {
        // Up to the run's end or the buffer's, whichever comes first.
        const int room = std::min(length - n, total - address);
        int k = 0;
        for (; k < room; ++k) {
            const BYTE byte = data[n + k];
            if (ORDER_BYTES.order[byte]) break;
            s.attributes[address + k] = 0;
            s.validation[address + k] = 0;
            s.characters[address + k] = s.host_to_display[byte];
        }
        n += k;
        address += k;
        if (address >= total) address = 0;
        if (k < room) break;
    }
    s.buffer_address = static_cast<WORD>(address);
    return n;
}

BYTE field_character(BYTE base) { return static_cast<BYTE>((base & ~0x40) | FA_MARK); }

void program_tab(int index, Session3270& s) {
    const int total = Total_3270(s);
    const WORD old_address = s.buffer_address;
    WORD next = old_address;
    if (Find_next_3270_field(index, &next, true, FIELD3270_UNPROTECTED)) next = 0;
    s.buffer_address = next;
    if (!(s.state_flags & SF3270_WROTE_CHARACTER)) {
        LogLine(0, LOG_3270, "  PT (no erasing)");
        return;
    }
    LogLine(0, LOG_3270, "  PT (with erase-to-end-of-field)");
    WORD found = old_address;
    int end = total;
    if (!Find_next_3270_field(index, &found, true, FIELD3270_ANY) && found != 0) {
        // found is the position after the attribute: the field ends before it.
        end = found - 1;
        if (end < old_address) end = total;
    }
    Fill_3270_range(index, old_address, end, 0, false);
}

ItemResult parse_command(int index, Session3270& s, const BYTE* data, int length, int* consumed) {
    const BYTE command = data[0];
    *consumed = 1;
    switch (command) {
        case CMD_WRITE:
        case CMD_WRITE_SNA:
        case CMD_ERASE_WRITE:
        case CMD_ERASE_WRITE_SNA:
        case CMD_ERASE_WRITE_ALT:
        case CMD_ERASE_WRITE_ALT_SNA: {
            // The screen is cleared only once the WCC is there too.
            if (length < 2) return ItemResult::need_more;
            *consumed = 2;
            const char* trace = "  Write Command, WCC %02Xh";
            if (command == CMD_ERASE_WRITE || command == CMD_ERASE_WRITE_SNA) {
                s.alternate_size = 0;
                Clear_3270_display(index);
                trace = "  Erase/Write Command, WCC %02Xh";
            } else if (command == CMD_ERASE_WRITE_ALT || command == CMD_ERASE_WRITE_ALT_SNA) {
                s.alternate_size = Is_3270_model5_type(index) ? 1 : 0;
                Clear_3270_display(index);
                trace = "  Erase/Write Alternate Command, WCC %02Xh";
            }
            s.wcc = data[1];
            if (s.wcc & WCC_RESET_MDT) Reset_3270_modified_flags(index, false);
            s.parse_state = PARSE3270_WRITE;
            LogLine(0, LOG_3270, trace, s.wcc);
            return ItemResult::done;
        }
        case CMD_READ_BUFFER:
        case CMD_READ_BUFFER_SNA:
            LogLine(0, LOG_3270, "  Read Buffer");
            Send_3270_buffer(index, 0);
            return ItemResult::done;
        case CMD_READ_MODIFIED:
        case CMD_READ_MODIFIED_SNA:
            LogLine(0, LOG_3270, "  Read Modified");
            Send_3270_buffer(index, 1);
            return ItemResult::done;
        case CMD_READ_MODIFIED_ALL:
            LogLine(0, LOG_3270, "  Read Modified/All");
            Send_3270_buffer(index, 2);
            return ItemResult::done;
        case CMD_ERASE_ALL_UNPROTECTED:
        case CMD_ERASE_ALL_UNPROTECTED_SNA:
            LogLine(0, LOG_3270, "  Erase all Unprotected");
            Reset_3270_modified_flags(index, true);
            Unlock_3270_keyboard(index, true);
            s.cursor = 0;
            Tab_3270_cursor(index, true, FIELD3270_UNPROTECTED);
            return ItemResult::done;
        case CMD_WRITE_STRUCTURED:
        case CMD_WRITE_STRUCTURED_SNA:
            LogLine(0, LOG_3270, "  Write Structured Fields");
            s.parse_state = PARSE3270_STRUCTURED;
            return ItemResult::done;
        case CMD_NOP:
            LogLine(0, LOG_3270, "  NOP Command (not handled!)");
            Note_3270_feature_hit(3);
            return ItemResult::done;
        default: break;
    }
    struct Unhandled {
        BYTE command;
        const char* text;
        int feature;
    };
    static constexpr Unhandled UNHANDLED[] = {
        {CMD_SENSE, "  Sense Command (not handled!)", 9},
        {CMD_SELECT, "  Select Command (not handled!)", 4},
        {CMD_SELECT_RB, "  Select RB Command (not handled!)", 5},
        {CMD_SELECT_RMP, "  Select RMP Command (not handled!)", 6},
        {CMD_SELECT_RBP, "  Select RBP Command (not handled!)", 7},
        {CMD_SELECT_WRT, "  Select WRT Command (not handled!)", 8},
        {CMD_SENSE_ID, "  Sense ID Command (not handled!)", 10},
        {CMD_COPY, "  Copy Command (not handled!)", 2},
    };
    for (const Unhandled& u : UNHANDLED) {
        if (u.command == command) {
            LogLine(3, LOG_3270, u.text);
            Note_3270_feature_hit(u.feature);
            return ItemResult::done;
        }
    }
    LogLine(3, LOG_3270, "  Error: Unknown Command Received!--%d", command);
    Note_3270_feature_hit(11);
    return ItemResult::done;
}

ItemResult parse_order(int index, Session3270& s, const BYTE* data, int length, int* consumed, Item& item) {
    const int total = Total_3270(s);
    const BYTE order = data[0];
    *consumed = 1;
    switch (order) {
        case ORDER_SBA: {
            if (length < 3) return ItemResult::need_more;
            *consumed = 3;
            const WORD address = Decode_3270_address(data + 1, 0);
            if (address < total) {
                s.buffer_address = address;
                LogLine(0, LOG_3270, "  SBA, add %04Xh", address);
            } else {
                LogLine(3, LOG_3270, "Error: invalid 3270 buffer address in SBA, sess %u, add %04Xh",
                        static_cast<unsigned>(index), address);
            }
            return ItemResult::done;
        }
        case ORDER_EUA: {
            if (length < 3) return ItemResult::need_more;
            *consumed = 3;
            const WORD address = Decode_3270_address(data + 1, 0);
            if (address < total) {
                LogLine(0, LOG_3270, "  EUA, add %04Xh", address);
                Erase_3270_unprotected_to_address(index, address);
            } else {
                LogLine(3, LOG_3270, "Invalid 3270 EUA address, sess %u, add %04Xh", static_cast<unsigned>(index),
                        address);
            }
            return ItemResult::done;
        }
        case ORDER_IC:
            s.cursor = s.buffer_address;
            s.input_start = s.buffer_address;
            LogLine(0, LOG_3270, "  Insert Cursor [%u,%u]", static_cast<unsigned>(s.cursor / Columns_3270(s)),
                    static_cast<unsigned>(s.cursor % Columns_3270(s)));
            return ItemResult::done;
        case ORDER_PT: program_tab(index, s); return ItemResult::done;
        case ORDER_SF: {
            if (length < 2) return ItemResult::need_more;
            *consumed = 2;
            LogLine(0, LOG_3270, "  Start of field, addr %03Xh, attr %02Xh", s.buffer_address, data[1]);
            item.attribute = AP_FIELD;
            write_at_buffer_address(s, item, field_character(data[1]));
            return ItemResult::done;
        }
        case ORDER_SFE:
        case ORDER_MF: {
            if (length < 2) return ItemResult::need_more;
            const int count = data[1];
            if (length < 2 + 2 * count) return ItemResult::need_more;
            *consumed = 2 + 2 * count;
            LogLine(0, LOG_3270, "  Start of field--Extended, addr %03Xh", s.buffer_address);
            BYTE base = order == ORDER_MF ? s.characters[s.buffer_address % total] : 0;
            apply_pairs(data + 2, count, &base, item);
            item.attribute |= AP_FIELD;
            write_at_buffer_address(s, item, field_character(base));
            return ItemResult::done;
        }
        case ORDER_RA: {
            if (length < 4) return ItemResult::need_more;
            const bool escaped = data[3] == ORDER_GE;
            if (escaped && length < 5) return ItemResult::need_more;
            *consumed = escaped ? 5 : 4;
            const WORD address = Decode_3270_address(data + 1, 0);
            if (address >= total) {
                LogLine(3, LOG_3270, "Invalid 3270 buffer address in RA, sess %u, addr %04Xh",
                        static_cast<unsigned>(index), address);
                return ItemResult::done;
            }
            const BYTE character = s.host_to_display[escaped ? data[4] : data[3]];
            if (address > s.buffer_address) {
                Fill_3270_range(index, s.buffer_address, address, character, false);
            } else {
                Fill_3270_range(index, s.buffer_address, total, character, false);
                Fill_3270_range(index, 0, address, character, false);
            }
            s.buffer_address = address;
            return ItemResult::done;
        }
        case ORDER_GE:
            if (length < 2) return ItemResult::need_more;
            *consumed = 2;
            LogLine(2, LOG_3270, "  GE (writing space)");
            Note_3270_feature_hit(14);
            write_at_buffer_address(s, item, DISPLAY_SPACE);
            return ItemResult::done;
        case ORDER_SA:
            if (length < 3) return ItemResult::need_more;
            *consumed = 3;
            LogLine(3, LOG_3270, "  SA (not handled)");
            Note_3270_feature_hit(12);
            return ItemResult::done;
        default:
            write_at_buffer_address(s, item, s.host_to_display[order]);
            item.wrote_character = true;
            return ItemResult::done;
    }
}

void finish_record(int index, Session3270& s, bool defer_completion) {
    LogLine(0, LOG_3270, "  [At end of record]");
    if (s.sscp_lu && s.parse_state == PARSE3270_WRITE) {
        // The operator answers the SSCP after its text: the cursor waits
        // there, the keyboard is free.
        s.cursor = s.buffer_address;
        Unlock_3270_keyboard(index, true);
    }
    if (!s.held_data.empty()) {
        // An item cut by the record's end can never be completed: the next
        // record starts afresh.
        LogLine(3, LOG_3270, "3270: %u bytes cut at the end of a record dropped, sess %u",
                static_cast<unsigned>(s.held_data.size()), static_cast<unsigned>(index));
        s.held_data.clear();
    }
    s.parse_state = PARSE3270_COMMAND;
    if (index == Current_session) Host_screen_changed = 1;
    // A completion an earlier record left for later runs now at the latest,
    // even if this one's must wait too: screens are never skipped longer.
    const bool earlier_pending = (s.state_flags & SF3270_COMPLETION_PENDING) != 0;
    s.state_flags |= SF3270_COMPLETION_PENDING;
    if (s.wcc == 0) {
        LogLine(0, LOG_3270, "  [No WCC to process]");
    } else {
        LogLine(0, LOG_3270, "  [Processing WCC]");
        if (s.wcc & WCC_SOUND_ALARM) {
            LogLine(0, LOG_3270, "  Host is sounding an error beep");
            if (index == Current_session) Screen().SignalErrorBeep();
        }
        if (s.wcc & WCC_KEYBOARD_RESTORE) {
            if (s.state_flags & SF3270_SYSTEM_LOCK) LogLine(0, LOG_3270, "  Reset Sys Lock");
            Unlock_3270_keyboard(index, true);
            s.last_aid = AID_NONE;
        }
        // The alarm and the keyboard restore belong to the write that carried
        // them; a later record without a write must not repeat them.
        s.wcc = 0;
    }
    if (!defer_completion || earlier_pending) Complete_3270_screen(index);
}

// A record of a data type this client never agreed to: a host that waits
// for an answer to it never unlocks the keyboard, so the record is dropped,
// the keyboard is given back and the operator is told why the screen may
// stay as it is.
constexpr int UNSUPPORTED_RECORD_MESSAGE_SECONDS = 10;

void refuse_unsupported_record(int index, Session3270& s, BYTE type) {
    LogLine(2, LOG_3270, "3270: record of TN3270E data type %02X ignored and keyboard unlocked, sess %u",
            static_cast<unsigned>(type), static_cast<unsigned>(index));
    Unlock_3270_keyboard(index, true);
    s.last_aid = AID_NONE;
    if (index != Current_session) return;
    char line2[24];
    std::snprintf(line2, sizeof line2, "data type %02X, not", static_cast<unsigned>(type));
    // A time-out keeps the lines through the redraw that follows the record.
    Screen().Display_zoq_message("Host sent TN3270E", line2, "supported: ignored.", nullptr,
                                 UNSUPPORTED_RECORD_MESSAGE_SECONDS);
}

// The TN3270E header of a record, possibly cut by reads (RFC 2355, 8.1).
// False when nothing of the block is to be parsed: the header is not complete
// yet, or the record is not 3270 data and is dropped to its end. *offset: the
// header bytes the block began with.
bool take_tn3270e_header(int index, Session3270& s, const BYTE* data, int length, bool end_of_record, int* offset) {
    *offset = 0;
    if (s.dropping_record) {
        if (end_of_record) {
            s.dropping_record = 0;
            s.inbound_record_start = 1;
        }
        return false;
    }
    if (s.inbound_record_start) {
        const int used = std::min(length, TN3270E_HEADER_SIZE - s.header_held_length);
        if (used > 0) std::memcpy(s.header_held + s.header_held_length, data, static_cast<std::size_t>(used));
        s.header_held_length = static_cast<BYTE>(s.header_held_length + used);
        if (s.header_held_length < TN3270E_HEADER_SIZE) {
            if (end_of_record) {
                LogLine(3, LOG_3270, "3270: record of %u bytes is shorter than its TN3270E header, sess %u",
                        static_cast<unsigned>(s.header_held_length), static_cast<unsigned>(index));
                s.header_held_length = 0;
            }
            return false;
        }
        s.header_held_length = 0;
        s.inbound_record_start = 0;
        const BYTE type = s.header_held[0];
        if (type == TN3270E_SSCP_LU_DATA) {
            // The SSCP's text comes without a command: it is written as the
            // data of a Write, and the session stays unbound.
            LogLine(0, LOG_3270, "  SSCP-LU data, sess %u", static_cast<unsigned>(index));
            s.sscp_lu = 1;
            s.parse_state = PARSE3270_WRITE;
        } else if (type == TN3270E_3270_DATA) {
            s.sscp_lu = 0;
        } else {
            if (type == TN3270E_BIND_IMAGE || type == TN3270E_UNBIND) {
                // The BIND's or UNBIND's request unit holds no screen: the
                // record only starts or ends the LU-LU session.
                LogLine(0, LOG_3270, type == TN3270E_BIND_IMAGE ? "  BIND, sess %u" : "  UNBIND, sess %u",
                        static_cast<unsigned>(index));
                s.sscp_lu = 0;
                Set_3270_bound_state(index, type == TN3270E_BIND_IMAGE);
            } else {
                if (type == TN3270E_NVT_DATA)
                    LogLine(3, LOG_3270, "NVT-DATA support missing!");
                else
                    LogLine(3, LOG_3270, "DATA-TYPE %u support missing!", static_cast<unsigned>(type));
                refuse_unsupported_record(index, s, type);
            }
            // Another data type holds no orders: its record is dropped whole.
            s.dropping_record = 1;
            if (end_of_record) {
                s.dropping_record = 0;
                s.inbound_record_start = 1;
            }
            return false;
        }
        *offset = used;
    }
    if (end_of_record) s.inbound_record_start = 1;
    return true;
}

}  // namespace

ParseResult Parse_3270_items(int index, Session3270& s, const BYTE* data, int length, bool data_complete,
                             bool embedded, int* consumed_total) {
    int at = 0;
    while (at < length) {
        if (s.sscp_lu && s.parse_state == PARSE3270_WRITE && data[at] == SSCP_NEW_LINE) {
            // The SSCP's text is unformatted: New Line starts the next row.
            const int columns = Columns_3270(s);
            const int total = Total_3270(s);
            const int next = (s.buffer_address / columns + 1) * columns;
            s.buffer_address = static_cast<WORD>(next >= total ? 0 : next);
            s.state_flags &= static_cast<WORD>(~SF3270_WROTE_CHARACTER);
            ++at;
            continue;
        }
        if (s.parse_state == PARSE3270_WRITE && !ORDER_BYTES.order[data[at]]) {
            // Text, the bulk of a write: written as a run (SSCP text up to a New Line).
            int run = length - at;
            if (s.sscp_lu) {
                const void* new_line = std::memchr(data + at, SSCP_NEW_LINE, static_cast<std::size_t>(run));
                if (new_line) run = static_cast<int>(static_cast<const BYTE*>(new_line) - (data + at));
            }
            at += write_character_run(s, data + at, run);
            s.state_flags |= SF3270_WROTE_CHARACTER;
            continue;
        }
        Item item;
        int consumed = 0;
        ItemResult result = ItemResult::done;
        switch (s.parse_state) {
            case PARSE3270_COMMAND: result = parse_command(index, s, data + at, length - at, &consumed); break;
            case PARSE3270_WRITE: result = parse_order(index, s, data + at, length - at, &consumed, item); break;
            case PARSE3270_STRUCTURED:
                result = Parse_3270_structured_field(index, s, data + at, length - at, data_complete, embedded,
                                                     &consumed);
                break;
            default:
                LogLine(3, LOG_3270, "Error: Hit an invalid parsing state !?");
                s.parse_state = PARSE3270_COMMAND;
                consumed = 0;
                break;
        }
        if (result == ItemResult::need_more) {
            *consumed_total = at;
            return ParseResult::cut;
        }
        if (result == ItemResult::stop) {
            *consumed_total = length;
            return ParseResult::stopped;
        }
        if (item.wrote_character) s.state_flags |= SF3270_WROTE_CHARACTER;
        else s.state_flags &= static_cast<WORD>(~SF3270_WROTE_CHARACTER);
        at += consumed;
    }
    *consumed_total = at;
    return ParseResult::complete;
}

void Parse_3270_data_stream(int index, const BYTE* data, WORD length, bool end_of_record, bool defer_completion,
                            bool header_possible) {
    Session3270* s = Get_3270_session(index);
    if (!s || (!data && length > 0)) return;
    LogLine(0, LOG_3270, "(3270 host data, size %u%s)", static_cast<unsigned>(length), end_of_record ? ", EOR" : "");
    Rebuild_3270_tables_if_needed(index, *s);
    Unlock_3270_keyboard(index, false);
    // A record finished while more data were queued left its completion for
    // later; with nothing left queued (this block does not finish the next
    // record) it runs now, before the next record moves the buffer address.
    if (!defer_completion && !end_of_record && (s->state_flags & SF3270_COMPLETION_PENDING))
        Complete_3270_screen(index);

    int offset = 0;
    if (header_possible && Host_link().Tn3270e_negotiated(index) &&
        !take_tn3270e_header(index, *s, data, length, end_of_record, &offset))
        return;

    std::vector<BYTE> joined;
    const BYTE* block = data + offset;
    int block_length = length - offset;
    if (!s->held_data.empty()) {
        LogLine(0, LOG_3270, "* Appending new data (%u) to old (%u) *", static_cast<unsigned>(block_length),
                static_cast<unsigned>(s->held_data.size()));
        joined.swap(s->held_data);
        joined.insert(joined.end(), block, block + block_length);
        block = joined.data();
        block_length = static_cast<int>(joined.size());
    }

    if (!(s->state_flags & SF3270_BOUND) && !s->sscp_lu) Set_3270_bound_state(index, true);

    int consumed = 0;
    const ParseResult result = Parse_3270_items(index, *s, block, block_length, end_of_record, false, &consumed);
    if (result == ParseResult::cut) {
        s->held_data.assign(block + consumed, block + block_length);
        LogLine(0, LOG_3270, "Holding %u bytes for later use, sess %u", static_cast<unsigned>(s->held_data.size()),
                static_cast<unsigned>(index));
    }
    if (result == ParseResult::stopped) s->held_data.clear();
    if (end_of_record) finish_record(index, *s, defer_completion);
}

// ---- Attribute mapping

namespace {

void map_attribute(BYTE type, BYTE value, BYTE* character, BYTE* attribute) {
    const int count = pConfig ? std::min<int>(pConfig->AttributeMapCount, ATTRIBUTE_MAP_LIMIT) : 0;
    for (int i = 0; i < count; ++i) {
        const BYTE* entry = pConfig->AttributeMaps[i];
        if (entry[0] == type && entry[1] == value) {
            LogLine(0, LOG_3270, "Mapping attr (%u/%u) to (%u/%u)", type, value, entry[2], entry[3]);
            type = entry[2];
            value = entry[3];
            break;
        }
    }
    switch (type) {
        case 1: *attribute = static_cast<BYTE>((*attribute & ~AP_COLOUR) | (value & AP_COLOUR)); break;
        case 2:
            if (value == HIGHLIGHT_BLINK) *attribute |= AP_BLINK;
            else if (value == HIGHLIGHT_REVERSE) *attribute |= AP_REVERSE;
            else if (value == HIGHLIGHT_UNDERSCORE) *attribute |= AP_UNDERSCORE;
            break;
        case 3: *character = static_cast<BYTE>((*character & ~FA_DISPLAY) | ((value & 0x03) << 2)); break;
        default: break;
    }
}

}  // namespace

void Apply_3270_attribute_mapping(BYTE* character, BYTE* attribute, BYTE* highlight) {
    BYTE work_character = static_cast<BYTE>(*character & ~FA_DISPLAY);
    BYTE work_attribute = static_cast<BYTE>(*attribute & ~(AP_REVERSE | AP_COLOUR));
    const BYTE display = *character & FA_DISPLAY;
    if (*attribute & AP_COLOUR) map_attribute(1, static_cast<BYTE>((*attribute & AP_COLOUR) | 0xF0), &work_character, &work_attribute);
    if (*attribute & AP_REVERSE) map_attribute(2, HIGHLIGHT_REVERSE, &work_character, &work_attribute);
    if (display == FA_INTENSIFIED) map_attribute(3, 2, &work_character, &work_attribute);
    if (display == FA_NON_DISPLAY) map_attribute(3, 3, &work_character, &work_attribute);
    if (*highlight & AP_BLINK) map_attribute(2, HIGHLIGHT_BLINK, &work_character, &work_attribute);
    if (*highlight & AP_UNDERSCORE) map_attribute(2, HIGHLIGHT_UNDERSCORE, &work_character, &work_attribute);
    *character = work_character;
    *attribute = work_attribute;
    *highlight = 0;
}
