#pragma once
// A log of slow passes of the user-interface thread's event loop, for test
// runs: with the environment variable KELVARA_PASS_LOG naming a file, every
// pass from the loop's wake (the dispatcher's word, or else the first piece
// of work after a wait) to its next wait that takes longer than 50 ms is
// appended to that file as one line, with the longest piece of work the pass
// ran (a window message with its window class, a timer procedure, or a Qt
// event with its receiver) and the named steps of platform/pass_marks.h
// that took most of it, after a line with the program's command line.
// Off, and free but for one test per message and
// event, when the variable is unset.
//
// Lines:
//   start pid 1234 /path/to/kelvara /profile Host
//   slow pass pid 1234: 73 ms at 5.21 s; longest: message 0x0113 wparam 1 to window "KelvaraMain" 71 ms;
//     steps: host data 60 ms, screen redisplay 8 ms    (on the same line)
//
// Several programs may append to the same file: each line is one write.

#include "platform/ui/ui_types.h"

#include <QApplication>

#include <cstdint>
#include <string>

// A pass over this long is logged.
constexpr std::int64_t PASS_LOG_SLOW_MS = 50;

// The application object of the program: Qt's own, with its events timed
// while the log is on, and the window system's key reports noted (on X11 it
// asks the server to report held keys as presses alone; key_repeat.h).
class LoopTimedApplication : public QApplication {
public:
    LoopTimedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Starts the log when KELVARA_PASS_LOG names a file; on the GUI thread, after
// the application object exists. True when the log is on.
bool StartPassLog();
// The log is on.
bool PassLogOn();

// Marks one piece of work of the GUI thread's loop for the log: a window
// message (with the window's class) or a timer procedure. Nothing when the
// log is off or on another thread.
class PassLogWork {
public:
    PassLogWork(HWND hwnd, UINT message, WPARAM wparam);
    ~PassLogWork();
    PassLogWork(const PassLogWork&) = delete;
    PassLogWork& operator=(const PassLogWork&) = delete;

private:
    bool on_ = false;
    std::u16string class_name_;  // taken at the start: the message may destroy the window
    UINT message_ = 0;
    WPARAM wparam_ = 0;
    std::int64_t start_ns_ = 0;
};

// A wait inside a piece of work is about to handle everything waiting
// (input, paint, posted messages) without going through the loop's own wait:
// the pass ends here as it would there, and the next one begins.
void PassLogLoopTurn();

// Tests: the log's own pass boundaries and clock, as the event dispatcher's
// wake and wait would call them, and the log stopped.
void PassLogAwake();
void PassLogAboutToBlock();
void StopPassLog();
