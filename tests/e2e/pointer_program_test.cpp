// Pointer input in the real program (scripts/run offscreen, the key script
// playing Qt mouse events at the terminal window): hot spots on a host menu,
// a drag across a host screen wider than the window, and an on-screen button
// a host sequence made. Each host program is the test's own, served by
// run_host, and prints every read it gets as numbered hex. Waiting is
// bounded: the run is polled and killed at its limit.
#include "picture_checks.h"
#include "scripts_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;
using namespace scripts_run;

const std::string BIN_DIR = KELVARA_BIN_DIR;
const std::string RUN_SCRIPT = std::string(KELVARA_SOURCE_DIR) + "/scripts/run";
const char* const TELNETD = "/usr/sbin/telnetd";
constexpr auto RUN_LIMIT = std::chrono::seconds(240);

// A host program: raw mode, the screen `draw` writes, then each burst of
// input (bytes with less than 200 ms between them) as "NNN [hex bytes]" on a
// line of its own, so that a click's bytes show on one line however the pty
// splits them.
std::string echo_host(const std::string& draw) {
    return "#!/usr/bin/env python3\n"
           "import os, select, tty\n"
           "tty.setraw(0)\n"
           "os.write(1, " + draw + ")\n"
           "number = 0\n"
           "while True:\n"
           "    data = os.read(0, 1024)\n"
           "    if not data:\n"
           "        break\n"
           "    while select.select([0], [], [], 0.2)[0]:\n"
           "        more = os.read(0, 1024)\n"
           "        if not more:\n"
           "            break\n"
           "        data += more\n"
           "    number += 1\n"
           "    os.write(1, ('%03d [%s]\\r\\n' % (number, ' '.join('%02X' % b for b in data))).encode('ascii'))\n";
}

// A menu row, a function-key row and, for the button test, an on-screen
// button "GO" at row 8 column 3 (ESC % 1 ; row ; column ; width ; hex N).
const std::string MENU_DRAW =
    "b'\\x1b[H\\x1b[2J  1. Work with objects   2. Exit\\r\\n\\r\\n F3=Exit  F12=Cancel\\r\\n\\r\\n"
    "\\x1b%1;8;3;0;474FNREADY\\r\\n'";
// 132 columns: a row of dots between L and R, the cursor parked below it.
const std::string WIDE_DRAW =
    "b'\\x1b[?3h\\x1b[H\\x1b[2JWIDE READY\\r\\n\\r\\nL' + b'.' * 130 + b'R\\r\\n\\r\\n'";

const char* const SECOND_HOST_PROGRAM =
    "#!/bin/sh\n"
    "printf 'SECOND HOST SCREEN\\r\\n'\n"
    "exec sleep 300\n";

// Where the runs' pictures are kept for a look after the test.
std::string picture_path(const char* name) {
    const char* folder = std::getenv("KELVARA_SCREENSHOT_DIR");
    const std::string path = folder && *folder ? folder : "screenshots";
    ::mkdir(path.c_str(), 0755);
    return path + "/pointer_" + name;
}

std::string write_program(const TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    WriteFileBytes(path, text);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Two sessions: session 1 on `first`, session 2 on a host that only shows a line.
KeyRun run_pointer_script(const TempDir& dir, const std::string& first, const std::string& script) {
    const std::string second = write_program(dir, "second.sh", SECOND_HOST_PROGRAM);
    return run_two_sessions(dir, RUN_SCRIPT, BIN_DIR, first, second, script, RUN_LIMIT);
}

void expect_finished(const KeyRun& r) {
    ASSERT_EQ(r.run.status, 0) << r.run.output;
    const std::vector<std::string> lines = lines_of(r.transcript);
    ASSERT_FALSE(lines.empty()) << r.run.output;
    EXPECT_EQ(lines.back(), "done") << r.transcript;
    EXPECT_EQ(r.transcript.find("timeout"), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find("no picture"), std::string::npos) << r.transcript;
}

// The "where:" lines of the transcript, in order.
std::vector<std::string> where_lines(const std::string& transcript) {
    std::vector<std::string> found;
    for (const std::string& line : lines_of(transcript))
        if (line.rfind("where: ", 0) == 0) found.push_back(line.substr(7));
    return found;
}

// Pixels of a picture's rectangle that differ from another picture's.
int changed_pixels(const QImage& a, const QImage& b, const QRect& area) {
    int changed = 0;
    for (int y = area.top(); y <= area.bottom() && y < a.height() && y < b.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < a.width() && x < b.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++changed;
    return changed;
}

// A button's face pixels in the top left of a picture, inside the window's
// frame (the cells are green on black and the cursor white).
int button_face_pixels(const QImage& image) {
    return picture_checks::button_face_pixels(image, QRect(10, 10, 390, 220));
}

class PointerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    }
};

