#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetMessageBoxHandler({});
        ClearQueuedMessageBoxes();
    }
    void TearDown() override {
        SetMessageBoxHandler({});
        ClearQueuedMessageBoxes();
    }
};

}  // namespace

TEST_F(MessageBoxTest, QueuesUntilAHandlerThenHandsOverInOrder) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ShowPlatformMessageBox(u"first", u"Log", MB_OK | MB_ICONERROR), IDOK);
    EXPECT_EQ(ShowPlatformMessageBox(u"zweite \u00fc", u"Check", MB_YESNO), IDOK);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Log: first"), std::string::npos);
    EXPECT_NE(err.find("Check: zweite \xC3\xBC"), std::string::npos);
    ASSERT_EQ(QueuedMessageBoxes().size(), 2u);

    std::vector<std::u16string> seen;
    SetMessageBoxHandler([&](const PlatformMessageBox& box) {
        seen.push_back(box.caption + u"|" + box.text);
        return box.flags == MB_YESNO ? IDNO : IDOK;
    });
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"Log|first", u"Check|zweite \u00fc"}));
    EXPECT_TRUE(QueuedMessageBoxes().empty());

    // New boxes go straight to the handler and return its answer.
    EXPECT_EQ(ShowPlatformMessageBox(u"third", u"Q", MB_YESNO), IDNO);
    EXPECT_EQ(seen.back(), u"Q|third");
    EXPECT_TRUE(QueuedMessageBoxes().empty());
}

TEST_F(MessageBoxTest, RemovingTheHandlerQueuesAgain) {
    int calls = 0;
    SetMessageBoxHandler([&](const PlatformMessageBox&) { return ++calls, IDOK; });
    ShowPlatformMessageBox(u"a", u"", MB_OK);
    SetMessageBoxHandler({});
    testing::internal::CaptureStderr();
    ShowPlatformMessageBox(u"b", u"", MB_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "b\n");
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(QueuedMessageBoxes().size(), 1u);
    EXPECT_EQ(QueuedMessageBoxes()[0].text, u"b");
}

TEST_F(MessageBoxTest, HandlerMayRaiseABoxWhileTheQueueIsHandedOver) {
    testing::internal::CaptureStderr();
    ShowPlatformMessageBox(u"queued", u"", MB_OK);
    testing::internal::GetCapturedStderr();
    std::vector<std::u16string> seen;
    SetMessageBoxHandler([&](const PlatformMessageBox& box) {
        seen.push_back(box.text);
        if (box.text == u"queued") ShowPlatformMessageBox(u"nested", u"", MB_OK);
        return IDOK;
    });
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"queued", u"nested"}));
}
