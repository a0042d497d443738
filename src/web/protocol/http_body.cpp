// The response side of the web engine's pump: what a finished header block
// means (page, redirect, error), the body as it arrives (limits, the UTF-8
// byte-order mark, partial reports), decompression, and the end of every
// run with its error page or result. Runs on the job's pool thread.
#include "web/protocol/http_internal.h"
#include "web/protocol/http_errors.h"
#include "web/protocol/http_headers.h"
#include "web/protocol/http_inflate.h"
#include "web/protocol/http_inserts.h"

#include "foundation/log.h"
#include "platform/text.h"
#include "platform/text_kit.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

constexpr std::size_t MIME_VERIFY_SIZE = 256;      // below this the type is also reported as verified
constexpr std::size_t PARTIAL_REPORT_STEP = 8192;  // new bytes between two partial reports
// Counted in UTF-8 bytes, after the setting has been converted from UTF-16.
constexpr std::size_t CONFIGURED_PAGE_LIMIT = 3000;

std::string lower(std::string text) {
    // std::tolower takes only EOF or values of an unsigned char; a UTF-8 byte above 0x7F could be
    // negative as a plain char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Other 3xx answers, such as 304, do not count as redirects and go on as a page.
bool is_redirect_status(long status) { return status == 301 || status == 302 || status == 303 || status == 307; }

// Digits only, saturating: a length past the limit stays past it.
std::uint64_t parse_length(const std::string& text, bool* valid) {
    std::uint64_t value = 0;
    *valid = !text.empty();
    for (const char c : text) {
        if (c < '0' || c > '9') {
            *valid = false;
            break;
        }
        // The test comes before the multiplication, so the sum cannot wrap. Once at UINT64_MAX the
        // value is above the threshold and stays there. Text such as "12a" returns 12 with *valid
        // false, so callers must look at the flag first.
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// The target of a Location value against the job's URL.
std::string combine_url(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    std::string out;
    // The second set on the same handle resolves a relative location against the first URL: with
    // the base path /a/b, the location "c" gives /a/c. A full URL replaces the base.
    if (u && curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char* value = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &value, 0) == CURLUE_OK && value) out = value;
        // The text was allocated by libcurl and must go back through curl_free, which accepts
        // null.
        curl_free(value);
    } else {
        LogLine(3, LOG_HTTP, "InternetCombileUrl() Error 0x%08X", 0u);
    }
    if (u) curl_url_cleanup(u);
    return out;
}

// The host alone, without scheme or port; empty when the URL cannot be parsed.
std::string host_of(const std::string& url) {
    CURLU* u = curl_url();
    std::string out;
    if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* value = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &value, 0) == CURLUE_OK && value) out = value;
        curl_free(value);
    }
    if (u) curl_url_cleanup(u);
    return out;
}

// Announces the content type once per job, as soon as 256 bytes are held or the page is complete.
// A complete page of 100 bytes gets both reports, one of 256 bytes or more only the first. Without
// a type nothing is sent and the flag stays clear.
void report_mime_type(CHttpHandlerThreadData* job) {
    std::string type;
    std::size_t length = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
        if (job->m_bMimeReported || job->m_pwszContentType.empty()) return;
        if (!job->m_bComplete && job->m_pData.size() < MIME_VERIFY_SIZE) return;
        job->m_bMimeReported = true;
        type = job->m_pwszContentType;
        length = job->m_pData.size();
    }
    // The lock has ended here, so this function does not hold the job's mutex while the browser's
    // code runs.
    auto sink = job->Sink();
    if (!sink) return;
    LogLine(0, LOG_HTTP, "ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, \"%s\")", type.c_str());
    sink->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, type);
    if (length < MIME_VERIFY_SIZE) {
        LogLine(0, LOG_HTTP, "ReportProgress(BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE, \"%s\")", type.c_str());
        sink->ReportProgress(BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE, type);
    }
}

