// The request pump of the web engine over libcurl: one request on its pool
// thread, from the proxy and TLS set-up to the response handed to the sink.
// libcurl never follows a redirect here: a redirect goes back to the browser,
// which runs its own checks on each hop. The response body is processed in
// http_body.cpp.
#include "platform/text_kit.h"
#include "web/protocol/http_internal.h"
#include "web/protocol/http_errors.h"
#include "web/protocol/http_headers.h"

#include "foundation/log.h"
#include "platform/files.h"
#include "platform/text.h"
#include "ssl_trust/ssl_trust.h"
#include "web/protocol/certificate_info.h"
#include "web/protocol/loopback_access.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Goes only into the key that connection_for builds, as does CONNECT_FLAG_SECURE; neither value is
// passed to libcurl.
constexpr DWORD INTERNET_SERVICE_HTTP = 3;
constexpr DWORD CONNECT_FLAG_SECURE = 0x00800000;
// Sent only when neither the settings nor the browser's headers name an agent; run_attempt makes
// that choice.
constexpr const char* DEFAULT_USER_AGENT = "Kelvara/1.0 (X11; Linux x86_64)";
// Length of one wait in the network check of HttpHandlerThread, after which the hook is asked
// again.
constexpr int NETWORK_WAIT_MS = 500;
constexpr int RETRY_WAIT_MS = 200;

}  // namespace

// The parts of the request's address that the run needs after parsing. A part missing from the URL
// stays empty, and port holds the scheme's default when the URL names none.
struct UrlParts {
    std::string scheme, host, user, password;
    std::uint16_t port = 0;
    bool https = false;
};

namespace {

// Parses with libcurl's own URL parser, so this code and the transfer read an address the same
// way. No flags are passed: a URL without a scheme fails instead of being guessed, and user and
// password keep their percent-encoding. True means only that the URL parsed; the caller tests for
// an empty host itself.
bool crack_url(const std::string& url, UrlParts* parts) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    auto get = [&](CURLUPart part, std::string* out) {
        char* value = nullptr;
        if (curl_url_get(u, part, &value, 0) == CURLUE_OK && value) *out = value;
        curl_free(value);
    };
    if (ok) {
        get(CURLUPART_SCHEME, &parts->scheme);
        get(CURLUPART_HOST, &parts->host);
        get(CURLUPART_USER, &parts->user);
        get(CURLUPART_PASSWORD, &parts->password);
        std::string port;
        char* value = nullptr;
        // The flag makes libcurl supply the scheme's port when the URL has none, so an https
        // address without a port yields "443". The pin lookup, the connection key and the
        // CURLOPT_RESOLVE entry all need that real number.
        if (curl_url_get(u, CURLUPART_PORT, &value, CURLU_DEFAULT_PORT) == CURLUE_OK && value) port = value;
        curl_free(value);
        parts->port = static_cast<std::uint16_t>(std::atoi(port.c_str()));
        parts->https = Equal_no_case(parts->scheme, "https");
    }
    curl_url_cleanup(u);
    return ok;
}

}  // namespace

// The run of one request over possibly several attempts (retries, asked
// credentials, a trusted certificate).
struct HttpRun {
    // Not owned here, and neither is the pool connection: both are handed to HttpHandlerThread and
    // must outlive the run.
    CHttpHandlerThreadData* job = nullptr;
    HttpPoolConnection* connection = nullptr;
    UrlParts url;
    std::string proxy;            // "host:port" for kind 3, else empty
    bool proxy_direct = false;    // kind 3 but this host bypasses the proxy
    int proxy_kind = 1;
    // Filled from the settings by setup_proxy, then replaced by what the user enters after a 407.
    std::string proxy_user, proxy_password;
    std::string verb = "GET";
    int retries = 0;              // counter B: unanswered sends, asked credentials, trusted certificates
    std::string pinned;           // the fingerprint pinned for this host and port, if any
};

