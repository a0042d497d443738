// The command strings ESC R, ESC X and ESC ] from the host: each device call
// and reply with its exact bytes, every stream also fed split at each byte
// boundary; the names a host may not use for sounds and bitmaps; texts cut
// to their buffers; configuration records logged (passwords masked) and
// applied.

#include "vthp_test_support.h"

#include "devices/print_jobs.h"
#include "emulation/vt/vt_services.h"
#include "session/device_port.h"
#include "session/session_state.h"
#include "support/recording_sound_sink.h"
#include "terminal/session_table.h"
#include "terminal/sounds.h"

#include <cctype>
#include <cstring>

using vthp_test::record;
using vthp_test::VthpTest;

namespace {

// The fake button makers store the host callback and its argument here, so that a test can press
// the button itself once the stream has run. SetUp clears both, so a button left by an earlier
// test can't pass for a new one.
void* pressed_user_data = nullptr;
void (*pressed_callback)(int, void*) = nullptr;
// The text that GetScreenButtonText gives back: the caption of a text button, or the file name of
// a bitmap button.
std::string button_caption;

// One row of the table given to check(). The calls are the complete list in order, after run() has
// filtered it, so an empty list asserts that the stream has no effect on the ports.
struct StringCase {
    const char* name;
    std::string stream;
    std::vector<std::string> calls;
};

class VtStringsTest : public VthpTest {
protected:
    void SetUp() override {
        VthpTest::SetUp();
        Current_session = 0;
        // Cleared so that the 42 and 99 asserted further down can only come from the stream under
        // test.
        Host_set_config_byte = 0;
        pressed_callback = nullptr;
        pressed_user_data = nullptr;
        button_caption.clear();
        DevicePort& d = Devices();
        d.Turn_scanner_on = [](int sticky) { record("scanner on %d", sticky); };
        d.Turn_scanner_off = [](int sticky) { record("scanner off %d", sticky); };
        // The text is taken by its length and not by a terminating zero, so a wrong length from
        // the parser shows up in the recorded line.
        d.Speak_text = [](int session, const char* text, int length) {
            record("speak %d '%s'", session, std::string(text, static_cast<std::size_t>(length)).c_str());
        };
        d.RfidHostCommand = [](int session, const BYTE* parameters, int length, BYTE final) {
            record("rfid %d '%s' %c", session,
                   std::string(reinterpret_cast<const char*>(parameters), static_cast<std::size_t>(length)).c_str(),
                   final);
        };
        ScreenPort& s = Screen();
        s.PlayWaveSound = [](const char* name) {
            record("wave '%s'", name);
            return 1;
        };
        // Rows and columns arrive here counted from 0, while the host counts from 1: "5;10" in the
        // stream is recorded as 4,9. The returned 43000 is the id that must come back in the
        // "monitor button" line.
        s.CreateScreenButton = [](int session, BYTE origin, BYTE placement, const char* caption, int row, int column,
                                  int width, void (*callback)(int, void*), void* user_data) {
            record("button %d origin %d placement %d '%s' at %d,%d width %d", session, origin, placement, caption, row,
                   column, width);
            button_caption = caption;
            pressed_callback = callback;
            pressed_user_data = user_data;
            return 43000;
        };
        // Returns an id of its own, 43001, so the monitor line shows which of the two makers was
        // called. A bitmap button has no width field, and the monitor line then carries width 0.
        s.CreateScreenBitmapButton = [](int session, BYTE origin, BYTE placement, const char* name, int row,
                                        int column, void (*callback)(int, void*), void* user_data) {
            record("bitmap button %d origin %d placement %d '%s' at %d,%d", session, origin, placement, name, row,
                   column);
            button_caption = name;
            pressed_callback = callback;
            pressed_user_data = user_data;
            return 43001;
        };
        // Ignores the id and gives the latest caption, so a test must press a button before it
        // makes another one.
        s.GetScreenButtonText = [](int, char* buffer, int length) {
            std::snprintf(buffer, static_cast<std::size_t>(length), "%s", button_caption.c_str());
            return true;
        };
        // The id returned for the caption is the one that the removal message to the monitor has
        // to carry.
        s.RemoveScreenButtonByText = [](const char* caption, int session, BYTE origin) {
            record("remove button '%s' %d origin %d", caption, session, origin);
            return 43000;
        };
        s.RemoveScreenButtons = [](int session, int origin) { record("remove buttons %d origin %d", session, origin); };
        s.SetScreenFont = [](const char* face, int size) { record("font '%s' %d", face, size); };
        s.GetScreenFontName = [](char* buffer, int length) {
            std::snprintf(buffer, static_cast<std::size_t>(length), "Liberation Mono");
        };
        s.GetScreenFontSize = [] { return 12; };
        HostLinkPort& link = Host_link();
        // The call brings only the session number, so the title is read from the screen itself. It
        // must therefore be stored before the call is made.
        link.Set_main_window_title = [](int session) {
            record("title %d '%s'", session, Vt_screens[0] ? Vt_screens[0]->window_title : "");
        };
        link.SM_send_button_created = [](int id, int session, BYTE origin, BYTE placement, const char* caption,
                                         int row, int column, int width) {
            record("monitor button %d created %d origin %d placement %d '%s' at %d,%d width %d", id, session, origin,
                   placement, caption, row, column, width);
        };
        link.SM_send_button_removed = [](int id) { record("monitor button %d removed", id); };
    }

