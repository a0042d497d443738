#pragma once
// The voice-engine bridge in the program: made at start-up once the windows
// exist, bound to the terminal window, the terminal core, the menu and the
// external-control interface, and ended when the program ends.

#include "platform/ui/ui_types.h"

struct ExternalControlServices;

void Start_voice_bridge(HWND main_window, HWND terminal_window);
// Menu command 40205: runs the voice application; the box when it fails.
void Launch_voice_application(HWND owner);
// Program end: the voice application told, the bridge closed and deleted.
void End_voice_bridge();
// The external-control interface's voice entries (commands 10, 11, 16).
void Bind_voice_external_control(ExternalControlServices& services);
