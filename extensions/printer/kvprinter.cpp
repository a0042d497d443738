// The printer extension module: the integrated printer is the user's default
// destination of the print scheduler (the PRINTER or LPDEST variable, the
// user's lpoptions, else the scheduler's default). Each job goes to it raw, as
// one document, over the scheduler's own protocol: the first block of a job
// creates the job and opens its document, later blocks stream into it, and
// PRINTER_Flush closes the document and waits, bounded, until the scheduler
// has finished the job. No helper program, no shell; the job's title is the
// module's own, never taken from host data.
//
// Failures are kept for PRINTER_GetGenericError in the print jobs' codes:
// no scheduler or no destination 1, a failed write 2, a destination that
// takes no jobs 7, a stopped destination (or a job it did not finish in time)
// 8. The device-specific number is the scheduler's status, the text its
// message. The program calls every entry point on its user-interface thread.
#include "devices/printer_module.h"
#include "foundation/extension_interface.h"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#define KVPRINTER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD MODULE_LOG_MASK = LOG_EXTENSIONS | 0x100400;
constexpr int CONNECT_TIMEOUT_MS = 5000;
// How long PRINTER_Flush waits for the scheduler to finish a job.
constexpr auto JOB_END_LIMIT = std::chrono::seconds(60);
constexpr auto FIRST_POLL = std::chrono::milliseconds(10);
constexpr auto LONGEST_POLL = std::chrono::milliseconds(250);
constexpr char JOB_TITLE[] = "Terminal print job";
constexpr char DOCUMENT_NAME[] = "print data";

constexpr std::int32_t ERROR_NONE = 0;
constexpr std::int32_t ERROR_CONNECT = 1;
constexpr std::int32_t ERROR_OUTPUT = 2;
constexpr std::int32_t ERROR_NOT_AVAILABLE = 7;
constexpr std::int32_t ERROR_NOT_READY = 8;

LogLineFunction g_log_line = nullptr;
std::int32_t g_initialized = 0;

struct Link {
    http_t* http = nullptr;
    cups_dest_t* dest = nullptr;
    cups_dinfo_t* info = nullptr;
    int job_id = 0;
    bool document_open = false;
};
Link g_link;

struct Failure {
    std::int32_t generic = ERROR_NONE;
    std::uint32_t detail = 0;
    std::string text;
};
Failure g_failure;

template <typename... Args>
void log_line(DWORD level, const char* format, Args... args) {
    if (g_log_line) g_log_line(level, MODULE_LOG_MASK, format, args...);
}

void fail(std::int32_t generic, std::uint32_t detail, const std::string& text) {
    g_failure = Failure{generic, detail, text};
    log_line(2, "Printer module: %s (%d, %u)", text.c_str(), generic, detail);
}

// The scheduler's last status as the failure, with the given code unless the
// status says better.
void fail_from_scheduler(std::int32_t generic) {
    const ipp_status_t status = cupsLastError();
    if (status == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS) generic = ERROR_NOT_AVAILABLE;
    if (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) generic = ERROR_CONNECT;
    const char* text = cupsLastErrorString();
    fail(generic, static_cast<std::uint32_t>(status), text && *text ? text : ippErrorString(status));
}

bool connected() { return g_link.http && g_link.dest && g_link.info; }

// What keeps the destination from printing: not accepting jobs 7, stopped 8,
// else 0. Asked anew, so a queue stopped since the connect counts.
std::int32_t destination_problem(std::string* text) {
    cups_dest_t* now = cupsGetNamedDest(g_link.http, g_link.dest->name, g_link.dest->instance);
    if (!now) {
        fail_from_scheduler(ERROR_CONNECT);
        *text = g_failure.text;
        return g_failure.generic;
    }
    const char* accepting = cupsGetOption("printer-is-accepting-jobs", now->num_options, now->options);
    const char* state = cupsGetOption("printer-state", now->num_options, now->options);
    std::int32_t problem = ERROR_NONE;
    if (accepting && std::strcmp(accepting, "true") != 0) {
        problem = ERROR_NOT_AVAILABLE;
        *text = "queue refuses jobs";
    } else if (state && std::atoi(state) == IPP_PSTATE_STOPPED) {
        problem = ERROR_NOT_READY;
        *text = "printer stopped";
    }
    cupsFreeDests(1, now);
    return problem;
}

