#include "platform/ui/qt_search_paths.h"

#include "platform/dynamic_library.h"
#include "platform/files.h"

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
    return refused;
}