// Data reports. There is no URL cache here, so the page is never announced
// as fully available in a cache file: it is reported as it arrives.
void report_job_data(CHttpHandlerThreadData* job) {
    // m_nReportState is the byte count at the last report, 0 before the first. HttpBodyHeadersDone
    // makes it negative for media, which get a last notice only. A first report at 4000 bytes is
    // followed by the next partial one at 12192 or more.
    DWORD flags = 0;
    ULONG length = 0, maximum = 0;
    bool progress = false;
    {
        std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
        // This test comes first, so nothing more is reported after the last notification, however
        // often the function is called.
        if (job->m_nReportState == REPORT_STATE_DONE) return;
        length = static_cast<ULONG>(std::min<std::size_t>(job->m_pData.size(), UINT32_MAX));
        if (job->m_bComplete) {
            if (job->m_nReportState < 0) {
                flags = BSCF_LASTDATANOTIFICATION;
            } else if (job->m_nReportState == 0) {
                // Nothing was reported before, so this single call has to open and close the data.
                flags = BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION;
                progress = true;
            } else {
                flags = BSCF_LASTDATANOTIFICATION;
                progress = true;
            }
            maximum = length;
            job->m_nReportState = REPORT_STATE_DONE;
        } else {
            // When all announced bytes are there the partial report is left out, because the
            // completion report will cover them. An expected length of 0 means unknown and is
            // passed on as a maximum of 0.
            if (!job->m_bPartialReport || job->m_nReportState < 0 || length == job->m_nExpectedLength) return;
            maximum = static_cast<ULONG>(std::min<std::uint64_t>(job->m_nExpectedLength, UINT32_MAX));
            if (job->m_nReportState == 0) {
                flags = BSCF_FIRSTDATANOTIFICATION;
            } else if (length - static_cast<std::size_t>(job->m_nReportState) >= PARTIAL_REPORT_STEP) {
                flags = BSCF_INTERMEDIATEDATANOTIFICATION;
            } else {
                return;
            }
            job->m_nReportState = length;
        }
    }
    auto sink = job->Sink();
    if (!sink) return;
    LogLine(0, LOG_HTTP, "ReportData(0x%02X, %u, %u)", static_cast<unsigned>(flags), static_cast<unsigned>(length),
            static_cast<unsigned>(maximum));
    sink->ReportData(flags, length, maximum);
    if (progress) sink->OnDownloadProgress(9000, 10000);
}

}  // namespace

