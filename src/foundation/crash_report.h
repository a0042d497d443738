#pragma once
// Crash report: when the program dies of a fault (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL) or of SIGABRT, one readable report is appended to "CrashInfo.dbg"
// beside the executable before the process goes on to die of the same signal.
//
// The report file is UTF-16 little-endian text without a byte-order mark,
// lines ended by CR LF, reports appended one after another; a file that has
// reached 102400 bytes is moved to the same name with ".bak" added first.
// A report holds the version, the thread name, the local time, an exception
// code in the program's own numbering (mapped from the signal and its
// si_code), the faulting address as module, load segment and offset, the
// processor registers and the call stack.
//
// One static object built at start-up holds the state. The program entry sets
// the version and thread name and calls Install(); from then on the handlers
// run on an alternate stack and write through static buffers only, with no
// allocation and no stdio, since the heap or the C library may be the thing
// that broke.

#include "platform/win_types.h"

#include <csignal>
#include <ucontext.h>

class CGlobalExceptionHandler {
public:
    // The one instance lives in crash_report.cpp; constructing it builds the
    // report path from the executable's path.
    CGlobalExceptionHandler();
    // Puts back the dispositions that Install found.
    ~CGlobalExceptionHandler();
    CGlobalExceptionHandler(const CGlobalExceptionHandler&) = delete;
    CGlobalExceptionHandler& operator=(const CGlobalExceptionHandler&) = delete;

    // Installs the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT and
    // gives the calling thread an alternate signal stack (so a stack overflow
    // of that thread is still reported). Loads what the stack walk needs and
    // records the UTC offset for the report's local time, so nothing has to be
    // loaded or looked up during a crash. False when a handler could not be set.
    static bool Install();
    // Restores the dispositions Install found; nothing when not installed.
    static void Uninstall();

    // Copies the thread name shown in the report's heading, cut to 127 units.
    static void SetThreadName(const char16_t* name);
    // Takes the version text (UTF-8 bytes) as UTF-16, cut to 127 units.
    static void SetVersion(const char* version);

    // Appends one report for the signal described by info (si_signo, si_code,
    // si_addr) and context (the interrupted thread's registers; either may be
    // null, which leaves out what depends on it). Rotates the file first.
    // Always 0: the caller goes on to the system's own handling of the signal.
    // Safe to call from a signal handler.
    static LONG Filter(const siginfo_t* info, const ucontext_t* context);

    // Tests: writes reports to `path` instead (null puts back the path beside
    // the executable). Paths of 4096 bytes or more are refused (false).
    static bool SetReportPathForTesting(const char* path);
    // The current report path (bytes, zero-terminated).
    static const char* GetReportPath();
};
