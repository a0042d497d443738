// Web sessions through the real program: kelvara on a WEB profile whose
// start address is served by tools/hosts/web_host.py on 127.0.0.1 (or is a
// file of the test's folder), run offscreen and driven by a key script. The
// pages are drawn by the web engine offscreen; the pictures stay in the
// build's screenshots folder, to be looked at.
#include "picture_checks.h"
#include "program_run.h"
#include "scripts_run.h"
#include "support/tls_peers.h"
#include "web_program_run.h"

#include "../script/script_builders.h"
#include "script/script_model.h"
#include "script/script_store.h"

#include <gtest/gtest.h>

#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {
using namespace program_run;
using namespace web_program_run;
using namespace script_test;

constexpr std::uint32_t RETURN = 4;
constexpr std::uint32_t WHILE_NOT = 14;
constexpr std::uint32_t END_WHILE = 15;
constexpr std::uint32_t DELAY = 27;
constexpr std::uint32_t BUTTON_CREATE_VIEW = 32;
constexpr std::uint32_t STRING_COMBINE = 66;
constexpr std::uint32_t WEB_NAVIGATE = 136;

// SCRIPTS.BIN of the install folder with the one script, as the store writes it.
bool write_scripts(const Install& install, const ScriptRecord* script) {
    std::string image;
    if (!Build_scripts_image(script, nullptr, &image)) return false;
    const std::string path = install.folder + "/Config/SCRIPTS.BIN";
    WriteFileBytes(path, image);
    return ::chmod(path.c_str(), 0600) == 0;
}

// The same with several scripts, in the order given.
bool write_scripts(const Install& install, const std::vector<ScriptRecord*>& scripts) {
    for (std::size_t i = 0; i + 1 < scripts.size(); ++i) scripts[i]->next = scripts[i + 1];
    const bool written = write_scripts(install, scripts.front());
    for (ScriptRecord* s : scripts) s->next = nullptr;  // each is freed on its own
    return written;
}

// A connection script that puts a button over the page (row 3, column 5,
// `width` wide) and waits while the button's variable is false, as long as
// it takes: the actions added after it run once the button was pressed.
OwnedScript button_script(const char* name, const char* caption, int width) {
    OwnedScript s = Make_script(name);
    s->connection = 1;
    ScriptVariable* pressed = Add_variable(s.get(), SCRIPT_KIND_BOOLEAN_VARIABLE, "Pressed");
    ScriptAction* button = Add_action(s.get(), BUTTON_CREATE_VIEW);
    Set_text(button->values[0], caption);
    Set_number(button->values[1], 3);
    Set_number(button->values[2], 5);
    Set_number(button->values[3], width);
    Set_variable(button->values[4], pressed);
    Set_variable(Add_action(s.get(), WHILE_NOT)->values[0], pressed);
    Set_number(Add_action(s.get(), DELAY)->values[0], 100);
    Add_action(s.get(), END_WHILE);
    return s;
}

// Each test: skipped without python3; a folder of its own and the web host,
// started where the test needs it.
class WebSessionProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    }
    TempDir dir;
    WebHost host;
};

TEST_F(WebSessionProgram, StartPageCaptionAndTheWebMenusNavigation) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/"));
    const std::string start_picture = picture_path("web_start_page.png");
    ::unlink(start_picture.c_str());
    // 40189 refresh, 40186 back, 40187 forward, 40190 home.
    const WebRun r = run_script(dir, install,
                             "wait-connected\n"
                             "wait-title Kelvara Start\n"
                             "wait-painted\n"
                             "picture " + start_picture + "\n"
                             // The wheel over the terminal window scrolls the page: the
                             // picture changes from the one just taken.
                             "wheel -360 5 5\n"
                             "wait-painted\n"
                             "picture " + picture_path("web_start_page_scrolled.png") + "\n"
                             // And back to the top, where the links are.
                             "wheel 360 5 5\n"
                             "wait-painted\n"
                             "command 40189\n"
                             "click px 60 220\n"
                             "wait-title Second Page\n"
                             "command 40186\n"
                             "wait-title Kelvara Start\n"
                             "command 40187\n"
                             "wait-title Second Page\n"
                             "command 40190\n"
                             "wait-title Kelvara Start\n"
                             "command 40027\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript;
    // The caption is the page's title.
    EXPECT_NE(r.transcript.find("title: Kelvara Start"), std::string::npos) << r.transcript;
    EXPECT_NE(r.transcript.find("title: Second Page"), std::string::npos) << r.transcript;
    struct stat st {};
    EXPECT_EQ(::stat(start_picture.c_str(), &st), 0);
    // The start page, its refresh, the link, then home once more (back and
    // forward may be served from the engine's own history).
    const std::string seen = host.Seen();
    std::size_t starts = 0;
    for (std::size_t at = seen.find("GET /\n"); at != std::string::npos; at = seen.find("GET /\n", at + 1)) ++starts;
    EXPECT_GE(starts, 3u) << seen;
    EXPECT_NE(seen.find("GET /second"), std::string::npos) << seen;
}

// The user makes the window larger: the page grows with it (the page names
// its size in its title, and again when its window changes size).
TEST_F(WebSessionProgram, ThePageFollowsTheWindowsNewSize) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/fit"));
    const WebRun r = run_script(dir, install,
                                "wait-connected\n"
                                "wait-title Fit \n"
                                "resize 400 300\n"
                                "wait-title Resized to \n"
                                "resize 1000 700\n"
                                "wait-painted\n"
                                "picture " + picture_path("web_page_resized.png") + "\n"
                                "command 40027\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript;
    // The sizes the page saw: at the start, then after the window shrank.
    const auto size_after = [&](const std::string& marker, int* width, int* height) {
        const std::size_t at = r.transcript.find(marker);
        return at != std::string::npos &&
               std::sscanf(r.transcript.c_str() + at + marker.size(), "%dx%d", width, height) == 2;
    };
    int start_width = 0, start_height = 0, small_width = 0, small_height = 0;
    ASSERT_TRUE(size_after("title: Fit ", &start_width, &start_height)) << r.transcript;
    ASSERT_TRUE(size_after("title: Resized to ", &small_width, &small_height)) << r.transcript;
    EXPECT_LT(small_width, start_width) << r.transcript;
    EXPECT_LT(small_height, start_height) << r.transcript;
}

