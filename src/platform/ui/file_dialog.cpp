// GetSaveFileName and GetOpenFileName over QFileDialog.
#include "platform/ui/file_dialog.h"

#include "platform/seam_table.h"
#include "platform/ui/ui_internal.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

// The length is passed along with the pointer, so the copy does not stop at a 0 inside the text;
// qs keeps the same rule in the other direction.
std::u16string u16(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }
QString qs(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Null pointers leave their fields empty, so run_file_dialog and a hook can test for an empty text
// instead of a null pointer.
FileDialogRequest describe(const OPENFILENAME& ofn) {
    FileDialogRequest r;
    if (ofn.lpstrTitle) r.title = ofn.lpstrTitle;
    if (ofn.lpstrFile) r.initial_name = ofn.lpstrFile;
    if (ofn.lpstrDefExt) r.default_extension = ofn.lpstrDefExt;
    r.flags = ofn.Flags;
    // Each filter is two texts ended by 0; an empty text ends the list.
    const char16_t* p = ofn.lpstrFilter;
    // With "Text\0*.txt\0\0", p moves on 5 units to the patterns, then 6 to the final 0, which
    // ends the loop with one pair.
    while (p && *p) {
        std::u16string text(p);
        p += text.size() + 1;
        // A text with no patterns after it is dropped, and stopping here keeps p from stepping
        // past the 0 that ends the list.
        if (!*p) break;
        std::u16string patterns(p);
        p += patterns.size() + 1;
        r.filters.emplace_back(std::move(text), std::move(patterns));
    }
    return r;
}

// With "txt", "/d/report" becomes "/d/report.txt" while "/d/report.md" stays as it is. The suffix
// is taken from the file name, so a dot in a folder name does not count.
std::u16string with_extension(const std::u16string& path, const std::u16string& ext) {
    if (ext.empty()) return path;
    const QFileInfo info(qs(path));
    if (!info.suffix().isEmpty()) return path;
    return path + u"." + ext;
}

}  // namespace

FileDialogHooks& File_dialog_hooks() { return Seam_table<FileDialogHooks>(); }

