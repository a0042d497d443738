// A millisecond of the scanner's transition and unload waits on the helper
// window: the helper's scanner messages are dispatched, Qt runs its events
// in that millisecond (the windows keep painting through a wait of seconds),
// and every other message stays queued for the loop that runs later.
// Before Qt's headers, whose "slots" macro the module's records would meet.
#include "devices/scanner_module.h"
#include "devices/ui/scanner_helper_window.h"

#include "platform_ui/ui_test_support.h"
#include "session/main_window_messages.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> seen;

LRESULT recording_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message >= WM_USER) {
        seen.push_back(std::to_string(message) + " " + std::to_string(wparam));
        return 0;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

TEST(ScannerHelperWait, AMillisecondRunsQtAndTheScannerMessagesOnly) {
    WNDCLASS wc{};
    wc.lpfnWndProc = recording_proc;
    wc.lpszClassName = u"ScannerHelperWaitTestWindow";
    ASSERT_NE(RegisterClass(&wc), 0);
    const HWND helper = CreateWindowEx(0, u"ScannerHelperWaitTestWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr);
    const HWND other = CreateWindowEx(0, u"ScannerHelperWaitTestWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr);
    ASSERT_NE(helper, nullptr);
    ASSERT_NE(other, nullptr);

    constexpr UINT NOT_A_SCANNER_MESSAGE = WM_USER + 5;
    PostMessage(helper, WM_KELVARACE_SCAN_EVENT + 2, 1, 0);
    PostMessage(helper, NOT_A_SCANNER_MESSAGE, 2, 0);
    PostMessage(other, WM_KELVARACE_SCAN_DATA, 3, 0);
    bool qt_ran = false;
    QTimer::singleShot(0, [&qt_ran] { qt_ran = true; });

    Scanner_helper_wait_one_ms(reinterpret_cast<std::uintptr_t>(helper));

    EXPECT_TRUE(qt_ran) << "the millisecond was slept instead of spent in Qt's loop";
    EXPECT_EQ(std::vector<std::string>{std::to_string(WM_KELVARACE_SCAN_EVENT + 2) + " 1"}, seen);
    // The rest waits, in order, for the loop after the wait.
    seen.clear();
    uitest::drain();
    EXPECT_EQ((std::vector<std::string>{std::to_string(NOT_A_SCANNER_MESSAGE) + " 2",
                                        std::to_string(WM_KELVARACE_SCAN_DATA) + " 3"}),
              seen);
    DestroyWindow(helper);
    DestroyWindow(other);
}

}  // namespace
