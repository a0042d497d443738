#pragma once
// The Archive program: asks what to do, shows the file dialog, writes or
// restores the archive and reports the outcome in a box; then it ends.
//
// GUI thread only.

#include "archive/config_archive.h"
#include "platform/dynamic_library.h"

#include <string>

// The selection the selection dialog rewrites and the writer reads; every
// run starts from host profiles, emulation parameters, scripts, screen
// reformatter and resource editor resources.
extern DWORD ExportSelection[ARCHIVE_CATEGORY_COUNT + 1];
void ResetExportSelection();

// The program's own resources (dialogs, strings, icon) and string `id` of
// them ("" when missing).
HMODULE ArchiveResources();
std::u16string ArchiveString(UINT id);

// What the run ended with, and the box that reports it.
enum class ArchiveOutcome {
    cancelled,
    exported,
    export_failed,
    restored,
    restore_failed,
    other_version,
    not_an_archive,
};
struct ArchiveReport {
    UINT caption = 0;  // string ids
    UINT text = 0;
    UINT icon = 0;     // MB_ICON*
};
// Nothing to report (caption 0) for a cancelled run.
ArchiveReport ReportForOutcome(ArchiveOutcome outcome);

class CArchiveApp {
public:
    // Runs the whole program; false: the program ends.
    bool InitInstance();
    ArchiveOutcome Outcome() const { return m_Outcome; }

private:
    ArchiveOutcome run();
    ArchiveOutcome m_Outcome = ArchiveOutcome::cancelled;
    std::string m_sDetail;  // the line under the report's text, when there is one
};
