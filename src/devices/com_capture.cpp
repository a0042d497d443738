/*
 * Collects bytes from one serial port in a fixed buffer, cuts them into messages and hands them to
 * the current session; the other way, it writes screen text to the same port. Com_port_poll reads
 * through Com_port_read into Com_receive, and Com_data_process takes out one message and passes it
 * by deliver_message to Com_deliver. Opening goes through Com_port_open_checked, which acts only
 * while open_requested is set. Com_screen_trigger_found decides on a trigger reply, and
 * Com_screen_trigger_send then builds and writes it. The state is shared by all these steps
 * without locks.
 */
#include "devices/com_capture.h"

#include "devices/scan_entry.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "foundation/utilities.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/seam_table.h"
#include "platform/serial_port.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/script_host_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes from consumed up to count are waiting. The two offsets belong together, so they are
// changed through empty_buffer, move_to_front or Com_receive.
ComCaptureState com_state;

constexpr DWORD COM_LOG = 0x200;
// Writes may take 55 ms a byte plus a second before they count as failed.
constexpr DWORD WRITE_MS_PER_BYTE = 55;
constexpr DWORD WRITE_MS_BASE = 1000;

// The key tables' Field Exit, which ends a 5250 field.
constexpr WORD KEY_FIELD_EXIT = 234;

