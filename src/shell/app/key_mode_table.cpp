// Key-mode tables (see key_mode_table.h): the file reader, the multi-press
// state machine and its time-out.
#include "shell/app/key_mode_table.h"

#include "foundation/log.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "platform/files.h"
#include "platform/text_kit.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/timers.h"
#include "session/terminal_window_messages.h"
#include "shell/app/keyboard_modifiers.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <optional>
#include <strings.h>

// Turns repeated presses of a key into characters, as set out in a text file for each mode.
// Reading the file fills two parallel arrays, key codes and their character lists, and a table
// without a mode key or entries gives them up and passes keys through. A key press advances the
// pending character and restarts the timer; another key or the time-out then posts it. Presses and
// timer ticks share the current entry, the press index and the pending value, so these three are
// cleared together when a sequence ends.
KeyModeTable g_FunctionModeTable;
KeyModeTable g_AlphaModeTable;
KeyModeTable g_CustomModeTable;

namespace {

constexpr DWORD KEY_MODE_LOG_MASK = 0x80;
// A key mode table is a few hundred short lines; a larger file is not one.
constexpr std::size_t KEY_MODE_FILE_MAX_BYTES = 1024 * 1024;
// A line is read with this many characters at most; a longer one goes on as
// the next line.
constexpr int LINE_LIMIT = 999;

// Taken by the constructor that reads a file, so the order in which the tables are built decides
// their timer ids.
UINT_PTR next_timer_id = KEY_MODE_FIRST_TIMER_ID;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A leading 1 is enough, so "10" is true; other text, the empty string included, is false.
bool parse_boolean(const char* value) {
    return Equal_no_case(value, "Yes") || Equal_no_case(value, "True") || value[0] == '1';
}

// A delivered character in the log as the key traces show keys: a printable
// one as '*' with no code, so text typed through a mode never reaches the log.
void log_keypress(const char* format, DWORD value) {
    // The mask drops the KEY_MODE_UNICODE bit, so 0x80000041 is judged as 0x41 and hidden too.
    const bool printable = (value & 0xFFFF) >= 0x20;
    LogLine(2, KEY_MODE_LOG_MASK, format, printable ? '*' : ' ', printable ? 0u : static_cast<unsigned>(value));
}

}  // namespace

KeyModeTable::KeyModeTable() = default;

// The timer id is taken even when the file is missing, which keeps the later tables' ids fixed.
// The time-out given here is a default that a TimeOut line in the file replaces.
KeyModeTable::KeyModeTable(const std::string& folder, const char* file_name, KeyModeCallback callback,
                           DWORD timeout_ms)
    : m_pCallback(callback), m_dwTimeOut(timeout_ms), m_uTimerId(next_timer_id++) {
    const std::optional<std::string> path = FindFileNoCase(folder, file_name ? file_name : "");
    std::string reason;
    std::FILE* file = path ? OpenRegularFile(*path, KEY_MODE_FILE_MAX_BYTES, &reason) : nullptr;
    // A missing file is silent, since that is a normal way to have no table; one that was found
    // but could not be opened is logged.
    if (path && !file) LogLine(3, KEY_MODE_LOG_MASK, "Key mode file %s not read: %s", path->c_str(), reason.c_str());
    if (file) {
        ReadFrom(file);
        std::fclose(file);
    }
    release_if_inactive();
}

// Parsing stops at the first character that is not a digit, so "12ab" gives 12 and text without
// digits gives 0. The 0x prefix is looked for before white space is skipped: " 0x1B" is read as
// decimal and gives 0. Hexadecimal values above 0x7FFFFFFF come back negative, and a cast to DWORD
// restores them.
int KeyModeTable::ParseNumber(const char* text) {
    if (!text) return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::uint64_t value = 0;
        for (const char* p = text + 2; Hex_value(*p) >= 0; ++p) {
            value = value * 16 + static_cast<unsigned>(Hex_value(*p));
            if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
        }
        return static_cast<int>(static_cast<std::uint32_t>(value));
    }
    const char* p = text;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // The magnitude is capped just past INT_MAX so that INT_MIN stays reachable.
    std::int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > static_cast<std::int64_t>(INT_MAX) + 1) magnitude = static_cast<std::int64_t>(INT_MAX) + 1;
    }
    if (negative) return static_cast<int>(-magnitude);
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

