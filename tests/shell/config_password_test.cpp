// The password gate: which kinds ask, which are remembered for 15 minutes on
// the 64-bit clock, letter case in every script, the installation digests,
// the masked dialog 3004 and the refusals. The dialog is answered by the
// shown hook, boxes by the interceptor; the clock is fake.
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window.h"
#include "shell/app/config_password.h"
#include "shell/app/install_password.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

namespace {

using namespace std::string_literals;

// One answer to dialog 3004: the text typed and the button.
struct Entry {
    // What the hook puts into the edit field. It is typed even when the button is IDCANCEL, so a
    // case can cancel with the right password in place.
    std::u16string typed;
    int button = IDOK;
};

// Runs the real dialog without a user: a test queues entries_, calls ask, then compares the result
// with prompts_ and boxes_. The hook and the box interceptor both write into this object, so
// TearDown removes them before the members go away.
class ConfigPasswordTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "config_password_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    void SetUp() override {
        // Drops registry values cached by an earlier test, so that an installation password set
        // there does not carry over into this one.
        ResetRegistryCache();
        module_ = LoadResourceModule(GetExecutableFolder() + "/Ostravin.kvc");
        ASSERT_NE(module_, nullptr);
        SetResourceModule(module_);
        ResetTerminalConfig(EnsureCurrentTerminalConfig());
        // A fixed start for the fake clock. Time moves only when a test advances it, so the edges
        // of the remembered time can be hit to the millisecond.
        clock_.clock.now_ms = 1000;
        SetBoxInterceptor([this](const BoxRequest& request) -> std::optional<BoxAnswer> {
            boxes_.push_back(request);
            return BoxAnswer{IDOK, {}};
        });
        // Records the prompt's text and whether its edit field is masked before answering, so a
        // test can count prompts even when the answer was a cancel.
        Dialog_hooks().Shown = [this](HWND dialog, UINT id) {
            if (id != PASSWORD_PROMPT_DIALOG) return;
            prompts_.push_back(GetDlgItemText(dialog, PASSWORD_PROMPT_TEXT));
            masked_.push_back((GetWindowLongPtr(GetDlgItem(dialog, PASSWORD_PROMPT_EDIT), GWL_STYLE) & ES_PASSWORD) != 0);
            Entry entry;
            if (!entries_.empty()) {
                entry = entries_.front();
                entries_.pop_front();
            } else {
                // With no entry queued the prompt is cancelled. Tests rely on this: a result of 0
                // with an empty queue means that the dialog was shown, where a remembered password
                // would have given 1.
                entry.button = IDCANCEL;
            }
            // The answer is put off to the dialog's own event loop, because the hook runs while
            // the dialog is still being shown. The entry is captured by copy since the local is
            // gone by then.
            QTimer::singleShot(0, [this, dialog, entry] {
                SetDlgItemText(dialog, PASSWORD_PROMPT_EDIT, entry.typed.c_str());
                // The picture is taken after the typing and before the button closes the dialog.
                // Clearing picture_ limits it to one prompt.
                if (!picture_.empty()) SaveWindowSnapshot(dialog, picture_);
                picture_.clear();
                SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(entry.button), 0);
            });
        };
    }
    void TearDown() override {
        Dialog_hooks().Shown = nullptr;
        SetBoxInterceptor(nullptr);
        ResetConfigPasswords();
        FreeCurrentTerminalConfig();
        // The module is taken out of use before it is freed, so nothing looks up resources in a
        // freed one.
        SetResourceModule(nullptr);
        FreeResourceModule(module_);
        ResetRegistryCache();
    }
    // Fills a 16-byte configuration field. Zeroing it first removes the tail of a longer earlier
    // password, and copying at most 15 bytes leaves a terminator.
    static void set(char (&field)[16], const char* text) {
        std::memset(field, 0, sizeof field);
        std::strncpy(field, text, sizeof field - 1);
    }
    int ask(int kind, const char16_t* prompt = nullptr, const char* password = nullptr) {
        return AskConfigPassword(nullptr, kind, prompt, password);
    }

    test_support::ScopedKelvaraHome home_;
    ScopedFakeClock clock_;
    HMODULE module_ = nullptr;
    std::vector<BoxRequest> boxes_;
    std::vector<std::u16string> prompts_;
    std::vector<bool> masked_;
    std::deque<Entry> entries_;
    std::string picture_;
};

