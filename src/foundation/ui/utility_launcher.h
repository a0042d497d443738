#pragma once
// Starting the configuration utilities (the host-profile editor, ...) and
// being told on the GUI thread when one has ended.
//
// A utility is started from an argument vector with an absolute program path
// (platform/process.h), never through a shell. A thread of its own waits for
// it to end; the completion routine then runs on the GUI thread.

#include "platform/process.h"

#include <string>

// `started` is false when the program could not be started (then the
// routine runs at once, before LaunchUtility returns).
using UtilityCompletion = void (*)(void* argument, bool started);

// Returns at once; false when the program could not be started. `foreground`
// asks for the utility to be brought forward (the window system decides).
bool LaunchUtility(const ProcessLaunch& command, UtilityCompletion completion, void* argument, bool foreground);

// The host-profile editor's file name and its completion routine: the
// profile store is reloaded, or the user is told that it did not start.
inline constexpr const char* HOST_PROFILE_EDITOR = "Ostrelle.exe";
void OnOstrelleExited(void* argument, bool started);
// Run after the profile store was reloaded on the editor's exit (the program
// hands the SSL extension its certificate list again); null: nothing.
void SetHostProfileEditorExitHook(void (*hook)());

// The install folder the utilities live in: the registry's "InstallDir" when
// it names a folder, else the program's own folder.
std::string GetUtilityInstallFolder();
