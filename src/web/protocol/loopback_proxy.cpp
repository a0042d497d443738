#include "web/protocol/loopback_proxy.h"

#include "foundation/log.h"
#include "platform/text_kit.h"
#include "web/protocol/cached_web_items.h"
#include "web/protocol/http_errors.h"
#include "web/protocol/loopback_access.h"
#include "web/browser/browser.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// A browser may drop its connection while a page is written to it. TLS
// writes go through write(), whose SIGPIPE would end the whole program: the
// handler's threads keep it blocked and take the EPIPE instead.
void block_broken_pipe_signal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// How long a wait for the engine sleeps before it looks at the client again.
constexpr int CLIENT_CHECK_MS = 100;
constexpr std::size_t READ_CHUNK = 64 * 1024;

// Any local program may connect to the handler: its connections cost no
// thread until a request with the session's credentials is in. Connections
// waiting for a request (new, or kept open after one) are read by the one
// acceptor thread; past this many the oldest is closed.
constexpr std::size_t WAITING_LIMIT = 256;
// A new connection has this long to send its request line and headers;
// once a kept connection starts its next request, the same.
constexpr auto HEAD_LIMIT = std::chrono::seconds(10);
// A connection kept open after a request waits this long for the next one.
constexpr auto KEPT_LIMIT = std::chrono::seconds(60);
// Threads serving requests and tunnels (the browser opens at most 32
// connections to a proxy); requests past them wait in a queue of this many.
constexpr int WORKER_LIMIT = 64;
constexpr std::size_t QUEUE_LIMIT = 256;
// A served connection whose peer neither sends nor takes bytes for this long
// is closed (a body, a tunnel's next request, a page the browser stops reading).
constexpr int SERVED_IO_LIMIT_S = 30;

const char* reason_of(DWORD status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}

std::string status_line(DWORD status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
}

// A response without a body.
std::string empty_response(DWORD status, const std::string& extra_headers, bool close) {
    return status_line(status) + extra_headers + "Content-Length: 0\r\n" + (close ? "Connection: close\r\n" : "") +
           "\r\n";
}

// Headers that belong to one hop: neither the browser's ones go upstream nor
// the server's ones back (the handler frames its own responses).
bool is_hop_header(std::string_view name) {
    for (const char* h : {"Connection", "Keep-Alive", "Proxy-Authorization", "Proxy-Authenticate", "Proxy-Connection",
                          "TE", "Trailer", "Transfer-Encoding", "Upgrade", "Content-Length", "Host"})
        if (Equal_no_case(name, h)) return true;
    return false;
}

