// The host-profile editor: `Ostrelle PROFILES-FILE [/switches]`. The
// program starts it with its profiles.dat first and switches after
// ("/cfg", "/langlocal", "/nomodem", "/s:..."), which change nothing here.
#include "utilities/host_profile_editor/host_profile_editor.h"

#include "platform/ui/pass_log.h"
#include "platform/ui/qt_search_paths.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    // Qt's configuration and plugins from where the program says, never from
    // its folder or an untrusted one.
    for (const std::string& refused : Fix_qt_search_paths()) std::fprintf(stderr, "%s\n", refused.c_str());
    LoopTimedApplication application(argc, argv);
    StartPassLog();
    if (argc < 2 || argv[1][0] == 0) {
        std::fprintf(stderr, "usage: %s PROFILES-FILE [/switches]\n", argv[0]);
        return 2;
    }
    CHostProfileEditor editor(argv[1]);
    std::string error;
    if (!editor.Load(&error)) {
        QMessageBox::critical(nullptr, QStringLiteral("Host Profiles"), QString::fromStdString(error));
        return 1;
    }
    editor.show();
    return application.exec();
}
