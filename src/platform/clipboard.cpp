/*
 * Serves clipboard reads from an open flag and a replaceable reader function. Fetching text needs
 * both a successful open and an installed reader, while the format query needs only the reader.
 * Resetting closes the clipboard and removes the reader.
 */
#include "platform/clipboard.h"

#include "platform/seam_table.h"

namespace {

// Whether the clipboard is open; the reader in force is a seam table.
struct ClipboardState {
    bool open_now = false;
};
ClipboardState clipboard;

ClipboardReader& clipboard_reader() { return Seam_table<ClipboardReader>(); }

}  // namespace

void SetClipboardReader(const ClipboardReader& reader) { clipboard_reader() = reader; }
void ResetClipboardReader() {
    clipboard = {};
    clipboard_reader() = {};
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
    if (format != CF_UNICODETEXT || !clipboard_reader().unicode_text) return 0;
    std::u16string text;
    // The reader has to fetch the text to answer, so each query costs a full read whose result is
    // dropped.
    return clipboard_reader().unicode_text(&text) ? 1 : 0;
}

std::u16string GetClipboardUnicodeText() {
    std::u16string text;
    if (!clipboard.open_now || !clipboard_reader().unicode_text || !clipboard_reader().unicode_text(&text)) return {};
    return text;
}

std::string GetClipboardText() { return {}; }
