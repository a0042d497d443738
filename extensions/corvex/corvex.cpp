// The SSL extension module: TLS over the program's non-blocking sockets, on
// OpenSSL 3.
//
// Client connections (role 0, host sessions) check the server's chain, dates
// and name against the trust anchors: the certificate list the program hands
// in when the deployment has one, else the system's store. With the verify
// flag set a failed check ends the handshake (result 5); without it the
// handshake completes and the program asks SSL_GetPeerVerification before it
// sends anything. Console connections (role 1, the session monitor) present
// the certificate and key kept in the configuration folder; there is no
// built-in key.
//
// The program calls every entry point on its user-interface thread. The
// trust anchors of the first client context are read on a thread of the
// module's own (the system's store is a bundle of some hundred certificates:
// tens of milliseconds of disk and parsing, at the program's start-up), and
// every use of that context waits for them first. The module never closes a
// socket: the program does, after the close_notify that SSL_CloseConnection
// sends.
#include "connection/wire/ssl_module.h"
#include "foundation/extension_interface.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#define CORVEX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD MODULE_LOG_MASK = LOG_EXTENSIONS | LOG_NETWORK;
// Bytes the program handed to SSL_SendData that the socket has not taken
// yet. A host that stops reading for this long is an error, not a reason to
// grow without end.
constexpr std::size_t PENDING_SEND_LIMIT = 1 << 20;
// The lowest security level we accept (Debian's default): 112-bit keys,
// no SHA-1 signatures, TLS 1.2 or later.
constexpr int MIN_SECURITY_LEVEL = 2;

LogLineFunction g_log_line = nullptr;
SSL_CTX* g_client_ctx = nullptr;
SSL_CTX* g_console_ctx = nullptr;
std::string g_config_folder;
int g_initialized = 0;
int g_legacy_ciphers = 0;

// TLS 1.2 suites offered: forward-secret key exchange and AEAD only (no
// static-RSA key exchange, no CBC with SHA-1). TLS 1.3 keeps its own list.
constexpr char TLS12_CIPHERS[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

template <typename... Args>
void log_line(DWORD level, const char* format, Args... args) {
    if (g_log_line) g_log_line(level, MODULE_LOG_MASK, format, args...);
}

// The oldest queued OpenSSL error as text (the queue is emptied).
std::string openssl_error_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "no further detail";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::string native_path(const char* path) {
    std::string p = path ? path : "";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// ---- A socket BIO whose writes never raise SIGPIPE (the stock one uses
// write(2), which kills the program when the host has gone).
BIO_METHOD* g_socket_method = nullptr;

int socket_bio_write(BIO* bio, const char* data, int length) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int socket_bio_read(BIO* bio, char* buffer, int size) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(fd, buffer, static_cast<std::size_t>(size), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long socket_bio_ctrl(BIO*, int command, long, void*) {
    // Writes go straight to the socket: there is nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int socket_bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO* new_socket_bio(SOCKET s) {
    if (!g_socket_method) {
        g_socket_method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kelvara socket");
        if (!g_socket_method) return nullptr;
        BIO_meth_set_write(g_socket_method, socket_bio_write);
        BIO_meth_set_read(g_socket_method, socket_bio_read);
        BIO_meth_set_ctrl(g_socket_method, socket_bio_ctrl);
        BIO_meth_set_create(g_socket_method, socket_bio_create);
    }
    BIO* bio = BIO_new(g_socket_method);
    if (bio) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(s)));
    return bio;
}

// ---- Contexts

void harden(SSL_CTX* ctx) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_get_security_level(ctx) < MIN_SECURITY_LEVEL) SSL_CTX_set_security_level(ctx, MIN_SECURITY_LEVEL);
    if (!g_legacy_ciphers && SSL_CTX_set_cipher_list(ctx, TLS12_CIPHERS) != 1)
        log_line(3, "SSL: the cipher list was not taken: %s", openssl_error_text().c_str());
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

// A client context without its trust anchors yet.
SSL_CTX* new_client_ctx() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        log_line(4, "SSL: no client context: %s", openssl_error_text().c_str());
        return nullptr;
    }
    harden(ctx);
    return ctx;
}

// The context trusts the given list, else the system's store. A list that
// cannot be read leaves the context trusting nothing: the deployment chose
// its anchors, so the system's are no stand-in.
void load_trust_anchors(SSL_CTX* ctx, const std::string& path) {
    if (!path.empty()) {
        if (SSL_CTX_load_verify_file(ctx, path.c_str()) != 1)
            log_line(4, "SSL: certificate list %s not read (%s); no server will be trusted", path.c_str(),
                     openssl_error_text().c_str());
        else
            log_line(1, "SSL: trusting the certificate list %s", path.c_str());
    } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        log_line(4, "SSL: the system's trust store was not found: %s", openssl_error_text().c_str());
    }
}