// Sorts the answer into an outcome that HttpBodyAppend, HttpEndOfBody and HttpEndOfRun then
// follow. The order of the tests matters: the first that fits returns and skips the rest. False is
// returned only with abort_error set; redirects and error pages return true.
bool HttpBodyHeadersDone(HttpTransfer* t) {
    CHttpHandlerThreadData* job = t->job;
    const BrowserSettings& s = job->Settings();
    const long status = t->status;
    const std::string& headers = t->headers;
    LogLine(2, LOG_HTTP, "Status Code: %ld", status);
    if (LogLevelEnabled(2)) LogLine(2, LOG_HTTP, "HTTP Headers Received:\r\n%s", HeadersForLog(headers).c_str());
    t->body.Reset();
    if (status == 407) {
        t->body.outcome = HttpOutcome::proxy_auth;
        return true;
    }
    const std::string url = job->Url();
    // A configured not-found page: its text, or a redirect to its URL.
    if (status == 404 && !s.m_pwszNotFoundPage.empty()) {
        const std::string page = Utf16ToUtf8(s.m_pwszNotFoundPage);
        // A setting that is not a web address is the page's own text. Only the error number is
        // noted here; HttpEndOfRun puts the text into the error page.
        if (!Starts_no_case(page, "http:") && !Starts_no_case(page, "https:")) {
            LogLine(2, LOG_HTTP, "Handling the 404 error message");
            std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
            job->m_nError = HTTP_ERROR_NOT_FOUND;
            t->body.outcome = HttpOutcome::error_end;
            return true;
        }
        // When the not-found page itself is missing, a redirect would lead back to the same URL
        // without end, so that case falls through to the general error handling.
        if (lower(page) != lower(url)) {
            t->redirect = page;
            t->body.outcome = HttpOutcome::redirect;
            return true;
        }
    }
    // HTTP errors (401 excepted: the browser asks for the login itself).
    if (status >= 400 && status != 401) {
        const DWORD number = static_cast<DWORD>(status) + HTTP_STATUS_ERROR_BASE;
        if (FindHttpError(number)) {
            LogLine(2, LOG_HTTP, "Converted HTTP error %ld to error %u", status, static_cast<unsigned>(number));
            std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
            // With error pages off, the server's own page is delivered. The number is only saved,
            // and HttpEndOfBody takes it up if that page turns out to be empty.
            if (s.m_bHttpErrorPages) {
                job->m_nError = number;
                t->body.outcome = HttpOutcome::error_end;
                return true;
            }
            job->m_nSavedError = number;
        }
    }
    // Session cookies: every Set-Cookie line of the response (none are
    // kept while cookies are off).
    const std::string host = host_of(url);
    // Runs before the redirect test, so that cookies set by a redirecting answer are recorded too.
    // A last line without a newline ends at the end of the text, and at = end + 1 then stops the
    // loop.
    for (std::size_t at = 0; s.m_bUseCookies && at < headers.size();) {
        std::size_t end = headers.find('\n', at);
        if (end == std::string::npos) end = headers.size();
        const std::string line = headers.substr(at, end - at);
        if (Starts_no_case(line, "set-cookie:")) {
            // 11 is the length of "set-cookie:"; blanks after the colon are skipped.
            std::size_t v = 11;
            while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
            RecordSessionCookie(line.substr(v), host);
        }
        at = end + 1;
    }
    if (is_redirect_status(status)) {
        std::string location;
        if (FindHeaderValue(&location, headers, "Location") && !location.empty()) {
            const std::string target = combine_url(url, location);
            // A location that is missing, empty or cannot be resolved is no redirect; the answer
            // is then delivered as an ordinary page.
            if (!target.empty()) {
                t->redirect = target;
                t->body.outcome = HttpOutcome::redirect;
                return true;
            }
        }
    }
    // A page: its headers to the browser, then its body.
    if (auto sink = job->Sink()) {
        LogLine(0, LOG_HTTP, "Switch() - Send Headers");
        sink->Switch(static_cast<DWORD>(status), HeadersForBrowser(headers));
    }
    std::string type, encoding, length_text;
    FindHeaderValue(&type, headers, "Content-Type", 500);
    FindHeaderValue(&encoding, headers, "Content-Encoding", 100);
    bool has_length = FindHeaderValue(&length_text, headers, "Content-Length");
    bool valid = false;
    const std::uint64_t length = has_length ? parse_length(length_text, &valid) : 0;
    // A missing length is accepted and counts as 0, unknown. One that is present must be a plain
    // number within the limit, so that an oversized body is refused before any of it is stored.
    if (has_length && (!valid || length > HTTP_BODY_LIMIT)) {
        LogLine(3, LOG_HTTP, "Content-Length \"%s\" refused (more than %llu bytes or not a number)",
                length_text.c_str(), static_cast<unsigned long long>(HTTP_BODY_LIMIT));
        t->abort_error = HTTP_ERROR_INVALID_SERVER_RESPONSE;
        return false;
    }
    const std::string enc = lower(encoding);
    // Only these two encodings are unpacked here; with any other the bytes go on as received.
    t->body.compressed = enc == "gzip" || enc == "deflate";
    t->body.encoding = t->body.compressed ? enc : std::string();
    const bool media = job->m_sRequest.browser_kind == 1 &&
                       (Starts_no_case(type, "image/") || Starts_no_case(type, "audio/") ||
                        Starts_no_case(type, "video/") || Starts_no_case(type, "music/"));
    {
        std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
        if (!type.empty()) job->m_pwszContentType = type;
        // The announced length counts compressed bytes and says nothing about the size of the
        // page, so it is treated as unknown.
        job->m_nExpectedLength = t->body.compressed ? 0 : length;
        // Reserve what the server announced, but never more than a small
        // share of the limit on its word alone.
        const std::size_t reserve = static_cast<std::size_t>(std::min<std::uint64_t>(length, HTTP_PREALLOCATE_LIMIT));
        // Compressed bytes gather in `raw` until the end, plain ones go straight into the job's
        // data. The 3 extra bytes leave room for the byte-order mark HttpBodyAppend may add.
        if (t->body.compressed)
            t->body.raw.reserve(reserve);
        else
            job->m_pData.reserve(reserve + 3);
        // An HTML page the session changes is handed over whole: bytes the
        // browser had already read would not match the changed page.
        const bool inserts = !s.m_pFirstInsertItem.empty() || !s.m_szHeadInsert.empty() || s.m_bFramesNoScrolling;
        job->m_bPartialReport = !(inserts && IsHtmlContentType(type));
        job->m_bCacheNotification = false;
        // Negative turns off both the partial reports and the download progress for media.
        if (media) job->m_nReportState = -1;
    }
    if (!media)
        if (auto sink = job->Sink()) sink->OnDownloadProgress(2000, 10000);
    job->m_eState = JOB_READING;
    t->body.outcome = HttpOutcome::deliver;
    return true;
}

