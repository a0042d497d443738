// Crash report writer and the signal handlers that call it.
//
// Everything reached from the handler is async-signal-safe: state lives in
// static fixed buffers, numbers and dates are formatted by hand, text is
// widened to UTF-16LE by hand, and the file is written with open/write/close.
// The stack walk and the module look-ups take the dynamic loader's lock (it is
// recursive, so a fault inside the loader on this thread does not hang); the
// unwinder is run once at Install so it needs to load nothing during a crash.

#include "foundation/crash_report.h"

#include "foundation/crash_report_internal.h"
#include "platform/files.h"
#include "platform/write_behind.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unwind.h>

#if !defined(__x86_64__)
#error "The crash report reads x86-64 registers and page-fault error codes; add this processor's layout."
#endif

namespace crash_report_internal {

namespace {

struct code_name {
    DWORD code;
    const char* name;
};

constexpr code_name CODE_NAMES[] = {
    {0x80000001, "GUARD_PAGE"},
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC0000008, "INVALID_HANDLE"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
    {0x40000015, "FATAL_APP_EXIT"},
};

int current_thread_id() { return static_cast<int>(syscall(SYS_gettid)); }

std::int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), after
// H. Hinnant's days_from_civil inverse; valid far beyond any clock we meet.
void civil_from_days(std::int64_t days, std::int64_t& year, int& month, int& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

void put_two(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

const char* ExceptionCodeName(DWORD code) {
    for (const auto& entry : CODE_NAMES) {
        if (entry.code == code) return entry.name;
    }
    return "";
}

CrashCause ClassifySignal(const siginfo_t* info, const ucontext_t* context) {
    CrashCause cause;
    if (!info) return cause;
    const int code = info->si_code;
    const bool from_kernel = code > 0;  // not kill(), raise() or sigqueue()
    // A signal sent by a process carries its sender's pid and uid where a
    // fault carries the address.
    if (from_kernel) cause.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    switch (info->si_signo) {
    case SIGSEGV: {
        if (from_kernel && context) {
            const auto sp = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
            const std::uintptr_t low = sp > STACK_OVERFLOW_WINDOW ? sp - STACK_OVERFLOW_WINDOW : 0;
            if (cause.address >= low && cause.address - low < 2 * STACK_OVERFLOW_WINDOW) {
                cause.code = CODE_STACK_OVERFLOW;
                return cause;
            }
        }
        cause.code = CODE_ACCESS_VIOLATION;
        cause.has_access_line = true;
        // Page-fault error code: bit 1 is set for a write. An instruction fetch
        // (bit 4) counts as a read.
        if (from_kernel && context) cause.write = (context->uc_mcontext.gregs[REG_ERR] & 2) != 0;
        return cause;
    }
    case SIGBUS:
        cause.code = code == BUS_ADRALN ? CODE_DATATYPE_MISALIGNMENT : CODE_IN_PAGE_ERROR;
        return cause;
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: cause.code = CODE_INT_DIVIDE_BY_ZERO; break;
        case FPE_INTOVF: cause.code = CODE_INT_OVERFLOW; break;
        case FPE_FLTDIV: cause.code = CODE_FLT_DIVIDE_BY_ZERO; break;
        case FPE_FLTOVF: cause.code = CODE_FLT_OVERFLOW; break;
        case FPE_FLTUND: cause.code = CODE_FLT_UNDERFLOW; break;
        case FPE_FLTRES: cause.code = CODE_FLT_INEXACT_RESULT; break;
        case FPE_FLTSUB: cause.code = CODE_ARRAY_BOUNDS_EXCEEDED; break;
        // FPE_FLTINV and a SIGFPE sent by another process.
        default: cause.code = CODE_FLT_INVALID_OPERATION; break;
        }
        return cause;
    case SIGILL:
        cause.code = (code == ILL_PRVOPC || code == ILL_PRVREG) ? CODE_PRIV_INSTRUCTION : CODE_ILLEGAL_INSTRUCTION;
        return cause;
    case SIGABRT:
        cause.code = CODE_FATAL_APP_EXIT;
        return cause;
    default:
        return cause;
    }
}

void FormatCrashTime(std::int64_t epoch_seconds, long utc_offset, char out[25]) {
    static constexpr char DAYS[] = "SunMonTueWedThuFriSat";
    static constexpr char MONTHS[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::int64_t local = epoch_seconds + utc_offset;
    std::int64_t days = local / 86400;
    std::int64_t seconds = local % 86400;
    if (seconds < 0) {
        seconds += 86400;
        days -= 1;
    }
    std::int64_t year = 0;
    int month = 1;
    int day = 1;
    civil_from_days(days, year, month, day);
    // 1970-01-01 was a Thursday.
    const int weekday = static_cast<int>(((days % 7) + 11) % 7);
    std::memcpy(out, DAYS + weekday * 3, 3);
    out[3] = ' ';
    std::memcpy(out + 4, MONTHS + (month - 1) * 3, 3);
    out[7] = ' ';
    out[8] = day >= 10 ? static_cast<char>('0' + day / 10) : ' ';
    out[9] = static_cast<char>('0' + day % 10);
    out[10] = ' ';
    put_two(out + 11, static_cast<int>(seconds / 3600));
    out[13] = ':';
    put_two(out + 14, static_cast<int>(seconds / 60 % 60));
    out[16] = ':';
    put_two(out + 17, static_cast<int>(seconds % 60));
    out[19] = ' ';
    // Four digits: the fixed form has no room for more, so a year outside
    // 0-9999 is shown modulo 10000 rather than overrunning.
    std::int64_t y = year % 10000;
    if (y < 0) y += 10000;
    put_two(out + 20, static_cast<int>(y / 100));
    put_two(out + 22, static_cast<int>(y % 100));
    out[24] = 0;
}

std::string GetCrashReportPath(std::string_view executable_path) {
    const std::size_t slash = executable_path.find_last_of("/\\");
    if (slash == std::string_view::npos) return "CrashInfo.dbg";
    std::string path(executable_path.substr(0, slash + 1));
    path += "CrashInfo.dbg";
    return path;
}

std::size_t WidenUtf8(const char* text, char16_t* out, std::size_t capacity) {
    if (capacity == 0) return 0;
    std::size_t used = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p) {
        char32_t c = 0xFFFD;
        unsigned lead = *p;
        int extra = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            c = lead & 0x1F, extra = 1, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            c = lead & 0x0F, extra = 2, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            c = lead & 0x07, extra = 3, minimum = 0x10000;
        } else {
            extra = -1;  // stray continuation or invalid lead byte
        }
        ++p;
        if (extra > 0) {
            int taken = 0;
            while (taken < extra && (*p & 0xC0) == 0x80) {
                c = (c << 6) | (*p & 0x3F);
                ++p;
                ++taken;
            }
            if (taken < extra || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        } else if (extra < 0) {
            c = 0xFFFD;
        }
        if (c >= 0x10000) {
            if (used + 2 >= capacity) break;
            c -= 0x10000;
            out[used++] = static_cast<char16_t>(0xD800 + (c >> 10));
            out[used++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            if (used + 1 >= capacity) break;
            out[used++] = static_cast<char16_t>(c);
        }
    }
    out[used] = 0;
    return used;
}

CrashLock::Result CrashLock::Enter(int timeout_ms) {
    const int self = current_thread_id();
    if (owner_.load(std::memory_order_acquire) == self) return REENTERED;
    const std::int64_t deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        int expected = 0;
        if (owner_.compare_exchange_strong(expected, self, std::memory_order_acquire)) return ACQUIRED;
        if (monotonic_ms() >= deadline) return TIMED_OUT;
        sched_yield();
    }
}

void CrashLock::Leave() { owner_.store(0, std::memory_order_release); }

}  // namespace crash_report_internal

using namespace crash_report_internal;

namespace {

constexpr int HANDLED_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int SIGNAL_COUNT = sizeof(HANDLED_SIGNALS) / sizeof(HANDLED_SIGNALS[0]);

// Room for any path the kernel hands out (PATH_MAX counts the terminating 0).
constexpr std::size_t PATH_ROOM = PATH_MAX;
// A crashing thread waits this long for another thread's report before it
// gives up its own and lets the process die.
constexpr int LOCK_TIMEOUT_MS = 10000;
// Frames shown in the call stack; a runaway recursion is cut here.
constexpr int MAX_FRAMES = 100;
// Alternate signal stack: the handler uses static buffers, so this covers the
// kernel's signal frame, the unwinder and instrumented builds with room to spare.
constexpr std::size_t ALT_STACK_SIZE = 64 * 1024;
// An alternate stack already set up (by a sanitizer runtime, say) is kept
// when at least this large.
constexpr std::size_t ALT_STACK_MINIMUM = 32 * 1024;

// Writes UTF-16LE through a fixed buffer to one descriptor.
class report_writer {
public:
    void begin(int fd) {
        fd_ = fd;
        used_ = 0;
    }

