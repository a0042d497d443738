#pragma once
// The program's loopback handler: a proxy on 127.0.0.1 that the browser is
// told to use for every http and https request, so that each request runs
// through the web engine with its session's settings. Every request names
// its session in Basic proxy credentials, "s<index>" and the run's random
// token; a request without them gets 407, so no other local program can use
// it. A connection costs no thread until a request with them is in (one
// acceptor reads every waiting connection's request head), requests run on
// a bounded pool of threads, and every wait on a client has a time limit.
// CHttpHandler carries one request between the client connection and its
// engine job.

#include "web/protocol/http_engine.h"
#include "web/protocol/http_request_parser.h"
#include "web/protocol/loopback_ca.h"
#include "web/protocol/loopback_relay.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// One connection of the browser (plain or, inside CONNECT, TLS).
class LoopbackStream {
public:
    virtual ~LoopbackStream() = default;
    // Bytes read into `buffer`; 0 at the end of the stream, -1 on an error.
    virtual long Read(char* buffer, std::size_t size) = 0;
    virtual bool WriteAll(const std::string& bytes) = 0;
    // True when the client closed its end or the connection broke (no
    // waiting; bytes already sent for a next request do not count).
    virtual bool Dropped() = 0;
    // The socket (and TLS session) under the stream, for a byte relay.
    virtual RelayEnd End() = 0;
};

struct LoopbackSession {
    std::shared_ptr<const BrowserSettings> settings;
    int browser_kind = 0;
    // Off: the session's requests pass to their hosts untouched (no engine,
    // inserts or error pages); the access list still holds.
    bool enhanced = true;
};

// True for a request that asks to become a WebSocket.
bool IsWebSocketUpgrade(const HttpClientRequest& request);
// The first byte a client sent into a tunnel, left for the next read; -1 when
// the client closed. A TLS client starts with a handshake record.
constexpr int TLS_HANDSHAKE_RECORD = 0x16;
int PeekTunnelFirstByte(int fd);
// The page a refused URL gets instead (the URL escaped).
std::string LoopbackAccessErrorPage(const std::string& url);

// One request: hands it to the engine as a job, is the job's sink, and
// writes the response when the run ended. Abort (the client dropped the
// connection) detaches the job.
class CHttpHandler : public IHttpJobSink, public std::enable_shared_from_this<CHttpHandler> {
public:
    CHttpHandler(int session, LoopbackSession settings);
    // Runs `request` for `url` and writes the response to `client`; false
    // when the connection is to close (written or not).
    bool Serve(const HttpClientRequest& request, const std::string& url, LoopbackStream* client);
    // The Access Error page for `url` instead of the engine.
    static bool ServeAccessError(const HttpClientRequest& request, const std::string& url, LoopbackStream* client);
    // The same page kept as the session's cached item for `url` and served from it.
    static bool ServeAccessError(int session, const HttpClientRequest& request, const std::string& url,
                                 LoopbackStream* client);
    void Abort();

    // IHttpJobSink
    void ReportProgress(ULONG status, const std::string& text) override;
    void ReportData(DWORD flags, ULONG progress, ULONG maximum) override;
    void ReportResult(HRESULT result, DWORD error, const std::string& text) override;
    void Switch(DWORD status, const std::string& headers) override;
    HRESULT BeginningTransaction(const std::string& url, std::string* headers) override;

private:
    bool Run(const HttpClientRequest& request, const std::string& url, LoopbackStream* client);
    // The status line and the server's headers fit for the browser (lock_ held).
    std::string ResponseHead(const std::string& type) const;
    void notify();

    const int session_;
    const LoopbackSession settings_;
    std::mutex lock_;
    std::condition_variable changed_;  // the sink was called
    bool news_ = false;
    std::string request_headers_;
    DWORD status_ = 0;
    std::string response_headers_;
    bool have_result_ = false;
    HRESULT result_ = 0;
    DWORD result_error_ = 0;
    std::string result_text_;
    std::shared_ptr<CHttpHandlerThreadData> job_;
};

class LoopbackProxy {
public:
    LoopbackProxy();
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    // Binds 127.0.0.1 on a port of the kernel's choice and starts accepting;
    // false (with the reason in the log) when that or the CA failed.
    bool Start();
    // Closes the port and every connection, aborts their jobs, joins.
    void Stop();
    std::uint16_t Port() const { return port_; }
    const LoopbackCa& Ca() const { return ca_; }