TEST_F(WebSessionProgram, ThePagesRequestsGoThroughTheProgramsLoopbackHandler) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/"));
    const std::string picture = picture_path("web_through_handler.png");
    ::unlink(picture.c_str());
    const WebRun r = run_script(dir, install,
                                "wait-connected\n"
                                "wait-title Kelvara Start\n"
                                "wait-painted\n"
                                "picture " + picture + "\n"
                                "click px 60 220\n"
                                "wait-title Second Page\n"
                                "command 40027\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript;
    // The handler took both pages from the browser and ran them through the engine.
    EXPECT_NE(r.log.find("CHttpHandler::Start( " + host.Url("/") + " )"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("CHttpHandler::Start( " + host.Url("/second") + " )"), std::string::npos) << r.log;
    // The run's token never reaches the log.
    EXPECT_EQ(r.log.find("Proxy-Authorization: Basic"), std::string::npos);
    const std::string seen = host.Seen();
    EXPECT_NE(seen.find("GET /second"), std::string::npos) << seen;
    struct stat st {};
    EXPECT_EQ(::stat(picture.c_str(), &st), 0);
}

TEST_F(WebSessionProgram, ClientInformationPageFromAPrivatePageFile) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/"));
    const std::string info_picture = picture_path("web_client_information.png");
    ::unlink(info_picture.c_str());
    const std::string script = dir.file("keys.txt");
    // The program stays on the page until the test has looked at its file.
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, script,
                                  "wait-connected\n"
                                  "wait-title Kelvara Start\n"
                                  "wait-painted\n"
                                  "picture " + dir.file("before.png") + "\n"
                                  "key F2\n"
                                  "wait-title Client Information\n"
                                  "wait-painted\n"
                                  "picture " + info_picture + "\n"
                                  "wait-title never shown\n"));
    ASSERT_TRUE(wait_for_text(program, script + ".out", "picture: " + info_picture))
        << ReadFileBytes(script + ".out") << ReadFileBytes(dir.file("kelvara.out"));
    // The page file: a regular file of mode 0600 in the user's private runtime folder.
    const std::string folder = dir.file("runtime") + "/kelvara";
    const std::string page = folder + "/XKP_BIE_TMP_0.htm";
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(page.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string html = ReadFileBytes(page);
    EXPECT_NE(html.find("<title>Client Information</title>"), std::string::npos);
    EXPECT_NE(html.find("<b>Host:</b> Web"), std::string::npos);
    program.Stop();
}

TEST_F(WebSessionProgram, PagesOpenNoWindowsAndCloseWhileAPageHangs) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/"));
    // The popup page's window.open, then the page that never ends and the
    // program closed while it loads. A picture of each page before it is
    // left: a page's title comes before its picture, and the next page is
    // clicked only once its picture has replaced the one before.
    const auto started = std::chrono::steady_clock::now();
    const WebRun r = run_script(dir, install,
                                "wait-connected\n"
                                "wait-title Kelvara Start\n"
                                "wait-painted\n"
                                "picture " + dir.file("start.png") + "\n"
                                "click px 60 360\n"
                                "wait-title Popup Page\n"
                                "wait-painted\n"
                                "picture " + dir.file("popup.png") + "\n"
                                "command 40186\n"
                                "wait-title Kelvara Start\n"
                                "wait-painted\n"
                                "click px 60 430\n"
                                "wait-title Hanging Page\n"
                                "command 40027\n");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript;
    const std::string seen = host.Seen();
    EXPECT_NE(seen.find("GET /opened?0"), std::string::npos) << "window.open gave the page a window: " << seen;
    EXPECT_EQ(seen.find("GET /opened?1"), std::string::npos) << seen;
    EXPECT_NE(seen.find("GET /hang"), std::string::npos) << seen;
    // Closing does not wait for the page: the program ended by itself, well
    // before the run's limit.
    EXPECT_LT(took, WEB_LIMIT);
}

TEST_F(WebSessionProgram, ADownloadIsRefused) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/"));
    const std::string script = dir.file("keys.txt");
    // The program stays up until the test has seen the refusal in its log.
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, script,
                                  "wait-connected\n"
                                  "wait-title Kelvara Start\n"
                                  "wait-painted\n"
                                  "click px 60 290\n"
                                  "wait-title never shown\n"));
    EXPECT_TRUE(wait_for_text(program, install.log, "A page's download refused"))
        << ReadFileBytes(script + ".out") << host.Seen();
    EXPECT_NE(host.Seen().find("GET /download.bin"), std::string::npos);
    program.Stop();
    // Nothing of it was written under the test's folder.
    const std::string listing = dir.file("listing");
    const std::string command = "find " + dir.path() + " -name 'download*' > " + listing;
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFileBytes(listing), "");
}