namespace {

// Several files of one folder: the folder, each name, a final 0.
BOOL store_several(OPENFILENAME* ofn, const std::u16string& chosen) {
    std::vector<std::u16string> paths;
    std::size_t start = 0;
    for (;;) {
        // Splits at the 0 characters: two separators give three paths. An empty piece is kept and
        // makes the check of file names below fail.
        const std::size_t at = chosen.find(u'\0', start);
        paths.push_back(chosen.substr(start, at == std::u16string::npos ? std::u16string::npos : at - start));
        if (at == std::u16string::npos) break;
        start = at + 1;
    }
    const QString folder = QFileInfo(qs(paths.front())).absolutePath();
    std::u16string out = u16(folder) + u'\0';
    for (const std::u16string& p : paths) {
        const QFileInfo info(qs(p));
        // One folder only, and with OFN_FILEMUSTEXIST existing files only.
        if (info.absolutePath() != folder || info.fileName().isEmpty()) return FALSE;
        if ((ofn->Flags & OFN_FILEMUSTEXIST) && !info.isFile()) return FALSE;
        out += u16(info.fileName()) + u'\0';
    }
    out += u'\0';
    // The size counts every 0: "/d" with "a" and "b" takes 3 + 2 + 2 + 1 = 8 units. The test comes
    // before the copy, so a refused selection leaves lpstrFile untouched.
    if (out.size() > ofn->nMaxFile) return FALSE;
    std::copy(out.begin(), out.end(), ofn->lpstrFile);
    return TRUE;
}

// The hook and the dialog both end in `chosen`, so an answer from either passes the same checks.
// The caller's buffer is written last, and a FALSE leaves it unchanged.
BOOL run_file_dialog(OPENFILENAME* ofn, bool open) {
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
    FileDialogRequest request = describe(*ofn);
    request.open = open;
    std::optional<std::u16string> answer;
    if (const FileDialogHook& hook = File_dialog_hooks().Answer) answer = hook(request);
    std::u16string chosen;
    if (answer) {
        chosen = *answer;
    } else {
        QStringList filters;
        for (const auto& [text, patterns] : request.filters) {
            QString list = qs(patterns);
            list.replace(u';', u' ');
            // Qt reads the patterns from the parentheses, separated by spaces. "Pictures (any)"
            // with "*.png;*.bmp" becomes "Pictures (*.png *.bmp)".
            filters << qs(text).section(u'(', 0, 0).trimmed() + " (" + list + ")";
        }
        QWidget* owner = nullptr;
        if (const auto rec = find_window(ofn->hwndOwner)) owner = rec->widget;
        QFileDialog dialog(owner, qs(request.title));
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        const bool several = open && (ofn->Flags & OFN_ALLOWMULTISELECT);
        dialog.setFileMode(several ? QFileDialog::ExistingFiles : open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        if (!open && !(ofn->Flags & OFN_OVERWRITEPROMPT)) dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setNameFilters(filters);
        // The index counts from 1, so 2 selects filters[1]; 0 or a number past the list leaves
        // Qt's own choice.
        if (ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= static_cast<DWORD>(filters.size()))
            dialog.selectNameFilter(filters[static_cast<int>(ofn->nFilterIndex) - 1]);
        if (!request.default_extension.empty()) dialog.setDefaultSuffix(qs(request.default_extension));
        dialog.selectFile(qs(request.initial_name));
        dialog.setObjectName(open ? QStringLiteral("kelvara_open_file_dialog") : QStringLiteral("kelvara_save_file_dialog"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return FALSE;
        const QStringList files = dialog.selectedFiles();
        chosen = u16(files.front());
        // Joins the files in the form a hook uses for several paths, so the code below need not
        // know where they came from.
        for (qsizetype i = 1; i < files.size(); ++i) chosen += u'\0' + u16(files[i]);
    }
    if (chosen.empty()) return FALSE;
    if (open && (ofn->Flags & OFN_ALLOWMULTISELECT) && chosen.find(u'\0') != std::u16string::npos)
        return store_several(ofn, chosen);
    // Where several paths are not allowed, the first one is kept. With no 0 in the text, find
    // gives npos and substr keeps it whole.
    chosen = chosen.substr(0, chosen.find(u'\0'));
    // This has to precede the existence checks and the size check, which must see the final name.
    chosen = with_extension(chosen, request.default_extension);
    if (open && (ofn->Flags & OFN_FILEMUSTEXIST) && !QFileInfo(qs(chosen)).isFile()) return FALSE;
    if (ofn->Flags & OFN_PATHMUSTEXIST) {
        const QFileInfo info(qs(chosen));
        if (!info.absoluteDir().exists()) return FALSE;
    }
    if (chosen.size() + 1 > ofn->nMaxFile) return FALSE;
    std::copy(chosen.begin(), chosen.end(), ofn->lpstrFile);
    ofn->lpstrFile[chosen.size()] = 0;
    return TRUE;
}

}  // namespace

BOOL GetSaveFileName(OPENFILENAME* ofn) { return run_file_dialog(ofn, false); }

BOOL GetOpenFileName(OPENFILENAME* ofn) { return run_file_dialog(ofn, true); }

// Reads at most `size` units, so a missing final 0 does not lead past the buffer. "/d\0a\0b\0\0"
// gives "/d/a" and "/d/b"; a single part is returned as the full path it already is.
std::vector<std::u16string> OpenFileNames(const char16_t* buffer, std::size_t size) {
    std::vector<std::u16string> parts;
    std::size_t i = 0;
    while (buffer && i < size && buffer[i]) {
        std::size_t end = i;
        while (end < size && buffer[end]) ++end;
        parts.emplace_back(buffer + i, buffer + end);
        i = end + 1;
    }
    if (parts.size() <= 1) return parts;
    std::u16string folder = parts.front();
    while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) folder.pop_back();
    std::vector<std::u16string> paths;
    for (std::size_t n = 1; n < parts.size(); ++n) paths.push_back(folder + u"/" + parts[n]);
    return paths;
}
