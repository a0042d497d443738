// The web engine against tools/hosts/web_host.py with a recording sink: one
// table of responses (pages, compression, limits, errors, redirects,
// cookies, the UTF-8 mark), the pool's cap and its stop, a POST that is never
// sent twice, and a named proxy that asks for Basic credentials.
#include "web/protocol/http_engine.h"
#include "web/browser/web_insert_items.h"
#include "web/protocol/http_errors.h"
#include "web/protocol/http_headers.h"
#include "web_protocol/recording_sink.h"

#include "foundation/log.h"
#include "support/script_host.h"
#include "support/temp_dir.h"
#include "support/tls_peers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// The host scripts are found from the source folder the build passes in, so the tests don't depend
// on the folder they are started from.
const std::string SOURCE = KELVARA_SOURCE_DIR;
constexpr int RUN_LIMIT_MS = 60000;  // a guard against a hang, not a measure
const std::string BOM = "\xEF\xBB\xBF";
// The host's text grows over all rows. Without this offset the 302 row would find the "GET
// /second" of the very first row and wrongly report that the redirect was followed.
std::size_t row_mark = 0;  // where the host's report of the current row begins
const std::string PACKED = "<html><head><title>Packed</title></head><body>compressed page</body></html>";

// The hooks, the cookie texts and the thread pool are shared by the whole process, so each test
// starts with them reset and its own browser added. Adding and removing the browser must stay
// paired.
class HttpEngine : public ::testing::Test {
protected:
    void SetUp() override {
        Reset_http_engine_hooks();
        FreeSessionCookieTexts();
        HttpHandlerAddBrowser();
    }
    void TearDown() override {
        // Comes before the hooks are reset: removing the browser stops the jobs and joins the
        // pool's threads, so no job is left that could call a hook while it changes.
        HttpHandlerRemoveBrowser();
        Reset_http_engine_hooks();
    }

    using Outcome = FetchResult;
    // Runs one job to its end and returns it with what its sink recorded. ASSERT can't be used in
    // a function that returns a value, so a missing job is only noted here; the row loop asserts
    // it again before using it.
    Outcome Fetch(const std::string& url, const std::function<void(BrowserSettings&)>& configure = {},
                  HttpBindInfo bind = {}) {
        Outcome o = FetchUrl(url, configure, std::move(bind), RUN_LIMIT_MS);
        EXPECT_TRUE(o.job) << url;
        EXPECT_TRUE(o.sink->Lines("result 0x00000000 0 test:").empty()) << url;
        return o;
    }
};

std::string title_of(const std::string& page) {
    const auto a = page.find("<title>");
    const auto b = page.find("</title>");
    // The 7 is the length of "<title>". For "<title>Packed</title>" the tags are found at 0 and
    // 13, so 13 - 0 - 7 = 6 characters from position 7 give "Packed". If either tag is missing the
    // result is empty.
    return a == std::string::npos || b == std::string::npos ? std::string() : page.substr(a + 7, b - a - 7);
}

// What a finished job showed: "page <title or bytes>", "result ...".
struct Row {
    const char* name;
    const char* path;
    // Changes the settings for one row before its fetch; null leaves them as they are.
    std::function<void(BrowserSettings&)> configure;
    // Gets the script host too, because the redirect rows must look at what was requested, not
    // only at what the sink received.
    std::function<void(const std::string& name, HttpEngine*, const CHttpHandlerThreadData&, const RecordingSink&,
                       test_support::ScriptHost&)>
        check;
};

}  // namespace

