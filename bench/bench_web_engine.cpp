// The web engine against libcurl alone: requests per second and page bytes
// per second for 100 KB pages, plain and gzip, from tools/hosts/web_host.py
// on loopback. The engine's figure includes its pool hand-over, the sink
// calls, the UTF-8 rules and its own inflation; libcurl alone reuses one
// easy handle and lets libcurl inflate.
#include "web/protocol/http_engine.h"

#include "support/script_host.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int PAGE_SIZE = 100 * 1024;

// Started on the first call and shared by the benchmarks after that. The pointer is never deleted,
// so no destructor runs for it at exit. A failed start is only printed, and the host object is
// returned all the same.
test_support::ScriptHost& host() {
    static test_support::ScriptHost* h = [] {
        auto* started = new test_support::ScriptHost();
        if (!started->Start(std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/web_host.py")) std::fprintf(stderr, "web_host did not start\n");
        return started;
    }();
    return *h;
}

// Drops each report, so the sink adds only the cost of the calls themselves; engine() reads the
// page from the job instead. BeginningTransaction returns 0, which is S_OK.
class NullSink : public IHttpJobSink {
public:
    void ReportProgress(ULONG, const std::string&) override {}
    void ReportData(DWORD, ULONG, ULONG) override {}
    void ReportResult(HRESULT, DWORD, const std::string&) override {}
    void Switch(DWORD, const std::string&) override {}
    HRESULT BeginningTransaction(const std::string&, std::string*) override { return 0; }
};

// The add and remove calls bracket the whole run. A failed page leaves the loop with break, not
// return, so the remove call is still reached.
void engine(benchmark::State& state, const char* path) {
    HttpHandlerAddBrowser();
    const std::string url = host().Url(std::string(path) + "?" + std::to_string(PAGE_SIZE));
    auto settings = std::make_shared<BrowserSettings>();
    settings->m_bHttp11 = 1;
    auto sink = std::make_shared<NullSink>();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // Built anew for each page because the request is moved into StartHttpJob; settings and
        // sink are shared pointers that every job reuses.
        HttpJobRequest r;
        r.settings = settings;
        r.url = url;
        r.sink = sink;
        auto job = StartHttpJob(std::move(r));
        job->WaitForRunEnd(60000);
        if (!job->IsComplete()) {
            state.SkipWithError("the page did not arrive");
            break;
        }
        bytes += static_cast<std::int64_t>(job->Data().size());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
    state.SetLabel(std::string("libcurl ") + HttpEngineCurlVersion());
    HttpHandlerRemoveBrowser();
}

// libcurl takes any return value other than the size it offered as a write error and ends the
// transfer, so the full count is returned.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void curl_alone(benchmark::State& state, const char* path, bool gzip) {
    const std::string url = host().Url(std::string(path) + "?" + std::to_string(PAGE_SIZE));
    // One handle for all iterations lets libcurl keep its connection open between pages.
    CURL* easy = curl_easy_init();
    std::string page;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &page);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // With this set, libcurl inflates before it calls collect, so the bytes counted are those of
    // the inflated page.
    if (gzip) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // Without this the second 102400-byte page would be counted as 204800. The string keeps
        // its capacity, so later pages seldom allocate.
        page.clear();
        if (curl_easy_perform(easy) != CURLE_OK) {
            state.SkipWithError("the page did not arrive");
            break;
        }
        bytes += static_cast<std::int64_t>(page.size());
    }
    curl_easy_cleanup(easy);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}

void BM_EnginePlain(benchmark::State& state) { engine(state, "/big"); }
void BM_EngineGzip(benchmark::State& state) { engine(state, "/big-gzip"); }
void BM_CurlAlonePlain(benchmark::State& state) { curl_alone(state, "/big", false); }
void BM_CurlAloneGzip(benchmark::State& state) { curl_alone(state, "/big-gzip", true); }

// Wall time, because the calling thread mostly waits while the engine works; its CPU time would
// leave that work out.
BENCHMARK(BM_EnginePlain)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EngineGzip)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlAlonePlain)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlAloneGzip)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