void KeyModeTable::ReadFrom(std::FILE* file) {
    if (!file) return;
    // Both arrays get their full size first because add_entry writes by index. Reading ends with
    // the fiftieth entry, so a setting placed after it is not seen.
    m_Keys.assign(KEY_MODE_MAX_ENTRIES, 0);
    m_Values.assign(KEY_MODE_MAX_ENTRIES, {});
    char line[LINE_LIMIT + 1];
    while (m_nEntries < KEY_MODE_MAX_ENTRIES && std::fgets(line, sizeof line, file)) parse_line(line);
    release_if_inactive();
}

// Cuts up the caller's buffer in place. "0x31 = 0x61, U300 ; note" becomes the key text "0x31" and
// the value text "0x61, U300". A line without an equals sign, or with an unknown name, is ignored.
void KeyModeTable::parse_line(char* line) {
    if (char* comment = std::strchr(line, ';')) *comment = '\0';
    if (char* slash = std::strchr(line, '/')) *slash = '\0';
    while (is_space(*line)) ++line;
    char* equals = std::strchr(line, '=');
    if (!equals) return;
    *equals = '\0';
    char* key_end = equals;
    while (key_end > line && is_space(key_end[-1])) --key_end;
    *key_end = '\0';
    char* value = equals + 1;
    while (is_space(*value)) ++value;
    char* value_end = value + std::strlen(value);
    while (value_end > value && is_space(value_end[-1])) --value_end;
    *value_end = '\0';

    if (Equal_no_case(line, "ModeKey")) m_byModeKey = static_cast<BYTE>(ParseNumber(value) & 0xFF);
    else if (Equal_no_case(line, "ModeKeyCtrl")) m_bModeKeyCtrl = parse_boolean(value);
    else if (Equal_no_case(line, "ModeKeyAlt")) m_bModeKeyAlt = parse_boolean(value);
    else if (Equal_no_case(line, "ModeKeyShift")) m_bModeKeyShift = parse_boolean(value);
    else if (Equal_no_case(line, "EvaluateWithModifier")) m_bEvaluateWithModifier = parse_boolean(value);
    else if (Equal_no_case(line, "Wrap")) m_bWrap = parse_boolean(value);
    else if (Equal_no_case(line, "TimeOut")) m_dwTimeOut = static_cast<DWORD>(ParseNumber(value));
    else if (Equal_no_case(line, "ExitMode")) m_bExitMode = parse_boolean(value);
    else if (line[0] >= '0' && line[0] <= '9') add_entry(ParseNumber(line), value);
}

// Keeps the low byte of the key, so 256 becomes 0 and is refused. The list "0x61,U65,300" is
// stored as 0x61, 0x80000041 and 0x8000012C: the U sets the Unicode bit, and so does a value of
// 256 or more. Unused positions stay 0, which ProcessKey takes as the end of the list.
void KeyModeTable::add_entry(int key, const char* values) {
    const BYTE code = static_cast<BYTE>(key & 0xFF);
    if (code == 0 || m_nEntries >= KEY_MODE_MAX_ENTRIES) return;
    std::array<DWORD, KEY_MODE_VALUES_PER_ENTRY> entry{};
    int count = 0;
    const char* p = values;
    while (*p && count < KEY_MODE_VALUES_PER_ENTRY) {
        bool unicode = false;
        if (*p == 'U' || *p == 'u') {
            unicode = true;
            ++p;
        }
        const DWORD low = static_cast<DWORD>(ParseNumber(p)) & 0xFFFF;
        // A zero or unreadable value ends the list, but the values before it are kept.
        if (low == 0) break;
        entry[count++] = low | ((unicode || low >= 256) ? KEY_MODE_UNICODE : 0);
        // Past the number: its white space and sign, then every hex digit and
        // x (so "0x61" and "300" go whole), then the separators.
        while (is_space(*p)) ++p;
        if (*p == '+' || *p == '-') ++p;
        while (Hex_value(*p) >= 0 || *p == 'x' || *p == 'X') ++p;
        while (*p == ',' || is_space(*p)) ++p;
    }
    if (count == 0) return;
    m_Keys[m_nEntries] = code;
    m_Values[m_nEntries] = entry;
    ++m_nEntries;
}

