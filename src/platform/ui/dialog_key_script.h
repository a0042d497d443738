#pragma once
// Plays a key script's dialog steps (key_player.h) in a program whose
// windows are dialogs: the script named by an environment variable of the
// program's own, read once, played from Qt's event loop (so the modal
// dialogs' loops play it too), its transcript in "<file>.out". The program
// gives the sink that knows its windows (its commands, its title).
//
// GUI thread only; one script per program.

#include "platform/ui/dialog_key_sink.h"

#include <functional>
#include <memory>
#include <string>

using DialogKeySinkMaker = std::function<std::unique_ptr<CDialogKeySink>(std::string transcript)>;

// Starts the script `variable` names; false when there is none or it cannot
// be read (the transcript and standard error, under `program`, say why).
bool StartDialogKeyScript(const char* variable, const char* program, const DialogKeySinkMaker& make_sink);
// The script has ended (or none runs).
bool DialogKeyScriptDone();
// Stops it and frees what it holds (before the Qt application ends).
void StopDialogKeyScript();
