// What the session-monitor server does with each message a connection sends,
// and the state that belongs to the attached console (watched sessions,
// remote control, traffic trace). Called by the server's poll on its owner
// thread, one message per pass; bodies arrive NUL-terminated one byte past
// their length and every length or offset in them is checked against that
// length before use.
#include "connection/monitor_internal.h"

#include "connection/connection_manager.h"
#include "connection/monitor_protocol.h"
#include "connection/session_monitor.h"
#include "connection/wire/tcp_session.h"
#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "foundation/property_file.h"
#include "foundation/terminal_config.h"
#include "platform/byte_io.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "session/emulation_port.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "session/web_port.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr DWORD LOG_MONITOR_TRACE = 0x100000;  // "Processing" lines, as the shell's topic
constexpr char VERSION_TEXT[] = "1.20-06";
static_assert(sizeof VERSION_TEXT == 8);

// Types whose request makes the console watch the session.
constexpr DWORD SM_TCP_SESSION_DUMP = 43;
constexpr DWORD SM_TELNET_SESSION_DUMP = 44;
constexpr DWORD SM_VT_SCREEN_DUMP = 45;

// The highest session a console may name: the configured number of sessions
// (never more than were set up) less one.
int highest_session() {
    const int allocated = Session_count > 0 ? std::min(Session_count, SESSION_TABLE_SIZE) - 1 : 0;
    return std::clamp(Terminal().Last_session_index(), 0, allocated);
}

void reply_u32(SmConnection& c, DWORD type, DWORD session, std::uint32_t value) {
    BYTE v[4];
    Put_u32le(v, value);
    SM_queue_on(c, type, session, v, 4);
}

void watch(SmConnection& c, int session) {
    if (session < 0 || session >= SESSION_TABLE_SIZE || c.watched[session]) return;
    c.watched[session] = true;
    // The active session's view goes with the next report.
    if (session == Current_session) c.view_reported = false;
    // The levels the indicators hold now; later changes follow as they come.
    reply_u32(c, SM_SIGNAL_LEVEL, DWORD(session), std::uint32_t(Screen().Signal_level()));
    reply_u32(c, SM_BATTERY_LEVEL, DWORD(session), std::uint32_t(Screen().Battery_level()));
}