namespace {

// --- TLS: the verify callback sees every certificate of the chain, the leaf last ---

int verify_callback(int ok, X509_STORE_CTX* store) {
    // OpenSSL passes no user pointer here: the way leads from the store to the SSL object, to its
    // context, and to the transfer kept there as app data.
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* t = ssl ? static_cast<HttpTransfer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr;
    if (!t) return ok;
    // Only the first failure is kept, so a later one further down the chain does not replace the
    // cause that is reported.
    if (!ok && t->peer.error == 0) {
        t->peer.error = X509_STORE_CTX_get_error(store);
        std::snprintf(t->peer.reason, sizeof t->peer.reason, "%s", X509_verify_cert_error_string(t->peer.error));
    }
    // A failure higher up is passed over for now, since returning 0 would stop before the leaf is
    // seen. With an error at depth 1, for example, peer.error is set and 1 is returned; at depth 0
    // the leaf's details are filled in, and the last line then returns 0.
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;  // decided at the leaf
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    t->peer_seen = true;
    FillPeerCertificate(cert, &t->peer);
    if (!t->pinned.empty()) {
        // The user trusted this very certificate for this host: it and
        // nothing else (not even one a certificate authority vouches for).
        if (t->pinned == t->peer.fingerprint) {
            // The stored error has to be cleared as well as 1 returned: libcurl reads the verify
            // result after the handshake and would still refuse the connection.
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return t->peer.error == 0 ? ok : 0;
}

// libcurl calls this for a new TLS context before the handshake; user is the HttpTransfer given as
// CURLOPT_SSL_CTX_DATA. A reused connection has no new handshake, so neither this nor
// verify_callback runs and peer_seen stays false.
CURLcode ssl_context_callback(CURL*, void* ssl_ctx, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    SSL_CTX_set_app_data(ctx, user);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_callback);
    return CURLE_OK;
}

// Chooses the error number for a refused certificate. A pin is tested first, because with one set
// the chain's own errors do not decide: the server simply showed another certificate than the
// pinned one.
DWORD certificate_error_number(const HttpTransfer& t) {
    if (!t.pinned.empty()) return HTTP_ERROR_SEC_INVALID_CERT;
    switch (t.peer.error) {
    case 0: return HTTP_ERROR_SEC_CERT_CN_INVALID;  // the chain passed: the name did not
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return HTTP_ERROR_SEC_CERT_DATE_INVALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED: return HTTP_ERROR_INVALID_CA;
    default: return HTTP_ERROR_SEC_CERT_ERRORS;
    }
}

// --- libcurl's results onto the page numbers ---

DWORD map_curl_result(CURLcode rc) {
    switch (rc) {
    case CURLE_COULDNT_CONNECT: return HTTP_ERROR_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return HTTP_ERROR_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST: return HTTP_ERROR_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_RESOLVE_PROXY: return HTTP_ERROR_PROXY_UNREACHABLE;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_FILESIZE_EXCEEDED: return HTTP_ERROR_INVALID_SERVER_RESPONSE;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return HTTP_ERROR_CONNECTION_ABORTED;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return HTTP_ERROR_SECURITY_CHANNEL;
    case CURLE_UNSUPPORTED_PROTOCOL: return HTTP_ERROR_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return HTTP_ERROR_INVALID_URL;
    case CURLE_OUT_OF_MEMORY: return ERROR_OUTOFMEMORY_CODE;
    case CURLE_ABORTED_BY_CALLBACK: return HTTP_ERROR_OPERATION_CANCELLED;
    default: return HTTP_ERROR_CONNECTION_RESET;
    }
}

// --- callbacks ---

int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<HttpTransfer*>(user);
    if (!t->job->IsAttached() || HttpEngineStopping()) {
        t->aborted_by_host = true;
        return 1;
    }
    // Receive time-out: no byte for that long once the request is out.
    if (t->request_sent && t->receive_timeout_ms > 0 &&
        Clock::now() - t->last_byte > std::chrono::milliseconds(t->receive_timeout_ms)) {
        LogLine(3, LOG_HTTP, "No data received for %d ms", t->receive_timeout_ms);
        t->abort_error = HTTP_ERROR_TIMEOUT;
        return 1;
    }
    return 0;
}

// Not only for logging: libcurl's trace is where the run learns that the request went out. The
// first outgoing header block sets request_sent and starts the receive clock, on which
// progress_callback and the retry rule of run_attempt depend.
int debug_callback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* t = static_cast<HttpTransfer*>(user);
    if (type == CURLINFO_TEXT) {
        std::string text(data, size);
        if (Starts_no_case(text, "Trying ")) {
            std::string address = text.substr(7);
            while (!address.empty() && (address.back() == '\n' || address.back() == '.' || address.back() == '\r'))
                address.pop_back();
            t->job->m_eState = JOB_CONNECTING;
            if (auto sink = t->job->Sink()) {
                LogLine(0, LOG_HTTP, "ReportProgress(BINDSTATUS_CONNECTING, \"%s\")", address.c_str());
                sink->ReportProgress(BINDSTATUS_CONNECTING, address);
            }
        }
    } else if (type == CURLINFO_HEADER_OUT) {
        // libcurl may send more than one request within a single transfer, for instance when it
        // answers a proxy's 407. Only the first changes the state and is reported to the sink; the
        // later ones are just logged.
        if (!t->request_sent) {
            t->request_sent = true;
            t->job->m_eState = JOB_SENT;
            t->last_byte = Clock::now();
            if (auto sink = t->job->Sink()) {
                LogLine(0, LOG_HTTP, "ReportProgress(BINDSTATUS_SENDINGREQUEST, <NULL>)");
                sink->ReportProgress(BINDSTATUS_SENDINGREQUEST, std::string());
            }
        }
        // The level is tested first so that the header text is built only when it will be logged.
        if (LogLevelEnabled(2))
            LogLine(2, LOG_HTTP, "HTTP Headers Sent:\r\n%s", HeadersForLog(std::string(data, size)).c_str());
    }
    return 0;
}

