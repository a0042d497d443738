#pragma once
// The host-link port: the connection layer as the terminal core and the
// emulations call it (sending, connecting, closing, the network's state, the
// network log, statistics and the session-monitor notices).
//
// The defaults are those of a program without a connection layer: nothing
// is sent or connected, the network is available, there is no log and no
// console. The program binds the connection layer's table at start-up.
// User-interface thread only.

#include "platform/win_types.h"

#include <string>

// The answer to a box the device mirrored to a console with remote control,
// owned by the caller: the console's answer (type 91 or 93) fills it and
// sets `done` last. User-interface thread only.
struct SmPromptAnswer {
    bool done = false;
    bool input = true;     // an input box (93 answers it), else a message box (91)
    bool accepted = false;  // input box: the console confirmed
    DWORD answer = 0;       // message box: the button chosen
    int capacity = 0;       // input box: the most characters taken from the answer
    std::u16string text;
};

struct HostLinkPort {
    // ---- Start-up and end of the layer
    bool (*Telnet_layer_init)(int argument_count, char** arguments) = [](int, char**) { return true; };
    void (*Telnet_layer_shutdown)() = [] {};

    // ---- Sending. Host data of an emulation with IAC doubled and IAC EOR
    // when asked: the bytes taken, negative on failure.
    int (*Send_to_host)(int session, bool append_eor, const void* data, int length) =
        [](int, bool, const void*, int) { return -1; };
    void (*Send_telnet_command)(int session, BYTE command) = [](int, BYTE) {};
    // Bytes of a record about to be sent that came from a field not shown
    // (a typed password): the dumps of sent data mask them.
    void (*Note_sent_secret)(int session, const BYTE* data, int length) = [](int, const BYTE*, int) {};

    // ---- Connections
    void (*Connect_telnet_session)(int index) = [](int) {};
    void (*ConnectSessionOnDemand)(int index) = [](int) {};
    void (*Close_telnet_session)(int index, int user_request, int no_shutdown) = [](int, int, int) {};
    // A proxy session kept for resuming at the next start: its terminal-type
    // index, its id, the save level of its host entry, and whether the
    // handshake (1) or the user's disconnect (0) stored it.
    void (*Resume_store_session)(int index, int term_type, const char* session_id, int save_level,
                                 int from_handshake) = [](int, int, const char*, int, int) {};
    void (*Poll_host_connections)() = [] {};
    void (*Tcp_send_timing_mark)(int index) = [](int) {};
    void (*Tcp_poll_continuation)(int index) = [](int) {};
    bool (*Tcp_has_received_data)(int index) = [](int) { return false; };
    // The socket whose bytes the session's next read takes, while it is
    // connected and reads from a socket of its own; -1 otherwise. The shell
    // watches it so that host data start an idle pass at once.
    int (*Tcp_readable_socket)(int index) = [](int) { return -1; };
    // The profile's terminal type applied to the configuration again after
    // a per-host configuration load.
    void (*Apply_session_terminal_level)(int index) = [](int) {};

    // ---- Network state
    bool (*Network_is_available)() = [] { return true; };
    bool (*Leave_network_wait)() = [] { return false; };
    // 1 associated and usable, 0 not.
    int (*Monitor_wireless_association)(int quality_threshold) = [](int) { return 1; };

