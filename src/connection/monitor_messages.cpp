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
#include "foundation/terminal_config.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

constexpr DWORD LOG_MONITOR_TRACE = 0x100000;  // "Processing" lines, as the shell's topic
constexpr char VERSION_TEXT[] = "1.20-06";
static_assert(sizeof VERSION_TEXT == 8);

// Types whose request makes the console watch the session.
constexpr DWORD SM_TCP_SESSION_DUMP = 43;
constexpr DWORD SM_TELNET_SESSION_DUMP = 44;
constexpr DWORD SM_VT_SCREEN_DUMP = 45;
constexpr DWORD SM_SIGNAL_LEVEL = 140;
constexpr DWORD SM_BATTERY_LEVEL = 141;

std::uint32_t get_u32(const BYTE* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (std::uint32_t(at[3]) << 24);
}

void put_u32(BYTE* at, std::uint32_t v) {
    at[0] = BYTE(v);
    at[1] = BYTE(v >> 8);
    at[2] = BYTE(v >> 16);
    at[3] = BYTE(v >> 24);
}

int highest_session() { return Session_count > 0 ? std::min(Session_count, SESSION_TABLE_SIZE) - 1 : 0; }

void reply_u32(SmConnection& c, DWORD type, DWORD session, std::uint32_t value) {
    BYTE v[4];
    put_u32(v, value);
    SM_queue_on(c, type, session, v, 4);
}

void watch(SmConnection& c, int session) {
    if (session < 0 || session >= SESSION_TABLE_SIZE || c.watched[session]) return;
    c.watched[session] = true;
    // No indicator levels are known to the connection layer: -1, "none".
    reply_u32(c, SM_SIGNAL_LEVEL, DWORD(session), 0xFFFFFFFFu);
    reply_u32(c, SM_BATTERY_LEVEL, DWORD(session), 0xFFFFFFFFu);
}

void wipe(void* data, std::size_t length) {
    volatile BYTE* p = static_cast<volatile BYTE*>(data);
    while (length--) *p++ = 0;
}

// The configuration image without the monitor, configuration and exit
// passwords: a console has no use for them and a dump must not carry them.
void send_config(SmConnection& c, DWORD session) {
    std::vector<BYTE> image(TERMINAL_CONFIG_IMAGE_SIZE, 0);
    if (pConfig) WriteTerminalConfigImage(*pConfig, image.data());
    auto mask = [&](std::size_t offset, std::size_t length) { wipe(image.data() + offset, length); };
    mask(offsetof(TerminalConfigImage, MonitorPassword), sizeof(TerminalConfigImage::MonitorPassword));
    mask(offsetof(TerminalConfigImage, AdvancedConfigPassword), sizeof(TerminalConfigImage::AdvancedConfigPassword));
    mask(offsetof(TerminalConfigImage, TerminalConfigPassword), sizeof(TerminalConfigImage::TerminalConfigPassword));
    mask(offsetof(TerminalConfigImage, CurrentConfigPassword), sizeof(TerminalConfigImage::CurrentConfigPassword));
    mask(offsetof(TerminalConfigImage, ExitPassword), sizeof(TerminalConfigImage::ExitPassword));
    SM_queue_on(c, SM_CONFIG_DUMP, session, image.data(), image.size());
    wipe(image.data(), image.size());
}

// The host-profile list with every password and proxy key cleared.
void send_profiles(SmConnection& c, DWORD session) {
    const int count = LoadHostProfiles();
    if (count <= 0) {
        SM_queue_on(c, SM_PROFILE_LIST, session, nullptr, 0);
        return;
    }
    std::vector<BYTE> body(8 + std::size_t(count) * sizeof(HostProfile), 0);
    put_u32(&body[0], std::uint32_t(count));
    put_u32(&body[4], sizeof(HostProfile));
    for (int i = 0; i < count; ++i) {
        const HostProfileData* data = GetHostProfile(i);
        HostProfile item{};
        item.Size = HOST_PROFILE_SIZE;
        item.Version = HOST_PROFILE_VERSION;
        if (data) std::memcpy(&item.data, data, sizeof item.data);
        HostProfileData& d = item.data;
        wipe(d.PasswordToUse, sizeof d.PasswordToUse);
        wipe(d.SshPassword, sizeof d.SshPassword);
        wipe(d.ProxyPassword, sizeof d.ProxyPassword);
        wipe(d.HttpProxyPassword, sizeof d.HttpProxyPassword);
        wipe(d.HttpsProxyPassword, sizeof d.HttpsProxyPassword);
        wipe(d.WanPassword, sizeof d.WanPassword);
        for (HollantEntry& e : d.HollantEntries) {
            wipe(e.EncryptionKey, sizeof e.EncryptionKey);
            e.EncryptionKeyLength = 0;
        }
        item.Next = 0;
        std::memcpy(&body[8 + std::size_t(i) * sizeof(HostProfile)], &item, sizeof item);
        wipe(&item, sizeof item);
    }
    SM_queue_on(c, SM_PROFILE_LIST, session, body.data(), body.size());
    wipe(body.data(), body.size());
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
    if (available) c.ssl_negotiating = true;
}

// Keys and text from the console reach a session only under remote control;
// otherwise they are dropped without a word.
void remote_input(SmConnection& c, const SmReceived& m) {
    if (!c.remote_control) return;
    if (int(m.session) != Current_session) {
        // Switching the session shown is the main window's; until it is
        // reachable from here the input is refused rather than typed into
        // the wrong session.
        LogLine(2, 0x10000 | 0x20, "Session monitor: input for session %d refused (session %d is shown)",
                int(m.session), Current_session);
        return;
    }
    if (m.type == SM_KEY) {
        if (m.length < 2) return;
        Terminal().Queue_monitor_key(WORD(m.body[0] | (m.body[1] << 8)));
        return;
    }
    // 32-bit count, then the bytes; the count is cut to what the body holds.
    if (m.length < 4) return;
    std::uint32_t count = get_u32(m.body.data());
    if (count > m.length - 4) count = m.length - 4;
    Terminal().Queue_monitor_bytes(m.body.data() + 4, int(count));
}

void act_logged_in(SmConnection& c, const SmReceived& m) {
    const int session = int(m.session);
    switch (m.type) {
    case SM_REMOTE_CONTROL:
        if (m.length < 4) return;
        c.remote_control = get_u32(m.body.data()) != 0;
        LogLine(1, 0x10000 | 0x20, "Session monitor: remote control %s", c.remote_control ? "on" : "off");
        Redisplay_needed = 1;
        Main_window().Update_menu();
        return;
    case SM_TRAFFIC_TRACE:
        if (m.length < 4) return;
        c.traffic_trace = get_u32(m.body.data());
        return;
    case SM_SESSION_RANGE: {
        BYTE body[16];
        put_u32(body, 0);
        put_u32(body + 4, std::uint32_t(highest_session()));
        put_u32(body + 8, std::uint32_t(Current_session < 0 ? 0 : Current_session));
        put_u32(body + 12, 0);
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
        const std::uint32_t emulation = Session_emulation_type(session);
        if (emulation == 0 || emulation == 5) watch(c, session);
        return;
    }
    case SM_VT_SCREEN_DUMP:
        // The VT/HP screen record belongs to the emulation, which no port
        // hands to the connection layer: an empty dump ("no record"), and
        // the session is watched as the request asks.
        SM_queue_on(c, m.type, m.session, nullptr, 0);
        watch(c, session);
        return;
    case SM_INPUT_ANSWER:
        return SM_apply_input_answer(m);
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

}  // namespace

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
}

