// The files the reformatter editor may change, and reloading them after it.
#include "foundation/log.h"
#include "platform/files.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/utility_completions.h"
#include "script/script_store.h"
#include "session/reformatter_port.h"

#include <sys/stat.h>

namespace {

// A file's last-write time in nanoseconds; 0 when it is missing. A record
// that is non-zero also marks the editor as started.
struct EditorFiles {
    std::int64_t reformat = 0;
    std::int64_t scripts = 0;
    // Kept apart from the times, which are both 0 when a record was taken while neither file
    // existed.
    bool set = false;
};
EditorFiles reformatter_records;
// True while a check runs, so a reload that leads back into the check returns at once.
bool g_checking = false;

std::int64_t write_time(const std::string& name) {
    const auto path = FindFileNoCase(GlobalConfigFolder(), name);
    struct stat info {};
    if (!path || ::stat(path->c_str(), &info) != 0) return 0;
    // Seconds are scaled and the remainder added: 2 s and 5 ns give 2000000005, so two writes
    // within one second can still differ.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

}  // namespace

void RecordReformatterEditorFiles() {
    reformatter_records.reformat = write_time("REFORMAT.BIN");
    reformatter_records.scripts = write_time("SCRIPTS.BIN");
    reformatter_records.set = true;
}

bool ReformatterEditorRecordsSet() { return reformatter_records.set; }

void ClearReformatterEditorRecords() { reformatter_records = EditorFiles{}; }

void CheckReformatterFiles() {
    if (g_checking) return;
    g_checking = true;
    // The new times are stored before any reload, so the same change is not reloaded by the next
    // check. With no earlier record the old times are 0, and an existing file counts as changed.
    const EditorFiles previous = reformatter_records;
    reformatter_records.reformat = write_time("REFORMAT.BIN");
    reformatter_records.scripts = write_time("SCRIPTS.BIN");
    if (reformatter_records.reformat != previous.reformat) Reformatter().Reload_reformatter_definitions();
    if (reformatter_records.scripts != previous.scripts) {
        // Deleting the file also changes its time, to 0, but then no path is found and the loaded
        // scripts stay.
        if (const auto path = FindFileNoCase(GlobalConfigFolder(), "SCRIPTS.BIN")) {
            Free_all_scripts();
            Load_scripts_file(path->c_str(), 0);
        }
    }
    g_checking = false;
}
