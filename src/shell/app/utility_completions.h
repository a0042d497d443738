#pragma once
// What the program does when a configuration utility ends (menu_commands.cpp):
// each completion enables its menu items again and then reports a failed
// start or reloads what the utility may have changed. They run on the GUI
// thread from the launcher's completion.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/ui/ui_types.h"

void OnOstrelleMenuExited(bool started);
// `before`: TERMCFG.BIN's last-write time before the launch (nothing: the
// file was missing). The reload and the notice only when it changed.
void OnPendrassExited(bool started, std::optional<std::int64_t> before);
// `before`: the localization marker before the launch; the notice only when
// the marker now differs (appeared, went or changed).
void OnDunmarrowExited(bool started, std::optional<std::string> before);
void OnQuillonExited(bool started);
void OnSelvaneExited(bool started);
void OnFarrowbyExited(bool started);
// The Archive program: every Configure item comes back; after a run every
// other completion runs as after its own utility. `termcfg_before`:
// TERMCFG.BIN's last-write time before the launch (nothing: it was missing).
void OnUtilityExited(bool started, std::optional<std::string> marker, std::optional<std::int64_t> termcfg_before);

// The first line of "local.txt" in the install folder (at most 255
// characters); nothing when the file is missing.
std::optional<std::string> ReadLocalizationMarker();

// The reformatter editor's files: their times are recorded when it starts;
// CheckReformatterFiles reloads what changed since (the reformatter
// definitions at the next screen update, the scripts at once); the records
// are cleared when it ends.
void RecordReformatterEditorFiles();
void CheckReformatterFiles();
void ClearReformatterEditorRecords();
bool ReformatterEditorRecordsSet();

// Queued for the GUI thread, or run at once when nothing can queue it.
void PostToGuiThreadOrRun(std::function<void()> work);

// Menu command 40200: stops a running capture after asking, else asks for a
// file and starts one there.
void ToggleScreenCapture(HWND owner);
