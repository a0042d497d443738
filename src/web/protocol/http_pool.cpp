// The request pool of the web engine: jobs, pool threads, share handles and
// the set-up and teardown by the browsers. Lock order: pool lock, then a
// job's mutex; the share-handle list has its own lock, taken alone.
#include "web/protocol/http_internal.h"

#include "platform/seam_table.h"
#include "web/browser/browser.h"

#include "foundation/log.h"
#include "foundation/sha1.h"
#include "web/protocol/http_headers.h"
#include "ssl_trust/ssl_trust.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <set>
#include <thread>
#include <vector>

// --- jobs ---

CHttpHandlerThreadData::CHttpHandlerThreadData(HttpJobRequest request)
    : m_sRequest(std::move(request)), m_pwszUrl(m_sRequest.url), m_pSink(m_sRequest.sink) {}

// The sink goes first, under the mutex that Sink() takes, so a pump asking from here on gets null.
// The flag then ends waits in WaitDetached and is what IsAttached reads.
void CHttpHandlerThreadData::Detach() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_hMutex);
        m_pSink.reset();
    }
    m_bCallingClassAvailable = false;
    // The waiter tests its condition under this lock. Taking it between the flag's change and the
    // notify means a pump that has just tested the old flag is already asleep when the wake-up
    // comes, so it cannot be lost.
    std::lock_guard<std::mutex> guard(m_hEventLock);
    m_hEvent.notify_all();
}

// Hands out a shared copy: the sink object outlives a Detach made on another thread while the pump
// is still inside a call to it. After Detach the answer is null, so callers test it each time.
std::shared_ptr<IHttpJobSink> CHttpHandlerThreadData::Sink() const {
    std::lock_guard<std::recursive_mutex> guard(m_hMutex);
    return m_pSink;
}

// Copies what has arrived so far, never past the end. With 10 bytes held, offset 8 and size 4 give
// min(4, 2) = 2 bytes. An offset at or past the end gives 0, which alone does not mean the page is
// finished; IsComplete tells that.
std::size_t CHttpHandlerThreadData::ReadData(std::size_t offset, void* buffer, std::size_t size) const {
    std::lock_guard<std::recursive_mutex> guard(m_hMutex);
    if (offset >= m_pData.size()) return 0;
    const std::size_t n = std::min(size, m_pData.size() - offset);
    std::memcpy(buffer, m_pData.data() + offset, n);
    return n;
}

std::string CHttpHandlerThreadData::Data() const {
    std::lock_guard<std::recursive_mutex> guard(m_hMutex);
    return m_pData;
}

std::string CHttpHandlerThreadData::ContentType() const {
    std::lock_guard<std::recursive_mutex> guard(m_hMutex);
    return m_pwszContentType;
}

std::string CHttpHandlerThreadData::Url() const {
    std::lock_guard<std::recursive_mutex> guard(m_hMutex);
    return m_pwszUrl;
}

bool CHttpHandlerThreadData::IsComplete() const {
    std::lock_guard<std::recursive_mutex> guard(m_hMutex);
    return m_bComplete;
}

DWORD CHttpHandlerThreadData::Error() const {
    std::lock_guard<std::recursive_mutex> guard(m_hMutex);
    return m_nError;
}

// m_bRunDone is never cleared, so a call made after the run ended returns true at once, however
// late it comes.
bool CHttpHandlerThreadData::WaitForRunEnd(int ms) const {
    std::unique_lock<std::mutex> lock(m_hEventLock);
    return m_hEvent.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bRunDone; });
}

void CHttpHandlerThreadData::FinishRun() {
    std::lock_guard<std::mutex> guard(m_hEventLock);
    m_bRunDone = true;
    m_hEvent.notify_all();
}

// Also true when the engine is stopping, so a pump waiting here gives up on teardown as it does on
// Detach. Spurious wake-ups are absorbed by the condition.
bool CHttpHandlerThreadData::WaitDetached(int ms) {
    std::unique_lock<std::mutex> lock(m_hEventLock);
    return m_hEvent.wait_for(lock, std::chrono::milliseconds(ms),
                             [this] { return !m_bCallingClassAvailable.load() || HttpEngineStopping(); });
}

// --- hooks ---

HttpEngineHooks& Http_engine_hooks() { return Seam_table<HttpEngineHooks>(); }
void Reset_http_engine_hooks() { Http_engine_hooks() = {}; }

// --- share handles ---