// Reads the number after the first space: in "HTTP/1.1 200 OK" the space is at index 8 and parsing
// starts at 9, giving 200. The reason phrase may be missing. A line that is no status line gives
// 0.
long status_of(const std::string& line) {
    // "HTTP/1.1 200 OK"
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || !Starts_no_case(line, "HTTP/")) return 0;
    return std::strtol(line.c_str() + space + 1, nullptr, 10);
}

// Bytes arrived: the receive clock restarts; false when the browser let go
// or the engine stops, which ends the transfer.
bool took_bytes(HttpTransfer* t) {
    t->last_byte = Clock::now();
    if (t->job->IsAttached() && !HttpEngineStopping()) return true;
    t->aborted_by_host = true;
    return false;
}

// libcurl hands over one complete header line per call, the empty line that ends the block
// included. Returning anything but n makes the transfer fail, so each refusal returns 0; where the
// cause is known here, it is left in abort_error or aborted_by_host first.
size_t header_callback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<HttpTransfer*>(user);
    const std::size_t n = size * count;
    if (!took_bytes(t)) return 0;
    std::string line(data, n);
    if (Starts_no_case(line, "HTTP/")) {
        // A new response (after 100 Continue or a proxy's 407 answered by
        // libcurl itself): the previous block is not the final one.
        t->headers.clear();
        t->block_done = false;
        t->status = status_of(line);
        t->body.Reset();
    }
    // Tested before the line is appended, so the stored block never grows past the limit. The
    // count starts again with each new status line.
    if (t->headers.size() + n > HTTP_HEADER_LIMIT) {
        LogLine(3, LOG_HTTP, "The response headers are longer than %lu bytes", static_cast<unsigned long>(HTTP_HEADER_LIMIT));
        t->abort_error = HTTP_ERROR_INVALID_SERVER_RESPONSE;
        return 0;
    }
    t->headers += line;
    if (line == "\r\n" || line == "\n") {
        // An interim 1xx block ends with an empty line too, but the real response is still to
        // come: block_done stays false and the body code is not told.
        if (t->status >= 100 && t->status < 200) return n;
        t->block_done = true;
        if (!HttpBodyHeadersDone(t)) return 0;
    }
    return n;
}

// As with headers, a return other than n ends the transfer. The bytes go straight to
// HttpBodyAppend, whose false result is turned into 0.
size_t write_callback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<HttpTransfer*>(user);
    const std::size_t n = size * count;
    if (!took_bytes(t)) return 0;
    return HttpBodyAppend(t, data, n) ? n : 0;
}

// --- request set-up ---

