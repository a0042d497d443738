#pragma once
// The termination signals (SIGTERM, SIGHUP, SIGINT) as a readable file
// descriptor: the handler only writes the signal's number into a pipe, and
// whoever watches the read end (the user-interface thread's event loop) ends
// the program in its own time, outside the handler. One pipe per process.

// Installs the handlers and gives the pipe's read end (non-blocking), or -1
// when the pipe could not be made (the signals then keep their old action).
// A second call gives the same descriptor.
int InstallTerminationSignals();
// The next signal number waiting in the pipe, or 0 when none is waiting.
int TakeTerminationSignal();
// The handlers the signals had before, and the pipe closed. A signal that
// arrives afterwards has its old action again.
void RemoveTerminationSignals();
// "SIGTERM", "SIGHUP", "SIGINT", or "signal" for another number.
const char* TerminationSignalName(int signal);
