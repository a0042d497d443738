#include "platform/clipboard.h"

namespace {

ClipboardReader current_reader{nullptr};
bool open_now = false;

}  // namespace

void SetClipboardReader(const ClipboardReader& reader) { current_reader = reader; }
void ResetClipboardReader() {
    current_reader = ClipboardReader{nullptr};
    open_now = false;
}

BOOL OpenClipboard() {
    if (open_now) return 0;
    open_now = true;
    return 1;
}

BOOL CloseClipboard() {
    const bool was_open = open_now;
    open_now = false;
    return was_open ? 1 : 0;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    if (format != CF_UNICODETEXT || !current_reader.unicode_text) return 0;
    std::u16string text;
    return current_reader.unicode_text(&text) ? 1 : 0;
}

std::u16string GetClipboardUnicodeText() {
    std::u16string text;
    if (!open_now || !current_reader.unicode_text || !current_reader.unicode_text(&text)) return {};
    return text;
}

std::string GetClipboardText() { return {}; }
