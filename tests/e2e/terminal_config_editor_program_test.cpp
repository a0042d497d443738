// The emulation-parameters editor as a user works it: the program on an X
// server of the test's own, keys pressed through the server (xdotool). A
// setting found by typing its name is changed and saved; every other command
// of the file stays, in its place; kelvara reads the saved file.
#include "x_server_run.h"

#include "foundation/config_command.h"
#include "foundation/config_command_catalog.h"
#include "foundation/terminal_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace program_run;
using x_server_run::Child;
using x_server_run::spawn;

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

class TerminalConfigEditorProgramTest : public x_server_run::XServerTest {
protected:
    void start_editor(const std::string& file) {
        editor_.pid = spawn({BIN_DIR + "/Pendrass", file}, {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"},
                            dir_.file("editor.out"));
        ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(editor_.pid), "--name",
                             "^Emulation Parameters$", "windowfocus", "--sync"}))
            << ReadFileBytes(dir_.file("tools.out")) << ReadFileBytes(dir_.file("editor.out"));
        ASSERT_TRUE(wait_for_focus("Emulation Parameters"));
    }
    Child editor_;
};

TEST_F(TerminalConfigEditorProgramTest, ASettingFoundByNameIsSavedAndTheRestKept) {
    const std::vector<ConfigCommandRecord> before = {
        {0, 109, B({1})},                               // UnderlineInputFields on
        {0, 128, B({0x0D, 0x00, 2, 'h', 'i'})},         // a key macro: carried as bytes
        {0, 7, B({0xE8, 0x03, 0, 0})},                  // BeepFrequencyHz 1000
    };
    std::string file, error;
    ASSERT_TRUE(FormatTerminalConfigFile(before, &file, &error)) << error;
    const std::string path = dir_.file("TERMCFG.BIN");
    WriteFileBytes(path, file);
    start_editor(path);

    // Typing a name finds the setting; Alt+V goes to its value.
    ASSERT_TRUE(type("UnderlineInput"));
    ASSERT_TRUE(key("alt+v"));
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(type("0"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(wait_for_focus("Emulation Parameters*"));
    // A value past the field's limit is refused and changes nothing.
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(type("256"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(key("alt+s"));
    ASSERT_TRUE(wait_for_focus("Emulation Parameters"));
    screenshot("terminal_config_editor.png");
    editor_.stop();

    std::vector<ConfigCommandRecord> after;
    ASSERT_TRUE(ParseTerminalConfigFile(ReadFileBytes(path), &after, &error)) << error;
    std::vector<ConfigCommandRecord> expected = before;
    expected[0].data = B({0});
    EXPECT_EQ(after, expected);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // What the program makes of the saved file.
    auto record = std::make_unique<TerminalConfig>();
    ResetTerminalConfig(record.get());
    LoadTerminalConfigFile(record.get(), path.c_str());
    EXPECT_EQ(record->UnderlineInputFields, 0);
    EXPECT_EQ(record->BeepFrequencyHz, 1000u);
}

// Escape closes the editor as Close does: at once when nothing changed; with
// a change it asks first, and Return (Save, the box's default) saves before
// the window goes.
TEST_F(TerminalConfigEditorProgramTest, EscapeClosesTheEditorAskingToSaveAChange) {
    std::string file, error;
    ASSERT_TRUE(FormatTerminalConfigFile({{0, 109, B({1})}}, &file, &error)) << error;
    const std::string path = dir_.file("TERMCFG.BIN");
    WriteFileBytes(path, file);
    start_editor(path);
    ASSERT_TRUE(key("Escape"));
    EXPECT_EQ(editor_.wait(SHORT_LIMIT), 0) << ReadFileBytes(dir_.file("editor.out"));

    start_editor(path);
    ASSERT_TRUE(type("UnderlineInput"));
    ASSERT_TRUE(key("alt+v"));
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(type("0"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(wait_for_focus("Emulation Parameters*"));
    ASSERT_TRUE(key("Escape"));
    // The question box bears the plain title; the window's has the mark.
    const std::string out = dir_.file("boxes.out");
    x_server_run::WindowEvents events(display_);
    std::vector<std::string> boxes;
    ASSERT_TRUE(events.wait_until(
        [&] {
            ::unlink(out.c_str());
            Child tool;
            // "--all": a window meeting every condition, not any one of them.
            tool.pid = spawn({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(editor_.pid),
                              "--name", "^Emulation Parameters$"},
                             {"DISPLAY=" + display_}, out);
            tool.wait(SHORT_LIMIT);
            return !(boxes = lines_of(ReadFileBytes(out))).empty();
        },
        SHORT_LIMIT));
    screenshot("terminal_config_editor_escape_question.png");
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", boxes.back()}));
    // The keys go to the box once it holds the focus.
    ASSERT_TRUE(wait_for_focus("Emulation Parameters"));
    ASSERT_TRUE(key("Return"));
    EXPECT_EQ(editor_.wait(SHORT_LIMIT), 0) << ReadFileBytes(dir_.file("editor.out"));
    std::vector<ConfigCommandRecord> after;
    ASSERT_TRUE(ParseTerminalConfigFile(ReadFileBytes(path), &after, &error)) << error;
    EXPECT_EQ(after, (std::vector<ConfigCommandRecord>{{0, 109, B({0})}}));
}

// A user looking for the cookie setting types what it does: Find shows
// WebOption15 (8/15) with its meaning, and the value set there is 8/15's.
TEST_F(TerminalConfigEditorProgramTest, FindingCookieReachesTheCookieSetting) {
    const std::vector<ConfigCommandRecord> before = {{0, 109, B({1})}};
    std::string file, error;
    ASSERT_TRUE(FormatTerminalConfigFile(before, &file, &error)) << error;
    const std::string path = dir_.file("TERMCFG.BIN");
    WriteFileBytes(path, file);
    start_editor(path);

    ASSERT_TRUE(key("ctrl+f"));
    ASSERT_TRUE(type("cookie"));
    ASSERT_TRUE(key("alt+v"));
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(type("0"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(wait_for_focus("Emulation Parameters*"));
    // The list as found: the cookie settings, the chosen one's meaning below.
    screenshot("terminal_config_editor_find_cookie.png");
    ASSERT_TRUE(key("alt+s"));
    ASSERT_TRUE(wait_for_focus("Emulation Parameters"));
    editor_.stop();

    std::vector<ConfigCommandRecord> after;
    ASSERT_TRUE(ParseTerminalConfigFile(ReadFileBytes(path), &after, &error)) << error;
    std::vector<ConfigCommandRecord> expected = before;
    expected.push_back({8, 15, B({0})});
    EXPECT_EQ(after, expected);
}

// Run from a build's bin/ there is no Config folder: Save makes it. Where
// it cannot, the reason is given.
TEST_F(TerminalConfigEditorProgramTest, SaveMakesAMissingConfigFolderOrSaysWhyNot) {
    const std::string path = dir_.file("Config/TERMCFG.BIN");
    start_editor(path);
    ASSERT_TRUE(type("UnderlineInput"));
    ASSERT_TRUE(key("alt+v"));
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(type("0"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(wait_for_focus("Emulation Parameters*"));
    ASSERT_TRUE(key("alt+s"));
    ASSERT_TRUE(wait_for_focus("Emulation Parameters"));
    editor_.stop();
    std::vector<ConfigCommandRecord> after;
    std::string error;
    ASSERT_TRUE(ParseTerminalConfigFile(ReadFileBytes(path), &after, &error)) << error;
    EXPECT_EQ(after, (std::vector<ConfigCommandRecord>{{0, 109, B({0})}}));

    // A folder whose parent is missing is not made: the box says why.
    const std::string nowhere = dir_.file("missing/Config/TERMCFG.BIN");
    start_editor(nowhere);
    ASSERT_TRUE(type("UnderlineInput"));
    ASSERT_TRUE(key("alt+v"));
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(type("0"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(wait_for_focus("Emulation Parameters*"));
    ASSERT_TRUE(key("alt+s"));
    const std::string out = dir_.file("editor.out");
    EXPECT_TRUE(wait_for_file_text(out,
                                   "Not saved: \"" + nowhere + "\" cannot be written: the folder \"" +
                                       dir_.file("missing/Config") + "\" cannot be made: No such file or directory.",
                                   SHORT_LIMIT))
        << ReadFileBytes(out);
    screenshot("terminal_config_editor_cannot_write.png");
    editor_.stop();
    EXPECT_NE(::access(nowhere.c_str(), F_OK), 0);
}

TEST_F(TerminalConfigEditorProgramTest, ADamagedFileIsNotOpenedForWriting) {
    const std::string path = dir_.file("TERMCFG.BIN");
    // The command claims nine bytes of data; the file holds two.
    const std::string damaged = TerminalConfigFileHeader(5) + B({0, 9, 109, 1, 2});
    WriteFileBytes(path, damaged);
    editor_.pid = spawn({BIN_DIR + "/Pendrass", path}, {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"},
                        dir_.file("editor.out"));
    ASSERT_TRUE(wait_for_focus("Emulation Parameters"));
    screenshot("terminal_config_editor_damaged.png");
    ASSERT_TRUE(key("Return"));
    EXPECT_EQ(editor_.wait(SHORT_LIMIT), 1);
    EXPECT_EQ(ReadFileBytes(path), damaged);
}

}  // namespace
