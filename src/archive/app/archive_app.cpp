// The Archive program's run (see archive_app.h).
#include "archive/app/archive_app.h"

#include "archive/app/archive_dialogs.h"
#include "archive/archive_folders.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/resource_module.h"

#include <cstring>

// Runs the Archive program once, from the first dialog to the box that reports the result.
// InitInstance calls run, which shows the dialogs, reads the folders and hands the chosen path to
// the archive's writer or its restore. run returns an outcome and may leave a reason in m_sDetail;
// ReportForOutcome turns the outcome into string ids, and InitInstance shows those with the reason
// below. ExportSelection is shared state: run resets it, the selection dialog rewrites it in
// place, and the writer reads it only when the user asked for selected settings.
DWORD ExportSelection[ARCHIVE_CATEGORY_COUNT + 1] = {0, 1, 2, 3, 6, ARCHIVE_SELECTION_END};

void ResetExportSelection() {
    const DWORD initial[] = {0, 1, 2, 3, 6, ARCHIVE_SELECTION_END};
    // The zeros behind the end number look like category 0, but a reader stops at
    // ARCHIVE_SELECTION_END and doesn't reach them.
    std::memset(ExportSelection, 0, sizeof ExportSelection);
    std::copy(std::begin(initial), std::end(initial), ExportSelection);
}

HMODULE ArchiveResources() { return GetProgramResources(); }

std::u16string ArchiveString(UINT id) { return LoadModuleString(ArchiveResources(), id).value_or(u""); }

ArchiveReport ReportForOutcome(ArchiveOutcome outcome) {
    switch (outcome) {
    case ArchiveOutcome::exported:
        return {102, 105, MB_ICONINFORMATION};
    case ArchiveOutcome::export_failed:
        return {103, 104, MB_ICONWARNING};
    case ArchiveOutcome::restored:
        return {102, 111, MB_ICONINFORMATION};
    case ArchiveOutcome::restore_failed:
        return {103, 110, MB_ICONWARNING};
    case ArchiveOutcome::other_version:
        return {103, 109, MB_ICONWARNING};
    case ArchiveOutcome::not_an_archive:
        return {103, 108, MB_ICONWARNING};
    case ArchiveOutcome::cancelled:
        break;
    }
    return {};
}

namespace {

// Room for a chosen path, with its 0.
constexpr DWORD PATH_ROOM = 4096;

// The filter in the file dialog's form: pairs of 0-ended texts, then a 0.
std::u16string file_filter() {
    std::u16string filter = ArchiveString(106);
    // The 0 is added as a character of its own, because appending a literal stops at its end and
    // would leave the label and its pattern joined.
    filter += u'\0';
    filter += u"*.qvkna";
    filter += u'\0';
    filter += ArchiveString(107) + u" (*.*)";
    filter += u'\0';
    filter += u"*.*";
    filter += u'\0';
    // This second 0 in a row is the empty text that ends the list.
    filter += u'\0';
    return filter;
}

// The chosen path, or nothing when the user cancelled.
std::optional<std::string> choose_file(bool open) {
    // The dialog's structure only points into this string and into chosen, so both must live until
    // the call returns.
    const std::u16string filter = file_filter();
    std::u16string chosen(PATH_ROOM, u'\0');
    OPENFILENAME ofn;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = chosen.data();
    ofn.nMaxFile = PATH_ROOM;
    ofn.lpstrDefExt = u"qvkna";
    ofn.Flags = open ? OFN_FILEMUSTEXIST | OFN_HIDEREADONLY : OFN_OVERWRITEPROMPT;
    if (!(open ? GetOpenFileName(&ofn) : GetSaveFileName(&ofn))) return std::nullopt;
    // Cut at the first 0; otherwise all 4096 characters, mostly zeros, would go into the path.
    chosen.resize(std::char_traits<char16_t>::length(chosen.c_str()));
    return Utf16ToUtf8(chosen);
}

}  // namespace

ArchiveOutcome CArchiveApp::run() {
    INITCOMMONCONTROLSEX controls;
    InitCommonControlsEx(&controls);
    ResetExportSelection();
    CArchiveDlg dialog;
    if (dialog.DoModal() != IDOK) return ArchiveOutcome::cancelled;

    const ArchiveFolders folders = ReadArchiveFolders();
    BYTE digest[20];
    // With neither flag set the run falls through to the import below.
    if (dialog.m_bExportSelected || dialog.m_bExportAll) {
        if (dialog.m_bExportSelected) {
            CSelectExports select(ExportSelection);
            if (select.DoModal(nullptr) != IDOK) return ArchiveOutcome::cancelled;
        }
        const auto path = choose_file(false);
        if (!path) return ArchiveOutcome::cancelled;
        ArchiveProblem problem;
        // A null selection means every category, so ExportSelection counts only after the
        // selection dialog.
        if (WriteConfigArchive(folders.install.c_str(), folders.config.c_str(), path->c_str(), digest,
                               dialog.m_bExportSelected ? ExportSelection : nullptr, &problem))
            return ArchiveOutcome::exported;
        m_sDetail = problem.reason;
        return ArchiveOutcome::export_failed;
    }

    const auto path = choose_file(true);
    if (!path) return ArchiveOutcome::cancelled;
    ArchiveProblem problem;
    // The quick check gives only yes or no; the header is examined again just to find the reason
    // for a no.
    if (!CheckArchiveFile(path->c_str(), false)) {
        // "A newer version" only for a newer version: a file cut after the
        // magic, or of version 0, is no settings file this client wrote.
        const ArchiveCheck header = ExamineArchiveHeader(path->c_str(), &problem);
        m_sDetail = problem.reason;
        return header == ArchiveCheck::other_version ? ArchiveOutcome::other_version : ArchiveOutcome::not_an_archive;
    }
    if (RestoreConfigArchive(folders.install.c_str(), folders.config.c_str(), path->c_str(), &problem))
        return ArchiveOutcome::restored;
    // Describe puts the record and offset before the reason, while a failed export shows the
    // reason alone.
    m_sDetail = problem.Describe();
    return ArchiveOutcome::restore_failed;
}

bool CArchiveApp::InitInstance() {
    m_sDetail.clear();
    m_Outcome = run();
    const ArchiveReport report = ReportForOutcome(m_Outcome);
    if (report.caption != 0) {
        std::u16string text = ArchiveString(report.text);
        // What went wrong, for the user who has to mend the file or the folder.
        if (!m_sDetail.empty()) text += u"\n\n" + Utf8ToUtf16(m_sDetail);
        const std::u16string caption = ArchiveString(report.caption);
        MessageBox(nullptr, text.c_str(), caption.c_str(), MB_OK | report.icon);
    }
    // False after success as well as failure; the result is read from Outcome().
    return false;
}