// ComBaudIndex picks a rate by position, so inserting or reordering entries changes the meaning of
// a stored setting: index 7 is 9600, index 9 is 38400.
constexpr DWORD BAUD_RATES[] = {150, 300, 600, 1200, 1350, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// SerialIsOpen asks this object, while com_state.port_open records what the capture's own open and
// close steps did. A close has to bring both down.
SerialPort capture_port;
// The line's settings, the port's index and whether the missing Linux form was
// told; Reset_com_capture puts them back whole.
struct ComLineState {
    SerialLineSettings settings;
    // Zero-based: 0 is COM1, and names and log lines add 1.
    int port_index = 0;
    bool told_no_linux_form = false;
};
ComLineState com_line;

void screen_line(const char* text) { Screen().PutScreenLine(text); }

// The line settings and the port index from the capture settings.
void derive_line_settings() {
    const ComCaptureSettingsRecord& s = ComCaptureSettings;
    com_line.settings = SerialLineSettings{};
    // An index beyond the table falls back to 38400 instead of reading past its end.
    com_line.settings.baud = s.ComBaudIndex < std::size(BAUD_RATES) ? BAUD_RATES[s.ComBaudIndex] : 38400;
    com_line.settings.byte_size = 7 + (s.ComDataBits ? 1 : 0);
    switch (s.ComParityIndex) {
    case 0:
        com_line.settings.parity = SerialParity::Even;
        break;
    case 1:
        com_line.settings.parity = SerialParity::Odd;
        break;
    case 2:
        com_line.settings.parity = SerialParity::Mark;
        break;
    case 3:
        com_line.settings.parity = SerialParity::Space;
        break;
    default:
        com_line.settings.parity = SerialParity::None;
        break;
    }
    com_line.settings.two_stop_bits = s.ComStopBits != 0;
    com_line.settings.flow = s.ComFlowControl == 1   ? SerialFlow::XonXoff
                             : s.ComFlowControl == 2 ? SerialFlow::Hardware
                                                     : SerialFlow::None;
    // A port value below the character '1' is the 0-based index itself.
    com_line.port_index = s.ComPort >= '1' ? s.ComPort - '1' : s.ComPort;
}

bool elapsed_past_timeout() {
    // Unsigned subtraction keeps the span right when the tick counter wraps: from 0xFFFFFFF0 to
    // 0x10 is 32 ms.
    const DWORD elapsed = GetTickCount() - com_state.last_receive_time;
    return elapsed - 1 > ComCaptureSettings.ComCharTimeout;
}

// The result is an index into the whole buffer, not an offset from the starting point, so it can
// go straight to move_to_front.
int find_byte(BYTE value, int from) {
    for (int i = from; i < com_state.count; ++i)
        if (com_state.buffer[i] == value) return i;
    return -1;
}

// Whether the buffer from the consumed offset holds a complete frame.
bool holds_complete_frame() {
    const ComCaptureSettingsRecord& s = ComCaptureSettings;
    const int from = com_state.consumed;
    // Framing 2 knows an end character alone; otherwise a start character has to come first.
    if (s.ComFraming == 2) return find_byte(s.ComEndChar, from) >= 0;
    for (int i = from; i < com_state.count; ++i) {
        if (com_state.buffer[i] != s.ComStartChar) continue;
        if (s.ComStartChar == s.ComEndChar) return true;
        if (find_byte(s.ComEndChar, i + 1) >= 0) return true;
    }
    return false;
}

// Only the offsets are reset; the old bytes stay in memory outside the valid range.
void empty_buffer() {
    com_state.consumed = 0;
    com_state.count = 0;
}

// Moves the bytes from `from` on to the front of the buffer.
void move_to_front(int from) {
    if (from <= 0) return;
    // The start may equal count, as when an end character was the last byte; nothing is then left
    // and both offsets become 0. With count 10 and a start of 4, six bytes move down, and memmove
    // is needed because source and target overlap.
    const int left = std::max(0, com_state.count - from);
    std::memmove(com_state.buffer, com_state.buffer + from, static_cast<std::size_t>(left));
    com_state.count = static_cast<WORD>(left);
    com_state.consumed = 0;
}

void queue_serial_mark() { Terminal().Queue_serial_mark(); }

// Delivery into an input field waits for a field to go to: the 5250 field
// that the host's annotations (or a script) made the COM data field; a 3270
// session types at the cursor.
bool field_armed() {
    const int session = Current_session;
    // Cleared first, so that a field armed by an earlier call does not outlive the answer that
    // armed it.
    com_state.field_armed = 0;
    switch (Session_emulation_type(session)) {
    case EMULATION_3270: com_state.field_armed = 1; break;
    case EMULATION_5250:
        // The entry may be unset, and a negative answer means no field. In both cases the data
        // stay in the buffer for a later pass.
        if (Script_host().fields.Field_com_data_field) {
            const int field = Script_host().fields.Field_com_data_field(session);
            if (field >= 0) {
                com_state.field_number = static_cast<WORD>(field);
                com_state.field_armed = 1;
            }
        }
        break;
    // These sessions do not arm a field, so data meant for one keep waiting in the buffer.
    case EMULATION_NONE:
    case EMULATION_VTHP:
    case EMULATION_WEB: break;
    }
    return com_state.field_armed != 0;
}

// The message delivered: monitor, log, delivery, buffer emptied.
void deliver_message(const BYTE* message, int length) {
    const ComCaptureSettingsRecord& s = ComCaptureSettings;
    std::vector<BYTE> data(message, message + length);
    // Masking comes before the hexadecimal form so that it works on the received bytes: with mask
    // 0x7F, 0xC1 becomes 0x41 and then the two characters 41. Masked afterwards, the digits
    // themselves would be changed.
    if (s.ComMask != 0xFF)
        for (BYTE& b : data) b &= s.ComMask;
    if (s.ComHexFlag) {
        static const char HEX[] = "0123456789ABCDEF";
        std::vector<BYTE> hex;
        hex.reserve(data.size() * 2);
        for (BYTE b : data) {
            hex.push_back(static_cast<BYTE>(HEX[b >> 4]));
            hex.push_back(static_cast<BYTE>(HEX[b & 0x0F]));
        }
        data.swap(hex);
    }
    // An empty frame, such as a start character directly followed by the end character, stops
    // here: no monitor record, no delivery and so no key code either.
    if (data.empty()) return;
    // An attached console sees the delivery type and key code, then the data.
    std::vector<BYTE> record(8 + data.size(), 0);
    // The record's header takes 8 bytes: the type in bytes 0 to 3, the key code in 4 and 5, and
    // zeros in 6 and 7. Both values are stored in the machine's own byte order.
    const DWORD type = s.ComDeliveryType;
    std::memcpy(record.data(), &type, 4);
    const WORD key = s.ComKeyCode;
    std::memcpy(record.data() + 4, &key, 2);
    std::memcpy(record.data() + 8, data.data(), data.size());
    Host_link().SM_send_message(SM_MESSAGE_COM_DATA, Current_session, record.data(), static_cast<int>(record.size()));
    LogLine(1, COM_LOG, "COM Data Ready, %d bytes", static_cast<int>(data.size()));
    Com_deliver(static_cast<int>(s.ComDeliveryType), s.ComKeyCode, data.data(), static_cast<int>(data.size()));
}

}  // namespace