// A double click on the menu number sends its digit; one on F3=Exit the
// VT220 bytes of F3. A single click highlights F3=Exit (inverted cells)
// until the double-click time runs out.
TEST_F(PointerProgram, HotSpotsOfAHostMenuAnswerDoubleAndSingleClicks) {
    TempDir dir;
    const std::string host = write_program(dir, "menu.py", echo_host(MENU_DRAW));
    const KeyRun r = run_pointer_script(dir, host,
                                            "wait-text READY\n"
                                            "wait-quiet 500\n"
                                            "double-click 0 2\n"
                                            "wait-text 001 [31 0D]\n"
                                            "double-click 2 5\n"
                                            "wait-text 002 [1B 4F 52]\n"
                                            "wait-quiet 300\n"
                                            "picture " + picture_path("before.png") + "\n"
                                            "click 2 4\n"
                                            "wait-highlight\n"
                                            "picture " + picture_path("highlight.png") + "\n"
                                            "where\n"
                                            "wait-no-highlight\n"
                                            "picture " + picture_path("after.png") + "\n"
                                            "where\n"
                                            "screen\n");
    expect_finished(r);
    // The menu number is typed into the session as text, which a VT session ends with Enter.
    EXPECT_NE(r.transcript.find("seen: 001 [31 0D]"), std::string::npos) << r.transcript;
    EXPECT_NE(r.transcript.find("seen: 002 [1B 4F 52]"), std::string::npos) << r.transcript;
    const std::vector<std::string> where = where_lines(r.transcript);
    ASSERT_EQ(where.size(), 2u) << r.transcript;
    // A VT host keeps its own cursor: the unanswered click's end moves
    // nothing and sends nothing (the other emulations move the cursor there).
    EXPECT_EQ(where[1], where[0]) << r.transcript;
    EXPECT_EQ(r.transcript.find("003 ["), std::string::npos) << r.transcript;
    const QImage before(QString::fromStdString(picture_path("before.png")));
    const QImage highlight(QString::fromStdString(picture_path("highlight.png")));
    const QImage after(QString::fromStdString(picture_path("after.png")));
    ASSERT_FALSE(before.isNull());
    ASSERT_FALSE(highlight.isNull());
    ASSERT_FALSE(after.isNull());
    // Row 2 of the window holds F3=Exit in columns 1-7; the highlight
    // changes those cells and is gone afterwards.
    const QRect whole(0, 0, before.width(), before.height());
    EXPECT_GT(changed_pixels(before, highlight, whole), 0) << "the single click showed no highlight";
    EXPECT_LT(changed_pixels(before, after, whole), changed_pixels(before, highlight, whole))
        << "the highlight did not end";
}

// Dragging right across a 132-column screen in a narrower window moves the
// view and leaves the cursor where the host put it.
TEST_F(PointerProgram, ADragAcrossAWideScreenMovesTheViewNotTheCursor) {
    TempDir dir;
    const std::string host = write_program(dir, "wide.py", echo_host(WIDE_DRAW));
    const KeyRun r = run_pointer_script(dir, host,
                                            "wait-text WIDE READY\n"
                                            // The user makes the window narrower than the screen.
                                            "resize 700 420\n"
                                            "settle\n"
                                            "where\n"
                                            "picture " + picture_path("drag_before.png") + "\n"
                                            "drag 3 2 3 30\n"
                                            "settle\n"
                                            "where\n"
                                            "picture " + picture_path("drag_after.png") + "\n");
    expect_finished(r);
    const std::vector<std::string> where = where_lines(r.transcript);
    ASSERT_EQ(where.size(), 2u) << r.transcript;
    EXPECT_EQ(where[0].rfind("view 0 0 ", 0), 0u) << r.transcript;
    const std::string cursor_before = where[0].substr(where[0].find("cursor"));
    const std::string cursor_after = where[1].substr(where[1].find("cursor"));
    EXPECT_EQ(cursor_after, cursor_before) << r.transcript;
    EXPECT_NE(where[1].rfind("view 0 0 ", 0), 0u) << "the drag did not move the view: " << r.transcript;
    // Nothing reached the host: a drag is no click.
    EXPECT_EQ(r.transcript.find("001 ["), std::string::npos) << r.transcript;
}

// A host program that draws 80-column rows and parks the cursor in column
// 79 (1-based 80), again on every read: the view follows the cursor to the
// right-hand part of a narrower window; pan mode and arrows bring it back.
const char* const PAN_HOST_PROGRAM =
    "#!/usr/bin/env python3\n"
    "import os, tty\n"
    "tty.setraw(0)\n"
    "rows = b'\\r\\n'.join(b'%02d' % n + b'-' * 76 + b'R%d' % (n % 10) for n in range(1, 6))\n"
    "def draw(reads):\n"
    "    os.write(1, b'\\x1b[H\\x1b[2J' + rows + b'\\x1b[7;1HPAN READY\\x1b[8;1HREADS %d\\x1b[3;80H' % reads)\n"
    "reads = 0\n"
    "draw(reads)\n"
    "while os.read(0, 1024):\n"
    "    reads += 1\n"
    "    draw(reads)\n";

