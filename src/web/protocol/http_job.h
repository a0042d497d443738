#pragma once
// A request of a web session on its way through the engine: what the
// browser host asks (URL, verb, body, its headers), where the answer goes
// (the sink), and the response as the pump fills it. The browser host keeps
// a shared reference while it reads the page; letting go (Detach) makes a
// pump still at work give up.
//
// Threads: the pump writes on its pool thread; the host reads through
// ReadData/Data on its own thread. Both take the job's mutex.

#include "web/browser/browser_settings.h"

#include "platform/win_types.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Progress codes of ReportProgress.
constexpr ULONG BINDSTATUS_FINDINGRESOURCE = 1;
constexpr ULONG BINDSTATUS_CONNECTING = 2;
constexpr ULONG BINDSTATUS_REDIRECTING = 3;
constexpr ULONG BINDSTATUS_SENDINGREQUEST = 11;
constexpr ULONG BINDSTATUS_MIMETYPEAVAILABLE = 13;
constexpr ULONG BINDSTATUS_CACHEFILENAMEAVAILABLE = 14;
constexpr ULONG BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE = 26;
constexpr ULONG BINDSTATUS_PROXYDETECTING = 32;

// Flags of ReportData.
constexpr DWORD BSCF_FIRSTDATANOTIFICATION = 0x01;
constexpr DWORD BSCF_INTERMEDIATEDATANOTIFICATION = 0x02;
constexpr DWORD BSCF_LASTDATANOTIFICATION = 0x04;
constexpr DWORD BSCF_DATAFULLYAVAILABLE = 0x08;

// Results of ReportResult.
constexpr HRESULT HTTP_S_OK = 0;
constexpr HRESULT HTTP_E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT HTTP_E_ABORT = static_cast<HRESULT>(0x80004004);
// The response is a redirect: the text is the absolute target, the error the status.
constexpr HRESULT INET_E_REDIRECTING = static_cast<HRESULT>(0x800C0014);

// Verbs of HttpBindInfo.
constexpr int BINDVERB_GET = 0;
constexpr int BINDVERB_POST = 1;
constexpr int BINDVERB_PUT = 2;
constexpr int BINDVERB_CUSTOM = 3;

// Bind flags the engine acts on.
constexpr DWORD BINDF_GETNEWESTVERSION = 0x10;
constexpr DWORD BINDF_NOWRITECACHE = 0x20;
constexpr DWORD BINDF_PRAGMA_NO_CACHE = 0x100;

struct HttpBindInfo {
    DWORD bind_flags = 0;
    int verb = BINDVERB_GET;
    std::string custom_verb;   // BINDVERB_CUSTOM: at most 19 characters, else GET
    std::string body;          // the request body (POST, PUT, custom)
    std::string body_mime;     // its Content-Type, empty: none
};

// What the browser host is told; the engine's calls, made on the pool thread.
class IHttpJobSink {
public:
    virtual ~IHttpJobSink() = default;
    virtual void ReportProgress(ULONG status, const std::string& text) = 0;
    virtual void ReportData(DWORD flags, ULONG progress, ULONG maximum) = 0;
    virtual void ReportResult(HRESULT result, DWORD error, const std::string& text) = 0;
    // The response's status and header text, before its data.
    virtual void Switch(DWORD status, const std::string& headers) = 0;
    // The headers the browser wants on the request ("Name: value\r\n" each);
    // a failure result ends the run with it.
    virtual HRESULT BeginningTransaction(const std::string& url, std::string* headers) = 0;
    // The page's download progress (of 10000).
    virtual void OnDownloadProgress(ULONG, ULONG) {}
};

// Pump states.
enum HttpJobState : std::int32_t {
    JOB_IDLE = 0, JOB_CONNECTING, JOB_CONNECTED, JOB_OPENING, JOB_OPENED, JOB_SENDING, JOB_SENT,
    JOB_SEND_COMPLETED, JOB_READING, JOB_ALL_DATA, JOB_FAILED
};

// What the engine needs of the browser, copied when the job starts so the
// pump never reaches back into a browser that may be gone.
struct HttpJobRequest {
    int session = 0;
    int browser_kind = 0;  // 1: media types get no progress or partial reports
    std::shared_ptr<const BrowserSettings> settings;
    std::string url;
    std::shared_ptr<IHttpJobSink> sink;
    HttpBindInfo bind;
    std::int32_t priority = 0;
};

class CHttpHandlerThreadData {
public:
    explicit CHttpHandlerThreadData(HttpJobRequest request);
    CHttpHandlerThreadData(const CHttpHandlerThreadData&) = delete;
    CHttpHandlerThreadData& operator=(const CHttpHandlerThreadData&) = delete;

    // The host lets go: no more calls to the sink, a waiting or transferring
    // pump ends.
    void Detach();
    bool IsAttached() const { return m_bCallingClassAvailable.load(); }

    // The host's reads of the page.
    std::size_t ReadData(std::size_t offset, void* buffer, std::size_t size) const;
    std::string Data() const;
    std::string ContentType() const;
    std::string Url() const;
    bool IsComplete() const;
    DWORD Error() const;
    HttpJobState State() const { return static_cast<HttpJobState>(m_eState.load()); }

    // Blocks until the pump's run over this job ended; false when `ms` passed first.
    bool WaitForRunEnd(int ms) const;

    // --- the pump's side (the pool thread) ---
    std::shared_ptr<IHttpJobSink> Sink() const;
    void FinishRun();
    // Waits up to `ms` for a Detach; true when the job was detached.
    bool WaitDetached(int ms);

    const HttpJobRequest m_sRequest;
    const BrowserSettings& Settings() const { return *m_sRequest.settings; }

    mutable std::recursive_mutex m_hMutex;  // guards what the host reads
    std::string m_pwszUrl;                  // replaced by a not-found page redirect
    std::string m_pwszContentType;
    std::string m_pData;
    std::uint64_t m_nExpectedLength = 0;
    bool m_bComplete = false;
    DWORD m_nError = 0;
    DWORD m_nSavedError = 0;
    HRESULT m_hResult = 0;
    std::int64_t m_nReportState = 0;  // 0 none yet, length at the last partial report, INT32_MAX last made
    bool m_bCacheNotification = true;
    bool m_bPartialReport = false;
    bool m_bDiscard = false;
    bool m_bMimeReported = false;  // the MIME type went to the sink (once per run)
    std::atomic<std::int32_t> m_eState{JOB_IDLE};

private:
    std::shared_ptr<IHttpJobSink> m_pSink;
    std::atomic<bool> m_bCallingClassAvailable{true};
    mutable std::mutex m_hEventLock;
    mutable std::condition_variable m_hEvent;
    bool m_bRunDone = false;
};

constexpr std::int64_t REPORT_STATE_DONE = 0x7FFFFFFF;
