// A web page grown from a short input: a start, a piece repeated up to some
// hundred thousand times, and an end, so that a tag with thousands of
// attributes or a value with thousands of quotes is one mutation away. The
// page goes through the tag scanner (every attribute of every tag, by name
// and by index) and through a frame's META handling as a page load, a focus
// change and a named callback read it. The page is outside input; all of
// this must stay linear in its size, so the fuzzer's time-out, and the
// replay's, fail on work that grows with attributes times tag length.
//
// Input: three bytes of repeat count (little-endian), then start, a 0 byte,
// the piece, a 0 byte, the end (missing parts are empty).
#include "web/browser/browser.h"
#include "web/browser/html_tags.h"

#include "platform/message_box.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The grown page is at most this long: a few times the pages users meet.
constexpr std::size_t PAGE_LIMIT = 1u << 20;
constexpr std::size_t KEEP = 1100;  // name and value characters kept per attribute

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

std::string grown_page(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return {};
    const std::size_t count = data[0] | (data[1] << 8) | (static_cast<std::size_t>(data[2]) << 16);
    const std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t first = rest.find('\0');
    const std::string start = rest.substr(0, first);
    std::string piece, end;
    if (first != std::string::npos) {
        const std::size_t second = rest.find('\0', first + 1);
        piece = rest.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos) end = rest.substr(second + 1);
    }
    std::string page = start;
    for (std::size_t i = 0; i < count && !piece.empty() && page.size() < PAGE_LIMIT; ++i) page += piece;
    if (page.size() > PAGE_LIMIT) page.resize(PAGE_LIMIT);
    return page + end;
}

void scan_tags(const std::string& page) {
    const char* begin = page.data();
    const char* end = begin + page.size();
    const char* tag = static_cast<const char*>(std::memchr(begin, '<', page.size()));
    // Once for the whole walk: a page may hold a million tags.
    char name[KEEP + 1];
    char value[KEEP + 1];
    while (tag) {
        if (tag < begin || tag >= end) std::abort();
        struct Walk {
            std::size_t count = 0;
            std::string last_name, last_value;
        } walk;
        // One pointer captured: the visitor fits the std::function itself,
        // with no allocation for each of a million tags.
        Walk* w = &walk;
        ForEachTagAttribute(tag, end, KEEP, [w](const std::string& n, const std::string& v) {
            if (n.size() > KEEP || v.size() > KEEP) std::abort();
            ++w->count;
            w->last_name = n;
            w->last_value = v;
            return true;
        });
        const std::size_t count = walk.count;
        const std::string& last_name = walk.last_name;
        const std::string& last_value = walk.last_value;
        // The index-th attribute is the one the walk met at that place.
        if (count > 0) {
            if (!GetTagAttribute(tag, end, static_cast<int>(count - 1), name, sizeof name, value, sizeof value,
                                 nullptr) ||
                last_name != name || last_value != value)
                std::abort();
        }
        if (count < 0x7FFFFFFF &&
            GetTagAttribute(tag, end, static_cast<int>(count), name, sizeof name, value, sizeof value, nullptr))
            std::abort();
        GetTagAttribute(tag, end, 0, name, sizeof name, value, sizeof value, "content");
        const char* next = FindNextTag(tag, end);
        if (next && next <= tag) std::abort();
        tag = next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x10000) return 0;
    static QuietBrowser* browser = [] {
        Browser_hooks().Queue_in_page_action = [](CBrowser*, int, const std::u16string&) {};
        SetMessageBoxHandler([](const PlatformMessageBox&) { return IDOK; });
        auto* b = new QuietBrowser;
        b->SetHomePage("http://127.0.0.1/");
        return b;
    }();
    const std::string page = grown_page(data, size);
    scan_tags(page);
    CBrowserFrame* frame = browser->GetMainFrame();
    frame->SaveUrl("http://127.0.0.1/p.htm");
    frame->SetPageSource(page);
    frame->GetInitialFrameInfo(1);
    frame->RunKeyHandler(0x000D);
    MetaArguments arguments{};
    arguments[0] = "0";
    browser->PerformMetaAction("Print_Callback", true, 0, 1, false, arguments);
    frame->ParseActiveTag(page.c_str());
    frame->ClearPageSource();
    return 0;
}