SSL_CTX* make_client_ctx(const char* cert_list_path) {
    SSL_CTX* ctx = new_client_ctx();
    if (ctx) load_trust_anchors(ctx, native_path(cert_list_path));
    return ctx;
}

// The thread reading the first client context's trust anchors. Nothing else
// touches that context until it is joined; the module's unloading joins it
// too, so its code never goes while the thread runs.
struct TrustLoader {
    std::thread thread;
    ~TrustLoader() { wait(); }
    void wait() {
        if (thread.joinable()) thread.join();
    }
};
TrustLoader g_trust_loader;

// The client context, its anchors read.
SSL_CTX* client_ctx() {
    g_trust_loader.wait();
    return g_client_ctx;
}

int no_passphrase(char*, int, int, void*) { return 0; }

// The console's key: refused unless it is a regular file of our own user
// that no one else may read or write.
EVP_PKEY* read_console_key(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        log_line(4, "SSL: console key %s cannot be opened (errno %d)", path.c_str(), errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0177) != 0) {
        log_line(4, "SSL: console key %s refused: it must be the user's own file with mode 0600", path.c_str());
        ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "r");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, no_passphrase, nullptr);
    std::fclose(file);
    if (!key) log_line(4, "SSL: console key %s not read: %s", path.c_str(), openssl_error_text().c_str());
    return key;
}

SSL_CTX* console_ctx() {
    if (g_console_ctx) return g_console_ctx;
    if (g_config_folder.empty()) {
        log_line(4, "SSL: no configuration folder for the console certificate");
        return nullptr;
    }
    const std::string cert = g_config_folder + "/" + SSL_MONITOR_CERT_FILE;
    const std::string key_path = g_config_folder + "/" + SSL_MONITOR_KEY_FILE;
    EVP_PKEY* key = read_console_key(key_path);
    if (!key) return nullptr;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    harden(ctx);
    const bool ok = SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) == 1 &&
                    SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    EVP_PKEY_free(key);
    if (!ok) {
        log_line(4, "SSL: console certificate %s not usable: %s", cert.c_str(), openssl_error_text().c_str());
        SSL_CTX_free(ctx);
        return nullptr;
    }
    g_console_ctx = ctx;
    return ctx;
}

// ---- Connections

struct Connection {
    SSL* ssl = nullptr;
    int role = SSL_ROLE_CLIENT;
    bool verify = false;
    bool no_name = false;    // no host name to check the certificate against
    bool established = false;
    int failed = 0;          // the final SSL_TestConnection result once the connection broke
    std::string pending;     // accepted by SSL_SendData, not yet taken by the socket
    int server_version = 0;  // the version the server's hello chose (0 before it)
    std::string reason;      // why the handshake failed, in the user's words
};

// Notes the version the server's hello chose, so a refusal can name it.
void note_server_hello(int write_p, int, int content_type, const void* buffer, std::size_t length, SSL*, void* arg) {
    auto* c = static_cast<Connection*>(arg);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (write_p || content_type != SSL3_RT_HANDSHAKE || length < 6 || bytes[0] != SSL3_MT_SERVER_HELLO) return;
    c->server_version = (bytes[4] << 8) | bytes[5];
}

std::string version_name(int version) {
    switch (version) {
    case SSL3_VERSION: return "SSL 3.0";
    case TLS1_VERSION: return "TLS 1.0";
    case TLS1_1_VERSION: return "TLS 1.1";
    case TLS1_2_VERSION: return "TLS 1.2";
    case TLS1_3_VERSION: return "TLS 1.3";
    default: return {};
    }
}

