/*
 * Hands the platform clipboard layer a reader that takes text from Qt's clipboard. The reader
 * returns false when there is no clipboard or it holds no text; with a null out it only tells
 * whether text is there.
 */
#include "platform/ui/clipboard_reader.h"

#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

void InstallQtClipboardReader() {
    ClipboardReader reader;
    reader.unicode_text = [](std::u16string* out) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
        if (!data || !data->hasText()) return false;
        const QString text = data->text();
        if (out) out->assign(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
        return true;
    };
    SetClipboardReader(reader);
}
