#pragma once
// Pieces of the crash report that tests reach directly. Everything here that
// the signal handler uses is async-signal-safe: no allocation, no locks of the
// C library, no stdio.

#include "platform/win_types.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <ucontext.h>

namespace crash_report_internal {

// Exception codes of the report (the numbering the report format has always
// used), with the two we add for causes that have no code of their own.
constexpr DWORD CODE_DATATYPE_MISALIGNMENT = 0x80000002;
constexpr DWORD CODE_ACCESS_VIOLATION = 0xC0000005;
constexpr DWORD CODE_IN_PAGE_ERROR = 0xC0000006;
constexpr DWORD CODE_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr DWORD CODE_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;
constexpr DWORD CODE_FLT_DIVIDE_BY_ZERO = 0xC000008E;
constexpr DWORD CODE_FLT_INEXACT_RESULT = 0xC000008F;
constexpr DWORD CODE_FLT_INVALID_OPERATION = 0xC0000090;
constexpr DWORD CODE_FLT_OVERFLOW = 0xC0000091;
constexpr DWORD CODE_FLT_UNDERFLOW = 0xC0000093;
constexpr DWORD CODE_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr DWORD CODE_INT_OVERFLOW = 0xC0000095;
constexpr DWORD CODE_PRIV_INSTRUCTION = 0xC0000096;
constexpr DWORD CODE_STACK_OVERFLOW = 0xC00000FD;
// SIGABRT (abort(), a failed assert, std::terminate): the code an application's
// own fatal exit has always been reported with.
constexpr DWORD CODE_FATAL_APP_EXIT = 0x40000015;

// A report file this large or larger is moved aside before the next report.
constexpr std::int64_t ROTATE_SIZE = 102400;

// A SIGSEGV whose address lies this close to the stack pointer is taken for a
// stack overflow: pushes and frame set-up touch at most a frame below it, and
// no ordinary access faults inside the live stack.
constexpr std::uintptr_t STACK_OVERFLOW_WINDOW = 64 * 1024;

// Name of a code, "" for a code not in the table.
const char* ExceptionCodeName(DWORD code);

struct CrashCause {
    DWORD code = 0;
    bool has_access_line = false;  // access violation: the Read/Write line follows
    bool write = false;
    std::uintptr_t address = 0;  // si_addr
};
// The code for a signal and its si_code; the access kind comes from the page
// fault's error code in the context (x86-64: bit 1 set = write).
CrashCause ClassifySignal(const siginfo_t* info, const ucontext_t* context);

// "Www Mmm dd hh:mm:ss yyyy" (the C library's fixed form without its line
// end, day padded with a space) for epoch seconds shifted by utc_offset
// seconds. Writes 24 characters and a terminating 0 into out.
void FormatCrashTime(std::int64_t epoch_seconds, long utc_offset, char out[25]);

// The executable's path with its file name replaced by "CrashInfo.dbg";
// "CrashInfo.dbg" alone for a path without a folder.
std::string GetCrashReportPath(std::string_view executable_path);

// UTF-8 bytes to UTF-16 code units, at most capacity-1 units and a terminating
// 0 (capacity > 0); invalid sequences become U+FFFD; a character that does not
// fit whole is dropped. Returns units written.
std::size_t WidenUtf8(const char* text, char16_t* out, std::size_t capacity);

// Serialises reports from several threads without the C library: a thread
// that crashes while it writes a report (the handler faulting itself) is told
// so at once instead of waiting for itself.
class CrashLock {
public:
    enum Result { ACQUIRED, REENTERED, TIMED_OUT };
    // Waits at most timeout_ms for another thread to finish its report.
    Result Enter(int timeout_ms);
    void Leave();

private:
    std::atomic<int> owner_{0};  // kernel thread id, 0 when free
};

// The lock that Filter takes (tests hold it to simulate a crash inside the
// report writer).
CrashLock& GetCrashLock();

}  // namespace crash_report_internal