    void unit(char16_t c) {
        if (used_ + 2 > sizeof(buffer_)) flush();
        buffer_[used_++] = static_cast<unsigned char>(c & 0xFF);
        buffer_[used_++] = static_cast<unsigned char>(c >> 8);
    }

    // Bytes taken as UTF-8 (ASCII formats, module paths, symbol names).
    void text(const char* s) {
        char16_t wide[256];
        while (s && *s) {
            // Widen in slices that end on a character boundary.
            std::size_t n = 0;
            while (s[n] && n < 200) ++n;
            while (s[n] && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80 && n < 240) ++n;
            char slice[256];
            std::memcpy(slice, s, n);
            slice[n] = 0;
            const std::size_t count = WidenUtf8(slice, wide, sizeof(wide) / sizeof(wide[0]));
            for (std::size_t i = 0; i < count; ++i) unit(wide[i]);
            s += n;
        }
    }

    void wide(const char16_t* s) {
        while (s && *s) unit(*s++);
    }

    void hex(std::uint64_t value, int digits) {
        static constexpr char HEX[] = "0123456789ABCDEF";
        char out[16];
        int n = 0;
        do {
            out[n++] = HEX[value & 0xF];
            value >>= 4;
        } while (value != 0 && n < 16);
        for (int i = n; i < digits; ++i) unit(u'0');
        while (n > 0) unit(static_cast<char16_t>(out[--n]));
    }

