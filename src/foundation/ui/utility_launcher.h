#pragma once
// Starting the configuration utilities (the host-profile editor, the
// configuration manager, ...) and being told on the GUI thread when one has
// ended.
//
// A utility is started from an argument vector with an absolute program path
// (platform/process.h), never through a shell. A launcher thread of its own
// watches it: every 200 ms it polls the process and, for a guarded launch,
// asks the GUI thread to bring the utility forward when the user went back
// to the program's own windows. When the utility ends the completion runs on
// the GUI thread. StopUtilityLaunchers (the program's shutdown) stops and
// joins every launcher thread; a completion that has not run by then never
// runs, and the utility itself goes on as a program of its own.

#include "platform/process.h"

#include <functional>
#include <string>

// `started` is false when the program could not be started.
using UtilityDone = std::function<void(bool started)>;

// Returns at once; false when the program could not be started (the
// completion then runs on the GUI thread all the same, from its queue).
// `guard`: keep the utility in front of the program's windows while it runs.
bool LaunchUtility(const ProcessLaunch& command, UtilityDone done, bool guard);

// The older form with a plain function and its argument.
using UtilityCompletion = void (*)(void* argument, bool started);
bool LaunchUtility(const ProcessLaunch& command, UtilityCompletion completion, void* argument, bool guard);

// Ends every launcher thread and waits for them (GUI thread, at shutdown).
// Later launches are refused until ResumeUtilityLaunchers.
void StopUtilityLaunchers();
void ResumeUtilityLaunchers();
// Launcher threads that have not been joined yet (tests).
int RunningUtilityLaunchers();

// The host-profile editor's file name and its completion routine: the
// profile store is reloaded, or the user is told that it did not start.
inline constexpr const char* HOST_PROFILE_EDITOR = "Ostrelle.exe";
void OnOstrelleExited(void* argument, bool started);
// What the launcher asks of the program, which binds the entries at start-up.
struct UtilityLauncherHooks {
    // What a guarded launch does, on the GUI thread, when the program's own
    // window is in front while the utility runs (at most once a second):
    // raise the utility's windows. Null: nothing.
    void (*Bring_to_front)(int pid) = nullptr;
    // Run after the profile store was reloaded on the host-profile editor's
    // exit (the program hands the SSL extension its certificate list again).
    void (*Host_profile_editor_exited)() = [] {};
};
UtilityLauncherHooks& Utility_launcher_hooks();

// The install folder the utilities live in: the registry's "InstallDir" when
// it names a folder, else the program's own folder.
std::string GetUtilityInstallFolder();
