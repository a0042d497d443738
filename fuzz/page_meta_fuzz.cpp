// A web page's META tags read by a frame of a browser, as a page load and a
// focus change read them, then its key handlers and a named callback run:
// the page is outside input. The browser records nothing and runs no
// script; what matters is that reading and acting stay in bounds.
#include "web/browser/browser.h"

#include "platform/message_box.h"

#include <cstdint>
#include <string>

namespace {

class QuietBrowser : public CBrowser {
public:
    QuietBrowser() : CBrowser(0, true, true) { m_pBrowserMainPage = std::make_unique<CBrowserFrame>(this); }
    int GetBrowserKind() override { return 0; }
    std::uintptr_t GetControlWindow() override { return 0; }
    std::uintptr_t GetDocumentWindow() override { return 0; }
    bool Navigate(const std::u16string&, DWORD, const char16_t*, const BYTE*, DWORD) override { return true; }
    bool NavigateFrame(const char*, const std::u16string&) override { return true; }
    bool ShowHtml(const char*, int) override { return true; }
    bool Stop() override { return true; }
    bool Refresh() override { return true; }
    bool GoBack() override { return true; }
    bool GoForward() override { return true; }
    int GetZoomLevel(bool) override { return 2; }
    int SetZoomLevel(int level, int) override { return level; }
    bool Resize() override { return true; }
    bool Show(bool) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x40000) return 0;
    static QuietBrowser* browser = [] {
        Browser_hooks().Queue_in_page_action = [](CBrowser*, int, const std::u16string&) {};
        // The META Error and Script Error boxes are answered at once.
        SetMessageBoxHandler([](const PlatformMessageBox&) { return IDOK; });
        auto* b = new QuietBrowser;
        b->SetHomePage("http://127.0.0.1/");
        return b;
    }();
    CBrowserFrame* frame = browser->GetMainFrame();
    // Half the inputs from the start host, half from another one.
    frame->SaveUrl(size % 2 ? "http://127.0.0.1/p.htm" : "http://127.0.0.2/p.htm");
    const std::string text(reinterpret_cast<const char*>(data), size);
    frame->SetPageSource(text);
    frame->GetInitialFrameInfo(1);
    for (const DWORD key : {DWORD(0x000D), DWORD('A'), DWORD(0x3B00), DWORD(0x9300), DWORD(0xFFFFFFFF)})
        frame->RunKeyHandler(key);
    MetaArguments arguments{};
    arguments[0] = "0";
    browser->PerformMetaAction("Print_Callback", true, 0, 1, false, arguments);
    // The same bytes as the start tag of a focused element.
    frame->ParseActiveTag(text.c_str());
    frame->ClearPageSource();
    return 0;
}
