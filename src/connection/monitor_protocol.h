#pragma once
// Wire constants of the session-monitor channel, shared by the device's
// server and the console tool (tools/sm_console): the 16-byte frame header,
// the message types, the fixed login texts and the size limits. Both ends
// must agree on every value here.

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t SM_HEADER_SIZE = 16;     // header-size word of every frame
constexpr std::uint16_t SM_DEFAULT_PORT = 4420;  // when the configuration names none

// Message types (little-endian 32-bit in the header).
constexpr std::uint32_t SM_VERSION = 1;            // version text "1.20-06"
constexpr std::uint32_t SM_PASSWORD_FLAG = 2;      // 32-bit password-required flag; starts the login
constexpr std::uint32_t SM_LOGIN_STEP = 3;         // a login message
constexpr std::uint32_t SM_SSL_REQUEST = 4;        // SSL request; 32-bit SSL-available answer
constexpr std::uint32_t SM_KEY_EXCHANGE = 5;       // 16-byte nonce each way, then RC4 both ways
constexpr std::uint32_t SM_KEEP_ALIVE = 10;        // device every 30 s; the console answers
constexpr std::uint32_t SM_ECHO = 11;              // answered with an empty type 11
constexpr std::uint32_t SM_REMOTE_CONTROL = 20;    // 32-bit flag
constexpr std::uint32_t SM_TRAFFIC_TRACE = 21;     // 32-bit value
constexpr std::uint32_t SM_SESSION_RANGE = 40;     // four 32-bit values
constexpr std::uint32_t SM_CURSOR = 41;            // row, column bytes
constexpr std::uint32_t SM_SESSION_DUMP = 42;      // the session's record
constexpr std::uint32_t SM_SCREEN_5250_DUMP = 46;  // emulation records: empty when the session has none
constexpr std::uint32_t SM_DSPT_DUMP = 47;
constexpr std::uint32_t SM_STREAM_5250_DUMP = 48;
constexpr std::uint32_t SM_SESSION_3270_DUMP = 49;
constexpr std::uint32_t SM_EMULATOR_DUMP = 51;
constexpr std::uint16_t SM_EMULATOR_RECORD_SIZE = 60;  // the emulator record before its two texts
constexpr std::uint32_t SM_NETWORK_STATE = 53;     // 32-bit network wait state
constexpr std::uint32_t SM_CONFIG_DUMP = 50;       // the terminal configuration image
constexpr std::uint32_t SM_ACTIVE_SESSION = 54;    // the active session (header's session field)
constexpr std::uint32_t SM_PROFILE_LIST = 55;      // host profiles
constexpr std::uint32_t SM_SCRIPTS_DOWNLOAD = 70;  // 12-byte chunk head {transfer, chunk, count}, data
constexpr std::uint32_t SM_SCRIPTS_UPLOAD = 71;    // the same, from the console
constexpr std::uint32_t SM_SCRIPT_SLOTS = 72;      // console: report the script slots of every session
constexpr std::uint32_t SM_TERMINAL_ID = 56;       // the device-management terminal identifier
constexpr std::uint32_t SM_KEY = 80;               // 16-bit key code
constexpr std::uint32_t SM_SCAN = 83;              // device: 32-bit scan source, then the scanned bytes
constexpr std::uint32_t SM_TEXT = 84;              // device: text and its NUL; console: count, bytes
constexpr std::uint32_t SM_VIEW = 86;              // view column, row, visible columns, rows
constexpr std::uint32_t SM_CHOOSE_PROFILE = 87;    // console: 32-bit profile index to apply and connect
constexpr std::uint32_t SM_CLOSED = 88;            // device: status text; console: close the connection
constexpr std::uint32_t SM_CLOSED_FLAGGED = 89;    // the same with the close flag set
constexpr std::uint32_t SM_MESSAGE_BOX = 90;       // 16-byte head, text, caption
constexpr std::uint32_t SM_MESSAGE_ANSWER = 91;    // answer value, answer identifier
constexpr std::uint32_t SM_INPUT_BOX = 92;         // an input box: 36-byte head, prompt, caption, default
constexpr std::uint32_t SM_INPUT_ANSWER = 93;      // reserved, identifier, maximum, accepted, text
constexpr std::uint32_t SM_HOST_DATA = 100;        // bytes read from the host
constexpr std::uint32_t SM_MESSAGE_SCREEN = 120;   // 16-bit count, 16-bit bytes per line, 32-bit flag, lines
constexpr std::uint32_t SM_RUN_SCRIPT = 121;       // console: 32-bit value (ignored), script name
constexpr std::uint32_t SM_CANCEL_SCRIPT = 122;    // console: 32-bit script slot of the session
constexpr std::uint32_t SM_LIST_BUTTONS = 130;     // console: one 131 for each on-screen button
constexpr std::uint32_t SM_BUTTON_CREATED = 131;   // button record
constexpr std::uint32_t SM_BUTTON_REMOVED = 132;   // 16-bit button id
constexpr std::uint32_t SM_COMMAND = 133;          // console: 16-bit menu command id
constexpr std::uint32_t SM_SIGNAL_LEVEL = 140;     // 32-bit signal indicator level (0-4, -1 none)
constexpr std::uint32_t SM_BATTERY_LEVEL = 141;    // 32-bit battery indicator level (0-4, -1 none)
constexpr std::uint32_t SM_WEB_PAGE = 150;         // frame, URL, zeros to a multiple of 4, 32-bit length, data
constexpr std::uint32_t SM_WEB_FILE_PAGE = 151;    // device: a page read from a file, whole
constexpr std::uint32_t SM_WEB_CACHED_ITEM = 152;  // console: URL; device: URL, content type, data
constexpr std::uint32_t SM_WEB_EVENT = 153;        // device: 32-bit browser event code
constexpr std::uint32_t SM_WEB_FOCUS = 154;        // console: frame, element
constexpr std::uint32_t SM_WEB_FOCUS_AND_SET = 155;  // frame, element, value (with focus)
constexpr std::uint32_t SM_WEB_SET_VALUE = 156;      // frame, element, value (without focus)