TEST_F(WebSessionProgram, AFileStartAddressOpensOnlyItsOwnFolder) {
    const std::string site = dir.file("site");
    ::mkdir(site.c_str(), 0755);
    // One link a 100-pixel band, so a click finds each.
    const auto page = [](const std::string& title, const std::string& body) {
        return "<html><head><title>" + title + "</title></head><body style='margin:0;font-size:32px'>" + body +
               "</body></html>";
    };
    const auto band = [](const std::string& href, const std::string& text) {
        return "<div style='height:100px'><a href='" + href + "'>" + text + "</a></div>";
    };
    WriteFileBytes(site + "/start.html", page("Site Start", band("inside.html", "Inside") +
                                                                band("../outside.html", "Outside") +
                                                                band("inside2.html", "Inside two")));
    WriteFileBytes(site + "/inside.html", page("Inside Page", "<p>inside</p>"));
    WriteFileBytes(site + "/inside2.html", page("Second Inside Page", "<p>inside two</p>"));
    WriteFileBytes(dir.file("outside.html"), page("Outside Page", "<p>outside</p>"));
    const Install install = web_install(dir, "file://" + site + "/start.html");
    // The outside link is clicked before the second inside link: had it
    // opened, its title would come first. A picture of each page before it
    // is left, so that the start page is clicked again only once drawn anew.
    const WebRun r = run_script(dir, install,
                             "wait-connected\n" +
                             click_first_link_of("Site Start", dir.file("start.png")) +
                             "wait-title Inside Page\n"
                             "wait-painted\n"
                             "picture " + dir.file("inside.png") + "\n"
                             "command 40186\n"
                             "wait-title Site Start\n"
                             "wait-painted\n"
                             "click px 20 118\n"
                             "click px 20 218\n"
                             "wait-title Second Inside Page\n"
                             "command 40027\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript << r.log;
    EXPECT_EQ(r.transcript.find("Outside Page"), std::string::npos) << r.transcript;
    EXPECT_NE(r.log.find("A page's file: link refused"), std::string::npos) << r.log;
}

TEST_F(WebSessionProgram, AConnectionScriptNavigatesThePage) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/"));
    OwnedScript s = Make_script("GoThird");
    s->connection = 1;
    Set_text(Add_action(s.get(), WEB_NAVIGATE)->values[0], host.Url("/third"));
    // Without it the script would start over at its first action.
    Add_action(s.get(), RETURN);
    ASSERT_TRUE(write_scripts(install, s.get()));
    const WebRun r = run_script(dir, install,
                             "wait-connected\n"
                             "wait-title Third Page\n"
                             "wait-painted\n"
                             "picture " + picture_path("web_script_navigate.png") + "\n"
                             "command 40027\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript << r.log;
    EXPECT_NE(host.Seen().find("GET /third"), std::string::npos) << host.Seen();
}

TEST_F(WebSessionProgram, AnOnScreenButtonOverThePageIsPressed) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/"));
    // The connection script puts a button over the page and, once it is
    // pressed, sends the page to /third.
    OwnedScript s = button_script("ButtonThird", "Go to third", 14);
    Set_text(Add_action(s.get(), WEB_NAVIGATE)->values[0], host.Url("/third"));
    Add_action(s.get(), RETURN);
    ASSERT_TRUE(write_scripts(install, s.get()));
    const std::string picture = picture_path("web_button_over_page.png");
    const WebRun r = run_script(dir, install,
                                "wait-connected\n"
                                "wait-title Kelvara Start\n"
                                "wait-painted\n"
                                "picture " + picture + "\n"
                                // The button's middle (row 3, column 5, 14 wide).
                                "click px 115 49\n"
                                "wait-title Third Page\n"
                                "command 40027\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript << r.log;
    EXPECT_NE(host.Seen().find("GET /third"), std::string::npos) << host.Seen();
}

// A button's face pixels where the buttons below stand (row 3, column 5):
// the pages are white with coloured headings there.
int button_face_pixels(const QImage& image) {
    return picture_checks::button_face_pixels(image, QRect(20, 20, 240, 70));
}

// A button a script put over the page stays over it when the page changes:
// a link to the second page, then the web menu's Back to the start page.
TEST_F(WebSessionProgram, AnOnScreenButtonStaysOverThePageAfterANavigation) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/"));
    // The connection script's buttons go when it ends: the button is never
    // pressed, so it waits until the program ends.
    OwnedScript s = button_script("ButtonStays", "Stays over pages", 16);
    Add_action(s.get(), RETURN);
    ASSERT_TRUE(write_scripts(install, s.get()));
    const std::string start = picture_path("web_button_start_page.png");
    const std::string second = picture_path("web_button_after_navigation.png");
    const std::string back = picture_path("web_button_after_back.png");
    for (const std::string& p : {start, second, back}) ::unlink(p.c_str());
    const WebRun r = run_script(dir, install,
                                "wait-connected\n"
                                "wait-title Kelvara Start\n"
                                "wait-painted\n"
                                "picture " + start + "\n"
                                // The "Second page" link, below the button.
                                "click px 60 220\n"
                                "wait-title Second Page\n"
                                "wait-painted\n"
                                "settle\n"
                                "picture " + second + "\n"
                                "command 40186\n"
                                "wait-title Kelvara Start\n"
                                "wait-painted\n"
                                "settle\n"
                                "picture " + back + "\n"
                                "command 40027\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript << r.log;
    EXPECT_NE(host.Seen().find("GET /second"), std::string::npos) << host.Seen();
    const QImage before(QString::fromStdString(start));
    const QImage after(QString::fromStdString(second));
    const QImage returned(QString::fromStdString(back));
    ASSERT_FALSE(before.isNull());
    ASSERT_FALSE(after.isNull());
    ASSERT_FALSE(returned.isNull());
    const int face = button_face_pixels(before);
    EXPECT_GT(face, 500) << "no button over the start page";
    EXPECT_GT(button_face_pixels(after), face * 3 / 4) << "the button is gone from the second page";
    EXPECT_GT(button_face_pixels(returned), face * 3 / 4) << "the button is gone after going back";
}

// A page of the start host (127.0.0.1) ends the program with its META ZUM
// content ZUM_PROGRAM_EXIT; before that its zum:ZUM_BACK link goes back.
TEST_F(WebSessionProgram, AStartHostPageEndsTheProgramByItsMeta) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/hop?to=/back&to=/exit"));
    // No exit command: the page ends the program. A page's title comes
    // before its picture, and until the new page is drawn the old one stays
    // shown and a click is lost: a picture of each page before its link is
    // clicked, so that the next wait-painted waits for a picture other than it.
    const WebRun r = run_script(dir, install,
                                "wait-connected\n" +
                                click_first_link_of("Hop Page", dir.file("hop.png")) +
                                click_first_link_of("Back Page", dir.file("back.png")) +
                                "wait-title Hop Page\n"
                                "wait-painted\n"
                                "click px 20 118\n"
                                "wait-title never shown\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_NE(host.Seen().find("GET /exit"), std::string::npos) << host.Seen();
    // It went back by the page's link, then ended before the last wait ran out.
    const std::size_t back = r.transcript.find("title: Back Page");
    ASSERT_NE(back, std::string::npos) << r.transcript;
    EXPECT_NE(r.transcript.find("title: Hop Page", back), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find("timeout"), std::string::npos) << r.transcript;
    // The action ran (its log line), from the queue.
    EXPECT_NE(r.log.find("| ZUM_PROGRAM_EXIT\r\n"), std::string::npos);
    EXPECT_EQ(r.log.find("Untrusted page"), std::string::npos) << r.log;
}

// The same page from another origin may not end the program, nor reboot the
// device by a link; its zum:ZUM_BACK still goes back. Both refusals are
// logged with the page. Another origin is another host (127.0.0.2), or
// another server on another port of the start host itself.
void another_origins_page_cannot_end_the_program_or_reboot(const std::string& other_address) {
    TempDir dir;
    WebHost start_host;
    ASSERT_TRUE(start_host.Start(dir));
    // A folder of its own for the other host's requests: two hosts on one
    // address would share the file named after it.
    TempDir other_dir;
    WebHost other_host;
    ASSERT_TRUE(other_host.Start(other_dir, other_address));
    ASSERT_NE(other_host.Url("/"), start_host.Url("/"));
    const Install install = web_install(dir, start_host.Url("/hop?to=" + other_host.Url("/exit")));
    const std::string page = other_host.Url("/exit");
    // The page's META is judged once the page is complete, which can come
    // after its title and picture: the links are clicked (and the page left)
    // only after the test has seen the META refused.
    const std::string script = dir.file("keys.txt");
    const std::string judged = dir.file("judged");
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, script,
                                  "wait-connected\n" +
                                  click_first_link_of("Hop Page", dir.file("hop.png")) +
                                  "wait-title Exit Page\n"
                                  "wait-file " + judged + "\n"
                                  "wait-painted\n"
                                  "click px 20 18\n"
                                  "click px 20 118\n"
                                  "wait-title Hop Page\n"
                                  "command 40027\n"));
    EXPECT_TRUE(wait_for_file_text(install.log, "Untrusted page " + page + ": in-page action ZUM_PROGRAM_EXIT refused",
                                   WEB_LIMIT, program.pid))
        << ReadFileBytes(script + ".out") << ReadFileBytes(install.log);
    WriteFileBytes(judged, "judged");
    const WebRun r = run_result(program.Wait(WEB_LIMIT), dir, install, script);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript << r.log;
    EXPECT_NE(other_host.Seen().find("GET /exit"), std::string::npos) << other_host.Seen();
    EXPECT_NE(r.log.find("Untrusted page " + page + ": in-page action http://127.0.0.2/x/ZUM_COLDBOOT refused"),
              std::string::npos)
        << r.log;
    // Nothing reached the device's reboot, nor the program's end.
    EXPECT_EQ(r.log.find("| ZUM_COLDBOOT\r\n"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("| ZUM_PROGRAM_EXIT\r\n"), std::string::npos) << r.log;
}