void Com_pause_for_message(DWORD milliseconds) { Main_window().Pause(milliseconds); }

ComCaptureHooks& Com_capture_hooks() { return Seam_table<ComCaptureHooks>(); }

// An empty registry value counts as absent. The numbered devices start at 0, so COM3 without an
// entry gives /dev/ttyS2.
std::string Com_device_path(int number) {
    const std::u16string name = u"COM" + Utf8ToUtf16(std::to_string(number));
    if (!g_ProgramKeyPath.empty()) {
        if (const auto path = RegistryReadString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath + u"\\Serial", name);
            path && !path->empty())
            return Utf16ToUtf8(*path);
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

// ---- Serial primitives

bool SerialOpen() {
    const ComCaptureSettingsRecord& s = ComCaptureSettings;
    // Works from com_line as it stands, so derive_line_settings has to run first; after a reset
    // alone this would name COM1.
    const std::string device = Com_device_path(com_line.port_index + 1);
    if (!com_line.told_no_linux_form && s.ComDsrFlag == 0) {
        // Serial lines here have no DSR-sensitive receiving and no abort on
        // error: said once, the port works without them.
        LogLine(2, COM_LOG, "COM port: DSR sensitivity and abort on error are not available; opened without them");
        com_line.told_no_linux_form = true;
    }
    std::string why;
    if (!capture_port.Open(device, com_line.settings, &why)) {
        LogLine(3, COM_LOG, "COM%d (%s) cannot be opened: %s", com_line.port_index + 1, device.c_str(),
                why.c_str());
        return false;
    }
    LogLine(1, COM_LOG, "COM%d opened on %s at %u baud", com_line.port_index + 1, device.c_str(),
            static_cast<unsigned>(com_line.settings.baud));
    return true;
}

int SerialRead(BYTE* buffer, int size) {
    if (!capture_port.IsOpen()) return 0;
    const int n = capture_port.Read(buffer, size);
    // Zero bytes is the ordinary answer of a quiet line, so it is logged only when an error code
    // comes with it.
    if (n == 0 && capture_port.LastError() != 0)
        LogLine(3, COM_LOG, "Error reading COM port %08x:%08x.", static_cast<unsigned>(capture_port.LastError()), 0u);
    return n;
}

int SerialWrite(const BYTE* buffer, int size) {
    if (!capture_port.IsOpen()) return 0;
    // The floor at 0 keeps a negative size from becoming a huge unsigned timeout. Ten bytes are
    // given 55 * 10 + 1000 = 1550 ms.
    const DWORD timeout = WRITE_MS_PER_BYTE * static_cast<DWORD>(std::max(size, 0)) + WRITE_MS_BASE;
    const int n = capture_port.Write(buffer, size, timeout);
    if (n < size)
        LogLine(3, COM_LOG, "Error writing COM port %08x:%08x.", static_cast<unsigned>(capture_port.LastError()), 0u);
    return n;
}

bool SerialClose() {
    capture_port.Close();
    return true;
}

bool SerialIsOpen() { return capture_port.IsOpen(); }

// ---- Capture

void Com_port_init() {
    com_state.port_open = 0;
    com_state.open_requested = 1;
    const DWORD mode = ComCaptureSettings.ComMode;
    // In any other mode the port stays closed and Serial_input_enabled keeps its value, but the
    // request made above still stands.
    if (mode == 1 || mode == 2) {
        Com_port_open_checked();
        Serial_input_enabled = com_state.port_open != 0;
    }
}

void Com_port_open_checked() {
    if (!com_state.open_requested) return;
    if (!Com_port_open()) {
        // Not tried again until asked again.
        com_state.open_requested = 0;
        // These lines follow the error line and the 3000 ms pause of Com_port_open, so a failed
        // opening holds the user for about five seconds in all.
        screen_line("ERROR:  Unable");
        screen_line("to set up the");
        screen_line("serial port!!!");
        Com_capture_hooks().Pause(2000);
        return;
    }
    com_state.port_open = 1;
    // Bytes left from an earlier opening must not run into the first message of this one.
    empty_buffer();
}

bool Com_port_open() {
    // Derived at each opening, so changed settings take effect with the next one and not before.
    derive_line_settings();
    if (SerialOpen()) return true;
    screen_line(FormatString("SerialOpen ERR %d", capture_port.LastError()).c_str());
    Com_capture_hooks().Pause(3000);
    return false;
}

// The request flag is left alone: in mode 1, if it is still set, the next Com_port_keep_open opens
// the port again.
bool Com_port_close_checked() {
    if (com_state.port_open) {
        SerialClose();
        com_state.port_open = 0;
    }
    return true;
}

void Com_port_close() { Com_port_close_checked(); }

// The request is made anew, so this tries even after an earlier failure, and it does so whatever
// ComMode says.
bool Open_com_pass_through() {
    com_state.open_requested = 1;
    Com_port_open_checked();
    return com_state.port_open != 0;
}

void Com_port_keep_open() {
    if (ComCaptureSettings.ComMode == 0) return;
    if (ComCaptureSettings.ComMode == 1 && !com_state.port_open) {
        Com_port_open_checked();
        return;
    }
    // Outside mode 1 a closed port is left closed; only one that was open and stopped answering
    // goes on to be reopened.
    if (!com_state.port_open || capture_port.LineReadable()) return;
    LogLine(2, COM_LOG, "COM%d no longer answers: opened again", com_line.port_index + 1);
    SerialClose();
    com_state.port_open = 0;
    // Com_port_open_checked acts only on a request. If the device is still absent, the attempt
    // fails and clears the request, and later idle passes leave the port closed until something
    // asks again.
    com_state.open_requested = 1;
    Com_port_open_checked();
}

int Com_port_write(const BYTE* data, int length) {
    // SerialWrite returns 0 for a closed port, so -1 is what tells that case from a write that
    // sent nothing.
    if (!SerialIsOpen()) return -1;
    return SerialWrite(data, length);
}

int Com_port_poll() {
    Com_port_read();
    // Bytes kept from earlier reads count too, so a message that could not be delivered yet is
    // announced again on a later poll.
    if (com_state.count > 0 && !Terminal().Key_available()) queue_serial_mark();
    return com_state.count - com_state.consumed;
}

bool Com_port_read() {
    // With a full buffer nothing is read and further bytes are left to the port. Below, no more is
    // asked for than fits, so Com_receive has nothing to cut from this path.
    if (com_state.count >= COM_BUFFER_SIZE) return false;
    BYTE bytes[COM_BUFFER_SIZE];
    const int n = SerialRead(bytes, COM_BUFFER_SIZE - com_state.count);
    // A lone 0xFE or 0xFF is line noise, not data.
    if (n <= 0 || (n == 1 && (bytes[0] == 0xFE || bytes[0] == 0xFF))) return false;
    Com_receive(bytes, n);
    return true;
}

void Com_receive(const BYTE* bytes, int n) {
    const ComCaptureSettingsRecord& s = ComCaptureSettings;
    LogLine(1, COM_LOG, "Com received %d bytes", n);
    // Only NULs at the head of a chunk are dropped: 00 00 41 00 42 leaves 41 00 42. A chunk of
    // NULs alone changes nothing, not even the receive time.
    if (s.ComDiscardNul) {
        while (n > 0 && *bytes == 0) {
            LogLine(1, COM_LOG, "COM discard NULL");
            ++bytes;
            --n;
        }
        if (n == 0) return;
    }
    if (n <= 0) return;
    // A long unframed remainder that went stale is dropped.
    if (com_state.count > 0 && s.ComTimeoutFlag && s.ComFraming != 0 && elapsed_past_timeout() &&
        com_state.count > 256 && !holds_complete_frame()) {
        LogLine(1, COM_LOG, "COM discard %d stale bytes", com_state.count - com_state.consumed);
        empty_buffer();
    }
    // Consumed bytes are given back first, so that the room worked out next is all the free space
    // there is.
    if (com_state.consumed != 0) move_to_front(com_state.consumed);
    const int room = COM_BUFFER_SIZE - com_state.count;
    // A direct caller may pass more than fits: with 500 bytes held there is room for 12, so a
    // chunk of 20 loses its last 8 and the user hears a beep.
    if (n > room) {
        Screen().SignalErrorBeep();
        n = room;
    }
    std::memcpy(com_state.buffer + com_state.count, bytes, static_cast<std::size_t>(n));
    com_state.count = static_cast<WORD>(com_state.count + n);
    // Restarts the pause that ends an unframed message and that makes a framed remainder stale.
    if (s.ComTimeoutFlag) com_state.last_receive_time = GetTickCount();
}

// Takes out at most one message a call. While the keyboard, a field, the pause or the end
// character is awaited, the message's bytes stay in the buffer for a later call.
void Com_data_process() {
    const ComCaptureSettingsRecord& s = ComCaptureSettings;
    if (Session_emulation_type(Current_session) == EMULATION_5250 && Terminal().Input_is_inhibited(Current_session))
        return;
    if (com_state.count <= com_state.consumed) return;
    const bool into_field = s.ComDeliveryType == 2;

    if (s.ComFraming == 0) {
        // Besides answering, field_armed stores the 5250 field number that Com_deliver will use,
        // so it has to run before the delivery.
        if (into_field && !field_armed()) return;
        // Not yet quiet long enough: the next poll asks again.
        if (s.ComTimeoutFlag && !elapsed_past_timeout()) return;
        const int from = com_state.consumed;
        // Without framing, everything waiting is one message. It is copied out first, so the
        // buffer is free for new bytes while the delivery runs.
        const std::vector<BYTE> message(com_state.buffer + from, com_state.buffer + com_state.count);
        empty_buffer();
        deliver_message(message.data(), static_cast<int>(message.size()));
        return;
    }

    int start = com_state.consumed;
    if (s.ComFraming == 1) {
        const int at = find_byte(s.ComStartChar, start);
        // Without a start character none of these bytes can belong to a message, so all are
        // dropped.
        if (at < 0) {
            LogLine(1, COM_LOG, "Discarding %d COM chars, start char not found", com_state.count - start);
            empty_buffer();
            return;
        }
        LogLine(1, COM_LOG, "Found COM start char");
        if (at != 0) {
            LogLine(1, COM_LOG, "Discarding %d COM chars before start char", at - start);
            move_to_front(at);
        }
    } else if (start != 0) {
        move_to_front(start);
    }
    start = 0;
    // The end is looked for from the second byte on; in start-and-end
    // framing another start character first begins the message again.
    int end = -1;
    for (int i = 1; i < com_state.count; ++i) {
        const BYTE b = com_state.buffer[i];
        // With start 02 and end 03, the bytes 02 41 42 02 43 03 are cut at index 3 to 02 43 03,
        // and only 43 is delivered. Setting i to 0 lets the loop go on at index 1. When both
        // characters are the same, the second one ends the message and does not restart it.
        if (s.ComFraming == 1 && b == s.ComStartChar && b != s.ComEndChar) {
            LogLine(1, COM_LOG, "Discarding %d COM chars, found another start char", i);
            move_to_front(i);
            i = 0;
            continue;
        }
        if (b == s.ComEndChar) {
            end = i;
            break;
        }
    }
    // The partial message stays at the front and is searched again from its second byte on the
    // next call.
    if (end < 0) return;
    LogLine(1, COM_LOG, "Found COM end char");
    // Asked before anything is taken out, so a complete message waits whole until a field is
    // there.
    if (into_field && !field_armed()) return;
    // Neither framing character is delivered: the start is skipped here and the copy stops before
    // the end. In framing 2 the first byte is already data.
    const int first = s.ComFraming == 1 ? 1 : 0;
    const std::vector<BYTE> message(com_state.buffer + first, com_state.buffer + end);
    // What followed the end character is processed next.
    move_to_front(end + 1);
    // One call handles one message, so the bytes left over need a mark of their own.
    if (com_state.count > 0) queue_serial_mark();
    deliver_message(message.data(), static_cast<int>(message.size()));
}

void Com_deliver(int type, WORD key, const BYTE* data, int length) {
    if (!data || length <= 0) return;
    const int session = Current_session;
    const EmulationType emulation = Session_emulation_type(session);
    EmulationPort& e = Session_emulation(session);
    const bool block_mode = Is_ibm_emulation(emulation);
    switch (type) {
    case 0:
        if (block_mode) {
            // Typed one key at a time until the host holds the keyboard.
            for (int i = 0; i < length && !e.Input_inhibited(session); ++i) e.Key(session, data[i]);
        } else if (emulation == EMULATION_VTHP) {
            e.Send_macro(session, data, length);
        }
        // Handled after the data and independently of it, so the key goes out even when the
        // keyboard was held partway through the typing.
        if (key != 0) Terminal().Handle_session_key(session, key);
        break;
    case 1:
        // The dispatcher takes counted data; no terminated copy is needed.
        ProcessScanData(reinterpret_cast<const char*>(data), length, COM_SCAN_SYMBOLOGY);
        break;
    case 2: {
        int limit = length;
        WORD field_length = 0;
        if (emulation == EMULATION_5250) {
            BYTE row = 0;
            BYTE column = 0;
            // The message has already left the buffer, so without a field to go to it is dropped.
            if (!e.Input_field(session, com_state.field_number, &row, &column, &field_length)) break;
            e.Set_cursor(session, row, column);
            // What exceeds the field is cut: 12 bytes for a field of 10 type only the first 10.
            limit = std::min<int>(length, field_length);
        } else if (emulation != EMULATION_3270) {
            break;
        }
        // Counts the keys that went in, which decides on the Field Exit below: 5 bytes in a field
        // of 10 get it, 10 bytes do not, and neither does a message stopped by a held keyboard.
        int typed = 0;
        for (; typed < limit && !e.Input_inhibited(session); ++typed) e.Key(session, data[typed]);
        // A shorter message ends the 5250 field.
        if (emulation == EMULATION_5250 && typed == length && length < field_length && !e.Input_inhibited(session))
            e.Key(session, KEY_FIELD_EXIT);
        break;
    }
    default:
        break;
    }
}

bool Com_port_send(const BYTE* data, int length) {
    const int written = SerialWrite(data, length);
    // A closed port needs no check of its own: SerialWrite returns 0 for it, which is short of any
    // positive length.
    if (written < length) {
        screen_line(FormatString("SerSend ERR %Xh", static_cast<unsigned>(capture_port.LastError())).c_str());
        screen_line(FormatString("bytes sent=%d\n", written).c_str());
        return false;
    }
    return true;
}

// ---- Trigger reply

namespace {

std::string trigger_text() {
    const char* t = ComCaptureSettings.ComName;
    // The bound leaves out the array's last byte, so a name without a terminating zero is cut
    // there and not read past its end.
    return std::string(t, strnlen(t, sizeof ComCaptureSettings.ComName - 1));
}

// Zero columns have to be refused before Com_screen_trigger_send divides by them to find the row
// starts.
bool valid_screen(const PrintScreen& screen) {
    return screen.characters && screen.rows > 0 && screen.columns > 0;
}

// The trigger text stands at `at` (never read past the screen's end).
bool text_at(const PrintScreen& screen, std::size_t at, const std::string& text) {
    // Positions are counted through the whole screen, so a trigger may run on from the end of one
    // row into the next.
    const std::size_t total = static_cast<std::size_t>(screen.rows) * static_cast<std::size_t>(screen.columns);
    if (at + text.size() > total) return false;
    return std::memcmp(screen.characters + at, text.data(), text.size()) == 0;
}

}  // namespace

std::vector<BYTE> Com_trigger_reply_bytes(const std::string& text, bool hexadecimal) {
    std::vector<BYTE> out;
    if (hexadecimal) {
        // Works in whole pairs, so an odd last digit is dropped: 41424 gives 0x41 and 0x42.
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
            // Hex_value is negative for a character that is no digit; raised to 0, it makes 4G
            // into 0x40.
            const int high = std::max(Hex_value(text[i]), 0);
            const int low = std::max(Hex_value(text[i + 1]), 0);
            out.push_back(static_cast<BYTE>(high << 4 | low));
        }
        return out;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            out.push_back(static_cast<BYTE>(c));
            continue;
        }
        // A backslash at the very end stands for nothing more.
        if (i + 1 >= text.size()) break;
        LogLine(0, COM_LOG, "Last was the escape character");
        const char e = text[++i];
        // Letters give the control codes 1 to 26 in either case: m and M are both 13.
        if (e >= 'a' && e <= 'z') {
            out.push_back(static_cast<BYTE>(e - 'a' + 1));
        } else if (e >= 'A' && e <= 'Z') {
            out.push_back(static_cast<BYTE>(e - 'A' + 1));
        } else if (e == '@') {
            out.push_back(0);
        } else if (e == '&') {
            out.push_back(27);
        } else if (e == '#') {
            LogLine(0, COM_LOG, "Parsing character code");
            int value = 0;
            int digits = 0;
            // At most two digits are taken: #0D gives 13, #4Z gives 4 and then Z, and #414 gives
            // 0x41 and then the character 4. With no digit at all the escape adds nothing.
            while (digits < 2 && i + 1 < text.size() && Hex_value(text[i + 1]) >= 0) {
                value = value << 4 | Hex_value(text[++i]);
                ++digits;
            }
            // A code cut short by a non-digit gives what was read; the
            // non-digit is kept as it is (next round).
            if (digits > 0) out.push_back(static_cast<BYTE>(value));
        } else {
            // Any other character stands for itself, so a doubled backslash gives one.
            out.push_back(static_cast<BYTE>(e));
        }
    }
    return out;
}

