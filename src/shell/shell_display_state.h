#pragma once
// Display state the application shell holds for the terminal core: the
// default screen face and the diagnostics sub-state. Core-side: no Qt.

#include "platform/win_types.h"

#include <string>
#include <vector>

struct FontFace;

// "Courier New" when such a fixed-pitch face is installed, else "Courier",
// else empty (at most 50 bytes). Filled once by the main-window setup.
extern char Default_face_name[51];
// Sub-state of the on-screen diagnostics; 0 while they are not running.
extern DWORD Diagnostics_state;

// Fills Default_face_name from the installed faces.
void Choose_default_face_name(const std::vector<FontFace>& installed);

// Tests: both back to their initial values.
void Reset_shell_display_state();