class SocketStream : public LoopbackStream {
public:
    explicit SocketStream(int fd) : fd_(fd) {}
    int Fd() const { return fd_; }
    long Read(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, size, 0);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }
    bool WriteAll(const std::string& bytes) override {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Dropped() override {
        pollfd p{fd_, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    RelayEnd End() override { return {fd_, nullptr}; }

private:
    int fd_;
};

class TlsStream : public LoopbackStream {
public:
    TlsStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
    ~TlsStream() override {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    long Read(char* buffer, std::size_t size) override {
        std::size_t n = 0;
        return SSL_read_ex(ssl_, buffer, size, &n) == 1 ? static_cast<long>(n) : 0;
    }
    bool WriteAll(const std::string& bytes) override {
        std::size_t n = 0;
        return bytes.empty() || SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n) == 1;
    }
    bool Dropped() override {
        if (SSL_pending(ssl_) > 0) return false;
        return SocketStream(fd_).Dropped();
    }
    RelayEnd End() override { return {fd_, ssl_}; }

private:
    SSL* ssl_;
    int fd_;
};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string LoopbackAccessErrorPage(const std::string& url) {
    return "<html>\r\n<head>\r\n<title>Access Error</title>\r\n</head>\r\n<body>\r\n<h1>Access Error</h1>\r\n"
           "<hr noshade=\"3\" width=\"100%\">\r\n<p class=\"alert\">\r\nThe URL <b>" +
           HtmlEscape(url) +
           "</b> is in violation of the Access List.<br>Access is denied.\r\n</p>\r\n"
           "<a href=\"zum:ZUM_BACK\">Return to previous page</a>\r\n<br>\r\n"
           "<a href=\"zum:ZUM_HOME\">Return to home page</a>\r\n</body>\r\n</html>\r\n";
}

// ---------------------------------------------------------------------------
// CHttpHandler

namespace {

bool write_access_error(const HttpClientRequest& request, const std::string& type, const std::string& page,
                        LoopbackStream* client) {
    return client->WriteAll(status_line(200) + "Content-Type: " + type + "\r\nCache-Control: no-store\r\n" +
                            "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" +
                            (request.method == "HEAD" ? std::string() : page));
}

}  // namespace

bool CHttpHandler::ServeAccessError(const HttpClientRequest& request, const std::string& url, LoopbackStream* client) {
    LogLine(3, LOG_HTTP, "Invalid Access Detected!");
    return write_access_error(request, "text/html; charset=UTF-8", LoopbackAccessErrorPage(url), client);
}

bool CHttpHandler::ServeAccessError(int session, const HttpClientRequest& request, const std::string& url,
                                    LoopbackStream* client) {
    LogLine(3, LOG_HTTP, "Invalid Access Detected!");
    // The page becomes the session's item for the URL (the console sees what
    // the user saw) and is served from there.
    CachedWebItem* item = nullptr;
    if (StoreCachedWebItem(session, url, "text/html; charset=UTF-8", LoopbackAccessErrorPage(url), false))
        item = FindCachedWebItem(session, url);
    if (!item) {
        LogLine(3, LOG_HTTP, "Using alternate Invalid Access support.");
        return write_access_error(request, "text/html; charset=UTF-8", LoopbackAccessErrorPage(url), client);
    }
    LogLine(2, LOG_HTTP, "CHttpHandler Using Cached Information");
    SendCachedWebItemToMonitor(item);
    const CachedWebItemContent content = CachedWebItemContentOf(item);
    ReleaseCachedWebItem(item);
    return write_access_error(request, content.content_type, *content.data, client);
}

CHttpHandler::CHttpHandler(int session, LoopbackSession settings) : session_(session), settings_(std::move(settings)) {}

bool CHttpHandler::Serve(const HttpClientRequest& request, const std::string& url, LoopbackStream* client) {
    const bool keep = Run(request, url, client);
    // The job holds this sink: letting go of the job breaks the cycle.
    std::lock_guard<std::mutex> guard(lock_);
    job_.reset();
    return keep;
}

bool CHttpHandler::Run(const HttpClientRequest& request, const std::string& url, LoopbackStream* client) {
    LogLine(2, LOG_HTTP, "CHttpHandler::Start( %s )", url.c_str());
    HttpBindInfo bind;
    if (request.method == "GET") bind.verb = BINDVERB_GET;
    else if (request.method == "POST") bind.verb = BINDVERB_POST;
    else if (request.method == "PUT") bind.verb = BINDVERB_PUT;
    else {
        bind.verb = BINDVERB_CUSTOM;
        bind.custom_verb = request.method;
    }
    bind.body = request.body;
    if (const std::string* type = request.Header("Content-Type"); type && !request.body.empty()) bind.body_mime = *type;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [name, value] : request.headers) {
            if (is_hop_header(name) || (!bind.body_mime.empty() && Equal_no_case(name, "Content-Type"))) continue;
            request_headers_ += name + ": " + value + "\r\n";
        }
    }
    HttpJobRequest job_request;
    job_request.session = session_;
    job_request.browser_kind = settings_.browser_kind;
    job_request.settings = settings_.settings;
    job_request.url = url;
    job_request.sink = shared_from_this();
    job_request.bind = std::move(bind);
    auto job = StartHttpJob(std::move(job_request));
    if (!job) {
        LogLine(5, LOG_HTTP, "Thread failed");
        client->WriteAll(empty_response(502, {}, true));
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        job_ = job;
    }
    // A page the engine passes on as it arrives goes to the browser the same
    // way (a page that never ends still shows what came); one the session's
    // inserts may rewrite at its end waits for that end.
    const BrowserSettings& s = *settings_.settings;
    const bool may_rewrite = !s.m_pFirstInsertItem.empty() || !s.m_szHeadInsert.empty() || s.m_bFramesNoScrolling;
    const bool can_stream = !may_rewrite && request.version == "HTTP/1.1" && request.method != "HEAD";
    bool streaming = false;
    std::size_t sent = 0;
    std::vector<char> piece(READ_CHUNK);
    auto send_new_bytes = [&]() {
        for (;;) {
            const std::size_t n = job->ReadData(sent, piece.data(), piece.size());
            if (n == 0) return true;
            char size_line[32];
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
            if (!client->WriteAll(size_line + std::string(piece.data(), n) + "\r\n")) return false;
            sent += n;
        }
    };
    for (;;) {
        const bool ended = job->WaitForRunEnd(0);
        if (!ended) {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait_for(guard, std::chrono::milliseconds(CLIENT_CHECK_MS), [&] { return news_; });
            news_ = false;
        }
        if (client->Dropped()) {
            LogLine(2, LOG_HTTP, "CHttpHandler::Abort( 0x%08X, 0x%08X )", static_cast<unsigned>(HTTP_E_ABORT), 0u);
            Abort();
            return false;
        }
        if (!streaming && can_stream && !ended && !job->IsComplete() && !job->Data().empty()) {
            const std::string type = job->ContentType();
            std::string head;
            {
                std::lock_guard<std::mutex> guard(lock_);
                head = ResponseHead(type);
            }
            if (!client->WriteAll(head + "Transfer-Encoding: chunked\r\n\r\n")) {
                Abort();
                return false;
            }
            streaming = true;
        }
        if (streaming && !send_new_bytes()) {
            Abort();
            return false;
        }
        if (ended) break;
    }
    job->Detach();
    // A finished page is kept for the console and the frame-source reader
    // before the browser sees it (never to answer a later request).
    if (job->IsComplete() && request.method != "HEAD")
        StoreCachedWebItem(session_, job->Url(), job->ContentType(), job->Data(), true);
    if (streaming) {
        // A page cut off by an error ends without its last chunk: the browser sees it broken.
        if (!job->IsComplete() || !send_new_bytes()) return false;
        return client->WriteAll("0\r\n\r\n");
    }

    std::lock_guard<std::mutex> guard(lock_);
    if (job->IsComplete()) {
        const std::string data = job->Data();
        std::string out = ResponseHead(job->ContentType());
        out += "Content-Length: " + std::to_string(data.size()) + "\r\n\r\n";
        if (request.method != "HEAD") out += data;
        return client->WriteAll(out);
    }
    if (have_result_ && result_ == INET_E_REDIRECTING && !result_text_.empty() &&
        result_text_.find_first_of("\r\n") == std::string::npos) {
        // Redirects are the browser's to follow, each hop a request of its own.
        return client->WriteAll(empty_response(result_error_ ? result_error_ : 302, "Location: " + result_text_ + "\r\n", false));
    }
    LogLine(2, LOG_HTTP, "Request of session %d ended without a page: 0x%08X %u", session_,
            static_cast<unsigned>(result_), static_cast<unsigned>(result_error_));
    return client->WriteAll(empty_response(502, {}, false));
}

