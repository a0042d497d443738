#include "platform/ui/qt_search_paths.h"

#include "platform/dynamic_library.h"
#include "platform/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

// Outside any namespace, as the resource's initialiser is.
static void register_built_in_qt_conf() { Q_INIT_RESOURCE(qt_search_paths); }

namespace {

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// An environment variable naming a folder (or, `file`, a program in one):
// kept only when the folder is trusted; unset, with the reason, otherwise.
void keep_only_if_trusted(const char* name, bool file, std::vector<std::string>& refused) {
    const char* value = std::getenv(name);
    if (!value || !*value) return;
    const std::string folder = file ? folder_of(value) : std::string(value);
    if (IsTrustedLibraryFolder(folder)) return;
    refused.push_back(std::string(name) + "=" + value + " not used: " + GetLastLibraryErrorText());
    ::unsetenv(name);
}

// Qt adds the program's folder to its plugin folders while the application
// object is built, after anything set before. A list set before then is
// kept as its difference from Qt's list of that moment, replayed on the new
// one: only a folder that was in Qt's list when the list was set is taken
// out again. So the program's folder is put into Qt's list for that moment
// (through QT_PLUGIN_PATH, which Qt reads then), and the list is set
// without it; QT_PLUGIN_PATH goes back to what it was.
void leave_program_folder_out_of_plugin_folders(const std::string& program_folder) {
    const QString folder = QDir(QString::fromStdString(program_folder)).canonicalPath();
    if (folder.isEmpty()) return;
    const char* before = std::getenv("QT_PLUGIN_PATH");
    const std::string saved = before ? before : "";
    const std::string with_folder = saved.empty() ? folder.toStdString() : saved + ":" + folder.toStdString();
    ::setenv("QT_PLUGIN_PATH", with_folder.c_str(), 1);
    QStringList folders = QCoreApplication::libraryPaths();
    folders.removeAll(folder);
    QCoreApplication::setLibraryPaths(folders);
    if (before) ::setenv("QT_PLUGIN_PATH", saved.c_str(), 1);
    else ::unsetenv("QT_PLUGIN_PATH");
}

}  // namespace

std::vector<std::string> Fix_qt_search_paths() {
    std::vector<std::string> refused;
    register_built_in_qt_conf();
    // Qt reads a qt.conf (or qt6.conf) beside the program once the
    // application object exists, unless one is built in, as ours is.
    const std::string program_folder = folder_of(GetExecutablePath());
    for (const char* name : {"qt.conf", "qt6.conf"}) {
        const std::string path = program_folder + "/" + name;
        if (exists(path)) refused.push_back(path + " not read: the program's Qt paths are built in");
    }
    // QT_PLUGIN_PATH keeps only its trusted folders. The list is not set
    // through the application object: a list set by hand makes Qt load and
    // unload plugins it otherwise leaves alone, and the leak checker's
    // thread scan then crashed at every program's exit.
    if (const char* extra = std::getenv("QT_PLUGIN_PATH")) {
        std::string kept;
        for (const QString& entry : QString::fromLocal8Bit(extra).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            const std::string folder = entry.toStdString();
            if (IsTrustedLibraryFolder(folder)) {
                kept += (kept.empty() ? "" : ":") + folder;
            } else {
                refused.push_back("QT_PLUGIN_PATH folder " + folder + " not used: " + GetLastLibraryErrorText());
            }
        }
        if (kept.empty()) ::unsetenv("QT_PLUGIN_PATH");
        else ::setenv("QT_PLUGIN_PATH", kept.c_str(), 1);
    }
    keep_only_if_trusted("QT_QPA_PLATFORM_PLUGIN_PATH", false, refused);
    keep_only_if_trusted("QTWEBENGINEPROCESS_PATH", true, refused);
    // Qt also looks for plugins in the program's own folder (a
    // "platformthemes" or "imageformats" folder beside the program), which
    // counts only when it is trusted, as it does for the program's modules.
    if (!IsTrustedLibraryFolder(program_folder)) {
        refused.push_back("Qt plugins beside the program (" + program_folder +
                          ") not used: " + GetLastLibraryErrorText());
        leave_program_folder_out_of_plugin_folders(program_folder);
    }
    return refused;
}