// Takes one piece of the body. False means that the transfer must stop, with the reason left in
// abort_error, or in aborted_by_host when the program is shutting down.
bool HttpBodyAppend(HttpTransfer* t, const char* data, std::size_t length) {
    CHttpHandlerThreadData* job = t->job;
    const auto& hooks = Http_engine_hooks();
    if (hooks.shutting_down && hooks.shutting_down()) {
        std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
        job->m_hResult = HTTP_E_FAIL;
        t->aborted_by_host = true;
        return false;
    }
    if (t->body.outcome != HttpOutcome::deliver) {
        // The body of a redirect or an error page is not wanted, but it is
        // not read without end either.
        t->body.discarded += length;
        if (t->body.discarded > HTTP_BODY_LIMIT) {
            t->abort_error = HTTP_ERROR_INVALID_SERVER_RESPONSE;
            return false;
        }
        return true;
    }
    if (t->body.compressed) {
        // Tested before the append, so the stored bytes never pass the limit. This bounds the
        // packed size only; HttpEndOfBody handles a page that grows too large when unpacked.
        if (t->body.raw.size() + length > HTTP_BODY_LIMIT) {
            LogLine(3, LOG_HTTP, "The response body is larger than %llu bytes", static_cast<unsigned long long>(HTTP_BODY_LIMIT));
            t->abort_error = HTTP_ERROR_INVALID_SERVER_RESPONSE;
            return false;
        }
        t->body.raw.append(data, length);
        // No reports here: the browser cannot use packed bytes, so it hears of the data once
        // HttpEndOfBody has unpacked them.
        return true;
    }
    ULONG progress = 0;
    bool report_progress = false;
    {
        std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
        std::size_t mark = 0;
        // A UTF-8 text page without its byte-order mark gets one, so the
        // browser does not guess another encoding.
        if (job->m_pData.empty() && length >= 3) {
            const std::string type = lower(job->m_pwszContentType);
            if (type.find("charset=utf-8") != std::string::npos &&
                (Starts_no_case(type, "text/") || Starts_no_case(type, "message/")) &&
                std::memcmp(data, "\xEF\xBB\xBF", 3) != 0) {
                LogLine(0, LOG_HTTP, "Prepending the Unicode byte order mark onto the UTF-8 data.");
                mark = 3;
                // Keeps the expected length in step with the stored bytes: 100 announced become
                // 103. An unknown length stays 0.
                if (job->m_nExpectedLength) job->m_nExpectedLength += 3;
            }
        }
        if (job->m_pData.size() + mark + length > HTTP_BODY_LIMIT) {
            LogLine(3, LOG_HTTP, "The response body is larger than %llu bytes", static_cast<unsigned long long>(HTTP_BODY_LIMIT));
            t->abort_error = HTTP_ERROR_INVALID_SERVER_RESPONSE;
            return false;
        }
        if (mark) job->m_pData.append("\xEF\xBB\xBF", 3);
        job->m_pData.append(data, length);
        if (job->m_nReportState >= 0) {
            const std::uint64_t expected = job->m_nExpectedLength ? job->m_nExpectedLength : 1000000;
            // Maps the bytes onto 2000 to 9000 of 10000: 5000 bytes of 10000 expected give 2000 +
            // 3500 = 5500. Without a length a million bytes is assumed, and the cap of 7000 holds
            // the value at 9000 when more arrive.
            progress = static_cast<ULONG>(2000 + std::min<std::uint64_t>(job->m_pData.size() * 7000 / expected, 7000));
            report_progress = true;
        }
    }
    if (report_progress)
        if (auto sink = job->Sink()) sink->OnDownloadProgress(progress, 10000);
    // The type goes before the data, and both run after the append because they look at the number
    // of bytes held.
    report_mime_type(job);
    report_job_data(job);
    return true;
}