void CHttpHandler::Abort() {
    std::shared_ptr<CHttpHandlerThreadData> job;
    {
        std::lock_guard<std::mutex> guard(lock_);
        job = job_;
    }
    if (job) job->Detach();
}

std::string CHttpHandler::ResponseHead(const std::string& type) const {
    std::string out = status_line(status_ ? status_ : 200);
    std::size_t at = 0;
    while (at < response_headers_.size()) {
        std::size_t end = response_headers_.find('\n', at);
        if (end == std::string::npos) end = response_headers_.size();
        std::string_view line(response_headers_.data() + at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (line.empty() || Starts_no_case(line, "HTTP/") || colon == std::string_view::npos) continue;
        // A CR (or any control character but a tab) inside a line would be
        // taken by the browser as the end of the header, and what follows as
        // a header of the server's choosing: such a header is refused.
        if (std::any_of(line.begin(), line.end(), [](char c) {
                return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
            })) {
            LogLine(3, LOG_HTTP, "Response header with a control character refused: %.*s",
                    static_cast<int>(std::min<std::size_t>(colon, 100)), line.data());
            continue;
        }
        const std::string_view name = line.substr(0, colon);
        if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) continue;
        // The engine decoded the body and may have changed it.
        if (is_hop_header(name) || Equal_no_case(name, "Content-Encoding") || Equal_no_case(name, "Content-Type"))
            continue;
        out.append(line);
        out += "\r\n";
    }
    if (!type.empty()) out += "Content-Type: " + type + "\r\n";
    return out;
}

void CHttpHandler::notify() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        news_ = true;
    }
    changed_.notify_all();
}

void CHttpHandler::ReportProgress(ULONG, const std::string&) {}
void CHttpHandler::ReportData(DWORD, ULONG, ULONG) { notify(); }

void CHttpHandler::ReportResult(HRESULT result, DWORD error, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    have_result_ = true;
    result_ = result;
    result_error_ = error;
    result_text_ = text;
    news_ = true;
    changed_.notify_all();
}