TEST_F(WebSessionProgram, AnotherHostsPageCannotEndTheProgramOrReboot) {
    another_origins_page_cannot_end_the_program_or_reboot("127.0.0.2");
}

TEST_F(WebSessionProgram, AnotherPortOfTheStartHostCannotEndTheProgramOrReboot) {
    another_origins_page_cannot_end_the_program_or_reboot("127.0.0.1");
}

}  // namespace

namespace {

// Keys at the terminal window reach the page's fields through the terminal's
// key processing: Tab walks the form in tab-index order (into the frame of
// the page's own origin) and Shift+Tab back, a key the key map remaps
// arrives remapped, the password field gets its characters while the log
// never shows them, and Enter runs the page's OnKey13 handler. The frame
// from 127.0.0.2 is loaded but takes no part.
TEST_F(WebSessionProgram, KeysReachTheFormThroughTheTerminalsKeyPath) {
    ASSERT_TRUE(host.Start(dir));
    WebHost other_host;
    ASSERT_TRUE(other_host.Start(dir, "127.0.0.2"));
    const Install install = web_install(dir, host.Url("/form?other=" + other_host.Url("/second")));
    // F4 types 'Z' in web sessions.
    WriteFileBytes(install.folder + "/KeyMap.asc", ReadFileBytes(install.folder + "/KeyMap.asc") + "73=5A\n");
    const std::string picture = picture_path("web_form_typed.png");
    ::unlink(picture.c_str());
    const WebRun r = run_script(dir, install,
                                "wait-connected\n"
                                "wait-title Form\n"
                                "wait-painted\n"
                                "key Tab\n"
                                "text xy\n"
                                "key F4\n"
                                "wait-title Form xyZ|0|\n"
                                // b, the first radio of the group, then the password field.
                                "key Tab\n"
                                "key Tab\n"
                                "key Tab\n"
                                "text pq\n"
                                "wait-title Form xyZ|2|\n"
                                // The frame's field comes next.
                                "key Tab\n"
                                "text in\n"
                                "wait-title Form xyZ|2|in\n"
                                // And back to the password field, its text selected:
                                // the key typed takes its place.
                                "key Shift+Tab\n"
                                "text r\n"
                                "wait-title Form xyZ|1|in\n"
                                "wait-painted\n"
                                "picture " + picture + "\n"
                                "key Return\n"
                                "wait-title Went 13\n"
                                "command 40027\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript;
    EXPECT_NE(r.transcript.find("title: Went 13"), std::string::npos) << r.transcript;
    struct stat st {};
    EXPECT_EQ(::stat(picture.c_str(), &st), 0);
    EXPECT_NE(other_host.Seen().find("GET /second"), std::string::npos) << other_host.Seen();
    // The keys typed into the password field are not in the log ('p', 'q' and 'r').
    const std::size_t p_at = r.log.find("HandleKey( 0x00000070");
    EXPECT_EQ(p_at, std::string::npos) << r.log.substr(p_at > 3000 ? p_at - 3000 : 0, 3600);
    EXPECT_EQ(r.log.find("HandleKey( 0x00000071"), std::string::npos);
    EXPECT_EQ(r.log.find("HandleKey( 0x00000072"), std::string::npos);
    EXPECT_NE(r.log.find("HandleKey( hidden"), std::string::npos) << r.log.substr(0, 4000);
}

// Script links ("qvs:") of a trusted page, one band of the start page each:
// one without the mark to be called from outside does not start (logged);
// one that screen updates start is refused with its box, which the key
// script answers; a marked one starts with the link's argument
// (it sends the page to /echo with its x).
TEST_F(WebSessionProgram, ScriptLinksOfAPage) {
    ASSERT_TRUE(host.Start(dir));
    struct Link {
        const char* target;
        const char* steps;  // what the key script waits for after the click
    } links[] = {
        {"qvs:Plain(x=2)", ""},
        {"qvs:OnScreen", "settle\n"},
        {"qvs:Report%28x%3D1%29", "wait-title Echo\nwait-painted\npicture @\n"},
    };
    std::string start = "/hop?";
    for (const Link& l : links) start += std::string("to=") + l.target + "&";
    const Install install = web_install(dir, host.Url(start));

    OwnedScript report = Make_script("Report");
    report->from_other_script = 1;
    ScriptVariable* x = Add_variable(report.get(), SCRIPT_KIND_STRING_VARIABLE, "x");
    ScriptAction* combine = New_action(STRING_COMBINE);
    Set_text(combine->values[0], host.Url("/echo?x="));
    Set_variable(combine->values[1], x);
    for (int i = 2; i < 5; ++i) Set_text(combine->values[i], "");
    Set_action(Add_action(report.get(), WEB_NAVIGATE)->values[0], combine, SCRIPT_KIND_STRING_VARIABLE);
    Add_action(report.get(), RETURN);
    OwnedScript plain = Make_script("Plain");
    Add_variable(plain.get(), SCRIPT_KIND_STRING_VARIABLE, "x");
    Set_text(Add_action(plain.get(), WEB_NAVIGATE)->values[0], host.Url("/echo?plain"));
    Add_action(plain.get(), RETURN);
    OwnedScript on_screen = Make_script("OnScreen");
    on_screen->from_other_script = 1;
    on_screen->screen_update = 1;
    Add_action(on_screen.get(), RETURN);
    ASSERT_TRUE(write_scripts(install, {report.get(), plain.get(), on_screen.get()}));

    const std::string echo_picture = picture_path("web_script_link_echo.png");
    // Message boxes are answered by the key script, each written to its transcript.
    std::string steps = "answer ok\nwait-connected\nwait-title Hop Page\nwait-painted\n";
    for (std::size_t i = 0; i < std::size(links); ++i) {
        std::string after = links[i].steps;
        if (const auto at = after.find('@'); at != std::string::npos)
            after.replace(at, 1, echo_picture);
        steps += "click px 20 " + std::to_string(18 + 100 * i) + "\n" + after;
    }
    steps += "command 40027\n";
    const WebRun r = run_script(dir, install, steps);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript << r.log;
    EXPECT_EQ(r.transcript.find("timeout"), std::string::npos) << r.transcript << r.log;
    EXPECT_NE(host.Seen().find("GET /echo?x=1"), std::string::npos) << host.Seen();
    EXPECT_EQ(host.Seen().find("GET /echo?plain"), std::string::npos) << host.Seen();
    EXPECT_NE(r.log.find("Script Plain is not marked to be called from outside"), std::string::npos) << r.log;
    EXPECT_NE(r.transcript.find("Executing the script \"OnScreen\" is not allowed."), std::string::npos)
        << r.transcript;
}

// A script link clicked as soon as its page is drawn, while the page's load
// has not ended (the host holds the end of the page back): the click is
// judged by the page on display as the engine has it, not by frame
// information that comes with the load's end, and the script runs.
TEST_F(WebSessionProgram, AScriptLinkClickedBeforeThePageFinishedLoadingRuns) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/held-links?to=qvs:Report%28x%3D1%29&to=/second"));
    OwnedScript report = Make_script("Report");
    report->from_other_script = 1;
    ScriptVariable* x = Add_variable(report.get(), SCRIPT_KIND_STRING_VARIABLE, "x");
    ScriptAction* combine = New_action(STRING_COMBINE);
    Set_text(combine->values[0], host.Url("/echo?x="));
    Set_variable(combine->values[1], x);
    for (int i = 2; i < 5; ++i) Set_text(combine->values[i], "");
    Set_action(Add_action(report.get(), WEB_NAVIGATE)->values[0], combine, SCRIPT_KIND_STRING_VARIABLE);
    Add_action(report.get(), RETURN);
    ASSERT_TRUE(write_scripts(install, report.get()));

    const WebRun r = run_script(dir, install,
                                "wait-connected\n"
                                "wait-title Held Links\n"
                                "wait-painted\n"
                                "picture " + picture_path("web_held_links.png") + "\n"
                                "click px 20 18\n"
                                "wait-title Echo\n"
                                "command 40027\n");
    // Only now may the held page end.
    host.Send("release-links");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript << r.log;
    EXPECT_EQ(r.transcript.find("timeout"), std::string::npos) << r.transcript << r.log;
    EXPECT_NE(host.Seen().find("GET /echo?x=1"), std::string::npos) << host.Seen();
    EXPECT_EQ(r.log.find("Untrusted page"), std::string::npos) << r.log;
    // The click was judged before the page's load-finished signal (the
    // click itself ends the held load: the engine stops a page's loading
    // when a link of it is followed).
    const std::size_t judged = r.log.find("Page action qvs:Report");
    ASSERT_NE(judged, std::string::npos) << r.log;
    const std::size_t finished = r.log.find("Url: " + host.Url("/held-links"));
    EXPECT_TRUE(finished == std::string::npos || judged < finished) << r.log;
}

// A page whose META tag holds 8,000 attributes (about 63 KB) is drawn and
// read with the window answering: Enter runs the handler that tag declares,
// and the slow-pass log (on for this run, as the sanitizer build runs it
// with the web engine) shows the META scan taking a small part of a pass.
TEST_F(WebSessionProgram, AMetaOfThousandsOfAttributesIsReadWithinAPass) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/many-attributes"));
    const std::string script = dir.file("keys.txt");
    const std::string scanned = dir.file("scanned");
    const std::string pass_log = dir.file("passes.log");
    WriteFileBytes(script, "wait-connected\n"
                           "wait-title Many Attributes\n"
                           "wait-file " + scanned + "\n"
                           "wait-painted\n"
                           "picture " + picture_path("web_many_attributes.png") + "\n"
                           "key Return\n"
                           "wait-title Went 13\n"
                           "click px 20 18\n"
                           "wait-title Second Page\n"
                           "command 40027\n");
    std::vector<std::string> env = engine_environment(dir);
    env.push_back("KELVARA_KEY_SCRIPT=" + script);
    env.push_back("KELVARA_PASS_LOG=" + pass_log);
    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir, env));
    // The handler exists once the page's META tags were read.
    EXPECT_TRUE(wait_for_file_text(install.log, "GetInitialFrameInfo End", WEB_LIMIT, program.pid))
        << ReadFileBytes(script + ".out") << ReadFileBytes(install.log);
    WriteFileBytes(scanned, "scanned");
    const WebRun r = run_result(program.Wait(WEB_LIMIT), dir, install, script);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript << r.log;
    EXPECT_NE(r.transcript.find("title: Went 13"), std::string::npos) << r.transcript;
    EXPECT_NE(host.Seen().find("GET /second"), std::string::npos) << host.Seen();
    // The pass log ran through the whole web run.
    const std::string passes = ReadFileBytes(pass_log);
    EXPECT_NE(passes.find("start pid"), std::string::npos) << passes;
    EXPECT_EQ(r.log.find("runtime error"), std::string::npos) << r.log;
    // A pass that took long names its steps: the META scan is never minutes,
    // as it was when each attribute read the tag again (the bound is loose
    // enough for a sanitizer build on a busy machine).
    for (std::size_t at = passes.find("page META scan "); at != std::string::npos;
         at = passes.find("page META scan ", at + 1)) {
        const long ms = std::strtol(passes.c_str() + at + 15, nullptr, 10);
        EXPECT_LT(ms, 10000) << passes;
    }
}