    // What a session's page answers when asked for proxy credentials.
    static std::string UserOf(int session) { return "s" + std::to_string(session); }
    const std::string& Token() const { return token_; }

    // The settings a session's requests run with; replaced by a later call.
    void SetSession(int session, LoopbackSession settings);
    void RemoveSession(int session);

    // Connections open now (waiting for a request, queued or being served),
    // and a wait until at most `count` are open, woken as each one ends (for
    // tests); false at the limit.
    int ConnectionCount();
    bool WaitForConnectionsAtMost(int count, std::chrono::milliseconds limit);
    // Threads serving connections now (for tests).
    int WorkerCount();

private:
    // A connection without a request being served: new, or kept open after
    // one. Read by the acceptor thread only, until its head is complete.
    struct Waiting {
        int fd = -1;
        std::string buffer;
        std::chrono::steady_clock::time_point deadline;
        bool kept = false;     // came back after a request
        bool closing = false;  // answered and refused: read and dropped until it closes
        std::size_t discarded = 0;
    };
    struct Tunnel;
    // The acceptor: accepts, reads request heads of every waiting
    // connection, refuses those without credentials, and queues the others
    // for a worker.
    void AcceptLoop();
    // Reads what a waiting connection sent; false when it is done with
    // (answered, closed or failed).
    bool ReadWaiting(Waiting* waiting);
    void Queue(int fd, std::string buffer);
    void WorkerLoop();
    // Serves one connection; true when it stays open for a next request.
    bool ServeConnection(int fd, std::string* buffer);
    // Serves requests on `client`: proxy requests (true when the connection
    // is to wait for its next one), or inside a tunnel (non-null) requests
    // for the tunnel's host until it closes.
    bool ServeRequests(LoopbackStream* client, std::string* buffer, const Tunnel* tunnel);
    // CONNECT: the access check, 200, then TLS with a leaf for the host.
    void ServeTunnel(const HttpClientRequest& request, int session, const LoopbackSession& settings,
                     std::string* buffer, LoopbackStream* client);
    // The session a request's credentials name, or -1.
    int Authenticate(const HttpClientRequest& request, LoopbackSession* settings);
    int OpenCount();  // lock_ held
    // The leaf of a host, made once a run: the browser accepts a certificate
    // it was asked about for that very certificate only, and would meet a
    // new one on each connection otherwise.
    bool LeafFor(const std::string& host, std::shared_ptr<evp_pkey_st>* key, std::shared_ptr<x509_st>* leaf);
    // A session with the enhanced engine off: the request (CONNECT too) is
    // relayed to its host as it is; the connection ends with it.
    void ServePassThrough(int session, const HttpClientRequest& request, std::string* buffer, LoopbackStream* client);
    // A WebSocket upgrade for `url` that passed the access check: relayed to
    // its host, then bytes both ways until either side ends.
    void ServeWebSocket(int session, const HttpClientRequest& request, const std::string& url, std::string* buffer,
                        LoopbackStream* client);

    LoopbackCa ca_;
    void* tls_context_ = nullptr;  // the SSL_CTX of the tunnels
    std::string token_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex lock_;
    std::condition_variable connection_ended_;
    std::condition_variable work_;
    bool stopping_ = false;
    int waiting_count_ = 0;                // the acceptor's waiting connections
    std::list<std::pair<int, std::string>> queue_;     // for a worker
    std::list<std::pair<int, std::string>> returned_;  // kept open, back to the acceptor
    std::list<int> serving_;                // descriptors being served
    std::list<std::thread> workers_;
    int idle_workers_ = 0;
    std::map<int, LoopbackSession> sessions_;
    std::map<std::string, std::pair<std::shared_ptr<evp_pkey_st>, std::shared_ptr<x509_st>>> leaves_;
};

// The program's one handler. Started before the application object: it
// binds its port and adds to QTWEBENGINE_CHROMIUM_FLAGS the proxy, no
// loopback bypass, the run CA's key as one whose certificates the browser
// accepts, and WebRTC kept to proxied traffic (no UDP of its own). False (the browser then goes direct) when it could not
// start.
bool StartWebLoopbackProxy();
void StopWebLoopbackProxy();
// Null when not started.
LoopbackProxy* Web_loopback_proxy();
// A session's settings for its requests through the handler (called by the
// browser host whenever its settings may have changed).
class CBrowser;
void RegisterWebLoopbackSession(CBrowser* browser);