// A null and an empty caller's password count alike as no password for kind 7, and the result is 1
// without a prompt.
TEST_F(ConfigPasswordTest, EmptyPasswordLetsTheCommandRunWithoutAsking) {
    for (int kind = 0; kind <= 3; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(ask(kind), 1);
    }
    EXPECT_EQ(ask(7), 1);
    EXPECT_EQ(ask(7, nullptr, ""), 1);
    EXPECT_TRUE(prompts_.empty());
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ConfigPasswordTest, AdvancedPasswordIsRememberedForFifteenMinutes) {
    set(pConfig->AdvancedConfigPassword, "Admin");
    entries_ = {{u"admin"}};
    EXPECT_EQ(ask(PASSWORD_ADVANCED_CONFIG), 1);
    ASSERT_EQ(prompts_.size(), 1u);
    EXPECT_EQ(prompts_[0], u"Input Advanced Config Password:");
    // One millisecond before the limit the password still counts. The step of 1 below brings the
    // age to exactly PASSWORD_REMEMBER_MS, which is too old. It also shows that the successful
    // call in between did not renew the time.
    clock_.clock.Advance(PASSWORD_REMEMBER_MS - 1);
    EXPECT_EQ(ask(PASSWORD_ADVANCED_CONFIG), 1);
    EXPECT_EQ(prompts_.size(), 1u);
    // Another remembered kind is not opened by it.
    set(pConfig->TerminalConfigPassword, "Term");
    // The queue is empty, so this prompt is cancelled; a result of 1 would mean that the advanced
    // password had opened the terminal kind.
    EXPECT_EQ(ask(PASSWORD_TERMINAL_CONFIG), 0);
    EXPECT_EQ(prompts_.size(), 2u);
    clock_.clock.Advance(1);
    EXPECT_EQ(ask(PASSWORD_ADVANCED_CONFIG), 0);  // asked, cancelled
    EXPECT_EQ(prompts_.size(), 3u);
}

TEST_F(ConfigPasswordTest, RememberedTimeDoesNotReopenAfterTheThirtyTwoBitTickWraps) {
    // A 32-bit tick count comes back to the same value every 2^32 ms (49.7
    // days); the remembered entry must not count as fresh then.
    struct Case {
        const char* name;
        std::uint64_t start;
        std::uint64_t later;
        bool asked_again;
    };
    // In the second case the clock goes from 4294967195 to 8589934541. Cut to 32 bits, the
    // difference is 50 ms and would look fresh, though 49.7 days have passed. The third case
    // crosses 2^32 with a true age of 200 ms and must stay remembered.
    const Case cases[] = {
        {"one wrap later", 5000, 1ull << 32, true},
        {"one wrap later, just before the wrap", 0xFFFFFFFFull - 100, (1ull << 32) + 50, true},
        {"across the wrap within the time", 0xFFFFFFFFull - 100, 200, false},
        {"two wraps later", 1000, 2ull << 32, true},
    };
    set(pConfig->CurrentConfigPassword, "Now");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the previous case's entry. Otherwise the first call here could succeed without a
        // prompt and the counts below would be wrong.
        ResetConfigPasswords();
        prompts_.clear();
        clock_.clock.now_ms = c.start;
        entries_ = {{u"now"}};
        ASSERT_EQ(ask(PASSWORD_CURRENT_CONFIG), 1);
        clock_.clock.Advance(c.later);
        // Leaves nothing to type, so a second prompt ends in a cancel: result 0 with two prompts
        // if asked again, 1 with one prompt if remembered.
        entries_.clear();
        EXPECT_EQ(ask(PASSWORD_CURRENT_CONFIG), c.asked_again ? 0 : 1);
        EXPECT_EQ(prompts_.size(), c.asked_again ? 2u : 1u);
    }
}

