// Local key commands: the exit key, session switching among the sessions
// that exist, the logging-level cycle, beeps and key clicks, caps lock,
// keyboard commands and the clipboard paste that reaches the scan entry.

#include "core_test_support.h"

#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/menu_commands.h"
#include "foundation/message_catalogue.h"
#include "devices/scan_entry.h"
#include "emulation/vthp/vt_screen.h"
#include "platform/audio.h"
#include "platform/clipboard.h"
#include "platform/message_box.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/web_port.h"
#include "terminal/keyboard_state.h"
#include "terminal/local_command_messages.h"
#include "terminal/local_key_commands.h"
#include "terminal/message_screens.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "support/recording_sound_sink.h"
#include "terminal/sounds.h"
#include "terminal/terminal_config_services.h"
#include "terminal/view_panning.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The clipboard these tests paste from. The reader that SetUp installs looks at this text and at
// clipboard_has_text when a paste runs, not when it is installed, so a test may set both at any
// point before it sends the paste key.
std::u16string clipboard_text;
bool clipboard_has_text = false;

// One call of the ProcessScanData entry. The text is an owned copy built from the pointer and the
// length, so it stays valid after the caller's buffer is gone and may hold zero bytes.
struct ScanCall {
    std::string text;
    int symbology;
};
// Filled in call order by the entry that record_scans binds. It outlives a single test, so SetUp
// empties it, and tests with several pastes clear it between them.
std::vector<ScanCall> scans;

// Gives each test a known set of sessions, a controllable clipboard and helpers to press keys,
// answer message boxes and search what was posted to the main window. Some tests call
// Process_keystroke directly and see whether the key was consumed; others use press and go through
// the input queue.
class LocalKeyCommandsTest : public core_test::CoreTest {
protected:
    // The base class goes first because the sessions and settings changed here build on its state.
    // Session 0 is current and the last index is 3, so by default a next-session key moves from 0
    // to 1.
    void SetUp() override {
        CoreTest::SetUp();
        make_sessions();
        Current_session = 0;
        LastSessionIndex = 3;
        scans.clear();
        clipboard_text.clear();
        clipboard_has_text = false;
        ClipboardReader reader;
        reader.unicode_text = [](std::u16string* out) {
            // Returning false leaves the output string untouched, which is how the reader reports
            // a clipboard without text. That differs from returning true with a text made only of
            // line ends, and the paste tests try both.
            if (!clipboard_has_text) return false;
            *out = clipboard_text;
            return true;
        };
        SetClipboardReader(reader);
    }
    // The message box handler and the clipboard reader are installed globally, so they are taken
    // out here before the base class tears down its own state. Otherwise one test's answers and
    // clipboard would still be in force in the next.
    void TearDown() override {
        SetMessageBoxHandler({});
        ResetClipboardReader();
        CoreTest::TearDown();
    }
    // Copies the bound port, replaces the scan entry alone and binds the copy, so the other device
    // entries stay as they were. A test that does not call this lets the paste run on into the
    // input queue.
    void record_scans() {
        DevicePort port = Devices();
        port.ProcessScanData = [](const char* text, int length, int symbology) {
            scans.push_back({std::string(text, static_cast<std::size_t>(length)), symbology});
        };
        Bind_device_port(port);
    }
    // A key as the keyboard queues it, taken by one pass of the key path.
    static void press(WORD key) {
        // What an earlier step left queued (a pasted scan) is not this key's.
        Reset_pending_input();
        // A failed fatal assertion returns from this helper only, so the calling test goes on with
        // its own checks even when the key could not be queued.
        ASSERT_TRUE(Append_key(key, INPUT_KEY, 0));
        Process_pending_input();
    }
    // The answer is captured by value because the handler runs long after this function has
    // returned. The same answer is given to every box until the handler is replaced.
    void answer_boxes(int answer) {
        SetMessageBoxHandler([answer](const PlatformMessageBox&) { return answer; });
    }
    // True when the message was posted at least once since the recorded list was last reset.
    // Duplicates are not noticed, and an old entry would count too, so a loop over rows has to
    // reset the main window values first.
    static bool posted(unsigned message) {
        for (unsigned m : Posted_main_window_messages)
            if (m == message) return true;
        return false;
    }
    // Command and parameter must match in the same entry, since one command is posted with
    // different parameters: ID_VIEW_KEYBOARD carries 2 for one key and 0 for another.
    static bool posted_command(unsigned command, long parameter) {
        for (const PostedCommand& c : Posted_main_window_commands)
            if (c.command == command && c.parameter == parameter) return true;
        return false;
    }
};

