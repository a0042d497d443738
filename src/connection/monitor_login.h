#pragma once
// The session-monitor login: a mutual SHA-1 challenge and response in which
// neither side sends the password or its digest. One state machine serves
// both roles: the device is the responder, a console (tools/sm_console) the
// initiator. Pure: no sockets, no globals but the random source, so the
// device and the console tool share it and tests drive it directly.

#include "connection/monitor_protocol.h"
#include "platform/win_types.h"

// Context states. SM_AUTH_IDLE is the state of a fresh or wiped context: it
// grants nothing, so a login step before a login was started is an error.
constexpr DWORD SM_AUTH_LOGGED_IN = 0;
constexpr DWORD SM_AUTH_FAILED = 1;          // wrong answer; any further message is an error
constexpr DWORD SM_AUTH_FAILED_FOR_GOOD = 2;
constexpr DWORD SM_AUTH_INITIATOR_START = 3;
constexpr DWORD SM_AUTH_INITIATOR_WAIT_NONCE = 4;
constexpr DWORD SM_AUTH_INITIATOR_WAIT_VERDICT = 5;
constexpr DWORD SM_AUTH_RESPONDER_START = 7;
constexpr DWORD SM_AUTH_RESPONDER_WAIT_ANSWER = 8;
constexpr DWORD SM_AUTH_IDLE = 9;

// Results of SM_auth_state_machine.
constexpr int SM_AUTH_CONTINUE = 0;
constexpr int SM_AUTH_DONE = 1;
constexpr int SM_AUTH_WRONG = 2;
constexpr int SM_AUTH_ERROR = 3;

struct SmLoginContext {
    DWORD state = SM_AUTH_IDLE;
    BYTE password_digest[SM_DIGEST_LENGTH] = {};
    BYTE first_nonce[SM_NONCE_LENGTH] = {};   // the initiator's nonce (either side's copy)
    BYTE second_nonce[SM_NONCE_LENGTH] = {};  // the responder's nonce (either side's copy)
    BYTE receive_buffer[SM_LOGIN_BUFFER] = {};
    DWORD received_count = 0;
};

// H = SHA-1(password bytes, SM_PASSWORD_TEXT).
void SM_hash_password(const char* password, BYTE digest[SM_DIGEST_LENGTH]);
// The device's (responder's) answer R(N) = SHA-1(N, H, SM_RESPONSE_TEXT).
void SM_compute_response(const BYTE nonce[SM_NONCE_LENGTH], const BYTE digest[SM_DIGEST_LENGTH],
                         BYTE response[SM_DIGEST_LENGTH]);
// The console's (initiator's) answer SHA-1(N, H, SM_CONSOLE_RESPONSE_TEXT).
void SM_compute_console_response(const BYTE nonce[SM_NONCE_LENGTH], const BYTE digest[SM_DIGEST_LENGTH],
                                 BYTE response[SM_DIGEST_LENGTH]);
// 16 bytes from the kernel's random source (getrandom). A predictable nonce
// lets a console obtain the answer to a future challenge, so there is no
// fallback: false when the kernel gives none.
bool SM_make_nonce(BYTE nonce[SM_NONCE_LENGTH]);
using SmNonceSource = bool (*)(BYTE nonce[SM_NONCE_LENGTH]);
struct MonitorLoginHooks {
    // Tests: a random source in place of getrandom (null: getrandom).
    SmNonceSource Make_nonce = nullptr;
};
MonitorLoginHooks& Monitor_login_hooks();
// The responder remembers the nonces it issued lately (the process's
// logins together) and refuses any of them as a console's nonce, so a
// challenge is never answered by this device itself. Tests: forget them.
void SM_forget_issued_nonces();

// Copies the digest, then SM_auth_reset.
void SM_auth_init(SmLoginContext* context, bool initiator, const BYTE digest[SM_DIGEST_LENGTH]);
// State 3 (initiator) or 7 (responder), nonces zeroed, nothing received.
void SM_auth_reset(SmLoginContext* context, bool initiator);
// Wipes the digest, nonces and buffer; back to SM_AUTH_IDLE.
void SM_auth_clear(SmLoginContext* context);

// One step with the received bytes (the body of a type-3 message; may be a
// piece of a login message). Writes the login message to send back into
// `out` (SM_LOGIN_BUFFER bytes) with its length in *out_length (0: nothing
// to send). Returns SM_AUTH_CONTINUE, _DONE (state 0), _WRONG or _ERROR.
int SM_auth_state_machine(SmLoginContext* context, BYTE* out, int* out_length, const BYTE* data, int count);
