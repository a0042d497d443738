// The login-options menu on a VT session, driven key by key through the
// pending-input queue and the emulator's idle pass, and TERMINFO.DAT: its
// 303-byte image, its mode, short and unterminated files, and a password
// that never reaches a screen cell or the log.

#include "host_test_support.h"

#include "support/recording_sound_sink.h"
#include "terminal/emulator.h"
#include "terminal/login_options.h"

#include <sys/stat.h>

#include <cstring>
#include <random>

using host_test::HostTest;

namespace {

// Typed as the password in the save test. The leak checks search for its first three characters
// only, so a partly shown or partly logged password is found as well.
constexpr const char* PASSWORD = "s3cretPW";

// Gives a VT session its own configuration folder inside the test's home and an emulator whose
// idle pass takes the queued keys. Tests work on the global Login_record and on TERMINFO.DAT in
// that folder.
class LoginOptionsTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        set_type(0, EMULATION_VTHP);
        config_ = home_.path() + "/Config";
        ASSERT_TRUE(CreateOneDirectory(config_));
        // Allocated with calloc because Config_path is released with std::free, as the test with
        // the missing folder does before it sets another path.
        Config_path = static_cast<char*>(std::calloc(PROGRAM_PATH_SIZE, 1));
        std::snprintf(Config_path, PROGRAM_PATH_SIZE, "%s", config_.c_str());
        emulator_ = std::make_unique<CEmulator>(nullptr, 0);
    }
    void TearDown() override {
        // The emulator goes before the base class takes down the sessions and the screen it works
        // with.
        emulator_.reset();
        HostTest::TearDown();
    }
    // Queues the keys and runs idle passes until the menu took them all,
    // checking after every pass that no cell holds the password.
    void type(const std::string& keys) {
        for (char key : keys) {
            // The cast to BYTE keeps a character above 0x7F from being sign-extended into a
            // different key code.
            ASSERT_TRUE(Append_key(static_cast<BYTE>(key), INPUT_KEY, 0));
            emulator_->OnIdle();
            ASSERT_FALSE(Key_available());
            expect_no_password_on_screen();
        }
    }
    void expect_no_password_on_screen() {
        for (const std::string& line : ScreenText(*screen_)) {
            ASSERT_EQ(std::string::npos, line.find("s3c")) << line;
        }
    }
    // The first rows of the screen, trailing blanks removed.
    std::vector<std::string> rows_trimmed(int count) {
        std::vector<std::string> out = rows(0, count);
        // On a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
        // line is erased and compares equal to "".
        for (std::string& line : out) line.erase(line.find_last_not_of(' ') + 1);
        return out;
    }
    std::string terminfo() { return test_support::ReadFileBytes(config_ + "/TERMINFO.DAT"); }
    // Reads at most one field's length, so a field without a terminator yields its own bytes and
    // does not run on into the next.
    std::string field(int n) { return std::string(Login_record[n], strnlen(Login_record[n], LOGIN_RECORD_FIELD_SIZE)); }

    std::string config_;
    std::unique_ptr<CEmulator> emulator_;
};

TEST_F(LoginOptionsTest, PagesAsPictures) {
    // The stored fields end in a carriage return, which the pages do not show: the name appears as
    // " bob", and the eight characters of the password appear as eight asterisks.
    std::strcpy(Login_record[0], "bob\r");
    std::strcpy(Login_record[1], "s3cretPW\r");
    Enter_login_options_menu();
    EXPECT_EQ(MODAL_LOGIN_OPTIONS, Modal_state);
    EXPECT_EQ(0, Terminal_display_active);
    EXPECT_EQ((std::vector<std::string>{"  EMULATION CONFIG", "", "(L) Login Options", "", "", "    'Q' to QUIT"}),
              rows_trimmed(6));
    type("l");
    EXPECT_EQ((std::vector<std::string>{"   LOGIN OPTIONS", "", "1. User Name", "2. User Password", "3. User Command",
                                        "", "", "    'Q' to QUIT"}),
              rows_trimmed(8));
    type("1");
    EXPECT_EQ((std::vector<std::string>{"   USER NAME", "", "Current:", " bob", "Enter Name:", ">"}), rows_trimmed(6));
    // The literal is split because a hex escape takes every hex digit that follows; written as
    // one, the 2 would become part of the escape.
    type("\x1b" "2");
    EXPECT_EQ((std::vector<std::string>{"   PASSWORD", "", "Current:", " ********", "Enter Name:", ">"}),
              rows_trimmed(6));
    type("ab");
    EXPECT_EQ(">**", rows_trimmed(6)[5]);
    type("\x1b" "q" "q" "n");
    EXPECT_EQ(MODAL_NONE, Modal_state);
    EXPECT_EQ(1, Terminal_display_active);
}