// The job's state, or 0 when the scheduler could not say.
int job_state(int job_id) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/jobs/%d", job_id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
    ipp_t* response = cupsDoRequest(g_link.http, request, "/jobs/");
    int state = 0;
    if (response) {
        if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) state = ippGetInteger(a, 0);
        ippDelete(response);
    }
    return state;
}

void clear_failure() { g_failure = Failure{}; }

// Closes the open document so the scheduler prints what it holds; a job is
// never left half-sent on the connection.
bool finish_document() {
    if (!g_link.document_open) return true;
    g_link.document_open = false;
    const ipp_status_t status = cupsFinishDestDocument(g_link.http, g_link.dest, g_link.info);
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        fail_from_scheduler(ERROR_OUTPUT);
        return false;
    }
    log_line(0, "Printer module: job %d handed to the scheduler", g_link.job_id);
    return true;
}

void close_link() {
    finish_document();
    if (g_link.info) cupsFreeDestInfo(g_link.info);
    if (g_link.dest) cupsFreeDests(1, g_link.dest);
    if (g_link.http) httpClose(g_link.http);
    g_link = Link{};
}

bool start_document() {
    clear_failure();
    g_link.job_id = 0;
    const ipp_status_t created =
        cupsCreateDestJob(g_link.http, g_link.dest, g_link.info, &g_link.job_id, JOB_TITLE, 0, nullptr);
    if (created > IPP_STATUS_OK_EVENTS_COMPLETE || g_link.job_id <= 0) {
        fail_from_scheduler(ERROR_OUTPUT);
        return false;
    }
    const http_status_t started = cupsStartDestDocument(g_link.http, g_link.dest, g_link.info, g_link.job_id,
                                                        DOCUMENT_NAME, CUPS_FORMAT_RAW, 0, nullptr, 1);
    if (started != HTTP_STATUS_CONTINUE) {
        fail_from_scheduler(ERROR_OUTPUT);
        cupsCancelDestJob(g_link.http, g_link.dest, g_link.job_id);
        return false;
    }
    g_link.document_open = true;
    log_line(0, "Printer module: job %d started on %s", g_link.job_id, g_link.dest->name);
    return true;
}

// Waits until the scheduler has finished the job: true when it completed.
bool wait_for_job_end() {
    const auto deadline = std::chrono::steady_clock::now() + JOB_END_LIMIT;
    auto pause = FIRST_POLL;
    for (;;) {
        const int state = job_state(g_link.job_id);
        switch (state) {
        case IPP_JSTATE_COMPLETED:
            return true;
        case IPP_JSTATE_CANCELED:
        case IPP_JSTATE_ABORTED:
            fail(ERROR_OUTPUT, static_cast<std::uint32_t>(state), "job ended unprinted");
            return false;
        case 0:
            fail_from_scheduler(ERROR_OUTPUT);
            return false;
        default:
            break;
        }
        // A stopped or closed destination keeps the job (it prints when the
        // queue runs again): not ready, not lost.
        std::string text;
        if (const std::int32_t problem = destination_problem(&text)) {
            fail(problem, static_cast<std::uint32_t>(state), text);
            return false;
        }
        if (state == IPP_JSTATE_STOPPED || std::chrono::steady_clock::now() >= deadline) {
            fail(ERROR_NOT_READY, static_cast<std::uint32_t>(state), "job not finished");
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, LONGEST_POLL);
    }
}

}  // namespace

KVPRINTER_EXPORT DWORD GetTelnetExtensionType() { return 1; }

KVPRINTER_EXPORT std::intptr_t GetExtensionInfo(std::intptr_t) {
    // The module and the scheduler client it was built on, for the About box
    // and the logs.
    static const std::string info = "Printer module (CUPS " + std::to_string(CUPS_VERSION_MAJOR) + "." +
                                    std::to_string(CUPS_VERSION_MINOR) + ")";
    return reinterpret_cast<std::intptr_t>(info.c_str());
}

// The scheduler's client library keeps per-thread state, with its destructor,
// for the rest of the process: the module (and with it the library) stays.
KVPRINTER_EXPORT BOOL UnloadWhenDone() { return 0; }

