#pragma once
// The voice-engine bridge on the program's windows: made at start-up once
// the windows exist, its injected keys sent to the terminal window, and
// ended when the program ends. The program binds the voice host's entries
// into the terminal core and its application object before starting it.
//
// User-interface thread only.

#include "platform/ui/ui_types.h"

// Binds the helper window and the terminal window's entry, then makes and
// initialises the bridge and hands it the scan dispatch's voice stage.
void Start_voice_bridge(HWND terminal_window);
// Menu command 40205: runs the voice application; the box when it fails.
void Launch_voice_application(HWND owner);
// The terminate sequence: the engine's voice file cleared; when the voice
// application runs it is told the program ends (the bridge closes with it)
// and true is answered, for it speaks for the user.
bool Voice_bridge_at_terminate();
// Program end: the voice application told, the bridge closed and deleted.
void End_voice_bridge();
