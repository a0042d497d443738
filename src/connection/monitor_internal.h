#pragma once
// Shared between the session-monitor server (session_monitor.cpp) and its
// message handlers (monitor_messages.cpp); no other library includes it.
// Everything here runs on the server's owner thread unless it says so.

#include "connection/monitor_login.h"
#include "connection/wire/tunnel.h"
#include "foundation/rc4.h"
#include "platform/socket.h"
#include "platform/win_types.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct SmSendNode {
    std::vector<BYTE> bytes;  // header and body, enciphered when the channel is
    std::size_t sent = 0;
};

struct SmReceived {
    DWORD type = 0;
    DWORD session = 0;
    std::uint32_t length = 0;  // body bytes; body holds one more, a NUL
    std::vector<BYTE> body;
};

// One accepted connection: the console, or the newcomer.
struct SmConnection {
    std::uint64_t serial = 0;  // which connection this is, for answers that outlive it
    SOCKET socket = INVALID_SOCKET;
    std::uint32_t address = 0;  // network order
    DWORD accepted = 0;
    TunnelConnection* tunnel = nullptr;
    bool ssl_negotiating = false;
    // Frames queued up to the SSL answer, which leave in clear before the
    // SSL layer starts; frames queued after it wait for the layer.
    std::size_t clear_frames_before_ssl = 0;
    bool encrypted = false;
    bool key_exchanged = false;  // type 5 is taken once
    Rc4State send_cipher{};
    Rc4State receive_cipher{};

    // Login: one per connection.
    bool login_started = false;
    bool logged_in = false;
    bool device_answered = false;  // the device's answer to the console's nonce went out
    bool failure_noted = false;    // counted against the address and the listener
    // When the peer's turn began (its place given, or its last message
    // acted on): how long it has owed its next step.
    DWORD turn_since = 0;
    // The login's first answer: its place in the order of held logins, and
    // whether the gates let it through.
    std::uint64_t held_serial = 0;
    bool answer_granted = false;
    SmLoginContext login;

    // Frame being received.
    BYTE header[16] = {};
    std::size_t header_count = 0;
    std::uint32_t body_length = 0;
    std::size_t body_count = 0;
    std::vector<BYTE> body;
    // Frames awaiting dispatch; reading pauses after a key exchange until it
    // is dispatched (the bytes after it are enciphered).
    std::deque<SmReceived> received;
    std::size_t received_bytes = 0;
    bool pause_reading = false;
    // The peer closed its side: the frames it sent before are still acted
    // on, then the connection goes.
    bool peer_closed = false;

    // Under the server's mutex: other threads append.
    std::deque<SmSendNode> send_queue;
    std::size_t queued_bytes = 0;

    DWORD keep_alive_time = 0;
    bool keep_alive_outstanding = false;
    bool deadline_armed = false;
    DWORD deadline_start = 0;
    DWORD deadline_ms = 0;

    bool drop_requested = false;    // close on the owner's next pass
    bool drop_after_flush = false;  // close once the queued reply has left
    const char* drop_reason = "closed";
    int last_error = 0;

    // The console's view of the device (logged in only).
    bool watched[4] = {};
    bool remote_control = false;
    DWORD traffic_trace = 0;
    bool network_state_sent = false;
    DWORD network_state = 0;
    bool view_reported = false;
    DWORD view_time = 0;
    BYTE view[4] = {};
};

// Server services for the handlers.
// Queues one frame on the connection (any thread); false when refused.
bool SM_queue_on(SmConnection& c, DWORD type, DWORD session, const void* body, std::size_t length);
// Close after the queued replies have left (a 5 s deadline backs it up).
void SM_drop_after_reply(SmConnection& c, const char* why);
// Close on this pass.
void SM_drop_now(SmConnection& c, const char* why);
void SM_handle_password_flag(SmConnection& c, const SmReceived& m);
void SM_handle_login_step(SmConnection& c, const SmReceived& m);
// A connection that logged in becomes the console.
void SM_promote(SmConnection& c);
// The SSL module is loaded and the monitor's certificate and key are there.
bool SM_ssl_available();
// The SSL answer is queued: the SSL layer starts once it has left.
void SM_begin_ssl(SmConnection& c);
// The logged-in console, or null.
SmConnection* SM_console();
// RC4 both ways from the password and the two nonces.
void SM_key_ciphers(SmConnection& c, const BYTE device_nonce[16], const BYTE console_nonce[16]);

// Applies a type-93 answer to the outstanding mirrored box it names; any
// other identifier is ignored.
void SM_apply_input_answer(const SmReceived& m);

// The same for a type-91 answer to a mirrored message box.
void SM_apply_message_answer(const SmReceived& m);

// A type-71 chunk of a scripts-file upload (monitor_scripts_file.cpp).
void SM_receive_scripts_chunk(const SmReceived& m);
// An upload in progress is dropped; the scripts file stays as it was.
void SM_abandon_scripts_upload();

// Message handlers (monitor_messages.cpp).
// Boxes the console asks the device to show (types 90 and 92).
void SM_console_message_box(SmConnection& c, const SmReceived& m);
void SM_console_input_box(SmConnection& c, const SmReceived& m);
// Sends the answers of the console's boxes that the user answered (91, 93);
// answers meant for a console that has gone are dropped.
void SM_send_console_box_answers(SmConnection* console);
// Forgets the console's boxes (they stay up, unheard).
void SM_forget_console_boxes();
void SM_dispatch(SmConnection& c, const SmReceived& m);
// Types 150, 152 and 154-156 from a logged-in console (monitor_web.cpp).
void SM_web_message(SmConnection& c, const SmReceived& m);
bool SM_watches(const SmConnection& c, int session);
// The console that was logged in has gone: local state it changed is undone.
void SM_console_closed();