TEST_F(PointerProgram, TheViewFollowsTheCursorRightAndPanModeBringsItBack) {
    TempDir dir;
    const std::string host = write_program(dir, "pan.py", PAN_HOST_PROGRAM);
    const KeyRun r = run_pointer_script(dir, host,
                                            "wait-text PAN READY\n"
                                            // The user makes the window narrower than the screen,
                                            // then any key has the host park its cursor again.
                                            "resize 400 420\n"
                                            "settle\n"
                                            "text r\n"
                                            "wait-text READS 1\n"
                                            "settle\n"
                                            "where\n"
                                            "picture " + picture_path("pan_right.png") + "\n"
                                            "key Alt+Z\n"
                                            "key Left\n"
                                            "key Left\n"
                                            "key Left\n"
                                            "key Left\n"
                                            "settle\n"
                                            "where\n"
                                            "picture " + picture_path("pan_left.png") + "\n"
                                            "screen\n");
    expect_finished(r);
    const std::vector<std::string> where = where_lines(r.transcript);
    ASSERT_EQ(where.size(), 2u) << r.transcript;
    // "view ROW COLUMN cursor ROW COLUMN shown RxC of RxC"
    int view_row = -1, view_column = -1, cursor_row = -1, cursor_column = -1, shown_rows = 0, shown_columns = 0;
    ASSERT_EQ(std::sscanf(where[0].c_str(), "view %d %d cursor %d %d shown %dx%d", &view_row, &view_column,
                          &cursor_row, &cursor_column, &shown_rows, &shown_columns),
              6)
        << where[0];
    EXPECT_EQ(cursor_column, 79) << where[0];
    ASSERT_LT(shown_columns, 80) << "the window is not narrower than the screen: " << where[0];
    EXPECT_GT(view_column, 0) << "the view did not follow the cursor: " << where[0];
    EXPECT_LE(view_column, 79) << where[0];
    EXPECT_GT(view_column + shown_columns, 79) << "the cursor is not in view: " << where[0];
    // Four arrows in pan mode reach the left edge again; the host gets nothing.
    EXPECT_EQ(where[1].rfind("view 0 0 ", 0), 0u) << where[1];
    EXPECT_NE(r.transcript.find("READS 1"), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find("READS 2"), std::string::npos) << "a pan key reached the host: " << r.transcript;
    const QImage right(QString::fromStdString(picture_path("pan_right.png")));
    const QImage left(QString::fromStdString(picture_path("pan_left.png")));
    ASSERT_FALSE(right.isNull());
    ASSERT_FALSE(left.isNull());
    EXPECT_GT(changed_pixels(right, left, QRect(0, 0, right.width(), right.height())), 0);
}

// A button the host made shows; its click sends the host the button's
// reply; it hides while the other session is shown and returns with its own.
TEST_F(PointerProgram, AHostButtonShowsAnswersItsClickAndHidesOnASessionSwitch) {
    TempDir dir;
    const std::string host = write_program(dir, "menu.py", echo_host(MENU_DRAW));
    const KeyRun r = run_pointer_script(dir, host,
                                            "wait-text READY\n"
                                            "wait-quiet 500\n"
                                            "picture " + picture_path("button.png") + "\n"
                                            "click 7 3\n"
                                            // ESC % ? then "GO" as lower-case hex, then N.
                                            "wait-text 001 [1B 25 3F 34 37 34 66 4E]\n"
                                            "key Alt+=\n"
                                            "wait-text SECOND HOST SCREEN\n"
                                            "wait-quiet 500\n"
                                            "picture " + picture_path("button_other_session.png") + "\n"
                                            "key Alt+=\n"
                                            "wait-text READY\n"
                                            "wait-quiet 500\n"
                                            "picture " + picture_path("button_back.png") + "\n");
    expect_finished(r);
    const QImage shown(QString::fromStdString(picture_path("button.png")));
    const QImage other(QString::fromStdString(picture_path("button_other_session.png")));
    const QImage back(QString::fromStdString(picture_path("button_back.png")));
    ASSERT_FALSE(shown.isNull());
    ASSERT_FALSE(other.isNull());
    ASSERT_FALSE(back.isNull());
    const int face = button_face_pixels(shown);
    EXPECT_GT(face, 100) << "no button in the picture";
    EXPECT_LT(button_face_pixels(other), face / 10) << "the button stayed on the other session's screen";
    EXPECT_GT(button_face_pixels(back), face / 2) << "the button did not come back with its session";
}

}  // namespace
