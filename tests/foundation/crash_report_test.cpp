// Crash report: the pieces the handler is built from, reports written for
// synthetic signals, and real crashes in forked children (the child installs
// the handler itself, over the sanitizer runtime's own, and must still die of
// its signal).

#include "foundation/crash_report.h"

#include "foundation/crash_report_internal.h"
#include "platform/text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace crash_report_internal;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

namespace {

// Checks crash reports at three levels: the helper functions alone, reports produced by passing
// hand-filled signal data to Filter, and reports left by forked children that really crash. A
// report is read back in stages: decode_report checks the encoding and splits the bytes into
// lines, then parse_report checks the layout and fills a parsed_report for the test to compare.
// The report path, version and thread name are set through static functions and persist, so they
// have to be set before a report is written, and tests that change the path in this process put
// the default back. Children work on the copy that fork gives them, so what they set does not
// reach the test process.
const char* const HEADER = "------- Exception Occurred in Global Exception Handler Version 7.3.299 -------";

// Decodes a report file, checking the encoding on the way: UTF-16LE without
// a byte-order mark, every line ended by CR LF.
std::vector<std::string> decode_report(const std::string& bytes) {
    // ASSERT_ macros need a function returning void, so helpers that return a value record
    // failures with EXPECT_ and carry on. The loop below then ignores a trailing odd byte.
    EXPECT_EQ(bytes.size() % 2, 0u) << "odd byte count";
    std::u16string wide;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The low byte comes first. The casts stop a byte of 0x80 or more from being sign-extended
        // into the high half: E9 00 has to give 0x00E9, not 0xFFE9.
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    if (!wide.empty()) {
        EXPECT_NE(wide[0], u'\xFEFF') << "byte-order mark";
    }
    const std::string text = Utf16ToUtf8(wide);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\r\n\r\n" gives "a" and an empty line. Text that ends in CR LF adds no further element,
    // because start then equals the size, and an empty file gives no lines.
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            // The unfinished tail is reported but not stored, and the loop has to stop because
            // start cannot move past it.
            ADD_FAILURE() << "last line not ended by CR LF: " << text.substr(start);
            break;
        }
        const std::string line = text.substr(start, end - start);
        // The search above looks for the pair, so a lone CR or LF would otherwise stay hidden
        // inside a line.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "bare CR or LF in: " << line;
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

// Callers pass groups already matched as at most 16 hex digits, so stoull finds valid digits and
// the value fits in 64 bits.
std::uint64_t parse_hex(const std::string& digits) { return std::stoull(digits, nullptr, 16); }

// readlink writes no terminating zero, so the string is built from the returned length. A failure
// gives an empty string.
std::string executable_path() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// What a report says, read back line by line in the order it must appear.
struct parsed_report {
    std::string header;
    std::string time;
    std::uint32_t code = 0;
    std::string code_name;
    // Stays false when the line after the code line is already the fault address; access_kind and
    // access_address then keep their defaults.
    bool has_access_line = false;
    std::string access_kind;
    std::uint64_t access_address = 0;
    std::uint64_t fault_address = 0;
    unsigned fault_segment = 0;
    // Distance of the fault address from its module's load base, which the child tests recompute
    // with dladdr.
    std::uint64_t fault_offset = 0;
    std::string fault_module;
    // Filled in the order of NAMES, so RAX is at the front and R15 at the back. A line that does
    // not match is left out rather than stored as zero, so the size shows whether all were read.
    std::vector<std::pair<std::string, std::uint64_t>> registers;
    std::uint64_t rip = 0;
    std::uint64_t rsp = 0;
    std::uint64_t rbp = 0;
    std::uint32_t flags = 0;
    // Grows together with stack_places, so one index means the same frame in both. The second
    // column of a frame line is checked for its shape but not kept.
    std::vector<std::uint64_t> stack_addresses;
    std::vector<std::string> stack_places;
};

// Parses exactly one report; every line must have its expected shape.
parsed_report parse_report(const std::vector<std::string>& lines) {
    parsed_report r;
    std::size_t i = 0;
    // Past the end this returns a marker that matches no expected line, so a short report gives
    // failures instead of a read out of range. Each call moves i on, so the order of the calls
    // below is the order of the format.
    auto next = [&]() -> std::string { return i < lines.size() ? lines[i++] : std::string("<missing line>"); };
    // The match holds iterators into line, so its groups have to be read before line is assigned
    // again. The access branch below takes its values first and only then calls next().
    std::smatch m;
    std::string line;

    r.header = next();
    EXPECT_EQ(next(), "");
    line = next();
    // The day allows a leading space because the C library form pads days below ten that way, as
    // in "Jan  4".
    const std::regex time_re("---------- Exception Time: ([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})");
    if (std::regex_match(line, m, time_re)) r.time = m[1];
    else ADD_FAILURE() << "time line: " << line;

    line = next();
    const std::regex code_re("Exception code: ([0-9A-F]{8}) (.*)");
    if (std::regex_match(line, m, code_re)) {
        r.code = static_cast<std::uint32_t>(parse_hex(m[1]));
        r.code_name = m[2];
    } else {
        ADD_FAILURE() << "code line: " << line;
    }

    // The access line is optional, so this line is read ahead. If it matches, another is fetched;
    // if not, the same line goes on to the fault address check.
    line = next();
    const std::regex access_re("(Read|Write) Access violation @ ([0-9A-F]{16})");
    if (std::regex_match(line, m, access_re)) {
        r.has_access_line = true;
        r.access_kind = m[1];
        r.access_address = parse_hex(m[2]);
        line = next();
    }
    // The module is whatever remains of the line, so a path with spaces stays in one piece.
    const std::regex fault_re("Fault address:  ([0-9A-F]{16}) ([0-9A-F]{2}):([0-9A-F]{16}) (.+)");
    if (std::regex_match(line, m, fault_re)) {
        r.fault_address = parse_hex(m[1]);
        r.fault_segment = static_cast<unsigned>(parse_hex(m[2]));
        r.fault_offset = parse_hex(m[3]);
        r.fault_module = m[4];
    } else {
        ADD_FAILURE() << "fault address line: " << line;
    }

    EXPECT_EQ(next(), "");
    EXPECT_EQ(next(), "Registers:");
    const std::regex reg_re("(RAX|RBX|RCX|RDX|RSI|RDI|R8|R9|R10|R11|R12|R13|R14|R15):([0-9A-F]{16})");
    static const char* const NAMES[] = {"RAX", "RBX", "RCX", "RDX", "RSI", "RDI", "R8",
                                        "R9",  "R10", "R11", "R12", "R13", "R14", "R15"};
    for (const char* name : NAMES) {
        line = next();
        // The pattern accepts any of the register names, so the comparison with name is what
        // catches a register printed out of order.
        if (std::regex_match(line, m, reg_re) && m[1] == name) r.registers.emplace_back(name, parse_hex(m[2]));
        else ADD_FAILURE() << "register " << name << ": " << line;
    }
    line = next();
    if (std::regex_match(line, m, std::regex("CS:RIP:([0-9A-F]{4}):([0-9A-F]{16})"))) r.rip = parse_hex(m[2]);
    else ADD_FAILURE() << "CS:RIP line: " << line;
    line = next();
    if (std::regex_match(line, m, std::regex("SS:RSP:([0-9A-F]{4}):([0-9A-F]{16})  RBP:([0-9A-F]{16})"))) {
        r.rsp = parse_hex(m[2]);
        r.rbp = parse_hex(m[3]);
    } else {
        ADD_FAILURE() << "SS:RSP line: " << line;
    }
    line = next();
    // Segment registers are checked for their shape only; their values are not kept.
    EXPECT_TRUE(std::regex_match(line, std::regex("DS:[0-9A-F]{4}  ES:[0-9A-F]{4}  FS:[0-9A-F]{4}  GS:[0-9A-F]{4}")))
        << line;
    line = next();
    if (std::regex_match(line, m, std::regex("Flags: ([0-9A-F]{8})"))) r.flags = static_cast<std::uint32_t>(parse_hex(m[1]));
    else ADD_FAILURE() << "flags line: " << line;

    EXPECT_EQ(next(), "");
    EXPECT_EQ(next(), "Call stack:");
    EXPECT_EQ(next(), "Address           Frame");
    const std::regex frame_re("([0-9A-F]{16})  ([0-9A-F]{16})  (.+)");
    // Accepts any number of frames, even none, up to the empty line. Tests that need frames check
    // for them on their own.
    while (i < lines.size() && !lines[i].empty()) {
        line = next();
        if (std::regex_match(line, m, frame_re)) {
            r.stack_addresses.push_back(parse_hex(m[1]));
            r.stack_places.push_back(m[3]);
        } else {
            ADD_FAILURE() << "frame line: " << line;
        }
    }
    EXPECT_EQ(next(), "") << "final empty line";
    // Leftover lines are a failure, so a file holding several reports has to be cut into single
    // ones before it is parsed.
    EXPECT_EQ(i, lines.size()) << "text after the report";
    return r;
}

// A frame's place: "symbol+HEX" or "SSSS:OFFSET module".
bool is_frame_place(const std::string& place) {
    // The first form is a symbol without spaces and a hex offset, such as "read_null+1A"; the
    // second is a segment, an offset and a module for places shown without a symbol.
    return std::regex_match(place, std::regex("[^ ]+\\+[0-9A-F]+")) ||
           std::regex_match(place, std::regex("[0-9A-F]{4}:[0-9A-F]{16} .+"));
}

// --- Faults for the children. The sanitizers would catch the null
// dereference and the division themselves and exit without a signal, so these
// are kept out of their reach. ---

volatile std::uintptr_t g_bad_address = 0;
// Being volatile, this and g_bad_address have values the compiler cannot assume, so it cannot work
// out the faulting operations in advance and drop or replace them.
volatile int g_zero = 0;

// The pointer is to volatile, so the read has to take place although its value is thrown away.
__attribute__((noinline, no_sanitize("undefined"))) void read_null() {
    const volatile int* p = reinterpret_cast<const volatile int*>(g_bad_address);
    (void)*p;
}

// 0 + 0x40 gives an address that is not null but still in the unmapped first page, so the report
// has to show 0x40 rather than a plain zero.
__attribute__((noinline, no_sanitize("undefined"))) void write_low_address() {
    volatile int* p = reinterpret_cast<volatile int*>(g_bad_address + 0x40);
    *p = 1;
}

// A C++ division by zero is undefined and may be removed, so the instruction is written out. cltd
// extends eax into edx to form the dividend. Listing eax and edx as clobbered keeps the divisor
// out of those registers, which are overwritten before idivl reads it.
__attribute__((noinline)) void divide_by_zero() {
    int divisor = g_zero;
    asm volatile(
        "movl $1, %%eax\n\t"
        "cltd\n\t"
        "idivl %0"
        :
        : "r"(divisor)
        : "eax", "edx", "cc");
}

// ud2 is defined to raise an invalid-opcode fault, which arrives as SIGILL.
__attribute__((noinline)) void illegal_instruction() { asm volatile("ud2"); }

// The signal is raised inside the C library, so the interrupted instruction does not belong to
// this program and the test table marks the row accordingly.
__attribute__((noinline)) void call_abort() { std::abort(); }

// A SIGSEGV that no instruction caused: returning from the handler would let
// the process go on, so the handler has to raise it again.
void raise_segv() { raise(SIGSEGV); }

// Volatile, so the compiler cannot conclude that the recursion has no end.
volatile bool g_keep_recursing = true;

// Adding pad[0] after the call keeps this from being a tail call, which could be turned into a
// loop that uses no stack. With at least 512 bytes a frame, 8 MiB is used up in fewer than 16384
// calls, and each step stays well inside the 64 KiB window that counts as a stack overflow.
__attribute__((noinline)) int recurse_forever(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (!g_keep_recursing) return pad[0];
    return recurse_forever(depth + 1) + pad[0];
}

// Runs in the child, so the lowered limit does not touch the test process. The kernel compares the
// main thread's stack with the current soft limit whenever it grows, so the change applies to the
// stack already in use.
void overflow_stack() {
    // Bound the stack so an unlimited limit cannot make this run for long.
    rlimit limit{};
    getrlimit(RLIMIT_STACK, &limit);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 8u * 1024 * 1024) {
        limit.rlim_cur = 8u * 1024 * 1024;
        setrlimit(RLIMIT_STACK, &limit);
    }
    recurse_forever(0);
}

