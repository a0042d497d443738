// The slow-pass log: off without its variable; with it, a pass over 50 ms is
// one line naming its longest window message or Qt event, a quick pass
// writes nothing, the event dispatcher's own wake and wait bound the passes
// of a real loop, a wait's pump inside a piece of work ends a pass, and named
// steps inside a slow pass are listed on its line.

#include "platform/ui/pass_log.h"

#include "platform/files.h"
#include "platform/pass_marks.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/ui/window_messages.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
    LoopTimedApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

constexpr UINT SLOW_MESSAGE = WM_USER + 1;
constexpr UINT QUICK_MESSAGE = WM_USER + 2;
constexpr UINT MARKED_MESSAGE = WM_USER + 3;
constexpr int WORK_MS = 80;

// The work of a slow handler: the thread stays busy, as a slow pass's would.
void busy_for(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
    }
}

LRESULT test_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == SLOW_MESSAGE) {
        busy_for(WORK_MS);
        return 1;
    }
    if (message == QUICK_MESSAGE) return 1;
    if (message == MARKED_MESSAGE) {
        const PassMark outer("outer step");
        busy_for(5);
        const PassMark inner("inner step");
        busy_for(WORK_MS);
        return 1;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

class SlowObject : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            busy_for(WORK_MS);
            return true;
        }
        return QObject::event(e);
    }
};

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    const auto text = ReadFileToString(path);
    if (!text) return lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text->find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text->substr(from, at - from));
    return lines;
}

TEST(PassLog, SlowPassesAreLoggedWithTheirLongestWork) {
    test_support::TempDir dir;
    const std::string path = dir.file("passes.log");
    unsetenv("KELVARA_PASS_LOG");
    EXPECT_FALSE(StartPassLog()) << "off without the variable";
    EXPECT_FALSE(PassLogOn());

    setenv("KELVARA_PASS_LOG", path.c_str(), 1);
    ASSERT_TRUE(StartPassLog());
    const std::string pid = std::to_string(getpid());
    std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("start pid " + pid, lines[0].substr(0, lines[0].find(' ', 10)));
    PassLogAboutToBlock();  // start-up, quick here

    WNDCLASS wc{};
    wc.lpfnWndProc = test_proc;
    wc.lpszClassName = u"PassLogTestWindow";
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND hwnd = CreateWindowEx(0, u"PassLogTestWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr);
    ASSERT_NE(hwnd, nullptr);

    // A quick pass writes nothing.
    PassLogAwake();
    SendMessage(hwnd, QUICK_MESSAGE, 0, 0);
    PassLogAboutToBlock();
    EXPECT_EQ(1u, lines_of(path).size());

    // A slow window message, with a quick one after it.
    PassLogAwake();
    SendMessage(hwnd, SLOW_MESSAGE, 7, 0);
    SendMessage(hwnd, QUICK_MESSAGE, 0, 0);
    PassLogAboutToBlock();
    lines = lines_of(path);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[1].find("slow pass pid " + pid + ": ")) << lines[1];
    EXPECT_NE(std::string::npos, lines[1].find("longest: message 0x0401 wparam 7 to window \"PassLogTestWindow\""))
        << lines[1];

    // A slow Qt event, named by its receiver.
    SlowObject object;
    object.setObjectName("slow object");
    PassLogAwake();
    QEvent user(QEvent::User);
    QCoreApplication::sendEvent(&object, &user);
    PassLogAboutToBlock();
    lines = lines_of(path);
    ASSERT_EQ(3u, lines.size());
    EXPECT_NE(std::string::npos, lines[2].find("longest: Qt event 1000 to QObject \"slow object\"")) << lines[2];

    // A slow named step of the thread's own, around a quick message.
    PassLogAwake();
    {
        const PassMark step("windows");
        SendMessage(hwnd, QUICK_MESSAGE, 0, 0);
        busy_for(WORK_MS);
    }
    PassLogAboutToBlock();
    lines = lines_of(path);
    ASSERT_EQ(4u, lines.size());
    EXPECT_NE(std::string::npos, lines[3].find("; steps: windows ")) << lines[3];

    // A real loop: the dispatcher's wake and wait bound the pass of a slow
    // timer, and the wait after it ends the pass.
    bool ran = false;
    QTimer::singleShot(0, [&ran] {
        busy_for(WORK_MS);
        ran = true;
    });
    QTimer wake;
    wake.start(5);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lines_of(path).size() < 5 && std::chrono::steady_clock::now() < bound)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(ran);
    lines = lines_of(path);
    ASSERT_EQ(5u, lines.size());
    EXPECT_NE(std::string::npos, lines[4].find("longest: Qt event ")) << lines[4];

    // Named steps inside the work: the line lists their own times, longest
    // first.
    PassLogAwake();
    SendMessage(hwnd, MARKED_MESSAGE, 0, 0);
    PassLogAboutToBlock();
    lines = lines_of(path);
    ASSERT_EQ(6u, lines.size());
    EXPECT_NE(std::string::npos, lines[5].find("longest: message 0x0403 wparam 0 to window \"PassLogTestWindow\""))
        << lines[5];
    const std::size_t steps = lines[5].find("; steps: inner step ");
    EXPECT_NE(std::string::npos, steps) << lines[5];
    EXPECT_NE(std::string::npos, lines[5].find(" ms, outer step ", steps)) << lines[5];

    // A wait inside the work that handles what waits ends a pass there:
    // slow work on both sides of it is two slow passes, not one.
    PassLogAwake();
    SendMessage(hwnd, SLOW_MESSAGE, 1, 0);
    PassLogLoopTurn();
    SendMessage(hwnd, SLOW_MESSAGE, 2, 0);
    PassLogAboutToBlock();
    lines = lines_of(path);
    ASSERT_EQ(8u, lines.size());
    EXPECT_NE(std::string::npos, lines[6].find("wparam 1 to window")) << lines[6];
    EXPECT_NE(std::string::npos, lines[7].find("wparam 2 to window")) << lines[7];

    StopPassLog();
    DestroyWindow(hwnd);
    unsetenv("KELVARA_PASS_LOG");
}

}  // namespace
