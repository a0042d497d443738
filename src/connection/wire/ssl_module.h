#pragma once
// The entry points of the SSL extension module as the program binds them by
// name, and the record of the peer check the module reports. Shared by the
// wrapper (connection layer) and the module itself (extensions/corvex), so
// both sides agree on every argument list.

#include "platform/socket.h"
#include "ssl_trust/ssl_peer_verification.h"
#include "platform/win_types.h"

#include <cstdint>

// Results of SSL_TestConnection.
constexpr int SSL_MODULE_ESTABLISHED = 0;
constexpr int SSL_MODULE_ERROR = 1;          // any value other than 0, 4 and 5 is an error
constexpr int SSL_MODULE_CLOSED = 2;         // SSL_ReceiveData: the peer closed the connection
constexpr int SSL_MODULE_NEGOTIATING = 4;
constexpr int SSL_MODULE_VERIFY_FAILED = 5;

// Roles of SSL_OpenConnection.
constexpr int SSL_ROLE_CLIENT = 0;   // a host session: we connected, we check the server
constexpr int SSL_ROLE_CONSOLE = 1;  // the session monitor's console: we accepted, we present a certificate

// The record of the peer check (SslPeerVerification) is in
// ssl_trust/ssl_peer_verification.h, beside the trust decision that reads it.

// Names of the certificate files the console role reads from the
// configuration folder.
inline constexpr const char* SSL_MONITOR_CERT_FILE = "MonitorCert.pem";
inline constexpr const char* SSL_MONITOR_KEY_FILE = "MonitorKey.pem";
inline constexpr const char* SSL_CERT_LIST_FILE = "CertList.pem";

using SslInitializeFn = int (*)(const char* cert_list_path);
using SslUpdateCertListFn = void (*)(const char* cert_list_path);
using SslShutdownFn = void (*)();
using SslIsValidCertListFn = int (*)(const char* cert_list_path);
using SslOpenConnectionFn = void* (*)(SOCKET s, int verify, int role, const char* peer);
using SslAcceptConnectionFn = void* (*)(SOCKET s);
using SslTestConnectionFn = int (*)(void* handle);
using SslCloseConnectionFn = void (*)(void* handle);
using SslSendDataFn = int (*)(void* handle, const void* data, int length);
using SslReceiveDataFn = int (*)(void* handle, void* buffer, int size, int* received);
using SslAddRandomDataFn = void (*)(const void* data, int length);
using SslAddRandomEventFn = void (*)(UINT message, std::uintptr_t wparam, std::intptr_t lparam);
// Our own additions: where the console's certificate lives (called before
// SSL_Initialize), and the peer check of an established client connection
// (1 when a certificate was seen and the record filled, else 0).
using SslSetConfigFolderFn = void (*)(const char* folder);
using SslGetPeerVerificationFn = int (*)(void* handle, SslPeerVerification* out);
// TLS 1.2 offers forward-secret AEAD suites only unless this is called with 1
// before SSL_Initialize (for an old host that knows no other suite).
using SslSetLegacyCiphersFn = void (*)(int on);
// 1 when the connection holds bytes the socket no longer shows: decrypted
// data not yet handed over, or data still to be sent. The program then reads
// the connection without waiting for the socket to become readable.
using SslHasBufferedDataFn = int (*)(void* handle);
// Why a connection's handshake failed, in the user's words ("the host offers
// only TLS 1.0, which is refused"), as a NUL-ended text in `out` (`size`
// bytes at most); 1 when there was a reason to give, else 0.
using SslGetFailureReasonFn = int (*)(void* handle, char* out, int size);

inline constexpr const char* SSL_EXPORT_INITIALIZE = "SSL_Initialize";
inline constexpr const char* SSL_EXPORT_UPDATE_CERT_LIST = "SSL_UpdateCertList";
inline constexpr const char* SSL_EXPORT_SHUTDOWN = "SSL_Shutdown";
inline constexpr const char* SSL_EXPORT_IS_VALID_CERT_LIST = "SSL_IsValidCertList";
inline constexpr const char* SSL_EXPORT_OPEN_CONNECTION = "SSL_OpenConnection";
inline constexpr const char* SSL_EXPORT_ACCEPT_CONNECTION = "SSL_AcceptConnection";
inline constexpr const char* SSL_EXPORT_TEST_CONNECTION = "SSL_TestConnection";
inline constexpr const char* SSL_EXPORT_CLOSE_CONNECTION = "SSL_CloseConnection";
inline constexpr const char* SSL_EXPORT_SEND_DATA = "SSL_SendData";
inline constexpr const char* SSL_EXPORT_RECEIVE_DATA = "SSL_ReceiveData";
inline constexpr const char* SSL_EXPORT_ADD_RANDOM_DATA = "SSL_AddRandomData";
inline constexpr const char* SSL_EXPORT_ADD_RANDOM_EVENT = "SSL_AddRandomEvent";
inline constexpr const char* SSL_EXPORT_SET_CONFIG_FOLDER = "SSL_SetConfigFolder";
inline constexpr const char* SSL_EXPORT_GET_PEER_VERIFICATION = "SSL_GetPeerVerification";
inline constexpr const char* SSL_EXPORT_SET_LEGACY_CIPHERS = "SSL_SetLegacyCiphers";
inline constexpr const char* SSL_EXPORT_HAS_BUFFERED_DATA = "SSL_HasBufferedData";
inline constexpr const char* SSL_EXPORT_GET_FAILURE_REASON = "SSL_GetFailureReason";

// The peer text of a host session, "%d;%X:%s": session number from 1, port in
// hexadecimal, host name. Parsed by the module; false for text of any other
// shape (the host part must be 1 to 128 printable bytes without spaces).
struct SslPeerText {
    int session = 0;
    unsigned port = 0;
    char host[129] = {};
};
bool Parse_ssl_peer_text(const char* text, SslPeerText* out);
