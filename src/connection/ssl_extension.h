#pragma once
// The wrapper of the SSL extension module: binds its exports, starts it with
// the configuration folder's certificate list, and registers its connection
// calls with the tunnel layer, through which the TCP library and the session
// monitor open, test and close SSL connections. One object, kept by the
// program from start-up to exit. User-interface thread only.

#include "connection/wire/ssl_module.h"
#include "connection/wire/tunnel.h"
#include "foundation/extension_interface.h"

#include <string>

class CSslExtensionInterface : public CTelnetExtensionInterface {
public:
    // Factory of extension type 5: null when memory is short.
    static CTelnetExtensionInterface* Create();

    // Takes the certificate-list path: "CertList.pem" of the configuration
    // folder when it exists now, else empty.
    CSslExtensionInterface();
    // Unregisters the calls from the tunnel layer when they are ours.
    ~CSslExtensionInterface() override;

    // Each binds the base, then this wrapper's exports (a load by path binds
    // twice; the module is started once). 0 when the base failed.
    bool Initialize(HMODULE module, bool owns) override;
    bool Load(const char16_t* path) override;

    // Binds the twelve exports; 0 on a missing required one; then starts the
    // module. 1 when bound and started.
    int BindExports();
    // The initialised flag: starts the module once.
    int InitializeModule();
    void Shutdown();
    void UpdateCertList();

    void* OpenConnection(SOCKET s, int verify, int role, const char* peer);
    // 1 when the export is not bound.
    int TestConnection(void* handle);
    void CloseConnection(void* handle);
    int SendData(void* handle, const void* data, int length);
    int ReceiveData(void* handle, void* buffer, int size, int* received);
    void AddRandomEvent(UINT message, std::uintptr_t wparam, std::intptr_t lparam);

    int IsInitialized() const { return m_nInitialized; }
    const std::string& CertListPath() const { return m_sCertListPath; }

private:
    void RegisterCalls();

    int m_nInitialized = 0;
    SslInitializeFn m_pfnInitialize = nullptr;
    SslUpdateCertListFn m_pfnUpdateCertList = nullptr;
    SslShutdownFn m_pfnShutdown = nullptr;
    SslIsValidCertListFn m_pfnIsValidCertList = nullptr;
    SslOpenConnectionFn m_pfnOpenConnection = nullptr;
    SslAcceptConnectionFn m_pfnAcceptConnection = nullptr;
    SslTestConnectionFn m_pfnTestConnection = nullptr;
    SslCloseConnectionFn m_pfnCloseConnection = nullptr;
    SslSendDataFn m_pfnSendData = nullptr;
    SslReceiveDataFn m_pfnReceiveData = nullptr;
    SslAddRandomDataFn m_pfnAddRandomData = nullptr;
    SslAddRandomEventFn m_pfnAddRandomEvent = nullptr;
    SslSetConfigFolderFn m_pfnSetConfigFolder = nullptr;
    SslSetLegacyCiphersFn m_pfnSetLegacyCiphers = nullptr;
    SslGetPeerVerificationFn m_pfnGetPeerVerification = nullptr;
    SslHasBufferedDataFn m_pfnHasBufferedData = nullptr;
    SslGetFailureReasonFn m_pfnGetFailureReason = nullptr;
    std::string m_sCertListPath;  // at most 260 bytes; empty without a list
    TunnelModuleCalls m_Calls{};
};

// The program's one SSL wrapper while it is loaded (set by BindExports,
// cleared by the destructor), for the callers outside the tunnel layer:
// the message loop's random events, the profile editor's exit, shutdown.
CSslExtensionInterface* Ssl_extension();
