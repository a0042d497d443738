#pragma once
// The proxy handshake reply parser as the connection state machine uses it.
//
// Until the proxy handshake is built, the parser checks only the reply's
// shape: a first piece of at least 10 bytes beginning "*HSP00" with a 6-digit
// length, the rest collected in the session's proxy reply, then "status" not
// 0 accepts. The real parser also checks the keyed digest, sets up the session
// cipher, stores the proxy session id and takes the framing protocol.

#include "platform/win_types.h"

constexpr int PROXY_ERROR_TEXT_SIZE = 200;

// Called with the first 10 bytes, then with exactly the bytes still expected.
// True when the reply (so far) is acceptable; *remaining gets the bytes still
// expected. On a refusal error_text (200 bytes) may hold a text with one %s
// for the session's display name.
bool Parse_proxy_handshake(int session, const BYTE* data, int count, int* remaining, char* error_text);

// Replaces the values of "sshpassword" and "sshkey" in a handshake text by
// '*', for dumps of the request. True when anything was masked.
bool Proxy_mask_handshake_secrets(BYTE* text, int length);