    // The calls of one stream on a fresh VT220 session with device commands
    // obeyed, the stream fed in the pieces `cuts` makes.
    std::vector<std::string> run(const std::string& stream, const std::vector<size_t>& cuts = {}, int level = 2) {
        // Ending the old session first gives each run a fresh parser, so nothing held from an
        // earlier stream can complete this one.
        Shutdown_vthp_session(0);
        pConfig->VtHpOption22 = 1;  // ESC R device commands obeyed
        session(0, level);
        // Set directly as well, so the result does not rest on what session set-up copied from the
        // configuration.
        Vt_screens[0]->settings.esc_r_enabled = 1;
        size_t from = 0;
        // The cuts are offsets into the whole stream and must ascend, since each piece starts
        // where the last one ended. A cut of 3 in a stream of 8 bytes feeds bytes 0 to 2, then 3
        // to 7.
        for (size_t cut : cuts) {
            feed(0, stream.substr(from, cut - from));
            from = cut;
        }
        feed(0, stream.substr(from));
        std::vector<std::string> out;
        for (const std::string& call : vthp_test::calls) {
            // Lines that begin with these words are screen upkeep, such as "report cursor 0". A
            // split stream may cause more of them than a whole one, so they are left out of the
            // comparison.
            if (call.rfind("show", 0) == 0 || call.rfind("hide", 0) == 0 || call.rfind("report", 0) == 0) continue;
            out.push_back(call);
        }
        return out;
    }

