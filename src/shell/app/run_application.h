#pragma once
// The application main: brings up every process-wide service before the
// application object exists, runs it, and tears the services down after it
// is gone, the log closing last (in the program entry).

#include "shell/app/app_globals.h"

#include <string>

struct ApplicationEntry {
    HINSTANCE instance = nullptr;
    HINSTANCE previous_instance = nullptr;
    std::u16string command_line;
    int show_command = 1;
};

// The process exit code, for the four entry arguments the program entry
// was given. Every start-up failure shows its box and returns 0.
int RunApplication(const ApplicationEntry& entry);

// Where nobody can see a box (Qt's offscreen or minimal platform: tests, CI,
// no display), boxes are written to standard error and the log and answered
// with their default button, so the program never waits for a click that
// cannot come.
void InstallHeadlessBoxAnswers();
// The answer a box's default button gives (MB_DEFBUTTON2/3 or the first).
int DefaultBoxAnswer(UINT type);
