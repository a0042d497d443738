// The SSL extension module's wrapper and its registration with the tunnel
// layer.
#include "connection/ssl_extension.h"

#include "connection/connection_folders.h"
#include "foundation/log.h"
#include "foundation/utilities.h"
#include "platform/files.h"

#include <new>

namespace {

// The certificate-list path the module is given is at most this long.
constexpr std::size_t CERT_LIST_PATH_LIMIT = 260;

// Set at the end of a successful bind and not in the constructor, so a wrapper whose module never
// started is not handed out by Ssl_extension().
CSslExtensionInterface* g_pSsl = nullptr;

// The cast is unchecked: the type named at each use has to match the export's real signature, and
// a mismatch would show only when the pointer is called.
template <typename Fn>
Fn bind_as(void* address) {
    return reinterpret_cast<Fn>(address);
}

}  // namespace

CTelnetExtensionInterface* CSslExtensionInterface::Create() { return new (std::nothrow) CSslExtensionInterface(); }

// The folder is searched once, here. A list that appears later is not noticed by this object, and
// a path over the limit is treated as if there were no list.
CSslExtensionInterface::CSslExtensionInterface() {
    const std::string folder = Connection_config_folder();
    const auto found = FindFileNoCase(folder, SSL_CERT_LIST_FILE);
    if (found && found->size() <= CERT_LIST_PATH_LIMIT) m_sCertListPath = *found;
}

CSslExtensionInterface::~CSslExtensionInterface() {
    // Before the base releases the module.
    Shutdown();
    // The tunnel layer holds a pointer to a member of this object, so it must be withdrawn before
    // the object goes. The comparison leaves another wrapper's registration alone.
    if (Ssl_extension_calls() == &m_Calls) Set_ssl_extension_calls(nullptr);
    if (g_pSsl == this) g_pSsl = nullptr;
}

bool CSslExtensionInterface::Initialize(HMODULE module, bool owns) {
    if (!CTelnetExtensionInterface::Initialize(module, owns)) return false;
    return BindExports() != 0;
}

bool CSslExtensionInterface::Load(const char16_t* path) {
    if (!CTelnetExtensionInterface::Load(path)) return false;
    // The result can be false although the base has loaded the module, when a required export is
    // missing or the start fails.
    return BindExports() != 0;
}

// Binding again only overwrites the pointers with a fresh lookup; m_nInitialized keeps the module
// from being started a second time.
int CSslExtensionInterface::BindExports() {
    m_pfnInitialize = bind_as<SslInitializeFn>(BindExport(SSL_EXPORT_INITIALIZE));
    m_pfnUpdateCertList = bind_as<SslUpdateCertListFn>(BindExport(SSL_EXPORT_UPDATE_CERT_LIST));
    m_pfnShutdown = bind_as<SslShutdownFn>(BindExport(SSL_EXPORT_SHUTDOWN));
    m_pfnIsValidCertList = bind_as<SslIsValidCertListFn>(BindExport(SSL_EXPORT_IS_VALID_CERT_LIST));
    m_pfnOpenConnection = bind_as<SslOpenConnectionFn>(BindExport(SSL_EXPORT_OPEN_CONNECTION));
    m_pfnAcceptConnection = bind_as<SslAcceptConnectionFn>(BindExport(SSL_EXPORT_ACCEPT_CONNECTION));
    m_pfnTestConnection = bind_as<SslTestConnectionFn>(BindExport(SSL_EXPORT_TEST_CONNECTION));
    m_pfnCloseConnection = bind_as<SslCloseConnectionFn>(BindExport(SSL_EXPORT_CLOSE_CONNECTION));
    m_pfnSendData = bind_as<SslSendDataFn>(BindExport(SSL_EXPORT_SEND_DATA));
    m_pfnReceiveData = bind_as<SslReceiveDataFn>(BindExport(SSL_EXPORT_RECEIVE_DATA));
    m_pfnAddRandomData = bind_as<SslAddRandomDataFn>(BindExport(SSL_EXPORT_ADD_RANDOM_DATA));
    m_pfnAddRandomEvent = bind_as<SslAddRandomEventFn>(BindExport(SSL_EXPORT_ADD_RANDOM_EVENT));
    m_pfnSetConfigFolder = bind_as<SslSetConfigFolderFn>(BindExport(SSL_EXPORT_SET_CONFIG_FOLDER));
    m_pfnSetLegacyCiphers = bind_as<SslSetLegacyCiphersFn>(BindExport(SSL_EXPORT_SET_LEGACY_CIPHERS));
    m_pfnGetPeerVerification = bind_as<SslGetPeerVerificationFn>(BindExport(SSL_EXPORT_GET_PEER_VERIFICATION));
    m_pfnHasBufferedData = bind_as<SslHasBufferedDataFn>(BindExport(SSL_EXPORT_HAS_BUFFERED_DATA));
    m_pfnGetFailureReason = bind_as<SslGetFailureReasonFn>(BindExport(SSL_EXPORT_GET_FAILURE_REASON));
    // Opening, testing, closing and moving data cannot work without these six. The other pointers
    // may stay null and are tested before this wrapper calls them.
    if (!m_pfnInitialize || !m_pfnOpenConnection || !m_pfnTestConnection || !m_pfnCloseConnection ||
        !m_pfnSendData || !m_pfnReceiveData) {
        LogLine(3, LOG_EXTENSIONS, "SSL extension lacks a required export; not bound");
        return 0;
    }
    if (!InitializeModule()) {
        LogLine(3, LOG_EXTENSIONS, "SSL extension did not start");
        return 0;
    }
    // Registration comes after the start, so the tunnel layer is not given the calls of a module
    // that failed to start.
    RegisterCalls();
    return 1;
}

