#pragma once
// A testing aid: with KELVARA_ARCHIVE_KEY_SCRIPT=<file> the Archive program
// plays the key player's dialog steps (platform/ui/key_player.h) while its
// dialogs run, answers boxes and file dialogs as the script says, and writes
// the transcript to "<file>.out". A variable of its own, so a key script of
// the program that started Archive is not played here as well.
//
// GUI thread only.

inline constexpr const char* ARCHIVE_KEY_SCRIPT_VARIABLE = "KELVARA_ARCHIVE_KEY_SCRIPT";

// Reads the script and starts playing it from Qt's event loop (the modal
// dialogs' loops run it); false when there is none or it cannot be read
// (the transcript then says why).
bool StartArchiveKeyScript();
// The script has ended (or none runs).
bool ArchiveKeyScriptDone();
// Stops it and frees what it holds (before the Qt application ends).
void StopArchiveKeyScript();