    // Runs each stream whole and then once for each inner byte boundary, so 8 bytes give 8 runs.
    // Both pieces are non-empty, and both ways must give the same calls, which proves that the
    // parser keeps its state between blocks.
    void check(const std::vector<StringCase>& cases, int level = 2) {
        for (const StringCase& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(run(c.stream, {}, level), c.calls);
            for (size_t cut = 1; cut < c.stream.size(); ++cut) {
                SCOPED_TRACE(FormatString("cut at %zu", cut));
                EXPECT_EQ(run(c.stream, {cut}, level), c.calls);
            }
        }
    }
};

// The rows mix the terminators: ST as the single byte 0x9C, ESC backslash, BEL, and CR for a
// title. ESC $ 12 R has none and ends at its final letter. Literals such as "\x07" "cd" are
// written in two parts because c and d are hex digits and would otherwise be read into the escape.
TEST_F(VtStringsTest, CommandStringsSplitAtEveryByte) {
    // Button types 1 and 2 differ in the placement passed on, 0 and 1, and type 11 is a bitmap
    // button. Type 0 removes: all buttons when it stands alone, one when a caption follows. A bad
    // font field spoils only itself: size 99 is passed as 0 with the name kept, and the name "9x"
    // as empty with size 10 kept.
    check({
        {"scanner on, CR terminator, ST", "\x1bR0503\x9c", {"scanner on 0"}},
        {"scanner on, ESC backslash", "\x1bR0501\x1b\\", {"scanner on 0"}},
        {"scanner off", "\x1bR0500\x1b\\", {"scanner off 0"}},
        {"keyboard disabled with the scanner", "\x1bR13\x1b\\x", {"scanner on 0"}},
        {"an unknown code does nothing", "\x1bR77\x1b\\", {}},
        {"sound", "\x1bX%WAV:chime\x07", {"wave 'chime'"}},
        {"sound word is case-sensitive", "\x1bX%wav:chime\x07", {}},
        {"BEL inside ends the string", "\x1bX%WAV:ab\x07" "cd\x1b\\", {"wave 'ab'"}},
        {"text button", "\x1bX%BTN:1;5;10;8;OK\x1b\\",
         {"button 0 origin 0 placement 0 'OK' at 4,9 width 8", "monitor button 43000 created 0 origin 0 placement 0 'OK' at 4,9 width 8"}},
        {"view text button", "\x1bX%BTN:2;1;1;4;Go on\x9c",
         {"button 0 origin 0 placement 1 'Go on' at 0,0 width 4", "monitor button 43000 created 0 origin 0 placement 1 'Go on' at 0,0 width 4"}},
        {"bitmap button", "\x1bX%BTN:11;2;3;logo.bmp\x07",
         {"bitmap button 0 origin 0 placement 0 'logo.bmp' at 1,2", "monitor button 43001 created 0 origin 0 placement 0 'logo.bmp' at 1,2 width 0"}},
        {"button with a missing field", "\x1bX%BTN:1;5;10;OK\x07", {}},
        {"button query does nothing", "\x1bX%BTN:?\x07", {}},
        {"all buttons removed", "\x1bX%BTN:0\x07", {"remove buttons 0 origin 0"}},
        {"button removed by caption", "\x1bX%BTN:0;OK\x07",
         {"remove button 'OK' 0 origin 0", "monitor button 43000 removed"}},
        {"speech", "\x1bX%TTS:hello\x07", {"speak 0 'hello'"}},
        {"speech in lower case, ESC backslash", "\x1bX%tts:hello\x1b\\", {"speak 0 'hello'"}},
        {"a string without % is no command", "\x1bXWAV:chime\x07", {}},
        {"font query, BEL", "\x1b]50;?\x07", {"send 0 <1B>]50;Liberation Mono;12<07>"}},
        {"font query, ESC backslash", "\x1b]50;?\x1b\\", {"send 0 <1B>]50;Liberation Mono;12<1B>\\"}},
        {"font set", "\x1b]50;Courier;14\x07", {"font 'Courier' 14"}},
        {"font size out of range", "\x1b]50;Courier;99\x07", {"font 'Courier' 0"}},
        {"font name must start with a letter", "\x1b]50;9x;10\x07", {"font '' 10"}},
        {"title, BEL", "\x1b]2;My host\x07", {"title 0 'My host'"}},
        {"title, CR ends it", "\x1b]0;Top\rX", {"title 0 'Top'"}},
        {"other OSC ignored", "\x1b]4;1;red\x07", {}},
        {"RFID command", "\x1b$12R", {"rfid 0 '12' R"}},
    });
}

TEST_F(VtStringsTest, ButtonPressRepliesWithItsCaption) {
    run("\x1bX%BTN:1;5;10;8;OK\x1b\\");
    // An assertion that ends the test, because the pointer is called next.
    ASSERT_NE(pressed_callback, nullptr);
    // Drops what making the button recorded, so that only the reply to the press is compared.
    vthp_test::calls.clear();
    pressed_callback(43000, pressed_user_data);
    EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{"send 0 <1B>X%BTN:?OK<1B>\\"});
    // This run ends the first session and replaces the stored callback and argument, so the second
    // press belongs to the new session.
    run("\x1bX%BTN:12;2;3;logo.bmp\x07");
    vthp_test::calls.clear();
    pressed_callback(43001, pressed_user_data);
    EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{"send 0 <1B>X%BTN:?logo.bmp<1B>\\"});
}

