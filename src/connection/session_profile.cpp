// Session set-up from a host profile: the choice of a profile, its
// application to a session (terminal type, automatic login answers, the copy
// into the session's record), the refusal of dial-up profiles and the main
// window title.
#include "connection/core_connection_services.h"

#include "connection/connection_internal.h"
#include "connection/session_monitor.h"
#include "connection/wire/telnet.h"
#include "foundation/host_profile.h"
#include "foundation/terminal_config.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "session/emulation_port.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <cstring>


namespace {

// Set_main_window_title cuts both the host's title and the window's present text to this length
// before it compares them, so a long title that is already set counts as unchanged.
constexpr std::size_t TITLE_LIMIT = 100;  // wide characters of a window title
constexpr int SIGNON_LIMIT = 10;
constexpr int DEVICE_NAME_LIMIT = 10;
constexpr int KEYBOARD_TYPE_LIMIT = 3;

// The main window's title at start-up, kept once; Reset_session_profile_state
// forgets it.
struct StartupTitle {
    // Holds the window text found by the first Set_main_window_title call that sees a non-empty
    // one. It is put back when a session's emulation supplies no title.
    std::u16string title;
    bool saved = false;
};
StartupTitle startup;

// Copies a profile field (which may lack its 0) into a record field, at most
// `limit` characters, always terminated.
template <std::size_t N, std::size_t M>
void copy_field(char (&to)[N], const char (&from)[M], std::size_t limit = N - 1) {
    // The limit is the smallest of the caller's, the target less its terminator, and the source's
    // full size. A source that fills its array without a closing 0 therefore ends the loop at M.
    std::size_t n = 0;
    const std::size_t most = std::min({limit, N - 1, M});
    while (n < most && from[n]) ++n;
    std::memcpy(to, from, n);
    // Clears everything after the copied text, not just one byte, so the end of a longer earlier
    // value (a password, say) does not stay in the record.
    std::memset(to + n, 0, N - n);
}

template <std::size_t N>
std::string field_text(const char (&field)[N]) {
    // strnlen stops at the array's end, so a field without its 0 still gives a proper string.
    // Callers use this wherever a profile field goes to a function that expects terminated text.
    return std::string(field, strnlen(field, N));
}

void arm(AutoLoginAnswer& slot, const char* answer, std::size_t answer_size, const char* prompt,
         std::size_t prompt_size) {
    // The slot is emptied first: the zeros then terminate both texts, which are cut one byte short
    // of their arrays, and an earlier profile's answer is gone even when the new one is empty.
    slot = AutoLoginAnswer{};
    const std::size_t a = std::min(strnlen(answer, answer_size), sizeof slot.answer - 1);
    const std::size_t p = std::min(strnlen(prompt, prompt_size), sizeof slot.prompt - 1);
    std::memcpy(slot.answer, answer, a);
    std::memcpy(slot.prompt, prompt, p);
    // Only the answer decides. A slot with an answer but no prompt is armed; one with a prompt but
    // no answer is not.
    slot.armed = a > 0;
}

// Adapts Use_host_profile to the service table, which wants int for the flag and the result: a
// non-zero keep counts as true, and success comes back as 1.
int use_host_profile_service(int session, int profile_index, HostProfileData* profile, int keep) {
    return Use_host_profile(session, profile_index, profile, keep != 0) ? 1 : 0;
}

}  // namespace

// Hands the foundation layer its way into this code through function pointers. Until this has run,
// the table holds nothing from here.
void Install_connection_profile_services() {
    HostProfileServices services;
    services.find_terminal_type = Find_terminal_type;
    services.use_host_profile = use_host_profile_service;
    SetHostProfileServices(services);
}

// Returns true only when a profile was picked here and the terminal accepted it. Under remote
// control the choice is passed to the console as a message and the result is false, because
// nothing has been chosen yet on this side.
bool Choose_session_profile(int session) {
    if (SM_is_remote_control_active()) {
        SM_send_message(SM_MSG_CHOOSE_PROFILE, session, nullptr, 0);
        return false;
    }
    const int chosen = SelectHostProfile(pConfig ? pConfig->ProfileSelectionOption : 0);
    // A negative index means that no profile was chosen; the session is left as it was.
    if (chosen < 0) return false;
    return Terminal().SelectHostProfileForSession(session, chosen);
}

