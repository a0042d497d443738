// The script debugger: `script_debugger FOLDER`, started by kelvara's Debug
// Script command with the folder of its debugger socket.
#include "script_editor/debugger/script_debugger.h"

#include "platform/ui/pass_log.h"
#include "platform/ui/qt_search_paths.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    // Qt's configuration and plugins from where the program says, never from
    // its folder or an untrusted one.
    for (const std::string& refused : Fix_qt_search_paths()) std::fprintf(stderr, "%s\n", refused.c_str());
    LoopTimedApplication app(argc, argv);
    StartPassLog();
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: script_debugger <absolute socket folder>\n");
        return 2;
    }
    return Run_script_debugger(argv[1]);
}
