// A web page's source through the tag scanner: the page is outside input.
// The text is an exact-size copy with no 0 after it, so any look-ahead past
// its end is seen by the sanitizer; every result must lie inside the text.
#include "web/browser/html_tags.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {
void check(const char* at, const char* begin, const char* end) {
    if (at && (at < begin || at > end)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x40000) return 0;
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) std::memcpy(text.get(), data, size);
    const char* begin = text.get();
    const char* end = begin + size;
    char name[100];
    char value[1100];
    int steps = 0;
    for (const char* tag = FindFirstTag(begin, end, "html", nullptr); tag && steps < 10000; ++steps) {
        check(tag, begin, end);
        GetTagName(tag, end, name, sizeof name);
        // Every attribute, however many: one pass over the tag.
        ForEachTagAttribute(tag, end, sizeof value - 1, [](const std::string& n, const std::string& v) {
            if (n.size() >= sizeof value || v.size() >= sizeof value) std::abort();
            return true;
        });
        for (int i = 0; i < 4 && GetTagAttribute(tag, end, i, name, sizeof name, value, sizeof value, nullptr); ++i)
            if (std::strlen(name) >= sizeof name || std::strlen(value) >= sizeof value) std::abort();
        GetTagAttribute(tag, end, 0, name, sizeof name, value, sizeof value, "content");
        // A META content is read with its character references decoded: the
        // result never grows past the value (a reference is at least as long
        // as the UTF-8 it stands for).
        if (Decode_html_references(value).size() > std::strlen(value)) std::abort();
        check(SkipTag(tag, end), begin, end);
        const char* next = FindNextTag(tag, end);
        // The scan only moves forward: it always ends.
        if (next && next <= tag) std::abort();
        tag = next;
    }
    check(FindFirstTag(begin, end, "meta", "/head"), begin, end);
    return 0;
}