void CHttpHandler::Switch(DWORD status, const std::string& headers) {
    std::lock_guard<std::mutex> guard(lock_);
    status_ = status;
    response_headers_ = headers;
    news_ = true;
    changed_.notify_all();
}

HRESULT CHttpHandler::BeginningTransaction(const std::string&, std::string* headers) {
    std::lock_guard<std::mutex> guard(lock_);
    *headers = request_headers_;
    return 0;
}

// ---------------------------------------------------------------------------
// LoopbackProxy

LoopbackProxy::LoopbackProxy() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) == 1) {
        static const char hex[] = "0123456789abcdef";
        for (unsigned char b : bytes) {
            token_ += hex[b >> 4];
            token_ += hex[b & 15];
        }
    }
}

LoopbackProxy::~LoopbackProxy() {
    Stop();
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

bool LoopbackProxy::Start() {
    if (listen_fd_ >= 0) return true;
    if (!ca_.Valid() || token_.empty()) {
        LogLine(5, LOG_HTTP, "Loopback handler: no certificate authority or token could be made");
        return false;
    }
    if (!tls_context_) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        if (!context || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
            SSL_CTX_free(context);
            LogLine(5, LOG_HTTP, "Loopback handler: no TLS context");
            return false;
        }
        tls_context_ = context;
    }
    // Non-blocking: the acceptor takes every connection the backlog holds.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        LogLine(5, LOG_HTTP, "Loopback handler: cannot listen on 127.0.0.1 (%s)", std::strerror(errno));
        ::close(fd);
        return false;
    }
    listen_fd_ = fd;
    port_ = ntohs(address.sin_port);
    stopping_ = false;
    HttpHandlerAddBrowser();
    acceptor_ = std::thread([this] {
        block_broken_pipe_signal();
        AcceptLoop();
    });
    LogLine(2, LOG_HTTP, "Loopback handler listens on 127.0.0.1:%u", static_cast<unsigned>(port_));
    return true;
}

void LoopbackProxy::Stop() {
    if (listen_fd_ < 0) return;
    std::list<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        // A worker blocked on its client wakes at once, and one waiting for
        // the engine sees its client gone on its next look: nobody waits for
        // a page to finish.
        for (int fd : serving_) ::shutdown(fd, SHUT_RDWR);
        for (auto& [fd, buffer] : queue_) ::close(fd);
        queue_.clear();
        work_.notify_all();
    }
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard<std::mutex> guard(lock_);
        workers.swap(workers_);
    }
    for (std::thread& t : workers)
        if (t.joinable()) t.join();
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& [fd, buffer] : returned_) ::close(fd);
        returned_.clear();
        idle_workers_ = 0;
    }
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    listen_fd_ = -1;
    wake_[0] = wake_[1] = -1;
    HttpHandlerRemoveBrowser();
}

void LoopbackProxy::SetSession(int session, LoopbackSession settings) {
    std::lock_guard<std::mutex> guard(lock_);
    sessions_[session] = std::move(settings);
}

void LoopbackProxy::RemoveSession(int session) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        sessions_.erase(session);
    }
    ForgetLearnedAccessNames(session);
}

int LoopbackProxy::OpenCount() {
    return waiting_count_ + static_cast<int>(queue_.size() + returned_.size() + serving_.size());
}

int LoopbackProxy::ConnectionCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return OpenCount();
}

bool LoopbackProxy::WaitForConnectionsAtMost(int count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock_);
    return connection_ended_.wait_for(guard, limit, [&] { return OpenCount() <= count; });
}

int LoopbackProxy::WorkerCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(workers_.size());
}

