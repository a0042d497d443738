// The screen reformatter on a 5250 session through the real program: kelvara
// with a 5250 profile against the scripted TN5250 host playing the Sign On
// screen of its signon_keys trace, REFORMAT.BIN in the configuration folder made from the
// reformatter's signon_5250 fixture source. The window shows the small Sign
// On form (picture), menu command 40210 shows the group's tests in its dialog
// (picture), and the password typed in the window travels on Enter beside
// the user the field-value action filled in: the host compares the record
// byte for byte. The Main Menu that follows ends the reformatting.
#include "program_run.h"
#include "reformat_source.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace program_run;

const std::string SOURCE_DIR = KELVARA_SOURCE_DIR;

// The host's trace: the Sign On screen and the Main Menu of the scripted
// host's signon_keys trace, with the record the keys below must send
// between them: cursor row 7 column 60, Enter, the user field QUSER (the
// field value), the password DEMOPWD.
std::string signon_trace() {
    const std::string keys = ReadFileBytes(SOURCE_DIR + "/tools/hosts/traces5250/signon_keys.trace");
    std::vector<std::string> screens;
    std::size_t at = 0;
    while (at < keys.size() && screens.size() < 2) {
        std::size_t end = keys.find('\n', at);
        if (end == std::string::npos) end = keys.size();
        const std::string line = keys.substr(at, end - at);
        if (line.rfind("< ", 0) == 0) screens.push_back(line);
        at = end + 1;
    }
    if (screens.size() < 2) return {};
    return "# the Sign On screen\n" + screens[0] +
           "\n# user QUSER, password DEMOPWD, Enter\n"
           "> 001f12a0000004000003073cf1110635d8e4e2c5d9110735c4c5d4d6d7e6c4\n"
           "# the Main Menu\n" +
           screens[1] + "\n";
}

// The rows of the transcript's n-th "screen:" block (0 first).
std::string screen_block(const std::string& transcript, int n) {
    std::string rows;
    int seen = -1;
    for (const std::string& line : lines_of(transcript)) {
        if (line == "screen:") {
            ++seen;
            continue;
        }
        if (seen == n && (line.rfind("| ", 0) == 0 || line == "|")) rows += line + "\n";
        else if (seen == n && !rows.empty()) break;
    }
    return rows;
}

}  // namespace

TEST(Reformatter5250Program, SignOnShownReformattedWithItsCriteriaAndTheTypedFieldsTravel) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    const std::string trace = signon_trace();
    ASSERT_FALSE(trace.empty());
    WriteFileBytes(dir.file("signon.trace"), trace);
    FlowHost host;
    std::string error;
    ASSERT_TRUE(host.start({"python3", SOURCE_DIR + "/tools/hosts/tn5250_host.py", dir.file("signon.trace")},
                           dir.file("host.log"), &error))
        << error;

    const Install install = make_install(dir, host.port, "Sign On host");
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Sign On host\nport_number=" +
                       std::to_string(host.port) + "\ntelnet_terminal_type=IBM-3179-2\n");
    std::string bytes;
    ASSERT_TRUE(Build_reformat_file(ReadFileBytes(SOURCE_DIR + "/tests/reformatter/fixtures/signon_5250.rfs"),
                                    &bytes, &error))
        << error;
    WriteFileBytes(install.folder + "/Config/REFORMAT.BIN", bytes);

    const std::string form = picture_path("reformatter_5250_signon.png");
    const std::string criteria = picture_path("reformatter_5250_screen_verify_40210.png");
    ::unlink(form.c_str());
    ::unlink(criteria.c_str());
    const std::string script = dir.file("keys.txt");
    // The host cursor starts in the user field; Tab takes it to the password.
    WriteFileBytes(script, "wait-connected\n"
                           "wait-text QUSER\n"
                           "wait-quiet 500\n"
                           "screen\n"
                           "picture " + form + "\n"
                           "command 40210\n"
                           "wait-dialog 323\n"
                           "dialog-text 323 1377\n"
                           "dialog-picture 323 " + criteria + "\n"
                           "press 323 1\n"
                           "wait-no-dialog 323\n"
                           "where\n"
                           "key Tab\n"
                           "text DEMOPWD\n"
                           "key Num+Enter\n"
                           "wait-text Main Menu\n"
                           "wait-quiet 500\n"
                           "screen\n"
                           "command 40027\n");
    const int status = run_program(install, dir, {"KELVARA_KEY_SCRIPT=" + script}, RUN_LIMIT);
    const std::string transcript = ReadFileBytes(script + ".out");
    EXPECT_EQ(status, 0) << ReadFileBytes(dir.file("kelvara.out")).substr(0, 4000);
    EXPECT_EQ(transcript.find("timeout"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("failed"), std::string::npos) << transcript;

    // The host's screen under the form: the field value filled the user field.
    const std::string shown = screen_block(transcript, 0);
    EXPECT_NE(shown.find("User name . . . . . . . . . . . .   QUSER"), std::string::npos) << transcript;
    // Menu 40210: the group's three tests.
    EXPECT_NE(transcript.find("Screen Name:  Sign On"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("Row 1, Column 36:  Text is \"Sign On\" (Length 7)"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("Field at Row 6, Column 53, Length 10"), std::string::npos) << transcript;
    // The host cursor in the user field the form shows.
    EXPECT_NE(transcript.find("cursor 5 52"), std::string::npos) << transcript;
    // The Main Menu is shown as the host sent it.
    EXPECT_NE(screen_block(transcript, 1).find("Main Menu"), std::string::npos) << transcript;

    // The host compared the record sent on Enter with the one its trace holds.
    EXPECT_EQ(host.read_line(SHORT_LIMIT), "played 3 steps, 0 differences") << ReadFileBytes(dir.file("host.log"));

    for (const std::string& picture : {form, criteria}) {
        const QImage image(QString::fromStdString(picture));
        EXPECT_FALSE(image.isNull()) << picture;
    }
    // The window shows the form on its blue background (background=5), not
    // the host's screen, which has none.
    const QImage window(QString::fromStdString(form));
    long blue = 0;
    for (int y = 0; y < window.height(); ++y)
        for (int x = 0; x < window.width(); ++x) {
            const QColor c = window.pixelColor(x, y);
            if (c.blue() > 160 && c.red() < 64 && c.green() < 64) ++blue;
        }
    EXPECT_GT(blue * 20, static_cast<long>(window.width()) * window.height()) << "the form's background is missing";
}
