// A Qt platform-theme plugin that only leaves a mark: loaded into a process,
// it writes the file named by KELVARA_TEST_QT_MARKER. It claims the theme
// names the offscreen and X platforms ask for first, so a program that
// searched the folder holding it would load it at start-up.
#include <QObject>
#include <QtPlugin>

#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void leave_mark() {
    const char* path = std::getenv("KELVARA_TEST_QT_MARKER");
    if (!path || !*path) return;
    if (std::FILE* file = std::fopen(path, "w")) {
        std::fputs("marker theme plugin loaded\n", file);
        std::fclose(file);
    }
}

class MarkerThemePlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE "theme.json")
};

#include "theme_plugin.moc"