struct PooledInternetHandle {
    // Null once free_handle has run.
    CURLSH* share = nullptr;
    std::array<std::uint8_t, 20> key{};
    // Set by a release that asks for closing: the handle is not given out again and goes when its
    // last reference does.
    bool closing = false;
    int references = 0;
    // libcurl asks to lock one kind of shared data at a time.
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

namespace {

std::mutex g_handle_lock;
// Held through unique_ptr because libcurl keeps the address of each entry as its lock callbacks'
// user data; an entry must not move while its share lives.
std::list<std::unique_ptr<PooledInternetHandle>> g_handles;  // newest first

// The access kind is ignored, so readers exclude each other too. The user pointer is the
// PooledInternetHandle set as CURLSHOPT_USERDATA.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<PooledInternetHandle*>(user)->locks[data].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<PooledInternetHandle*>(user)->locks[data].unlock();
}

// Fixed low-byte-first order: 3 is hashed as 03 00 00 00 whatever the machine's byte order.
void put_u32(Sha1Context* c, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    Sha1Update(c, b, 4);
}
// The closing zero is hashed as well and separates neighbouring texts: "ab","c" and "a","bc" would
// otherwise give the same key.
void put_text(Sha1Context* c, const std::string& text) { Sha1Update(c, text.c_str(), text.size() + 1); }

std::array<std::uint8_t, 20> handle_key(int access, const std::string& proxy, const std::string& bypass,
                                        const std::string& agent, DWORD flags) {
    Sha1Context c;
    Sha1Init(&c);
    put_u32(&c, static_cast<std::uint32_t>(access));
    // Proxy and bypass count only for access 3. With any other access, two calls that differ only
    // in these texts get the same key and so share one handle.
    if (access == 3) {
        put_text(&c, proxy);
        put_text(&c, bypass);
    }
    put_text(&c, agent);
    put_u32(&c, flags);
    std::array<std::uint8_t, 20> key{};
    Sha1Final(key.data(), &c);
    return key;
}

void free_handle(PooledInternetHandle* h) {
    if (h->share) curl_share_cleanup(h->share);
    h->share = nullptr;
}

}  // namespace