TEST_F(VtStringsTest, DeviceCommandsSetTheSessionAndTheConfiguration) {
    TerminalConfig* config = EnsureCurrentTerminalConfig();
    // The text is counted and not terminated, so its length has to be set along with the bytes.
    std::memcpy(config->DeviceReplyText, "\t\r", 2);
    config->DeviceReplyTextLength = 2;
    // Five commands in one block: 0504 takes the configured text as scan terminator, 0900 turns
    // the beep off, 1101 turns local echo on, 0202 is followed by the decimal value 42, and 13
    // disables the keyboard.
    run("\x1bR0504\x1b\\\x1bR0900\x1b\\\x1bR1101\x1b\\\x1bR020242\x1b\\\x1bR13\x1b\\");
    VtScreen* screen = Vt_screens[0];
    EXPECT_EQ(std::string(reinterpret_cast<char*>(screen->scan_terminator), screen->scan_terminator_len), "\t\r");
    EXPECT_EQ(screen->settings.beep_enabled, 0);
    EXPECT_EQ(screen->settings.local_echo, 1);
    EXPECT_EQ(Host_set_config_byte, 42);
    EXPECT_EQ(screen->keyboard_disabled, 1);
    // Fed to the same session, not through run(): a fresh session would hide whether 0502 empties
    // the terminator and 14 enables the keyboard again. 0201 gives the configuration byte 99.
    feed(0, "\x1bR0201\x1b\\\x1bR0502\x1b\\\x1bR14\x1b\\");
    EXPECT_EQ(Host_set_config_byte, 99);
    EXPECT_EQ(screen->scan_terminator_len, 0);
    EXPECT_EQ(screen->keyboard_disabled, 0);
}

TEST_F(VtStringsTest, DeviceCommandsOfADisabledSessionAreSkippedWhole) {
    // Set up by hand because run() turns device commands on.
    Shutdown_vthp_session(0);
    session(0, 2);
    Vt_screens[0]->settings.esc_r_enabled = 0;
    feed(0, "\x1bR0501\x1b\\AB");
    EXPECT_EQ(vthp_test::calls, std::vector<std::string>{});
    // The two letters stand at the very start of the row, so neither the digits nor the terminator
    // of the skipped command were written as text.
    EXPECT_EQ(row(Vt_screens[0], 0, 3), "AB ");
}

TEST_F(VtStringsTest, BelowVt200EightBitBytesOfAStringAreSevenBit) {
    // ST (0x9C) becomes a FS control and no terminator: the string waits for
    // ESC backslash.
    EXPECT_EQ(run("\x1bR0501\x9c", {}, 1), std::vector<std::string>{});
    // 0x9C without its top bit is 0x1C. That byte stays inside the string, yet the command in
    // front of it is still carried out.
    EXPECT_EQ(run("\x1bR0501\x9c\x1b\\", {}, 1), std::vector<std::string>{"scanner on 0"});
}