void setup_proxy(HttpRun* run) {
    const BrowserSettings& s = run->job->Settings();
    const bool https = run->url.https;
    run->proxy_kind = https ? s.m_nHttpsProxyKind : s.m_nHttpProxyKind;
    if (run->proxy_kind != 3) return;
    const std::string& host = https ? s.m_pszHttpsProxyHost : s.m_pszHttpProxyHost;
    const unsigned port = https ? s.m_nHttpsProxyPort : s.m_nHttpProxyPort;
    // A port of 0 counts as not set and becomes 8080: host "proxy" with port 0 gives "proxy:8080".
    run->proxy = host + ":" + std::to_string(port ? port : 8080);
    // "<local>": names without a dot go direct.
    const bool bypass_local = https ? s.m_bHttpsProxyBypassLocal : s.m_bHttpProxyBypassLocal;
    // With the option on, "intranet" goes direct while "intranet.example" goes through the proxy.
    if (bypass_local && run->url.host.find('.') == std::string::npos) run->proxy_direct = true;
    if (run->proxy_user.empty() && run->proxy_password.empty()) {
        run->proxy_user = Utf16ToUtf8(https ? s.m_pwszHttpsProxyUser : s.m_pwszHttpProxyUser);
        run->proxy_password = Utf16ToUtf8(https ? s.m_pwszHttpsProxyPassword : s.m_pwszHttpProxyPassword);
    }
}

// The result serves two ends: it is an argument in the request for the session handle, and
// run_attempt compares it with "<local>" to choose CURLOPT_NOPROXY. It is never given to libcurl
// itself, which expects another syntax.
std::string bypass_list(const HttpRun* run) {
    const BrowserSettings& s = run->job->Settings();
    const bool bypass_local = run->url.https ? s.m_bHttpsProxyBypassLocal : s.m_bHttpProxyBypassLocal;
    return bypass_local ? "<local>" : "localhost 127.*";
}

// The browser's own headers, less what the engine decides itself: the
// encodings it can decode, the length and host of the request.
std::string browser_headers(HttpRun* run, HRESULT* result) {
    std::string headers;
    *result = 0;
    // Without a sink the result stays 0 and the headers stay empty, so the request goes out with
    // the engine's own headers. A negative result from the sink ends the run before anything is
    // sent.
    if (auto sink = run->job->Sink()) *result = sink->BeginningTransaction(run->job->Url(), &headers);
    if (*result < 0) {
        LogLine(5, LOG_HTTP, "BeginningTransaction() failed with error %d", static_cast<int>(*result));
        return {};
    }
    return headers;
}

// Turns the browser's header text into a libcurl list, one entry per line. Lines that are empty or
// have no colon are skipped, and the last line needs no line break. The caller owns the list and
// must keep it until curl_easy_perform has returned, because libcurl does not copy it.
curl_slist* request_header_list(HttpRun* run, const std::string& headers) {
    curl_slist* list = nullptr;
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find('\n', start);
        if (end == std::string::npos) end = headers.size();
        std::string line = headers.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line.find(':') == std::string::npos) continue;
        // libcurl writes these itself from the URL, the body and the connection. A copy from the
        // browser would override or contradict them, such as a length that does not match the body
        // really sent.
        if (Starts_no_case(line, "Accept-Encoding:") || Starts_no_case(line, "Content-Length:") ||
            Starts_no_case(line, "Host:") || Starts_no_case(line, "Transfer-Encoding:") ||
            Starts_no_case(line, "Connection:"))
            continue;
        // With cookies off the request carries none, whatever the page's
        // store still holds.
        if (!run->job->Settings().m_bUseCookies && Starts_no_case(line, "Cookie:")) continue;
        // A configured agent is the session's own: the browser's gives way.
        if (!run->job->Settings().m_szUserAgent.empty() && Starts_no_case(line, "User-Agent:")) continue;
        list = curl_slist_append(list, line.c_str());
    }
    // Only what the engine can decode itself; the browser may ask for more.
    if (run->job->Settings().m_bAcceptEncoding) list = curl_slist_append(list, "Accept-Encoding: gzip, deflate");
    const HttpBindInfo& bind = run->job->m_sRequest.bind;
    // A body without a type gets no header here; libcurl then adds its form type, unless the
    // browser's headers already name one.
    if (!bind.body.empty() && !bind.body_mime.empty())
        list = curl_slist_append(list, ("Content-Type: " + bind.body_mime).c_str());
    // Send a body at once: no 100-continue round trip.
    list = curl_slist_append(list, "Expect:");
    return list;
}

