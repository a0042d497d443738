// The main-window port's boxes that do not block: a console's message box
// answered by a click some time after it came up, and an input box whose
// owner let go of it before the user answered (its record must live on).
#include "shell/app/modeless_boxes.h"

#include "foundation/ui/input_box.h"
#include "foundation_ui/foundation_ui_test_support.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/virtual_keys.h"
#include "session/main_window_port.h"

namespace {

class ModelessBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_resource_module();
        Bind_modeless_boxes();
        Dialog_hooks().Shown = [this](HWND box, UINT id) {
            shown_.push_back(box);
            ids_.push_back(id);
        };
    }
    void TearDown() override {
        Dialog_hooks().Shown = nullptr;
        Unbind_modeless_boxes();
        uitest::drain();
    }
    std::vector<HWND> shown_;
    std::vector<UINT> ids_;
};

TEST_F(ModelessBoxes, MessageBoxIsAnsweredWhenTheUserClicks) {
    std::unique_ptr<ModelessBox> box = Main_window().Show_modeless_message_box(u"Delete the file?", u"Console", MB_YESNO);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(GetWindowText(shown_[0]), u"Console");
    int answer = 0;
    std::u16string text;
    EXPECT_FALSE(box->Answered(&answer, &text)) << "shown, not answered";
    SendDlgItemMessage(shown_[0], IDYES, BM_CLICK, 0, 0);
    ASSERT_TRUE(uitest::pump_until([&] { return box->Answered(&answer, &text); }));
    EXPECT_EQ(answer, IDYES);
}

TEST_F(ModelessBoxes, InputBoxAnsweredAfterItsOwnerLetGo) {
    std::unique_ptr<ModelessBox> box =
        Main_window().Show_modeless_input_box(u"Name?", u"Console", u"start", 1, 10, 0, 0, 0);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(ids_.size(), 1u);
    EXPECT_EQ(ids_[0], INPUT_BOX_TEMPLATE);
    const HWND dialog = shown_[0];
    box.reset();  // the console went away
    const HWND edit = GetDlgItem(dialog, INPUT_BOX_EDIT);
    SendMessage(edit, EM_SETSEL, 0, -1);
    SimulateTyping(edit, u"late");
    SimulateKeyPress(edit, VK_RETURN);
    ASSERT_TRUE(uitest::pump_until([&] { return !IsWindow(dialog); }));
    // A second box, answered, after the first one's record was let go.
    std::unique_ptr<ModelessBox> next =
        Main_window().Show_modeless_input_box(u"Again?", u"Console", u"", 0, 4, INPUT_BOX_PASSWORD, 0, 0);
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(shown_.size(), 2u);
    const HWND second = GetDlgItem(shown_[1], INPUT_BOX_EDIT);
    SimulateTyping(second, u"abcdef");
    SimulateKeyPress(second, VK_RETURN);
    int answer = -1;
    std::u16string text;
    ASSERT_TRUE(uitest::pump_until([&] { return next->Answered(&answer, &text); }));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(text, u"abcd") << "cut to the maximum length";
}

TEST_F(ModelessBoxes, WithoutBindingNoBoxComesUp) {
    Unbind_modeless_boxes();
    EXPECT_EQ(Main_window().Show_modeless_message_box(u"t", u"c", MB_OK), nullptr);
    EXPECT_EQ(Main_window().Show_modeless_input_box(u"p", u"c", u"", 0, 5, 0, 0, 0), nullptr);
    EXPECT_TRUE(shown_.empty());
}

}  // namespace
