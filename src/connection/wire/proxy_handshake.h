#pragma once
// The proxy handshake: the request a session sends right after its
// connection to the proxy is up, and the parser of the proxy's reply.
//
// Text: "*HSP", a 6-digit count of the characters after the first 10, a
// 32-digit keyed MD5 digest, then key;value; pairs from position 42.

#include "platform/win_types.h"

#include <string>

constexpr int PROXY_ERROR_TEXT_SIZE = 200;
constexpr int PROXY_HANDSHAKE_PREFIX = 10;       // "*HSP" and the 6-digit length
constexpr int PROXY_HANDSHAKE_KEYS_START = 42;   // after the 32-digit digest field
constexpr int PROXY_REPLY_LIMIT = 64 * 1024;     // longest reply accepted
constexpr int PROXY_NONCE_LENGTH = 8;
constexpr int PROXY_ENCRYPTION_KEY_LENGTH = 20;
constexpr int PROXY_SESSION_ID_MAX = 32;         // characters of a proxy session id

// The request for the session's current host entry. Empty when it cannot be
// sent; error_text (200 bytes, may be null) then holds a text with one %s
// for the session's display name, or stays empty.
std::string Build_proxy_handshake(int session, char* error_text);

// Called with the first 10 bytes, then with exactly the bytes still expected.
// True when the reply (so far) is acceptable; *remaining gets the bytes still
// expected. On a refusal error_text (200 bytes) may hold a text with one %s
// for the session's display name.
bool Parse_proxy_handshake(int session, const BYTE* data, int count, int* remaining, char* error_text);

// The value of `key` in a handshake text; false when missing or not shorter
// than `size`.
bool Get_handshake_value(const char* text, const char* key, char* out, int size);

// Lower-case hexadecimal digits of the bytes.
std::string Hex_text(const BYTE* data, int length);
// The field cipher: RC4 keyed from SHA-1(name, 20-byte key, 8-byte nonce),
// over the bytes and `fill` zero bytes, as hexadecimal digits.
std::string Encipher_field_hex(const char* name, const BYTE* key, const BYTE* nonce, const BYTE* data, int length,
                               int fill);
// Deciphers (or enciphers: the cipher is its own inverse) a hexadecimal
// session id in place. False when the text is not hexadecimal digits.
bool Recipher_session_id(std::string* hex, const BYTE* key, const BYTE* nonce);
// Cryptographically strong random bytes for the nonces.
bool Fill_random_bytes(BYTE* out, int length);

// Replaces the values of "sessionid", "sshpassword" and "sshkey" in a
// handshake text by '*', for log lines and dumps. True when anything was
// masked.
bool Proxy_mask_handshake_secrets(BYTE* text, int length);
