// The host-profile editor as a user works it: the program on an X server of
// the test's own, keys pressed through the server (xdotool). A profile made
// from nothing is saved and kelvara connects on it by name; an existing list
// loses a deleted profile and gains a copy.
#include "x_server_run.h"

#include "foundation/host_profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace program_run;
using x_server_run::Child;
using x_server_run::spawn;
using x_server_run::wait_for_count;

class HostProfileEditorProgramTest : public x_server_run::XServerTest {
protected:
    void start_editor(const std::string& profiles) {
        editor_.pid = spawn({BIN_DIR + "/Ostrelle", profiles, "/cfg", "/langlocal", "/nomodem"},
                            {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"}, dir_.file("editor.out"));
        ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(editor_.pid), "--name",
                             "^Host Profiles$", "windowfocus", "--sync"}))
            << ReadFileBytes(dir_.file("tools.out")) << ReadFileBytes(dir_.file("editor.out"));
        ASSERT_TRUE(wait_for_focus("Host Profiles"));
    }
    // The keys go to the editor's window again: without a window manager the
    // focus is nobody's once a box closes.
    bool refocus_editor() {
        return xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(editor_.pid), "--name",
                        "^Host Profiles", "windowfocus", "--sync"});
    }
    // The editor's visible windows named "Host Profiles" (its box has the
    // window's title).
    std::vector<std::string> named_windows() {
        const std::string out = dir_.file("windows.out");
        ::unlink(out.c_str());
        Child tool;
        tool.pid = spawn({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(editor_.pid), "--name",
                          "^Host Profiles$"},
                         {"DISPLAY=" + display_}, out);
        tool.wait(SHORT_LIMIT);
        return lines_of(ReadFileBytes(out));
    }
    // Waits for the warning box over the window, closes it with Return and
    // gives the keys back to the window.
    // Both waits are woken by the server's reports of windows shown and hidden.
    bool close_box() {
        x_server_run::WindowEvents events(display_);
        std::vector<std::string> windows;
        if (!events.wait_until([&] { return (windows = named_windows()).size() >= 2; }, SHORT_LIMIT)) return false;
        // The box is the one mapped last.
        if (!xdotool({"windowfocus", "--sync", windows.back()}) || !key("Return")) return false;
        events.wait_until([&] { return named_windows().size() < 2; }, SHORT_LIMIT);
        return refocus_editor();
    }
    // The file once it holds `text`.
    static bool wait_for_text(const std::string& path, const std::string& text) {
        return wait_for_file_text(path, text, SHORT_LIMIT);
    }
    static std::string field(const HostProfile& node, const char* name) {
        return GetHostProfileFieldText(node, *FindHostProfileField(name));
    }
    Child editor_;
};

TEST_F(HostProfileEditorProgramTest, AProfileMadeInTheEditorConnects) {
    Host host;
    ASSERT_TRUE(start_host(host, dir_, write_program(dir_, "made by the editor\\r\\n")));
    const std::string profiles = dir_.file("profiles.dat");
    start_editor(profiles);
    // Add: the title marks the unsaved change and the new profile's first
    // field takes the keys.
    ASSERT_TRUE(key("alt+a"));
    ASSERT_TRUE(wait_for_focus("Host Profiles*"));
    ASSERT_TRUE(type("127.0.0.1"));
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(type("Made"));
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(type(std::to_string(host.port)));
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(type("VT220"));
    ASSERT_TRUE(key("alt+s"));
    // Saved: the mark goes.
    ASSERT_TRUE(wait_for_focus("Host Profiles"));
    ASSERT_TRUE(wait_for_text(profiles, "telnet_terminal_type=VT220")) << ReadFileBytes(profiles);
    screenshot("host_profile_editor.png");
    editor_.stop();

    const ProfileReadResult read = ReadProfilesText(ReadFileBytes(profiles));
    ASSERT_EQ(read.profiles.size(), 1u) << ReadFileBytes(profiles);
    EXPECT_EQ(field(*read.profiles[0], "server_alias_name"), "Made");
    EXPECT_EQ(field(*read.profiles[0], "server_ip_address"), "127.0.0.1");
    EXPECT_EQ(field(*read.profiles[0], "port_number"), std::to_string(host.port));

    // kelvara takes the saved file and connects on the profile by name.
    const Install install = make_install(dir_, host.port, "Made");
    WriteFileBytes(install.folder + "/Config/profiles.dat", ReadFileBytes(profiles));
    Child program;
    start_program(program, install, {"/profile", "Made"});
    EXPECT_TRUE(wait_for_count(install.log, "New emulation type", 1)) << ReadFileBytes(install.log);
}