// Checks the terminal type before it changes anything, so a refused profile leaves the session
// record, the override and the login answers alone. After that it tells the console, sets the
// override, copies the profile and, unless keep is set, arms the three automatic answers.
bool Use_host_profile(int session, int profile_index, HostProfileData* profile, bool keep) {
    TelnetSession* t = Get_telnet_session(session);
    if (!t || !profile) return false;
    const int term_type = Find_terminal_type(field_text(profile->TerminalType).c_str());
    if (!Is_listed_terminal_type(term_type)) {
        // The screen text alone is lost when no window shows it yet (a
        // profile connected at start-up): the log names profile and type.
        LogLine(3, CONNECTION_LOG_MASK,
                "Session %d: host profile \"%s\" has the terminal type \"%s\", which is not known; not connected",
                session, field_text(profile->AliasName).c_str(), field_text(profile->TerminalType).c_str());
        Screen().Clear_screen_and_home();
        Screen().PutScreenString(
            " The Chosen Terminal\n  Type is not valid.\n\nUpdate the TCP Host \n   Information      \n before "
            "attempting  \n  to connect again. ");
        Terminal().Read_key();
        return false;
    }
    // The index goes out lowest byte first whatever the machine's own order: 258 is sent as 2, 1,
    // 0, 0.
    const BYTE index_bytes[4] = {static_cast<BYTE>(profile_index), static_cast<BYTE>(profile_index >> 8),
                                 static_cast<BYTE>(profile_index >> 16), static_cast<BYTE>(profile_index >> 24)};
    SM_send_message(SM_MSG_PROFILE_CHOSEN, session, index_bytes, 4);
    // The override is global, so it must be cleared here as well as set; otherwise the name from
    // an earlier profile would be used for this session. An empty negotiation string has the same
    // effect as none where the SSH login form picks its terminal name.
    if (!Is_character_terminal_type(term_type) || keep)
        Set_terminal_type_override(nullptr);
    else
        Set_terminal_type_override(field_text(profile->TelnetNegotiationString).c_str());
    t->profile_index = profile_index;
    Copy_profile_to_session(profile, session);
    // With keep set, the login answers stay as they are, including whether they are still armed.
    if (keep) return true;
    // The answer table is indexed by session, so the range is tested before the access. The
    // profile has already been applied at this point, hence true.
    if (session < 0 || session >= TELNET_SESSIONS) return true;
    AutoLoginAnswer* answers = Auto_login_answers[session];
    arm(answers[AUTO_LOGIN_NAME], profile->NameToUse, sizeof profile->NameToUse, profile->LoginNamePrompt,
        sizeof profile->LoginNamePrompt);
    arm(answers[AUTO_LOGIN_PASSWORD], profile->PasswordToUse, sizeof profile->PasswordToUse,
        profile->PasswordPrompt, sizeof profile->PasswordPrompt);
    arm(answers[AUTO_LOGIN_COMMAND], profile->CommandToUse, sizeof profile->CommandToUse,
        profile->CommandPrompt, sizeof profile->CommandPrompt);
    return true;
}

// Reads t->term_type, so the type must be set first. The level is kept in the one shared
// configuration: the last session applied decides it, and a type outside this family leaves it
// untouched.
void Apply_session_terminal_level(int session) {
    const TelnetSession* t = Get_telnet_session(session);
    if (!pConfig || !t || !Is_vthp_terminal_type(t->term_type)) return;
    static const std::uint16_t LEVELS[] = {0, 3, 2, 1};
    // The table is indexed by the distance from TERM_TYPE_HP: the type itself gives 0, the next
    // one 3, then 2, then 1. Reordering the type constants means reordering this table.
    pConfig->VtTerminalLevel = LEVELS[t->term_type - TERM_TYPE_HP];
}

