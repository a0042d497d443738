#pragma once
// The shell's side of the display state the terminal core reads among the
// session-wide values: it chooses the default screen face. Core-side: no Qt.

#include "platform/win_types.h"

#include <string>
#include <vector>

struct FontFace;

// Default_face_name and Diagnostics_state live in session/session_values.h,
// where the terminal core reads them.

// Fills Default_face_name from the installed faces.
void Choose_default_face_name(const std::vector<FontFace>& installed);

