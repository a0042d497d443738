#pragma once
// A browser host of one session under a top-level window, offscreen, with
// its page file in a private runtime folder of the test.
#include "web/engine/browser_ie.h"

#include "platform/text.h"
#include "platform/ui/window.h"
#include "support/temp_dir.h"

#include "../platform_ui/ui_test_support.h"

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// KELVARA_HOME in a fresh temporary folder for the test. The engine writes
// its profiles' last files (preferences, network state) as it shuts down
// with the application, after the tests: the folders go once the
// application has gone (the cleanup is added before the engine starts, and
// Qt runs them in the reverse order).
class EngineHome {
public:
    EngineHome() {
        if (folders().empty()) qAddPostRoutine(remove_folders);
        home_.KeepFolder();
        folders().push_back(home_.path());
    }
    const std::string& path() const { return home_.path(); }

private:
    static std::vector<std::string>& folders() {
        static std::vector<std::string> all;
        return all;
    }
    static void remove_folders() {
        std::error_code error;
        for (const std::string& folder : folders()) std::filesystem::remove_all(folder, error);
        folders().clear();
    }
    test_support::ScopedKelvaraHome home_;
};

inline LRESULT parent_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProc(hwnd, message, wparam, lparam);
}

inline std::string title_of(CBrowser& browser) {
    const char16_t* title = browser.GetTitle();
    return title ? Utf16ToUtf8(title) : std::string();
}

// A browser host of one session under a top-level window, with its page
// file in a private runtime folder of the test.
class BrowserHost : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string runtime = dir_.file("runtime");
        ::mkdir(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        uitest::ensure_class(u"WebHostParent", parent_proc);
        parent_ = CreateWindowEx(0, u"WebHostParent", u"web", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                                 nullptr, 0, nullptr);
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override {
        browser_.reset();
        if (parent_) DestroyWindow(parent_);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    CBrowser& make(int session) {
        browser_.reset(CreateBrowserIE(session, true, BrowserHostWindows{parent_, nullptr, {}, {}}));
        EXPECT_TRUE(browser_ && browser_->IsReady());
        return *browser_;
    }
    // The page is on display once the frame has its source (read after
    // its document completed).
    bool shows(const std::string& title) {
        const std::string tag = "<title>" + title + "</title>";
        return uitest::pump_until(
            [&] {
                return title_of(*browser_) == title &&
                       browser_->GetMainFrame()->GetPageSource().find(tag) != std::string::npos;
            },
            std::chrono::seconds(60));
    }

    // The start tag of the element with the focus, and a wait for the
    // element of that id to have it.
    std::string active_tag() {
        char tag[500] = {};
        browser_->GetActiveElementTag(tag, sizeof tag);
        return tag;
    }
    bool active_is(const std::string& id) {
        const std::string want = "id=\"" + id + "\"";
        return uitest::pump_until([&] { return active_tag().find(want) != std::string::npos; },
                                  std::chrono::seconds(30));
    }

    EngineHome home_;
    test_support::TempDir dir_;
    HWND parent_ = nullptr;
    std::unique_ptr<CBrowser> browser_;
};

}  // namespace
