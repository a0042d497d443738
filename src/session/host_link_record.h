#pragma once
// The connection record of each session: what the connection layer knows of
// the session's host link (state, profile, hosts, proxy and SSH settings,
// status line), kept here because the terminal core, the emulations and the
// console read it as well. The connection layer makes and frees the records
// (Telnet_layer_init, Telnet_layer_shutdown) and alone writes them.
//
// The record holds the SSH, proxy and sign-on passwords of the profile: they
// never reach the log, and its console image carries them as asterisks.
// User-interface thread only.

#include "platform/win_types.h"
#include "session/terminal_types.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

static_assert(std::endian::native == std::endian::little, "the record image is little-endian");

constexpr int TELNET_SESSIONS = 4;
constexpr int TELNET_HOST_ENTRIES = 4;
// The console image keeps 80 bytes of the status line; the live record keeps
// more, so that the longer texts (the SSL and SSH refusals with a profile
// name) are shown whole.
constexpr int TELNET_STATUS_IMAGE_SIZE = 80;
constexpr int TELNET_STATUS_TEXT_SIZE = 200;

// `state` values.
constexpr int TELNET_NOT_CONNECTED = 0;
constexpr int TELNET_CONNECT_REQUESTED = 1;  // a profile is being chosen
constexpr int TELNET_CONNECTING = 2;
constexpr int TELNET_CONNECTED = 3;

// Resume states.
constexpr BYTE RESUME_NONE = 0;
constexpr BYTE RESUME_WANTED = 1;
constexpr BYTE RESUME_IN_PROGRESS = 2;

// Host types of a HostEntry: 1 a direct host, 3 and above through the proxy
// with a handshake.
constexpr BYTE HOST_TYPE_DIRECT = 1;
constexpr BYTE HOST_TYPE_PROXY = 3;

#pragma pack(push, 1)

// One alternate host of a profile, byte for byte as the profile holds it.
struct HostEntry {
    BYTE host_type = HOST_TYPE_DIRECT;
    BYTE disconnect_host = 0;  // sent in the proxy handshake, kept in the resume store
    BYTE ssl_type = 0;         // 0 none, 1 and 2 the SSL tunnel modes
    char host_address[51] = {};
    WORD port = 0;
    WORD reconnect_length = 0;  // bytes used of reconnect_string, at most 512
    BYTE reconnect_string[512] = {};
    BYTE encryption_type = 0;   // 1 = encrypted proxy handshake
    BYTE encryption_key[20] = {};
    BYTE encryption_key_length = 0;  // not used: the key is always taken as 20 bytes
    BYTE no_resume = 0;         // a lost proxy session is not resumed
};
static_assert(sizeof(HostEntry) == 593);
static_assert(offsetof(HostEntry, port) == 54);
static_assert(offsetof(HostEntry, reconnect_string) == 58);
static_assert(offsetof(HostEntry, encryption_key) == 571);
static_assert(offsetof(HostEntry, no_resume) == 592);

// The fixed 4552-byte image of a session record, sent whole as
// session-monitor message 44: little-endian, laid out as the 32-bit program
// laid it out (natural alignment, made explicit by the filler fields), its
// one pointer slot always 0.
struct TelnetSessionImage {
    std::int32_t term_type = TERM_TYPE_NONE;
    std::int32_t state = TELNET_NOT_CONNECTED;
    char host_address[501] = {};  // the profile's address, or a web profile's start address
    char status_image[TELNET_STATUS_IMAGE_SIZE] = {};  // the status line cut to 79 characters
    char display_name[23] = {};  // the profile's alias, else its address
    WORD port = 0;
    BYTE auto_connect_pending = 1;  // the idle loop may start this session by itself
    BYTE mac_address[6] = {};
    BYTE filler_621[3] = {};
    DWORD ip_address = 0;  // network order
    char device_name[11] = {};
    char keyboard_type[4] = {};
    BYTE filler_643[5] = {};
    std::int64_t connect_time = 0;  // calendar seconds at which the session became connected
    std::int32_t profile_index = -1;
    std::int32_t host_count = 0;
    std::int32_t host_index = -1;  // host entry in use, -1 none
    BYTE load_balancing = 0;       // the alternate hosts are tried in random order
    HostEntry hosts[TELNET_HOST_ENTRIES];
    BYTE filler_3041[3] = {};
    DWORD proxy_reply_slot = 0;
    char proxy_session_id[33] = {};
    BYTE nonce[8] = {};
    BYTE resume_state = RESUME_NONE;
    BYTE filler_3090[2] = {};
    DWORD bytes_sent = 0;      // host data bytes written since the proxy session began
    DWORD bytes_received = 0;  // host data bytes read since then
    DWORD code_page = 0;
    DWORD conversion_type = 0;
    // SSH and Telnet-proxy settings of the profile.
    BYTE ssh_enable = 0;
    BYTE ssh_host_list_only = 0;
    BYTE ssh_save_passwords = 0;  // the inverse of the profile's "no save passwords"
    BYTE filler_3111 = 0;
    WORD ssh_private_key_id = 0;
    BYTE ssh2_private_key = 0;
    BYTE ssh_tunnel = 0;  // local port forwarding rather than an SSH shell session
    char ssh_tunnel_address[50] = {};
    WORD ssh_tunnel_port = 0;
    char ssh_login_name[31] = {};
    char ssh_password[101] = {};
    BYTE proxy_type = 0;
    char proxy_host[51] = {};
    WORD proxy_port = 0;
    char proxy_username[31] = {};
    char proxy_password[101] = {};
    BYTE proxy_dns = 0;
    char proxy_telnet_command[129] = {};
    // Automatic sign-on values (sent in NEW-ENVIRON).
    char signon_user[11] = {};
    char signon_password[11] = {};
    char signon_program[11] = {};
    char signon_menu[11] = {};
    char signon_library[11] = {};
    // Web settings of a web profile.
    BYTE http_access_type = 0;
    char http_proxy_server[51] = {};
    BYTE filler_3723 = 0;
    WORD http_proxy_port = 0;
    BYTE http_proxy_local_bypass = 0;
    BYTE https_access_type = 0;
    char https_proxy_server[51] = {};
    BYTE filler_3779 = 0;
    WORD https_proxy_port = 0;
    BYTE https_proxy_local_bypass = 0;
    BYTE web_allow_local = 0;
    char web_filters[500] = {};
    char http_proxy_username[31] = {};
    char http_proxy_password[101] = {};
    char https_proxy_username[31] = {};
    char https_proxy_password[101] = {};
    BYTE filler_4548[4] = {};
};