namespace {

// Sends a short answer without waiting (the socket's buffer takes it whole,
// or the client is not reading) and closes.
void answer_and_close(int fd, const std::string& bytes) {
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

// A refused connection is closed in two steps: the answer and the end of
// sending, then, once the client closes too (or after a short while, or
// after this much more of its request), the socket. Closing at once with
// the client's bytes unread would reset the connection and could take the
// answer with it.
constexpr auto LINGER_LIMIT = std::chrono::seconds(2);
constexpr std::size_t LINGER_BYTES = 1024 * 1024;

}  // namespace

void LoopbackProxy::AcceptLoop() {
    std::list<Waiting> waiting;  // oldest first
    std::vector<char> chunk(16 * 1024);
    auto update_count = [&] {
        std::lock_guard<std::mutex> guard(lock_);
        waiting_count_ = static_cast<int>(waiting.size());
        connection_ended_.notify_all();
    };
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Past its deadline: closed without an answer.
        bool changed = false;
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->deadline <= now) {
                ::close(it->fd);
                it = waiting.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        if (changed) update_count();
        int timeout = -1;
        for (const Waiting& w : waiting) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - now).count() + 1;
            if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
        }
        std::vector<pollfd> p;
        p.reserve(waiting.size() + 2);
        p.push_back({listen_fd_, POLLIN, 0});
        p.push_back({wake_[0], POLLIN, 0});
        for (const Waiting& w : waiting) p.push_back({w.fd, POLLIN, 0});
        if (::poll(p.data(), p.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[1].revents) {
            char bytes[64];
            (void)!::read(wake_[0], bytes, sizeof bytes);
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) break;
            // Connections kept open after a request come back to wait here.
            for (auto& [fd, buffer] : returned_) {
                Waiting w;
                w.fd = fd;
                w.buffer = std::move(buffer);
                w.kept = true;
                w.deadline = std::chrono::steady_clock::now() + (w.buffer.empty() ? KEPT_LIMIT : HEAD_LIMIT);
                waiting.push_back(std::move(w));
            }
            returned_.clear();
            waiting_count_ = static_cast<int>(waiting.size());
        }
        std::size_t i = 2;
        for (auto it = waiting.begin(); it != waiting.end(); ++i) {
            if (i < p.size() && p[i].revents && !ReadWaiting(&*it)) {
                it = waiting.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        if (p[0].revents & POLLIN) {
            for (int n = 0; n < 64; ++n) {
                const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                if (waiting.size() >= WAITING_LIMIT) {
                    ::close(waiting.front().fd);
                    waiting.pop_front();
                }
                Waiting w;
                w.fd = fd;
                w.deadline = std::chrono::steady_clock::now() + HEAD_LIMIT;
                waiting.push_back(std::move(w));
                changed = true;
            }
        }
        update_count();
    }
    for (Waiting& w : waiting) ::close(w.fd);
    waiting.clear();
    update_count();
}