void KeyModeTable::release_if_inactive() {
    if (IsActive()) return;
    m_Keys.clear();
    m_Keys.shrink_to_fit();
    m_Values.clear();
    m_Values.shrink_to_fit();
    m_nEntries = 0;
}

DWORD KeyModeTable::EntryValue(int index, int position) const {
    if (index < 0 || index >= m_nEntries || position < 0 || position >= KEY_MODE_VALUES_PER_ENTRY) return 0;
    return m_Values[index][position];
}

// Because the pending value becomes 0, a timer still running delivers nothing when it fires;
// OnTimer just stops it.
void KeyModeTable::Reset() {
    m_dwLastKeyTick = 0;
    m_bInjected = 0;
    m_nCurrentEntry = -1;
    m_nPressIndex = 0;
    m_dwPendingValue = 0;
}

void KeyModeTable::start_timer(HWND timer_window) {
    SetTimer(timer_window, m_uTimerId, m_dwTimeOut, nullptr);
    m_bTimerActive = 1;
}

void KeyModeTable::kill_timer(HWND timer_window) {
    if (!m_bTimerActive) return;
    KillTimer(timer_window, m_uTimerId);
    m_bTimerActive = 0;
}

// The character is posted, not sent, so it is handled after the message now being processed. The
// injected mark is set first, so that ProcessKey can tell the returning character from a fresh
// press.
void KeyModeTable::deliver(HWND post_window) {
    m_bInjected = 1;
    PostMessage(post_window, WM_KELVARACE_INJECT_KEY_DOWN, m_dwPendingValue, 1);
    PostMessage(post_window, WM_KELVARACE_INJECT_KEY_UP, m_dwPendingValue, 1);
    // The key is the session's at the next idle pass, without waiting a pace.
    Note_deadline_in(0);
    m_nCurrentEntry = -1;
    m_nPressIndex = 0;
    m_dwPendingValue = 0;
}