// The pages of a web session reach a session-monitor console that watches
// the session (it asked for the session's record, type 44): asked for with
// an empty type 150, each frame's page comes as a type 150 holding its
// address and source.
TEST_F(WebSessionProgram, ThePagesGoToASessionMonitorConsole) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/"));
    const std::string password = "e2e web monitor password 4f1a9c";
    const int port = test_support::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 227, password),
                                                      scripts_run::config_command(0, 229, {char(port & 0xFF), char(port >> 8)})}));
    const std::string script = dir.file("keys.txt");
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, script,
                                  "wait-connected\nwait-title Kelvara Start\nwait-painted\nwait-title never shown\n"));
    ASSERT_TRUE(wait_for_text(program, script + ".out", "title: Kelvara Start"))
        << ReadFileBytes(script + ".out") << ReadFileBytes(dir.file("kelvara.out"));
    const scripts_run::Result r =
        scripts_run::run({SM_CONSOLE_PATH, "--port", std::to_string(port), "login", "send", "44", "0", "-", "expect", "44",
                          "send", "150", "0", "-", "expect", "150"},
                         {{"KELVARA_MONITOR_PASSWORD", password.c_str()}}, dir.file("console.out"), SHORT_LIMIT);
    program.Stop();
    EXPECT_EQ(r.status, 0) << r.output << ReadFileBytes(install.log);
    std::string body;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("< 150 0 ", 0) == 0) body = line.substr(line.rfind(' ') + 1);
    const auto hex = [](const std::string& text) {
        std::string out;
        char b[3];
        for (unsigned char c : text) {
            std::snprintf(b, sizeof b, "%02x", c);
            out += b;
        }
        return out;
    };
    EXPECT_NE(body.find(hex(host.Url("/"))), std::string::npos) << r.output;
    EXPECT_NE(body.find(hex("Kelvara web start page")), std::string::npos) << r.output;
}