// Turns the outcome into the job's final state, which HttpEndOfRun then reports. Only a delivered
// page can become complete here; the other outcomes leave a new URL, an error number or nothing.
void HttpEndOfBody(CHttpHandlerThreadData* job, HttpTransfer* t) {
    switch (t->body.outcome) {
    case HttpOutcome::redirect: {
        std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
        LogLine(2, LOG_HTTP, "Redirecting to URL: %s", t->redirect.c_str());
        job->m_pwszUrl = t->redirect;
        return;
    }
    case HttpOutcome::error_end:
    case HttpOutcome::proxy_auth:
        return;
    // The body ended without a header block having been given an outcome, so there is no usable
    // response.
    case HttpOutcome::none: {
        std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
        job->m_nError = HTTP_ERROR_INVALID_SERVER_RESPONSE;
        return;
    }
    case HttpOutcome::deliver:
        break;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
        // An empty page is an error only if a number is set or was saved; otherwise it goes on and
        // completes as an empty page.
        if (job->m_pData.empty() && t->body.raw.empty()) {
            if (job->m_nError == 0 && job->m_nSavedError != 0) job->m_nError = job->m_nSavedError;
            if (job->m_nError != 0) {
                LogLine(2, LOG_HTTP, "Item is empty.  Reverting to error %u (0x%08X)", static_cast<unsigned>(job->m_nError),
                        static_cast<unsigned>(job->m_nError));
                return;
            }
        }
    }
    if (t->body.compressed && !t->body.raw.empty()) {
        LogLine(2, LOG_HTTP, "Trying to decompress %lu bytes, algorithm %s", static_cast<unsigned long>(t->body.raw.size()),
                t->body.encoding.c_str());
        std::string page;
        const InflateResult r = t->body.encoding == "gzip"
                                    ? InflateBuffer(t->body.raw.data(), t->body.raw.size(), &page, 47)
                                    : InflateGzipOrDeflate(t->body.raw.data(), t->body.raw.size(), &page);
        std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
        // Too large gets an error number. For other failures, an empty result included, m_hResult
        // carries the failure and m_nError is cleared, so that no earlier number goes out with it.
        if (r == InflateResult::too_large) {
            job->m_nError = HTTP_ERROR_INVALID_SERVER_RESPONSE;
            return;
        }
        if (r != InflateResult::ok || page.empty()) {
            LogLine(3, LOG_HTTP, "Uncompress() or Inflate() failed!");
            job->m_hResult = HTTP_E_FAIL;
            job->m_nError = 0;
            return;
        }
        LogLine(2, LOG_HTTP, "Decompressed result is %lu bytes in size", static_cast<unsigned long>(page.size()));
        job->m_pData = std::move(page);
        t->body.raw.clear();
    }
    {
        // The inserts need the unpacked page and must be done before m_bComplete is set, because
        // the completion report gives the size of the data as final. The announced length no
        // longer fits a changed page and is dropped.
        std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
        // The session's inserts on an HTML page; the browser takes the changed bytes.
        if (IsHtmlContentType(job->m_pwszContentType) &&
            ApplyHtmlInserts(&job->m_pData, job->m_pwszUrl, job->Settings()))
            job->m_nExpectedLength = 0;
        LogLine(2, LOG_HTTP, "Thread has all data.");
        job->m_bComplete = true;
        job->m_eState = JOB_ALL_DATA;
    }
}