    // ---- Log, statistics, console
    bool (*Netlog_is_enabled)() = [] { return false; };
    int (*Netlog_write)(const char* text, bool time_stamp) = [](const char*, bool) { return 0; };
    // The bytes as a hex dump in the network log (with an EBCDIC column when asked).
    void (*Netlog_hex_dump)(const void* buffer, int length, bool ebcdic) = [](const void*, int, bool) {};
    void (*StatsPoll)() = [] {};
    // One scan or one transaction (data an attention key sent) in the
    // session's statistics.
    void (*StatsCountBarcodeScan)(int session) = [](int) {};
    void (*StatsCountMsrScan)(int session) = [](int) {};
    void (*StatsCountRfidScan)(int session) = [](int) {};
    void (*StatsCountTransaction)(int session) = [](int) {};
    void (*SM_send_state)() = [] {};
    void (*SM_notify_cursor_position)(int index) = [](int) {};
    // A cursor move the user made (click, hot spot): the console hears the
    // new position even before the host cursor follows.
    void (*SM_send_cursor_position)(int session, int row, int column) = [](int, int, int) {};
    bool (*SM_is_remote_control_active)() = [] { return false; };
    // The session shown changed: the session monitor is told, and the main
    // window's title follows it.
    void (*SM_send_active_session)(int session) = [](int) {};
    void (*Set_main_window_title)(int session) = [](int) {};
    // A host made (removed) an on-screen button: the session monitor is told
    // its identifier, session, origin (0 a host sequence), placement,
    // caption, 0-based row and column, and width (0 for a bitmap).
    void (*SM_send_button_created)(int identifier, int session, BYTE origin, BYTE placement, const char* caption,
                                   int row, int column, int width) =
        [](int, int, BYTE, BYTE, const char*, int, int, int) {};
    void (*SM_send_button_removed)(int identifier) = [](int) {};
    // A message screen of the current session shown (line_count lines of
    // characters_per_line wide characters; a null line is blank) or, with
    // no lines, cleared: the session monitor mirrors it. The flag goes to
    // the console as it is.
    void (*SM_send_message_screen)(int line_count, int characters_per_line, DWORD flag,
                                   const char16_t* const* lines) = [](int, int, DWORD, const char16_t* const*) {};
    // The host profiles were reloaded: a connected console gets the new list.
    void (*SM_send_host_profiles)() = [] {};
    // One session-monitor message (type, session, body) to an attached
    // console; nothing without one.
    int (*SM_send_message)(DWORD type, int session, const void* body, int length) =
        [](DWORD, int, const void*, int) { return 0; };
    // The same with a body of two parts, a record and then the data (both
    // non-empty), sent whether or not the console watches the session.
    int (*SM_send_message_with_data)(DWORD type, int session, const void* record, int record_length,
                                     const void* data, int data_length) =
        [](DWORD, int, const void*, int, const void*, int) { return 0; };
    // The signal (0-4, -1 none) or battery indicator's level changed: a
    // console watching the session-less messages (session 0) is told.
    void (*SM_send_status_icon_1)(int level) = [](int) {};
    void (*SM_send_status_icon_2)(int level) = [](int) {};
    // A web session's browser event (an in-page action's code, the zoom
    // level + 32, the back/forward/home/zoom states) to an attached console.
    void (*SM_send_browser_event)(int session, DWORD event_code) = [](int, DWORD) {};
    // A web form element's start tag (element_length bytes, no NUL needed)
    // and value, with the path of its frame, to an attached console that has
    // not taken remote control: focus true for the element with the focus.
    void (*SM_send_browser_text)(int session, const char* frame, const char* element, int element_length,
                                 const char* value, bool focus) =
        [](int, const char*, const char*, int, const char*, bool) {};
    // A console is attached (logged in) now.
    bool (*SM_is_attached)() = [] { return false; };
    // A box mirrored to a console that has remote control, without waiting:
    // the answer identifier under which *record waits for the console's
    // answer, 0 when nothing was sent (no such console). Input boxes: kind
    // 1 password (no default text sent), 2 upper case, 4 lower case, 8 a
    // number between min_value and max_value.
    DWORD (*SM_send_message_box)(const char16_t* text, const char16_t* caption, UINT style, SmPromptAnswer* record) =
        [](const char16_t*, const char16_t*, UINT, SmPromptAnswer*) -> DWORD { return 0; };
    DWORD (*SM_send_input_box)(const char16_t* prompt, const char16_t* caption, const char16_t* initial,
                               int min_length, int max_length, DWORD kind, int min_value, int max_value,
                               SmPromptAnswer* record) =
        [](const char16_t*, const char16_t*, const char16_t*, int, int, DWORD, int, int, SmPromptAnswer*) -> DWORD {
            return 0;
        };
    // The record under the identifier still waits for its answer: the
    // console that got the box is attached and still has remote control.
    bool (*SM_box_waiting)(DWORD answer_id) = [](DWORD) { return false; };
    // The record under the identifier is given up (freed, or shown locally
    // instead): a later answer to it is ignored.
    void (*SM_withdraw_box)(DWORD answer_id) = [](DWORD) {};
    // A web session's cached item (URL, content type, data) to an attached
    // console; nothing without one. Any thread.
    void (*SM_send_cached_item)(int session, const char16_t* url, const char16_t* content_type, const void* data,
                                DWORD length) = [](int, const char16_t*, const char16_t*, const void*, DWORD) {};
    // A frame's page of a web session (its name, its URL, the page's bytes)
    // to an attached console; a "file://" page goes as the file's content.
    void (*SM_send_web_page)(int session, const char* frame, const char16_t* url, const void* data, DWORD length) =
        [](int, const char*, const char16_t*, const void*, DWORD) {};

    // ---- Options of the session's link
    // TN3270E was negotiated: 3270 records carry the 5-byte header.
    bool (*Tn3270e_negotiated)(int session) = [](int) { return false; };
    // The short name of a terminal-type index (0-26) shown to the user; null
    // for an index outside the table.
    const char* (*Terminal_type_short_name)(int term_type) = [](int) -> const char* { return nullptr; };
    // The device's current IPv4 address in network order, 0 when none.
    DWORD (*Get_ip_address)() = []() -> DWORD { return 0; };
    // That interface's subnet mask (network order), 0 when none.
    DWORD (*Get_subnet_mask)() = []() -> DWORD { return 0; };
    // The DHCP server of the device's lease (network order), 0xFFFFFFFF when unknown.
    DWORD (*Get_dhcp_server_address)() = []() -> DWORD { return 0xFFFFFFFF; };
    // A host name or numeric address in network order, 0xFFFFFFFF when it
    // cannot be resolved.
    DWORD (*Resolve_host_address)(const char* host) = [](const char*) -> DWORD { return 0xFFFFFFFF; };
    // The scripts file was rewritten (a captured script saved): an attached
    // session-monitor console gets the new file; nothing without one.
    void (*SM_send_scripts_file)() = [] {};
};

HostLinkPort& Host_link();
void Bind_host_link_port(const HostLinkPort& port);