// The cookies a page left stay for the next run of the program unless the
// configuration asks the first web connection to purge them (web setting
// 34); the session cookie never outlives its run.
TEST_F(WebSessionProgram, TheFirstWebConnectionPurgesTheCookiesWhenConfigured) {
    ASSERT_TRUE(host.Start(dir));
    struct Run {
        const char* name;
        const char* start;
        bool purge;
        const char* title;
    } runs[] = {
        {"a page fills the jar", "/fill-jar", false, "Jar SID=s1; KEEP=k1"},
        {"the lasting cookie is there on the next run", "/jar", false, "Jar KEEP=k1"},
        {"the purge empties the jar", "/jar", true, "Jar none"},
    };
    const Install install = web_install(dir, host.Url("/"));
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        WriteFileBytes(install.folder + "/Config/profiles.dat",
                       "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Web\nport_number=80\n"
                       "telnet_terminal_type=WEB\nszWebAddress=" + host.Url(run.start) + "\n");
        if (run.purge)
            WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                           scripts_run::terminal_config_file({scripts_run::config_command(8, 34, "\x01")}));
        else ::unlink((install.folder + "/Config/TERMCFG.BIN").c_str());
        const WebRun r = run_script(dir, install,
                                    "wait-connected\nwait-title Jar\nwait-painted\ncommand 40027\n");
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(r.transcript.find("timeout"), std::string::npos) << r.transcript;
        EXPECT_NE(r.transcript.find(std::string("title: ") + run.title + "\n"), std::string::npos) << r.transcript;
    }
}