// Size of the first part of a login message, and its three total lengths.
constexpr std::size_t SM_LOGIN_HEADER = 6;
constexpr std::size_t SM_LOGIN_WITH_NONCE = 22;
constexpr std::size_t SM_LOGIN_WITH_RESPONSE = 42;
constexpr std::size_t SM_LOGIN_BUFFER = 44;  // receive buffer; at most 42 bytes are stored
constexpr std::size_t SM_NONCE_LENGTH = 16;
constexpr std::size_t SM_DIGEST_LENGTH = 20;

// Login codes.
constexpr std::uint16_t SM_LOGIN_CONTINUE = 0;
constexpr std::uint16_t SM_LOGIN_SUCCESS = 1;
constexpr std::uint16_t SM_LOGIN_FAILURE = 2;  // wrong answer
constexpr std::uint16_t SM_LOGIN_ERROR = 3;    // protocol error

// The texts mixed into the digests: H = SHA-1(password, password text), the
// device's answer R(N) = SHA-1(N, H, response text) and the console's answer
// SHA-1(N, H, console response text). The two answers differ so that one
// side's answer is never a valid answer of the other: otherwise a console
// without the password could have a device (this one on a second
// connection, or another device with the same password) answer the
// device's own challenge. Changing any text breaks every console.
inline constexpr char SM_PASSWORD_TEXT[] = "kelvara-monitor-password:";
inline constexpr char SM_RESPONSE_TEXT[] = "kelvara-monitor-response-v1.0";
inline constexpr char SM_CONSOLE_RESPONSE_TEXT[] = "kelvara-monitor-console-v2.00";
static_assert(sizeof(SM_PASSWORD_TEXT) - 1 == 25);
static_assert(sizeof(SM_RESPONSE_TEXT) - 1 == 29);
static_assert(sizeof(SM_CONSOLE_RESPONSE_TEXT) - 1 == 29);

// Body limits: a console that is not logged in needs at most a 42-byte login
// message, so anything above 64 bytes before login is an attack on memory.
// Logged in, the largest body a console sends is a scripts-file chunk or a
// box text, far below 1 MiB.
constexpr std::uint32_t SM_BODY_LIMIT_BEFORE_LOGIN = 64;
constexpr std::uint32_t SM_BODY_LIMIT = 1024 * 1024;