TEST_F(HostProfileEditorProgramTest, DeleteAndCopyChangeTheSavedList) {
    const std::string profiles = dir_.file("profiles.dat");
    WriteFileBytes(profiles,
                   "[profile]\nserver_ip_address=10.0.0.1\nserver_alias_name=One\nport_number=2301\n"
                   "telnet_terminal_type=IBM-3278-2-E\n"
                   "[profile]\nserver_ip_address=10.0.0.2\nserver_alias_name=Two\nport_number=2302\n"
                   "telnet_terminal_type=VT220\n");
    start_editor(profiles);
    // The list has the focus with the first profile chosen: Down to "Two",
    // delete it, copy "One", save.
    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(key("alt+d"));
    ASSERT_TRUE(wait_for_focus("Host Profiles*"));
    ASSERT_TRUE(key("alt+c"));
    ASSERT_TRUE(key("alt+s"));
    ASSERT_TRUE(wait_for_text(profiles, "One (copy)")) << ReadFileBytes(profiles);
    const ProfileReadResult read = ReadProfilesText(ReadFileBytes(profiles));
    ASSERT_EQ(read.profiles.size(), 2u) << ReadFileBytes(profiles);
    EXPECT_EQ(field(*read.profiles[0], "server_alias_name"), "One");
    EXPECT_EQ(field(*read.profiles[1], "server_alias_name"), "One (copy)");
    for (const auto& node : read.profiles) {
        EXPECT_EQ(field(*node, "port_number"), "2301");
        EXPECT_EQ(field(*node, "telnet_terminal_type"), "IBM-3278-2-E");
    }
}

// A profile the program would refuse or dial wrongly is not saved: the box
// says what is wrong and names the field and its page (the editor also
// writes it to its output), and the fields reached by their keys mend it.
TEST_F(HostProfileEditorProgramTest, AnUnknownTerminalTypeAndAnEmptyPortAreRefusedUntilMended) {
    const std::string profiles = dir_.file("profiles.dat");
    const std::string original = "[profile]\nserver_ip_address=10.0.0.1\nserver_alias_name=Typo\nport_number=2301\n"
                                 "telnet_terminal_type=VT220VT220\n"
                                 "[profile]\nserver_ip_address=10.0.0.2\nserver_alias_name=NoPort\n"
                                 "telnet_terminal_type=VT100\n";
    WriteFileBytes(profiles, original);
    start_editor(profiles);
    const std::string out = dir_.file("editor.out");

    ASSERT_TRUE(key("alt+s"));
    ASSERT_TRUE(wait_for_text(out, "Not saved: Profile \"Typo\": \"VT220VT220\" is not a terminal type; choose one of "
                                   "the list. (Connection page: Terminal type)"))
        << ReadFileBytes(out);
    ASSERT_TRUE(close_box());
    ASSERT_TRUE(wait_for_focus("Host Profiles"));
    // Alt+T: the list of types; X chooses XTERM.
    ASSERT_TRUE(key("alt+t"));
    ASSERT_TRUE(type("X"));
    ASSERT_TRUE(wait_for_focus("Host Profiles*"));
    ASSERT_TRUE(key("alt+s"));
    ASSERT_TRUE(wait_for_text(out, "Not saved: Profile \"NoPort\" has no port number; give one from 1 to 65535 "
                                   "(Telnet is 23). (Connection page: Port)"))
        << ReadFileBytes(out);
    EXPECT_EQ(ReadFileBytes(profiles), original);
    ASSERT_TRUE(close_box());
    ASSERT_TRUE(wait_for_focus("Host Profiles*"));
    // The refused profile is the one shown: Alt+P reaches its port.
    ASSERT_TRUE(key("alt+p"));
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(type("2323"));
    ASSERT_TRUE(key("alt+s"));
    ASSERT_TRUE(wait_for_focus("Host Profiles"));
    ASSERT_TRUE(wait_for_text(profiles, "port_number=2323")) << ReadFileBytes(profiles);
    screenshot("host_profile_editor_mended.png");
    editor_.stop();
    const ProfileReadResult read = ReadProfilesText(ReadFileBytes(profiles));
    ASSERT_EQ(read.profiles.size(), 2u) << ReadFileBytes(profiles);
    EXPECT_EQ(field(*read.profiles[0], "telnet_terminal_type"), "XTERM");
    EXPECT_EQ(field(*read.profiles[1], "port_number"), "2323");
}

