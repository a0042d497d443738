/*
 * Stands in for the receiver of a job's progress, data and result callbacks, and runs one URL
 * through the engine against it. Callbacks append to a line list under a mutex, and readers take
 * copies under the same mutex, so a test can look while a job is still reporting. FetchUrl hands
 * back both job and sink, so the caller can inspect either after the wait.
 */
#pragma once
// A recording fake of the browser host's side of the web engine: every call
// becomes a line of text, so a failing test reads as a list of calls.

#include "web/protocol/http_engine.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RecordingSink : public IHttpJobSink {
public:
    void ReportProgress(ULONG status, const std::string& text) override { add("progress " + std::to_string(status) + " " + text); }
    void ReportData(DWORD flags, ULONG progress, ULONG maximum) override {
        char line[64];
        // The longest line needs 57 characters even with 64-bit counts, so 64 bytes hold it.
        std::snprintf(line, sizeof line, "data 0x%02X %lu %lu", static_cast<unsigned>(flags),
                      static_cast<unsigned long>(progress), static_cast<unsigned long>(maximum));
        add(line);
    }
    void ReportResult(HRESULT result, DWORD error, const std::string& text) override {
        char line[64];
        std::snprintf(line, sizeof line, "result 0x%08X %u ", static_cast<unsigned>(result), static_cast<unsigned>(error));
        // The text is joined outside the fixed buffer, so its length cannot truncate it.
        add(line + text);
    }
    void Switch(DWORD status, const std::string& headers) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Pushes directly because add() would lock the same non-recursive mutex again.
        lines_.push_back("switch " + std::to_string(status));
        headers_ = headers;
    }
    // Leaves no line in the list, and reads extra_headers without the lock.
    HRESULT BeginningTransaction(const std::string&, std::string* headers) override {
        *headers = extra_headers;
        return 0;
    }

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }
    // The lines that begin with `prefix`.
    std::vector<std::string> Lines(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : Lines())
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        return out;
    }
    std::string Headers() const {
        std::lock_guard<std::mutex> guard(lock_);
        return headers_;
    }
    std::string extra_headers = "Accept: */*\r\nAccept-Encoding: gzip, deflate, br\r\n";

private:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(line);
    }
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    std::string headers_;
};

// One request through the engine with default settings changed by
// `configure`; waits (bounded) for the run to end.
struct FetchResult {
    std::shared_ptr<CHttpHandlerThreadData> job;
    std::shared_ptr<RecordingSink> sink;
};

inline FetchResult FetchUrl(const std::string& url, const std::function<void(BrowserSettings&)>& configure = {},
                            HttpBindInfo bind = {}, int limit_ms = 60000) {
    auto settings = std::make_shared<BrowserSettings>();
    settings->m_bHttp11 = 1;
    // Runs after the HTTP/1.1 default is set, so a test can override it.
    if (configure) configure(*settings);
    FetchResult o;
    o.sink = std::make_shared<RecordingSink>();
    HttpJobRequest request;
    request.settings = settings;
    request.url = url;
    request.sink = o.sink;
    request.bind = std::move(bind);
    o.job = StartHttpJob(std::move(request));
    // A timeout shows as "result 0x00000000 0 test: the run did not end", so only the text tells
    // it from a zero result. A null job adds no line here.
    if (o.job && !o.job->WaitForRunEnd(limit_ms)) o.sink->ReportResult(0, 0, "test: the run did not end");
    return o;
}