TEST_F(HttpEngine, ResponsesOfTheWebHostAsTheSinkSeesThem) {
    test_support::ScriptHost host;
    ASSERT_TRUE(host.Start(SOURCE + "/tools/hosts/web_host.py"));
    auto error_pages = [](BrowserSettings& s) { s.m_bHttpErrorPages = 1; };
    // Builds a check for pages that arrive whole. The expected text is captured by value, since
    // the returned lambda is called long after this function's parameter has gone.
    auto complete_page = [](const std::string& expected_data) {
        return [expected_data](const std::string&, HttpEngine*, const CHttpHandlerThreadData& job,
                               const RecordingSink& sink, test_support::ScriptHost&) {
            EXPECT_TRUE(job.IsComplete());
            EXPECT_EQ(job.Data(), expected_data);
            const auto data = sink.Lines("data ");
            ASSERT_FALSE(data.empty());
            // The flags are bits: 1 marks the first report and 4 the last. A page delivered in one
            // report therefore shows 0x05, while one in several pieces ends with 0x04. Nine
            // characters cover exactly "data 0x05".
            EXPECT_EQ(data.back().substr(0, 9), data.size() == 1 ? "data 0x05" : "data 0x04");
            EXPECT_TRUE(sink.Lines("result ").empty());
        };
    };
    // For pages the engine writes itself instead of the server's answer. The job still counts as
    // complete, and the browser is told the type of the engine's page, not that of the response.
    auto error_page = [](const std::string& title, const std::string& message) {
        return [title, message](const std::string&, HttpEngine*, const CHttpHandlerThreadData& job,
                                const RecordingSink& sink, test_support::ScriptHost&) {
            EXPECT_TRUE(job.IsComplete());
            EXPECT_EQ(title_of(job.Data()), title);
            EXPECT_NE(job.Data().find("<p class=\"alert\">" + message + "</p>"), std::string::npos) << job.Data();
            EXPECT_EQ(job.ContentType(), "text/html; charset=UTF-8");
            EXPECT_EQ(sink.Lines("progress 13 "), std::vector<std::string>{"progress 13 text/html; charset=UTF-8"});
        };
    };
    auto failed = [](unsigned result, unsigned error) {
        return [result, error](const std::string&, HttpEngine*, const CHttpHandlerThreadData& job,
                               const RecordingSink& sink, test_support::ScriptHost&) {
            EXPECT_FALSE(job.IsComplete());
            char line[64];
            // The trailing space is part of the line: the redirect target would follow it and is
            // empty for a failure. A result of 0x80004005 with error 0 gives "result 0x80004005 0
            // ".
            std::snprintf(line, sizeof line, "result 0x%08X %u ", result, error);
            EXPECT_EQ(sink.Lines("result "), std::vector<std::string>{line});
        };
    };
    auto redirect = [](int status, const std::string& target_path, const std::string& not_fetched) {
        // Captures by value because the status and paths are parameters that end with the outer
        // call. The full target can only be built here, from the running host's address.
        return [=](const std::string&, HttpEngine*, const CHttpHandlerThreadData& job, const RecordingSink& sink,
                   test_support::ScriptHost& h) {
            const std::string target = h.Url(target_path);
            EXPECT_EQ(sink.Lines("progress 3 "), std::vector<std::string>{"progress 3 " + target});
            EXPECT_EQ(sink.Lines("result "),
                      std::vector<std::string>{"result 0x800C0014 " + std::to_string(status) + " " + target});
            EXPECT_FALSE(job.IsComplete());
            // Searches from row_mark on, and the newline keeps a longer path with the same
            // beginning from matching.
            EXPECT_EQ(h.Text().find("GET " + not_fetched + "\n", row_mark), std::string::npos)
                << "the redirect was followed";
        };
    };
    const std::string not_found_text = "<b>This page is gone</b> &amp; so is the rest";
    // The rows share one host and one cookie store, so their order matters: the cookie row expects
    // to find the cookie that the long-headers row left behind.
    const Row rows[] = {
        {"200 page", "/second", nullptr,
         [](const std::string&, HttpEngine*, const CHttpHandlerThreadData& job, const RecordingSink& sink,
            test_support::ScriptHost&) {
             EXPECT_TRUE(job.IsComplete());
             EXPECT_EQ(title_of(job.Data()), "Second Page");
             EXPECT_EQ(sink.Lines("switch "), std::vector<std::string>{"switch 200"});
             EXPECT_EQ(sink.Lines("progress 13 "), std::vector<std::string>{"progress 13 text/html; charset=utf-8"});
         }},
        {"empty 200", "/empty", nullptr,
         [](const std::string&, HttpEngine*, const CHttpHandlerThreadData& job, const RecordingSink& sink,
            test_support::ScriptHost&) {
             EXPECT_TRUE(job.IsComplete());
             EXPECT_EQ(job.Data(), "");
             EXPECT_EQ(sink.Lines("progress 13 "), std::vector<std::string>{"progress 13 text/html"});
             EXPECT_EQ(sink.Lines("progress 26 "), std::vector<std::string>{"progress 26 text/html"});
             // An empty body still gets one data report, first and last at once with zero bytes,
             // so the browser learns that the page has ended.
             EXPECT_EQ(sink.Lines("data "), std::vector<std::string>{"data 0x05 0 0"});
         }},
        {"404 without error pages still shows the page (the body is empty)", "/missing", nullptr,
         error_page("404 Not Found",
                    "The server has not found anything matching the requested URI (Uniform Resource Identifier).")},
        {"404 with error pages", "/missing", error_pages,
         error_page("404 Not Found",
                    "The server has not found anything matching the requested URI (Uniform Resource Identifier).")},
        {"404 with a configured text keeps its HTML", "/missing",
         [&](BrowserSettings& s) {
             s.m_bHttpErrorPages = 1;
             // Widens the text character by character, which is correct only because it is plain
             // ASCII. The entity and the tags must arrive unchanged in the page.
             s.m_pwszNotFoundPage = std::u16string(not_found_text.begin(), not_found_text.end());
         },
         error_page("404 Not Found", not_found_text)},
        {"404 with a configured URL is a redirect to it", "/missing",
         [&](BrowserSettings& s) {
             // A configured value that is a URL isn't shown as text: the job ends with a redirect
             // to it, still carrying status 404. The address has to be made inside the lambda,
             // from the host's port.
             const std::string url = host.Url("/third");
             s.m_pwszNotFoundPage = std::u16string(url.begin(), url.end());
         },
         redirect(404, "/third", "/third")},
        {"500 with error pages", "/server-error", error_pages,
         error_page("500 Server Error",
                    "The server encountered an unexpected condition that prevented it from fulfilling the request.")},
        {"gzip", "/gzip", nullptr, complete_page(PACKED)},
        {"deflate (zlib wrapper)", "/deflate", nullptr, complete_page(PACKED)},
        {"raw deflate", "/raw-deflate", nullptr, complete_page(PACKED)},
        {"a gzip bomb stops at the limit", "/bomb", nullptr,
         error_page("Invalid Server Response", "The server response could not be parsed.")},
        {"a truncated gzip body is a failure, not a shorter page", "/truncated-gzip", nullptr,
         failed(0x80004005u, 0)},
        {"a Content-Length past 4 GiB is refused, not wrapped", "/huge-length", nullptr,
         error_page("Invalid Server Response", "The server response could not be parsed.")},
        {"20 KB of headers are kept whole", "/long-headers", nullptr,
         [](const std::string&, HttpEngine*, const CHttpHandlerThreadData& job, const RecordingSink& sink,
            test_support::ScriptHost&) {
             EXPECT_TRUE(job.IsComplete());
             // The cookie comes through in full in the headers given to the browser, while the
             // stored text below has lost its value: "LATE=1" becomes "LATE=".
             EXPECT_GT(sink.Headers().size(), 20000u);
             EXPECT_NE(sink.Headers().find("Set-Cookie: LATE=1; path=/"), std::string::npos);
             EXPECT_EQ(GetSessionCookieText(0), "LATE=; path=/; Domain=127.0.0.1");
         }},
        {"302 is returned, not followed", "/redirect302", nullptr, redirect(302, "/second", "/second")},
        {"307 is returned, not followed", "/redirect307", nullptr, redirect(307, "/third", "/third")},
        {"session cookie kept without its value, expiring one not kept", "/cookies", nullptr,
         [](const std::string&, HttpEngine*, const CHttpHandlerThreadData& job, const RecordingSink&,
            test_support::ScriptHost&) {
             EXPECT_TRUE(job.IsComplete());
             // The newest cookie stands at index 0, so LATE from the earlier row has moved to 1.
             // The empty text at 2 shows that the expiring cookie wasn't stored.
             EXPECT_EQ(GetSessionCookieText(0), "SID=; path=/; Domain=127.0.0.1");
             EXPECT_EQ(GetSessionCookieText(1), "LATE=; path=/; Domain=127.0.0.1");
             EXPECT_EQ(GetSessionCookieText(2), "");
         }},
        {"UTF-8 page without the mark gets it", "/utf8", nullptr, complete_page(BOM + "<p>caf\xC3\xA9</p>")},
        {"UTF-8 page with the mark keeps one", "/utf8-bom", nullptr, complete_page(BOM + "<p>caf\xC3\xA9</p>")},
        {"401 goes to the browser with its body", "/auth", error_pages,
         [](const std::string&, HttpEngine*, const CHttpHandlerThreadData& job, const RecordingSink& sink,
            test_support::ScriptHost&) {
             EXPECT_TRUE(job.IsComplete());
             // Even with error pages switched on, a 401 isn't replaced by the engine's page: the
             // browser needs the WWW-Authenticate header to ask for a login.
             EXPECT_EQ(job.Data(), "<p>login needed</p>");
             EXPECT_EQ(sink.Lines("switch "), std::vector<std::string>{"switch 401"});
             EXPECT_NE(sink.Headers().find("WWW-Authenticate: Basic"), std::string::npos);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before the fetch, so the row's own requests are all behind it.
        row_mark = host.Text().size();
        const Outcome o = Fetch(host.Url(row.path), row.configure);
        ASSERT_TRUE(o.job);
        row.check(row.name, this, *o.job, *o.sink, host);
    }
    // Compressed pages reach the browser without the encoding headers.
    const Outcome packed = Fetch(host.Url("/gzip"));
    // The body handed over is already unpacked. A Content-Encoding left in would have the browser
    // decode it again, and the Content-Length counts the packed bytes.
    EXPECT_EQ(packed.sink->Headers().find("Content-Encoding"), std::string::npos);
    EXPECT_EQ(packed.sink->Headers().find("Content-Length"), std::string::npos);
    // The engine asks for the encodings it decodes, not the browser's.
    EXPECT_EQ(host.Count("GET /gzip\n"), 2u);
}

TEST_F(HttpEngine, RefusedPortGivesTheCannotConnectPageOrTheConfiguredText) {
    // Uses a loopback port picked as free, so the connection is refused at once and the test needs
    // no host.
    const std::string url = "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort()) + "/";
    Outcome o = Fetch(url);
    EXPECT_EQ(o.job->Error(), HTTP_ERROR_CANNOT_CONNECT);
    EXPECT_EQ(title_of(o.job->Data()), "Cannot Connect");
    // Only the message inside the alert paragraph is replaced, and its HTML is kept as configured.
    o = Fetch(url, [](BrowserSettings& s) { s.m_pwszCannotConnectPage = u"<i>The host is down</i>"; });
    EXPECT_NE(o.job->Data().find("<p class=\"alert\"><i>The host is down</i></p>"), std::string::npos);
}

TEST_F(HttpEngine, SlowBodyEndsAtTheReceiveTimeout) {
    test_support::ScriptHost host;
    ASSERT_TRUE(host.Start(SOURCE + "/tools/hosts/web_host.py"));
    // The host never finishes this page, so the 800 ms limit is what ends the job, far below the
    // guard of 60 seconds.
    const Outcome o = Fetch(host.Url("/hang"), [](BrowserSettings& s) { s.m_nReceiveTimeout = 800; });
    // Part of the page arrived: no error page over it, the failure is reported.
    EXPECT_FALSE(o.job->IsComplete());
    EXPECT_EQ(o.job->Error(), HTTP_ERROR_TIMEOUT);
    // The failure carries 12002, the timeout error, next to the general 0x80004005. The bytes
    // received before it stay readable in the job's data.
    EXPECT_EQ(o.sink->Lines("result "), std::vector<std::string>{"result 0x80004005 12002 "});
    EXPECT_NE(o.job->Data().find("Hanging Page"), std::string::npos);
}

TEST_F(HttpEngine, PostThatGetsNoAnswerReachesTheHostOnce) {
    test_support::ScriptHost host;
    ASSERT_TRUE(host.Start(SOURCE + "/tools/hosts/web_host.py"));
    HttpBindInfo post;
    post.verb = BINDVERB_POST;
    post.body = "amount=100";
    post.body_mime = "application/x-www-form-urlencoded";
    // `post` is passed by value, so the same request can be sent again further down.
    const Outcome o = Fetch(host.Url("/post-drop"), nullptr, post);
    EXPECT_EQ(o.job->Error(), HTTP_ERROR_INVALID_SERVER_RESPONSE);
    // Once the request has gone out the engine can't know whether the host acted on it; a second
    // try could book the amount twice.
    EXPECT_EQ(host.Count("POST /post-drop\n"), 1u);
    // A GET without an answer is tried again (the host may have dropped a kept connection).
    Fetch(host.Url("/drop"));
    // The first attempt plus HTTP_RETRY_LIMIT repeats.
    EXPECT_EQ(host.Count("GET /drop\n"), static_cast<std::size_t>(HTTP_RETRY_LIMIT) + 1);
    // A POST that is answered carries its body once.
    const Outcome ok = Fetch(host.Url("/post"), nullptr, post);
    EXPECT_EQ(ok.job->Data(), "<p>posted amount=100</p>");
}

TEST_F(HttpEngine, PoolRunsAtMostSixteenThreadsAndJobsWaitInOrder) {
    test_support::ScriptHost host;
    ASSERT_TRUE(host.Start(SOURCE + "/tools/hosts/web_host.py"));
    std::vector<std::shared_ptr<CHttpHandlerThreadData>> hanging;
    auto settings = std::make_shared<BrowserSettings>();
    // Four jobs more than the pool has threads. Each request for /hang keeps its thread busy, so
    // the surplus has to wait.
    for (int i = 0; i < HTTP_POOL_LIMIT + 4; ++i) {
        HttpJobRequest r;
        r.settings = settings;
        r.url = host.Url("/hang");
        r.sink = std::make_shared<RecordingSink>();
        hanging.push_back(StartHttpJob(std::move(r)));
    }
    // Waits until the host has seen a request from every thread. Checking the count or the idle
    // jobs earlier would depend on how fast the threads start.
    ASSERT_TRUE(host.WaitForCount("GET /hang\n", HTTP_POOL_LIMIT, RUN_LIMIT_MS));
    EXPECT_EQ(HttpPoolThreadCount(), HTTP_POOL_LIMIT);
    // The four beyond the cap have not started.
    for (int i = HTTP_POOL_LIMIT; i < HTTP_POOL_LIMIT + 4; ++i) EXPECT_EQ(hanging[i]->State(), JOB_IDLE);
    // Letting go of the first one frees its thread for the next in line.
    hanging[0]->Detach();
    EXPECT_TRUE(hanging[0]->WaitForRunEnd(RUN_LIMIT_MS));
    // Stopping aborts the rest and joins the threads.
    HttpHandlerRemoveBrowser();
    // A wait of 0 only asks whether the run is over. It must be over for every job once the
    // browser is removed, including any still queued at that moment.
    for (auto& job : hanging) EXPECT_TRUE(job->WaitForRunEnd(0));
    EXPECT_EQ(HttpPoolThreadCount(), 0);
    // Balances the removal above, because TearDown removes the browser once more.
    HttpHandlerAddBrowser();
}

TEST(HttpEngineHandles, ShareHandlesAreKeyedByAccessProxyAgentAndFlags) {
    // These tests don't use the fixture, so this one adds and removes the browser itself.
    HttpHandlerAddBrowser();
    PooledInternetHandle* a = GetInternetOpenHandle(1, "", "", "agent", 0);
    PooledInternetHandle* b = GetInternetOpenHandle(1, "", "", "agent", 0);
    PooledInternetHandle* c = GetInternetOpenHandle(1, "", "", "other agent", 0);
    // Proxy and bypass count only for a named proxy.
    PooledInternetHandle* d = GetInternetOpenHandle(1, "p:1", "<local>", "agent", 0);
    PooledInternetHandle* e = GetInternetOpenHandle(3, "p:1", "<local>", "agent", 0);
    PooledInternetHandle* f = GetInternetOpenHandle(3, "p:2", "<local>", "agent", 0);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // With access 1 the proxy and bypass texts are ignored, so `d` is the same handle as `a`. With
    // access 3 they are part of the key, and "p:1" and "p:2" give different handles.
    EXPECT_EQ(a, d);
    EXPECT_NE(e, f);
    EXPECT_NE(a, e);
    // Read while the handle is still held; after the releases below `a` must not be used.
    const auto key_a = InternetHandleKey(a);
    // Released with close, the handle is not handed out again.
    for (auto* h : {a, b, d}) ReleaseInternetHandle(h, true);
    PooledInternetHandle* g = GetInternetOpenHandle(1, "", "", "agent", 0);
    // Compares keys, not pointers: `a` is gone, and a new handle might even lie at the same
    // address. The equal key shows that it is built from the values asked for.
    EXPECT_EQ(InternetHandleKey(g), key_a);
    EXPECT_NE(InternetHandleKey(g), InternetHandleKey(c));
    for (auto* h : {c, e, f, g}) ReleaseInternetHandle(h, false);
    HttpHandlerRemoveBrowser();
}

TEST(HttpEngineHandles, ConnectionKeyChangesWithEachPart) {
    // The two integers only lend their addresses, which stand for a session and a context in the
    // key. Each line below changes one argument against `base`.
    int session = 0, context = 0;
    const auto base = MakeConnectionKey(&session, "h", 80, "", "", 3, 0, &context);
    EXPECT_EQ(base, MakeConnectionKey(&session, "h", 80, "", "", 3, 0, &context));
    EXPECT_NE(base, MakeConnectionKey(&session, "H2", 80, "", "", 3, 0, &context));
    EXPECT_NE(base, MakeConnectionKey(&session, "h", 81, "", "", 3, 0, &context));
    EXPECT_NE(base, MakeConnectionKey(&session, "h", 80, "u", "", 3, 0, &context));
    EXPECT_NE(base, MakeConnectionKey(&session, "h", 80, "", "p", 3, 0, &context));
    EXPECT_NE(base, MakeConnectionKey(&session, "h", 80, "", "", 3, 0x00800000, &context));
    EXPECT_NE(base, MakeConnectionKey(&context, "h", 80, "", "", 3, 0, &context));
}

namespace {

std::string proxy_password_seen;
// Plays a user who types the right name and password; true tells the engine to use them. The
// password is read from a global because the test sets it at run time and a plain function can't
// capture it.
bool answer_proxy(int, const std::string&, std::string* user, std::string* password) {
    *user = "webuser";
    *password = proxy_password_seen;
    return true;
}
// Plays a user who cancels: false, with the user and password left untouched.
bool cancel_proxy(int, const std::string&, std::string*, std::string*) { return false; }

}  // namespace

TEST_F(HttpEngine, NamedProxyWithBasicCredentialsNeverLogsThePassword) {
    test_support::TempDir dir;
    const std::string log = dir.file("http.log");
    // The log is opened before the first request so that the headers of all three fetches are in
    // it.
    SetLogSettings(0, 0xFFFFFFFF, log.c_str(), 1 << 22, 0);
    test_support::ScriptHost web, proxy;
    ASSERT_TRUE(web.Start(SOURCE + "/tools/hosts/web_host.py"));
    const std::string password = "Pr0xy-s3cret!";
    ASSERT_TRUE(proxy.Start(SOURCE + "/tools/hosts/http_proxy_host.py", {"--user", "webuser", "--password", password}));
    auto through_proxy = [&](const std::u16string& user, const std::u16string& pass) {
        // The user and password are copied since they are parameters of the outer lambda; the
        // proxy host is reached by reference and lives to the end of the test.
        return [&, user, pass](BrowserSettings& s) {
            s.m_nHttpProxyKind = 3;
            s.m_pszHttpProxyHost = "127.0.0.1";
            s.m_nHttpProxyPort = static_cast<std::uint16_t>(proxy.port());
            // "<local>": only names without a dot go direct, so 127.0.0.1 uses the proxy.
            s.m_bHttpProxyBypassLocal = 1;
            s.m_pwszHttpProxyUser = user;
            s.m_pwszHttpProxyPassword = pass;
        };
    };
    const std::u16string wide_password(password.begin(), password.end());
    Outcome o = Fetch(web.Url("/second"), through_proxy(u"webuser", wide_password));
    EXPECT_TRUE(o.job->IsComplete());
    EXPECT_EQ(title_of(o.job->Data()), "Second Page");
    // Counting on both sides proves the path: the proxy saw the full URL and the web host was
    // asked once, so no direct request was made.
    EXPECT_EQ(proxy.Count("PROXY GET " + web.Url("/second") + "\n"), 1u);
    EXPECT_EQ(web.Count("GET /second\n"), 1u);

    // Wrong configured credentials: the engine asks, and the answer is used.
    proxy_password_seen = password;
    Http_engine_hooks().ask_proxy_credentials = answer_proxy;
    o = Fetch(web.Url("/third"), through_proxy(u"webuser", u"wrong"));
    EXPECT_TRUE(o.job->IsComplete());
    EXPECT_EQ(title_of(o.job->Data()), "Third Page");
    // At least one refusal shows that the configured password was tried before the question. The
    // exact number is left open.
    EXPECT_GE(proxy.Count("DENIED " + web.Url("/third") + "\n"), 1u);

    // Cancel gives the 407 page.
    Http_engine_hooks().ask_proxy_credentials = cancel_proxy;
    o = Fetch(web.Url("/third"), through_proxy(u"", u""));
    EXPECT_EQ(title_of(o.job->Data()), "407 Proxy Authorization Required");

    // Closed before reading, so the file holds everything that was logged.
    CloseLog();
    const std::string text = test_support::ReadFileBytes(log);
    // Without this check a log with no headers at all would pass the two searches below and prove
    // nothing about the password.
    EXPECT_NE(text.find("HTTP Headers Sent"), std::string::npos);
    EXPECT_EQ(text.find(password), std::string::npos);
    // The Basic header carries the credentials encoded, so a search for the plain password alone
    // would miss them there.
    EXPECT_EQ(text.find("d2GtnBNyhteOciQ2aL9jJ3WmJIMp"), std::string::npos);  // base64 of user:password
    ResetLogForTesting();
}

// Regression: a server's ESC and BEL (in a Location, a Set-Cookie name) were
// written to the log as they came, and a header line shaped like one of the
// log's own lines stood in the "HTTP Headers Received" dump as a line
// without prefix. Every line of the log is now one the log wrote itself.
TEST_F(HttpEngine, HeaderLinesAndCookieNamesReachTheLogEscapedAndPrefixed) {
    test_support::TempDir dir;
    const std::string log = dir.file("http.log");
    SetLogSettings(0, 0xFFFFFFFF, log.c_str(), 1 << 22, 0);
    test_support::ScriptHost web;
    ASSERT_TRUE(web.Start(SOURCE + "/tools/hosts/web_host.py"));
    const Outcome o = Fetch(web.Url("/hostile-log"));
    ASSERT_TRUE(o.job);
    CloseLog();
    const std::string text = test_support::ReadFileBytes(log);
    ResetLogForTesting();
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    std::size_t start = 0;
    // Cuts only at "\r\n". A single CR or LF that came from the server therefore stays inside the
    // line and fails the check for control characters below.
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
        const std::string line = text.substr(start, at - start);
        SCOPED_TRACE(line);
        // The prefix is two letters for the level, a space, 23 characters of date and time, and "
        // | ". That puts the separator at 2 + 1 + 23 = 26 and makes 29 the shortest possible line.
        EXPECT_TRUE(line.size() >= 29 && line[2] == ' ' && line.compare(26, 3, " | ") == 0 &&
                    std::string("VE CO IN WA AS CR").find(line.substr(0, 2)) != std::string::npos);
        for (const char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20u);
    }
    EXPECT_EQ(start, text.size()) << "the log ends with a whole line";
    // The forged line is there, escaped, behind a prefix of the log's own.
    EXPECT_NE(text.find(" | IN 2026-12-17 00:00:00.000 | FORGED HEADER LINE: \\x1B[31mred\\x07\r\n"),
              std::string::npos)
        << text;
    // The escapes must stand in the log as visible text, a backslash followed by x1B, which is why
    // the backslash is doubled here.
    EXPECT_NE(text.find("Location: /second?\\x1B[2J\\x07"), std::string::npos) << text;
    EXPECT_NE(text.find("SID\\x1B]0;title\\x07="), std::string::npos) << text;
}

TEST_F(HttpEngine, NetworkWaitEndsWhenTheBrowserLetsGo) {
    // Static so that the hook can reach it without a capture, and atomic because the job's thread
    // counts while the test's thread reads.
    static std::atomic<int> asked{0};
    Http_engine_hooks().network_available = [] {
        ++asked;
        return 0;
    };
    HttpJobRequest r;
    r.settings = std::make_shared<BrowserSettings>();
    r.url = "http://127.0.0.1:1/";
    // Kept in a variable of its own, as the request is moved into the job and the sink is read at
    // the end.
    auto sink = std::make_shared<RecordingSink>();
    r.sink = sink;
    auto job = StartHttpJob(std::move(r));
    while (asked.load() == 0) std::this_thread::yield();
    // The hook has answered 0 at least once and the job is still running, so it waits for the
    // network instead of failing.
    EXPECT_FALSE(job->WaitForRunEnd(0));
    job->Detach();
    EXPECT_TRUE(job->WaitForRunEnd(RUN_LIMIT_MS));
    // The browser let go during the wait, so nothing may reach its sink, not even a failure.
    EXPECT_TRUE(sink->Lines().empty());
}

TEST_F(HttpEngine, InsertsOfTheProfileReachTheBrowserWholeWithViewportAndFrameRules) {
    test_support::ScriptHost host;
    ASSERT_TRUE(host.Start(SOURCE + "/tools/hosts/web_host.py"));
    test_support::TempDir dir;
    Web_config_folder = dir.path();
    // Names are compared without regard to case: asking for "main" finds both "MAIN" and "Main"
    // and leaves "Other" out, hence two items.
    test_support::WriteFileBytes(dir.file("WEBDATA.BIN"),
                                 WriteWebDataFile(2, {{"MAIN", "", "<script src='/k.js'></script>", 2, "", ""},
                                                      {"Other", "", "<b>not ours</b>", 3, "", ""},
                                                      {"Main", "", "<p>own</p>", 3, "viewport", "own viewport"}}));
    std::vector<WebInsertItem> items;
    ReadWebInsertItems("main", &items);
    // Emptied before the size is asserted, so a failing check can't leave the global pointing at
    // the temporary folder.
    Web_config_folder.clear();
    ASSERT_EQ(items.size(), 2u);
    auto configure = [&](BrowserSettings& s) {
        s.m_pFirstInsertItem = items;
        // Meant for pages without a viewport of their own: /viewport keeps its width of 240 and
        // doesn't get this one, while /frames receives it right after its head tag.
        s.m_szHeadInsert = "<meta name='viewport' content='width=320'>";
        s.m_bFramesNoScrolling = 1;
    };
    Outcome o = Fetch(host.Url("/viewport"), configure);
    // The script goes to the end of the head and the paragraph to the start of the body, each
    // between line breaks.
    EXPECT_EQ(o.job->Data(), BOM + "<html><head><meta name='viewport' content='width=240'><title>Viewport</title>"
                                   "\r\n<script src='/k.js'></script>\r\n</head><body>\r\n<p>own</p>\r\n"
                                   "<p>own viewport</p></body></html>");
    // Held until complete: one report, first and last at once.
    EXPECT_EQ(o.sink->Lines("data "), std::vector<std::string>{"data 0x05 " + std::to_string(o.job->Data().size()) +
                                                                " " + std::to_string(o.job->Data().size())});
    o = Fetch(host.Url("/frames"), configure);
    // A frameset page has no body, so the paragraph is left out and only the script is inserted.
    // The first frame gains scrolling="no", and the second keeps the single one it has.
    EXPECT_EQ(o.job->Data(), BOM + "<html><head>\r\n<meta name='viewport' content='width=320'>\r\n"
                                   "<title>Frames</title>\r\n<script src='/k.js'></script>\r\n</head>"
                                   "<frameset cols='50%,50%'><frame src='/second' scrolling=\"no\">"
                                   "<frame src='/third' scrolling='no' /></frameset></html>");
    // A page that is not HTML is left alone.
    o = Fetch(host.Url("/download.bin"), configure);
    // All 13 * 64 = 832 bytes arrive unchanged, without an insert and without the UTF-8 mark,
    // either of which would spoil a binary file.
    EXPECT_EQ(o.job->Data().size(), 13u * 64);
    EXPECT_EQ(o.job->Data().find("k.js"), std::string::npos);
}