KVPRINTER_EXPORT void QVLoggerDLLInit(void*, LogWriteFunction, LogLineFunction log, LogTraceFunction,
                                      LogHexDumpFunction) {
    g_log_line = log;
}

// Nothing is asked of the scheduler here: the program starts without waiting
// for it, and the destination is found at the first job.
KVPRINTER_EXPORT std::int32_t PRINTER_Initialize(std::uintptr_t, std::int32_t) {
    g_initialized = 1;
    return g_initialized;
}

KVPRINTER_EXPORT void PRINTER_Shutdown() {
    close_link();
    g_initialized = 0;
}

KVPRINTER_EXPORT std::int32_t PRINTER_Connect() {
    close_link();
    clear_failure();
    // The user's settings are read anew for every connection.
    cupsSetServer(nullptr);
    g_link.http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, CONNECT_TIMEOUT_MS,
                               nullptr);
    if (!g_link.http) {
        // Said plainly, with where it was looked for: the screen shows the
        // text, the log the place.
        log_line(3, "Printer module: no print scheduler answers at %s", cupsServer());
        fail(ERROR_CONNECT, static_cast<std::uint32_t>(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE), "no print scheduler");
        return 0;
    }
    g_link.dest = cupsGetNamedDest(g_link.http, nullptr, nullptr);
    if (!g_link.dest) {
        fail_from_scheduler(ERROR_CONNECT);
        if (g_failure.text.empty() || cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE)
            g_failure.text = "no default printer";
        close_link();
        return 0;
    }
    g_link.info = cupsCopyDestInfo(g_link.http, g_link.dest);
    if (!g_link.info) {
        fail_from_scheduler(ERROR_CONNECT);
        close_link();
        return 0;
    }
    log_line(0, "Printer module: connected to %s", g_link.dest->name);
    return 1;
}

KVPRINTER_EXPORT std::int32_t PRINTER_IsConnected() { return connected() ? 1 : 0; }

// An open job is closed and handed over, not dropped.
KVPRINTER_EXPORT void PRINTER_Disconnect() { close_link(); }

// The destination is asked whether it prints now.
KVPRINTER_EXPORT std::int32_t PRINTER_SendWakeupString() {
    if (!connected()) {
        fail(ERROR_CONNECT, 0, "printer not connected");
        return 0;
    }
    std::string text;
    if (const std::int32_t problem = destination_problem(&text)) {
        fail(problem, 0, text);
        return 0;
    }
    return 1;
}

KVPRINTER_EXPORT std::int32_t PRINTER_Send(const std::uint8_t* data, std::uint32_t count) {
    if (!connected()) {
        fail(ERROR_CONNECT, 0, "printer not connected");
        return 0;
    }
    if (!g_link.document_open && !start_document()) return 0;
    if (count == 0) return 1;
    if (!data) return 0;
    if (cupsWriteRequestData(g_link.http, reinterpret_cast<const char*>(data), count) != HTTP_STATUS_CONTINUE) {
        fail_from_scheduler(ERROR_OUTPUT);
        g_link.document_open = false;
        cupsCancelDestJob(g_link.http, g_link.dest, g_link.job_id);
        return 0;
    }
    return 1;
}

KVPRINTER_EXPORT std::int32_t PRINTER_Flush() {
    if (!connected()) {
        fail(ERROR_CONNECT, 0, "printer not connected");
        return 0;
    }
    if (!g_link.document_open) return 1;  // nothing handed over since the last flush
    if (!finish_document()) return 0;
    return wait_for_job_end() ? 1 : 0;
}

KVPRINTER_EXPORT std::int32_t PRINTER_GetGenericError() { return g_failure.generic; }

KVPRINTER_EXPORT std::uint32_t PRINTER_GetDeviceSpecificError() { return g_failure.detail; }

KVPRINTER_EXPORT std::int32_t PRINTER_GetDeviceSpecificErrorString(char* buffer, std::int32_t size) {
    if (!buffer || size <= 0 || g_failure.text.empty()) return 0;
    const std::size_t n = std::min(g_failure.text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, g_failure.text.data(), n);
    buffer[n] = 0;
    return 1;
}
