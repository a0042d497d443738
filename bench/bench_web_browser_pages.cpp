// The real browser loading one page set from tools/hosts/web_host.py on
// loopback, through the program's loopback handler (and so the web engine)
// and directly (no proxy flags): milliseconds per page, each figure the mean
// over the set's pages after one round that warms the browser up. The
// browser reads its proxy flags once, at its start, so each figure comes
// from a child run of this program in its own mode; the child's start-up is
// not counted.
#include "web/protocol/loopback_proxy.h"

#include "support/script_host.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QAuthenticator>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The set: small pages, a frameset (three documents), 100 KB of HTML, a gzip page.
const char* const PAGE_SET[] = {"/", "/second", "/third", "/frames", "/big?102400", "/gzip"};
constexpr int ROUNDS = 5;
// A guard against a page that never loads, not a measure.
constexpr int PAGE_LIMIT_MS = 60000;

test_support::ScriptHost& host() {
    static test_support::ScriptHost* h = [] {
        auto* started = new test_support::ScriptHost();
        if (!started->Start(std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/web_host.py"))
            std::fprintf(stderr, "web_host did not start\n");
        return started;
    }();
    return *h;
}

// The child: loads the set ROUNDS + 1 times and writes "ms_per_page N" to
// the file `result` (not a pipe: the browser's helper processes would hold
// it open past the child's end).
int load_pages(bool through_handler, const std::string& base, const char* result, int argc, char** argv) {
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (through_handler && !StartWebLoopbackProxy()) {
        std::fprintf(stderr, "the loopback handler did not start\n");
        return 1;
    }
    int code = 0;
    {
        QApplication application(argc, argv);
        if (LoopbackProxy* proxy = Web_loopback_proxy()) {
            auto settings = std::make_shared<BrowserSettings>();
            settings->m_bHttp11 = 1;
            proxy->SetSession(0, {settings, 0, true});
        }
        QWebEngineProfile profile;  // off the record: no disk cache
        profile.setHttpCacheType(QWebEngineProfile::NoCache);
        QWebEnginePage page(&profile);
        QObject::connect(&page, &QWebEnginePage::proxyAuthenticationRequired,
                         [](const QUrl&, QAuthenticator* authenticator, const QString&) {
                             if (LoopbackProxy* proxy = Web_loopback_proxy()) {
                                 authenticator->setUser(QString::fromStdString(LoopbackProxy::UserOf(0)));
                                 authenticator->setPassword(QString::fromStdString(proxy->Token()));
                             }
                         });
        QWebEngineView view;
        view.setPage(&page);
        view.resize(800, 600);
        view.show();
        double total_ms = 0;
        int counted = 0;
        for (int round = 0; round <= ROUNDS && code == 0; ++round) {
            for (const char* path : PAGE_SET) {
                QEventLoop wait;
                bool ok = false;
                bool finished = false;
                const auto connection = QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool good) {
                    ok = good;
                    finished = true;
                    wait.quit();
                });
                QTimer::singleShot(PAGE_LIMIT_MS, &wait, &QEventLoop::quit);
                const auto start = std::chrono::steady_clock::now();
                page.load(QUrl(QString::fromStdString(base + path)));
                if (!finished) wait.exec();
                const auto took = std::chrono::steady_clock::now() - start;
                QObject::disconnect(connection);
                if (!ok) {
                    std::fprintf(stderr, "%s did not load\n", path);
                    code = 1;
                    break;
                }
                if (round > 0) {
                    total_ms += std::chrono::duration<double, std::milli>(took).count();
                    ++counted;
                }
            }
        }
        if (code == 0) {
            if (FILE* f = std::fopen(result, "w")) {
                std::fprintf(f, "ms_per_page %.3f\n", total_ms / counted);
                std::fclose(f);
            }
        }
    }
    StopWebLoopbackProxy();
    return code;
}

// Runs this program as the child in its mode; the ms per page, or < 0.
double child_ms_per_page(bool through_handler) {
    char result[] = "/tmp/kelvara-bench-pages-XXXXXX";
    const int fd = ::mkstemp(result);
    if (fd < 0) return -1;
    ::close(fd);
    const std::string base = host().Url("");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The engine's own objects, freed with another size or kept at its end,
        // are not this figure's business.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0:new_delete_type_mismatch=0", 1);
        ::execl("/proc/self/exe", "bench_web_browser_pages", "--load-pages", through_handler ? "handler" : "direct",
                base.c_str(), result, nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    double ms = -1;
    if (FILE* f = std::fopen(result, "r")) {
        if (std::fscanf(f, "ms_per_page %lf", &ms) != 1) ms = -1;
        std::fclose(f);
    }
    std::remove(result);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return ms;
}

void browser_pages(benchmark::State& state, bool through_handler) {
    double sum = 0;
    for (auto _ : state) {
        const double ms = child_ms_per_page(through_handler);
        if (ms < 0) {
            state.SkipWithError("the browser did not load the page set");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        sum += ms;
    }
    if (state.iterations() > 0) state.counters["ms_per_page"] = sum / static_cast<double>(state.iterations());
    state.SetLabel(through_handler ? "through the loopback handler" : "direct");
}

}  // namespace

BENCHMARK_CAPTURE(browser_pages, through_handler, true)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(browser_pages, direct, false)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--load-pages") == 0)
        return load_pages(std::strcmp(argv[2], "handler") == 0, argv[3], argv[4], argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
