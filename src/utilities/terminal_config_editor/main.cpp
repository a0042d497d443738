// The emulation-parameters editor: `Pendrass TERMCFG-FILE [/switches]`. The
// program starts it with the path of TERMCFG.BIN.
#include "utilities/terminal_config_editor/terminal_config_editor.h"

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
        std::fprintf(stderr, "usage: %s TERMCFG-FILE [/switches]\n", argv[0]);
        return 2;
    }
    CTerminalConfigEditor editor(argv[1]);
    std::string error;
    if (!editor.Load(&error)) {
        // A file read only in part must not be written back.
        QMessageBox::critical(nullptr, QStringLiteral("Emulation Parameters"), QString::fromStdString(error));
        return 1;
    }
    editor.show();
    return application.exec();
}