// The folder and the cipher choice are handed over before the module's initialise call. A failed
// start leaves the flag at 0, so a later call tries again.
int CSslExtensionInterface::InitializeModule() {
    if (m_pfnInitialize && !m_nInitialized) {
        if (m_pfnSetConfigFolder) m_pfnSetConfigFolder(Connection_config_folder().c_str());
        // The program key's "SslLegacyCiphers" value 1 brings back the
        // library's whole list for a host that offers nothing better.
        std::u16string legacy;
        // Only the exact text "1" switches the list on; a missing value or other text leaves the
        // module's default.
        if (m_pfnSetLegacyCiphers && ReadProgramRegistryString(nullptr, u"SslLegacyCiphers", legacy) && legacy == u"1") {
            m_pfnSetLegacyCiphers(1);
            LogLine(2, LOG_EXTENSIONS, "SSL: the legacy cipher list is offered (SslLegacyCiphers)");
        }
        // A null path stands for no certificate list, in which case the log line below names the
        // system's store as the source of trust.
        m_nInitialized = m_pfnInitialize(m_sCertListPath.empty() ? nullptr : m_sCertListPath.c_str());
        if (m_nInitialized)
            LogLine(1, LOG_EXTENSIONS, "SSL extension started; trust anchors: %s",
                    m_sCertListPath.empty() ? "the system's store" : m_sCertListPath.c_str());
    }
    return m_nInitialized;
}

// The table is registered by address, so it has to live as long as the registration does. Optional
// exports that were not found are passed on as null entries.
void CSslExtensionInterface::RegisterCalls() {
    m_Calls.open = m_pfnOpenConnection;
    m_Calls.test = m_pfnTestConnection;
    m_Calls.send = m_pfnSendData;
    m_Calls.receive = m_pfnReceiveData;
    m_Calls.close = m_pfnCloseConnection;
    m_Calls.service = nullptr;
    m_Calls.peer_verification = m_pfnGetPeerVerification;
    m_Calls.buffered = m_pfnHasBufferedData;
    m_Calls.failure_reason = m_pfnGetFailureReason;
    Set_ssl_extension_calls(&m_Calls);
    g_pSsl = this;
}

void CSslExtensionInterface::Shutdown() {
    if (m_pfnShutdown && m_nInitialized) {
        m_pfnShutdown();
        // With the flag cleared, a second call, such as the destructor's after an explicit
        // shutdown, does nothing, and InitializeModule could start the module again.
        m_nInitialized = 0;
    }
}

void CSslExtensionInterface::UpdateCertList() {
    if (m_pfnUpdateCertList && !m_sCertListPath.empty()) m_pfnUpdateCertList(m_sCertListPath.c_str());
}

void* CSslExtensionInterface::OpenConnection(SOCKET s, int verify, int role, const char* peer) {
    return m_pfnOpenConnection ? m_pfnOpenConnection(s, verify, role, peer) : nullptr;
}

int CSslExtensionInterface::TestConnection(void* handle) {
    return m_pfnTestConnection ? m_pfnTestConnection(handle) : 1;
}

void CSslExtensionInterface::CloseConnection(void* handle) {
    if (m_pfnCloseConnection) m_pfnCloseConnection(handle);
}

int CSslExtensionInterface::SendData(void* handle, const void* data, int length) {
    return m_pfnSendData ? m_pfnSendData(handle, data, length) : 1;
}

int CSslExtensionInterface::ReceiveData(void* handle, void* buffer, int size, int* received) {
    // When the export is not bound, *received is left as it was, so the caller must look at the
    // result first.
    return m_pfnReceiveData ? m_pfnReceiveData(handle, buffer, size, received) : 1;
}

void CSslExtensionInterface::AddRandomEvent(UINT message, std::uintptr_t wparam, std::intptr_t lparam) {
    if (m_pfnAddRandomEvent) m_pfnAddRandomEvent(message, wparam, lparam);
}

CSslExtensionInterface* Ssl_extension() { return g_pSsl; }