TEST_F(LocalKeyCommandsTest, DeclinedExitKeyStillOpensTheMenu) {
    pConfig->ProgramExitKey = 0x1800;
    struct Row {
        const char* name;
        int answer;
        bool confirmed;
    };
    const Row rows[] = {{"declined", IDNO, false}, {"confirmed", IDYES, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the same state. Without this the declined row would leave
        // Redisplay_needed at 1 and the confirmed row, which expects 0, would fail for the wrong
        // reason.
        Exit_confirmed = false;
        Redisplay_needed = 0;
        Reset_main_window_values();
        answer_boxes(row.answer);
        EXPECT_TRUE(Process_keystroke(0x1800));
        EXPECT_EQ(Exit_confirmed, row.confirmed);
        // A declined exit asks for a redisplay and posts no exit command; a confirmed one does the
        // reverse. The open-menu message is expected after both answers.
        EXPECT_EQ(Redisplay_needed, row.confirmed ? 0 : 1);
        EXPECT_EQ(posted_command(ID_TERM_EXIT, 0), row.confirmed);
        EXPECT_TRUE(posted(WM_KELVARACE_OPEN_MENU));
    }
    // The first configured hot key's code is swallowed; 0 matches nothing.
    pConfig->ShowKeyboardKeyCode = 0xB012;
    EXPECT_TRUE(Process_keystroke(0xB012));
    pConfig->ShowKeyboardKeyCode = 0;
    EXPECT_FALSE(Process_keystroke(0));
    // The exit key that is no command: consumed all the same.
    pConfig->ProgramExitKey = 'x';
    answer_boxes(IDNO);
    EXPECT_TRUE(Process_keystroke('x'));
    EXPECT_FALSE(Process_keystroke('y'));
}

// The switch wraps within the smaller of the configured and the existing sessions. With four
// configured and two existing, previous from 0 gives min(4, 2) - 1 = 1; with three configured and
// four existing it gives 2. When that smaller number is 1, the session stays, one error beep
// sounds and a message explains it.
TEST_F(LocalKeyCommandsTest, SessionSwitchMovesAmongSessionsThatExist) {
    struct Row {
        const char* name;
        int configured_last;  // configured sessions - 1
        int existing;         // Session_count
        int from;
        WORD key;
        int to;
        bool error;
        const char* shown;  // a line of group 31, or the session notice
    };
    const Row rows[] = {
        {"one session: group 31", 0, 4, 0, 0x8300, 0, true, "Only one session is"},
        {"configured four, one exists", 3, 1, 0, 0x8300, 0, true, "Only one session is"},
        {"previous from 0 goes to the last", 2, 4, 0, 0x8200, 2, false, "    Session 3"},
        {"next from the last goes to 0", 2, 4, 2, 0x8300, 0, false, "    Session 1"},
        {"next", 3, 4, 1, 0x8300, 2, false, "    Session 3"},
        {"previous from 0 among two that exist", 3, 2, 0, 0x8200, 1, false, "    Session 2"},
    };
    // The rows compare texts that come from the message catalogue, so it has to be loaded before
    // the first key; 0 means it loaded. It is freed again at the end of the test.
    ASSERT_EQ(LoadMessageFile(), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LastSessionIndex = row.configured_last;
        Session_count = row.existing;
        Current_session = row.from;
        Reset_sounds();
        // A sink made inside the loop counts the beeps of its own row only, so the expected 0 or 1
        // does not depend on the rows before it.
        RecordingSoundSink sounds;
        beeps_as_tones();
        Clear_message_screen_lines();
        EXPECT_TRUE(Process_keystroke(row.key));
        EXPECT_EQ(Current_session, row.to);
        EXPECT_EQ(sounds.ErrorBeeps(), row.error ? 1u : 0u);
        bool found = false;
        for (const std::string& line : Message_screen().Message_screen_lines)
            found |= line.rfind(row.shown, 0) == 0;
        EXPECT_TRUE(found);
    }
    // The rows lowered this global to as little as 1. It goes back to the full table size so that
    // later tests see all sessions again.
    Session_count = SESSION_TABLE_SIZE;
    FreeMessageFile();
}

// Each press lowers the level by one, with two special steps: 0 goes to LOG_LEVEL_OFF and off goes
// back to 5. Numbered levels show their two-digit number on the message screen, while turning the
// log off shows that the file is halted.
TEST_F(LocalKeyCommandsTest, LogLevelCycle) {
    test_support::TempDir dir;
    const std::string file = dir.file("qvlog.log");
    struct Row {
        const char* name;
        DWORD from;
        DWORD to;
        const char* shown;  // the line that tells it
    };
    const Row rows[] = {
        {"2 to 1 shows 01", 2, 1, "  Level 01"},
        {"0 turns it off", 0, LOG_LEVEL_OFF, "  FILE HALTED"},
        {"off becomes 5", LOG_LEVEL_OFF, 5, "  Level 05"},
        {"5 to 4", 5, 4, "  Level 04"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The filter, size and backup count are given distinctive values because the key has to
        // read the current settings, change the level and write the rest back unchanged. A key
        // that rebuilt the settings from defaults would fail the checks below.
        SetLogSettings(row.from, 0x12345678, file.c_str(), 4096, 3);
        Clear_message_screen_lines();
        EXPECT_TRUE(Process_keystroke(0x1500));
        const LogSettings after = GetLogSettings();
        EXPECT_EQ(after.level, row.to);
        EXPECT_EQ(after.filter, 0x12345678u);
        EXPECT_EQ(after.max_size, 4096u);
        EXPECT_EQ(after.backup_count, 3);
        bool found = false;
        for (const std::string& line : Message_screen().Message_screen_lines)
            found |= line.rfind(row.shown, 0) == 0;
        EXPECT_TRUE(found);
    }
    // 0x3100 is the same cycle.
    SetLogSettings(3, 0xFFFFFFFF, file.c_str(), 4096, 1);
    EXPECT_TRUE(Process_keystroke(0x3100));
    EXPECT_EQ(GetLogSettings().level, 2u);
}

// Line ends are removed from the end of the text but kept inside it, so "a\r\nb\n" arrives as
// "a\r\nb". When nothing is left, as with "\r\n\n", or there is no text, the scan entry is not
// called at all, yet the key is still consumed.
TEST_F(LocalKeyCommandsTest, PastedTextReachesTheScanEntry) {
    record_scans();
    struct Row {
        const char* name;
        std::u16string text;
        bool has_text;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"abc CR LF", u"abc\r\n", true, {"abc"}},
        {"only line ends", u"\r\n\n", true, {}},
        {"empty clipboard", u"", false, {}},
        {"inner line ends kept", u"a\r\nb\n", true, {"a\r\nb"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        scans.clear();
        clipboard_text = row.text;
        clipboard_has_text = row.has_text;
        EXPECT_TRUE(Process_keystroke(0xB291));
        // The texts are gathered into a list so that one comparison checks both their content and
        // the number of calls. An empty expected list therefore means that no scan was made, not
        // that an empty one was.
        std::vector<std::string> texts;
        for (const ScanCall& scan : scans) {
            texts.push_back(scan.text);
            EXPECT_EQ(scan.symbology, PASTE_SYMBOLOGY);
        }
        EXPECT_EQ(texts, row.expected);
        // The clipboard is closed in every case.
        EXPECT_TRUE(OpenClipboard());
        // Closes what the check above opened, so that the next row's paste finds the clipboard
        // free.
        CloseClipboard();
    }
}

// Two limits apply to a paste, 4000 characters before conversion and 4000 bytes after it, and
// neither may cut a character in half. The cases sit right at the edge of each limit.
TEST_F(LocalKeyCommandsTest, PasteIsCutOnACharacterBoundary) {
    record_scans();
    clipboard_has_text = true;
    // More than 4000 characters: 4000 bytes.
    clipboard_text = std::u16string(5000, u'x');
    Process_keystroke(0xB291);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].text.size(), 4000u);
    // A surrogate pair across the 4000th character is not split.
    scans.clear();
    // The pair takes UTF-16 units 4000 and 4001, so a cut after 4000 units would leave half of it
    // behind. It is dropped whole, and the letters after it are not pulled forward, which leaves
    // 3999 bytes.
    clipboard_text = std::u16string(3999, u'x') + u"\U0001F600" + u"yy";
    Process_keystroke(0xB291);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].text, std::string(3999, 'x'));
    // A double-byte character that would end past 4000 bytes is left out whole.
    ASSERT_TRUE(g_GlobalTranslator.SetDisplayCodePage(932));
    scans.clear();
    // This is exactly 4000 characters, so the character limit does not cut it. In code page 932
    // the last one takes two bytes, 3999 + 2 = 4001, and only the byte limit drops it.
    clipboard_text = std::u16string(3999, u'x') + u"\u3042";
    Process_keystroke(0xB291);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].text, std::string(3999, 'x'));
    scans.clear();
    // One letter fewer makes 3998 + 2 = 4000 bytes, which just fits, so the double-byte character
    // is kept.
    clipboard_text = std::u16string(3998, u'x') + u"\u3042";
    Process_keystroke(0xB291);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].text.size(), 4000u);
    // The translator is global, so the single-byte code page is put back for the tests that
    // follow.
    ASSERT_TRUE(g_GlobalTranslator.SetDisplayCodePage(1252));
}

