// The password gate: which kinds ask, which are remembered for 15 minutes,
// letter case, the masked entry and the refusals, with boxes answered by
// the interceptor and a fake clock.
#include "foundation/terminal_config.h"
#include "foundation/ui/input_box.h"
#include "platform/clock.h"
#include "platform/ui/boxes.h"
#include "shell/app/config_password.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

namespace {

class ConfigPasswordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTerminalConfig(EnsureCurrentTerminalConfig());
        clock_.clock.now_ms = 1000;
        SetBoxInterceptor([this](const BoxRequest& request) -> std::optional<BoxAnswer> {
            boxes_.push_back(request);
            if (answers_.empty()) return BoxAnswer{IDCANCEL, {}};
            BoxAnswer answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
    }
    void TearDown() override {
        SetBoxInterceptor(nullptr);
        ResetConfigPasswords();
        FreeCurrentTerminalConfig();
    }
    static void set(char (&field)[16], const char* text) {
        std::memset(field, 0, sizeof field);
        std::strncpy(field, text, sizeof field - 1);
    }
    ScopedFakeClock clock_;
    std::vector<BoxRequest> boxes_;
    std::deque<BoxAnswer> answers_;
};

TEST_F(ConfigPasswordTest, EmptyPasswordLetsTheCommandRunWithoutAsking) {
    for (int kind = 0; kind <= 3; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(AskConfigPassword(nullptr, kind, nullptr, nullptr), 1);
    }
    EXPECT_EQ(AskConfigPassword(nullptr, 7, nullptr, nullptr), 1);
    EXPECT_EQ(AskConfigPassword(nullptr, 7, nullptr, ""), 1);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ConfigPasswordTest, AdvancedPasswordIsRememberedForFifteenMinutes) {
    set(pConfig->AdvancedConfigPassword, "Admin");
    answers_.push_back(BoxAnswer{IDOK, u"admin"});
    EXPECT_EQ(AskConfigPassword(nullptr, PASSWORD_ADVANCED_CONFIG, nullptr, nullptr), 1);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, u"Input Advanced Config Password:");
    clock_.clock.Advance(PASSWORD_REMEMBER_MS - 1);
    EXPECT_EQ(AskConfigPassword(nullptr, PASSWORD_ADVANCED_CONFIG, nullptr, nullptr), 1);
    EXPECT_EQ(boxes_.size(), 1u);
    // Another remembered kind is not opened by it.
    set(pConfig->TerminalConfigPassword, "Term");
    EXPECT_EQ(AskConfigPassword(nullptr, PASSWORD_TERMINAL_CONFIG, nullptr, nullptr), 0);
    EXPECT_EQ(boxes_.size(), 2u);
    clock_.clock.Advance(1);
    EXPECT_EQ(AskConfigPassword(nullptr, PASSWORD_ADVANCED_CONFIG, nullptr, nullptr), 0);  // asked, cancelled
    EXPECT_EQ(boxes_.size(), 3u);
}

TEST_F(ConfigPasswordTest, ExitPasswordIsAskedEveryTimeInAMaskedBox) {
    set(pConfig->ExitPassword, "Bye");
    answers_ = {BoxAnswer{IDOK, u"BYE"}, BoxAnswer{IDOK, u"bye"}};
    EXPECT_EQ(AskConfigPassword(nullptr, PASSWORD_EXIT, nullptr, nullptr), 1);
    EXPECT_EQ(AskConfigPassword(nullptr, PASSWORD_EXIT, nullptr, nullptr), 1);
    ASSERT_EQ(boxes_.size(), 2u);
    for (const BoxRequest& box : boxes_) {
        EXPECT_EQ(box.kind, BoxRequest::Kind::input);
        EXPECT_TRUE(box.flags & INPUT_BOX_PASSWORD);
        EXPECT_EQ(box.max_length, PASSWORD_ENTRY_LIMIT);
        EXPECT_TRUE(box.initial_text.empty());
    }
}

TEST_F(ConfigPasswordTest, Refusals) {
    struct Case {
        const char* name;
        BoxAnswer answer;
        bool error_box;
    };
    const Case cases[] = {
        {"cancel", BoxAnswer{IDCANCEL, u"Bye"}, false},
        {"OK with nothing typed", BoxAnswer{IDOK, {}}, false},
        {"wrong", BoxAnswer{IDOK, u"By"}, true},
        {"longer", BoxAnswer{IDOK, u"Bye "}, true},
    };
    set(pConfig->ExitPassword, "Bye");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        answers_ = {c.answer, BoxAnswer{IDOK, {}}};
        EXPECT_EQ(AskConfigPassword(nullptr, PASSWORD_EXIT, nullptr, nullptr), 0);
        ASSERT_EQ(boxes_.size(), c.error_box ? 2u : 1u);
        if (c.error_box) {
            EXPECT_EQ(boxes_[1].text, u"The password is not correct.");
            EXPECT_EQ(boxes_[1].caption, u"Invalid Password");
            EXPECT_EQ(boxes_[1].type & MB_TYPEMASK, MB_OK);
        }
    }
}

TEST_F(ConfigPasswordTest, OtherKindsUseTheCallersPasswordAndPrompt) {
    answers_ = {BoxAnswer{IDOK, u"xyz"}, BoxAnswer{IDOK, u"XYZ"}};
    EXPECT_EQ(AskConfigPassword(nullptr, 9, nullptr, "xyz"), 1);
    EXPECT_EQ(boxes_[0].text, u"");
    EXPECT_EQ(AskConfigPassword(nullptr, 9, u"Script password:", "xyz"), 1);
    EXPECT_EQ(boxes_[1].text, u"Script password:");
    // Not remembered: asked again.
    EXPECT_EQ(AskConfigPassword(nullptr, 9, nullptr, "xyz"), 0);
    EXPECT_EQ(boxes_.size(), 3u);
}

TEST_F(ConfigPasswordTest, AFieldWithoutTerminatorIsReadToItsEnd) {
    std::memset(pConfig->ExitPassword, 'k', sizeof pConfig->ExitPassword);
    answers_ = {BoxAnswer{IDOK, std::u16string(16, u'K')}};
    EXPECT_EQ(AskConfigPassword(nullptr, PASSWORD_EXIT, nullptr, nullptr), 1);
}

}  // namespace