// Joining keeps this function from returning before the thread has faulted; a return would end the
// child with code 91.
void read_null_on_thread() {
    // The thread gets no alternate stack of ours; the handler runs on the one
    // the thread has (or on its own stack).
    std::thread(read_null).join();
}

// No Leave follows, so the lock stays held. A second Enter on the same thread gives REENTERED
// instead of waiting, and that is what lets the child die at once.
__attribute__((noinline)) void crash_while_reporting() {
    // The writer of a report faulting on its own thread: the lock is held by
    // this thread when the next fault arrives.
    GetCrashLock().Enter(0);
    read_null();
}

// Runs fault() in a forked child that installed the handler with its report
// at report_path; returns the child's wait status.
int run_crashing_child(const std::string& report_path, void (*fault)(), const char16_t* thread_name = u"") {
    const pid_t pid = fork();
    if (pid == 0) {
        // Keeps these deliberate crashes from leaving core files.
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        alarm(60);  // a hang shows up as SIGALRM, not as a stuck suite
        // The settings come before the fault so that the report it causes carries them.
        CGlobalExceptionHandler::SetReportPathForTesting(report_path.c_str());
        CGlobalExceptionHandler::SetVersion("7.3.299");
        CGlobalExceptionHandler::SetThreadName(thread_name);
        // Exit code 90 means the handler was not installed, and 91 below means fault() returned
        // without killing the child. _exit skips exit handlers and does not flush output buffers
        // copied from the test process, which would otherwise be printed twice.
        if (!CGlobalExceptionHandler::Install()) _exit(90);
        fault();
        _exit(91);
    }
    int status = 0;
    // Blocks until the child ends, so the report file is complete when the caller reads it, and
    // also reaps the child.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
}