// record_scans is deliberately not called here: the paste passes through the bound ProcessScanData
// entry and has to end up in the input queue as a scan, with its trailing CR LF already removed.
TEST_F(LocalKeyCommandsTest, PasteQueuesAScanThroughTheDevicesEntry) {
    clipboard_has_text = true;
    clipboard_text = u"abc\r\n";
    // Empties the queue first, so that the input found after the key can only be the pasted scan.
    Reset_pending_input();
    EXPECT_TRUE(Process_keystroke(0xB291));
    ASSERT_TRUE(Key_available());
    EXPECT_EQ(Pending_input_type(), INPUT_SCAN);
    // The queue holds the symbology code the scan handlers look up.
    EXPECT_EQ(Pending_input_source(), PASTE_SYMBOLOGY);
    BYTE bytes[8] = {};
    // The buffer is larger than the scan, so the returned 3 is the length that was queued and not
    // the limit of the read.
    EXPECT_EQ(Read_pending_input(bytes, sizeof bytes), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), "abc");
}

TEST_F(LocalKeyCommandsTest, KeyboardAndCapsCommands) {
    struct Row {
        WORD key;
        unsigned command;
        long parameter;
    };
    const Row rows[] = {
        {0xB210, ID_VIEW_KEYBOARD, 2},          {0xB212, ID_VIEW_KEYBOARD, 0},
        {0xB213, ID_NUMERIC_KEYBOARD, 2},  {0xB215, ID_NUMERIC_KEYBOARD, 0},
        {0xB221, ID_CURRENT_CONFIG, 0},    {0x1300, ID_HOST_PROFILES, 0},
        {0x2E00, ID_EMULATION_PARAMETERS, 1},
    };
    for (const Row& row : rows) {
        // The trace prints the key as a decimal number, so a failure for 0xB210 is reported as
        // 45584.
        SCOPED_TRACE(row.key);
        // Forgets the commands of the row before. Several rows share a command, and an old entry
        // could otherwise satisfy the check for a key that posted nothing.
        Reset_main_window_values();
        EXPECT_TRUE(Process_keystroke(row.key));
        EXPECT_TRUE(posted_command(row.command, row.parameter));
    }
    // 0xB203 is expected to give caps lock on and 0xB204 off, while 0xB202 is sent twice in a row
    // with opposite results because it toggles. The order makes each step change the state, so a
    // key that did nothing would be caught.
    EXPECT_TRUE(Process_keystroke(0xB203));
    EXPECT_TRUE(Main_window_caps_lock);
    EXPECT_TRUE(Process_keystroke(0xB202));
    EXPECT_FALSE(Main_window_caps_lock);
    EXPECT_TRUE(Process_keystroke(0xB202));
    EXPECT_TRUE(Main_window_caps_lock);
    EXPECT_TRUE(Process_keystroke(0xB204));
    EXPECT_FALSE(Main_window_caps_lock);
}