// Ends a run with one of three answers: a redirect, a complete page (an error page too), or a
// failure result. `t` may be null, and without a sink nothing is built or sent.
void HttpEndOfRun(CHttpHandlerThreadData* job, HttpTransfer* t) {
    auto sink = job->Sink();
    if (!sink) return;
    if (t && t->body.outcome == HttpOutcome::redirect && !job->IsComplete() && job->Error() == 0) {
        // Redirects are the browser's: it checks and asks for each hop.
        LogLine(0, LOG_HTTP, "ReportProgress(BINDSTATUS_REDIRECTING, \"%s\")", t->redirect.c_str());
        sink->ReportProgress(BINDSTATUS_REDIRECTING, t->redirect);
        sink->ReportResult(INET_E_REDIRECTING, static_cast<DWORD>(t->status), t->redirect);
        return;
    }
    HRESULT result = 0;
    DWORD error = 0;
    bool complete = false;
    {
        std::lock_guard<std::recursive_mutex> guard(job->m_hMutex);
        // An error page is made only while no data are held, so it never replaces or follows bytes
        // of a real page.
        if (!job->m_bComplete && job->m_pData.empty() && IsErrorPageNumber(job->m_nError)) {
            const BrowserSettings& s = job->Settings();
            std::string configured;
            if (job->m_nError == HTTP_ERROR_NOT_FOUND && !s.m_pwszNotFoundPage.empty())
                configured = Utf16ToUtf8(s.m_pwszNotFoundPage).substr(0, CONFIGURED_PAGE_LIMIT);
            if (job->m_nError == HTTP_ERROR_CANNOT_CONNECT && !s.m_pwszCannotConnectPage.empty())
                configured = Utf16ToUtf8(s.m_pwszCannotConnectPage).substr(0, CONFIGURED_PAGE_LIMIT);
            job->m_pData = BuildHttpErrorPage(job->m_nError, configured, std::string());
            job->m_pwszContentType = "text/html; charset=UTF-8";
            job->m_bComplete = true;
            // The error page is reported as a fresh one. Without the reset, a media request at -1
            // would get no first notification, and a type announced earlier would keep text/html
            // from being reported.
            job->m_nReportState = 0;
            job->m_bMimeReported = false;
        }
        complete = job->m_bComplete;
        // A failure already recorded, which is a negative value, is kept; anything else becomes
        // the general failure, as no page was completed.
        result = job->m_hResult < 0 ? job->m_hResult : HTTP_E_FAIL;
        error = job->m_nError;
    }
    if (complete) {
        report_mime_type(job);
        report_job_data(job);
        return;
    }
    LogLine(0, LOG_HTTP, "ReportResult(0x%08X, 0x%08X, NULL)", static_cast<unsigned>(result), static_cast<unsigned>(error));
    sink->ReportResult(result, error, std::string());
}