// Fills the session's record from the profile without connecting. The terminal type comes first
// because it decides which address, which proxy fields and which sign-on fields are taken.
void Copy_profile_to_session(const HostProfileData* profile, int session) {
    TelnetSession* t = Get_telnet_session(session);
    if (!t || !profile) return;
    const HostProfileData& p = *profile;
    const int found = Find_terminal_type(field_text(p.TerminalType).c_str());
    t->term_type = found < 0 ? TERM_TYPE_INVALID : found;
    const bool web = Is_web_terminal_type(t->term_type);
    if (web)
        copy_field(t->host_address, p.WebAddress);
    else
        copy_field(t->host_address, p.ServerAddress);
    // A profile without an alias shows its address instead, so host_address must be filled before
    // this.
    if (p.AliasName[0])
        copy_field(t->display_name, p.AliasName);
    else
        copy_field(t->display_name, t->host_address);
    t->port = p.Port;

    if (web) {
        t->http_access_type = p.HttpAccessType;
        copy_field(t->http_proxy_server, p.HttpProxyServer);
        t->http_proxy_port = p.HttpProxyPort;
        t->http_proxy_local_bypass = p.HttpProxyLocalBypass;
        t->https_access_type = p.HttpsAccessType;
        copy_field(t->https_proxy_server, p.HttpsProxyServer);
        t->https_proxy_port = p.HttpsProxyPort;
        t->https_proxy_local_bypass = p.HttpsProxyLocalBypass;
        t->web_allow_local = p.WebAllowLocal;
        // The filter list is zero-separated items: copied as bytes.
        std::memcpy(t->web_filters, p.WebFilters, sizeof t->web_filters);
        // The bytes are copied without looking for an end, so the last one is forced to 0 to keep
        // the final item terminated.
        t->web_filters[sizeof t->web_filters - 1] = 0;
        copy_field(t->http_proxy_username, p.HttpProxyUsername);
        copy_field(t->http_proxy_password, p.HttpProxyPassword);
        copy_field(t->https_proxy_username, p.HttpsProxyUsername);
        copy_field(t->https_proxy_password, p.HttpsProxyPassword);
        // The record is used again for one profile after another, so a switch left on by an
        // earlier terminal profile has to be turned off for a web session.
        t->ssh_enable = 0;
    } else {
        t->ssh_enable = p.SshEnable;
        t->ssh_host_list_only = p.SshHostListOnly;
        // The profile stores the refusal, the session the permission: 0 in the profile becomes 1
        // here.
        t->ssh_save_passwords = p.SshNoSavePasswords ? 0 : 1;
        t->ssh_private_key_id = p.SshPrivateKeyId;
        t->ssh2_private_key = p.Ssh2PrivateKey;
        t->ssh_tunnel = p.SshTunnel;
        copy_field(t->ssh_tunnel_address, p.SshTunnelAddress);
        t->ssh_tunnel_port = p.SshTunnelPort;
        copy_field(t->ssh_login_name, p.SshLoginName);
        copy_field(t->ssh_password, p.SshPassword);
        t->proxy_type = p.ProxyType;
        copy_field(t->proxy_host, p.ProxyHost);
        t->proxy_port = p.ProxyPort;
        copy_field(t->proxy_username, p.ProxyUsername);
        copy_field(t->proxy_password, p.ProxyPassword);
        t->proxy_dns = p.ProxyDns;
        copy_field(t->proxy_telnet_command, p.ProxyTelnetCommand);
    }

    Apply_session_terminal_level(session);

    // Sign-on fields belong to the IBM types only. For other types they are zeroed, so that a user
    // or password from an earlier IBM profile does not remain in the record.
    if (!Is_ibm_terminal_type(t->term_type)) {
        std::memset(t->signon_user, 0, sizeof t->signon_user);
        std::memset(t->signon_password, 0, sizeof t->signon_password);
        std::memset(t->signon_program, 0, sizeof t->signon_program);
        std::memset(t->signon_menu, 0, sizeof t->signon_menu);
        std::memset(t->signon_library, 0, sizeof t->signon_library);
    } else {
        copy_field(t->signon_user, p.NameToUse, SIGNON_LIMIT);
        copy_field(t->signon_password, p.PasswordToUse, SIGNON_LIMIT);
        copy_field(t->signon_program, p.AutologinProgram, SIGNON_LIMIT);
        copy_field(t->signon_menu, p.AutologinMenu, SIGNON_LIMIT);
        copy_field(t->signon_library, p.AutologinCurrentLibrary, SIGNON_LIMIT);
    }

    const std::string lu_template = field_text(p.LuId);
    // The size passed is 11: ten characters and the terminator. The template goes through a string
    // because LuId may lack its 0.
    Terminal().Expand_device_name(t->device_name, DEVICE_NAME_LIMIT + 1, lu_template.c_str(), session);
    copy_field(t->keyboard_type, p.KeyboardType, KEYBOARD_TYPE_LIMIT);

    t->host_count = 0;
    t->host_index = -1;
    t->load_balancing = p.UseLoadBalancing;
    // Clears the whole list, so slots beyond the new host_count do not keep hosts of an earlier
    // profile.
    std::memset(static_cast<void*>(t->hosts), 0, sizeof t->hosts);
    for (int i = 0; i < HOLLANT_ENTRY_SLOTS; ++i) {
        const HollantEntry& from = p.HollantEntries[i];
        // The first empty address ends the list: with entries A, empty, C only A is taken.
        if (!from.Address[0]) break;
        static_assert(sizeof(HostEntry) == sizeof(HollantEntry));
        HostEntry& to = t->hosts[t->host_count++];
        // A plain byte copy: HostEntry and HollantEntry must keep the same field order as well as
        // the same size, and a change to one has to be made in the other.
        std::memcpy(static_cast<void*>(&to), &from, sizeof to);
        to.host_address[sizeof to.host_address - 1] = 0;
        // The length comes from the profile, so it is held to the size of the array; a reader that
        // trusts it then stays inside reconnect_string.
        if (to.reconnect_length > sizeof to.reconnect_string) to.reconnect_length = sizeof to.reconnect_string;
    }
    // The profile's own address goes last, after the listed hosts. It is left out only when the
    // list has entries and UseHollantOnly is set, so host_count is never 0 here: two listed hosts
    // give three entries without that flag and two with it.
    if (t->host_count == 0 || !p.UseHollantOnly) {
        HostEntry& own = t->hosts[t->host_count++];
        own = HostEntry{};
        own.host_type = HOST_TYPE_DIRECT;
        own.ssl_type = p.SslSupport;
        copy_field(own.host_address, p.ServerAddress);
        own.port = p.Port;
    }
    t->code_page = p.CodePage;
    t->conversion_type = p.ConversionType;
}

