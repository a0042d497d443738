#include "web/protocol/loopback_proxy.h"

#include "foundation/log.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// How long a wait for the engine sleeps before it looks at the client again.
constexpr int CLIENT_CHECK_MS = 100;
constexpr std::size_t READ_CHUNK = 64 * 1024;

bool starts_no_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool equal_no_case(std::string_view a, std::string_view b) { return a.size() == b.size() && starts_no_case(a, b); }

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
        if (equal_no_case(name, h)) return true;
    return false;
}

class SocketStream : public LoopbackStream {
public:
    explicit SocketStream(int fd) : fd_(fd) {}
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

private:
    int fd_;
};

}  // namespace

// ---------------------------------------------------------------------------
// CHttpHandler

CHttpHandler::CHttpHandler(int session, LoopbackSession settings) : session_(session), settings_(std::move(settings)) {}

bool CHttpHandler::Serve(const HttpClientRequest& request, const std::string& url, LoopbackStream* client) {
    const bool keep = Run(request, url, client);
    // The job holds this sink: letting go of the job breaks the cycle.
    std::lock_guard<std::mutex> guard(lock_);
    job_.reset();
    return keep;
}

bool CHttpHandler::Run(const HttpClientRequest& request, const std::string& url, LoopbackStream* client) {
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
            if (is_hop_header(name) || (!bind.body_mime.empty() && equal_no_case(name, "Content-Type"))) continue;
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
    while (!job->WaitForRunEnd(CLIENT_CHECK_MS)) {
        if (client->Dropped()) {
            LogLine(2, LOG_HTTP, "CHttpHandler::Abort( 0x%08X, 0x%08X )", static_cast<unsigned>(HTTP_E_ABORT), 0u);
            Abort();
            return false;
        }
    }
    job->Detach();

    std::lock_guard<std::mutex> guard(lock_);
    if (job->IsComplete()) {
        std::string out = status_line(status_ ? status_ : 200);
        std::size_t at = 0;
        while (at < response_headers_.size()) {
            std::size_t end = response_headers_.find('\n', at);
            if (end == std::string::npos) end = response_headers_.size();
            std::string_view line(response_headers_.data() + at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const std::size_t colon = line.find(':');
            if (line.empty() || starts_no_case(line, "HTTP/") || colon == std::string_view::npos) continue;
            const std::string_view name = line.substr(0, colon);
            // The engine decoded the body and may have changed it.
            if (is_hop_header(name) || equal_no_case(name, "Content-Encoding") || equal_no_case(name, "Content-Type"))
                continue;
            out.append(line);
            out += "\r\n";
        }
        const std::string data = job->Data();
        const std::string type = job->ContentType();
        if (!type.empty()) out += "Content-Type: " + type + "\r\n";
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

void CHttpHandler::ReportProgress(ULONG, const std::string&) {}
void CHttpHandler::ReportData(DWORD, ULONG, ULONG) {}

void CHttpHandler::ReportResult(HRESULT result, DWORD error, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    have_result_ = true;
    result_ = result;
    result_error_ = error;
    result_text_ = text;
}

void CHttpHandler::Switch(DWORD status, const std::string& headers) {
    std::lock_guard<std::mutex> guard(lock_);
    status_ = status;
    response_headers_ = headers;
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

LoopbackProxy::~LoopbackProxy() { Stop(); }

bool LoopbackProxy::Start() {
    if (listen_fd_ >= 0) return true;
    if (!ca_.Valid() || token_.empty()) {
        LogLine(5, LOG_HTTP, "Loopback handler: no certificate authority or token could be made");
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        LogLine(5, LOG_HTTP, "Loopback handler: cannot listen on 127.0.0.1 (%s)", std::strerror(errno));
        ::close(fd);
        return false;
    }
    listen_fd_ = fd;
    port_ = ntohs(address.sin_port);
    stopping_ = false;
    HttpHandlerAddBrowser();
    acceptor_ = std::thread([this] { AcceptLoop(); });
    LogLine(2, LOG_HTTP, "Loopback handler listens on 127.0.0.1:%u", static_cast<unsigned>(port_));
    return true;
}

void LoopbackProxy::Stop() {
    if (listen_fd_ < 0) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        for (Connection& c : connections_)
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    if (acceptor_.joinable()) acceptor_.join();
    Reap(true);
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
    std::lock_guard<std::mutex> guard(lock_);
    sessions_.erase(session);
}

int LoopbackProxy::ConnectionCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(), [](const Connection& c) { return !c.done; }));
}

void LoopbackProxy::Reap(bool all) {
    std::list<Connection> finished;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            if (all || it->done) finished.splice(finished.end(), connections_, it);
            it = next;
        }
    }
    for (Connection& c : finished)
        if (c.thread.joinable()) c.thread.join();
}

void LoopbackProxy::AcceptLoop() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Reap(false);
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.emplace_back();
        Connection* c = &connections_.back();
        c->fd = fd;
        c->thread = std::thread([this, c] { Serve(c); });
    }
}

int LoopbackProxy::Authenticate(const HttpClientRequest& request, LoopbackSession* settings) {
    const std::string* value = request.Header("Proxy-Authorization");
    if (!value || !starts_no_case(*value, "Basic ")) return -1;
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

void LoopbackProxy::Serve(Connection* connection) {
    SocketStream client(connection->fd);
    std::string buffer;
    std::vector<char> chunk(READ_CHUNK);
    bool open = true;
    while (open) {
        HttpClientRequest request;
        std::size_t consumed = 0;
        const HttpParse parsed = ParseHttpClientRequest(buffer, &request, &consumed);
        if (parsed == HttpParse::incomplete) {
            const long n = client.Read(chunk.data(), chunk.size());
            if (n <= 0) break;
            buffer.append(chunk.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (parsed == HttpParse::bad) {
            LogLine(3, LOG_HTTP, "Loopback handler: malformed or oversized request refused");
            client.WriteAll(empty_response(400, {}, true));
            break;
        }
        buffer.erase(0, consumed);
        LoopbackSession settings;
        const int session = Authenticate(request, &settings);
        if (session < 0) {
            client.WriteAll(empty_response(407, "Proxy-Authenticate: Basic realm=\"Kelvara\"\r\n", !request.KeepAlive()));
            open = request.KeepAlive();
            continue;
        }
        if (!starts_no_case(request.target, "http://")) {
            LogLine(3, LOG_HTTP, "Loopback handler: %s of a target it does not serve refused", request.method.c_str());
            client.WriteAll(empty_response(request.method == "CONNECT" ? 501 : 400, {}, true));
            break;
        }
        auto handler = std::make_shared<CHttpHandler>(session, settings);
        open = handler->Serve(request, request.target, &client) && request.KeepAlive();
    }
    std::lock_guard<std::mutex> guard(lock_);
    ::close(connection->fd);
    connection->fd = -1;
    connection->done = true;
}