    void line_end() {
        unit(u'\r');
        unit(u'\n');
    }

    void flush() {
        std::size_t done = 0;
        while (done < used_ && fd_ >= 0) {
            const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // disk full or gone: the rest of the report is lost
            done += static_cast<std::size_t>(n);
        }
        used_ = 0;
    }

private:
    int fd_ = -1;
    std::size_t used_ = 0;
    unsigned char buffer_[4096] = {};
};

struct handler_state {
    bool installed = false;
    struct sigaction previous[SIGNAL_COUNT] = {};
    bool replaced_alt_stack = false;
    stack_t previous_alt_stack = {};
    char report_path[PATH_ROOM] = {};
    char backup_path[PATH_ROOM + 4] = {};
    char executable_path[PATH_ROOM] = {};
    char16_t thread_name[128] = {};
    char16_t version[128] = {};
    long utc_offset = 0;
    report_writer writer;
};

// Zero-initialised before any constructor runs, so the setters work even when
// another static initialiser calls them first.
constinit handler_state g_state;
constinit CrashLock g_lock;
alignas(4096) unsigned char g_alt_stack[ALT_STACK_SIZE];

void copy_bytes(char* target, std::size_t room, const char* source) {
    std::size_t n = std::strlen(source);
    if (n >= room) n = room - 1;
    std::memcpy(target, source, n);
    target[n] = 0;
}

bool set_report_path(const char* path) {
    if (std::strlen(path) >= PATH_ROOM) return false;
    copy_bytes(g_state.report_path, sizeof(g_state.report_path), path);
    copy_bytes(g_state.backup_path, sizeof(g_state.backup_path), path);
    std::strcat(g_state.backup_path, ".bak");
    return true;
}

void set_default_report_path() {
    const std::string path = GetCrashReportPath(GetExecutablePath());
    if (!set_report_path(path.c_str())) set_report_path("CrashInfo.dbg");
}

// Where an address lies: the module holding it (its path, null when none), the
// 1-based number of the load segment that maps it and its offset from the
// module's load base (the address the linker gave it, which is what symbol
// tools take).
struct logical_address {
    std::uintptr_t address = 0;
    const char* module = nullptr;
    unsigned segment = 0;
    std::uintptr_t offset = 0;
};

int find_logical_address(dl_phdr_info* info, std::size_t, void* data) {
    auto* query = static_cast<logical_address*>(data);
    unsigned segment = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        ++segment;
        const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
        if (query->address >= start && query->address - start < header.p_memsz) {
            query->segment = segment;
            query->offset = query->address - info->dlpi_addr;
            // The main program is listed without a name.
            query->module = (info->dlpi_name && info->dlpi_name[0]) ? info->dlpi_name : g_state.executable_path;
            return 1;
        }
    }
    return 0;
}

bool get_logical_address(std::uintptr_t address, logical_address& out) {
    out = logical_address{};
    out.address = address;
    dl_iterate_phdr(find_logical_address, &out);
    return out.module != nullptr;
}

// "SS:OFFSET module" of the report for `address`, "<UNKNOWN>" for an address
// outside every module. The module is the one holding `lookup`, which differs
// from address for a return address (see write_call_stack).
void write_logical_address(report_writer& w, std::uintptr_t address, std::uintptr_t lookup, int segment_digits) {
    logical_address where;
    const bool known = get_logical_address(lookup, where);
    w.hex(where.segment, segment_digits);
    w.unit(u':');
    w.hex(known ? where.offset + (address - lookup) : 0, 16);
    w.unit(u' ');
    w.text(known && where.module[0] ? where.module : "<UNKNOWN>");
}

struct stack_walk {
    std::uintptr_t pc[MAX_FRAMES + 1];
    std::uintptr_t frame[MAX_FRAMES + 1];
    bool exact[MAX_FRAMES + 1];  // pc is the faulting instruction, not a return address
    int count;
};

stack_walk walk_state;

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* data) {
    auto* walk = static_cast<stack_walk*>(data);
    if (walk->count >= MAX_FRAMES + 1) return _URC_END_OF_STACK;
    int before_instruction = 0;
    const std::uintptr_t pc = _Unwind_GetIPInfo(context, &before_instruction);
    if (pc == 0) return _URC_END_OF_STACK;
    walk->pc[walk->count] = pc;
    walk->frame[walk->count] = _Unwind_GetCFA(context);
    walk->exact[walk->count] = before_instruction != 0;
    ++walk->count;
    return _URC_NO_REASON;
}