// A profile of the file that the program cannot use (port 70000) is not lost
// by the editor: it is listed after the others with the port left empty, the
// box at the start says why, Save refuses it naming the field, and once the
// port is given both profiles are saved.
TEST_F(HostProfileEditorProgramTest, AProfileThatCannotBeUsedIsKeptUntilItsFieldIsCorrected) {
    const std::string profiles = dir_.file("profiles.dat");
    WriteFileBytes(profiles, "[profile]\nserver_ip_address=10.0.0.1\nserver_alias_name=Good\nport_number=2301\n"
                             "telnet_terminal_type=VT220\n"
                             "[profile]\nserver_ip_address=10.0.0.2\nserver_alias_name=Broken\nport_number=70000\n"
                             "telnet_terminal_type=VT100\n");
    start_editor(profiles);
    ASSERT_TRUE(close_box());
    ASSERT_TRUE(wait_for_focus("Host Profiles"));
    const std::string out = dir_.file("editor.out");
    ASSERT_TRUE(key("alt+s"));
    ASSERT_TRUE(wait_for_text(out, "Not saved: Profile \"Broken\" has no port number; give one from 1 to 65535 "
                                   "(Telnet is 23). (Connection page: Port)"))
        << ReadFileBytes(out);
    screenshot("host_profile_editor_unusable_profile.png");
    ASSERT_TRUE(close_box());
    ASSERT_TRUE(wait_for_focus("Host Profiles"));
    ASSERT_TRUE(key("alt+p"));
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(type("2302"));
    ASSERT_TRUE(key("alt+s"));
    ASSERT_TRUE(wait_for_text(profiles, "port_number=2302")) << ReadFileBytes(profiles);
    editor_.stop();
    const ProfileReadResult read = ReadProfilesText(ReadFileBytes(profiles));
    ASSERT_EQ(read.profiles.size(), 2u) << ReadFileBytes(profiles);
    EXPECT_TRUE(read.refused.empty());
    EXPECT_EQ(field(*read.profiles[0], "server_alias_name"), "Good");
    EXPECT_EQ(field(*read.profiles[1], "server_alias_name"), "Broken");
    EXPECT_EQ(field(*read.profiles[1], "server_ip_address"), "10.0.0.2");
    EXPECT_EQ(field(*read.profiles[1], "telnet_terminal_type"), "VT100");
}

