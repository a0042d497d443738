#pragma once
// The wrapper of the SSH extension module: binds its exports, starts it,
// turns a session's SSH settings into the module's settings block, and
// opens a session's SSH connection in the login or the tunnel form. One
// object, kept by the program from start-up to exit. User-interface thread
// only.

#include "connection/wire/ssh_module.h"
#include "connection/wire/tunnel.h"
#include "foundation/extension_interface.h"
#include "foundation/terminal_config.h"
#include "session/host_link_record.h"

#include <string>

class CSshExtensionInterface : public CTelnetExtensionInterface {
public:
    // Factory of extension type 7: null when memory is short.
    static CTelnetExtensionInterface* Create();

    CSshExtensionInterface() = default;
    // Unregisters the calls from the tunnel layer when they are ours.
    ~CSshExtensionInterface() override;

    // Each binds the base, then this wrapper's exports (a load by path binds
    // twice; the module is started once). 0 when the base failed.
    bool Initialize(HMODULE module, bool owns) override;
    bool Load(const char16_t* path) override;

    // Binds the exports; 0 on a missing required one; then starts the
    // module. 1 when bound and started.
    int BindExports();
    // The initialised flag: starts the module once.
    int InitializeModule();
    void Shutdown();

    // Null when unbound.
    void* OpenConnection(const char* settings, SshMessageBoxFn message_box, SshPromptFn user_name,
                         SshPromptFn passphrase);
    // 1001 when the export is not bound.
    int TestConnection(void* handle);
    int SendData(void* handle, const void* data, int length);
    int ReceiveData(void* handle, void* buffer, int size, int* received);
    void CloseConnection(void* handle);
    void AddRandomEvent(UINT message, std::uintptr_t wparam, std::intptr_t lparam);

    // The session's SSH connection, null on any failure. The login form
    // returns at once and leaves *local_port untouched; the tunnel form
    // waits (pumping messages) for the module's console to report the
    // tunnel, then writes its local port.
    TunnelConnection* ConnectSession(int session, TelnetSession* t, TerminalConfig* config, unsigned* local_port);

    int IsInitialized() const { return m_nInitialized; }

private:
    void RegisterCalls();

    int m_nInitialized = 0;
    SshInitializeFn m_pfnInitialize = nullptr;
    SshShutdownFn m_pfnShutdown = nullptr;
    SshOpenConnectionFn m_pfnOpenConnection = nullptr;
    SshTestConnectionFn m_pfnTestConnection = nullptr;
    SshCloseConnectionFn m_pfnCloseConnection = nullptr;
    SshSendDataFn m_pfnSendData = nullptr;
    SshReceiveDataFn m_pfnReceiveData = nullptr;
    SshAddRandomDataFn m_pfnAddRandomData = nullptr;
    SshAddRandomEventFn m_pfnAddRandomEvent = nullptr;
    SshServiceConnectionFn m_pfnServiceConnection = nullptr;
    TunnelModuleCalls m_Calls{};
};

// The program's one SSH wrapper while it is loaded.
CSshExtensionInterface* Ssh_extension();

// The connection manager's entry: null without a loaded module.
TunnelConnection* Open_ssh_session(int session, TelnetSession* t, TerminalConfig* config, unsigned* local_port);

using SshTunnelPortChooser = unsigned (*)(int session);
struct SshExtensionHooks {
    // Tests: the local port a tunnel forwards from, in place of one the
    // kernel picks (null: the kernel's).
    SshTunnelPortChooser Choose_tunnel_port = nullptr;
};
SshExtensionHooks& Ssh_extension_hooks();

// The callbacks handed to the module.
int SshMessageBoxCallback(void* window, const char* text, const char* caption, UINT style);
int SshUserNameCallback(char* buffer, int size, const char* prompt);
int SshPassphraseCallback(char* buffer, int size, const char* prompt);

// Watches the module's console for the two markers across reads: a marker
// cut between two reads is still found. Only the bytes fed count.
class CSshConsoleWatch {
public:
    enum Result { WAITING, CONNECTED, ABORTED };
    Result Feed(const char* data, int length);

private:
    std::string m_sTail;  // the last bytes of earlier reads, shorter than the longest marker
};

// How long the tunnel form waits for its marker, in ms.
constexpr DWORD SSH_TUNNEL_WAIT_MS = 120000;
// The read buffer of that wait (one byte more than a read may fill).
constexpr int SSH_CONSOLE_BUFFER = 1000;