void walk_this_stack(stack_walk& walk) {
    walk.count = 0;
    _Unwind_Backtrace(collect_frame, &walk);
}

// Call stack from the faulting instruction outwards. The unwinder crosses the
// kernel's signal frame, so the frames of the handler itself come first and
// are skipped up to the one at the context's program counter; without a match
// (a context not taken from this thread's signal frame) the whole walk is shown.
void write_call_stack(report_writer& w, std::uintptr_t program_counter) {
    w.line_end();
    w.text("Call stack:");
    w.line_end();
    w.text("Address           Frame");
    w.line_end();
    walk_this_stack(walk_state);
    int first = 0;
    for (int i = 0; i < walk_state.count; ++i) {
        if (walk_state.pc[i] == program_counter) {
            first = i;
            break;
        }
    }
    const int last = first + MAX_FRAMES < walk_state.count ? first + MAX_FRAMES : walk_state.count;
    for (int i = first; i < last; ++i) {
        const std::uintptr_t pc = walk_state.pc[i];
        w.hex(pc, 16);
        w.text("  ");
        w.hex(walk_state.frame[i], 16);
        w.text("  ");
        // A return address may already belong to the next function (a call as
        // the last instruction), so look up the call itself.
        const std::uintptr_t lookup = walk_state.exact[i] ? pc : pc - 1;
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(lookup), &info) != 0 && info.dli_sname && info.dli_saddr) {
            w.text(info.dli_sname);
            w.unit(u'+');
            w.hex(pc - reinterpret_cast<std::uintptr_t>(info.dli_saddr), 1);
        } else {
            write_logical_address(w, pc, lookup, 4);
        }
        w.line_end();
    }
}

std::uint16_t live_selector_ds() {
    std::uint16_t value = 0;
    asm volatile("mov %%ds, %0" : "=r"(value));
    return value;
}
std::uint16_t live_selector_es() {
    std::uint16_t value = 0;
    asm volatile("mov %%es, %0" : "=r"(value));
    return value;
}
std::uint16_t live_selector_ss() {
    std::uint16_t value = 0;
    asm volatile("mov %%ss, %0" : "=r"(value));
    return value;
}

void write_register(report_writer& w, const char* name, std::uint64_t value) {
    w.text(name);
    w.hex(value, 16);
    w.line_end();
}

