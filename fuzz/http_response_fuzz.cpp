// A web server's response as the engine takes it after libcurl: a header
// block and a body in pieces, through the response decisions, the byte-order
// mark, the limits, decompression and the end of the run with its error
// page, and the session's HTML inserts. Input: 2 bytes header length, the header block (a status line
// first), then the body; each body byte below 4 in the first 8 cuts a piece.
#include "web/protocol/http_internal.h"
#include "web/protocol/http_errors.h"
#include "web/protocol/http_headers.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

class NullSink : public IHttpJobSink {
public:
    void ReportProgress(ULONG, const std::string&) override {}
    void ReportData(DWORD, ULONG progress, ULONG) override { last = progress; }
    void ReportResult(HRESULT, DWORD, const std::string&) override { ++results; }
    void Switch(DWORD, const std::string&) override {}
    HRESULT BeginningTransaction(const std::string&, std::string*) override { return 0; }
    ULONG last = 0;
    int results = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t header_length = std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
    const std::string headers(reinterpret_cast<const char*>(data + 2), header_length);
    const char* body = reinterpret_cast<const char*>(data + 2 + header_length);
    const std::size_t body_length = size - 2 - header_length;

    auto settings = std::make_shared<BrowserSettings>();
    settings->m_bHttpErrorPages = headers.size() & 1;
    if (headers.size() & 2) {
        // The session's page changes: an item at each place, a head insert, the frame rule.
        for (int position = 1; position <= 4; ++position) {
            WebInsertItem item;
            item.data = "<b>" + std::to_string(position) + "</b>";
            item.position = position;
            settings->m_pFirstInsertItem.push_back(item);
        }
        settings->m_szHeadInsert = "<meta name=viewport content=w>";
        settings->m_bFramesNoScrolling = 1;
    }
    auto sink = std::make_shared<NullSink>();
    HttpJobRequest request;
    request.settings = settings;
    request.url = "http://127.0.0.1/page";
    request.sink = sink;
    CHttpHandlerThreadData job(request);
    HttpTransfer t;
    t.job = &job;
    t.headers = headers;
    t.status = std::strtol(headers.c_str() + std::min<std::size_t>(headers.size(), 9), nullptr, 10);
    if (HttpBodyHeadersDone(&t)) {
        std::size_t at = 0;
        bool going = true;
        while (going && at < body_length) {
            std::size_t piece = body_length - at;
            for (std::size_t k = at + 1; k < body_length && k < at + 8; ++k)
                if (static_cast<unsigned char>(body[k]) < 4) {
                    piece = k - at;
                    break;
                }
            going = HttpBodyAppend(&t, body + at, piece);
            at += piece;
        }
        if (going) HttpEndOfBody(&job, &t);
    }
    HttpEndOfRun(&job, &t);
    if (job.Data().size() > HTTP_BODY_LIMIT) __builtin_trap();
    if (!job.IsComplete() && sink->results != 1 && t.body.outcome != HttpOutcome::redirect) __builtin_trap();
    // The header helpers on the same text.
    std::string value;
    FindHeaderValue(&value, headers, "Location", 4000);
    if (value.size() >= 4000) __builtin_trap();
    if (HeadersForLog(headers).size() > headers.size() * 2 + 2) __builtin_trap();
    const std::string page = BuildHttpErrorPage(HTTP_ERROR_EXTENDED, std::string(), headers);
    if (page.find("<script") != std::string::npos && headers.find("<script") != std::string::npos) __builtin_trap();
    return 0;
}