// Gives the thread's easy handle with all options at their defaults. If the key still matches, the
// handle is only reset, which keeps its live connections for reuse; with another key it is closed
// and created anew. The result is null when curl_easy_init fails.
CURL* connection_for(HttpRun* run, DWORD connect_flags) {
    HttpPoolConnection* c = run->connection;
    const auto key = MakeConnectionKey(c->session, run->url.host, run->url.port, run->url.user, run->url.password,
                                       INTERNET_SERVICE_HTTP, connect_flags, c);
    if (c->easy && key != c->key) {
        curl_easy_cleanup(static_cast<CURL*>(c->easy));
        c->easy = nullptr;
    }
    if (!c->easy) {
        run->job->m_eState = JOB_CONNECTING;
        c->easy = curl_easy_init();
        c->key = key;
    } else {
        run->job->m_eState = JOB_CONNECTED;
        curl_easy_reset(static_cast<CURL*>(c->easy));
    }
    return static_cast<CURL*>(c->easy);
}

// How an attempt came out: done means the response was received and its body can be finished,
// retry means the run has changed or waited and should be sent again, ended means nothing more is
// to be sent.
enum class Attempt { done, retry, ended };

// Sets error and state together under the job's lock. It does not finish the run: HttpEndOfRun is
// still to be called, which HttpHandlerThread does.
void end_with_error(CHttpHandlerThreadData* job, DWORD error) {
    std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
    job->m_nError = error;
    job->m_eState = JOB_FAILED;
}