// The code pages are offered by number and name: a UTF-8 host is made by
// choosing "65001  Unicode (UTF-8)" as the host's page and 858 as the display
// page, each reached by its key and found by typing its number.
TEST_F(HostProfileEditorProgramTest, CodePagesAreChosenByNameForAUtf8Host) {
    const std::string profiles = dir_.file("profiles.dat");
    WriteFileBytes(profiles, "[profile]\nserver_ip_address=10.0.0.1\nserver_alias_name=Linux\nport_number=23\n"
                             "telnet_terminal_type=XTERM\n");
    start_editor(profiles);
    ASSERT_TRUE(key("alt+h"));
    ASSERT_TRUE(type("65001"));
    ASSERT_TRUE(wait_for_focus("Host Profiles*"));
    ASSERT_TRUE(key("alt+y"));
    ASSERT_TRUE(type("858"));
    screenshot("host_profile_editor_code_pages.png");
    ASSERT_TRUE(key("alt+s"));
    ASSERT_TRUE(wait_for_focus("Host Profiles"));
    ASSERT_TRUE(wait_for_text(profiles, "nConversionType=65001")) << ReadFileBytes(profiles);
    editor_.stop();
    const ProfileReadResult read = ReadProfilesText(ReadFileBytes(profiles));
    ASSERT_EQ(read.profiles.size(), 1u) << ReadFileBytes(profiles);
    EXPECT_EQ(field(*read.profiles[0], "nConversionType"), "65001");
    EXPECT_EQ(field(*read.profiles[0], "nCodePage"), "858");
}

// On a small screen the editor opens inside it, as wide as the screen
// allows; on a large one wide enough for every page's labels and fields.
class SmallScreenHostProfileEditorTest : public HostProfileEditorProgramTest {
protected:
    void SetUp() override {
        screen_ = "800x600x24";
        HostProfileEditorProgramTest::SetUp();
    }
};

// The editor's window: x, y, width and height on the screen.
std::vector<int> window_geometry(const std::string& display, pid_t pid, const std::string& out) {
    ::unlink(out.c_str());
    Child tool;
    tool.pid = spawn({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Host Profiles$",
                      "getwindowgeometry", "--shell"},
                     {"DISPLAY=" + display}, out);
    tool.wait(SHORT_LIMIT);
    std::map<std::string, int> values;
    for (const std::string& line : lines_of(ReadFileBytes(out))) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && line.compare(0, equals, "WINDOW") != 0 && line.compare(0, equals, "SCREEN") != 0)
            values[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
    }
    if (values.size() < 4) return {};
    return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

TEST_F(SmallScreenHostProfileEditorTest, TheEditorOpensWithinTheScreen) {
    start_editor(dir_.file("profiles.dat"));
    const std::vector<int> g = window_geometry(display_, editor_.pid, dir_.file("geometry.out"));
    ASSERT_EQ(g.size(), 4u) << ReadFileBytes(dir_.file("geometry.out"));
    screenshot("host_profile_editor_800x600.png");
    EXPECT_GE(g[0], 0);
    EXPECT_GE(g[1], 0);
    EXPECT_LE(g[0] + g[2], 800);
    EXPECT_LE(g[1] + g[3], 600);
}

TEST_F(HostProfileEditorProgramTest, TheEditorOpensWithinTheScreenWideEnoughForItsFields) {
    start_editor(dir_.file("profiles.dat"));
    ASSERT_TRUE(key("alt+a"));
    ASSERT_TRUE(wait_for_focus("Host Profiles*"));
    const std::vector<int> g = window_geometry(display_, editor_.pid, dir_.file("geometry.out"));
    ASSERT_EQ(g.size(), 4u) << ReadFileBytes(dir_.file("geometry.out"));
    screenshot("host_profile_editor_opened.png");
    EXPECT_GE(g[0], 0);
    EXPECT_GE(g[1], 0);
    EXPECT_LE(g[0] + g[2], 1280);
    EXPECT_LE(g[1] + g[3], 1024);
    // Wider than the fixed size it once opened at, whose value column was cut.
    EXPECT_GT(g[2], 760);
}

