#pragma once
// The clipboard as code below the user interface reads it: open, take its
// text, close. The user-interface layer installs the reader (the desktop's
// clipboard, src/platform/ui/clipboard_reader.h); until then, and in tests
// that install none, the clipboard holds nothing.
//
// User-interface thread only.

#include "platform/win_types.h"

#include <string>

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_UNICODETEXT = 13;

struct ClipboardReader {
    // Text in UTF-16; false when the clipboard holds no text.
    bool (*unicode_text)(std::u16string* out) = nullptr;
};

// Installs the reader (a copy is kept); a reader with a null function is none.
void SetClipboardReader(const ClipboardReader& reader);
void ResetClipboardReader();

// False while it is already open (as the one clipboard of the system would be).
BOOL OpenClipboard();
BOOL CloseClipboard();
BOOL IsClipboardFormatAvailable(UINT format);
// The text while the clipboard is open; empty otherwise.
std::u16string GetClipboardUnicodeText();
// The text as bytes of a plain-text clipboard: the reader gives UTF-16 only,
// so a clipboard with text always has Unicode text and this stays empty.
std::string GetClipboardText();
