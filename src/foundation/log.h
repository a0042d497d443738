#pragma once
// The process-wide text log.
//
// Four entry points take a level (0 "VE" verbose ... 5 "CR" critical) and a
// 32-bit component mask; a line is written when level >= the configured level
// and every bit of the mask is set in the configured filter. The settings are
// static with initial values (level off), so logging before configuration is
// valid and writes nothing. Any thread may log.
//
// Formats follow format.h (the program's printf conventions: %ls for UTF-16
// text, %lu for 32-bit values).
//
// The log holds outside text (page contents, header lines, names sent by
// servers), so the writer itself keeps every line the log's own, whoever
// calls it: a line break in a time-stamped entry (LF, or CR LF) starts a new
// line with the entry's prefix (a trailing one adds nothing); every other
// control character (C0, DEL, a stray byte 0x80-0x9F, a C1 control in UTF-8)
// is written as "\xHH" or "\u00HH", and so is a line break in an entry
// without time stamp. Each line is cut at 4995 bytes ending in "...".
//
// Secrets (passwords, keys, resume tokens) never reach the log: pass
// LOG_MASKED_SECRET in place of the value, and dump buffers that carry one
// with LogHexDumpMasked.

#include "platform/win_types.h"

#include <cstddef>
#include <string>

// Module bits (0x10000 and above) and topic bits (below 0x10000) of the
// component mask.
constexpr DWORD LOG_TRACE = 0x1;
constexpr DWORD LOG_HEXDUMP = 0x2;
constexpr DWORD LOG_COUNTERS = 0x4;
constexpr DWORD LOG_MEMORY = 0x8;
constexpr DWORD LOG_TIMES = 0x10;
constexpr DWORD LOG_NETWORK = 0x20;
constexpr DWORD LOG_DISPLAY = 0x40;
constexpr DWORD LOG_KEYBOARD = 0x80;
constexpr DWORD LOG_SCANNER = 0x100;
constexpr DWORD LOG_SERIAL = 0x200;
constexpr DWORD LOG_PRINTER = 0x400;
constexpr DWORD LOG_CAPTURE = 0x800;
constexpr DWORD LOG_SCRIPTS = 0x1000;
constexpr DWORD LOG_SPEECH = 0x2000;
constexpr DWORD LOG_CORE = 0x10000;
constexpr DWORD LOG_5250 = 0x20000;
constexpr DWORD LOG_3270 = 0x40000;
constexpr DWORD LOG_VTHP = 0x80000;
constexpr DWORD LOG_SHELL = 0x100000;
constexpr DWORD LOG_WEB = 0x200000;
constexpr DWORD LOG_EXTENSIONS = 0x400000;
constexpr DWORD LOG_HTTP = 0x800000;

constexpr DWORD LOG_LEVEL_OFF = 0xFFFFFFFF;

// Written in place of a secret value.
inline constexpr const char* LOG_MASKED_SECRET = "********";

// Text alone: no time stamp, no line end, never rotates. -1 level too low,
// -2 mask not enabled, else bytes written.
int LogWrite(DWORD level, DWORD mask, const char* format, ...);
// One time-stamped line with the level's tag and CR LF; same results.
int LogLine(DWORD level, DWORD mask, const char* format, ...);
// Call-trace line at level 0: "-->"/"<--", the code address and line number.
int LogTrace(int entering, DWORD mask, const void* code_address, int line, const char* format, ...);
// Hex dump at level 0, 16 bytes a row; heading may be null. Returns 1 when written.
int LogHexDump(DWORD mask, const void* data, DWORD length, const char* heading, ...);
// As LogHexDump, but the bytes [secret_offset, secret_offset + secret_length)
// are shown as "**" and "*" so a password inside a command never reaches the log.
int LogHexDumpMasked(DWORD mask, const void* data, DWORD length, DWORD secret_offset, DWORD secret_length,
                     const char* heading, ...);
// Scan, card-swipe, tag and serial data are secrets too: one line with the
// heading, the symbology code and the length; no byte of the data is written.
int LogScanData(DWORD level, DWORD mask, const char* heading, int code, std::size_t length);

// The four entry points in their published order, as extension modules
// receive them.
using LogWriteFunction = int (*)(DWORD level, DWORD mask, const char* format, ...);
using LogLineFunction = int (*)(DWORD level, DWORD mask, const char* format, ...);
using LogTraceFunction = int (*)(int entering, DWORD mask, const void* code_address, int line, const char* format, ...);
using LogHexDumpFunction = int (*)(DWORD mask, const void* data, DWORD length, const char* heading, ...);
struct LogEntryPointTable {
    LogWriteFunction write;
    LogLineFunction line;
    LogTraceFunction trace;
    LogHexDumpFunction hex_dump;
};
extern const LogEntryPointTable LogEntryPoints;

// A name holding `\` or `/` is used as given; a bare name is placed beside
// the executable. A changed name (or the first call) starts a new file:
// earlier files move to name.1 ... name.<backup_count>. max_size is raised to
// at least 1024, backup_count lowered to at most 1024.
void SetLogSettings(DWORD level, DWORD filter, const char* file_name, DWORD max_size, WORD backup_count);
// Reads "qvlogcfg.txt" beside module_path (a path with `\` or `/`) and applies
// it; module_handle (a handle dlopen returned, null for the executable) names
// the module whose base name "prepend_module=" puts before the file name.
void LoadLogConfig(const char* module_path, void* module_handle);
// The program's last step. Afterwards every entry point is a no-op returning
// -1, and SetLogSettings and LoadLogConfig are ignored (the log stays closed
// for the rest of the process).
void CloseLog();

// A copy of the settings, for the logging-level key which passes them back
// with a new level; file_name is empty when there is none.
struct LogSettings {
    DWORD level = LOG_LEVEL_OFF;
    DWORD filter = 0xFFFFFFFF;
    DWORD max_size = 102400;
    WORD backup_count = 1;
    std::string file_name;
};
LogSettings GetLogSettings();
// The settings "qvlogcfg.txt" beside module_path gives over `current`, read
// through the checked open (at most its first 2048 bytes), without applying
// them; LoadLogConfig applies what this returns. The file name stays under
// 260 bytes.
LogSettings ReadLogConfig(const char* module_path, void* module_handle, LogSettings current);

// Live settings, published for callers' pre-tests: level, filter, maximum
// size, backup count (the last one points at a 16-bit value).
extern void* const LogSettingsTable[4];
// Pointer to the current file name, null when none.
extern const char* LogFileName;
extern const char* const LogAssertFormat;  // "Failed assert: %s, %05d"

extern WORD g_nNetworkLogging;
extern WORD g_nScreenReformatterLogging;

// The live level, for the callers' pre-test: `if (LogLevelEnabled(2)) LogLine(2, ...)`.
bool LogLevelEnabled(DWORD level);

// Tests: back to the initial state (closes the file, level off).
void ResetLogForTesting();

// A failed assertion is logged at level 4 and execution goes on.
#define LOG_ASSERT(expr, mask) \
    ((expr) ? (void)0 : (void)LogLine(4, (mask), LogAssertFormat, #expr, __LINE__))