// The quiet-mode and key-click keys, typed into a VT session: the
// configuration's switches and the session's own copies follow them, and
// the host's bell rings only while the session's bell is on.
TEST_F(LocalKeyCommandsTest, QuietModeAndKeyClickKeysSetTheVtSessionsOwnSwitches) {
    // The session has to be of this type before its screen is fetched, since the screen's own
    // settings are what the rows compare with the configuration.
    set_type(0, EMULATION_VTHP);
    VtScreen* vt = Vthp_screen(0);
    ASSERT_NE(vt, nullptr);
    // Everything starts switched on, so the first row has to clear four switches with one key:
    // both key toggles of the configuration and the session's bell and click.
    pConfig->BeepsOff = 0;
    pConfig->KeyToggleOption = 1;
    pConfig->VtKeyToggleOption = 1;
    vt->settings.beep_enabled = 1;
    vt->settings.key_click = 1;
    struct Row {
        const char* name;
        WORD key;
        // Quiet mode clears VtKeyToggleOption too, so leaving quiet mode normally brings back the
        // bell but not the clicks. Only when this copy is set to 1 while quiet mode is on, as in
        // the last row, do the clicks return with the bell.
        int vt_key_toggle_before;  // -1: as the row before left it
        int beeps_off;
        int key_toggle;
        int vt_key_toggle;
        int bell;
        int click;
        bool bel_rings;
    };
    const Row rows[] = {
        {"quiet mode on: bell and clicks off", 0x1000, -1, 1, 0, 0, 0, 0, false},
        {"clicks refused while quiet", 0x2500, -1, 1, 0, 0, 0, 0, false},
        {"quiet mode off: bell on, clicks stay off", 0x1000, -1, 0, 0, 0, 1, 0, true},
        {"clicks on: the copies too", 0x2500, -1, 0, 1, 1, 1, 1, true},
        {"clicks off: the copies too", 0x2500, -1, 0, 0, 0, 1, 0, true},
        {"quiet mode on again", 0x1000, -1, 1, 0, 0, 0, 0, false},
        {"quiet mode off with the VT copy set: clicks back", 0x1000, 1, 0, 1, 1, 1, 1, true},
    };
    // The rows form a chain: each begins with the switches the one before left, so they cannot be
    // reordered or run singly.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.vt_key_toggle_before >= 0) pConfig->VtKeyToggleOption = static_cast<std::uint8_t>(row.vt_key_toggle_before);
        press(row.key);
        EXPECT_EQ(pConfig->BeepsOff, row.beeps_off);
        EXPECT_EQ(pConfig->KeyToggleOption, row.key_toggle);
        EXPECT_EQ(pConfig->VtKeyToggleOption, row.vt_key_toggle);
        EXPECT_EQ(vt->settings.beep_enabled, row.bell);
        EXPECT_EQ(vt->settings.key_click, row.click);
        Reset_sounds();
        // The sink is created after the key was pressed, so a beep made by the key itself is not
        // counted, only the bell of the BEL byte sent next.
        RecordingSoundSink sounds;
        const BYTE bel = 0x07;
        Session_emulation(0).Host_data(0, &bel, 1, false, false);
        EXPECT_EQ(sounds.ErrorBeeps(), row.bel_rings ? 1u : 0u);
    }
}

