#include "platform/clipboard.h"

namespace {

// The reader in force and whether the clipboard is open; ResetClipboardReader
// puts them back whole.
struct ClipboardState {
    ClipboardReader reader{nullptr};
    bool open_now = false;
};
ClipboardState clipboard;

}  // namespace

void SetClipboardReader(const ClipboardReader& reader) { clipboard.reader = reader; }
void ResetClipboardReader() {
    clipboard = {};
}

BOOL OpenClipboard() {
    if (clipboard.open_now) return 0;
    clipboard.open_now = true;
    return 1;
}

BOOL CloseClipboard() {
    const bool was_open = clipboard.open_now;
    clipboard.open_now = false;
    return was_open ? 1 : 0;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    if (format != CF_UNICODETEXT || !clipboard.reader.unicode_text) return 0;
    std::u16string text;
    return clipboard.reader.unicode_text(&text) ? 1 : 0;
}

std::u16string GetClipboardUnicodeText() {
    std::u16string text;
    if (!clipboard.open_now || !clipboard.reader.unicode_text || !clipboard.reader.unicode_text(&text)) return {};
    return text;
}

std::string GetClipboardText() { return {}; }