TEST_F(VtStringsTest, SoundAndBitmapNamesThatAreNotBareNamesAreRefusedAndLogged) {
    test_support::TempDir dir;
    const std::string log = dir.file("vt.log");
    SetLogSettings(0, 0xFFFFFFFF, log.c_str(), 1 << 20, 1);
    struct Row {
        const char* name;
        std::string stream;
    };
    // A refused name must not reach the sound or button port at all, whatever form the path takes.
    for (const Row& r : std::vector<Row>{{"absolute path", "\x1bX%WAV:/etc/passwd\x07"},
                                         {"parent folder", "\x1bX%WAV:..\x07"},
                                         {"parent folder inside", "\x1bX%WAV:sounds..x\x07"},
                                         {"separator", "\x1bX%WAV:sub/chime\x07"},
                                         {"backslash separator", "\x1bX%WAV:C:\\win\\chime.wav\x07"},
                                         {"drive", "\x1bX%WAV:C:chime\x07"},
                                         {"leading dot", "\x1bX%WAV:.chime\x07"},
                                         {"absolute bitmap", "\x1bX%BTN:11;1;1;/usr/share/x.bmp\x07"},
                                         {"bitmap in a parent folder", "\x1bX%BTN:12;1;1;..\\x.bmp\x07"}}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(run(r.stream), std::vector<std::string>{});
    }
    // Read while the log is still open, so the test relies on each line being written out at once.
    const std::string text = test_support::ReadFileBytes(log);
    EXPECT_NE(text.find("ESC Sequence sound name refused: /etc/passwd"), std::string::npos) << text;
    EXPECT_NE(text.find("ESC Sequence sound name refused: sub/chime"), std::string::npos) << text;
    EXPECT_NE(text.find("ESC Sequence bitmap name refused: /usr/share/x.bmp"), std::string::npos) << text;
    // A sound name of 260 bytes or more is not played at all.
    EXPECT_EQ(run("\x1bX%WAV:" + std::string(260, 'a') + "\x07"), std::vector<std::string>{});
    // With its terminating zero this name takes exactly 260 bytes, the longest that is played.
    EXPECT_EQ(run("\x1bX%WAV:" + std::string(259, 'a') + "\x07"),
              std::vector<std::string>{"wave '" + std::string(259, 'a') + "'"});
}

TEST_F(VtStringsTest, TextsAreCutToTheirBuffers) {
    run("\x1b]2;" + std::string(150, 'T') + "\x07");
    // 99 characters and the terminating zero remain of the 150. The font name below has the same
    // limit, and its size is still read from behind the cut name.
    EXPECT_EQ(std::string(Vt_screens[0]->window_title), std::string(99, 'T'));
    EXPECT_EQ(run("\x1b]50;" + std::string(150, 'F') + ";10\x07"),
              std::vector<std::string>{"font '" + std::string(99, 'F') + "' 10"});
    // The text after the % is kept up to 999 bytes. "TTS:" takes 4 of them, which leaves 995 to
    // speak.
    EXPECT_EQ(run("\x1bX%TTS:" + std::string(1200, 's') + "\x07"),
              std::vector<std::string>{"speak 0 '" + std::string(995, 's') + "'"});
    run("\x1bX%BTN:1;1;1;5;" + std::string(1200, 'c') + "\x07");
    // The same 999 bytes less 4 for "BTN:" and 8 for "1;1;1;5;", so 987 characters of caption
    // remain.
    EXPECT_EQ(button_caption, std::string(999 - 4 - 8, 'c'));
    // Control bytes are not part of a title.
    run("\x1b]2;A\x01" "B\x7f" "C\x07");
    EXPECT_EQ(std::string(Vt_screens[0]->window_title), "ABC");
}

