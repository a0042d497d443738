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

// Milliseconds `work` took on the test's own clock, rounded up. A pass that
// should be quick is slow when the machine keeps the thread from a processor
// for longer than the log's bound, and then its line is right; no pass takes
// longer than the stretch around it, so a stretch within the bound proves the
// pass quick.
template <typename Work>
long long stretch_ms(Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto passed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration_cast<std::chrono::microseconds>(passed).count() / 1000 + 1;
}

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
    bool started = false;
    const long long start_up = stretch_ms([&started] {
        started = StartPassLog();
        PassLogAboutToBlock();  // start-up, quick here
    });
    ASSERT_TRUE(started);
    const std::string pid = std::to_string(getpid());
    std::vector<std::string> lines = lines_of(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("start pid " + pid, lines[0].substr(0, lines[0].find(' ', 10)));
    if (start_up <= PASS_LOG_SLOW_MS) {
        EXPECT_EQ(1u, lines.size()) << "a quick start-up";
    }

    WNDCLASS wc{};
    wc.lpfnWndProc = test_proc;
    wc.lpszClassName = u"PassLogTestWindow";
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND hwnd = CreateWindowEx(0, u"PassLogTestWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr);
    ASSERT_NE(hwnd, nullptr);

    // A quick pass writes nothing.
    const std::size_t before = lines_of(path).size();
    const long long quick = stretch_ms([hwnd] {
        PassLogAwake();
        SendMessage(hwnd, QUICK_MESSAGE, 0, 0);
        PassLogAboutToBlock();
    });
    if (quick <= PASS_LOG_SLOW_MS) {
        EXPECT_EQ(before, lines_of(path).size());
    }

    // The slow passes below each add one line, counted from here.
    const std::size_t base = lines_of(path).size();
    auto line = [&lines, base](std::size_t n) { return lines[base + n]; };

    // A slow window message, with a quick one after it.
    PassLogAwake();
    SendMessage(hwnd, SLOW_MESSAGE, 7, 0);
    SendMessage(hwnd, QUICK_MESSAGE, 0, 0);
    PassLogAboutToBlock();
    lines = lines_of(path);
    ASSERT_EQ(base + 1, lines.size());
    EXPECT_EQ(0u, line(0).find("slow pass pid " + pid + ": ")) << line(0);
    EXPECT_NE(std::string::npos, line(0).find("longest: message 0x0401 wparam 7 to window \"PassLogTestWindow\""))
        << line(0);

    // A slow Qt event, named by its receiver.
    SlowObject object;
    object.setObjectName("slow object");
    PassLogAwake();
    QEvent user(QEvent::User);
    QCoreApplication::sendEvent(&object, &user);
    PassLogAboutToBlock();
    lines = lines_of(path);
    ASSERT_EQ(base + 2, lines.size());
    EXPECT_NE(std::string::npos, line(1).find("longest: Qt event 1000 to QObject \"slow object\"")) << line(1);

    // A slow named step of the thread's own, around a quick message.
    PassLogAwake();
    {
        const PassMark step("windows");
        SendMessage(hwnd, QUICK_MESSAGE, 0, 0);
        busy_for(WORK_MS);
    }
    PassLogAboutToBlock();
    lines = lines_of(path);
    ASSERT_EQ(base + 3, lines.size());
    EXPECT_NE(std::string::npos, line(2).find("; steps: windows ")) << line(2);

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
    while (lines_of(path).size() < base + 4 && std::chrono::steady_clock::now() < bound)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(ran);
    lines = lines_of(path);
    ASSERT_EQ(base + 4, lines.size());
    EXPECT_NE(std::string::npos, line(3).find("longest: Qt event ")) << line(3);

    // Named steps inside the work: the line lists their own times, longest
    // first.
    PassLogAwake();
    SendMessage(hwnd, MARKED_MESSAGE, 0, 0);
    PassLogAboutToBlock();
    lines = lines_of(path);
    ASSERT_EQ(base + 5, lines.size());
    EXPECT_NE(std::string::npos, line(4).find("longest: message 0x0403 wparam 0 to window \"PassLogTestWindow\""))
        << line(4);
    const std::size_t steps = line(4).find("; steps: inner step ");
    EXPECT_NE(std::string::npos, steps) << line(4);
    EXPECT_NE(std::string::npos, line(4).find(" ms, outer step ", steps)) << line(4);

    // A wait inside the work that handles what waits ends a pass there:
    // slow work on both sides of it is two slow passes, not one.
    PassLogAwake();
    SendMessage(hwnd, SLOW_MESSAGE, 1, 0);
    PassLogLoopTurn();
    SendMessage(hwnd, SLOW_MESSAGE, 2, 0);
    PassLogAboutToBlock();
    lines = lines_of(path);
    ASSERT_EQ(base + 7, lines.size());
    EXPECT_NE(std::string::npos, line(5).find("wparam 1 to window")) << line(5);
    EXPECT_NE(std::string::npos, line(6).find("wparam 2 to window")) << line(6);

    StopPassLog();
    DestroyWindow(hwnd);
    unsetenv("KELVARA_PASS_LOG");
}

}  // namespace