// The user's words for a failed handshake, from the first queued OpenSSL
// error (the queue is left as it is).
std::string failure_in_words(const Connection& c, long verify_result) {
    if (c.role == SSL_ROLE_CLIENT && verify_result != X509_V_OK)
        return std::string("the host's certificate is refused: ") + X509_verify_cert_error_string(verify_result);
    const unsigned long code = ERR_peek_error();
    const int reason = ERR_GET_REASON(code);
    switch (reason) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_UNSUPPORTED_SSL_VERSION:
    case SSL_R_VERSION_TOO_LOW: {
        // A host that answers with its hello names its version; one that
        // only refuses ours says no more than that it has none of them.
        const std::string offered = version_name(c.server_version);
        if (!offered.empty() && c.server_version < TLS1_2_VERSION)
            return "the host offers only " + offered + ", which is refused (TLS 1.2 or later is required)";
        return "the host offers only TLS versions older than 1.2, which are refused (TLS 1.2 or later is required)";
    }
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        return "the host offers no cipher this program accepts";
    case SSL_R_CERTIFICATE_VERIFY_FAILED:
        return "the host's certificate could not be verified";
    case SSL_R_CA_MD_TOO_WEAK:
    case SSL_R_EE_KEY_TOO_SMALL:
    case SSL_R_CA_KEY_TOO_SMALL:
    case SSL_R_DH_KEY_TOO_SMALL:
        return "the host's keys are too weak and are refused";
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return "the host closed the connection during the TLS handshake";
    default:
        break;
    }
    if (code == 0) return "the host closed the connection during the TLS handshake";
    const char* text = ERR_reason_error_string(code);
    return std::string("the TLS handshake failed (") + (text ? text : "no further detail") + ")";
}

bool is_ip_literal(const char* host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host, buffer) == 1 || inet_pton(AF_INET6, host, buffer) == 1;
}

// Writes what is pending; false when the connection broke.
bool flush_pending(Connection& c) {
    while (!c.pending.empty()) {
        const int n = SSL_write(c.ssl, c.pending.data(), static_cast<int>(c.pending.size()));
        if (n > 0) {
            c.pending.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        const int error = SSL_get_error(c.ssl, n);
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) return true;
        log_line(3, "SSL: write failed: %s", openssl_error_text().c_str());
        c.failed = SSL_MODULE_ERROR;
        return false;
    }
    return true;
}

void fill_text(char* target, std::size_t size, const std::string& text) {
    std::snprintf(target, size, "%s", text.c_str());
}

std::string name_text(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, length > 0 ? static_cast<std::size_t>(length) : 0);
    BIO_free(bio);
    return text;
}

std::string fingerprint_text(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) != 1) return {};
    static const char HEX[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i) text += ':';
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 15];
    }
    return text;
}

}  // namespace

// ---- Module identity

CORVEX_EXPORT DWORD GetTelnetExtensionType() { return 5; }

CORVEX_EXPORT std::intptr_t GetExtensionInfo(std::intptr_t) {
    // The library's version text, for the About box and the logs.
    return reinterpret_cast<std::intptr_t>(OpenSSL_version(OPENSSL_VERSION));
}

CORVEX_EXPORT BOOL UnloadWhenDone() { return 1; }

CORVEX_EXPORT void QVLoggerDLLInit(void*, LogWriteFunction, LogLineFunction log, LogTraceFunction,
                                   LogHexDumpFunction) {
    g_log_line = log;
}

// ---- The SSL entry points

CORVEX_EXPORT void SSL_SetConfigFolder(const char* folder) { g_config_folder = native_path(folder); }

CORVEX_EXPORT void SSL_SetLegacyCiphers(int on) { g_legacy_ciphers = on ? 1 : 0; }

CORVEX_EXPORT int SSL_Initialize(const char* cert_list_path) {
    if (g_initialized) return g_initialized;
    g_client_ctx = new_client_ctx();
    g_initialized = g_client_ctx ? 1 : 0;
    if (!g_initialized) return 0;
    log_line(1, "SSL: started with %s", OpenSSL_version(OPENSSL_VERSION));
    const std::string path = native_path(cert_list_path);
    SSL_CTX* ctx = g_client_ctx;
    try {
        g_trust_loader.thread = std::thread([ctx, path] { load_trust_anchors(ctx, path); });
    } catch (const std::system_error&) {
        load_trust_anchors(ctx, path);  // no thread to be had: read them here
    }
    return g_initialized;
}

CORVEX_EXPORT void SSL_UpdateCertList(const char* cert_list_path) {
    if (!g_initialized) return;
    // Connections already open keep the context they were made with.
    SSL_CTX* fresh = make_client_ctx(cert_list_path);
    if (!fresh) return;
    SSL_CTX_free(client_ctx());
    g_client_ctx = fresh;
}

CORVEX_EXPORT void SSL_Shutdown() {
    // The program has closed every connection by now.
    SSL_CTX_free(client_ctx());
    SSL_CTX_free(g_console_ctx);
    BIO_meth_free(g_socket_method);
    g_client_ctx = nullptr;
    g_console_ctx = nullptr;
    g_socket_method = nullptr;
    g_initialized = 0;
}

