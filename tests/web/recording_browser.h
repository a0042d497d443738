/*
 * Stands in for a real browser and turns the operations that reach it into text lines that a test
 * can compare in order. The fake installs a recording main frame in its constructor, so page
 * scripts land in the same list as navigation, keys and deletion. Answers come from public members
 * that a test sets beforehand, such as the history flags, the zoom level and the key to be taken.
 * The list is shared by all fakes and is not emptied here, so a test must clear it before the part
 * it checks.
 */
#pragma once
// A recording fake of the browser for the web tests: every operation that
// reaches it is written as a line into web_test::calls; its main frame
// records the scripts it is asked to run.
#include "web/browser/browser.h"

#include "platform/text.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace web_test {

inline std::vector<std::string> calls;
inline void record(const std::string& line) { calls.push_back(line); }

class RecordingFrame : public CBrowserFrame {
public:
    using CBrowserFrame::CBrowserFrame;
    int CallScript(const std::u16string& script, int wait) override {
        record("script " + Utf16ToUtf8(script) + " wait " + std::to_string(wait));
        return script_result;
    }
    // What CallScript answers; a test sets -1 to play a script that fails.
    int script_result = 0;
};

class FakeBrowser : public CBrowser {
public:
    FakeBrowser(int session, int kind) : CBrowser(session, true, true), kind_(kind) {
        // Replaces the main frame with a recording one; main() relies on this for its cast.
        m_pBrowserMainPage = std::make_unique<RecordingFrame>(this);
    }
    ~FakeBrowser() override { record("deleted " + std::to_string(GetSessionIndex())); }
    int GetBrowserKind() override { return kind_; }
    std::uintptr_t GetControlWindow() override { return 0x1000 + GetSessionIndex(); }
    std::uintptr_t GetDocumentWindow() override { return 0x2000 + GetSessionIndex(); }
    bool Navigate(const std::u16string& url, DWORD flags, const char16_t* target, const BYTE* post,
                  DWORD post_length) override {
        std::string line = "navigate " + Utf16ToUtf8(url) + " flags " + std::to_string(flags);
        // Each UTF-16 unit is narrowed to one char, so targets must be plain ASCII to be recorded
        // faithfully.
        if (target) line += " target " + std::string(target, target + std::char_traits<char16_t>::length(target));
        if (post) line += " post " + std::string(reinterpret_cast<const char*>(post), post_length);
        record(line);
        return true;
    }
    bool NavigateFrame(const char* frame, const std::u16string& url) override {
        record("navigate-frame " + std::string(frame) + " " + std::string(url.begin(), url.end()));
        return true;
    }
    bool ShowHtml(const char* html, int history) override {
        shown = html;
        record("show-html history " + std::to_string(history));
        return true;
    }
    bool Stop() override { record("stop"); return true; }
    bool Refresh() override { record("refresh"); return true; }
    // The base class must agree too, so its own conditions are still tested when the flag is set.
    bool CanGoBack() override { return CBrowser::CanGoBack() && history_back; }
    bool GoBack() override { record("back"); return true; }
    bool CanGoForward() override { return CBrowser::CanGoForward() && history_forward; }
    bool GoForward() override { record("forward"); return true; }
    int GetZoomLevel(bool) override { return zoom; }
    int SetZoomLevel(int level, int) override {
        record("zoom " + std::to_string(level));
        zoom = level;
        return level;
    }
    bool Resize() override { record("resize"); return true; }
    bool Show(bool show) override { record(std::string(show ? "show " : "hide ") + std::to_string(GetSessionIndex())); return true; }
    bool HandleKey(DWORD key, bool page_only) override {
        char text[48];
        std::snprintf(text, sizeof text, "key %04X%s", unsigned(key), page_only ? " page" : "");
        record(text);
        return key == taken_key;
    }
    void ExpireSessionCookies() override { record("expire-session-cookies"); }
    void DoExtraCommand() override { record("extra"); }

    RecordingFrame* main() { return static_cast<RecordingFrame*>(GetMainFrame()); }

    std::string shown;
    bool history_back = false;
    bool history_forward = false;
    int zoom = 2;
    // No key code used in the tests equals this value, so by default the page takes nothing.
    DWORD taken_key = 0xFFFFFFFF;

private:
    int kind_;
};

}  // namespace web_test