// x86-64 signal frames hold CS, FS and GS (and SS when the kernel says so in
// uc_flags); DS and ES are not saved because signal delivery leaves them as
// they were, so they are read live.
void write_registers(report_writer& w, const ucontext_t& context) {
    const greg_t* r = context.uc_mcontext.gregs;
    constexpr unsigned long CONTEXT_HAS_SS = 0x2;  // UC_SIGCONTEXT_SS
    const auto segments = static_cast<std::uint64_t>(r[REG_CSGSFS]);
    const std::uint16_t cs = segments & 0xFFFF;
    const std::uint16_t gs = (segments >> 16) & 0xFFFF;
    const std::uint16_t fs = (segments >> 32) & 0xFFFF;
    const std::uint16_t ss = (context.uc_flags & CONTEXT_HAS_SS) ? (segments >> 48) & 0xFFFF : live_selector_ss();
    w.line_end();
    w.text("Registers:");
    w.line_end();
    write_register(w, "RAX:", r[REG_RAX]);
    write_register(w, "RBX:", r[REG_RBX]);
    write_register(w, "RCX:", r[REG_RCX]);
    write_register(w, "RDX:", r[REG_RDX]);
    write_register(w, "RSI:", r[REG_RSI]);
    write_register(w, "RDI:", r[REG_RDI]);
    write_register(w, "R8:", r[REG_R8]);
    write_register(w, "R9:", r[REG_R9]);
    write_register(w, "R10:", r[REG_R10]);
    write_register(w, "R11:", r[REG_R11]);
    write_register(w, "R12:", r[REG_R12]);
    write_register(w, "R13:", r[REG_R13]);
    write_register(w, "R14:", r[REG_R14]);
    write_register(w, "R15:", r[REG_R15]);
    w.text("CS:RIP:");
    w.hex(cs, 4);
    w.unit(u':');
    w.hex(static_cast<std::uint64_t>(r[REG_RIP]), 16);
    w.line_end();
    w.text("SS:RSP:");
    w.hex(ss, 4);
    w.unit(u':');
    w.hex(static_cast<std::uint64_t>(r[REG_RSP]), 16);
    w.text("  RBP:");
    w.hex(static_cast<std::uint64_t>(r[REG_RBP]), 16);
    w.line_end();
    w.text("DS:");
    w.hex(live_selector_ds(), 4);
    w.text("  ES:");
    w.hex(live_selector_es(), 4);
    w.text("  FS:");
    w.hex(fs, 4);
    w.text("  GS:");
    w.hex(gs, 4);
    w.line_end();
    w.text("Flags: ");
    w.hex(static_cast<std::uint64_t>(r[REG_EFL]) & 0xFFFFFFFF, 8);
    w.line_end();
}

void write_crash_report(report_writer& w, const siginfo_t* info, const ucontext_t* context) {
    w.text("------- Exception Occurred in Global Exception Handler Version ");
    w.wide(g_state.version);
    if (g_state.thread_name[0]) {
        w.text(", Thread: ");
        w.wide(g_state.thread_name);
    }
    w.text(" -------");
    w.line_end();

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char when[25];
    FormatCrashTime(now.tv_sec, g_state.utc_offset, when);
    w.line_end();
    w.text("---------- Exception Time: ");
    w.text(when);
    w.line_end();

    const CrashCause cause = ClassifySignal(info, context);
    w.text("Exception code: ");
    w.hex(cause.code, 8);
    w.unit(u' ');
    w.text(ExceptionCodeName(cause.code));
    w.line_end();

    if (cause.has_access_line) {
        w.text(cause.write ? "Write" : "Read");
        w.text(" Access violation @ ");
        w.hex(cause.address, 16);
        w.line_end();
    }

    const std::uintptr_t pc = context ? static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]) : 0;
    w.text("Fault address:  ");
    w.hex(pc, 16);
    w.unit(u' ');
    write_logical_address(w, pc, pc, 2);
    w.line_end();

    if (context) {
        write_registers(w, *context);
        write_call_stack(w, pc);
    }
    w.line_end();
}

// Moves a full report file aside; a failure leaves it to be appended to.
void rotate_crash_report() {
    struct stat info {};
    if (stat(g_state.report_path, &info) != 0) return;
    if (info.st_size < ROTATE_SIZE) return;
    rename(g_state.report_path, g_state.backup_path);
}

void on_crash_signal(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    CGlobalExceptionHandler::Filter(info, static_cast<const ucontext_t*>(context));
    // The system's own handling follows: the default disposition, and the
    // signal again, pending until this handler returns. A fault re-raised
    // this way kills the process with the original signal and context (and a
    // core dump where enabled), as does abort() or a signal sent by kill.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    errno = saved_errno;
}

}  // namespace