CORVEX_EXPORT int SSL_IsValidCertList(const char* cert_list_path) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return 0;
    const std::string path = native_path(cert_list_path);
    const int ok = !path.empty() && X509_STORE_load_file(store, path.c_str()) == 1;
    X509_STORE_free(store);
    ERR_clear_error();
    return ok ? 1 : 0;
}

CORVEX_EXPORT void* SSL_OpenConnection(SOCKET s, int verify, int role, const char* peer) {
    if (!g_initialized || s == INVALID_SOCKET) return nullptr;
    SSL_CTX* ctx = role == SSL_ROLE_CONSOLE ? console_ctx() : client_ctx();
    if (!ctx) return nullptr;
    auto* c = new (std::nothrow) Connection;
    if (!c) return nullptr;
    c->role = role == SSL_ROLE_CONSOLE ? SSL_ROLE_CONSOLE : SSL_ROLE_CLIENT;
    c->verify = verify != 0;
    c->ssl = SSL_new(ctx);
    BIO* bio = c->ssl ? new_socket_bio(s) : nullptr;
    if (!bio) {
        SSL_free(c->ssl);
        delete c;
        return nullptr;
    }
    SSL_set_bio(c->ssl, bio, bio);
    SSL_set_msg_callback(c->ssl, note_server_hello);
    SSL_set_msg_callback_arg(c->ssl, c);
    if (c->role == SSL_ROLE_CONSOLE) {
        SSL_set_accept_state(c->ssl);
        return c;
    }
    SSL_set_connect_state(c->ssl);
    SslPeerText parsed;
    if (Parse_ssl_peer_text(peer, &parsed)) {
        if (is_ip_literal(parsed.host)) {
            // Addresses are checked against the certificate's IP entries; SNI
            // carries names only.
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c->ssl), parsed.host);
        } else {
            SSL_set_tlsext_host_name(c->ssl, parsed.host);
            SSL_set_hostflags(c->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            SSL_set1_host(c->ssl, parsed.host);
        }
    } else {
        c->no_name = true;
        if (c->verify) {
            // A certificate cannot be checked without a name to check it against.
            log_line(3, "SSL: no host name in the peer text; the server cannot be verified");
            SSL_free(c->ssl);
            delete c;
            return nullptr;
        }
    }
    SSL_set_verify(c->ssl, c->verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    return c;
}

CORVEX_EXPORT void* SSL_AcceptConnection(SOCKET s) { return SSL_OpenConnection(s, 0, SSL_ROLE_CONSOLE, nullptr); }

