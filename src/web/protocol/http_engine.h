#pragma once
// The web sessions' HTTP engine: a pool of at most HTTP_POOL_LIMIT threads
// that run requests in the order they came, each thread keeping one libcurl
// easy handle (its connection) across requests, and libcurl share handles
// (DNS and TLS sessions) kept per access type, proxy, bypass, user agent and
// flags under the SHA-1 of those. Plain C++; the program binds the few
// things it needs of the user interface through HttpEngineHooks.

#include "web/protocol/http_job.h"
#include "ssl_trust/ssl_peer_verification.h"
#include "ssl_trust/ssl_trust.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CBrowser;

// Threads the pool runs at most: a page of 500 images waits in line instead
// of starting 500 threads.
constexpr int HTTP_POOL_LIMIT = 16;
// The most a response body may hold (and what a Content-Length may announce).
constexpr std::uint64_t HTTP_BODY_LIMIT = 64ull * 1024 * 1024;
// What a known Content-Length reserves up front at most; the rest grows as it arrives.
constexpr std::size_t HTTP_PREALLOCATE_LIMIT = 1024 * 1024;
// Retries of a request that got no answer (a dropped kept-alive connection).
constexpr int HTTP_RETRY_LIMIT = 20;

// What the engine asks of the program; each has a working default.
struct HttpEngineHooks {
    // The main window's network check (message 9467): 0 while web requests
    // are to wait for a wireless association. Default: 1.
    int (*network_available)() = [] { return 1; };
    // A certificate that did not pass: true to trust (and pin) it. Default:
    // the trust question of ssl_trust.h (No without a user interface).
    bool (*decide_certificate)(int session, const char* host, unsigned port, const SslPeerVerification& peer) =
        Decide_unverified_ssl_host;
    // The upstream proxy wants credentials: fills user and password and
    // answers true, or false for Cancel. Default: false.
    bool (*ask_proxy_credentials)(int session, const std::string& proxy, std::string* user,
                                  std::string* password) =
        [](int, const std::string&, std::string*, std::string*) { return false; };
    // True while the program shuts down: reads end with E_FAIL. Default: false.
    bool (*shutting_down)() = [] { return false; };
};
HttpEngineHooks& Http_engine_hooks();
void Reset_http_engine_hooks();

// The first browser sets the engine up, the last one tears it down: running
// transfers are aborted and their threads joined.
void HttpHandlerAddBrowser();
void HttpHandlerRemoveBrowser();
int HttpHandlerBrowserCount();

// Queues a request; null when the engine is not set up.
std::shared_ptr<CHttpHandlerThreadData> StartHttpJob(HttpJobRequest request);
// The same for a browser: its session, kind and settings are copied.
std::shared_ptr<CHttpHandlerThreadData> StartHttpJob(CBrowser* browser, const std::string& url,
                                                     std::shared_ptr<IHttpJobSink> sink, const HttpBindInfo& bind,
                                                     std::int32_t priority);

// Pool threads that exist now (for tests and the bench).
int HttpPoolThreadCount();

// Share handles, keyed by SHA-1 of access type, (access 3 only) proxy and
// bypass, user agent and flags. One reference per Get.
struct PooledInternetHandle;
PooledInternetHandle* GetInternetOpenHandle(int access, const std::string& proxy, const std::string& bypass,
                                            const std::string& agent, DWORD flags);
void ReleaseInternetHandle(PooledInternetHandle* handle, bool close);
std::array<std::uint8_t, 20> InternetHandleKey(const PooledInternetHandle* handle);
void* InternetHandleShare(PooledInternetHandle* handle);  // the CURLSH

// The key under which a pool thread keeps its connection.
std::array<std::uint8_t, 20> MakeConnectionKey(const void* session, const std::string& host, std::uint16_t port,
                                               const std::string& user, const std::string& password,
                                               DWORD service, DWORD flags, const void* context);

// libcurl's version text ("7.88.1"), for the log and the bench.
const char* HttpEngineCurlVersion();