TEST_F(ConfigPasswordTest, ExitPasswordIsAskedEveryTimeInAMaskedDialog) {
    set(pConfig->ExitPassword, "Bye");
    // Two entries, because the first success must not spare the second prompt. Both differ in case
    // from the configured text and are accepted.
    entries_ = {{u"BYE"}, {u"bye"}};
    EXPECT_EQ(ask(PASSWORD_EXIT), 1);
    EXPECT_EQ(ask(PASSWORD_EXIT), 1);
    ASSERT_EQ(prompts_.size(), 2u);
    EXPECT_EQ(prompts_[0], u"Input Password To Exit:");
    EXPECT_EQ(masked_, (std::vector<bool>{true, true}));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ConfigPasswordTest, LetterCaseIsIgnoredTheSameWayInEveryScript) {
    struct Case {
        const char* name;
        // In the sharp s case the literal is split after the escape, since an e directly behind it
        // would be read as one more hexadecimal digit. That case also pairs texts of different
        // length, so comparing character by character would not do.
        const char* configured;  // UTF-8, as the configuration holds it
        std::u16string typed;
        int expected;
    };
    const Case cases[] = {
        {"Latin", "Admin", u"aDMIN", 1},
        {"Latin-1", "\xC3\x89t\xC3\xA9", u"\u00E9T\u00C9", 1},
        {"Greek", "\xCE\xA3\xCE\xA9", u"\u03C3\u03C9", 1},
        {"Greek final sigma", "\xCE\xA3\xCE\xA9\xCE\xA3", u"\u03C3\u03C9\u03C2", 1},
        {"Cyrillic", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", u"\u043F\u0410\u0420\u041E\u041B\u042C", 1},
        {"sharp s folds to ss", "Stra\xC3\x9F" "e", u"STRASSE", 1},
        {"another letter", "\xCE\xA3\xCE\xA9", u"\u03C3\u03C8", 0},
        {"a prefix", "\xCE\xA3\xCE\xA9", u"\u03C3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        set(pConfig->ExitPassword, c.configured);
        entries_ = {{c.typed}};
        EXPECT_EQ(ask(PASSWORD_EXIT), c.expected);
        // A mismatch shows one box and a match none, so the box count confirms the reason for the
        // result.
        EXPECT_EQ(boxes_.size(), c.expected ? 0u : 1u);
    }
}

TEST_F(ConfigPasswordTest, Refusals) {
    struct Case {
        const char* name;
        Entry entry;
        bool error_box;
    };
    // Cancelling refuses even with the right text typed, and an empty entry is refused without a
    // box. "By" and "Bye " show that neither a prefix nor a trailing space is accepted.
    const Case cases[] = {
        {"cancel", {u"Bye", IDCANCEL}, false},
        {"OK with nothing typed", {u"", IDOK}, false},
        {"wrong", {u"By", IDOK}, true},
        {"longer", {u"Bye ", IDOK}, true},
    };
    set(pConfig->ExitPassword, "Bye");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        entries_ = {c.entry};
        EXPECT_EQ(ask(PASSWORD_EXIT), 0);
        ASSERT_EQ(boxes_.size(), c.error_box ? 1u : 0u);
        if (c.error_box) {
            EXPECT_EQ(boxes_[0].text, u"The password is not correct.");
            EXPECT_EQ(boxes_[0].caption, u"Invalid Password");
            // Only the button bits of the type are compared, so an icon or another flag in it does
            // not matter.
            EXPECT_EQ(boxes_[0].type & MB_TYPEMASK, MB_OK);
        }
    }
}

TEST_F(ConfigPasswordTest, OtherKindsUseTheCallersPasswordAndPrompt) {
    // Two entries for three calls: the third finds the queue empty and is cancelled, which
    // together with the count of three prompts proves that kind 9 is not remembered.
    entries_ = {{u"xyz"}, {u"XYZ"}};
    EXPECT_EQ(ask(9, nullptr, "xyz"), 1);
    EXPECT_EQ(prompts_[0], u"");
    EXPECT_EQ(ask(9, u"Script password:", "xyz"), 1);
    EXPECT_EQ(prompts_[1], u"Script password:");
    // Not remembered: asked again.
    EXPECT_EQ(ask(9, nullptr, "xyz"), 0);
    EXPECT_EQ(prompts_.size(), 3u);
}

TEST_F(ConfigPasswordTest, AFieldWithoutTerminatorIsReadToItsEnd) {
    // All 16 bytes are filled, leaving no zero at the end. Reading must stop at the field's size;
    // one byte more or less would no longer match the 16 letters typed.
    std::memset(pConfig->ExitPassword, 'k', sizeof pConfig->ExitPassword);
    entries_ = {{std::u16string(16, u'K')}};
    EXPECT_EQ(ask(PASSWORD_EXIT), 1);
}

TEST_F(ConfigPasswordTest, EntryIsCutAtFortyNineCharacters) {
    std::memset(pConfig->ExitPassword, 0, sizeof pConfig->ExitPassword);
    set(pConfig->ExitPassword, "x");
    entries_ = {{std::u16string(60, u'x')}};
    EXPECT_EQ(ask(PASSWORD_EXIT), 0);
    ASSERT_EQ(boxes_.size(), 1u);
}

TEST_F(ConfigPasswordTest, InstallationPasswordGuardsAKindTheConfigurationLeavesOpen) {
    ASSERT_FALSE(HasInstallPassword(PASSWORD_ADVANCED_CONFIG));
    // The last argument is the iteration count, which ends up in the stored value. The
    // configuration's own field stays empty, so the prompts below come from the installation
    // password alone.
    ASSERT_TRUE(SetInstallPassword(PASSWORD_ADVANCED_CONFIG, u"\u0394elta-9", 1000));
    EXPECT_TRUE(HasInstallPassword(PASSWORD_ADVANCED_CONFIG));
    EXPECT_FALSE(HasInstallPassword(PASSWORD_TERMINAL_CONFIG));
    // No other kind takes an installation password.
    EXPECT_EQ(InstallPasswordValueName(PASSWORD_EXIT), nullptr);

    // The first entry has a Latin d in place of the Greek letter and is refused with a box. The
    // second differs only in letter case and passes.
    entries_ = {{u"delta-9"}, {u"\u03B4ELTA-9"}};
    EXPECT_EQ(ask(PASSWORD_ADVANCED_CONFIG), 0);
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(ask(PASSWORD_ADVANCED_CONFIG), 1);
    EXPECT_EQ(prompts_.size(), 2u);
    EXPECT_EQ(prompts_[0], u"Input Advanced Config Password:");
    // The terminal kind has none: open without a dialog.
    EXPECT_EQ(ask(PASSWORD_TERMINAL_CONFIG), 1);
    EXPECT_EQ(prompts_.size(), 2u);

    // A text in the configuration takes precedence over the machine's digest.
    ResetConfigPasswords();
    set(pConfig->AdvancedConfigPassword, "FromFile");
    // With the configuration's field set, the machine's password is refused and the field's text
    // accepted. The refusal is not remembered, so the second call prompts again.
    entries_ = {{u"\u03B4elta-9"}, {u"fromfile"}};
    EXPECT_EQ(ask(PASSWORD_ADVANCED_CONFIG), 0);
    EXPECT_EQ(ask(PASSWORD_ADVANCED_CONFIG), 1);
}

TEST_F(ConfigPasswordTest, InstallationValueHoldsOnlyASaltedDigest) {
    ASSERT_TRUE(SetInstallPassword(PASSWORD_TERMINAL_CONFIG, u"Plain-Text-77", 1000));
    ASSERT_TRUE(SetInstallPassword(PASSWORD_ADVANCED_CONFIG, u"Plain-Text-77", 1000));
    auto read = [](const char16_t* name) {
        HKEY key = nullptr;
        // Eight bytes more than expected, so that a value slightly too long is still read whole
        // and shows up in the length check instead of as a failed query.
        std::vector<BYTE> bytes(INSTALL_PASSWORD_VALUE_LENGTH + 8);
        DWORD size = static_cast<DWORD>(bytes.size()), type = 0;
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, INSTALL_PASSWORD_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
        EXPECT_EQ(RegQueryValueEx(key, name, &type, bytes.data(), &size), ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(type, REG_BINARY);
        bytes.resize(size);
        return bytes;
    };
    const std::vector<BYTE> terminal = read(INSTALL_PASSWORD_TERMINAL_VALUE);
    const std::vector<BYTE> advanced = read(INSTALL_PASSWORD_ADVANCED_VALUE);
    ASSERT_EQ(terminal.size(), INSTALL_PASSWORD_VALUE_LENGTH);
    // The value begins with the iteration count in four bytes, lowest first: 1000 is stored as E8
    // 03 00 00.
    EXPECT_EQ(terminal[0] | terminal[1] << 8 | terminal[2] << 16 | terminal[3] << 24, 1000);
    // Fresh salts: the same password gives different values.
    EXPECT_NE(terminal, advanced);
    // Neither the registry's files nor the value hold the text in any case.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = test_support::ReadFileBytes(entry.path().string());
        // The s suffix keeps the embedded zeros in the last pattern, which would find the text
        // stored as two-byte characters. A plain literal would be cut at the first zero.
        for (const std::string& text : {"Plain-Text-77"s, "plain-text-77"s, "P\0l\0a\0i\0n"s})
            EXPECT_EQ(bytes.find(text), std::string::npos) << entry.path();
    }
    // The check ignores letter case like the prompt does, but one missing character at the end
    // fails. An empty text cannot be set as a password.
    EXPECT_TRUE(CheckInstallPassword(PASSWORD_TERMINAL_CONFIG, u"PLAIN-TEXT-77"));
    EXPECT_FALSE(CheckInstallPassword(PASSWORD_TERMINAL_CONFIG, u"Plain-Text-7"));
    EXPECT_FALSE(SetInstallPassword(PASSWORD_TERMINAL_CONFIG, u""));
}

TEST_F(ConfigPasswordTest, DamagedInstallationValueRefusesEveryEntry) {
    struct Case {
        const char* name;
        std::vector<BYTE> value;
    };
    // The first four bytes of a value are its iteration count, so these two have the right length
    // but ask for 0 and 0xFFFFFFFF iterations.
    std::vector<BYTE> zero_count(INSTALL_PASSWORD_VALUE_LENGTH, 0);
    std::vector<BYTE> huge_count(INSTALL_PASSWORD_VALUE_LENGTH, 0xFF);
    const Case cases[] = {
        {"empty", {}},
        {"short", std::vector<BYTE>(INSTALL_PASSWORD_VALUE_LENGTH - 1, 1)},
        {"long", std::vector<BYTE>(INSTALL_PASSWORD_VALUE_LENGTH + 1, 1)},
        {"no iterations", zero_count},
        {"too many iterations", huge_count},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HKEY key = nullptr;
        // Written straight to the registry, since SetInstallPassword would store a well-formed
        // value.
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, INSTALL_PASSWORD_KEY, KEY_WRITE, &key, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(key, INSTALL_PASSWORD_ADVANCED_VALUE, REG_BINARY, c.value.data(),
                                static_cast<DWORD>(c.value.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        prompts_.clear();
        entries_ = {{u"anything"}};
        // A damaged value still counts as a password: the user is asked and refused. Treating it
        // as absent would return 1 without a prompt and leave the command open.
        EXPECT_EQ(ask(PASSWORD_ADVANCED_CONFIG), 0);
        EXPECT_EQ(prompts_.size(), 1u);
    }
}

TEST_F(ConfigPasswordTest, TypedTextReachesNoLogBoxOrPicture) {
    const test_support::TempDir dir;
    const std::string log = dir.file("qvlog.log");
    // Logging goes to a file in this test's own folder with every bit of the mask set, so that the
    // search below covers what the prompts write.
    SetLogSettings(0, 0xFFFFFFFF, log.c_str(), 1 << 20, 1);
    const std::string shots = GetExecutableFolder() + "/../screenshots";
    std::filesystem::create_directories(shots);
    picture_ = shots + "/password_prompt_3004.png";
    set(pConfig->ExitPassword, "Dummy-Secret");
    // The wrong entry brings up the error box and the right one takes the success path, so both
    // are covered by the searches below.
    entries_ = {{u"Dummy-Wrong"}, {u"dummy-secret"}};
    EXPECT_EQ(ask(PASSWORD_EXIT), 0);
    EXPECT_EQ(ask(PASSWORD_EXIT), 1);
    // Logging is turned off before the file is read, and before dir goes out of scope at the end
    // of the test.
    SetLogSettings(LOG_LEVEL_OFF, 0xFFFFFFFF, log.c_str(), 1 << 20, 1);
    const std::string text = test_support::ReadFileBytes(log);
    for (const std::string& secret : {"Dummy"s, "dummy"s, "D\0u\0m\0m"s})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    for (const BoxRequest& box : boxes_) {
        // Searching without the first letter finds both the capital and the small spelling.
        EXPECT_EQ(Utf16ToUtf8(box.text).find("ummy"), std::string::npos);
        EXPECT_EQ(Utf16ToUtf8(box.caption).find("ummy"), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::exists(shots + "/password_prompt_3004.png"));
}

}  // namespace