// Whether something listens on the loopback port.
bool accepts_connections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    if (fd >= 0) ::close(fd);
    return connected;
}

// The engine's remote debugging, asked for in the environment, stays off
// also when the purge at the first web connection is what starts the engine.
TEST_F(WebSessionProgram, TheEngineStartedForThePurgeOffersNoRemoteDebugging) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/"));
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(8, 34, "\x01")}));
    const std::uint16_t port = test_support::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const std::string script = dir.file("keys.txt");
    WriteFileBytes(script, "wait-connected\nwait-title Kelvara Start\nwait-painted\nwait-title never shown\n");
    std::vector<std::string> env = engine_environment(dir);
    env.push_back("KELVARA_KEY_SCRIPT=" + script);
    env.push_back("QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:" + std::to_string(port));
    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir, env));
    // The engine is up and has shown the page: a debugging port would be open by now.
    ASSERT_TRUE(wait_for_text(program, script + ".out", "title: Kelvara Start"))
        << ReadFileBytes(script + ".out") << ReadFileBytes(dir.file("kelvara.out"));
    EXPECT_FALSE(accepts_connections(port));
    program.Stop();
}

}  // namespace

namespace {

// Holding the left button on the page for a second opens the web menu (menu
// 281's Web popup) beside the pointer.
TEST_F(WebSessionProgram, ALongPressOpensTheWebMenu) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/"));
    const WebRun r = run_script(dir, install,
                                "wait-connected\n"
                                "wait-title Kelvara Start\n"
                                "wait-painted\n"
                                "hold px 600 120\n"
                                "wait-popup-menu\n"
                                "release px 600 120\n"
                                "command 40027\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript;
    for (const char* item : {"popup: Back\n", "popup: Forward\n", "popup: Stop\n", "popup: Refresh\n",
                             "popup: Home\n", "popup: Extra\n", "popup: Zoom\n"})
        EXPECT_NE(r.transcript.find(item), std::string::npos) << item << r.transcript;
}

// Dragging over a long page scrolls it, as the pointer settings say: by
// default the page moves against the pointer (as its scroll bar does);
// inverted, it follows the pointer.
TEST_F(WebSessionProgram, DraggingScrollsTheLongPage) {
    const struct {
        bool inverted;
        const char* drag;
        const char* picture;
    } cases[] = {
        {false, "drag px 300 100 300 300\n", "web_drag_scrolled.png"},
        {true, "drag px 300 300 300 100\n", "web_drag_scrolled_inverted.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        TempDir run_dir;
        const std::string site = run_dir.file("site");
        ::mkdir(site.c_str(), 0755);
        WriteFileBytes(site + "/long.html",
                       "<html><head><title>Long Page</title><script>window.addEventListener('scroll',function(){"
                       "document.title='Long y:'+Math.round(window.scrollY);});</script></head>"
                       "<body style='margin:0;height:6000px;font-size:32px'><p>top of the page</p>"
                       "<p style='position:absolute;top:400px'>further down</p></body></html>");
        const Install install = web_install(run_dir, "file://" + site + "/long.html");
        const std::string inverted(1, c.inverted ? '\x01' : '\x00');
        WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                       scripts_run::terminal_config_file({scripts_run::config_command(0, 217, std::string(1, '\x01')),
                                                          scripts_run::config_command(0, 218, inverted)}));
        const WebRun r = run_script(run_dir, install,
                                    "wait-connected\n"
                                    "wait-title Long Page\n"
                                    "wait-painted\n" +
                                        std::string(c.drag) +
                                        "wait-title Long y:200\n"
                                        "wait-painted\n"
                                        "picture " + picture_path(c.picture) + "\n"
                                        "command 40027\n");
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript;
    }
}

constexpr char MONITOR_PASSWORD[] = "web monitor password, long and random 3f07a2";

// The session monitor in the install's configuration, with MONITOR_PASSWORD
// on a free loopback port: the port, 0 when none was free.
int configure_monitor(const Install& install) {
    const int port = test_support::FreeLoopbackPort();
    if (port <= 0) return 0;
    const std::string port_bytes = {char(port & 0xFF), char(port >> 8)};
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 227, MONITOR_PASSWORD),
                                                      scripts_run::config_command(0, 229, port_bytes)}));
    return port;
}

