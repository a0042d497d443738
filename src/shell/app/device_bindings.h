#pragma once
// The program's side of the scanner and the voice bridge: the entries of
// their host tables that only the program holds (its extension manager,
// install folder and configuration loads, the application object and the
// terminal core), bound beside the devices' own window bindings
// (devices/ui/scanner_binding.h, devices/ui/voice_binding.h).
//
// User-interface thread, at start-up once the windows exist.

#include "platform/ui/ui_types.h"

struct ExternalControlServices;

// The scanner wrapper bound to the program's windows and extension manager.
void Bind_scanner_to_program(HWND main_window, HWND terminal_window);
// The voice host bound to the terminal core and the application object,
// then the bridge started on the terminal window and shown in the menu.
void Start_voice_bridge_in_program(HWND terminal_window);
// The external-control interface's voice entries (commands 10, 11, 16).
void Bind_voice_external_control(ExternalControlServices& services);