// The message beeps an HP session asks for and the good-read sound of a
// scan (the paste key's) follow the session's own bell switch.
TEST_F(LocalKeyCommandsTest, MessageAndScanBeepsFollowTheSessionsBell) {
    // The level is configured before the session gets its type, and the assertion on vt_level
    // confirms that the screen took it over. The rest of the test relies on that HP setting.
    pConfig->VtTerminalLevel = 0;  // HP 700/92
    set_type(0, EMULATION_VTHP);
    VtScreen* hp = Vthp_screen(0);
    ASSERT_NE(hp, nullptr);
    ASSERT_EQ(hp->settings.vt_level, 0);
    pConfig->ScanSound = 1;
    pConfig->ScannerBeep = 0;
    Set_good_read_sound(true);
    clipboard_has_text = true;
    for (int bell : {1, 0}) {
        SCOPED_TRACE(bell);
        hp->settings.beep_enabled = static_cast<BYTE>(bell);
        Reset_sounds();
        RecordingSoundSink sounds;
        beeps_as_tones();
        // ESC b: the host unlocks the keyboard with a message beep.
        const BYTE unlock[] = {0x1B, 'b'};
        Session_emulation(0).Host_data(0, unlock, 2, false, false);
        EXPECT_EQ(sounds.Tones(), bell ? 1u : 0u) << "the host's message beep";
        // Separates the two sounds. Without it the scan's check would still count the tone of the
        // host's message beep and see 2 instead of 1.
        sounds.Clear();
        clipboard_text = bell ? u"scan one" : u"scan two";
        press(0xB291);
        EXPECT_EQ(sounds.Tones(), bell ? 1u : 0u) << "the scan's good-read sound";
    }
    // The good-read switch is global, so it is turned off again for later tests.
    Set_good_read_sound(false);
}