bool Com_screen_trigger_found(int, const PrintScreen& screen) {
    const ComCaptureSettingsRecord& s = ComCaptureSettings;
    // Without an open port there is nowhere to send the text.
    if (!SerialIsOpen()) return false;
    const std::string trigger = trigger_text();
    // An empty trigger is accepted before the screen is looked at; Com_screen_trigger_send makes
    // its own check of the position.
    if (trigger.empty()) return true;
    if (!valid_screen(screen) || s.ComTriggerRow >= screen.rows || s.ComTriggerColumn >= screen.columns) return false;
    const std::size_t at =
        static_cast<std::size_t>(s.ComTriggerRow) * static_cast<std::size_t>(screen.columns) + s.ComTriggerColumn;
    return text_at(screen, at, trigger);
}

bool Com_screen_trigger_send(int, const PrintScreen& screen) {
    const ComCaptureSettingsRecord& s = ComCaptureSettings;
    // A trigger off the screen sends nothing.
    if (!valid_screen(screen) || s.ComTriggerRow >= screen.rows || s.ComTriggerColumn >= screen.columns) return false;
    const std::string trigger = trigger_text();
    const std::size_t columns = static_cast<std::size_t>(screen.columns);
    const std::size_t total = static_cast<std::size_t>(screen.rows) * columns;
    // Starts one cell beyond the trigger: with 80 columns, row 2, column 5 and a trigger of 4
    // characters, 2 * 80 + 5 + 4 + 1 = 170. The trigger itself is not compared here, so
    // Com_screen_trigger_found has to be asked first.
    std::size_t at = static_cast<std::size_t>(s.ComTriggerRow) * columns + s.ComTriggerColumn + trigger.size() + 1;
    // The whole rest of the screen fits (a 2,000-byte buffer would cut a
    // wide screen's text).
    std::string text;
    text.reserve(total);
    int on_row = 0;  // characters collected on the current screen row
    for (; at < total; ++at) {
        if (at % columns == 0) on_row = 0;
        // A repeated trigger closes the text; without one it runs to the end of the screen.
        if (!trigger.empty() && text_at(screen, at, trigger)) {
            // The text ends before the character that precedes the trigger.
            if (!text.empty()) text.pop_back();
            break;
        }
        // Attribute cells are left out and not counted in on_row, so NULs that follow one at the
        // start of a row still count as leading.
        if (screen.field_attributes && screen.field_attributes[at]) continue;
        const char c = static_cast<char>(screen.characters[at]);
        if (c == 0) {
            // NULs before a row's first character are dropped and later ones become spaces, so NUL
            // A NUL B gives A, a space and B.
            if (on_row == 0) continue;
            text.push_back(' ');
        } else {
            text.push_back(c);
        }
        ++on_row;
    }
    const std::vector<BYTE> bytes = Com_trigger_reply_bytes(text, s.ComHexFlag != 0);
    // Having nothing to send counts as success, and the port is not touched.
    if (bytes.empty()) return true;
    return Com_port_send(bytes.data(), static_cast<int>(bytes.size()));
}

const ComCaptureState& Com_capture() { return com_state; }

void Reset_com_capture() {
    // Closes the port itself whatever port_open says, since that flag is wiped with the rest of
    // the state.
    capture_port.Close();
    com_state = ComCaptureState{};
    com_line = {};
    Com_capture_hooks() = {};
}