TEST_F(VtStringsTest, ConfigRecordsAreLoggedMaskedAndApplied) {
    test_support::TempDir dir;
    const std::string log = dir.file("vt.log");
    SetLogSettings(0, 0xFFFFFFFF, log.c_str(), 1 << 20, 1);
    TerminalConfig* config = EnsureCurrentTerminalConfig();
    config->BeepsOff = 0;
    // Hex pairs: group 00, command 06, data 01.
    const std::string record_stream = "\x1bX%EP:000601\x9c";
    // Cut 0 stands for the whole stream; the others split it in two. The 13 bytes give 13 runs, a
    // number the line count at the end depends on.
    for (size_t cut = 0; cut < record_stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        // Put back each time, or a run that applied nothing would pass on the value left by the
        // one before.
        config->BeepsOff = 0;
        run(record_stream, cut ? std::vector<size_t>{cut} : std::vector<size_t>{});
        EXPECT_EQ(config->BeepsOff, 1) << "group 0 command 6 sets the beeps-off byte";
    }
    // Abandoned: a short record, a bad digit in the group and in the data.
    run("\x1bX%EP:000\x07\x1bX%EP:0G0601\x07\x1bX%ep:00060Z\x07");

    // A password-carrying command: its data never reach the log in clear.
    int group = -1;
    int command = -1;
    // Looks up the first command that counts as secret instead of naming one, so the test follows
    // the table. The outer loop stops as soon as a group is found.
    for (int g = 0; g < 11 && group < 0; ++g) {
        for (int c = 0; c < 256; ++c) {
            if (IsSecretConfigCommand(static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(c))) {
                group = g;
                command = c;
                break;
            }
        }
    }
    ASSERT_GE(group, 0);
    // The s after the command marks the data as plain text instead of hex pairs. The doubled %%
    // gives one % after formatting.
    run(FormatString("\x1bX%%EP:%02X%02XsZq9Secret\x07", group, command));
    const std::string text = test_support::ReadFileBytes(log);
    EXPECT_NE(text.find("ESC Sequence config command '00:06'"), std::string::npos) << text;
    EXPECT_NE(text.find("ESC Sequence config data:"), std::string::npos) << text;
    EXPECT_NE(text.find(FormatString("ESC Sequence config command '%02X:%02X'", group, command)), std::string::npos);
    EXPECT_EQ(text.find("Zq9Secret"), std::string::npos) << text;
    // The data could also leak as a hex dump. Zq9 is 5A 71 39, and raising the log to upper case
    // finds it in either spelling.
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(upper.find("5A 71 39"), std::string::npos) << text;
    // The abandoned records logged nothing: one line for each record applied.
    std::size_t lines = 0;
    for (std::size_t at = text.find("ESC Sequence config command"); at != std::string::npos;
         at = text.find("ESC Sequence config command", at + 1))
        ++lines;
    // 13 runs of the beep record and one secret record make 14 lines.
    EXPECT_EQ(lines, record_stream.size() + 1) << text;
}

TEST_F(VtStringsTest, TextRecordIsPassedWithItsTerminatingZero) {
    TerminalConfig* config = EnsureCurrentTerminalConfig();
    // 4/38: the answerback text, a terminated text of the record.
    run("\x1bX%EP:0426sHello\x07");
    // The command is given in hex: 26 is 38 in decimal.
    EXPECT_EQ(std::string(config->VtAnswerback), "Hello");
}

TEST_F(VtStringsTest, RandomStringsStayInRange) {
    // A fixed seed, so a failing round comes back in the next run.
    unsigned seed = 124;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after a short
        // period.
        return (seed >> 16) & 0x7FFF;
    };
    const std::string alphabet = "0123456789;?%:RX]$WAVBTNEPTSsa./\\\x1b\x07\x9c\x0d";
    // One session serves all the rounds, so a string left open by one round runs on into the next.
    session(0, 2);
    Vt_screens[0]->settings.esc_r_enabled = 1;
    for (int round = 0; round < 400; ++round) {
        std::string stream = "\x1b";
        stream += "RX]$"[next() % 4];
        const int n = static_cast<int>(next() % 60);
        for (int i = 0; i < n; ++i) stream += alphabet[next() % alphabet.size()];
        feed(0, stream);
        VtScreen* screen = Vt_screens[0];
        ASSERT_LE(screen->scan_terminator_len, 20);
        // A length below the size of the field means that the terminating zero lies inside it.
        ASSERT_LT(std::strlen(screen->window_title), sizeof screen->window_title);
    }
}

// The tones of ESC % T through the real sound service: one request in its
// queue, capped, and the parser back at once.
TEST_F(VtStringsTest, HugeToneRunReachesTheSoundServiceCappedAsOneRequest) {
    RecordingSoundSink sink;
    // The real queue function takes the place of the port's own, and the sink records what it
    // plays.
    Screen().Queue_tones = Queue_tones;
    EnsureCurrentTerminalConfig()->BeepsOff = 0;
    run("\x1b%9999;99;9999T");
    EXPECT_EQ(sink.Tones(), static_cast<std::size_t>(MAX_TONE_RUN));
    const std::vector<std::string> lines = sink.Lines();
    // A pause stands between each two tones, so n tones give 2n - 1 lines. The assertion also
    // guards the indexing below.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * MAX_TONE_RUN - 1));
    // 99 arrives as 9900, and a value of 9999 is held to 65535. Only the start of the line is
    // compared.
    EXPECT_EQ(lines[0].rfind("tone 65535 9900 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "pause 50");
}

}  // namespace