// The wave-volume keys set the volume step every beep tone uses; the
// system-volume keys beep only when the system volume is heard.
TEST_F(LocalKeyCommandsTest, VolumeKeysSetTheStepTheTonesUse) {
    // Stands in for the audio output and registers itself for as long as it lives. The destructor
    // removes it, so no dangling pointer is left even when the test ends early. It plays nothing
    // and reports whatever level a row sets.
    struct SystemVolume : AudioOutput {
        SystemVolume() { SetAudioOutput(this); }
        ~SystemVolume() override { SetAudioOutput(nullptr); }
        int PlayPcm16(const std::int16_t*, std::size_t, unsigned, unsigned) override { return 0; }
        int SystemVolumeLevel() override { return level; }
        int level = 0;
    } system;
    struct Row {
        const char* name;
        int step_before;
        int system_level;
        WORD key;
        int step_after;
        // The last number of a tone follows the step after the key: the values fit 2^(step + 3) -
        // 1, so step 0 gives 7, step 1 gives 15, step 3 gives 63 and step 5 gives 255. A step of
        // -1, not set, sounds like step 5.
        std::vector<std::string> sounds;  // the key's beep, then a host's error beep
    };
    const Row rows[] = {
        {"up from not set: loudest", -1, 0, 0xB232, 5,
         {"tone 1000 100 255", "tone 1400 200 255", "tone 1000 200 255"}},
        {"up", 2, 0, 0xB232, 3, {"tone 1000 100 63", "tone 1400 200 63", "tone 1000 200 63"}},
        {"up at the top stays", 5, 0, 0xB232, 5, {"tone 1000 100 255", "tone 1400 200 255", "tone 1000 200 255"}},
        {"down from not set: quietest", -1, 0, 0xB233, 0, {"tone 1000 100 7", "tone 1400 200 7", "tone 1000 200 7"}},
        {"down", 4, 0, 0xB233, 3, {"tone 1000 100 63", "tone 1400 200 63", "tone 1000 200 63"}},
        {"down at the bottom stays", 0, 0, 0xB233, 0, {"tone 1000 100 7", "tone 1400 200 7", "tone 1000 200 7"}},
        {"system up, silent system: no beep", 1, 0, 0xB230, 1, {"tone 1400 200 15", "tone 1000 200 15"}},
        {"system up, heard", 1, 3, 0xB230, 1, {"tone 1000 100 15", "tone 1400 200 15", "tone 1000 200 15"}},
        {"system down, heard", -1, 6, 0xB231, -1, {"tone 1000 100 255", "tone 1400 200 255", "tone 1000 200 255"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset_sounds();
        RecordingSoundSink sounds;
        beeps_as_tones();
        Volume_step = row.step_before;
        system.level = row.system_level;
        press(row.key);
        EXPECT_EQ(Volume_step, row.step_after);
        // Sounds a beep that has nothing to do with the key, to show that the new step applies to
        // other tones as well. It adds the last two tones of each row, and they are the only ones
        // when the system level is 0.
        SignalErrorBeep();
        EXPECT_EQ(sounds.Lines(), row.sounds);
    }
    // Beeps off: the step still moves, nothing sounds.
    Reset_sounds();
    RecordingSoundSink sounds;
    beeps_as_tones();
    pConfig->BeepsOff = 1;
    system.level = 4;
    for (WORD key : {0xB232, 0xB230}) press(key);
    // The last row left the step at -1, and up from not set goes to 5. The second key concerns the
    // system volume and leaves the step alone.
    EXPECT_EQ(Volume_step, 5);
    EXPECT_TRUE(sounds.Lines().empty());
}

// The session keys ask the main window to show the new session, as its
// session menu does; with no main window the core switches by itself and
// still puts the session's web page forward.
TEST_F(LocalKeyCommandsTest, SessionKeysShowTheSessionThroughTheMainWindow) {
    ASSERT_EQ(LoadMessageFile(), 0);
    // Three sessions with indices 0 to 2, so the previous key from session 0 wraps to 2, which the
    // notice shows as Session 3.
    LastSessionIndex = 2;
    Session_count = 3;
    WebPort web = Web();
    web.WebConnectionActivate = [](int session) { core_test::record("web activate %d", session); };
    Bind_web_port(web);
    for (bool window : {true, false}) {
        SCOPED_TRACE(window);
        // A new port for each pass, so that the second one really has no Set_active_session entry
        // and does not inherit the one bound in the first.
        MainWindowPort port{};
        port.Exit_diagnostics = [] { core_test::record("exit diagnostics"); };
        if (window)
            port.Set_active_session = [](int session) {
                core_test::record("show session %d", session);
                // The window's entry makes the switch itself. The core's own switching, which
                // would record a web activation, must not run as well, and the exact list of calls
                // below checks that.
                Current_session = session;
                return true;
            };
        Bind_main_window_port(port);
        Current_session = 0;
        core_test::calls.clear();
        Clear_message_screen_lines();
        press(0x8200);
        EXPECT_EQ(Current_session, 2);
        // The whole list is compared, so the order counts too: the diagnostics are left before the
        // new session is shown or its web page activated.
        EXPECT_EQ(core_test::calls, window ? (std::vector<std::string>{"exit diagnostics", "show session 2"})
                                           : (std::vector<std::string>{"exit diagnostics", "web activate 2"}));
        bool notice = false;
        for (const std::string& line : Message_screen().Message_screen_lines)
            notice |= line.rfind("    Session 3", 0) == 0;
        EXPECT_TRUE(notice);
    }
    Session_count = SESSION_TABLE_SIZE;
    FreeMessageFile();
}

TEST_F(LocalKeyCommandsTest, ConsumedKeysDoNotReachTheSession) {
    Get_telnet_session(0)->state = TELNET_CONNECTED;
    Session_table[0]->host_state = 3;
    EmulationPort port{};
    // Records any key that gets as far as the session's emulation. It is bound for EMULATION_NONE,
    // the type the session is then given, so the test needs no real emulation.
    port.Key = [](int index, WORD key) { core_test::record("key %d %04X", index, key); };
    Bind_emulation_port(EMULATION_NONE, port);
    Session_table[0]->emulation_type = EMULATION_NONE;
    core_test::calls.clear();
    Key_handled_locally = 0;
    // This key is a local command, so it sets Key_handled_locally and must leave no record. The
    // letter sent after it is none, and its code 0x61 is the single call expected at the end.
    Handle_session_key(0, 0xB221);
    EXPECT_EQ(Key_handled_locally, 1);
    Handle_session_key(0, 'a');
    EXPECT_EQ(core_test::calls, (std::vector<std::string>{"key 0 0061"}));
}

TEST_F(LocalKeyCommandsTest, LoginOptionsKeyEntersTheMenuModeExceptOnAWebSession) {
    const struct {
        EmulationType type;
        std::uint32_t mode;
        BYTE display_active;
    } rows[] = {
        {EMULATION_VTHP, MODAL_LOGIN_OPTIONS, 0},
        {EMULATION_5250, MODAL_LOGIN_OPTIONS, 0},
        {EMULATION_WEB, MODAL_NONE, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Emulation_type_number(row.type));
        Session_table[0]->emulation_type = row.type;
        // Both values are set again for every row. The rows before the web session leave the menu
        // mode on and the display inactive, and the web row expects neither.
        Modal_state = MODAL_NONE;
        Terminal_display_active = 1;
        EXPECT_TRUE(Process_keystroke(0x2F00));
        EXPECT_EQ(Modal_state, row.mode);
        EXPECT_EQ(Terminal_display_active, row.display_active);
    }
    Modal_state = MODAL_NONE;
}

TEST_F(LocalKeyCommandsTest, ProgramInformationKeyShowsItsScreen) {
    // Closes whatever screen an earlier step left open, so that the one found showing must come
    // from the key.
    Close_message_screen();
    EXPECT_TRUE(Process_keystroke(0x1900));
    EXPECT_TRUE(Message_screen().Message_screen_showing);
    EXPECT_EQ(Message_screen().Message_screen_type, MESSAGE_TYPE_PROGRAM_INFO);
    Close_message_screen();
}

}  // namespace

// The diagnostics and test-mode keys reach the shell's entries; test mode
// needs a session with an emulation, and its key shows the results while
// test mode runs.
TEST_F(LocalKeyCommandsTest, DiagnosticsAndTestModeKeysReachTheShell) {
    // Starts from the bound port and replaces the four entries the keys can reach, so the calls
    // are recorded while the other main window entries keep working.
    MainWindowPort port = Main_window();
    port.Enter_diagnostics = [] { core_test::record("enter diagnostics"); };
    port.Exit_diagnostics = [] { core_test::record("exit diagnostics"); };
    port.Prompt_test_mode = [] { core_test::record("prompt test mode"); };
    port.Show_test_results = [] { core_test::record("test results"); };
    Bind_main_window_port(port);
    struct Row {
        const char* name;
        WORD key;
        EmulationType type;
        bool test_mode;
        std::vector<std::string> calls;
        std::uint32_t modal;
    };
    const Row rows[] = {
        {"diagnostics", 0x2000, EMULATION_5250, false, {"enter diagnostics"}, MODAL_DIAGNOSTICS},
        {"diagnostics without an emulation", 0x2000, EMULATION_NONE, false, {"enter diagnostics"}, MODAL_DIAGNOSTICS},
        {"test mode asked", 0x1600, EMULATION_VTHP, false, {"prompt test mode"}, MODAL_NONE},
        {"test mode running: results", 0x1600, EMULATION_3270, true, {"test results"}, MODAL_NONE},
        {"no emulation: no test mode", 0x1600, EMULATION_NONE, false, {}, MODAL_NONE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Session_table[0]->emulation_type = row.type;
        // Test mode is set explicitly either way, because a run started by one row would otherwise
        // still be active in the next and turn its prompt into results.
        if (row.test_mode)
            Start_test_run();
        else
            Stop_test_run();
        Modal_state = MODAL_NONE;
        core_test::calls.clear();
        EXPECT_TRUE(Process_keystroke(row.key));
        // For a session without an emulation the list is empty: the test-mode key is still
        // consumed but calls nothing. The diagnostics key has no such condition and sets its modal
        // state in both of its rows.
        EXPECT_EQ(core_test::calls, row.calls);
        EXPECT_EQ(Modal_state, row.modal);
    }
    Stop_test_run();
    // Switching sessions leaves the diagnostics.
    core_test::calls.clear();
    EXPECT_TRUE(Process_keystroke(0x8300));
    EXPECT_EQ(Current_session, 1);
    EXPECT_EQ(core_test::calls, (std::vector<std::string>{"exit diagnostics"}));
}

// While the diagnostics take the input step the modal state stays; when
// nothing takes it (no diagnostics in the program) the state ends at once.
TEST_F(LocalKeyCommandsTest, DiagnosticsStateLastsWhileTheShellTakesTheSteps) {
    for (bool taken : {true, false}) {
        SCOPED_TRACE(taken);
        MainWindowPort port{};
        // In the second pass the entry stays unset, as in a program without diagnostics. The key
        // still enters the modal state, and it is the first step that finds nobody to take it and
        // ends the state.
        if (taken) port.Diagnostics_step = [] { return true; };
        Bind_main_window_port(port);
        Modal_state = MODAL_NONE;
        EXPECT_TRUE(Process_keystroke(0x2000));
        EXPECT_EQ(Modal_state_step(), taken);
        EXPECT_EQ(Modal_state, taken ? MODAL_DIAGNOSTICS : MODAL_NONE);
    }
}

TEST_F(LocalKeyCommandsTest, ScannerAndSpeechKeysReachTheDevices) {
    // Only the three recorded entries are replaced. The recorded text includes the arguments, so a
    // beam key that asked for the wrong state or passed a sticky value other than 0 would fail.
    DevicePort port = Devices();
    port.Switch_to_default_scanner = [] { core_test::record("default scanner"); };
    port.SetScannerState = [](int state, int sticky) { core_test::record("scanner state %d sticky %d", state, sticky); };
    port.SttDoMicrophoneCalibration = [] {
        core_test::record("calibrate microphone");
        return 0;
    };
    Bind_device_port(port);
    struct Row {
        WORD key;
        const char* call;
    };
    const Row rows[] = {
        {0xB201, "default scanner"},
        {0xB205, "calibrate microphone"},
        {0xB208, "scanner state 3 sticky 0"},
        {0xB209, "scanner state 2 sticky 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        core_test::calls.clear();
        // Consumed even when the device could not act (no scanner, failed calibration).
        EXPECT_TRUE(Process_keystroke(row.key));
        EXPECT_EQ(core_test::calls, (std::vector<std::string>{row.call}));
    }
}

// The program's own device binding: the beam keys ask the scanner layer for
// their states.
TEST_F(LocalKeyCommandsTest, BeamKeysSetTheRequestedScannerState) {
    // Static, so the lambda can write to it without a capture and the variable still exists should
    // the entry be called after this test. It starts at 0, a value neither key asks for.
    static int requested_scanner_state = 0;
    Devices().SetScannerState = [](int state, int) { requested_scanner_state = state; };
    EXPECT_TRUE(Process_keystroke(0xB208));
    EXPECT_EQ(requested_scanner_state, 3);
    EXPECT_TRUE(Process_keystroke(0xB209));
    EXPECT_EQ(requested_scanner_state, 2);
    // No speech-to-text engine: the calibration key is taken all the same.
    EXPECT_TRUE(Process_keystroke(0xB205));
    EXPECT_EQ(Devices().SttDoMicrophoneCalibration(), 0);
}

TEST_F(LocalKeyCommandsTest, EveryMessageTheLocalCommandsShowIsInTheCatalogue) {
    ASSERT_EQ(LoadMessageFile(), 0);
    // Walks the table the local commands take their messages from, so a message added there is
    // checked without a change to this test.
    for (const LocalCommandMessage& message : LOCAL_COMMAND_MESSAGES) {
        SCOPED_TRACE("group " + std::to_string(message.group));
        bool any_text = false;
        for (int line = 0; line < message.lines; ++line) {
            char text[256];
            GetMessageText(message.group, line, text, 0, MESSAGE_TRIM, sizeof text);
            // Treats "*Error" in the returned text as the sign of a message that could not be
            // fetched. The width check then makes sure the text fits the space its table entry
            // allows.
            EXPECT_EQ(std::string(text).find("*Error"), std::string::npos) << "line " << line << ": " << text;
            EXPECT_LE(std::strlen(text), std::size_t(message.width)) << "line " << line << ": " << text;
            // Single lines of a group may be blank, but a group in which all lines are blank fails
            // after the loop.
            any_text = any_text || text[0] != '\0';
        }
        EXPECT_TRUE(any_text);
    }
    FreeMessageFile();
}

TEST_F(LocalKeyCommandsTest, LocalCommandsShowTheirCataloguedTexts) {
    set_type(0, EMULATION_VTHP);
    pConfig->HostCursorKeys = 1;
    pConfig->LocalKeysEnabled = 1;
    pConfig->BeepsOff = 0;
    pConfig->KeyToggleOption = 0;
    // Clears panning and free cursor before the first row, since the rows toggle these modes and
    // the expected ON or OFF depends on where they start.
    Reset_view_panning();
    struct Row {
        const char* name;
        WORD key;
        const char* shown;  // the start of a line on the message screen
    };
    // Each row starts where the row before it left the modes.
    const Row rows[] = {
        {"free cursor on", 0x2100, "  Free Cursor ON"},
        {"free cursor off", 0x2100, " Free Cursor OFF"},
        {"pan on", 0x2C00, "   Pan Mode ON"},
        {"free cursor from pan mode", 0x2100, "  Free Cursor ON"},
        {"free cursor off again", 0x2100, " Free Cursor OFF"},
        {"pan on again", 0x2C00, "   Pan Mode ON"},
        {"pan off", 0x2C00, "   Pan Mode OFF"},
        {"key click on", 0x2500, "  Key Click ON"},
        {"key click off", 0x2500, "  Key Click OFF"},
        {"beeps off", 0x1000, "    Beeps OFF"},
        {"key click refused", 0x2500, "Key Click refused:"},
        {"beeps on", 0x1000, "    Beeps ON"},
    };
    ASSERT_EQ(LoadMessageFile(), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the texts of the previous row. An ON message repeats several times in the table,
        // and an old line could otherwise pass for the new one.
        Clear_message_screen_lines();
        EXPECT_TRUE(Process_keystroke(row.key));
        ASSERT_FALSE(Message_screen().Message_screen_lines.empty());
        bool found = false;
        for (const std::string& line : Message_screen().Message_screen_lines) {
            EXPECT_EQ(line.find("*Error"), std::string::npos) << line;
            found |= line.rfind(row.shown, 0) == 0;
        }
        EXPECT_TRUE(found);
    }
    Reset_view_panning();
    FreeMessageFile();
}