// The form page with a session-monitor console watching (sm_console over
// 127.0.0.1): the keys typed into the password field reach the page, the
// console sees the field's value only as asterisks. Then the console takes
// remote control and sets the check box to "2", which makes it
// indeterminate on the page.
TEST_F(WebSessionProgram, TheConsoleSeesAPasswordFieldAsAsterisks) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/form"));
    const int monitor_port = configure_monitor(install);
    ASSERT_GT(monitor_port, 0);
    const std::string ready = dir.file("console_ready");
    const std::string picture = picture_path("web_form_console_check_box.png");
    ::unlink(picture.c_str());
    const std::string script = dir.file("keys.txt");
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, script,
                                  "wait-connected\n"
                                  "wait-title Form\n"
                                  "wait-painted\n"
                                  "wait-file " + ready + "\n"
                                  // a, b, the first radio of the group, then the password field.
                                  "key Tab\n"
                                  "key Tab\n"
                                  "key Tab\n"
                                  "key Tab\n"
                                  "text pq\n"
                                  "wait-title Form |2|\n"
                                  "wait-title |ind\n"
                                  "wait-painted\n"
                                  "picture " + picture + "\n"
                                  "command 40027\n"));
    const std::string log_line = "Session monitor: listening on";
    ASSERT_TRUE(wait_for_text(program, install.log, log_line)) << ReadFileBytes(dir.file("kelvara.out"));

    const std::string password_tag = "<input type=\"password\" id=\"pw\">";
    const std::string check_box_tag = "<input type=\"checkbox\" id=\"cb\">";
    const std::string console_out = dir.file("console.out");
    auto console = std::async(std::launch::async, [&] {
        return scripts_run::run(
            {SM_CONSOLE_PATH, "--port", std::to_string(monitor_port), "login", "encrypt",
             // The VT dump request makes the console watch session 0.
             "send", "45", "0", "-", "expect", "45",
             // The field with both characters typed: its value in asterisks.
             "expect-body", "155", hex_of(password_tag + std::string(1, '\0') + "**" + std::string(1, '\0')),
             // Remote control, then the check box set to "2"; the echo comes
             // back once the device has taken both.
             "u32", "20", "0", "1", "send", "155", "0",
             hex_of(std::string(1, '\0') + check_box_tag + std::string(1, '\0') + "2" + std::string(1, '\0')),
             "send", "11", "0", "-", "expect", "11", "expect-close", "120000"},
            {{"KELVARA_MONITOR_PASSWORD", MONITOR_PASSWORD}}, console_out, WEB_LIMIT);
    });
    // The console watches before the keys are typed.
    EXPECT_TRUE(wait_for_text(program, console_out, "< 45 0 ")) << ReadFileBytes(console_out);
    WriteFileBytes(ready, "");
    const int status = program.Wait(WEB_LIMIT);
    const std::string transcript = ReadFileBytes(script + ".out");
    EXPECT_EQ(status, 0) << transcript << ReadFileBytes(dir.file("kelvara.out"));
    const scripts_run::Result console_run = console.get();
    EXPECT_EQ(console_run.status, 0) << console_run.output << transcript;
    EXPECT_NE(transcript.find("title: Form |2|"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("|ind"), std::string::npos) << transcript;
    // The field's value reached the console in asterisks only.
    const std::string field = hex_of(password_tag + std::string(1, '\0'));
    EXPECT_NE(console_run.output.find("body seen"), std::string::npos) << console_run.output;
    EXPECT_EQ(console_run.output.find(field + hex_of("p")), std::string::npos) << console_run.output;
    EXPECT_EQ(console_run.output.find(hex_of("pq")), std::string::npos) << console_run.output;
    struct stat st {};
    EXPECT_EQ(::stat(picture.c_str(), &st), 0);
}

// A session-monitor console takes remote control of the web session: the
// page is locked under the "-- Session Locked --" notice (dialog 282) until
// the console gives control back, and the notice goes. The console waits
// for the pictures the key script leaves: the page drawn before it takes
// control, the locked page before it gives control back.
TEST_F(WebSessionProgram, RemoteControlLocksThePageUnderItsNotice) {
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/"));
    const int monitor_port = configure_monitor(install);
    ASSERT_GT(monitor_port, 0);
    const std::string before = picture_path("web_remote_control_before.png");
    const std::string locked = picture_path("web_remote_control_locked.png");
    const std::string notice = picture_path("web_remote_control_notice.png");
    const std::string after = picture_path("web_remote_control_after.png");
    for (const std::string* picture : {&before, &locked, &notice, &after}) ::unlink(picture->c_str());
    const std::string script = dir.file("keys.txt");
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, script,
                                  "wait-connected\n"
                                  "wait-title Kelvara Start\n"
                                  "wait-painted\n"
                                  "picture " + before + "\n"
                                  "wait-dialog 282\n"
                                  "dialog-text 282 1249\n"
                                  "dialog-text 282 1251\n"
                                  "dialog-picture 282 " + notice + "\n"
                                  "picture " + locked + "\n"
                                  "wait-no-dialog 282\n"
                                  "picture " + after + "\n"
                                  "command 40027\n"));
    ASSERT_TRUE(wait_for_text(program, install.log, "Session monitor: listening on"))
        << ReadFileBytes(dir.file("kelvara.out"));
    const scripts_run::Result console = scripts_run::run(
        {SM_CONSOLE_PATH, "--port", std::to_string(monitor_port), "login", "encrypt", "wait-file", before,
         "u32", "20", "0", "1", "wait-file", locked, "u32", "20", "0", "0",
         "expect-close", "120000"},
        {{"KELVARA_MONITOR_PASSWORD", MONITOR_PASSWORD}}, dir.file("console.out"), WEB_LIMIT);
    const int status = program.Wait(WEB_LIMIT);
    const std::string transcript = ReadFileBytes(script + ".out");
    const std::string log = ReadFileBytes(install.log);
    EXPECT_EQ(status, 0) << transcript << ReadFileBytes(dir.file("kelvara.out"));
    EXPECT_EQ(console.status, 0) << console.output << transcript;
    EXPECT_EQ(transcript.find("timeout"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("failed"), std::string::npos) << transcript;
    // The notice's one line in the middle of its six.
    EXPECT_NE(transcript.find("text 282 1249: \n"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("text 282 1251: -- Session Locked --\n"), std::string::npos) << transcript;
    // Locked while the console had control, and only then.
    const std::size_t on = log.find("Session monitor: remote control on");
    const std::size_t off = log.find("Session monitor: remote control off");
    EXPECT_NE(on, std::string::npos) << log;
    EXPECT_NE(off, std::string::npos) << log;
    EXPECT_LT(on, off) << log;
    const QImage page_before(QString::fromStdString(before));
    const QImage notice_picture(QString::fromStdString(notice));
    const QImage page_after(QString::fromStdString(after));
    ASSERT_FALSE(page_before.isNull()) << before;
    ASSERT_FALSE(notice_picture.isNull()) << notice;
    ASSERT_FALSE(page_after.isNull()) << after;
    // The page is the same once the notice has gone.
    EXPECT_EQ(page_before.convertToFormat(QImage::Format_RGB32), page_after.convertToFormat(QImage::Format_RGB32));
}

}  // namespace