// The length of `text` cut to at most `limit` bytes, never inside a
// character: a cut that lands on a continuation byte backs up to the start
// of that character.
std::size_t utf8_cut(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t end = limit;
    while (end > 0 && (BYTE(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

// The configuration image without the monitor, configuration and exit
// passwords: a console has no use for them and a dump must not carry them.
void send_config(SmConnection& c, DWORD session) {
    std::vector<BYTE> image(TERMINAL_CONFIG_IMAGE_SIZE, 0);
    if (pConfig) WriteTerminalConfigImage(*pConfig, image.data());
    auto mask = [&](std::size_t offset, std::size_t length) { Wipe_secret(image.data() + offset, length); };
    mask(offsetof(TerminalConfigImage, MonitorPassword), sizeof(TerminalConfigImage::MonitorPassword));
    mask(offsetof(TerminalConfigImage, AdvancedConfigPassword), sizeof(TerminalConfigImage::AdvancedConfigPassword));
    mask(offsetof(TerminalConfigImage, TerminalConfigPassword), sizeof(TerminalConfigImage::TerminalConfigPassword));
    mask(offsetof(TerminalConfigImage, CurrentConfigPassword), sizeof(TerminalConfigImage::CurrentConfigPassword));
    mask(offsetof(TerminalConfigImage, ExitPassword), sizeof(TerminalConfigImage::ExitPassword));
    SM_queue_on(c, SM_CONFIG_DUMP, session, image.data(), image.size());
    Wipe_secret(image.data(), image.size());
}

// The host-profile list with every password and proxy key cleared.
void send_profiles(SmConnection& c, DWORD session) {
    const int count = LoadHostProfiles();
    if (count <= 0) {
        SM_queue_on(c, SM_PROFILE_LIST, session, nullptr, 0);
        return;
    }
    std::vector<BYTE> body(8 + std::size_t(count) * sizeof(HostProfile), 0);
    Put_u32le(&body[0], std::uint32_t(count));
    Put_u32le(&body[4], sizeof(HostProfile));
    for (int i = 0; i < count; ++i) {
        const HostProfileData* data = GetHostProfile(i);
        HostProfile item{};
        item.Size = HOST_PROFILE_SIZE;
        item.Version = HOST_PROFILE_VERSION;
        if (data) std::memcpy(&item.data, data, sizeof item.data);
        HostProfileData& d = item.data;
        Wipe_secret(d.PasswordToUse, sizeof d.PasswordToUse);
        Wipe_secret(d.SshPassword, sizeof d.SshPassword);
        Wipe_secret(d.ProxyPassword, sizeof d.ProxyPassword);
        Wipe_secret(d.HttpProxyPassword, sizeof d.HttpProxyPassword);
        Wipe_secret(d.HttpsProxyPassword, sizeof d.HttpsProxyPassword);
        Wipe_secret(d.WanPassword, sizeof d.WanPassword);
        for (HollantEntry& e : d.HollantEntries) {
            Wipe_secret(e.EncryptionKey, sizeof e.EncryptionKey);
            e.EncryptionKeyLength = 0;
        }
        item.Next = 0;
        std::memcpy(&body[8 + std::size_t(i) * sizeof(HostProfile)], &item, sizeof item);
        Wipe_secret(&item, sizeof item);
    }
    SM_queue_on(c, SM_PROFILE_LIST, session, body.data(), body.size());
    Wipe_secret(body.data(), body.size());
}

void key_exchange(SmConnection& c, const SmReceived& m) {
    if (c.key_exchanged) return SM_drop_now(c, "second key exchange");
    if (m.length != SM_NONCE_LENGTH) return SM_drop_now(c, "key-exchange body not 16 bytes");
    BYTE device_nonce[SM_NONCE_LENGTH];
    do {
        if (!SM_make_nonce(device_nonce)) return SM_drop_now(c, "no random bytes for the key exchange");
    } while (std::memcmp(device_nonce, m.body.data(), SM_NONCE_LENGTH) == 0);
    // The answer leaves in clear; everything after it is enciphered.
    SM_queue_on(c, SM_KEY_EXCHANGE, m.session, device_nonce, SM_NONCE_LENGTH);
    SM_key_ciphers(c, device_nonce, m.body.data());
    c.key_exchanged = true;
    c.encrypted = true;
}

void ssl_request(SmConnection& c, const SmReceived& m) {
    const bool available = !c.tunnel && !c.ssl_negotiating && !c.encrypted && SM_ssl_available();
    reply_u32(c, SM_SSL_REQUEST, m.session, available ? 1 : 0);
    if (available) SM_begin_ssl(c);
}

// Keys and text from the console reach a session only under remote control;
// otherwise they are dropped without a word.
void remote_input(SmConnection& c, const SmReceived& m) {
    if (!c.remote_control) return;
    // Input for another session makes it the one shown first; when that
    // cannot be done the input is refused rather than typed into the wrong
    // session.
    if (int(m.session) != Current_session &&
        (!Main_window().Set_active_session(int(m.session)) || int(m.session) != Current_session)) {
        LogLine(2, 0x10000 | 0x20, "Session monitor: input for session %d refused (session %d is shown)",
                int(m.session), Current_session);
        return;
    }
    if (m.type == SM_CURSOR) {
        if (m.length < 2) return;
        Session_emulation(int(m.session)).Move_cursor(int(m.session), m.body[0], m.body[1]);
        if (!Screen().Cursor_in_view()) Screen().Move_screen_to_cursor();
        return;
    }
    if (m.type == SM_KEY) {
        if (m.length < 2) return;
        Terminal().Queue_monitor_key(WORD(m.body[0] | (m.body[1] << 8)));
        return;
    }
    // 32-bit count, then the bytes; the count is cut to what the body holds.
    if (m.length < 4) return;
    std::uint32_t count = Get_u32le(m.body.data());
    if (count > m.length - 4) count = m.length - 4;
    Terminal().Queue_monitor_bytes(m.body.data() + 4, int(count));
}


// The session's record in its field order, each field at its natural
// alignment, in an 80-byte block.
void send_session_record(SmConnection& c, const SmReceived& m) {
    const SessionRecord* r = Session_record(int(m.session));
    if (!r) return void(SM_queue_on(c, m.type, m.session, nullptr, 0));
    BYTE image[80] = {};
    Put_u32le(image + 0, std::uint32_t(r->index));
    Put_u32le(image + 4, Emulation_type_number(r->emulation_type));
    Put_u32le(image + 8, std::uint32_t(r->record_mode));
    Put_u32le(image + 12, std::uint32_t(r->host_state));
    Put_u32le(image + 16, std::uint32_t(r->setup_word));
    image[20] = r->print_screen_active;
    image[21] = r->flag_5250;
    image[22] = r->message_ack_required;
    image[23] = r->message_dismissed;
    Put_u32le(image + 24, std::uint32_t(std::uint64_t(r->auto_key_time)));
    Put_u32le(image + 28, std::uint32_t(std::uint64_t(r->auto_key_time) >> 32));
    Put_u32le(image + 32, std::uint32_t(r->auto_key_interval));
    Put_u16le(image + 36, r->auto_key_code);
    SM_queue_on(c, m.type, m.session, image, sizeof image);
}

// The emulation's record that a dump of types 45-49 asks for, from the
// emulation that owns it whatever the session's own type (the 5250 record
// layer and data stream exist for every session); an empty body when the
// session has none. The attachment follows the record in the same body.
void send_emulation_record(SmConnection& c, const SmReceived& m) {
    EmulationType owner = EMULATION_5250;
    if (m.type == SM_VT_SCREEN_DUMP) owner = EMULATION_VTHP;
    if (m.type == SM_SESSION_3270_DUMP) owner = EMULATION_3270;
    std::vector<BYTE> record;
    std::vector<BYTE> attachment;
    if (!Emulation_port(owner).Monitor_dump(int(m.session), m.type, &record, &attachment) || record.empty())
        return void(SM_queue_on(c, m.type, m.session, nullptr, 0));
    record.insert(record.end(), attachment.begin(), attachment.end());
    SM_queue_on(c, m.type, m.session, record.data(), record.size());
}

// The 60-byte emulator record, then the two on-screen-keyboard layout texts
// in multibyte, each with its NUL, when either is set. Pointer slots carry
// no address of ours (0).
void send_emulator_state(SmConnection& c, const SmReceived& m) {
    EmulatorState state;
    if (!Main_window().Emulator_state(int(m.session), &state))
        return void(SM_queue_on(c, m.type, m.session, nullptr, 0));
    std::vector<BYTE> body(SM_EMULATOR_RECORD_SIZE, 0);
    Put_u32le(&body[12], 0xFFFFFFFFu);
    Put_u32le(&body[16], state.active ? 1 : 0);
    Put_u32le(&body[28], state.screen_option);
    Put_u32le(&body[44], m.session);
    Put_u16le(&body[56], SM_EMULATOR_RECORD_SIZE);
    if (!state.keyboard_file.empty() || !state.keyboard_name.empty()) {
        for (const std::u16string* text : {&state.keyboard_file, &state.keyboard_name}) {
            const std::string bytes = Utf16ToUtf8(*text);
            body.insert(body.end(), bytes.begin(), bytes.end());
            body.push_back(0);
        }
    }
    SM_queue_on(c, m.type, m.session, body.data(), body.size());
}

// A button record (type 131): id, session, origin, placement, row, column,
// size, then the label (at most 99 bytes) with its NUL.
std::vector<BYTE> button_record(int identifier, int session, BYTE origin, BYTE placement, const char* caption,
                                int row, int column, int width) {
    const std::size_t label = caption ? strnlen(caption, 99) : 0;
    std::vector<BYTE> body(18 + label + 1, 0);
    Put_u16le(&body[0], std::uint32_t(identifier));
    Put_u16le(&body[2], std::uint32_t(session));
    Put_u32le(&body[4], origin);
    Put_u32le(&body[8], placement);
    Put_u16le(&body[12], std::uint32_t(row));
    Put_u16le(&body[14], std::uint32_t(column));
    Put_u16le(&body[16], std::uint32_t(width));
    if (label) std::memcpy(&body[18], caption, label);
    return body;
}

// Every on-screen button as a type 131, newest first. The console asked for
// the list, so the buttons of sessions it does not watch are listed too.
void list_buttons(SmConnection& c) {
    ScreenButtonInfo info;
    for (int n = 0; Screen().Screen_button(n, &info); ++n) {
        const std::vector<BYTE> body = button_record(info.identifier, info.session, info.origin, info.placement,
                                                     info.caption, info.row, info.column, info.width);
        SM_queue_on(c, SM_BUTTON_CREATED, DWORD(info.session), body.data(), body.size());
    }
}

// The device-management agent's "TerminalID" property, UTF-8, at most 49
// bytes and its NUL; an empty text when it is missing.
void send_terminal_id(SmConnection& c, const SmReceived& m) {
    std::string id;
    if (CPropertyFile* store = PropertyFileCreate()) {
        if (PropertyFileLoad(store, nullptr, true) == 0)
            if (const char16_t* value = PropertyFileGetValue(store, u"TerminalID"))
                id = Utf16ToUtf8(std::u16string_view(value));
        PropertyFileDestroy(store);
    }
    id.resize(utf8_cut(id, 49));
    SM_queue_on(c, SM_TERMINAL_ID, m.session, id.c_str(), id.size() + 1);
}

// A host profile chosen on the console: applied to the session and, when
// that worked, connected. An index outside the profile list is refused.
void choose_profile(const SmReceived& m) {
    if (m.length != 4) return;
    const std::uint32_t index = Get_u32le(m.body.data());
    const int count = LoadHostProfiles();
    if (count <= 0 || index >= std::uint32_t(count)) {
        LogLine(2, 0x10000 | 0x20, "Session monitor: host profile %lu chosen by the console does not exist",
                static_cast<unsigned long>(index));
        return;
    }
    if (Terminal().SelectHostProfileForSession(int(m.session), int(index))) Connect_telnet_session(int(m.session));
}

// Runs the named script on the session; a name the body lacks counts as
// empty (and finds no script).
void run_script(SmConnection& c, const SmReceived& m) {
    if (!c.remote_control) return;
    const char* name = "";
    if (m.length > 4) name = reinterpret_cast<const char*>(m.body.data() + 4);  // the body's NUL ends it
    const int session = int(m.session);
    // A web session's page runs it as its script links do (a name with its
    // arguments); the web layer says why when it may not.
    if (*name && Web().WebConnectionGetControlWindow(session) != 0) {
        Web().RunWebScript(session, name, nullptr);
        return;
    }
    if (!*name || !Scripts().Run_named_script(session, name))
        LogLine(2, 0x10000 | 0x20, "Session monitor: the console asked for a script that does not exist");
}

// Cancels the script in the slot of the session; a slot where nothing runs
// is ignored.
void cancel_script(SmConnection& c, const SmReceived& m) {
    if (!c.remote_control || m.length != 4) return;
    const std::uint32_t slot = Get_u32le(m.body.data());
    for (const ScriptInstanceRow& row : Scripts().Snapshot_script_instances())
        if (row.session == int(m.session) && std::uint32_t(row.slot) == slot) {
            Scripts().Cancel_script_instance_if(row.session, row.slot, row.serial);
            return;
        }
}

void act_logged_in(SmConnection& c, const SmReceived& m) {
    const int session = int(m.session);
    switch (m.type) {
    case SM_REMOTE_CONTROL:
        if (m.length < 4) return;
        c.remote_control = Get_u32le(m.body.data()) != 0;
        LogLine(1, 0x10000 | 0x20, "Session monitor: remote control %s", c.remote_control ? "on" : "off");
        Redisplay_needed = 1;
        Main_window().Update_menu();
        return;
    case SM_TRAFFIC_TRACE:
        if (m.length < 4) return;
        c.traffic_trace = Get_u32le(m.body.data());
        return;
    case SM_SESSION_RANGE: {
        BYTE body[16];
        Put_u32le(body, 0);
        Put_u32le(body + 4, std::uint32_t(highest_session()));
        Put_u32le(body + 8, std::uint32_t(Current_session < 0 ? 0 : Current_session));
        Put_u32le(body + 12, 0);
        SM_queue_on(c, SM_SESSION_RANGE, m.session, body, sizeof body);
        return;
    }
    case SM_TCP_SESSION_DUMP: {
        const TcpSession* tcp = Tcp_get_session(session);
        if (!tcp) return void(SM_queue_on(c, m.type, m.session, nullptr, 0));
        BYTE image[TCP_SESSION_IMAGE_SIZE];
        Write_tcp_session_image(*tcp, image);
        SM_queue_on(c, m.type, m.session, image, sizeof image);
        return;
    }
    case SM_TELNET_SESSION_DUMP: {
        const TelnetSession* telnet = Get_telnet_session(session);
        if (!telnet) return void(SM_queue_on(c, m.type, m.session, nullptr, 0));
        std::vector<BYTE> image(TELNET_SESSION_IMAGE_SIZE);
        Write_telnet_session_image(*telnet, reinterpret_cast<BYTE(&)[TELNET_SESSION_IMAGE_SIZE]>(*image.data()));
        SM_queue_on(c, m.type, m.session, image.data(), image.size());
        // Sessions without a host screen have no screen dump to ask for.
        if (!Is_host_emulation(Session_emulation_type(session))) watch(c, session);
        return;
    }
    case SM_VT_SCREEN_DUMP:
    case SM_STREAM_5250_DUMP:
    case SM_SESSION_3270_DUMP:
        send_emulation_record(c, m);
        watch(c, session);
        return;
    case SM_SESSION_DUMP:
        return send_session_record(c, m);
    case SM_SCREEN_5250_DUMP:
    case SM_DSPT_DUMP:
        return send_emulation_record(c, m);
    case SM_EMULATOR_DUMP:
        return send_emulator_state(c, m);
    case SM_ACTIVE_SESSION:
        if (session != Current_session && !Main_window().Set_active_session(session))
            LogLine(2, 0x10000 | 0x20, "Session monitor: session %d chosen by the console cannot be shown", session);
        return;
    case SM_TERMINAL_ID:
        return send_terminal_id(c, m);
    case SM_SCRIPTS_DOWNLOAD:
        return SM_send_scripts_file();
    case SM_SCRIPTS_UPLOAD:
        return SM_receive_scripts_chunk(m);
    case SM_CHOOSE_PROFILE:
        return choose_profile(m);
    case SM_CLOSED:
    case SM_CLOSED_FLAGGED:
        Close_telnet_session(session, m.type == SM_CLOSED_FLAGGED ? 1 : 0, 0);
        return;
    case SM_CANCEL_SCRIPT:
        return cancel_script(c, m);
    case SM_RUN_SCRIPT:
        return run_script(c, m);
    case SM_SCRIPT_SLOTS:
        Scripts().Report_all_script_slots();
        return;
    case SM_LIST_BUTTONS:
        return list_buttons(c);
    case SM_WEB_PAGE:
    case SM_WEB_CACHED_ITEM:
    case SM_WEB_FOCUS:
    case SM_WEB_FOCUS_AND_SET:
    case SM_WEB_SET_VALUE:
        return SM_web_message(c, m);
    case SM_COMMAND:
        if (m.length < 2) return;
        Main_window().Post_command(unsigned(m.body[0] | (m.body[1] << 8)), -1);
        return;
    case SM_MESSAGE_BOX:
        return SM_console_message_box(c, m);
    case SM_MESSAGE_ANSWER:
        return SM_apply_message_answer(m);
    case SM_INPUT_BOX:
        return SM_console_input_box(c, m);
    case SM_INPUT_ANSWER:
        return SM_apply_input_answer(m);
    case SM_CURSOR:
    case SM_KEY:
    case SM_TEXT:
        return remote_input(c, m);
    case SM_CONFIG_DUMP:
        return send_config(c, m.session);
    case SM_PROFILE_LIST:
        return send_profiles(c, m.session);
    default:
        return;  // any other type is ignored
    }
}

// A text of a box body: `length` bytes at `offset` counting the NUL, which
// must be the last of them (a shorter text before it is cut there).
bool box_text_at(const SmReceived& m, std::uint64_t offset, std::uint64_t length, std::string* text) {
    if (length == 0 || offset + length > m.length) return false;
    const char* at = reinterpret_cast<const char*>(m.body.data() + offset);
    if (at[length - 1] != '\0') return false;
    *text = std::string(at, strnlen(at, std::size_t(length)));
    return true;
}

std::u16string wide_cut(const std::string& text, std::size_t characters) {
    std::u16string wide = Utf8ToUtf16(text);
    if (wide.size() > characters) wide.resize(characters);
    return wide;
}

// The standard result of a message box that was not shown, by its style's
// button set: IDIGNORE for abort/retry/ignore, IDNO for yes/no, IDCANCEL for
// the sets with a cancel button, IDOK otherwise.
DWORD unshown_box_answer(DWORD style) {
    switch (style & 0xF) {
    case 2: return 5;
    case 4: return 7;
    case 1:
    case 3:
    case 5: return 2;
    default: return 1;
    }
}

// The longest answer an input box of the console may ask for, in bytes: a
// larger maximum (or one that wraps) is taken as this.
constexpr std::uint32_t INPUT_BOX_MAX_LENGTH = 5000;
// Boxes of the console open at once; more are answered as boxes that cannot
// be shown, so a console cannot bury the terminal under windows.
constexpr std::size_t CONSOLE_BOX_LIMIT = 4;
// The input-box flags a console may ask for: password, the two other edit
// lines and the number range.
constexpr DWORD INPUT_BOX_FLAGS = 0x1 | 0x2 | 0x4 | 0x8;

// A box the console asked for, up on the terminal window until answered.
struct ConsoleBox {
    std::uint64_t connection = 0;
    DWORD session = 0;
    DWORD id = 0;
    bool input = false;
    std::uint32_t max_length = 0;
    std::unique_ptr<ModelessBox> box;
};

std::vector<ConsoleBox> console_boxes;

void send_message_answer(SmConnection& c, DWORD session, DWORD id, DWORD value) {
    BYTE answer[8];
    Put_u32le(answer, value);
    Put_u32le(answer + 4, id);
    SM_queue_on(c, SM_MESSAGE_ANSWER, session, answer, sizeof answer);
}

// reserved word, identifier, maximum length, accepted flag, then the text
// in UTF-8 cut to the maximum length in bytes (never inside a character),
// NUL-terminated.
void send_input_answer(SmConnection& c, DWORD session, DWORD id, std::uint32_t max_length, bool accepted,
                       const std::u16string& wide) {
    std::string text = Utf16ToUtf8(wide);
    text.resize(utf8_cut(text, max_length));
    std::vector<BYTE> answer(16 + text.size() + 1, 0);
    Put_u32le(&answer[0], 0);
    Put_u32le(&answer[4], id);
    Put_u32le(&answer[8], max_length);
    Put_u32le(&answer[12], accepted ? 1 : 0);
    std::memcpy(&answer[16], text.data(), text.size());
    SM_queue_on(c, SM_INPUT_ANSWER, session, answer.data(), answer.size());
    Wipe_secret(text.data(), text.size());
    Wipe_secret(answer.data(), answer.size());
}

}  // namespace

void SM_console_message_box(SmConnection& c, const SmReceived& m) {
    // text length, caption length (both with their NULs), style, answer
    // identifier, text, caption; each length checked alone in 64 bits.
    if (m.length < 16) return;
    const std::uint64_t text_length = Get_u32le(m.body.data());
    const std::uint64_t caption_length = Get_u32le(m.body.data() + 4);
    if (16 + text_length + caption_length != m.length) return;
    std::string text, caption;
    if (!box_text_at(m, 16, text_length, &text) || !box_text_at(m, 16 + text_length, caption_length, &caption))
        return;
    const DWORD style = Get_u32le(m.body.data() + 8);
    const DWORD id = Get_u32le(m.body.data() + 12);
    std::unique_ptr<ModelessBox> box;
    if (console_boxes.size() < CONSOLE_BOX_LIMIT)
        box = Main_window().Show_modeless_message_box(wide_cut(text, 5000), wide_cut(caption, 1000), style);
    if (!box) {
        LogLine(1, 0x10000 | 0x20, "Session monitor: message box from the console (%zu bytes of text) not shown",
                text.size());
        if (id != 0) send_message_answer(c, m.session, id, unshown_box_answer(style));
        return;
    }
    // Without an identifier the console wants no answer.
    if (id == 0) return;
    console_boxes.push_back(ConsoleBox{c.serial, m.session, id, false, 0, std::move(box)});
}

void SM_console_input_box(SmConnection& c, const SmReceived& m) {
    // prompt, caption and default lengths (with NULs), minimum and maximum
    // length, three style values (flags, number range), answer identifier,
    // then the three texts.
    if (m.length < 36) return;
    const std::uint64_t prompt_length = Get_u32le(m.body.data());
    const std::uint64_t caption_length = Get_u32le(m.body.data() + 4);
    const std::uint64_t default_length = Get_u32le(m.body.data() + 8);
    if (36 + prompt_length + caption_length + default_length != m.length) return;
    std::string prompt, caption, initial;
    if (!box_text_at(m, 36, prompt_length, &prompt) ||
        !box_text_at(m, 36 + prompt_length, caption_length, &caption) ||
        !box_text_at(m, 36 + prompt_length + caption_length, default_length, &initial))
        return;
    std::uint32_t min_length = Get_u32le(m.body.data() + 12);
    std::uint32_t max_length = Get_u32le(m.body.data() + 16);
    if (max_length > INPUT_BOX_MAX_LENGTH) max_length = INPUT_BOX_MAX_LENGTH;
    if (min_length > max_length) min_length = max_length;
    const DWORD flags = Get_u32le(m.body.data() + 20) & INPUT_BOX_FLAGS;
    const int min_value = int(Get_u32le(m.body.data() + 24));
    const int max_value = int(Get_u32le(m.body.data() + 28));
    const DWORD id = Get_u32le(m.body.data() + 32);
    const std::u16string wide_initial = wide_cut(initial, 1000);
    std::unique_ptr<ModelessBox> box;
    if (console_boxes.size() < CONSOLE_BOX_LIMIT)
        box = Main_window().Show_modeless_input_box(wide_cut(prompt, 5000), wide_cut(caption, 1000), wide_initial,
                                                    int(min_length), int(max_length), flags, min_value, max_value);
    if (!box) {
        LogLine(1, 0x10000 | 0x20, "Session monitor: input box from the console (%zu bytes of prompt) not shown",
                prompt.size());
        // Not shown: the default text, cut to the maximum length, accepted.
        send_input_answer(c, m.session, id, max_length, true, wide_initial);
        return;
    }
    console_boxes.push_back(ConsoleBox{c.serial, m.session, id, true, max_length, std::move(box)});
}

void SM_send_console_box_answers(SmConnection* console) {
    for (auto it = console_boxes.begin(); it != console_boxes.end();) {
        int answer = 0;
        std::u16string text;
        if (!it->box->Answered(&answer, &text)) {
            ++it;
            continue;
        }
        if (console && console->serial == it->connection) {
            if (it->input)
                send_input_answer(*console, it->session, it->id, it->max_length, answer != 0, text);
            else
                send_message_answer(*console, it->session, it->id, DWORD(answer));
        }
        std::fill(text.begin(), text.end(), u'\0');
        it = console_boxes.erase(it);
    }
}

void SM_forget_console_boxes() { console_boxes.clear(); }

void SM_dispatch(SmConnection& c, const SmReceived& m) {
    LogLine(0, LOG_MONITOR_TRACE, "Processing SM_SERVER message: %d", int(m.type));
    if (m.session > DWORD(highest_session())) return;
    if (m.type >= 20 && !c.logged_in) return SM_drop_now(c, "message before login");
    switch (m.type) {
    case SM_VERSION:
        SM_queue_on(c, SM_VERSION, m.session, VERSION_TEXT, sizeof VERSION_TEXT);
        return;
    case SM_PASSWORD_FLAG:
        return SM_handle_password_flag(c, m);
    case SM_LOGIN_STEP:
        if (!c.login_started) return SM_drop_now(c, "login step before the password flag");
        return SM_handle_login_step(c, m);
    case SM_SSL_REQUEST:
        return ssl_request(c, m);
    case SM_KEY_EXCHANGE:
        c.pause_reading = false;
        return key_exchange(c, m);
    case SM_KEEP_ALIVE:
        c.keep_alive_outstanding = false;
        return;
    case SM_ECHO:
        SM_queue_on(c, SM_ECHO, m.session, nullptr, 0);
        return;
    default:
        if (m.type >= 20) act_logged_in(c, m);
        return;
    }
}

bool SM_watches(const SmConnection& c, int session) {
    return session >= 0 && session < SESSION_TABLE_SIZE && c.watched[session];
}

void SM_console_closed() {
    // Local input comes back and the screen is drawn without the console's
    // overlay; the menu loses its remote-control state.
    Redisplay_needed = 1;
    Main_window().Update_menu();
    if (Current_session >= 0) Main_window().Apply_screen_size(Current_session, 1);
    // The levels start afresh: the next console hears the next reading as a change.
    Screen().Reset_device_indicators();
}


// ---- Notifications -----------------------------------------------------------

void SM_send_state() {
    SmConnection* c = SM_console();
    if (!c) return;
    const DWORD state = Modal_state == MODAL_NETWORK_WAIT ? 1 : 0;
    if (c->network_state_sent && c->network_state == state) return;
    c->network_state_sent = true;
    c->network_state = state;
    reply_u32(*c, SM_NETWORK_STATE, DWORD(Current_session < 0 ? 0 : Current_session), state);
}

void SM_send_host_profiles() {
    if (SmConnection* c = SM_console()) send_profiles(*c, DWORD(Current_session < 0 ? 0 : Current_session));
}

void SM_send_cursor_position(int session, int row, int column) {
    const BYTE body[2] = {BYTE(row), BYTE(column)};
    SM_send_message(SM_CURSOR, session, body, 2);
}

void SM_notify_cursor_position(int session) {
    if (!SM_console() || SM_is_remote_control_active()) return;
    BYTE row = 0;
    BYTE column = 0;
    Session_emulation(session).Get_cursor(session, &row, &column);
    SM_send_cursor_position(session, row, column);
}

void SM_send_button_created(int identifier, int session, BYTE origin, BYTE placement, const char* caption, int row,
                            int column, int width) {
    if (!SM_console()) return;
    const std::vector<BYTE> body = button_record(identifier, session, origin, placement, caption, row, column, width);
    SM_send_message(SM_BUTTON_CREATED, session, body.data(), int(body.size()));
}

// Message-screen lines are at most a screen row wide.
constexpr int MESSAGE_SCREEN_MAX_LINES = 6;
constexpr int MESSAGE_SCREEN_MAX_CHARACTERS = 132;

void SM_send_message_screen(int line_count, int characters_per_line, DWORD flag, const char16_t* const* lines) {
    if (!SM_console()) return;
    line_count = std::clamp(line_count, 0, MESSAGE_SCREEN_MAX_LINES);
    characters_per_line = std::clamp(characters_per_line, 0, MESSAGE_SCREEN_MAX_CHARACTERS);
    if (!lines) line_count = 0;
    const std::size_t line_bytes = 2 * std::size_t(characters_per_line);
    // {count, bytes per line, flag}, then each line cut or NUL-padded to its
    // width, UTF-16LE.
    std::vector<BYTE> body(8 + std::size_t(line_count) * line_bytes, 0);
    Put_u16le(&body[0], std::uint32_t(line_count));
    Put_u16le(&body[2], std::uint32_t(line_bytes));
    Put_u32le(&body[4], flag);
    for (int i = 0; i < line_count; ++i) {
        const char16_t* line = lines[i];
        BYTE* out = &body[8 + std::size_t(i) * line_bytes];
        for (int k = 0; line && k < characters_per_line && line[k]; ++k) Put_u16le(out + 2 * k, line[k]);
    }
    SM_send_message(SM_MESSAGE_SCREEN, Current_session < 0 ? 0 : Current_session, body.data(), int(body.size()));
}

void SM_send_button_removed(int identifier) {
    BYTE body[2];
    Put_u16le(body, std::uint32_t(identifier));
    SM_send_message(SM_BUTTON_REMOVED, Current_session < 0 ? 0 : Current_session, body, 2);
}

// Session-less: the header names session 0, which the console must watch.
void SM_send_status_icon_1(int level) { SM_send_value(SM_SIGNAL_LEVEL, 0, DWORD(level), nullptr, 0); }

void SM_send_status_icon_2(int level) { SM_send_value(SM_BATTERY_LEVEL, 0, DWORD(level), nullptr, 0); }

void SM_report_view(DWORD tick) {
    SmConnection* c = SM_console();
    if (!c || Current_session < 0) return;
    if (c->view_reported && tick - c->view_time < 500) return;
    BYTE view[4] = {};
    Screen().GetScreenView(&view[0], &view[1], &view[2], &view[3]);
    if (c->view_reported && std::memcmp(view, c->view, 4) == 0) return;
    c->view_reported = true;
    c->view_time = tick;
    std::memcpy(c->view, view, 4);
    BYTE body[16];
    for (int i = 0; i < 4; ++i) Put_u32le(body + 4 * i, view[i]);
    SM_send_message(SM_VIEW, Current_session, body, sizeof body);
}