// Sends the request once and sorts the outcome. Setting up comes first, then the blocking transfer
// with its callbacks filling t, then the checks, from the most specific cause to the general curl
// code. What a later attempt needs is written to run, since t does not outlive this attempt.
Attempt run_attempt(HttpRun* run, HttpTransfer* t) {
    CHttpHandlerThreadData* job = run->job;
    const BrowserSettings& s = job->Settings();
    const DWORD connect_flags = run->url.https ? CONNECT_FLAG_SECURE : 0;
    CURL* easy = connection_for(run, connect_flags);
    if (!easy) {
        end_with_error(job, HTTP_ERROR_OUT_OF_HANDLES);
        return Attempt::ended;
    }
    HRESULT hr = 0;
    const std::string extra = browser_headers(run, &hr);
    // The sink's own code is kept in m_hResult instead of being turned into an error number.
    if (hr < 0) {
        std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
        job->m_hResult = hr;
        return Attempt::ended;
    }
    curl_slist* headers = request_header_list(run, extra);
    const std::string url = job->Url();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // A name the access list allowed by its address is reached at that address.
    curl_slist* pinned = nullptr;
    if (const std::string checked = WebAccessCheckedAddress(run->job->m_sRequest.session, run->url.host); !checked.empty()) {
        // The entry has the form host:port:address. Only the name lookup is replaced; the Host
        // header and the certificate check still use the name.
        pinned = curl_slist_append(nullptr, (run->url.host + ":" + std::to_string(run->url.port) + ":" + checked).c_str());
        curl_easy_setopt(easy, CURLOPT_RESOLVE, pinned);
    }
    curl_easy_setopt(easy, CURLOPT_SHARE, static_cast<CURLSH*>(InternetHandleShare(run->connection->session)));
    // libcurl's use of signals for time-outs does not suit a program with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    const bool http11 = s.m_nHttpsProxyKind == 3 ? s.m_bProxyHttp11 : s.m_bHttp11;
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, http11 ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0);
    // A configured agent wins. Without one, and without browser headers, the default is used. If
    // there are browser headers, the option is left unset, and the next test adds the default only
    // when they hold no User-Agent.
    curl_easy_setopt(easy, CURLOPT_USERAGENT, s.m_szUserAgent.empty() ? (extra.empty() ? DEFAULT_USER_AGENT : nullptr)
                                                                      : s.m_szUserAgent.c_str());
    if (s.m_szUserAgent.empty() && !extra.empty() && !FindHeaderValue(nullptr, extra, "User-Agent"))
        curl_easy_setopt(easy, CURLOPT_USERAGENT, DEFAULT_USER_AGENT);
    // With 0 or less, libcurl's own connect time-out applies.
    if (s.m_nConnectTimeout > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.m_nConnectTimeout));
    t->receive_timeout_ms = s.m_nReceiveTimeout;
    // The verb and its body.
    const HttpBindInfo& bind = job->m_sRequest.bind;
    if (run->verb == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (run->verb == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        // CURLOPT_POSTFIELDS makes libcurl send a POST; this option changes only the word in the
        // request line. A PUT is therefore sent as a POST with another verb.
        if (run->verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, run->verb.c_str());
        LogLine(2, LOG_HTTP, "Getting POST data....");
        // The size is given explicitly because a body may contain zero bytes, at which libcurl
        // would otherwise stop counting. The body is not copied, so the job's bind data must stay
        // unchanged until the transfer ends.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bind.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bind.body.data());
    }
    // The proxy: a named one, the environment's, or none.
    if (run->proxy_kind == 3) {
        curl_easy_setopt(easy, CURLOPT_PROXY, run->proxy_direct ? "" : run->proxy.c_str());
        if (!run->proxy_direct) {
            const std::string bypass = bypass_list(run);
            // Names without a dot were already sent direct by setup_proxy, so nothing is left to
            // exempt in that case. The empty string also keeps a no_proxy variable of the
            // environment from applying.
            curl_easy_setopt(easy, CURLOPT_NOPROXY, bypass == "<local>" ? "" : "localhost,127.0.0.0/8");
            // Keeps the proxy's answer to CONNECT away from header_callback, where it would look
            // like the server's response. A 407 at that stage is therefore read from
            // CURLINFO_HTTP_CONNECTCODE after the transfer.
            curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
            curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
            if (!run->proxy_user.empty() || !run->proxy_password.empty()) {
                curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, run->proxy_user.c_str());
                curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, run->proxy_password.c_str());
            }
        }
    } else if (run->proxy_kind != 0) {
        // An empty string turns proxies off, the environment's included. For kind 0 the option is
        // left alone, which lets libcurl read the environment.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
    // TLS: the system store, or CertList.pem of the configuration folder.
    std::string ca_file;
    if (run->url.https) {
        ca_file = ResolveFileNoCase(Ssl_trust_config_folder(), "CertList.pem");
        if (FileExists(ca_file)) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        // A pinned certificate is the user's trust in this host and port: the
        // pin decides, the name in it does not.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, run->pinned.empty() ? 2L : 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, ssl_context_callback);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, t);
        t->pinned = run->pinned;
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    // libcurl calls the progress function only with this set to 0; without it neither the receive
    // time-out nor a detached browser would be noticed during silence.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progress_callback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, debug_callback);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, t);
    // Must stay on whatever the log level: without it debug_callback is never called, request_sent
    // stays false, the receive time-out never starts and a POST already sent would count as
    // repeatable.
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);

    LogLine(2, LOG_HTTP, "HttpOpenRequestW() will %s", run->verb.c_str());
    job->m_eState = JOB_SENDING;
    const CURLcode rc = curl_easy_perform(easy);
    curl_slist_free_all(headers);
    // The easy handle lives on in the pool, so its pointer to the list is cleared before the list
    // is freed.
    curl_easy_setopt(easy, CURLOPT_RESOLVE, nullptr);
    curl_slist_free_all(pinned);
    long connect_code = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);

    // Comes before any look at rc: a stop from a callback also shows up as a curl error, which
    // would otherwise be reported as a failure of the connection.
    if (t->aborted_by_host) {
        LogLine(2, LOG_HTTP, "!m_bCallingClassAvailable");
        std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
        job->m_hResult = HTTP_E_ABORT;
        return Attempt::ended;
    }
    if (t->abort_error) {
        end_with_error(job, t->abort_error);
        return Attempt::ended;
    }
    // A plain http request gets the proxy's 407 as its response. For https it arrives during
    // CONNECT, where the transfer fails and only connect_code shows it.
    const bool proxy_auth = (rc == CURLE_OK && t->status == 407) || connect_code == 407;
    if (proxy_auth) {
        // The upstream proxy refused the configured credentials (or there
        // were none): ask, or give the 407 page on Cancel.
        std::string user, password;
        const auto& hooks = Http_engine_hooks();
        // The count is raised before the test, so at most HTTP_RETRY_LIMIT retries happen in one
        // run, shared with certificates and unanswered sends.
        if (++run->retries <= HTTP_RETRY_LIMIT && hooks.ask_proxy_credentials &&
            hooks.ask_proxy_credentials(job->m_sRequest.session, run->proxy, &user, &password)) {
            run->proxy_user = user;
            run->proxy_password = password;
            return Attempt::retry;
        }
        LogLine(2, LOG_HTTP, "User Cancelled");
        end_with_error(job, HTTP_ERROR_PROXY_AUTH_REQUIRED);
        return Attempt::ended;
    }
    // The first code also covers a name mismatch, where the chain itself passed and peer.error is
    // 0. A general handshake failure counts as a certificate problem only if the leaf was seen and
    // an error recorded.
    if (rc == CURLE_PEER_FAILED_VERIFICATION || (rc == CURLE_SSL_CONNECT_ERROR && t->peer_seen && t->peer.error)) {
        const DWORD number = certificate_error_number(*t);
        LogLine(3, LOG_HTTP, "Certificate of %s:%u not accepted (%s): error %u", run->url.host.c_str(),
                static_cast<unsigned>(run->url.port), t->peer.reason[0] ? t->peer.reason : "name mismatch",
                static_cast<unsigned>(number));
        // verify_callback writes a reason only for chain errors. The text for a name mismatch is
        // added here, before peer is handed to the hook.
        if (number == HTTP_ERROR_SEC_CERT_CN_INVALID && !t->peer.reason[0])
            std::snprintf(t->peer.reason, sizeof t->peer.reason, "%s", "the certificate is for another host name");
        const auto& hooks = Http_engine_hooks();
        // The user is asked only while no pin is set; a server that fails against a pin ends the
        // run without a question. An accepted certificate must also be found as a stored pin, or
        // the error stands.
        if (t->pinned.empty() && t->peer_seen && ++run->retries <= HTTP_RETRY_LIMIT && hooks.decide_certificate &&
            hooks.decide_certificate(job->m_sRequest.session, run->url.host.c_str(), run->url.port, t->peer)) {
            // Trusted (and pinned): the next attempt accepts this certificate only.
            if (const auto pin = Find_ssl_pin(run->url.host, run->url.port)) {
                run->pinned = *pin;
                return Attempt::retry;
            }
        }
        end_with_error(job, number);
        return Attempt::ended;
    }
    if (rc != CURLE_OK) {
        const DWORD number = map_curl_result(rc);
        LogLine(5, LOG_HTTP, "HttpSendRequestW() failed with error %u (%s)", static_cast<unsigned>(number),
                curl_easy_strerror(rc));
        // No answer at all (a kept-alive connection the server had closed):
        // try again, but never repeat a body the server may have acted on.
        const bool no_answer = rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR;
        // A verb other than GET or HEAD may be repeated only if its request never went out.
        const bool repeatable = run->verb == "GET" || run->verb == "HEAD" || !t->request_sent;
        // block_done rules out a repeat once the final headers have arrived, because the server
        // did answer then.
        if (no_answer && !t->block_done && repeatable && ++run->retries <= HTTP_RETRY_LIMIT) {
            LogLine(3, LOG_HTTP, "HttpQueryInfoW() failed with error %u -- Retrying", static_cast<unsigned>(number));
            if (job->WaitDetached(RETRY_WAIT_MS)) return Attempt::ended;
            return Attempt::retry;
        }
        if (no_answer && !t->block_done && !repeatable)
            LogLine(3, LOG_HTTP, "The %s request was sent and got no answer: not sent again", run->verb.c_str());
        end_with_error(job, number);
        return Attempt::ended;
    }
    return Attempt::done;
}

}  // namespace

