// Message boxes: the one entry point and its interceptor, boxes shown for
// real and answered with keys, boxes asked for on other threads, and the
// boxes raised below the user interface before it existed.
#include "platform/ui/boxes.h"

#include "platform/ui/dialog.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window_widget_access.h"
#include "ui_test_support.h"

#include <QWidget>

#include <atomic>
#include <thread>

namespace {

class Boxes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitGuiThreadInvoker()); }
    void TearDown() override {
        SetBoxInterceptor(nullptr);
        Dialog_hooks().Shown = nullptr;
        SetMessageBoxHandler(nullptr);
        ClearQueuedMessageBoxes();
        uitest::drain();
    }
};

TEST_F(Boxes, InterceptorAnswersInsteadOfTheUser) {
    std::vector<BoxRequest> seen;
    SetBoxInterceptor([&](const BoxRequest& r) -> std::optional<BoxAnswer> {
        seen.push_back(r);
        return BoxAnswer{IDNO, {}};
    });
    int shown = 0;
    Dialog_hooks().Shown = [&](HWND, UINT) { ++shown; };
    EXPECT_EQ(MessageBox(nullptr, u"Delete it?", u"Question", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(shown, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, BoxRequest::Kind::message);
    EXPECT_EQ(seen[0].text, u"Delete it?");
    EXPECT_EQ(seen[0].caption, u"Question");
    EXPECT_EQ(seen[0].type, MB_YESNO | MB_ICONQUESTION);
    // A null caption is "Error".
    MessageBox(nullptr, u"x", nullptr, MB_OK);
    EXPECT_EQ(seen.back().caption, u"Error");
}

TEST_F(Boxes, ShownBoxesAnswerWithTheirButtonsAndKeys) {
    struct Case {
        const char* name;
        UINT type;
        UINT key;        // pressed on the focused button
        int expected;
    };
    const Case cases[] = {
        {"OK by Enter", MB_OK, VK_RETURN, IDOK},
        {"OK box escaped is OK", MB_OK | MB_ICONINFORMATION, VK_ESCAPE, IDOK},
        {"OK/Cancel escaped is Cancel", MB_OKCANCEL, VK_ESCAPE, IDCANCEL},
        {"second default button", MB_YESNO | MB_DEFBUTTON2, VK_RETURN, IDNO},
        {"Yes/No/Cancel escaped", MB_YESNOCANCEL | MB_ICONWARNING, VK_ESCAPE, IDCANCEL},
        {"Yes/No escaped is No", MB_YESNO | MB_ICONQUESTION, VK_ESCAPE, IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string caption;
        std::vector<int> buttons;
        Dialog_hooks().Shown = [&](HWND box, UINT) {
            caption = GetWindowText(box);
            for (int id : {IDOK, IDCANCEL, IDYES, IDNO}) if (GetDlgItem(box, id)) buttons.push_back(id);
            SimulateKeyPress(GetFocus(), c.key);
        };
        EXPECT_EQ(MessageBox(nullptr, u"Text of the box", u"Caption", c.type), c.expected);
        EXPECT_EQ(caption, u"Caption");
        EXPECT_FALSE(buttons.empty());
    }
}

// A question without Cancel ("Confirm Disconnect") was left open by Escape and
// by its title bar's close button; both are its No.
TEST_F(Boxes, YesNoBoxClosedWithoutAnAnswerIsNo) {
    Dialog_hooks().Shown = [&](HWND box, UINT) { PostToGuiThread([box] { SendMessage(box, WM_CLOSE, 0, 0); }); };
    EXPECT_EQ(MessageBox(nullptr, u"Sure?", u"Q", MB_YESNO), IDNO);
    // A box with Retry and Cancel is still its Cancel.
    EXPECT_EQ(MessageBox(nullptr, u"Again?", u"Q", MB_RETRYCANCEL), IDCANCEL);
}

// A box given no owner kept the window under it taking input: the terminal
// took typed text while "Confirm Disconnect" was up. The window the user
// sees is the box's owner and takes no input until the box is answered; the
// box is modal to it for the window system, with no minimise or maximise
// button in its title bar.
TEST_F(Boxes, BoxWithoutOwnerIsModalToTheWindowUnderIt) {
    uitest::ensure_class(u"BoxOwnerWindow", DefWindowProc, 0);
    const HWND main = CreateWindowEx(0, u"BoxOwnerWindow", u"main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                                     nullptr, 0, nullptr);
    ASSERT_NE(main, nullptr);
    bool enabled_while_shown = true;
    Qt::WindowFlags flags;
    Qt::WindowModality modality = Qt::NonModal;
    Dialog_hooks().Shown = [&](HWND box, UINT) {
        enabled_while_shown = IsWindowEnabled(main) != FALSE;
        const QWidget* widget = WindowWidgetForInput(box);
        ASSERT_NE(widget, nullptr);
        flags = widget->windowFlags();
        modality = widget->windowModality();
        SimulateKeyPress(GetFocus(), VK_ESCAPE);
    };
    EXPECT_EQ(MessageBox(nullptr, u"Disconnect?", u"Confirm Disconnect", MB_YESNO), IDNO);
    EXPECT_FALSE(enabled_while_shown);
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_EQ(modality, Qt::WindowModal);
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    DestroyWindow(main);
}

TEST_F(Boxes, ModalBoxFromAWorkerThreadIsShownOnTheGuiThread) {
    std::atomic<DWORD> shown_on{0};
    Dialog_hooks().Shown = [&](HWND box, UINT) {
        shown_on = GetCurrentThreadId();
        SendDlgItemMessage(box, IDCANCEL, BM_CLICK, 0, 0);
    };
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = MessageBox(nullptr, u"From a worker", u"Worker", MB_OKCANCEL); });
    ASSERT_TRUE(uitest::pump_until([&] { return answer != -1; }));
    worker.join();
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(shown_on, GetCurrentThreadId());
}

TEST_F(Boxes, NonBlockingBoxReportsItsAnswerLater) {
    int answer = -1;
    const HWND box = MessageBoxAsync(nullptr, u"Later", u"Async", MB_OKCANCEL, [&](int a) { answer = a; });
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(GetWindowText(box), u"Async");
    EXPECT_EQ(answer, -1);
    SendMessage(box, WM_CLOSE, 0, 0);  // closing is Cancel
    ASSERT_TRUE(uitest::pump_until([&] { return answer != -1; }));
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_FALSE(IsWindow(box));
}

TEST_F(Boxes, BoxesQueuedBeforeTheHandlerAreShownInOrder) {
    ShowPlatformMessageBox(u"first", u"Init Error", MB_OK);
    ShowPlatformMessageBox(u"second", u"Init Error", MB_OK | MB_ICONERROR);
    std::vector<std::u16string> seen;
    SetBoxInterceptor([&](const BoxRequest& r) -> std::optional<BoxAnswer> {
        seen.push_back(r.text);
        return BoxAnswer{IDOK, {}};
    });
    InstallMessageBoxHandler();
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"first", u"second"}));
    EXPECT_TRUE(QueuedMessageBoxes().empty());
    // Later ones go straight to the handler.
    EXPECT_EQ(ShowPlatformMessageBox(u"third", u"x", MB_OK), IDOK);
    EXPECT_EQ(seen.back(), u"third");
}

}  // namespace