// True means the profile may be used. That covers an unknown index, a profile without a WAN
// connection name, and one that may use WLAN instead; only the remaining case shows the box and
// returns false.
bool Reject_modem_host_profile(int profile_index, int) {
    const HostProfileData* profile = GetHostProfile(profile_index);
    if (!profile || !profile->WanConnectionName[0] || profile->WanUseWlanIfAvailable) return true;
    ShowPlatformMessageBox(u"Modem connections are not supported on this device. Please use a Host Profile that does "
                           u"not connect via modem.",
                           u"Telnet Modem Error", MB_OK | MB_ICONWARNING);
    return false;
}

void Set_main_window_title(int session) {
    std::u16string title = startup.title;
    if (!Main_window_present) return;
    // A null title falls back to the start-up title. An empty one counts as a title but changes
    // nothing, since the assignment below skips empty text.
    if (const char* host_title = Session_emulation(session).Window_title(session)) {
        title = Utf8ToUtf16(host_title);
        if (title.size() > TITLE_LIMIT) title.resize(TITLE_LIMIT);
    }
    std::u16string current = Main_window_text;
    if (current.size() > TITLE_LIMIT) current.resize(TITLE_LIMIT);
    // The start-up text has to be saved before Main_window_text is overwritten below, or a host's
    // title would be kept in its place. An empty text is not saved, so a later call can still do
    // it.
    if (!startup.saved && !current.empty()) {
        startup.title = current;
        startup.saved = true;
    }
    if (!title.empty() && title != current) {
        Main_window_text = title;
        Main_window().Set_title(title);
    }
}

// Forgets what profiles left behind outside the session records: the armed answers, the terminal
// type override and the saved title, which the next title call will take afresh.
void Reset_session_profile_state() {
    for (AutoLoginAnswer(&answers)[3] : Auto_login_answers)
        for (AutoLoginAnswer& slot : answers) slot = AutoLoginAnswer{};
    Set_terminal_type_override(nullptr);
    startup = {};
}
