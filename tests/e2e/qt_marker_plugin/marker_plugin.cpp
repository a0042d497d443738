// A Qt plugin that only leaves a mark: loaded into a process, it writes the
// file named by KELVARA_TEST_QT_MARKER. It claims the "offscreen" platform,
// so a program that took its plugins from the folder holding it would load
// it at start-up.
#include <QObject>
#include <QtPlugin>

#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void leave_mark() {
    const char* path = std::getenv("KELVARA_TEST_QT_MARKER");
    if (!path || !*path) return;
    if (std::FILE* file = std::fopen(path, "w")) {
        std::fputs("marker plugin loaded\n", file);
        std::fclose(file);
    }
}

class MarkerPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "marker.json")
};

#include "marker_plugin.moc"
