#include "platform/ui/qt_search_paths.h"

#include "platform/dynamic_library.h"
#include "platform/files.h"

#include <QCoreApplication>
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
    // Plugins from Qt's own folder, and from the program's folder (which Qt
    // searches too) and QT_PLUGIN_PATH folders only when they are trusted.
    // The list is set only when a folder must be left out: a list set by
    // hand makes Qt load and unload plugins it would otherwise not touch.
    QStringList paths{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
    bool leave_out = false;
    if (IsTrustedLibraryFolder(program_folder)) {
        paths << QString::fromStdString(program_folder);
    } else {
        refused.push_back("plugins beside the program in " + program_folder +
                          " not used: " + GetLastLibraryErrorText());
        leave_out = true;
    }
    if (const char* extra = std::getenv("QT_PLUGIN_PATH")) {
        for (const QString& entry : QString::fromLocal8Bit(extra).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            const std::string folder = entry.toStdString();
            if (IsTrustedLibraryFolder(folder)) {
                paths << entry;
            } else {
                refused.push_back("QT_PLUGIN_PATH folder " + folder + " not used: " + GetLastLibraryErrorText());
                leave_out = true;
            }
        }
    }
    if (leave_out) QCoreApplication::setLibraryPaths(paths);
    keep_only_if_trusted("QT_QPA_PLATFORM_PLUGIN_PATH", false, refused);
    keep_only_if_trusted("QTWEBENGINEPROCESS_PATH", true, refused);
    return refused;
}
