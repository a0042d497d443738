// The start-up profile switches as the application object acts on them, and
// the answers boxes get where nobody can see them.
#include "foundation/host_profile.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "shell/app/kelvara_app.h"
#include "shell/app/run_application.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives CKelvaraCE through a start-up command line and checks the profile index it returns
// together with the message boxes it raised. The fixture points the profile store at a temporary
// folder and intercepts the boxes, so a refused switch shows up as -1 plus one recorded line. The
// last test needs no fixture: it checks which button DefaultBoxAnswer picks from the box type
// alone.
class StartupProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetHostProfileFolder(dir_.path());
        SetBoxInterceptor([this](const BoxRequest& request) -> std::optional<BoxAnswer> {
            boxes_.push_back(Utf16ToUtf8(request.caption) + ": " + Utf16ToUtf8(request.text));
            return BoxAnswer{IDOK, {}};
        });
    }
    void TearDown() override {
        // The interceptor captures this, so it must be gone before the fixture is destroyed.
        SetBoxInterceptor(nullptr);
        ResetHostProfilesForTesting();
    }
    int parse(const std::u16string& line) {
        CKelvaraCE app(nullptr, nullptr, line, 1);
        app.KeepCommandLineCopy();
        // Only this first result goes back to the test. The second call below must add no box
        // either, as the tests check boxes_ after both calls.
        const int first = app.ParseStartupCommandLine();
        // The switches act once per run.
        EXPECT_EQ(app.ParseStartupCommandLine(), -1);
        return first;
    }
    test_support::ScopedKelvaraHome home_;
    test_support::TempDir dir_;
    std::vector<std::string> boxes_;
};

TEST_F(StartupProfileTest, UnknownProfileIsReported) {
    EXPECT_EQ(parse(u"/profile Nowhere"), -1);
    ASSERT_EQ(boxes_.size(), 1u);
    // With no profiles at all the box also says why there are none.
    EXPECT_EQ(boxes_[0], "Profile Start Error: The profile \"Nowhere\" is not valid.\n(Profile names are case-sensitive.)"
                         "\n\nThere is no profiles.dat in \"" + dir_.path() + "\".");
}

TEST_F(StartupProfileTest, AddressNotStartingWithALetterIsRefused) {
    EXPECT_EQ(parse(u"/url 1http://host"), -1);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0],
              "URL Start Error: The URL \"1http://host\" is not valid.\nURLs should start with \"http://\" or \"https://\".");
}

TEST_F(StartupProfileTest, AddressBecomesTheCommandLineWebProfile) {
    const int index = parse(u"-URL http://host/start");
    ASSERT_GE(index, 0);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(FindHostProfile(u"Command-Line URL"), index);
    ASSERT_NE(GetHostProfile(index), nullptr);
    EXPECT_STREQ(GetHostProfile(index)->TerminalType, "WEB");
}

TEST_F(StartupProfileTest, NoSwitchNoProfile) {
    EXPECT_EQ(parse(u"/other words"), -1);
    // The -1 is the same as for a refused switch; the missing box is what tells an ignored switch
    // from an error.
    EXPECT_TRUE(boxes_.empty());
}

TEST(HeadlessBoxesTest, DefaultButtons) {
    struct Case {
        const char* name;
        // The default-button flag counts the buttons of the box: the third of Yes/No/Cancel is
        // Cancel, while Yes/No has no third button and takes its first, Yes.
        UINT type;
        int answer;
    } const cases[] = {
        {"ok", MB_OK | MB_ICONERROR, IDOK},
        {"yes/no", MB_YESNO, IDYES},
        {"yes/no, No default", MB_YESNO | MB_DEFBUTTON2, IDNO},
        {"ok/cancel, second", MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {"third of three", MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {"third of two falls back", MB_YESNO | MB_DEFBUTTON3, IDYES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DefaultBoxAnswer(c.type), c.answer);
    }
}

}  // namespace