#pragma pack(pop)

constexpr std::size_t TELNET_SESSION_IMAGE_SIZE = 4552;
static_assert(sizeof(TelnetSessionImage) == TELNET_SESSION_IMAGE_SIZE);
static_assert(offsetof(TelnetSessionImage, host_address) == 8);
static_assert(offsetof(TelnetSessionImage, status_image) == 509);
static_assert(offsetof(TelnetSessionImage, display_name) == 589);
static_assert(offsetof(TelnetSessionImage, port) == 612);
static_assert(offsetof(TelnetSessionImage, mac_address) == 615);
static_assert(offsetof(TelnetSessionImage, ip_address) == 624);
static_assert(offsetof(TelnetSessionImage, device_name) == 628);
static_assert(offsetof(TelnetSessionImage, keyboard_type) == 639);
static_assert(offsetof(TelnetSessionImage, connect_time) == 648);
static_assert(offsetof(TelnetSessionImage, profile_index) == 656);
static_assert(offsetof(TelnetSessionImage, host_index) == 664);
static_assert(offsetof(TelnetSessionImage, hosts) == 669);
static_assert(offsetof(TelnetSessionImage, proxy_reply_slot) == 3044);
static_assert(offsetof(TelnetSessionImage, proxy_session_id) == 3048);
static_assert(offsetof(TelnetSessionImage, resume_state) == 3089);
static_assert(offsetof(TelnetSessionImage, bytes_sent) == 3092);
static_assert(offsetof(TelnetSessionImage, conversion_type) == 3104);
static_assert(offsetof(TelnetSessionImage, ssh_enable) == 3108);
static_assert(offsetof(TelnetSessionImage, ssh_private_key_id) == 3112);
static_assert(offsetof(TelnetSessionImage, ssh_tunnel_address) == 3116);
static_assert(offsetof(TelnetSessionImage, ssh_tunnel_port) == 3166);
static_assert(offsetof(TelnetSessionImage, ssh_password) == 3199);
static_assert(offsetof(TelnetSessionImage, proxy_type) == 3300);
static_assert(offsetof(TelnetSessionImage, proxy_port) == 3352);
static_assert(offsetof(TelnetSessionImage, proxy_password) == 3385);
static_assert(offsetof(TelnetSessionImage, proxy_telnet_command) == 3487);
static_assert(offsetof(TelnetSessionImage, signon_user) == 3616);
static_assert(offsetof(TelnetSessionImage, signon_library) == 3660);
static_assert(offsetof(TelnetSessionImage, http_access_type) == 3671);
static_assert(offsetof(TelnetSessionImage, http_proxy_port) == 3724);
static_assert(offsetof(TelnetSessionImage, https_proxy_port) == 3780);
static_assert(offsetof(TelnetSessionImage, web_filters) == 3784);
static_assert(offsetof(TelnetSessionImage, https_proxy_password) == 4447);

// A session record: the image fields plus the live texts beside them.
struct TelnetSession : TelnetSessionImage {
    char status_text[TELNET_STATUS_TEXT_SIZE] = {};  // the session's status line
    std::string proxy_reply;  // last proxy handshake reply (behind proxy_reply_slot)
    // The status line holds the proxy's own refusal ("errorstatus" text): the
    // failure event that follows keeps it instead of its generic text.
    bool proxy_status_kept = false;
};

extern TelnetSession* Telnet_sessions[TELNET_SESSIONS];
// Records that Telnet_layer_init made (the connection layer's session count).
extern int Telnet_session_count;

// The session's record, null for an index outside the count or while the
// layer is not started.
TelnetSession* Get_telnet_session(int session);

