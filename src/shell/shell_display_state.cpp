/*
 * Offers the faces in order to CourierFontEnumProc until it returns false, then stores the
 * outcome; with no faces, Default_face_name becomes empty.
 */
#include "shell/shell_display_state.h"

#include "foundation/utilities.h"
#include "session/session_values.h"

#include <cstring>


void Choose_default_face_name(const std::vector<FontFace>& installed) {
    std::string chosen;
    for (const FontFace& face : installed) {
        if (!CourierFontEnumProc(face, &chosen)) break;
    }
    std::memset(Default_face_name, 0, sizeof Default_face_name);
    // Copying one byte less than the array keeps its last zero as the terminator for a long name.
    std::strncpy(Default_face_name, chosen.c_str(), sizeof Default_face_name - 1);
}