// Escape closes the editor as Close does: at once when nothing changed; with
// a change it asks first, and Return (Save, the box's default) saves the
// list before the window goes.
TEST_F(HostProfileEditorProgramTest, EscapeClosesTheEditorAskingToSaveAChange) {
    const std::string profiles = dir_.file("profiles.dat");
    WriteFileBytes(profiles, "[profile]\nserver_ip_address=10.0.0.1\nserver_alias_name=One\nport_number=2301\n"
                             "telnet_terminal_type=VT220\n");
    start_editor(profiles);
    ASSERT_TRUE(key("Escape"));
    EXPECT_EQ(editor_.wait(SHORT_LIMIT), 0) << ReadFileBytes(dir_.file("editor.out"));

    start_editor(profiles);
    ASSERT_TRUE(key("alt+c"));
    ASSERT_TRUE(wait_for_focus("Host Profiles*"));
    ASSERT_TRUE(key("Escape"));
    // The question box bears the plain title; the window's has the mark.
    // ("--all": a window meeting every condition, not any one of them.)
    const std::string out = dir_.file("boxes.out");
    x_server_run::WindowEvents events(display_);
    std::vector<std::string> boxes;
    ASSERT_TRUE(events.wait_until(
        [&] {
            ::unlink(out.c_str());
            Child tool;
            tool.pid = spawn({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(editor_.pid),
                              "--name", "^Host Profiles$"},
                             {"DISPLAY=" + display_}, out);
            tool.wait(SHORT_LIMIT);
            return !(boxes = lines_of(ReadFileBytes(out))).empty();
        },
        SHORT_LIMIT));
    screenshot("host_profile_editor_escape_question.png");
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", boxes.back()}));
    // The keys go to the box once it holds the focus.
    ASSERT_TRUE(wait_for_focus("Host Profiles"));
    ASSERT_TRUE(key("Return"));
    EXPECT_EQ(editor_.wait(SHORT_LIMIT), 0) << ReadFileBytes(dir_.file("editor.out"));
    EXPECT_NE(ReadFileBytes(profiles).find("One (copy)"), std::string::npos) << ReadFileBytes(profiles);
}

// Run from a build's bin/ there is no Config folder: Save makes it, and
// where it cannot, says why.
TEST_F(HostProfileEditorProgramTest, SaveMakesAMissingConfigFolderOrSaysWhyNot) {
    struct Case {
        const char* name;
        const char* path;
        const char* reason;  // null: saved
    };
    const Case cases[] = {
        {"Config missing", "bin/Config/profiles.dat", nullptr},
        {"its parent missing too", "missing/Config/profiles.dat", "No such file or directory"},
    };
    ::mkdir(dir_.file("bin").c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string profiles = dir_.file(c.path);
        start_editor(profiles);
        ASSERT_TRUE(key("alt+a"));
        ASSERT_TRUE(wait_for_focus("Host Profiles*"));
        ASSERT_TRUE(type("127.0.0.1"));
        ASSERT_TRUE(key("Tab"));
        ASSERT_TRUE(type("Mine"));
        ASSERT_TRUE(key("alt+s"));
        if (!c.reason) {
            ASSERT_TRUE(wait_for_focus("Host Profiles"));
            EXPECT_TRUE(wait_for_text(profiles, "server_alias_name=Mine")) << ReadFileBytes(profiles);
            struct stat folder {};
            ASSERT_EQ(::stat(dir_.file("bin/Config").c_str(), &folder), 0);
            EXPECT_EQ(folder.st_mode & 077, 0u);
        } else {
            const std::string folder = profiles.substr(0, profiles.rfind('/'));
            const std::string out = dir_.file("editor.out");
            EXPECT_TRUE(wait_for_text(out, "Not saved: \"" + profiles + "\" cannot be written: the folder \"" +
                                               folder + "\" cannot be made: " + c.reason + "."))
                << ReadFileBytes(out);
            screenshot("host_profile_editor_cannot_write.png");
            EXPECT_NE(::access(profiles.c_str(), F_OK), 0);
        }
        editor_.stop();
    }
}

}  // namespace
