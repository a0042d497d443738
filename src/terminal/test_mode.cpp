// The test-mode dialogue, its start and its results screen.
#include "terminal/test_mode.h"

#include "foundation/log.h"
#include "foundation/message_catalogue.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/text_kit.h"
#include "session/emulation_port.h"
#include "session/session_state.h"
#include "terminal/core_services.h"
#include "terminal/host_services.h"
#include "terminal/message_screens.h"
#include "terminal/pending_input.h"
#include "terminal/session_linking.h"
#include "terminal/session_table.h"
#include "terminal/sounds.h"
#include "terminal/terminal_screen.h"
#include "terminal/view_panning.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>


namespace {

// Holds the step and the entries made so far. The steps run from confirm through access code,
// strings or a block send, cycles and dwell, ready, running and results, and Process_test_mode_key
// picks the handler by step. Most screens have a shown flag: the first key to reach a handler only
// draws the screen, and later keys are its input. Exit_test_mode goes back to the confirm step.
TestModeState test_mode_state;

constexpr DWORD TEST_LOG_LEVEL = 2;
constexpr DWORD TEST_LOG_MASK = 0x100000;  // shell
// Further characters are ignored and get no asterisk.
constexpr int ACCESS_CODE_MAX = 23;
constexpr int GROUP_WRONG_CODE = 47;
constexpr int MESSAGE_LINE_WIDTH = 20;
constexpr int TEST_STRING_MAX = 13;  // characters of a test string (its field holds 16)
// Four digits limit an entry to 9999, so std::stoul cannot go out of range.
constexpr int NUMBER_DIGITS = 4;     // block size and dwell fields
constexpr WORD KEY_TAB = 9;
constexpr WORD KEY_ESCAPE = 27;
constexpr WORD KEY_LF = 10;
constexpr WORD KEY_CR = 13;
constexpr WORD KEY_CLOSE = 0x1400;  // ends a string with the aid key CLOSE
constexpr WORD KEY_ECHO = 0x1600;
constexpr WORD KEY_DUP = 0x4F00;    // block send instead of strings
// Limits each session index here before it is used on the per-session arrays.
constexpr int SESSIONS = 4;

struct AidKey {
    WORD code;
    const char* name;
};
// Keys are matched by their whole code. ENTER, CLOSE and ECHO are not in the table, and the code
// that accepts them tests for them separately.
constexpr AidKey AID_KEYS[] = {
    {0x3B00, "F1"},  {0x3C00, "F2"},  {0x3D00, "F3"},  {0x3E00, "F4"},      {0x3F00, "F5"},      {0x4000, "F6"},
    {0x4100, "F7"},  {0x4200, "F8"},  {0x4300, "F9"},  {0x4400, "F10"},     {0x5400, "F11"},     {0x5500, "F12"},
    {0x5600, "F13"}, {0x5700, "F14"}, {0x5800, "F15"}, {0x5900, "F16"},     {0x5A00, "F17"},     {0x5B00, "F18"},
    {0x5C00, "F19"}, {0x5D00, "F20"}, {0x5E00, "F21"}, {0x5F00, "F22"},     {0x6000, "F23"},     {0x6100, "F24"},
    {0x4900, "ROLL UP"}, {0x5100, "ROLL DN"}, {0x0003, "CLEAR"}, {0x0010, "PRINT"},
};

// Without a screen object the dialogue lays itself out for 80 columns and 24 rows.
int screen_width() {
    const CTerminalScreen* screen = GetTerminalScreen();
    return screen ? screen->GetColumns() : 80;
}

int screen_height() {
    const CTerminalScreen* screen = GetTerminalScreen();
    return screen ? screen->GetRows() : 24;
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Text past 255 characters is cut; vsnprintf still ends it with a null.
std::string format(const char* pattern, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

void clear() { Clear_screen_glue(); }

void put(const std::string& text) { PutScreenString(text.c_str()); }
void line(const std::string& text) { PutScreenLine(text.c_str()); }

// The condition for a block send: it is offered, and DUP accepted, only here, because the block is
// measured by the first input field.
bool current_5250_with_fields() {
    return Session_emulation_type(Current_session) == EMULATION_5250 && Screen_has_input_fields(Current_session);
}

// ENTER as the terminal configuration makes it (the newline option swaps it).
WORD configured_enter() { return pConfig && pConfig->SwapEnterNewLine ? KEY_CR : KEY_LF; }

// The current session's ENTER key while strings are entered; 0 for none.
WORD session_enter() {
    switch (Session_emulation_type(Current_session)) {
    case EMULATION_5250: return configured_enter();
    case EMULATION_3270: return KEY_CR;
    // With no default case, a compiler can warn when a new emulation type is not handled here.
    // These types give 0, which enter_test_string must test for before it compares keys.
    case EMULATION_NONE:
    case EMULATION_VTHP:
    case EMULATION_WEB: break;
    }
    return 0;
}

// Gives null for a key outside the table. The entry found is static, so the pointer stays valid.
const AidKey* find_aid_key(WORD key) {
    for (const AidKey& aid : AID_KEYS) {
        if (aid.code == key) return &aid;
    }
    return nullptr;
}

const char* aid_name(WORD key) {
    // 0 is the stored value of a string ended without an aid key.
    if (key == 0) return "NONE";
    if (key == KEY_CLOSE) return "CLOSE";
    if (key == KEY_ECHO) return "ECHO";
    if (key == KEY_CR || key == KEY_LF) return "ENTER";
    const AidKey* aid = find_aid_key(key);
    return aid ? aid->name : "?";
}

// The settings the dialogue's entries have chosen so far.
TestModeSettings& chosen() { return test_mode_state.dialogue.settings; }

// strnlen stops at the field's end, so the read stays inside the field even without a terminating
// null.
std::string string_text(const TestModeSettings& settings, int n) {
    return std::string(settings.strings[n], strnlen(settings.strings[n], TEST_STRING_FIELD));
}

// The field is zeroed first so that a shorter text leaves no tail of the old one. The copy stops
// at 13 characters, which always leaves a null behind it.
void set_string(int n, const std::string& text) {
    std::memset(chosen().strings[n], 0, TEST_STRING_FIELD);
    std::memcpy(chosen().strings[n], text.data(), std::min<std::size_t>(text.size(), TEST_STRING_MAX));
}

std::string cut_to_width(std::string text) {
    // A negative width becomes 0 before the cast, which would otherwise turn it into a huge limit.
    const auto width = static_cast<std::size_t>(std::max(screen_width(), 0));
    if (text.size() > width) text.resize(width);
    return text;
}

// ---- Strings

void show_string_screen() {
    const int n = test_mode_state.dialogue.string_index;
    chosen().block_send = false;
    chosen().scan_test = false;
    // Opening the first string starts the entry over. The second keeps the summary, which its
    // screen displays.
    if (n == 0) {
        set_string(0, "");
        test_mode_state.dialogue.summary.clear();
    }
    clear();
    SetScreenCursor(screen_height() - 2, 0);
    // Where a block cannot be sent an empty line is written instead, so the TAB hint still comes
    // second.
    line(n == 0 && current_5250_with_fields() ? " <DUP> SENDS BLOCK" : "");
    line(" HIT <TAB> TO QUIT");
    SetScreenCursor(0, 0);
    line(" Data for the Host\n");
    if (n == 1) line(format("String #1: %s\n", test_mode_state.dialogue.summary.c_str()));
    put(format("String #%d --> ", n + 1));
    // Each string takes two rows: the first prompt is on row 2, the second on row 4 below the
    // summary. Column 13 is the one after the arrow.
    SetScreenCursor(2 * (n + 1), 13);
    test_mode_state.dialogue.strings_shown[n] = true;
}

// Draws the screen at once, so the key that ended the first string is used up and the next one is
// already input for the second.
void open_string_two() {
    test_mode_state.dialogue.string_index = 1;
    test_mode_state.dialogue.strings_shown[1] = false;
    show_string_screen();
}

// An aid key (of the table, or CLOSE) ends the current string.
void close_string(WORD key, const char* name, bool write_line) {
    const int n = test_mode_state.dialogue.string_index;
    chosen().end_keys[n] = key;
    if (write_line) put(format("\nAid Key %d: %s", n + 1, name));
    if (n == 0) {
        // Text AB ended with F1 becomes AB<F1>. 13 characters and ROLL UP in brackets make 22,
        // which a 20-column screen cuts to 20.
        test_mode_state.dialogue.summary = cut_to_width(string_text(chosen(), 0) + "<" + name + ">");
        open_string_two();
    } else {
        // Only the step changes here; the cycles screen is drawn when the next key arrives.
        test_mode_state.Test_dialogue_step = TEST_STEP_CYCLES;
    }
}

// Handles one key of either string. The order of the tests matters: the session's ENTER comes
// first, then scan input, aid keys and CLOSE, and what is left is TAB, DUP or text.
void enter_test_string(WORD key) {
    int n = test_mode_state.dialogue.string_index;
    if (!test_mode_state.dialogue.strings_shown[n]) {
        show_string_screen();
    } else if (const WORD enter = session_enter(); enter != 0 && key == enter) {
        // ENTER is recorded as the aid key; only an aid-table key closes the string.
        chosen().end_keys[n] = key;
        put(format("\nAid Key %d: ENTER", n + 1));
    } else {
        bool other = true;
        if (Last_input_type() == INPUT_SCAN) {
            Flush_pending_keys();
            // The key is not used up by this: other stays true, and it goes through the text tests
            // below as well.
            chosen().scan_test = true;
            put("\nScan Test");
        } else if (const AidKey* aid = find_aid_key(key)) {
            close_string(aid->code, aid->name, true);
            other = false;
        } else if (key == KEY_CLOSE) {
            close_string(KEY_CLOSE, "CLOSE", false);
            other = false;
        }
        if (other) {
            n = test_mode_state.dialogue.string_index;
            const std::string text = string_text(chosen(), n);
            if (key == KEY_TAB) {
                // TAB leaves the dialogue only while the first string is empty. After text it ends
                // the string with aid key 0.
                if (n == 0 && text.empty()) {
                    Exit_test_mode();
                    return;
                }
                chosen().end_keys[n] = 0;
                put(format("\nAid Key %d: NONE", n + 1));
                if (n == 0) test_mode_state.dialogue.summary = cut_to_width(text);
                open_string_two();
            } else if (key == KEY_DUP) {
                test_mode_state.dialogue.string_index = 0;
                if (current_5250_with_fields()) test_mode_state.Test_dialogue_step = TEST_STEP_BLOCK_SIZE;
            } else if (key >= 0x20 && key <= 0x7E && static_cast<int>(text.size()) < TEST_STRING_MAX) {
                PutScreenChar(static_cast<BYTE>(key));
                set_string(n, text + static_cast<char>(key));
            }
        }
    }
    // Worked out again after each key that gets here: a second string counts once it has text or
    // an ending key. With AB and F1 entered and nothing after them, the count is 1.
    if (!chosen().block_send)
        chosen().string_count = (string_text(chosen(), 1).empty() && chosen().end_keys[1] == 0) ? 1 : 2;
}

// ---- Block send

// The first input field of the current 5250 screen bounds the block.
WORD first_field_length() {
    BYTE row = 0;
    BYTE column = 0;
    WORD length = 0;
    // A failed lookup gives 0. That also limits the block to 0, and enter_block_send then leaves
    // the dialogue.
    if (!Session_emulation(Current_session).Input_field(Current_session, 0, &row, &column, &length)) return 0;
    return length;
}

// Three stages by step and shown flag: draw the size screen, collect the digits, then take the aid
// key.
void enter_block_send(WORD key) {
    if (test_mode_state.Test_dialogue_step == TEST_STEP_BLOCK_SIZE && !test_mode_state.dialogue.block_shown) {
        // Read once, when the screen is drawn, so the limit shown is the one applied to the entry.
        test_mode_state.dialogue.block_maximum = first_field_length();
        clear();
        SetScreenCursor(screen_height() - 1, 0);
        put(" HIT <TAB> TO QUIT");
        SetScreenCursor(0, 0);
        line(" Data for the Host");
        line("     BLOCK SEND");
        line(format("  1 - %d Bytes\n", test_mode_state.dialogue.block_maximum));
        put("Send Bytes--> ");
        SetScreenCursor(4, 13);
        test_mode_state.dialogue.digits.clear();
        test_mode_state.dialogue.block_count = 0;
        test_mode_state.dialogue.block_shown = true;
    } else if (test_mode_state.Test_dialogue_step == TEST_STEP_BLOCK_SIZE) {
        // std::isdigit is defined only for unsigned char values and EOF, and key codes here go far
        // above that, so the range is tested first.
        const bool digit = key < 128 && std::isdigit(key);
        if (key == KEY_TAB) {
            Exit_test_mode();
            return;
        }
        if (digit && static_cast<int>(test_mode_state.dialogue.digits.size()) < NUMBER_DIGITS) {
            PutScreenChar(static_cast<BYTE>(key));
            test_mode_state.dialogue.digits.push_back(static_cast<char>(key));
        } else if (digit || key == KEY_CR || key == KEY_LF) {
            const unsigned typed = test_mode_state.dialogue.digits.empty()
                                       ? 0u
                                       : static_cast<unsigned>(std::stoul(test_mode_state.dialogue.digits));
            // With a field of 80, an entry of 500 becomes 80. An empty entry or 0 leaves the
            // dialogue.
            test_mode_state.dialogue.block_count =
                static_cast<WORD>(std::min<unsigned>(typed, test_mode_state.dialogue.block_maximum));
            if (test_mode_state.dialogue.block_count == 0) {
                Exit_test_mode();
                return;
            }
            // The text starts with a line break, so the prompt lands on row 6, where the cursor is
            // put next.
            SetScreenCursor(5, 0);
            put("\nAid Key ----> ");
            SetScreenCursor(6, 13);
            test_mode_state.Test_dialogue_step = TEST_STEP_BLOCK_AID;
        }
    } else {
        // Only the configured ENTER closes the prompt. With the swap option on that is CR, and LF
        // does nothing here.
        if (key == configured_enter()) {
            put("<ENTER>");
            chosen().block_end_key = key;
            test_mode_state.Test_dialogue_step = TEST_STEP_CYCLES;
        } else if (key == KEY_ECHO) {
            put("ECHO");
            chosen().block_end_key = key;
        } else if (key == KEY_TAB) {
            Exit_test_mode();
            return;
        } else if (const AidKey* aid = find_aid_key(key)) {
            // Shown and kept, but only ENTER closes the prompt (and then replaces it).
            put(format("<%s>", aid->name));
            chosen().block_end_key = key;
        }
    }
    // The early returns above must not get here: Exit_test_mode has just cleared the settings, and
    // this would mark a block send again.
    chosen().block_send = true;
    chosen().block_length = test_mode_state.dialogue.block_count;
}

// ---- Cycles and dwell

void close_dwell_field(bool& completed) {
    const bool empty = test_mode_state.dialogue.digits.empty();
    const DWORD typed = empty ? 0 : static_cast<DWORD>(std::stoul(test_mode_state.dialogue.digits));
    test_mode_state.dialogue.digits.clear();
    if (test_mode_state.dialogue.dwell_field == 0) {
        if (empty) put("0");
        else line("");
        // Kept until the minimum is known, since the random part is the difference of the two.
        test_mode_state.dialogue.dwell_maximum = typed;
        chosen().dwell_ms = 0;
        chosen().dwell_random_ms = 0;
        // A maximum of 0 or an empty field skips the minimum prompt.
        if (typed == 0) {
            // No dwell: the test runs its cycles back to back.
            chosen().dwell_on = false;
            test_mode_state.Test_dialogue_step = TEST_STEP_READY;
            completed = true;
            return;
        }
        put("Minimum--> ");
        SetScreenCursor(3, 11);
        test_mode_state.dialogue.dwell_field = 1;
        return;
    }
    // The maximum stands in when the minimum is empty or larger than it, so the difference below
    // cannot go negative. An empty field also has the maximum written on the screen.
    DWORD minimum = test_mode_state.dialogue.dwell_maximum;
    if (!empty && typed <= test_mode_state.dialogue.dwell_maximum)
        minimum = typed;
    else if (empty)
        put(format("%lu", static_cast<unsigned long>(test_mode_state.dialogue.dwell_maximum)));
    chosen().dwell_on = true;
    chosen().dwell_ms = minimum;
    // With 500 and 200 entered, the fixed part is 200 and the random part up to 300. A minimum of
    // 900 gives 500 and 0.
    chosen().dwell_random_ms = test_mode_state.dialogue.dwell_maximum - minimum;
    test_mode_state.dialogue.dwell_field = 0;
    test_mode_state.Test_dialogue_step = TEST_STEP_READY;
    completed = true;
}

// Returns true once the dwell is settled and the settings can be handed over. Leaving with TAB
// returns false, so cleared settings are not stored again.
bool enter_dwell_time(WORD key) {
    bool completed = false;
    if (!test_mode_state.dialogue.dwell_shown) {
        clear();
        SetScreenCursor(screen_height() - 2, 0);
        put(" HIT <TAB> TO QUIT");
        SetScreenCursor(0, 0);
        line("  CYCLE DWELL TIME");
        line("   (milliseconds)");
        put("Maximum--> ");
        SetScreenCursor(2, 11);
        test_mode_state.dialogue.digits.clear();
        test_mode_state.dialogue.dwell_field = 0;
        test_mode_state.dialogue.dwell_shown = true;
        // The key is used up by drawing. It is the digit that chose the cycle count, and must not
        // become the first digit of the maximum.
        return false;
    }
    const bool digit = key < 128 && std::isdigit(key);
    const bool room = static_cast<int>(test_mode_state.dialogue.digits.size()) < NUMBER_DIGITS;
    if (key == KEY_TAB) {
        Exit_test_mode();
    } else if (digit) {
        if (room) {
            PutScreenChar(static_cast<BYTE>(key));
            test_mode_state.dialogue.digits.push_back(static_cast<char>(key));
        }
    } else if (key == KEY_CR || key == KEY_LF || room) {
        close_dwell_field(completed);
    }
    return completed;
}

void test_ready(WORD key);

// Draws the list, takes the choice, and from then on passes each key except TAB to
// enter_dwell_time until that reports completion.
void choose_test_cycles(WORD key) {
    if (!test_mode_state.dialogue.cycles_shown) {
        chosen().max_cycles = 0;
        Clear_screen_ok();
        SetScreenCursor(0, 0);
        for (const char* text : {"    Test Cycles\n", "  1 -  20 cycles", "  2 -  50 cycles", "  3 - 100 cycles",
                                 "  4 - 500 cycles", "  5 - Continuous"})
            line(text);
        test_mode_state.dialogue.cycles_shown = true;
        return;
    }
    if (key == KEY_TAB) {
        Move_screen_to_cursor();
        Report_session_cursor(Current_session);
        Exit_test_mode();
        return;
    }
    if (!test_mode_state.dialogue.cycle_count_chosen) {
        // 0 stands for continuous. Key 3 has index 2 and gives 100 cycles.
        constexpr DWORD CHOICES[] = {20, 50, 100, 500, 0};
        // Other keys are ignored; the range also keeps the index inside the table.
        if (key < '1' || key > '5') return;
        chosen().max_cycles = CHOICES[key - '1'];
        test_mode_state.dialogue.cycle_count_chosen = true;
    }
    if (enter_dwell_time(key)) {
        test_mode_state.dialogue.cycle_count_chosen = false;
        // The entries are complete: the engine holds them for the run.
        Set_test_settings(chosen());
        // The ready screen has not been shown yet, so this key only draws it and does not start
        // the test.
        test_ready(key);
    }
}

// ---- Start

void log_settings() {
    const TestModeSettings& run = Link_state().Test_mode;
    if (run.block_send) {
        LogLine(TEST_LOG_LEVEL, TEST_LOG_MASK, "Test mode: block of %u digits, aid %s", run.block_length,
                aid_name(run.block_end_key));
    } else if (run.scan_test) {
        LogLine(TEST_LOG_LEVEL, TEST_LOG_MASK, "Test mode: scan test");
    } else {
        LogLine(TEST_LOG_LEVEL, TEST_LOG_MASK, "Test mode: %d string(s) of %zu and %zu characters, aid %s and %s",
                run.string_count, string_text(run, 0).size(), string_text(run, 1).size(), aid_name(run.end_keys[0]),
                aid_name(run.end_keys[1]));
    }
    LogLine(TEST_LOG_LEVEL, TEST_LOG_MASK, "Test mode: cycles %u, dwell %u-%u ms%s",
            static_cast<unsigned>(run.max_cycles), static_cast<unsigned>(run.dwell_ms),
            static_cast<unsigned>(run.dwell_ms + run.dwell_random_ms), Sessions_linked ? ", linked" : "");
}

// The counters and the clock are set before the first strings go out, so the time of the first
// cycle is counted.
void start_session(int index) {
    if (index < 0 || index >= SESSIONS) return;
    Reset_test_session(index);
    Start_test_session_clock(index);
    test_mode_state.Test_session_stats[index].elapsed = 0;
    Core().Send_test_strings(index);
}

// The first call draws the screen. After that TAB leaves, and any other key that gets here starts
// the run.
void test_ready(WORD key) {
    if (!test_mode_state.dialogue.ready_shown) {
        clear();
        SetScreenCursor(0, 0);
        for (const char* text : {" TERMINAL IS READY\n", "    HIT ANY KEY", "   TO BEGIN TEST\n\n"}) line(text);
        put("<TAB> TO ABORT TEST ");
        test_mode_state.dialogue.ready_shown = true;
        return;
    }
    if (key == KEY_TAB) {
        Exit_test_mode();
        return;
    }
    clear();
    SetScreenCursor(0, 0);
    line(" ENTERING TEST MODE \n");
    line(" Sending to the Host");
    Start_test_run();
    log_settings();
    // From here the sessions work normally and the cycle engine runs the test.
    Modal_state = MODAL_NONE;
    // In this step Process_test_mode_key ignores keys, Escape included.
    test_mode_state.Test_dialogue_step = TEST_STEP_RUNNING;
    if (Sessions_linked) {
        // Both ends belong to the range. start_session skips an index outside the four sessions.
        for (int index = Link_first; index <= Link_last; ++index) start_session(index);
    } else {
        start_session(Current_session);
    }
    // Prompt_test_mode turned the display off for the dialogue; it is turned on again here and a
    // redraw requested.
    Terminal_display_active = 1;
    Redisplay_needed = 1;
}

// ---- Access code

void show_wrong_code() {
    char text[64];
    for (int n = 0; n < 3; ++n) {
        GetMessageText(GROUP_WRONG_CODE, n, text, MESSAGE_LINE_WIDTH, 0, sizeof text);
        if (n == 0) line(format("\n\n%s", text));
        else if (String_not_blank(text)) line(text);
    }
}

// Results: the line on the screen and in the log.
void result_line(const std::string& text) {
    line(text);
    LogLine(TEST_LOG_LEVEL, TEST_LOG_MASK, "Test results: %s", text.c_str());
}

// Whole seconds a session has run, less its dwell; never below 0.
std::int64_t elapsed_seconds(int index) {
    const std::uint64_t now = GetTickCount64();
    const TestSessionStats& stats = test_mode_state.Test_session_stats[index];
    // The ticks are unsigned, so a start later than now is caught first and gives 0 instead of a
    // huge difference.
    const std::int64_t run = now >= stats.start_tick_ms ? static_cast<std::int64_t>((now - stats.start_tick_ms) / 1000) : 0;
    // Both times are cut to whole seconds before subtracting: 125900 ms run and 20500 ms dwell
    // give 125 - 20 = 105. The values are signed, so a larger dwell goes below 0 and is raised to
    // it.
    return std::max<std::int64_t>(
        run - static_cast<std::int64_t>(Link_state().Test_sessions[index].total_dwell_ms / 1000), 0);
}

std::string seconds_text(std::uint64_t hundredths) {
    // 1234 gives 12.34 and 5 gives 0.05, padded on the left so that the columns line up.
    return format("%3u.%02u", static_cast<unsigned>(hundredths / 100), static_cast<unsigned>(hundredths % 100));
}

}  // namespace

// The confirm step is also the idle state, so a call during a later step does nothing and cannot
// restart a dialogue.
void Prompt_test_mode() {
    if (test_mode_state.Test_dialogue_step != TEST_STEP_CONFIRM) return;
    Terminal_display_active = 0;
    Modal_state = MODAL_TEST_MODE;
    SetViewOrigin(0, 0);
    SetScreenCursor(0, 0);
    clear();
    put("Enter test mode? ");
    SetScreenCursor(0, 17);
    SignalErrorBeep();
    test_mode_state.dialogue.entry.clear();
}

// Takes at most one key and returns at once without one, so it has to be called repeatedly while
// the dialogue is open.
bool Process_test_mode_state() {
    if (Key_available()) {
        // The access code is read without the key trace: it must not reach the log.
        const WORD key = test_mode_state.Test_dialogue_step == TEST_STEP_ACCESS_CODE ? Take_next_key() : Read_key();
        Process_test_mode_key(key);
    }
    return true;
}

void Process_test_mode_key(WORD key) {
    // Escape leaves every screen of the dialogue that asks for input, as
    // Tab does where the screens offer it.
    if (key == KEY_ESCAPE && test_mode_state.Test_dialogue_step != TEST_STEP_RUNNING) {
        // A running test is excepted because its sessions work normally and Escape belongs to
        // them.
        test_mode_state.dialogue.entry.clear();
        Exit_test_mode();
        return;
    }
    switch (test_mode_state.Test_dialogue_step) {
        case TEST_STEP_CONFIRM:
            if (key == 'Y' || key == 'y') {
                test_mode_state.Test_dialogue_step = TEST_STEP_ACCESS_CODE;
                clear();
                SetScreenCursor(0, 0);
                put("Enter Password");
            } else if (key == 'N' || key == 'n') {
                Exit_test_mode();
            }
            return;
        case TEST_STEP_ACCESS_CODE:
            if (key == KEY_CR || key == KEY_LF) {
                // Upper and lower case count as equal. The entry is cleared whatever the result,
                // so another try starts empty.
                const bool right = Equal_no_case(test_mode_state.dialogue.entry, Link_access_code());
                test_mode_state.dialogue.entry.clear();
                if (!right) {
                    LogLine(TEST_LOG_LEVEL, TEST_LOG_MASK, "Test mode: wrong access code");
                    // The first wrong code shows the message and stays on this step. When a
                    // failure has already been counted, the count goes back to 0 and the dialogue
                    // ends.
                    if (test_mode_state.access_failures != 0) {
                        test_mode_state.access_failures = 0;
                        Exit_test_mode();
                    } else {
                        show_wrong_code();
                        ++test_mode_state.access_failures;
                    }
                    return;
                }
                test_mode_state.Test_dialogue_step = TEST_STEP_STRINGS;
                // The ENTER that closed the code draws the strings screen, so no further key is
                // needed to see it.
                enter_test_string(key);
                return;
            }
            // Only characters enter the code: a function key's low byte is 0.
            if (key >= 0x20 && key <= 0x7E &&
                static_cast<int>(test_mode_state.dialogue.entry.size()) < ACCESS_CODE_MAX) {
                test_mode_state.dialogue.entry.push_back(static_cast<char>(key));
                PutScreenChar('*');
            }
            return;
        case TEST_STEP_STRINGS:
            enter_test_string(key);
            // DUP on a 5250 screen: the block screen comes at once.
            if (test_mode_state.Test_dialogue_step == TEST_STEP_BLOCK_SIZE) enter_block_send(key);
            return;
        case TEST_STEP_BLOCK_SIZE:
        case TEST_STEP_BLOCK_AID:
            enter_block_send(key);
            return;
        case TEST_STEP_CYCLES:
            choose_test_cycles(key);
            return;
        case TEST_STEP_READY:
            test_ready(key);
            return;
        case TEST_STEP_RESULTS:
            // Any key ends the results screen; the exit requests the redraw of the session.
            Exit_test_mode();
            return;
        default:
            return;
    }
}

// The one way back to the idle state, used for cancelling and at the start of the results. It
// clears entries, run settings and screen, but keeps the session statistics, from which
// Show_test_results still has to work out the times.
void Exit_test_mode() {
    test_mode_state.Test_dialogue_step = TEST_STEP_CONFIRM;
    const int failures = test_mode_state.access_failures;
    test_mode_state.dialogue = TestDialogue();
    test_mode_state.access_failures = failures;
    // An empty set replaces the run's settings, so whoever needs them afterwards must copy them
    // first.
    Set_test_settings(TestModeSettings());
    Stop_test_run();
    Clear_terminal_screen();
    SetViewOrigin(0, 0);
    SetScreenCursor(0, 0);
    Modal_state = MODAL_NONE;
    Redisplay_needed = 1;
    Terminal_display_active = 1;
}

// Writes the results to the screen and the log, then waits for a key by way of the results step.
// With no active test it only resets the dialogue.
void Show_test_results() {
    if (!Link_state().Test_mode_active) {
        Exit_test_mode();
        return;
    }
    // Copied before Exit_test_mode, which clears both values.
    const bool block_send = Link_state().Test_mode.block_send;
    const WORD block_length = Link_state().Test_mode.block_length;
    Exit_test_mode();
    // The results stay on the screen until the key below.
    Terminal_display_active = 0;
    if (Sessions_linked) {
        std::int64_t total_elapsed = 0;
        std::uint64_t total_cycles = 0;
        DWORD largest = 0;
        for (int index = Link_first; index <= Link_last && index < SESSIONS; ++index) {
            test_mode_state.Test_session_stats[index].elapsed = elapsed_seconds(index);
            total_elapsed += test_mode_state.Test_session_stats[index].elapsed;
            // Counted as at least 1, so a session without a finished cycle does not cause a
            // division by zero.
            const DWORD cycles = std::max<DWORD>(Link_state().Test_sessions[index].cycle_count, 1);
            total_cycles += cycles;
            // The heading shows the count of the session with the most cycles; the sum is used
            // only for the average.
            largest = std::max(largest, cycles);
        }
        result_line(format("Cycles: %lu\n", static_cast<unsigned long>(largest)));
        if (block_send) result_line(format("Bytes sent:   %d", block_length));
        result_line("Cycle time by session:\n");
        std::string row;
        int on_row = 0;
        for (int index = Link_first; index <= Link_last && index < SESSIONS; ++index) {
            const DWORD cycles = std::max<DWORD>(Link_state().Test_sessions[index].cycle_count, 1);
            // Multiplied by 100 before dividing to keep two decimals: 125 seconds over 20 cycles
            // give 625, shown as 6.25.
            const std::uint64_t hundredths =
                static_cast<std::uint64_t>(test_mode_state.Test_session_stats[index].elapsed) * 100 / cycles;
            row += format("%2d - %s sec   ", index + 1, seconds_text(hundredths).c_str());
            // Four sessions fill a row; a shorter last row is written after the loop.
            if (++on_row == 4) {
                result_line(row);
                row.clear();
                on_row = 0;
            }
        }
        if (!row.empty()) result_line(row);
        result_line("");
        // All seconds over all cycles, not the mean of the session figures. 100 s and 20 s at 20
        // cycles each give 12000 / 40 = 300, shown as 3.00. The lower bound of 1 covers an empty
        // range of sessions.
        const std::uint64_t average = static_cast<std::uint64_t>(total_elapsed) * 100 / std::max<std::uint64_t>(total_cycles, 1);
        result_line(format("Average:  %s sec     \n", seconds_text(average).c_str()));
    } else {
        // Clamped because the index goes straight into the statistics array.
        const int index = std::clamp(Current_session, 0, SESSIONS - 1);
        test_mode_state.Test_session_stats[index].elapsed = elapsed_seconds(index);
        const DWORD cycles = std::max<DWORD>(Link_state().Test_sessions[index].cycle_count, 1);
        result_line(format("Total cycles: %lu\n", static_cast<unsigned long>(cycles)));
        if (block_send) result_line(format("Bytes sent:   %d", block_length));
        const std::uint64_t hundredths =
            static_cast<std::uint64_t>(test_mode_state.Test_session_stats[index].elapsed) * 100 / cycles;
        result_line(format("Cycle time:%s sec\n", seconds_text(hundredths).c_str()));
    }
    result_line("HIT ANY KEY TO EXIT");
    // The key is taken by the test-mode state on a later pass: waiting for it
    // here would nest a message loop inside the host data that ended the test.
    Stop_test_run();
    // Must come after Exit_test_mode, which set the confirm step. From here the next key reaches
    // the results case and closes the screen.
    test_mode_state.Test_dialogue_step = TEST_STEP_RESULTS;
    Modal_state = MODAL_TEST_MODE;
}

// Only marks the reply of a VTHP session; other types are ignored. Run_test_reply_cycles does the
// work later.
void Note_test_host_reply(int index) {
    if (!Link_state().Test_mode_active || index < 0 || index >= SESSIONS) return;
    if (Session_emulation_type(index) != EMULATION_VTHP) return;
    Mark_test_reply_seen(index);
}

void Run_test_reply_cycles() {
    // The active flag is tested on each pass, so once a cycle ends the test the remaining sessions
    // are not handled.
    for (int index = 0; index < SESSIONS && Link_state().Test_mode_active; ++index) {
        if (Take_test_reply_seen(index)) Test_cycle_wait(index);
    }
}

// Read access only: changes to the state go through the functions of this module.
const TestModeState& Test_mode() { return test_mode_state; }

// Sets both clocks. elapsed_seconds uses the tick count, which a change of the system time does
// not disturb.
void Start_test_session_clock(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(test_mode_state.Test_session_stats))) return;
    TestSessionStats& stats = test_mode_state.Test_session_stats[index];
    stats.start_time = GetEpochSeconds();
    stats.start_tick_ms = GetTickCount64();
}

// Goes further than Exit_test_mode: the failure count and the session statistics are reset too,
// while screen, modal state and run settings are not touched.
void Reset_test_mode() { test_mode_state = {}; }