// With the list a, b, the first press makes a pending, and a second within the time-out makes it
// b. A third goes back to a with Wrap, or cancels without it. The timer is stopped on entry and
// started again only when a character is left pending.
int KeyModeTable::ProcessKey(DWORD key, HWND post_window, HWND timer_window, CTerminalScreen*) {
    if (!IsActive()) return 1;
    kill_timer(timer_window);
    m_dwLastKeyTick = GetTickCount();
    int position = -1;
    if (m_bInjected) {
        // The character this table just posted, coming back: not matched again.
        m_bInjected = 0;
    } else {
        // The first matching entry wins, so a later duplicate of a key has no effect.
        for (int i = 0; i < m_nEntries; ++i)
            if (m_Keys[i] == (key & 0xFF)) {
                position = i;
                break;
            }
    }
    if (m_nCurrentEntry < 0) {
        // A key with one character has nothing to step through, so it is delivered without the
        // time-out. This holds only when no sequence is in progress; if the key interrupts another
        // one, it becomes pending and waits for the timer.
        if (position >= 0 && m_Values[position][1] == 0) {
            m_dwPendingValue = m_Values[position][0];
            log_keypress("Single Alpha keypress of '%c' (0x%X) detected", m_dwPendingValue);
            deliver(post_window);
            if (m_bExitMode) {
                Reset();
                if (m_pCallback) m_pCallback(1);
            }
            return 0;
        }
    } else if (position != m_nCurrentEntry && m_dwPendingValue != 0) {
        // A different key settles the earlier sequence first, which keeps the characters in typing
        // order.
        log_keypress("Alpha keypress of '%c' (0x%X) detected", m_dwPendingValue);
        deliver(post_window);
        if (m_bExitMode) {
            // Reset also clears the injected mark that deliver has just set. The interrupting key
            // then goes on as a normal key and starts no sequence, because the mode is being left.
            Reset();
            if (m_pCallback) m_pCallback(1);
            return 1;
        }
    }
    if (position < 0) {
        m_nCurrentEntry = -1;
        m_nPressIndex = 0;
        m_dwPendingValue = 0;
        return 1;
    }
    if (position == m_nCurrentEntry) {
        ++m_nPressIndex;
        // The index is tested before the array is read, since a full list of six has no closing 0.
        if (m_nPressIndex >= KEY_MODE_VALUES_PER_ENTRY || m_Values[position][m_nPressIndex] == 0) {
            m_nPressIndex = 0;
            if (!m_bWrap) {
                // Past the last character without Wrap: the sequence is cancelled.
                m_dwPendingValue = 0;
                m_nCurrentEntry = -1;
                return 0;
            }
        }
    } else {
        m_nCurrentEntry = position;
        m_nPressIndex = 0;
    }
    m_dwPendingValue = m_Values[position][m_nPressIndex];
    start_timer(timer_window);
    return 0;
}

// The age of the last press is an unsigned difference, so it stays right when the tick count
// wraps. With a time-out of 500, a tick less than 250 ms after the press is ignored. The timer
// repeats, so it is killed here to fire once for a sequence.
void KeyModeTable::OnTimer(UINT_PTR timer_id, HWND post_window, HWND timer_window, CTerminalScreen*) {
    if (!IsActive() || timer_id != m_uTimerId) return;
    // A tick too early for this press (a timer restarted by a later key, or
    // one queued before the key) is left alone; the timer keeps running.
    if (GetTickCount() - m_dwLastKeyTick < m_dwTimeOut / 2) return;
    KillTimer(timer_window, m_uTimerId);
    m_bTimerActive = 0;
    if (m_dwPendingValue != 0) {
        log_keypress("Timeout - Alpha keypress of '%c' (0x%X) assumed", m_dwPendingValue);
        deliver(post_window);
        if (m_bExitMode) {
            Reset();
            if (m_pCallback) m_pCallback(1);
        }
    }
    m_nCurrentEntry = -1;
    m_nPressIndex = 0;
    m_dwPendingValue = 0;
}

void Create_key_mode_tables_in(const std::string& folder) {
    // Starting again from the first id gives a rebuilt table the same timer id as before.
    next_timer_id = KEY_MODE_FIRST_TIMER_ID;
    g_FunctionModeTable = KeyModeTable(folder, "Function.kmt", ToggleFunctionMode, 500);
    g_AlphaModeTable = KeyModeTable(folder, "Alpha.kmt", ToggleAlphaMode, 500);
    g_CustomModeTable = KeyModeTable(folder, "Custom.kmt", ToggleCustomMode, 500);
    LogLine(0, KEY_MODE_LOG_MASK, "Key mode tables: Function %s, Alpha %s, Custom %s",
            g_FunctionModeTable.IsActive() ? "active" : "inactive", g_AlphaModeTable.IsActive() ? "active" : "inactive",
            g_CustomModeTable.IsActive() ? "active" : "inactive");
}

void Create_key_mode_tables() { Create_key_mode_tables_in(GetExecutableFolder()); }

void Reset_key_mode_tables() {
    g_FunctionModeTable = KeyModeTable();
    g_AlphaModeTable = KeyModeTable();
    g_CustomModeTable = KeyModeTable();
    next_timer_id = KEY_MODE_FIRST_TIMER_ID;
}