// Escape goes back a page wherever the menu waits, so a few of them always
// lead out: the save question takes it as No.
TEST_F(LoginOptionsTest, EscapeLeadsOutFromEveryPage) {
    // Each string has one Escape for every page on the way back, plus one to answer the save
    // question. From an entry page that makes four: to the options, to the main page, to the
    // question, and No.
    const struct {
        const char* name;
        const char* keys;
    } cases[] = {
        {"the main page", "\x1b\x1b"},
        {"the options page", "l\x1b\x1b\x1b"},
        {"an entry page", "l2ab\x1b\x1b\x1b\x1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_sounds();
        RecordingSoundSink sounds;
        Enter_login_options_menu();
        type(c.keys);
        EXPECT_EQ(MODAL_NONE, Modal_state);
        EXPECT_EQ(1, Terminal_display_active);
        EXPECT_EQ(0u, sounds.ErrorBeeps());
    }
}

struct MenuCase {
    const char* name;
    const char* keys;       // from the main page
    int field;              // the field checked afterwards
    std::string expected;   // its bytes up to the terminator
    std::size_t beeps;
};

TEST_F(LoginOptionsTest, EntryCases) {
    // The keys are traced from the main page: "l1" opens the name entry, and in "abd\bc" the
    // backspace removes the d, leaving "abc". Seventeen letters store sixteen, and the extra one
    // beeps. Stored values keep the carriage return.
    const MenuCase cases[] = {
        {"seventeen characters store sixteen and beep once", "l1ABCDEFGHIJKLMNOPQ\r", 0, "ABCDEFGHIJKLMNOP\r", 1},
        {"abc then CR", "l1abc\r", 0, "abc\r", 0},
        {"Escape on page 4 keeps the old command", "l3new\x1b", 2, "menu\r", 0},
        {"backspace removes the last character", "l1abd\bc\r", 0, "abc\r", 0},
        {"backspace on an empty entry beeps", "l1\bx\r", 0, "x\r", 1},
        {"a key outside the printable range beeps", "l1a\x01" "b\r", 0, "ab\r", 1},
        {"other keys on the main page beep", "xl1z\r", 0, "z\r", 1},
        {"the password is stored as typed", "l2s3cretPW\r", 1, "s3cretPW\r", 0},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(Login_record, 0, sizeof Login_record);
        std::strcpy(Login_record[2], "menu\r");
        Reset_sounds();
        RecordingSoundSink sounds;
        Enter_login_options_menu();
        type(c.keys);
        // Checked before the menu is left, because leaving without saving reads the record again
        // and would wipe the typed value.
        EXPECT_EQ(c.expected, field(c.field));
        EXPECT_EQ(c.beeps, sounds.ErrorBeeps());
        // Back to the main page and out without saving: no file, so the
        // record is cleared.
        type("q" "q" "n");
        EXPECT_EQ(MODAL_NONE, Modal_state);
        EXPECT_EQ("", field(c.field));
    }
}

TEST_F(LoginOptionsTest, SavedFileIsTheRecordByteForByteWithModeSixHundred) {
    const std::string log_file = JoinPath(home_.path(), "core.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    Enter_login_options_menu();
    type("l1bob\r2");
    type(PASSWORD);
    type("\r3menu\rqqy");
    EXPECT_EQ(MODAL_NONE, Modal_state);
    // The expected file is three fields of 101 bytes, 100 for the text and one for the terminator,
    // which puts them at offsets 0, 101 and 202 and makes 303 in all. Unused bytes must be zero.
    std::string image(LOGIN_RECORD_SIZE, '\0');
    std::memcpy(&image[0], "bob\r", 4);
    std::memcpy(&image[101], "s3cretPW\r", 9);
    std::memcpy(&image[202], "menu\r", 5);
    EXPECT_EQ(image, terminfo());
    struct stat info {};
    ASSERT_EQ(0, stat((config_ + "/TERMINFO.DAT").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);

    // N restores what the file holds.
    Enter_login_options_menu();
    // The new name is typed but not saved, so answering n has to bring back the name and the
    // password from the file written above.
    type("l1other\rqqn");
    EXPECT_EQ("bob\r", field(0));
    EXPECT_EQ("s3cretPW\r", field(1));
    expect_no_password_on_screen();
    EXPECT_EQ(std::string::npos, test_support::ReadFileBytes(log_file).find("s3c"));
}

TEST_F(LoginOptionsTest, AFileThatCannotBeWrittenIsReportedOnTheScreen) {
    std::free(Config_path);
    Config_path = static_cast<char*>(std::calloc(PROGRAM_PATH_SIZE, 1));
    // Points into a folder that does not exist, so creating the file fails while the menu itself
    // works as usual.
    std::snprintf(Config_path, PROGRAM_PATH_SIZE, "%s", (config_ + "/missing/folder").c_str());
    Reset_sounds();
    RecordingSoundSink sounds;
    Enter_login_options_menu();
    type("l1bob\rqq");
    // The answer taken by the menu's own step, so that the screen is read
    // before the next idle pass redraws the session.
    ASSERT_TRUE(Append_key('y', INPUT_KEY, 0));
    EXPECT_TRUE(Login_options_menu_key());
    EXPECT_EQ(1u, sounds.ErrorBeeps());
    EXPECT_EQ((std::vector<std::string>{"  UNABLE TO CREATE", " TERMINAL INFO FILE", "", "  PRESS ANY KEY..."}),
              rows_trimmed(4));
    EXPECT_EQ("bob\r", field(0));  // kept in memory
    EXPECT_EQ(MODAL_NONE, Modal_state);
}

struct FileCase {
    const char* name;
    std::string bytes;
    // True only when a whole record could be read. A short file gives false, but the bytes it had
    // are still kept in the record.
    bool result;
    std::vector<std::string> fields;
};

TEST_F(LoginOptionsTest, ReadingTerminfoFiles) {
    std::string full(LOGIN_RECORD_SIZE, '\0');
    std::memcpy(&full[0], "u\r", 2);
    std::memcpy(&full[101], "p\r", 2);
    std::memcpy(&full[202], "c\r", 2);
    const FileCase cases[] = {
        {"a whole record", full, true, {"u\r", "p\r", "c\r"}},
        {"a short file keeps the bytes read", std::string("usr\r") + std::string(97, '\0') + "pa", false,
         {"usr\r", "pa", ""}},
        {"a file without terminators: each field ends at its last byte", std::string(LOGIN_RECORD_SIZE, 'A'), true,
         {std::string(100, 'A'), std::string(100, 'A'), std::string(100, 'A')}},
        {"a longer file: the record's bytes only", full + "trailing", true, {"u\r", "p\r", "c\r"}},
        {"an empty file", "", false, {"", "", ""}},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fills the record with a visible letter first, so that bytes the read neither loads nor
        // clears show up in the comparison.
        std::memset(Login_record, 'x', sizeof Login_record);
        test_support::WriteFileBytes(config_ + "/TERMINFO.DAT", c.bytes);
        EXPECT_EQ(c.result, Read_terminfo_file());
        for (int n = 0; n < 3; ++n) {
            // The last byte of each field must be zero whatever the file holds. From 303 letters A
            // each field therefore keeps 100, and its 101st byte becomes the terminator.
            EXPECT_EQ(0, Login_record[n][LOGIN_RECORD_FIELD_SIZE - 1]);
            EXPECT_EQ(c.fields[static_cast<std::size_t>(n)], field(n));
        }
    }
    DeleteFilePath(config_ + "/TERMINFO.DAT");
    std::memset(Login_record, 'x', sizeof Login_record);
    EXPECT_FALSE(Read_terminfo_file());
    EXPECT_EQ("", field(0));
}

// Random file contents and lengths: every field stays terminated inside the
// record (the sanitizers see any read past it).
TEST_F(LoginOptionsTest, RandomFilesStayInsideTheRecord) {
    // The fixed seed makes every run use the same files, so a failure can be repeated.
    std::mt19937 random(166);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 399, on both sides of the 303-byte record, and about a quarter of
        // the bytes are zero, so terminators fall at random places.
        std::string bytes(random() % 400, '\0');
        for (char& b : bytes) b = static_cast<char>(random() % 4 == 0 ? 0 : 1 + random() % 255);
        test_support::WriteFileBytes(config_ + "/TERMINFO.DAT", bytes);
        EXPECT_EQ(bytes.size() >= LOGIN_RECORD_SIZE, Read_terminfo_file());
        for (int n = 0; n < 3; ++n) ASSERT_LT(std::strlen(Login_record[n]), std::size_t{LOGIN_RECORD_FIELD_SIZE});
    }
}

TEST_F(LoginOptionsTest, AFileReadableByOthersIsLoggedOnce) {
    const std::string log_file = JoinPath(home_.path(), "core.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    const std::string path = config_ + "/TERMINFO.DAT";
    test_support::WriteFileBytes(path, std::string(LOGIN_RECORD_SIZE, '\0'));
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
    Read_terminfo_file();
    // The second read meets the same file mode but must not log it again; the search after the
    // first hit checks that.
    Read_terminfo_file();
    const std::string log = test_support::ReadFileBytes(log_file);
    const std::size_t first = log.find("readable by other users");
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, log.find("readable by other users", first + 1));
}

TEST_F(LoginOptionsTest, AWebSessionHasNoMenu) {
    Session_table[0]->emulation_type = EMULATION_WEB;
    Enter_login_options_menu();
    EXPECT_EQ(MODAL_NONE, Modal_state);
    Session_table[0]->emulation_type = EMULATION_VTHP;
}

}  // namespace
