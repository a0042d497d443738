#pragma once
// The entry points of the SSH extension module as the program binds them by
// name, its result codes and console markers. Shared by the wrapper
// (connection layer) and the module itself (extensions/tunvex), so both
// sides agree on every argument list.

#include "platform/win_types.h"

#include <cstdint>

// Results of the data calls.
constexpr int SSH_MODULE_OK = 0;
constexpr int SSH_MODULE_ERROR = 1;      // the connection failed; the handle only closes now
constexpr int SSH_MODULE_UNBOUND = 1001;  // the wrapper's answer when the export is missing
constexpr int SSH_MODULE_CLOSED = 1002;   // the channel closed

// The tunnel form's console: the module writes these lines, and nothing the
// server sends, to what SSH_ReceiveData returns until the tunnel is ready.
inline constexpr const char* SSH_MARKER_CONNECTED = "*** Connected ***";
inline constexpr const char* SSH_MARKER_ABORTED = "*** Aborted ***";

// Callbacks the module is given. Texts are multibyte. The prompt callbacks
// hold the default answer in `buffer` on entry and the answer on return:
// 1 answered, 0 cancelled, -1 the program is quitting.
using SshMessageBoxFn = int (*)(void* window, const char* text, const char* caption, UINT style);
using SshPromptFn = int (*)(char* buffer, int size, const char* prompt);

using SshInitializeFn = int (*)();
using SshShutdownFn = void (*)();
using SshOpenConnectionFn = void* (*)(void* window, const char* settings, SshMessageBoxFn message_box,
                                      SshPromptFn user_name, void* reserved1, SshPromptFn passphrase,
                                      void* reserved2);
using SshTestConnectionFn = int (*)(void* handle);
using SshCloseConnectionFn = void (*)(void* handle);
using SshSendDataFn = int (*)(void* handle, const void* data, int length);
using SshReceiveDataFn = int (*)(void* handle, void* buffer, int size, int* received);
using SshAddRandomDataFn = void (*)(const void* data, int length);
using SshAddRandomEventFn = void (*)(UINT message, std::uintptr_t wparam, std::intptr_t lparam);
// Our own addition: moves the connection's traffic one step without
// blocking (the tunnel form's forwarded bytes, key exchange, re-keying).
using SshServiceConnectionFn = void (*)(void* handle);

inline constexpr const char* SSH_EXPORT_INITIALIZE = "SSH_Initialize";
inline constexpr const char* SSH_EXPORT_SHUTDOWN = "SSH_Shutdown";
inline constexpr const char* SSH_EXPORT_OPEN_CONNECTION = "SSH_OpenConnection";
inline constexpr const char* SSH_EXPORT_TEST_CONNECTION = "SSH_TestConnection";
inline constexpr const char* SSH_EXPORT_CLOSE_CONNECTION = "SSH_CloseConnection";
inline constexpr const char* SSH_EXPORT_SEND_DATA = "SSH_SendData";
inline constexpr const char* SSH_EXPORT_RECEIVE_DATA = "SSH_ReceiveData";
inline constexpr const char* SSH_EXPORT_ADD_RANDOM_DATA = "SSH_AddRandomData";
inline constexpr const char* SSH_EXPORT_ADD_RANDOM_EVENT = "SSH_AddRandomEvent";
inline constexpr const char* SSH_EXPORT_SERVICE_CONNECTION = "SSH_ServiceConnection";

// Keys of ours that follow the table's keys in the settings block: the
// known-hosts file and the credential file (absolute paths), and the
// session's screen size for the login form's pty (decimal; absent or 0
// gives 80 x 24).
inline constexpr const char* SSH_KEY_KNOWN_HOSTS_FILE = "KnownHostsFile";
inline constexpr const char* SSH_KEY_CREDENTIAL_FILE = "CredentialFile";
inline constexpr const char* SSH_KEY_TERMINAL_COLUMNS = "TerminalColumns";
inline constexpr const char* SSH_KEY_TERMINAL_ROWS = "TerminalRows";
inline constexpr const char* SSH_KNOWN_HOSTS_FILE = "known_hosts";