// Finds the handle with the same settings or makes one, and counts a reference either way. Each
// successful call needs one ReleaseInternetHandle; null means libcurl gave no share.
PooledInternetHandle* GetInternetOpenHandle(int access, const std::string& proxy, const std::string& bypass,
                                            const std::string& agent, DWORD flags) {
    const auto key = handle_key(access, proxy, bypass, agent, flags);
    std::lock_guard<std::mutex> guard(g_handle_lock);
    for (auto& h : g_handles) {
        // A closing handle is passed over even when its key matches, so an old and a new handle
        // with equal keys can be in the list together until the old one's users let go.
        if (!h->closing && h->key == key) {
            ++h->references;
            return h.get();
        }
    }
    auto h = std::make_unique<PooledInternetHandle>();
    h->key = key;
    h->share = curl_share_init();
    if (!h->share) {
        LogLine(5, LOG_HTTP, "Unable to get an Internet handle");
        return nullptr;
    }
    curl_share_setopt(h->share, CURLSHOPT_LOCKFUNC, share_lock);
    curl_share_setopt(h->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
    curl_share_setopt(h->share, CURLSHOPT_USERDATA, h.get());
    // Name lookups and TLS sessions are shared between the threads using this handle; connections
    // are not, they stay with each thread's easy handle.
    curl_share_setopt(h->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(h->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    h->references = 1;
    g_handles.push_front(std::move(h));
    return g_handles.front().get();
}

// The pointer is only compared, so null or an unlisted handle changes no count. Without `close` a
// handle stays listed even at zero references, ready for the next request with its key. With
// `close` and two users, the first release marks it and the second frees it.
void ReleaseInternetHandle(PooledInternetHandle* handle, bool close) {
    std::lock_guard<std::mutex> guard(g_handle_lock);
    for (auto it = g_handles.begin(); it != g_handles.end();) {
        PooledInternetHandle* h = it->get();
        if (h == handle) {
            --h->references;
            if (close) h->closing = true;
        }
        if (h->closing && h->references <= 0) {
            free_handle(h);
            it = g_handles.erase(it);
        } else {
            ++it;
        }
    }
}

std::array<std::uint8_t, 20> InternetHandleKey(const PooledInternetHandle* handle) { return handle->key; }
void* InternetHandleShare(PooledInternetHandle* handle) { return handle->share; }

// Digest of what makes a connection reusable: a pool thread keeps its easy handle while this key
// stays equal. Session and context go in as addresses, so a key means something only within the
// running process.
std::array<std::uint8_t, 20> MakeConnectionKey(const void* session, const std::string& host, std::uint16_t port,
                                               const std::string& user, const std::string& password,
                                               DWORD service, DWORD flags, const void* context) {
    Sha1Context c;
    Sha1Init(&c);
    const auto session_value = reinterpret_cast<std::uintptr_t>(session);
    Sha1Update(&c, &session_value, sizeof session_value);
    put_text(&c, host);
    // Low byte first: port 443 (0x01BB) is hashed as BB 01.
    const std::uint8_t p[2] = {static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(port >> 8)};
    Sha1Update(&c, p, 2);
    put_text(&c, user);
    put_text(&c, password);
    put_u32(&c, service);
    put_u32(&c, flags);
    const auto context_value = reinterpret_cast<std::uintptr_t>(context);
    Sha1Update(&c, &context_value, sizeof context_value);
    std::array<std::uint8_t, 20> key{};
    Sha1Final(key.data(), &c);
    return key;
}

// The version of the library loaded at run time, which may differ from the headers compiled
// against.
const char* HttpEngineCurlVersion() { return curl_version_info(CURLVERSION_NOW)->version; }

// --- the pool ---

namespace {

struct PoolThread {
    std::thread thread;
    // Touched only by its own thread, so it needs no lock.
    HttpPoolConnection connection;
};

struct Pool {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<CHttpHandlerThreadData>> queue;
    // The entries are held by pointer because each thread keeps the address of its PoolThread,
    // which must survive the vector's growth.
    std::vector<std::unique_ptr<PoolThread>> threads;
    int idle = 0;
    bool running = false;
};

Pool connection_pool;
// Atomic because it is read without the pool's lock, by WaitDetached among others.
std::atomic<bool> g_stopping{false};
std::atomic<int> g_browsers{0};
std::mutex g_browser_lock;  // set-up and teardown, one at a time

void pool_thread_main(PoolThread* self) {
    for (;;) {
        std::shared_ptr<CHttpHandlerThreadData> job;
        {
            std::unique_lock<std::mutex> lock(connection_pool.lock);
            ++connection_pool.idle;
            connection_pool.wake.wait(lock, [] { return !connection_pool.running || !connection_pool.queue.empty(); });
            --connection_pool.idle;
            // Stopping wins over waiting work: jobs still queued are left for
            // HttpHandlerRemoveBrowser, which ends them.
            if (!connection_pool.running) break;
            job = std::move(connection_pool.queue.front());
            connection_pool.queue.pop_front();
        }
        // Runs with the pool's lock released, so other threads can take jobs meanwhile; the local
        // shared pointer keeps the job alive even if the host drops its own.
        HttpHandlerThread(job.get(), &self->connection);
        // A request that failed twice to reach its server starts the next
        // one on a fresh connection and share handle.
        if (job->m_bDiscard) CloseHttpPoolConnection(&self->connection, true);
        // Comes last, so whoever returns from WaitForRunEnd knows that a discarded connection is
        // already closed.
        job->FinishRun();
    }
    // The easy handle must go before the share it uses; teardown frees the shares only after
    // joining this thread.
    CloseHttpPoolConnection(&self->connection, false);
    LogLine(0, LOG_HTTP, "HttpHandlerThread Exiting");
}

}  // namespace

bool HttpEngineStopping() { return g_stopping.load(); }

// Only the step from 0 to 1 starts the engine. No threads are made here; StartHttpJob adds them as
// jobs come.
void HttpHandlerAddBrowser() {
    std::lock_guard<std::mutex> guard(g_browser_lock);
    if (++g_browsers == 1) {
        static std::once_flag curl_ready;
        // Once per process: a later start after a full teardown finds libcurl still initialised.
        std::call_once(curl_ready, [] {
            const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
            if (ready != CURLE_OK)
                LogLine(5, LOG_HTTP, "The HTTP engine's libcurl did not start: %s", curl_easy_strerror(ready));
        });
        std::lock_guard<std::mutex> lock(connection_pool.lock);
        g_stopping = false;
        connection_pool.running = true;
        LogLine(2, LOG_HTTP, "HTTP engine started on libcurl %s", HttpEngineCurlVersion());
    }
}

int HttpHandlerBrowserCount() { return g_browsers.load(); }

// Undoes one HttpHandlerAddBrowser; the last one tears the engine down and blocks until the
// running transfers have ended. It must not be called on a pool thread, for example from a sink,
// since that thread would wait for itself.
void HttpHandlerRemoveBrowser() {
    std::lock_guard<std::mutex> guard(g_browser_lock);
    // The first test keeps a surplus call from taking the count below zero.
    if (g_browsers.load() <= 0 || --g_browsers > 0) return;
    std::vector<std::unique_ptr<PoolThread>> threads;
    std::deque<std::shared_ptr<CHttpHandlerThreadData>> abandoned;
    {
        std::lock_guard<std::mutex> lock(connection_pool.lock);
        // Transfers in flight see this in their progress callback and abort;
        // the threads are joined, never killed.
        g_stopping = true;
        connection_pool.running = false;
        // Threads and queue are moved out under the lock but joined after it is released: a waking
        // thread needs this lock to leave its wait, and joining while holding it would deadlock.
        threads.swap(connection_pool.threads);
        abandoned.swap(connection_pool.queue);
        connection_pool.idle = 0;
    }
    connection_pool.wake.notify_all();
    for (auto& t : threads)
        if (t->thread.joinable()) t->thread.join();
    // These jobs never reached a thread, so their run is ended here to release a host blocked in
    // WaitForRunEnd.
    for (auto& job : abandoned) job->FinishRun();
    {
        std::lock_guard<std::mutex> lock(g_handle_lock);
        // Reference counts are disregarded: with the pool threads joined, their easy handles are
        // closed already.
        for (auto& h : g_handles) free_handle(h.get());
        g_handles.clear();
    }
    FreeSessionCookieTexts();
}

// Queues the job and returns at once. Null means that no browser has the engine running, so
// callers must test the result.
std::shared_ptr<CHttpHandlerThreadData> StartHttpJob(HttpJobRequest request) {
    // Settings() dereferences this pointer without a test, so a request without settings gets the
    // defaults.
    if (!request.settings) request.settings = std::make_shared<BrowserSettings>();
    auto job = std::make_shared<CHttpHandlerThreadData>(std::move(request));
    {
        std::lock_guard<std::mutex> lock(connection_pool.lock);
        if (!connection_pool.running) {
            LogLine(4, LOG_HTTP, "Failed assert: %s, %05d", "m_hThreadPoolMutex != NULL", __LINE__);
            return nullptr;
        }
        connection_pool.queue.push_back(job);
        // A new thread only while every thread is busy and the cap allows;
        // otherwise the job waits its turn.
        if (connection_pool.idle < static_cast<int>(connection_pool.queue.size()) &&
            connection_pool.threads.size() < static_cast<std::size_t>(HTTP_POOL_LIMIT)) {
            // The queue already includes this job. One idle thread and one queued job start
            // nothing; one idle thread and two queued jobs (1 < 2) start another.
            auto t = std::make_unique<PoolThread>();
            PoolThread* raw = t.get();
            try {
                // The new thread stops at the pool's lock until this block ends, so by then it is
                // in the list that teardown joins.
                t->thread = std::thread(pool_thread_main, raw);
                connection_pool.threads.push_back(std::move(t));
            } catch (const std::system_error& e) {
                LogLine(5, LOG_HTTP, "CreateThread failed with error %d", e.code().value());
            }
        }
    }
    // A thread not yet waiting misses nothing: it tests the queue before it sleeps.
    connection_pool.wake.notify_one();
    return job;
}

std::shared_ptr<CHttpHandlerThreadData> StartHttpJob(CBrowser* browser, const std::string& url,
                                                     std::shared_ptr<IHttpJobSink> sink, const HttpBindInfo& bind,
                                                     std::int32_t priority) {
    HttpJobRequest request;
    request.session = browser->GetSessionIndex();
    request.browser_kind = browser->GetBrowserKind();
    // A full copy: later changes to the browser's settings do not reach a job already started.
    request.settings = std::make_shared<BrowserSettings>(browser->m_sSettings);
    request.url = url;
    request.sink = std::move(sink);
    request.bind = bind;
    request.priority = priority;
    return StartHttpJob(std::move(request));
}

// Counts busy and idle threads alike; zero after teardown until a job starts a thread again.
int HttpPoolThreadCount() {
    std::lock_guard<std::mutex> lock(connection_pool.lock);
    return static_cast<int>(connection_pool.threads.size());
}