// Makes failures readable: "killed by signal 14" is the alarm running out, "exited with 91" a
// fault that did not kill.
std::string describe_status(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

// Gives the form a report's time line has. asctime_r writes 24 characters, a newline and a zero;
// taking 24 drops the newline.
std::string local_ctime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64];
    asctime_r(&local, buffer);
    return std::string(buffer, 24);
}

}  // namespace

// --- Pieces ---

TEST(CrashReport, SignalsMapToExceptionCodes) {
    struct Case {
        const char* name;
        int signo;
        int code;
        std::uintptr_t address;
        // Bit 1 marks a write: 6 and 7 have it, 4 and 0x15 do not, which is why an instruction
        // fetch counts as a read.
        greg_t error;  // page-fault error code
        greg_t rsp;
        DWORD expected;
        const char* expected_name;
        bool access_line;
        // Compared only when access_line is true, so false in the other rows says nothing: the
        // stack overflow rows are writes too.
        bool write;
    };
    // Rows near the stack are given relative to this value. The window is inclusive: SP - 0x10000
    // is still a stack overflow, SP - 0x10001 an ordinary access violation.
    constexpr greg_t SP = 0x7ffd00100000;
    // In the row sent by kill, si_addr shares its storage with the sender's pid and uid:
    // 0x3e800001234 is uid 0x3E8 (1000) above pid 0x1234. The write bit in its error code must be
    // ignored as well, so a read at address 0 is expected.
    const Case cases[] = {
        {"null read", SIGSEGV, SEGV_MAPERR, 0, 4, SP, 0xC0000005, "ACCESS_VIOLATION", true, false},
        {"write to read-only page", SIGSEGV, SEGV_ACCERR, 0x401000, 7, SP, 0xC0000005, "ACCESS_VIOLATION", true, true},
        {"instruction fetch counts as read", SIGSEGV, SEGV_ACCERR, 0x601000, 0x15, SP, 0xC0000005, "ACCESS_VIOLATION", true, false},
        {"push just below the stack pointer", SIGSEGV, SEGV_MAPERR, SP - 8, 6, SP, 0xC00000FD, "STACK_OVERFLOW", false, false},
        {"64 KiB below the stack pointer", SIGSEGV, SEGV_ACCERR, SP - 0x10000, 6, SP, 0xC00000FD, "STACK_OVERFLOW", false, false},
        {"just beyond the window", SIGSEGV, SEGV_ACCERR, SP - 0x10001, 6, SP, 0xC0000005, "ACCESS_VIOLATION", true, true},
        {"sent by kill", SIGSEGV, SI_USER, 0x3e800001234, 6, SP, 0xC0000005, "ACCESS_VIOLATION", true, false},
        {"integer divide", SIGFPE, FPE_INTDIV, 0x401000, 0, SP, 0xC0000094, "INT_DIVIDE_BY_ZERO", false, false},
        {"integer overflow", SIGFPE, FPE_INTOVF, 0x401000, 0, SP, 0xC0000095, "INT_OVERFLOW", false, false},
        {"float divide", SIGFPE, FPE_FLTDIV, 0x401000, 0, SP, 0xC000008E, "FLT_DIVIDE_BY_ZERO", false, false},
        {"float overflow", SIGFPE, FPE_FLTOVF, 0, 0, SP, 0xC0000091, "FLT_OVERFLOW", false, false},
        {"float underflow", SIGFPE, FPE_FLTUND, 0, 0, SP, 0xC0000093, "FLT_UNDERFLOW", false, false},
        {"float inexact", SIGFPE, FPE_FLTRES, 0, 0, SP, 0xC000008F, "FLT_INEXACT_RESULT", false, false},
        {"float invalid", SIGFPE, FPE_FLTINV, 0, 0, SP, 0xC0000090, "FLT_INVALID_OPERATION", false, false},
        {"subscript range", SIGFPE, FPE_FLTSUB, 0, 0, SP, 0xC000008C, "ARRAY_BOUNDS_EXCEEDED", false, false},
        {"illegal opcode", SIGILL, ILL_ILLOPN, 0x401000, 0, SP, 0xC000001D, "ILLEGAL_INSTRUCTION", false, false},
        {"privileged opcode", SIGILL, ILL_PRVOPC, 0x401000, 0, SP, 0xC0000096, "PRIV_INSTRUCTION", false, false},
        {"privileged register", SIGILL, ILL_PRVREG, 0x401000, 0, SP, 0xC0000096, "PRIV_INSTRUCTION", false, false},
        {"misaligned", SIGBUS, BUS_ADRALN, 0x401001, 0, SP, 0x80000002, "DATATYPE_MISALIGNMENT", false, false},
        {"truncated mapping", SIGBUS, BUS_ADRERR, 0x7f0000000000, 0, SP, 0xC0000006, "IN_PAGE_ERROR", false, false},
        {"abort", SIGABRT, SI_TKILL, 0, 0, SP, 0x40000015, "FATAL_APP_EXIT", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        siginfo_t info{};
        info.si_signo = c.signo;
        info.si_code = c.code;
        info.si_addr = reinterpret_cast<void*>(c.address);
        ucontext_t context{};
        context.uc_mcontext.gregs[REG_ERR] = c.error;
        context.uc_mcontext.gregs[REG_RSP] = c.rsp;
        const CrashCause cause = ClassifySignal(&info, &context);
        EXPECT_EQ(cause.code, c.expected);
        EXPECT_STREQ(ExceptionCodeName(cause.code), c.expected_name);
        EXPECT_EQ(cause.has_access_line, c.access_line);
        // A positive si_code comes from the kernel and has a real address; SI_USER is 0, so its
        // expected address is 0.
        if (c.access_line) {
            EXPECT_EQ(cause.write, c.write);
            // A sender's pid and uid are no address.
            EXPECT_EQ(cause.address, c.code > 0 ? c.address : 0u);
        }
    }
}

// Names exist for codes that the signal table above does not produce, such as GUARD_PAGE. An
// unknown code has to give an empty string and not null, since EXPECT_STREQ tells the two apart.
// 0xC0000097 is the number just after PRIV_INSTRUCTION.
TEST(CrashReport, CodeNamesCoverTheTableAndNothingElse) {
    EXPECT_STREQ(ExceptionCodeName(0x80000001), "GUARD_PAGE");
    EXPECT_STREQ(ExceptionCodeName(0xC0000026), "INVALID_DISPOSITION");
    EXPECT_STREQ(ExceptionCodeName(0xC0000092), "FLT_STACK_CHECK");
    EXPECT_STREQ(ExceptionCodeName(0), "");
    EXPECT_STREQ(ExceptionCodeName(0xC0000097), "");
}

TEST(CrashReport, TimeHasTheCLibraryFixedForm) {
    struct Case {
        const char* name;
        std::int64_t epoch;
        long offset;
    };
    // 1767225600 is midnight UTC on 1 January 2026. Adding 3 days and 3661 seconds gives "Sun Jan
    // 4 01:01:01 2026", with two spaces before the 4. In the western row 00:30 less five hours is
    // 19:30 on 31 December 2025, so day, month and year all change.
    const Case cases[] = {
        {"epoch", 0, 0},
        {"day below ten is space padded", 1767225600 + 3 * 86400 + 3661, 0},
        {"leap day", 951782400, 0},  // 2000-02-29
        {"east of UTC crosses midnight", 1767225600 - 1, 3600},
        {"west of UTC crosses the year", 1767225600 + 1800, -5 * 3600},
        {"before 1970", -86400 * 400 - 1, 0},
        {"last second of a day", 1798761599, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char ours[25];
        // The size is 24 characters and a terminator. Filling with 'x' means the terminator has to
        // be written by FormatCrashTime and cannot be a zero that happened to be there.
        std::memset(ours, 'x', sizeof(ours));
        FormatCrashTime(c.epoch, c.offset, ours);
        // The offset is added before the split into date and time, so gmtime_r can supply the
        // expected fields without using the machine's time zone.
        const std::time_t shifted = static_cast<std::time_t>(c.epoch + c.offset);
        std::tm utc{};
        gmtime_r(&shifted, &utc);
        char expected[64];
        asctime_r(&utc, expected);
        EXPECT_EQ(std::string(ours), std::string(expected, 24));
    }
}

TEST(CrashReport, ReportPathIsBesideTheExecutable) {
    struct Case {
        const char* name;
        const char* exe;
        const char* expected;
    };
    // Everything up to the last slash or backslash is kept and the program name replaced. Without
    // a separator only the file name is left, which makes the path relative.
    const Case cases[] = {
        {"absolute", "/opt/kelvara/bin/kelvara", "/opt/kelvara/bin/CrashInfo.dbg"},
        {"root folder", "/kelvara", "/CrashInfo.dbg"},
        {"backslash", "C:\\Kelvara\\kelvara.exe", "C:\\Kelvara\\CrashInfo.dbg"},
        {"bare name", "kelvara", "CrashInfo.dbg"},
        {"empty", "", "CrashInfo.dbg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetCrashReportPath(c.exe), c.expected);
    }
    // Null selects the default path, which is worked out from the running executable.
    ASSERT_TRUE(CGlobalExceptionHandler::SetReportPathForTesting(nullptr));
    EXPECT_EQ(std::string(CGlobalExceptionHandler::GetReportPath()), GetCrashReportPath(executable_path()));
}

TEST(CrashReport, LongReportPathIsRefused) {
    TempDir dir;
    ASSERT_TRUE(CGlobalExceptionHandler::SetReportPathForTesting(dir.file("a.dbg").c_str()));
    // A refused path must leave the earlier one in force, which the next line checks.
    EXPECT_FALSE(CGlobalExceptionHandler::SetReportPathForTesting(std::string(5000, 'a').c_str()));
    EXPECT_EQ(std::string(CGlobalExceptionHandler::GetReportPath()), dir.file("a.dbg"));
    CGlobalExceptionHandler::SetReportPathForTesting(nullptr);
}

TEST(CrashReport, Utf8IsWidenedWithReplacementAndWholeCharacters) {
    struct Case {
        const char* name;
        const char* in;
        std::size_t capacity;
        std::u16string expected;
    };
    // Capacity counts UTF-16 units including the terminator, so 4 leaves room for "abc". After
    // "ab" only one unit is free, so a character needing a surrogate pair is dropped whole.
    // Replacement is not simply one for each byte: C0 AF gives two marks, while ED A0 80 and the
    // cut-off E2 82 give one each.
    const Case cases[] = {
        {"ascii", "7.3.299", 16, u"7.3.299"},
        {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", 16, u"\u00e9\u20ac"},
        {"outside the basic plane", "a\xF0\x9F\x98\x80", 16, u"a\U0001F600"},
        {"stray continuation", "a\x80z", 16, u"a\uFFFDz"},
        {"truncated sequence", "a\xE2\x82", 16, u"a\uFFFD"},
        {"overlong", "\xC0\xAF", 16, u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", 16, u"\uFFFD"},
        {"cut at capacity", "abcdef", 4, u"abc"},
        {"surrogate pair not split", "ab\xF0\x9F\x98\x80", 4, u"ab"},
        {"null text", nullptr, 4, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // As large as the biggest capacity in the table; a row with a larger one needs a larger
        // buffer.
        char16_t out[16];
        const std::size_t n = WidenUtf8(c.in, out, c.capacity);
        EXPECT_EQ(std::u16string(out, n), c.expected);
        // The returned length leaves out the terminator, so the zero has to sit exactly at n.
        EXPECT_EQ(out[n], 0);
    }
}

TEST(CrashReport, LockSerialisesThreadsAndReportsReentry) {
    CrashLock lock;
    ASSERT_EQ(lock.Enter(0), CrashLock::ACQUIRED);
    EXPECT_EQ(lock.Enter(0), CrashLock::REENTERED);
    // Starts with a value other than the expected TIMED_OUT, so the result has to come from the
    // thread. join orders that write before the read below.
    CrashLock::Result other = CrashLock::ACQUIRED;
    std::thread([&] { other = lock.Enter(0); }).join();
    EXPECT_EQ(other, CrashLock::TIMED_OUT);
    // One Leave is enough after ACQUIRED and REENTERED: a reentered call takes no further hold and
    // needs no Leave of its own.
    lock.Leave();
    std::thread([&] {
        other = lock.Enter(0);
        // Released by the thread that took it, and only if it did take it.
        if (other == CrashLock::ACQUIRED) lock.Leave();
    }).join();
    EXPECT_EQ(other, CrashLock::ACQUIRED);
}

// --- Reports written for synthetic signals ---

class CrashReportFile : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so each one starts with its own
    // folder. The version is set again because one test replaces it with a very long text.
    void SetUp() override {
        ASSERT_TRUE(CGlobalExceptionHandler::SetReportPathForTesting(path.c_str()));
        CGlobalExceptionHandler::SetVersion("7.3.299");
        CGlobalExceptionHandler::SetThreadName(u"");
    }
    // The path points into this fixture's folder, so the default is restored before later tests
    // run.
    void TearDown() override {
        CGlobalExceptionHandler::SetReportPathForTesting(nullptr);
        CGlobalExceptionHandler::SetThreadName(u"");
    }

    // Calls Filter directly with a made-up signal frame. No signal is raised, so the test goes on
    // and can read the file. Registers not set here are zero.
    static LONG write_report(int signo, int code, std::uintptr_t address, greg_t error) {
        siginfo_t info{};
        info.si_signo = signo;
        info.si_code = code;
        info.si_addr = reinterpret_cast<void*>(address);
        ucontext_t context{};
        greg_t* r = context.uc_mcontext.gregs;
        r[REG_RAX] = 0x1111;
        // The top bit is set, so a report that treated the signed register type wrongly or lost
        // the upper half would show it.
        r[REG_R15] = static_cast<greg_t>(0xF0F0F0F0F0F0F0F0ull);
        r[REG_RIP] = 0x10;  // outside every module
        r[REG_RSP] = 0x7ffd00100000;
        r[REG_RBP] = 0x7ffd00100040;
        r[REG_EFL] = 0x10246;
        r[REG_ERR] = error;
        // CS, GS and FS share this slot in 16-bit fields with CS lowest, so CS is 0x33 and the
        // other two are zero.
        r[REG_CSGSFS] = 0x33;
        return CGlobalExceptionHandler::Filter(&info, &context);
    }

    // Has to be declared before path: members are initialised in order of declaration, and path is
    // built from dir.
    TempDir dir;
    std::string path = dir.file("CrashInfo.dbg");
};

TEST_F(CrashReportFile, SyntheticAccessViolationGivesTheFullReport) {
    // Error code 6 has the write bit, hence "Write" below, and 0x1234 is far from the stack
    // pointer, so this is not taken for a stack overflow.
    EXPECT_EQ(write_report(SIGSEGV, SEGV_MAPERR, 0x1234, 6), 0);
    const parsed_report r = parse_report(decode_report(ReadFileBytes(path)));
    EXPECT_EQ(r.header, HEADER);
    EXPECT_EQ(r.code, 0xC0000005u);
    EXPECT_EQ(r.code_name, "ACCESS_VIOLATION");
    EXPECT_EQ(r.access_kind, "Write");
    EXPECT_EQ(r.access_address, 0x1234u);
    EXPECT_EQ(r.fault_address, 0x10u);
    EXPECT_EQ(r.fault_module, "<UNKNOWN>");
    ASSERT_EQ(r.registers.size(), 14u);
    EXPECT_EQ(r.registers.front().second, 0x1111u);
    EXPECT_EQ(r.registers.back().second, 0xF0F0F0F0F0F0F0F0ull);
    EXPECT_EQ(r.rip, 0x10u);
    EXPECT_EQ(r.rsp, 0x7ffd00100000u);
    EXPECT_EQ(r.rbp, 0x7ffd00100040u);
    EXPECT_EQ(r.flags, 0x10246u);
    // Not taken from a signal frame: the walk of this thread is shown.
    EXPECT_FALSE(r.stack_addresses.empty());
    for (const auto& place : r.stack_places) EXPECT_TRUE(is_frame_place(place)) << place;
}

TEST_F(CrashReportFile, ThreadNameJoinsTheHeadingAndTextsAreCut) {
    CGlobalExceptionHandler::SetThreadName(u"Scan \u00e9");
    write_report(SIGFPE, FPE_INTDIV, 0, 0);
    std::vector<std::string> lines = decode_report(ReadFileBytes(path));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "------- Exception Occurred in Global Exception Handler Version 7.3.299, Thread: Scan \xC3\xA9 -------");
    EXPECT_EQ(parse_report(lines).code_name, "INT_DIVIDE_BY_ZERO");

    // Reports are appended, so the file is emptied first; otherwise lines[0] would still be the
    // first heading.
    WriteFileBytes(path, "");
    CGlobalExceptionHandler::SetThreadName(std::u16string(300, u't').c_str());
    CGlobalExceptionHandler::SetVersion(std::string(300, 'v').c_str());
    write_report(SIGILL, ILL_ILLOPN, 0, 0);
    lines = decode_report(ReadFileBytes(path));
    ASSERT_FALSE(lines.empty());
    // Each 300-character text is cut to 127 characters, and the rest of the heading still has to
    // follow.
    EXPECT_EQ(lines[0], "------- Exception Occurred in Global Exception Handler Version " + std::string(127, 'v') +
                            ", Thread: " + std::string(127, 't') + " -------");
}

TEST_F(CrashReportFile, ReportsAreAppended) {
    write_report(SIGSEGV, SEGV_MAPERR, 0, 4);
    const std::string first = ReadFileBytes(path);
    write_report(SIGBUS, BUS_ADRALN, 0x1001, 0);
    const std::string both = ReadFileBytes(path);
    ASSERT_GT(both.size(), first.size());
    EXPECT_EQ(both.substr(0, first.size()), first);
    const std::vector<std::string> all = decode_report(both);
    const std::vector<std::string> one = decode_report(first);
    // The first report's bytes are an unchanged prefix, so skipping as many lines as it has leaves
    // exactly the second report.
    const parsed_report second = parse_report(std::vector<std::string>(all.begin() + one.size(), all.end()));
    EXPECT_EQ(second.code_name, "DATATYPE_MISALIGNMENT");
    EXPECT_FALSE(second.has_access_line);
}

TEST_F(CrashReportFile, RotatesAtExactly102400Bytes) {
    struct Case {
        const char* name;
        std::size_t size;
        bool rotated;
    };
    // The size before writing decides: at 102399 bytes the report is still appended, although the
    // file then grows past the limit.
    const Case cases[] = {
        {"one byte short is appended to", 102399, false},
        {"at the limit moves aside", 102400, true},
        {"beyond the limit moves aside", 150000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old_contents(c.size, 'o');
        WriteFileBytes(path, old_contents);
        // Rotation has to replace an existing backup, and plain appending has to leave it alone.
        WriteFileBytes(path + ".bak", "older backup");
        write_report(SIGSEGV, SEGV_MAPERR, 0, 4);
        const std::string now = ReadFileBytes(path);
        const std::string backup = ReadFileBytes(path + ".bak");
        if (c.rotated) {
            EXPECT_EQ(backup, old_contents);
            EXPECT_EQ(parse_report(decode_report(now)).header, HEADER);
        } else {
            EXPECT_EQ(backup, "older backup");
            ASSERT_GT(now.size(), old_contents.size());
            EXPECT_EQ(now.substr(0, old_contents.size()), old_contents);
            // Only the new part is decoded. The old contents have an odd number of bytes, so
            // decoding the whole file would pair every later byte with the wrong neighbour.
            EXPECT_EQ(parse_report(decode_report(now.substr(old_contents.size()))).header, HEADER);
        }
    }
}

TEST_F(CrashReportFile, UnwritablePathIsSkipped) {
    // The parent folder does not exist. The handler must neither create it nor let the failed
    // write change the result of Filter.
    ASSERT_TRUE(CGlobalExceptionHandler::SetReportPathForTesting(dir.file("missing/CrashInfo.dbg").c_str()));
    EXPECT_EQ(write_report(SIGSEGV, SEGV_MAPERR, 0, 4), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST_F(CrashReportFile, ReportFileIsPrivate) {
    write_report(SIGABRT, SI_TKILL, 0, 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits; 0600 lets only the owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// --- Real crashes in forked children ---

struct ChildCrash {
    const char* name;
    // Runs in the child once the handler is installed and is expected not to return.
    void (*fault)();
    int signal;
    const char* code;  // the whole code line after "Exception code: "
    const char* access_kind;  // nullptr: no access line
    std::uint64_t access_address;
    // False where the signal is raised from library code; the fault module is then not compared
    // with the executable.
    bool fault_in_this_program;
};

// googletest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as ChildCrash. Without it a failure would print the parameter as raw bytes.
void PrintTo(const ChildCrash& crash, std::ostream* out) { *out << crash.name; }

class CrashingChild : public ::testing::TestWithParam<ChildCrash> {};

TEST_P(CrashingChild, LeavesAReportAndDiesOfTheSignal) {
    const ChildCrash& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("CrashInfo.dbg");
    const std::time_t before = std::time(nullptr);
    const int status = run_crashing_child(path, c.fault);
    // The report reads the precise clock; time() may lag it by a tick and
    // still show the second before.
    timespec precise{};
    clock_gettime(CLOCK_REALTIME, &precise);
    const std::time_t after = precise.tv_sec;
    // Fatal, because a child that ended any other way may have left no report to parse.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << describe_status(status);

    const parsed_report r = parse_report(decode_report(ReadFileBytes(path)));
    EXPECT_EQ(r.header, HEADER);
    bool time_matches = false;
    // The crash may fall in any second between the two readings, so each is formatted and compared
    // as text.
    for (std::time_t t = before; t <= after; ++t) time_matches = time_matches || r.time == local_ctime(t);
    EXPECT_TRUE(time_matches) << r.time << " not within " << local_ctime(before) << " .. " << local_ctime(after);

    char code_line[128];
    std::snprintf(code_line, sizeof(code_line), "%08X %s", r.code, r.code_name.c_str());
    EXPECT_STREQ(code_line, c.code);
    if (c.access_kind) {
        EXPECT_TRUE(r.has_access_line);
        EXPECT_EQ(r.access_kind, c.access_kind);
        EXPECT_EQ(r.access_address, c.access_address);
    } else {
        EXPECT_FALSE(r.has_access_line);
    }

    // The fault address is the interrupted instruction, placed in its module
    // by its offset from the module's load base.
    EXPECT_EQ(r.fault_address, r.rip);
    // The address comes from the child but is looked up here. That works because fork copies the
    // address space, so modules loaded before it have the same base in both processes.
    Dl_info where{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(r.fault_address), &where), 0);
    EXPECT_EQ(r.fault_offset, r.fault_address - reinterpret_cast<std::uintptr_t>(where.dli_fbase));
    EXPECT_GE(r.fault_segment, 1u);
    if (c.fault_in_this_program) {
        EXPECT_EQ(r.fault_module, executable_path());
    }

    // The stack starts at the faulting instruction (the handler's own frames
    // are left out) and every frame names a place.
    ASSERT_GE(r.stack_addresses.size(), 2u);
    EXPECT_EQ(r.stack_addresses[0], r.fault_address);
    const std::regex module_place("[0-9A-F]{4}:([0-9A-F]{16}) (.+)");
    for (std::size_t i = 0; i < r.stack_places.size(); ++i) {
        const std::string& place = r.stack_places[i];
        EXPECT_TRUE(is_frame_place(place)) << place;
        // Module places: the offset is the address's distance from the load
        // base of the module holding the call (the byte before a return address).
        std::smatch m;
        // Frame 0 is the faulting instruction itself and no return address, so stepping back one
        // byte would be wrong for it.
        if (i > 0 && std::regex_match(place, m, module_place)) {
            Dl_info frame_module{};
            // A return address can lie just past the end of the calling code, so only the lookup
            // uses the byte before it. With base 0x1000 and return address 0x5000, 0x4FFF is
            // looked up and the printed offset is 0x4000.
            ASSERT_NE(dladdr(reinterpret_cast<void*>(r.stack_addresses[i] - 1), &frame_module), 0) << place;
            EXPECT_EQ(parse_hex(m[1]), r.stack_addresses[i] - reinterpret_cast<std::uintptr_t>(frame_module.dli_fbase))
                << place;
        }
    }
}

// The lambda turns each row's name into part of the test name, so names have to be unique and made
// of letters, digits and underscores. The overflow row dies of SIGSEGV like a null read and
// differs only in its code line and the absent access line.
INSTANTIATE_TEST_SUITE_P(
    Faults, CrashingChild,
    ::testing::Values(
        ChildCrash{"null_read", read_null, SIGSEGV, "C0000005 ACCESS_VIOLATION", "Read", 0, true},
        ChildCrash{"null_read_on_thread", read_null_on_thread, SIGSEGV, "C0000005 ACCESS_VIOLATION", "Read", 0, true},
        ChildCrash{"write", write_low_address, SIGSEGV, "C0000005 ACCESS_VIOLATION", "Write", 0x40, true},
        ChildCrash{"divide_by_zero", divide_by_zero, SIGFPE, "C0000094 INT_DIVIDE_BY_ZERO", nullptr, 0, true},
        ChildCrash{"illegal_instruction", illegal_instruction, SIGILL, "C000001D ILLEGAL_INSTRUCTION", nullptr, 0, true},
        ChildCrash{"stack_overflow", overflow_stack, SIGSEGV, "C00000FD STACK_OVERFLOW", nullptr, 0, true},
        ChildCrash{"segv_sent_by_raise", raise_segv, SIGSEGV, "C0000005 ACCESS_VIOLATION", "Read", 0, false},
        ChildCrash{"abort", call_abort, SIGABRT, "40000015 FATAL_APP_EXIT", nullptr, 0, false}),
    [](const ::testing::TestParamInfo<ChildCrash>& info) { return std::string(info.param.name); });

// HEADER shows the heading without a name; setting one adds the ", Thread:" part before the
// closing dashes.
TEST(CrashReport, ThreadNameOfTheChildIsInItsHeading) {
    TempDir dir;
    const std::string path = dir.file("CrashInfo.dbg");
    const int status = run_crashing_child(path, read_null, u"Worker");
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << describe_status(status);
    const std::vector<std::string> lines = decode_report(ReadFileBytes(path));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "------- Exception Occurred in Global Exception Handler Version 7.3.299, Thread: Worker -------");
}

// A hang would end in SIGALRM from the child's alarm and so fail the signal check. The missing
// file shows that the handler gave up without writing anything while the lock was held.
TEST(CrashReport, FaultInsideTheReportWriterDoesNotHang) {
    TempDir dir;
    const std::string path = dir.file("CrashInfo.dbg");
    const int status = run_crashing_child(path, crash_while_reporting);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << describe_status(status);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The two reports come from separate processes, so appending has to rest on the file alone and not
// on anything the handler remembers.
TEST(CrashReport, SecondCrashAppendsToTheFirst) {
    TempDir dir;
    const std::string path = dir.file("CrashInfo.dbg");
    ASSERT_TRUE(WIFSIGNALED(run_crashing_child(path, read_null)));
    // Counted before the second crash; this number of lines marks where the combined file is cut
    // into two reports.
    const std::size_t first = decode_report(ReadFileBytes(path)).size();
    ASSERT_TRUE(WIFSIGNALED(run_crashing_child(path, divide_by_zero)));
    const std::vector<std::string> all = decode_report(ReadFileBytes(path));
    ASSERT_GT(all.size(), first);
    EXPECT_EQ(parse_report(std::vector<std::string>(all.begin(), all.begin() + first)).code_name, "ACCESS_VIOLATION");
    EXPECT_EQ(parse_report(std::vector<std::string>(all.begin() + first, all.end())).code_name, "INT_DIVIDE_BY_ZERO");
}