CORVEX_EXPORT int SSL_TestConnection(void* handle) {
    auto* c = static_cast<Connection*>(handle);
    if (!c) return SSL_MODULE_ERROR;
    if (c->failed) return c->failed;
    if (c->established) return flush_pending(*c) ? SSL_MODULE_ESTABLISHED : c->failed;
    ERR_clear_error();
    const int r = SSL_do_handshake(c->ssl);
    if (r == 1) {
        c->established = true;
        log_line(1, "SSL: %s established with %s", SSL_get_version(c->ssl), SSL_CIPHER_get_name(SSL_get_current_cipher(c->ssl)));
        return SSL_MODULE_ESTABLISHED;
    }
    const int error = SSL_get_error(c->ssl, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return SSL_MODULE_NEGOTIATING;
    const long verify_result = SSL_get_verify_result(c->ssl);
    c->reason = failure_in_words(*c, verify_result);
    if (c->role == SSL_ROLE_CLIENT && verify_result != X509_V_OK) {
        log_line(3, "SSL: server certificate not verified: %s", X509_verify_cert_error_string(verify_result));
        c->failed = SSL_MODULE_VERIFY_FAILED;
    } else {
        log_line(3, "SSL: handshake failed: %s", openssl_error_text().c_str());
        c->failed = SSL_MODULE_ERROR;
    }
    ERR_clear_error();
    return c->failed;
}

CORVEX_EXPORT int SSL_GetPeerVerification(void* handle, SslPeerVerification* out) {
    auto* c = static_cast<Connection*>(handle);
    if (!c || !out || out->size < static_cast<std::int32_t>(sizeof(SslPeerVerification)) || !c->established)
        return 0;
    X509* cert = SSL_get0_peer_certificate(c->ssl);
    if (!cert) return 0;
    const long result = SSL_get_verify_result(c->ssl);
    out->verified = result == X509_V_OK && !c->no_name ? 1 : 0;
    out->error = static_cast<std::int32_t>(c->no_name && result == X509_V_OK ? X509_V_ERR_HOSTNAME_MISMATCH : result);
    fill_text(out->reason, sizeof out->reason,
              out->verified ? "ok"
              : c->no_name && result == X509_V_OK ? "no host name to check the certificate against"
                                                   : X509_verify_cert_error_string(result));
    fill_text(out->subject, sizeof out->subject, name_text(X509_get_subject_name(cert)));
    fill_text(out->issuer, sizeof out->issuer, name_text(X509_get_issuer_name(cert)));
    fill_text(out->fingerprint, sizeof out->fingerprint, fingerprint_text(cert));
    return 1;
}

CORVEX_EXPORT void SSL_CloseConnection(void* handle) {
    auto* c = static_cast<Connection*>(handle);
    if (!c) return;
    if (c->established && !c->failed) {
        // close_notify before the program shuts the socket down; a full
        // socket gets one more try, then the alert is given up.
        flush_pending(*c);
        if (SSL_shutdown(c->ssl) < 0) SSL_shutdown(c->ssl);
    }
    ERR_clear_error();
    SSL_free(c->ssl);
    delete c;
}

CORVEX_EXPORT int SSL_SendData(void* handle, const void* data, int length) {
    auto* c = static_cast<Connection*>(handle);
    if (!c || !c->established || c->failed || length < 0 || (length > 0 && !data)) return SSL_MODULE_ERROR;
    if (c->pending.size() + static_cast<std::size_t>(length) > PENDING_SEND_LIMIT) {
        log_line(3, "SSL: the host takes no data; %lu bytes are waiting", static_cast<unsigned long>(c->pending.size()));
        return SSL_MODULE_ERROR;
    }
    c->pending.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
    return flush_pending(*c) ? 0 : SSL_MODULE_ERROR;
}

CORVEX_EXPORT int SSL_ReceiveData(void* handle, void* buffer, int size, int* received) {
    auto* c = static_cast<Connection*>(handle);
    if (received) *received = 0;
    if (!c || !buffer || size <= 0 || !received || !c->established) return SSL_MODULE_ERROR;
    if (c->failed) return c->failed;
    if (!flush_pending(*c)) return SSL_MODULE_ERROR;
    ERR_clear_error();
    const int n = SSL_read(c->ssl, buffer, size);
    if (n > 0) {
        *received = n;
        return 0;
    }
    const int error = SSL_get_error(c->ssl, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
    if (error == SSL_ERROR_ZERO_RETURN) return SSL_MODULE_CLOSED;
    // A host that drops the connection without close_notify: closed as well,
    // but noted, since a truncation attack looks the same.
    if (error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        log_line(2, "SSL: the host closed the connection without close_notify");
        ERR_clear_error();
        return SSL_MODULE_CLOSED;
    }
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && n == 0) return SSL_MODULE_CLOSED;
    log_line(3, "SSL: read failed: %s", openssl_error_text().c_str());
    c->failed = SSL_MODULE_ERROR;
    return SSL_MODULE_ERROR;
}

CORVEX_EXPORT int SSL_GetFailureReason(void* handle, char* out, int size) {
    const auto* c = static_cast<const Connection*>(handle);
    if (!c || !out || size <= 0 || c->reason.empty()) return 0;
    fill_text(out, static_cast<std::size_t>(size), c->reason);
    return 1;
}

CORVEX_EXPORT int SSL_HasBufferedData(void* handle) {
    const auto* c = static_cast<const Connection*>(handle);
    if (!c || !c->ssl) return 0;
    // A broken connection counts too: the next read reports the failure.
    if (c->failed || !c->pending.empty()) return 1;
    // Decrypted bytes left over from a record larger than the last read,
    // or record bytes the library has taken from the socket and not yet
    // processed: neither makes the socket readable again.
    return SSL_pending(c->ssl) > 0 || SSL_has_pending(c->ssl) ? 1 : 0;
}

CORVEX_EXPORT void SSL_AddRandomData(const void* data, int length) {
    if (data && length > 0) RAND_add(data, length, 0.0);
}

CORVEX_EXPORT void SSL_AddRandomEvent(UINT message, std::uintptr_t wparam, std::intptr_t lparam) {
    // Counted as no entropy: the generator seeds itself; this only stirs.
    // Every user-interface message arrives here, and each RAND_add reseeds
    // the generator, so events are gathered and handed over in batches.
    static std::uintptr_t batch[3 * 64];
    static std::size_t count = 0;
    batch[count++] = message;
    batch[count++] = wparam;
    batch[count++] = static_cast<std::uintptr_t>(lparam);
    if (count < std::size(batch)) return;
    RAND_add(batch, sizeof batch, 0.0);
    count = 0;
}
