#pragma once
// The session-monitor server: one remote console watches and drives the
// terminal sessions over TCP (monitor_protocol.h holds the wire constants,
// monitor_login.h the login). The wire reaches the notifications through its
// services table (wire_services.h).
//
// The server belongs to the user-interface thread that starts it: only that
// thread accepts, reads, dispatches and writes to sockets. Any thread may
// call the send operations; off the owner thread they queue, and the owner's
// next SM_poll flushes them in order.
//
// By default it listens on 127.0.0.1 only; the program's registry value
// "MonitorListenAddress" names another local address (0.0.0.0 for all).

#include "platform/win_types.h"
#include "session/host_link_port.h"

#include <cstdint>
#include <string>
#include <vector>

// 1 listening, 0 not started (no monitor password configured, or the socket
// could not be opened).
int SM_start_server();
void SM_shutdown_server();
// One service pass: keep-alive, deadlines, accept, read, dispatch, write.
void SM_poll();

DWORD SM_get_traffic_trace();
// Length accepted, or 0.
int SM_send_message(DWORD type, int session, const void* body, int length);
// The body is the record followed by the data; both must be non-empty.
int SM_send_message_with_data(DWORD type, int session, const void* record, int record_length, const void* data,
                              int data_length);
// The 32-bit value, then the data when given.
int SM_send_value(DWORD type, int session, DWORD value, const void* data, int length);

// Notifications to an attached console; each sends nothing without one.
// 53 with the network wait state (1 while the program waits for the
// network, else 0) when it differs from the last one sent.
void SM_send_state();
// 41 with the cursor; SM_notify_cursor_position reads the session's cursor
// and sends only when the console has no remote control.
void SM_send_cursor_position(int session, int row, int column);
void SM_notify_cursor_position(int session);
// 131 and 132: an on-screen button was made or removed.
void SM_send_button_created(int identifier, int session, BYTE origin, BYTE placement, const char* caption, int row,
                            int column, int width);
void SM_send_button_removed(int identifier);
// 120: a message screen of the current session, line_count lines (0-6; 0
// clears it) of characters_per_line wide characters each (0-132), a null
// line sent blank; the flag goes as it is.
void SM_send_message_screen(int line_count, int characters_per_line, DWORD flag, const char16_t* const* lines);
// Web sessions: a page of a frame (150; a "file://" address sends the
// file's whole content as 151 instead, nothing when it cannot be read), a
// cached item (152), a browser event (153), and an element's value with
// focus (155) or without (156; not sent under remote control). Texts are
// UTF-8; URLs go in at most 4000 bytes, content types in at most 500.
void SM_send_web_page(int session, const char* frame, const char16_t* url, const void* data, DWORD length);
void SM_send_cached_item(int session, const char16_t* url, const char16_t* content_type, const void* data,
                         DWORD length);
void SM_send_browser_event(int session, DWORD event_code);
void SM_send_browser_text(int session, const char* frame, const char* element, int element_length,
                          const char* value, bool focus);
// The host-profile list (type 55) to a connected console; nothing without one.
void SM_send_host_profiles();
// The scripts file to the console in type-70 chunks of up to 8000 bytes,
// then a closing chunk with no bytes.
void SM_send_scripts_file();
// 140 and 141: the signal and the battery indicator's level (0-4, -1
// none) changed; session-less, so a console hears it while it watches
// session 0.
void SM_send_status_icon_1(int level);
void SM_send_status_icon_2(int level);
// 86 when the view of the screen changed, at most once every 500 ms (the
// server's poll calls it with the tick count).
void SM_report_view(DWORD tick);

// A console is connected and logged in.
bool SM_is_attached();
// The attached console has taken remote control.
bool SM_is_remote_control_active();

// A local input box (an SSH prompt, ...) shown on the console while it has
// remote control: sends type 92 and waits, polling the channel, for its
// type-93 answer at most timeout_ms. 1 accepted (*text set, at most
// max_length characters), 0 cancelled or no answer in time, -1 not
// mirrored (no console has remote control, or it left it or went before
// answering: the caller shows the box itself). The answer record
// is withdrawn before this returns, so a late answer is ignored. A password
// box sends no default text.
int SM_mirror_input_box(const std::u16string& prompt, const std::u16string& caption, std::u16string* text,
                        int min_length, int max_length, bool password, DWORD timeout_ms);
// A local message box shown on the console the same way (type 90, answered
// by 91): 1 with *answer set, 0 no answer in time, -1 not mirrored.
int SM_mirror_message_box(const std::u16string& text, const std::u16string& caption, UINT style, DWORD timeout_ms,
                          DWORD* answer);
// The same boxes without waiting, for callers that poll (script prompts):
// the answer identifier under which *record waits for the console's answer
// (it fills the record and sets done last), 0 when nothing was sent (no
// console with remote control, not the owner thread). Input-box kinds: 1
// password (no default text is sent), 2 upper case, 4 lower case, 8 a number
// between min_value and max_value.
DWORD SM_send_message_box(const char16_t* text, const char16_t* caption, UINT style, SmPromptAnswer* record);
DWORD SM_send_input_box(const char16_t* prompt, const char16_t* caption, const char16_t* initial, int min_length,
                        int max_length, DWORD kind, int min_value, int max_value, SmPromptAnswer* record);
// The record under the identifier still waits: the console it went to is
// attached and keeps remote control.
bool SM_box_waiting(DWORD answer_id);
// Gives the record up; a later answer to it is ignored.
void SM_withdraw_box(DWORD answer_id);
// What the box waits above do on every round while the console thinks: by
// default the program's message pump; a test binds a round of its own.
void SM_pump_messages();
struct SessionMonitorHooks {
    void (*Wait_round)() = SM_pump_messages;
};
SessionMonitorHooks& Session_monitor_hooks();

// The port the server listens on (host order), 0 when not listening.
std::uint16_t SM_listen_port();
// The address the server listens on, dotted, empty when not listening.
std::string SM_listen_address();
// Connections open now (the console, the login places and the line waiting
// for them), for tests and the log.
int SM_connection_count();
// Of those, the ones from this dotted address (tests tell two peers apart).
int SM_connection_count_from(const std::string& address);
// Whether the server listens: its sockets are then polled on every idle pass.
bool SM_server_running();
// The sockets whose bytes the next pass reads (the listener, the console and
// the login places): the idle loop wakes when one of them has something.
std::vector<int> SM_wake_sockets();

// Tests: the port to listen on instead of the configuration's (0 picks a
// free one); -1 puts the configuration's back.
void SM_set_listen_port_override(int port);
// Tests: closes everything and forgets the failed-login delays and the pace
// of login answers.
void Reset_session_monitor();