bool LoopbackProxy::ReadWaiting(Waiting* w) {
    char chunk[16 * 1024];
    if (w->closing) {
        for (;;) {
            const ssize_t n = ::recv(w->fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            w->discarded += n > 0 ? static_cast<std::size_t>(n) : 0;
            if (n <= 0 || w->discarded > LINGER_BYTES) {
                ::close(w->fd);
                return false;
            }
        }
    }
    auto refuse = [&](const std::string& answer) {
        (void)!::send(w->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(w->fd, SHUT_WR);
        w->closing = true;
        w->buffer.clear();
        w->buffer.shrink_to_fit();
        w->deadline = std::chrono::steady_clock::now() + LINGER_LIMIT;
        return true;
    };
    const bool was_empty = w->buffer.empty();
    for (;;) {
        const ssize_t n = ::recv(w->fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            ::close(w->fd);
            return false;
        }
        w->buffer.append(chunk, static_cast<std::size_t>(n));
        // A head can be no longer than this; the parser says bad past it.
        if (w->buffer.size() > HTTP_REQUEST_LINE_LIMIT + HTTP_REQUEST_HEADERS_LIMIT + 8) break;
    }
    if (was_empty && w->kept) w->deadline = std::min(w->deadline, std::chrono::steady_clock::now() + HEAD_LIMIT);
    HttpClientRequest request;
    std::size_t head_length = 0;
    switch (ParseHttpClientRequestHead(w->buffer, &request, &head_length)) {
    case HttpParse::incomplete:
        return true;
    case HttpParse::bad:
        LogLine(3, LOG_HTTP, "Loopback handler: malformed or oversized request refused");
        return refuse(empty_response(400, {}, true));
    case HttpParse::complete:
        break;
    }
    // The credentials are checked on the headers alone: a request without
    // them is answered and closed before any of its body is read.
    LoopbackSession settings;
    if (Authenticate(request, &settings) < 0)
        return refuse(empty_response(407, "Proxy-Authenticate: Basic realm=\"Kelvara\"\r\n", true));
    Queue(w->fd, std::move(w->buffer));
    return false;
}

void LoopbackProxy::Queue(int fd, std::string buffer) {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_ || queue_.size() >= QUEUE_LIMIT) {
        LogLine(3, LOG_HTTP, "Loopback handler: %zu requests wait for a thread; one more refused", queue_.size());
        answer_and_close(fd, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    queue_.emplace_back(fd, std::move(buffer));
    // A thread more while the queue holds more than the idle threads can take.
    if (static_cast<int>(queue_.size()) > idle_workers_ && static_cast<int>(workers_.size()) < WORKER_LIMIT) {
        workers_.emplace_back([this] {
            block_broken_pipe_signal();
            WorkerLoop();
        });
    }
    work_.notify_one();
}

void LoopbackProxy::WorkerLoop() {
    for (;;) {
        int fd = -1;
        std::string buffer;
        {
            std::unique_lock<std::mutex> guard(lock_);
            ++idle_workers_;
            work_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
            --idle_workers_;
            if (stopping_) return;
            fd = queue_.front().first;
            buffer = std::move(queue_.front().second);
            queue_.pop_front();
            serving_.push_back(fd);
        }
        const bool keep = ServeConnection(fd, &buffer);
        std::lock_guard<std::mutex> guard(lock_);
        serving_.remove(fd);
        if (keep && !stopping_) {
            returned_.emplace_back(fd, std::move(buffer));
            const char byte = 1;
            (void)!::write(wake_[1], &byte, 1);
        } else {
            ::close(fd);
        }
        connection_ended_.notify_all();
    }
}

int LoopbackProxy::Authenticate(const HttpClientRequest& request, LoopbackSession* settings) {
    const std::string* value = request.Header("Proxy-Authorization");
    if (!value || !Starts_no_case(*value, "Basic ")) return -1;
    std::string encoded = value->substr(6);
    while (!encoded.empty() && encoded.front() == ' ') encoded.erase(0, 1);
    if (encoded.empty() || encoded.size() > 400 || encoded.size() % 4 != 0) return -1;
    std::string decoded(encoded.size() / 4 * 3 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
    if (n < 0) return -1;
    decoded.resize(static_cast<std::size_t>(n));
    while (!decoded.empty() && decoded.back() == '\0') decoded.pop_back();  // base64 padding
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos || colon < 2 || decoded[0] != 's') return -1;
    const std::string user = decoded.substr(0, colon);
    const std::string password = decoded.substr(colon + 1);
    if (password.size() != token_.size() ||
        CRYPTO_memcmp(password.data(), token_.data(), token_.size()) != 0)
        return -1;
    int session = 0;
    for (std::size_t i = 1; i < user.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(user[i])) || session > 100000) return -1;
        session = session * 10 + (user[i] - '0');
    }
    std::lock_guard<std::mutex> guard(lock_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return -1;
    *settings = it->second;
    return session;
}

struct LoopbackProxy::Tunnel {
    int session = 0;
    LoopbackSession settings;
    std::string origin;  // "https://host[:port]"
    bool allowed = true;
};

bool LoopbackProxy::ServeConnection(int fd, std::string* buffer) {
    // Served with blocking calls that give up when the peer is silent.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval limit{SERVED_IO_LIMIT_S, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SocketStream client(fd);
    const bool keep = ServeRequests(&client, buffer, nullptr);
    if (keep && flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return keep;
}

namespace {

// The checks before the engine: an action or script URL gets 204 and no
// body, a refused host the Access Error page; true when the request was
// answered so (`*open`: whether the connection stays). A subnet URL comes
// back converted through `url`.
bool ServeChecks(int session, const LoopbackSession& settings, const HttpClientRequest& request, std::string* url,
                 LoopbackStream* client, bool* open) {
    switch (CheckLoopbackRequest(session, *settings.settings, url)) {
    case LoopbackVerdict::no_content:
        *open = client->WriteAll(empty_response(204, {}, !request.KeepAlive())) && request.KeepAlive();
        return true;
    case LoopbackVerdict::access_error:
        *open = CHttpHandler::ServeAccessError(session, request, *url, client) && request.KeepAlive();
        return true;
    case LoopbackVerdict::engine:
        break;
    }
    return false;
}

}  // namespace

bool LoopbackProxy::ServeRequests(LoopbackStream* client, std::string* buffer, const Tunnel* tunnel) {
    std::vector<char> chunk(READ_CHUNK);
    auto read_more = [&] {
        const long n = client->Read(chunk.data(), chunk.size());
        if (n <= 0) return false;
        buffer->append(chunk.data(), static_cast<std::size_t>(n));
        return true;
    };
    auto refuse = [&] {
        LogLine(3, LOG_HTTP, "Loopback handler: malformed or oversized request refused");
        client->WriteAll(empty_response(400, {}, true));
    };
    bool open = true;
    while (open) {
        HttpClientRequest request;
        std::size_t head_length = 0;
        HttpParse parsed = ParseHttpClientRequestHead(*buffer, &request, &head_length);
        if (parsed == HttpParse::incomplete) {
            // A proxy connection waits for its next request with the acceptor.
            if (!tunnel) return true;
            if (!read_more()) break;
            continue;
        }
        if (parsed == HttpParse::bad) {
            refuse();
            break;
        }
        // The credentials, before any of the body is read.
        LoopbackSession settings;
        int session = -1;
        if (!tunnel && (session = Authenticate(request, &settings)) < 0) {
            client->WriteAll(empty_response(407, "Proxy-Authenticate: Basic realm=\"Kelvara\"\r\n", true));
            break;
        }
        bool chunked = false;
        std::uint64_t length = 0;
        if (HttpClientRequestBodyFraming(request, &chunked, &length) != HttpParse::complete) {
            refuse();
            break;
        }
        // The body: a declared length is read whole before parsing; a
        // chunked one is parsed again only when it may have ended or has
        // doubled, so a long body costs linear work.
        std::size_t consumed = 0;
        std::size_t tried_at = 0;
        for (;;) {
            const bool may_end = !chunked ? buffer->size() - head_length >= length
                                          : tried_at == 0 || buffer->size() >= 2 * tried_at ||
                                                (buffer->size() >= 2 && buffer->compare(buffer->size() - 2, 2, "\n\n") == 0) ||
                                                (buffer->size() >= 4 && buffer->compare(buffer->size() - 4, 4, "\r\n\r\n") == 0);
            if (may_end) {
                tried_at = buffer->size();
                parsed = ParseHttpClientRequest(*buffer, &request, &consumed);
                if (parsed != HttpParse::incomplete) break;
            }
            if (!read_more()) {
                parsed = HttpParse::incomplete;
                break;
            }
        }
        if (parsed == HttpParse::incomplete) break;
        if (parsed == HttpParse::bad) {
            refuse();
            break;
        }
        buffer->erase(0, consumed);
        if (tunnel) {
            // Inside a tunnel the CONNECT named the session and passed the check.
            if (request.target.empty() || request.target[0] != '/' || request.method == "CONNECT") {
                client->WriteAll(empty_response(400, {}, true));
                break;
            }
            std::string url = tunnel->origin + request.target;
            if (!tunnel->allowed) {
                open = CHttpHandler::ServeAccessError(tunnel->session, request, url, client) && request.KeepAlive();
                continue;
            }
            if (ServeChecks(tunnel->session, tunnel->settings, request, &url, client, &open)) continue;
            if (IsWebSocketUpgrade(request)) {
                ServeWebSocket(tunnel->session, request, url, buffer, client);
                break;
            }
            auto handler = std::make_shared<CHttpHandler>(tunnel->session, tunnel->settings);
            open = handler->Serve(request, url, client) && request.KeepAlive();
            continue;
        }
        if (!settings.enhanced) {
            // The engine is off, the access list is not: a request for a
            // host off the list gets the Access Error page (a tunnel, which
            // has no page of ours, is refused) and never reaches its host.
            std::string host;
            unsigned port = 0;
            std::string target;
            bool tls = false;
            const bool tunnel_request = request.method == "CONNECT";
            const bool split = tunnel_request ? SplitConnectTarget(request.target, &host, &port)
                                              : SplitRelayUrl(request.target, &host, &port, &target, &tls);
            if (split && !WebAccessCheck(session, *settings.settings, host)) {
                LogLine(2, LOG_HTTP, "Loopback handler: %s to %s refused by the access list", request.method.c_str(),
                        host.c_str());
                if (tunnel_request) {
                    client->WriteAll(empty_response(403, {}, true));
                    break;
                }
                open = CHttpHandler::ServeAccessError(session, request, request.target, client) && request.KeepAlive();
                continue;
            }
            ServePassThrough(session, request, buffer, client);
            break;
        }
        if (request.method == "CONNECT") {
            ServeTunnel(request, session, settings, buffer, client);
            break;
        }
        std::string url = request.target;
        if (ServeChecks(session, settings, request, &url, client, &open)) continue;
        if (!Starts_no_case(url, "http://")) {
            LogLine(3, LOG_HTTP, "Loopback handler: %s of a target it does not serve refused", request.method.c_str());
            client->WriteAll(empty_response(400, {}, true));
            break;
        }
        if (IsWebSocketUpgrade(request)) {
            ServeWebSocket(session, request, url, buffer, client);
            break;
        }
        auto handler = std::make_shared<CHttpHandler>(session, settings);
        open = handler->Serve(request, url, client) && request.KeepAlive();
    }
    return false;
}

void LoopbackProxy::ServeTunnel(const HttpClientRequest& request, int session, const LoopbackSession& settings,
                                std::string* buffer, LoopbackStream* client) {
    // host:port, the host in brackets when it is an IPv6 address.
    const std::string& target = request.target;
    std::string host;
    std::string port_text;
    if (!target.empty() && target[0] == '[') {
        const std::size_t close = target.find(']');
        if (close != std::string::npos && close + 1 < target.size() && target[close + 1] == ':') {
            host = target.substr(1, close - 1);
            port_text = target.substr(close + 2);
        }
    } else if (const std::size_t colon = target.rfind(':'); colon != std::string::npos) {
        host = target.substr(0, colon);
        port_text = target.substr(colon + 1);
    }
    unsigned long port = 0;
    const bool port_ok = !port_text.empty() && port_text.size() <= 5 &&
                         port_text.find_first_not_of("0123456789") == std::string::npos &&
                         (port = std::stoul(port_text)) >= 1 && port <= 65535;
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> leaf;
    if (!port_ok || host.empty() || !LeafFor(lower(host), &key, &leaf)) {
        LogLine(3, LOG_HTTP, "Loopback handler: CONNECT to an unusable target refused");
        client->WriteAll(empty_response(400, {}, true));
        return;
    }
    Tunnel tunnel;
    tunnel.session = session;
    tunnel.settings = settings;
    const bool v6 = host.find(':') != std::string::npos;
    tunnel.origin = "https://" + (v6 ? "[" + host + "]" : host) + (port == 443 ? "" : ":" + port_text);
    tunnel.allowed = WebAccessCheck(session, *settings.settings, host);
    // The client speaks TLS only after the answer; bytes before it are not a client of ours.
    if (!buffer->empty() || !client->WriteAll("HTTP/1.1 200 Connection established\r\n\r\n")) return;
    const int fd = static_cast<SocketStream*>(client)->Fd();
    // A WebSocket of a plain page comes through a tunnel too, without TLS.
    const int first = PeekTunnelFirstByte(fd);
    if (first < 0) return;
    if (first != TLS_HANDSHAKE_RECORD) {
        tunnel.origin = "http://" + (v6 ? "[" + host + "]" : host) + (port == 80 ? "" : ":" + port_text);
        ServeRequests(client, buffer, &tunnel);
        return;
    }
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
    if (!ssl) return;
    TlsStream tls(ssl, fd);
    if (SSL_use_certificate(ssl, leaf.get()) != 1 || SSL_use_PrivateKey(ssl, key.get()) != 1 ||
        SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
        LogLine(2, LOG_HTTP, "Loopback handler: the browser ended the TLS handshake of a tunnel");
        return;
    }
    std::string inner;
    ServeRequests(&tls, &inner, &tunnel);
}

// ---------------------------------------------------------------------------
// The program's handler

namespace {
std::unique_ptr<LoopbackProxy> g_proxy;
}

bool StartWebLoopbackProxy() {
    if (g_proxy) return true;
    auto proxy = std::make_unique<LoopbackProxy>();
    if (!proxy->Start()) return false;
    const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    std::string flags = existing ? existing : "";
    if (!flags.empty()) flags += ' ';
    flags += "--proxy-server=http://127.0.0.1:" + std::to_string(proxy->Port()) +
             " --proxy-bypass-list=<-loopback> --ignore-certificate-errors-spki-list=" + proxy->Ca().SpkiSha256Base64() +
             // WebRTC would send UDP (STUN, media) past the handler and its
             // access list: it may use the proxy only, over TCP.
             " --force-webrtc-ip-handling-policy=disable_non_proxied_udp";
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    g_proxy = std::move(proxy);
    return true;
}

void StopWebLoopbackProxy() {
    if (g_proxy) g_proxy->Stop();
    g_proxy.reset();
}

LoopbackProxy* Web_loopback_proxy() { return g_proxy.get(); }

void RegisterWebLoopbackSession(CBrowser* browser) {
    if (!g_proxy || !browser) return;
    LoopbackSession s;
    s.settings = std::make_shared<BrowserSettings>(browser->m_sSettings);
    s.browser_kind = browser->GetBrowserKind();
    s.enhanced = browser->EnhancedEngine();
    g_proxy->SetSession(browser->GetSessionIndex(), std::move(s));
}
