#pragma once
// Starting other programs: configuration utilities and the Archive program.
//
// A program is started from an argument vector with posix_spawn, never
// through a shell, so nothing in an argument (a file name from a setting, a
// path with blanks or quotes) can change what runs. The program path must be
// absolute: a bare name would be looked up along PATH, which a setting must
// not be able to steer. The child gets the caller's environment and, when
// given, its own working folder (the parent's never changes).

#include <string>
#include <vector>

struct ProcessLaunch {
    std::string program;                 // absolute path of the executable
    std::vector<std::string> arguments;  // after the program name (argv[1...])
    std::string working_folder;          // empty: the caller's
};

// Error numbers of StartProcess (errno values of the failing step).
struct ProcessStart {
    int pid = -1;   // the child's process id, -1 when it did not start
    int error = 0;  // errno: ENOENT no such program, EACCES not executable, EINVAL not absolute, ...
};

ProcessStart StartProcess(const ProcessLaunch& command);

// Waits for the child to end and returns its exit status (the signal number
// plus 128 when a signal ended it), -1 when it cannot be waited for.
int WaitForProcess(int pid);
// The exit status when the child has ended (reaping it), else nothing waits
// and -2 is returned; -1 when it cannot be waited for.
int PollProcess(int pid);

// Core files of this program hold what it keeps in memory: the monitor
// password, passwords typed into sessions, keys. Switched off at start (no
// core file, and no other process of the user may read this one's memory);
// a setting may switch them back on for a crash that must be debugged.
// True when the kernel took the change.
bool DisableCoreDumps();
bool EnableCoreDumps();