// The easy handle goes first because it uses the share object of the session, which must not be
// given up while a handle is still attached. Both pointers are cleared, so a second call does
// nothing.
void CloseHttpPoolConnection(HttpPoolConnection* connection, bool close_session) {
    if (connection->easy) curl_easy_cleanup(static_cast<CURL*>(connection->easy));
    connection->easy = nullptr;
    if (connection->session) ReleaseInternetHandle(connection->session, close_session);
    connection->session = nullptr;
}

// Runs one job from start to finish on its pool thread: parse the URL, wait for the network,
// choose proxy and session, then repeat run_attempt until it stops asking for a retry. Each way
// out calls HttpEndOfRun once, with null if no attempt was made; HttpEndOfBody comes before it
// only after a completed response.
void HttpHandlerThread(CHttpHandlerThreadData* job, HttpPoolConnection* connection) {
    HttpRun run;
    run.job = job;
    run.connection = connection;
    const std::string url = job->Url();
    LogLine(2, LOG_HTTP, "HttpHandlerThread( %s )", url.c_str());
    if (!crack_url(url, &run.url) || run.url.host.empty()) {
        LogLine(5, LOG_HTTP, "InternetCrackUrlW() failed to get Host Name");
        end_with_error(job, HTTP_ERROR_INVALID_URL);
        HttpEndOfRun(job, nullptr);
        return;
    }
    // The main window's network check: wait while the configured wireless
    // association is missing, or until the browser lets go.
    const auto& hooks = Http_engine_hooks();
    // Only a result of 0 waits; a missing hook or another value lets the request go on.
    while (hooks.network_available && hooks.network_available() == 0) {
        LogLine(2, LOG_HTTP, "Enhanced engine waiting for a network association");
        if (job->WaitDetached(NETWORK_WAIT_MS)) {
            HttpEndOfRun(job, nullptr);
            return;
        }
    }
    if (auto sink = job->Sink()) {
        LogLine(0, LOG_HTTP, "ReportProgress(BINDSTATUS_FINDINGRESOURCE, \"%s\")", run.url.host.c_str());
        sink->ReportProgress(BINDSTATUS_FINDINGRESOURCE, run.url.host);
    }
    setup_proxy(&run);
    // The share handle of this access type, proxy, bypass list and agent.
    const std::string agent = job->Settings().m_szUserAgent;
    // Proxy and bypass list are passed only for kind 3, so for other kinds proxy settings that are
    // not in use make no difference to the handle asked for.
    const std::string proxy = run.proxy_kind == 3 ? run.proxy : std::string();
    const std::string bypass = run.proxy_kind == 3 ? bypass_list(&run) : std::string();
    {
        PooledInternetHandle* session = GetInternetOpenHandle(run.proxy_kind, proxy, bypass, agent, 0);
        if (!session) {
            LogLine(5, LOG_HTTP, "GetInternetOpenHandle() failed");
            end_with_error(job, HTTP_ERROR_OUT_OF_HANDLES);
            HttpEndOfRun(job, nullptr);
            return;
        }
        if (connection->session == session) {
            ReleaseInternetHandle(session, false);  // the thread already holds one reference
        } else {
            if (connection->session) {
                // The easy handle is closed before the old session is released, as it still uses
                // that session's share. The next attempt then creates a new one.
                if (connection->easy) curl_easy_cleanup(static_cast<CURL*>(connection->easy));
                connection->easy = nullptr;
                ReleaseInternetHandle(connection->session, false);
            }
            connection->session = session;
        }
    }
    // The verb of the request.
    const HttpBindInfo& bind = job->m_sRequest.bind;
    switch (bind.verb) {
    case BINDVERB_POST: run.verb = "POST"; break;
    case BINDVERB_PUT: run.verb = "PUT"; break;
    case BINDVERB_CUSTOM:
        // A custom verb that is empty or longer than 19 characters falls back to GET: "PROPFIND"
        // with 8 is kept, one of 20 is not. HEAD can reach run_attempt only by this way.
        run.verb = bind.custom_verb.empty() || bind.custom_verb.size() > 19 ? "GET" : bind.custom_verb;
        break;
    default: run.verb = "GET";
    }
    if (run.url.https) {
        // Looked up before the first attempt, so a certificate trusted earlier is accepted without
        // asking again.
        if (const auto pin = Find_ssl_pin(run.url.host, run.url.port)) run.pinned = *pin;
    }
    for (;;) {
        // New for each attempt, so headers, flags and certificate details of a failed one cannot
        // leak into the next. Retry count, credentials and pin are kept in run, and since every
        // retry raises the count, the loop ends.
        HttpTransfer transfer;
        transfer.run = &run;
        transfer.job = job;
        const Attempt a = run_attempt(&run, &transfer);
        if (a == Attempt::retry) continue;
        if (a == Attempt::ended) {
            HttpEndOfRun(job, &transfer);
            return;
        }
        HttpEndOfBody(job, &transfer);
        HttpEndOfRun(job, &transfer);
        return;
    }
}
