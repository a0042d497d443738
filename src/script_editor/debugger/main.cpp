// The script debugger: `script_debugger FOLDER`, started by kelvara's Debug
// Script command with the folder of its debugger socket.
#include "script_editor/debugger/script_debugger.h"

#include "platform/ui/pass_log.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    LoopTimedApplication app(argc, argv);
    StartPassLog();
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: script_debugger <absolute socket folder>\n");
        return 2;
    }
    return Run_script_debugger(argv[1]);
}