// The one instance, built by a static initialiser.
static CGlobalExceptionHandler exception_handler;

CGlobalExceptionHandler::CGlobalExceptionHandler() {
    // The executable's path is read here because the handler cannot allocate.
    copy_bytes(g_state.executable_path, sizeof(g_state.executable_path), GetExecutablePath().c_str());
    set_default_report_path();
}

CGlobalExceptionHandler::~CGlobalExceptionHandler() { Uninstall(); }

bool CGlobalExceptionHandler::Install() {
    if (g_state.installed) return true;

    // Local time in the report: the offset from UTC now, since localtime()
    // takes locks and may read files.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) g_state.utc_offset = local.tm_gmtoff;

    // Load and warm what the report uses, so a crash loads nothing.
    walk_this_stack(walk_state);
    logical_address where;
    get_logical_address(reinterpret_cast<std::uintptr_t>(&on_crash_signal), where);
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&on_crash_signal), &info);

    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 &&
        ((current.ss_flags & SS_DISABLE) || current.ss_size < ALT_STACK_MINIMUM)) {
        stack_t ours{};
        ours.ss_sp = g_alt_stack;
        ours.ss_size = sizeof(g_alt_stack);
        if (sigaltstack(&ours, &g_state.previous_alt_stack) == 0) g_state.replaced_alt_stack = true;
    }

    struct sigaction action {};
    action.sa_sigaction = on_crash_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        if (sigaction(HANDLED_SIGNALS[i], &action, &g_state.previous[i]) != 0) {
            ok = false;
            sigaction(HANDLED_SIGNALS[i], nullptr, &g_state.previous[i]);
        }
    }
    g_state.installed = true;
    return ok;
}

void CGlobalExceptionHandler::Uninstall() {
    if (!g_state.installed) return;
    for (int i = 0; i < SIGNAL_COUNT; ++i) sigaction(HANDLED_SIGNALS[i], &g_state.previous[i], nullptr);
    if (g_state.replaced_alt_stack) {
        sigaltstack(&g_state.previous_alt_stack, nullptr);
        g_state.replaced_alt_stack = false;
    }
    g_state.installed = false;
}

void CGlobalExceptionHandler::SetThreadName(const char16_t* name) {
    const CrashLock::Result held = g_lock.Enter(LOCK_TIMEOUT_MS);
    std::size_t n = 0;
    while (name && name[n] && n < 127) {
        g_state.thread_name[n] = name[n];
        ++n;
    }
    g_state.thread_name[n] = 0;
    if (held == CrashLock::ACQUIRED) g_lock.Leave();
}

void CGlobalExceptionHandler::SetVersion(const char* version) {
    const CrashLock::Result held = g_lock.Enter(LOCK_TIMEOUT_MS);
    WidenUtf8(version, g_state.version, sizeof(g_state.version) / sizeof(g_state.version[0]));
    if (held == CrashLock::ACQUIRED) g_lock.Leave();
}

LONG CGlobalExceptionHandler::Filter(const siginfo_t* info, const ucontext_t* context) {
    // A fault inside the report writer on this thread: give up this report
    // and let the signal end the process.
    if (g_lock.Enter(LOCK_TIMEOUT_MS) != CrashLock::ACQUIRED) return 0;
    // Log lines still queued for the disk are what led up to the crash.
    DrainWriteBehindAfterCrash();
    rotate_crash_report();
    const int fd = open(g_state.report_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_DSYNC, 0600);
    if (fd >= 0) {
        g_state.writer.begin(fd);
        write_crash_report(g_state.writer, info, context);
        g_state.writer.flush();
        close(fd);
    }
    g_lock.Leave();
    return 0;
}

bool CGlobalExceptionHandler::SetReportPathForTesting(const char* path) {
    const CrashLock::Result held = g_lock.Enter(LOCK_TIMEOUT_MS);
    bool ok = true;
    if (path)
        ok = set_report_path(path);
    else
        set_default_report_path();
    if (held == CrashLock::ACQUIRED) g_lock.Leave();
    return ok;
}

const char* CGlobalExceptionHandler::GetReportPath() { return g_state.report_path; }

namespace crash_report_internal {
CrashLock& GetCrashLock() { return g_lock; }
}  // namespace crash_report_internal
