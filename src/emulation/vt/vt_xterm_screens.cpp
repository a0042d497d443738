// An xterm host's alternate screen (private modes 47, 1047 and 1049) and
// its stack of saved window titles (CSI 22 t and CSI 23 t). Full-screen
// programs switch to the alternate screen and back, so the shell's lines
// show again when they end.

#include "emulation/vt/vt_internal.h"
#include "emulation/vt/vt_services.h"
#include "session/host_link_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The screen not shown, plane by plane as the record keeps them, and the
// saved titles (as many as xterm keeps).
constexpr int VT_SAVED_TITLES = 10;

struct VtXtermScreens {
    BYTE cells[2 * VTHP_SCREEN_CELLS];
    BYTE combining[2 * VTHP_SCREEN_CELLS];
    BYTE colours[VTHP_SCREEN_CELLS];
    BYTE cell_flags[VTHP_SCREEN_CELLS];
    BYTE masked_chars[VTHP_SCREEN_CELLS];
    WORD line_attributes[VTHP_MAX_ROWS];
    bool alternate_shown;
    bool alternate_blanked;  // the alternate screen has been shown (and cleared) once
    int saved_titles;
    char titles[VT_SAVED_TITLES][sizeof VtScreen::window_title];
};

namespace {

VtXtermScreens* screens_of(VtScreen* screen) {
    if (!screen->xterm_screens)
        screen->xterm_screens = static_cast<VtXtermScreens*>(std::calloc(1, sizeof(VtXtermScreens)));
    return screen->xterm_screens;
}

// Byte by byte: the record's planes need not be aligned for their type.
void swap_bytes(void* shown, void* other, std::size_t size) {
    auto* a = static_cast<unsigned char*>(shown);
    std::swap_ranges(a, a + size, static_cast<unsigned char*>(other));
}

void swap_screens(VtScreen* screen, VtXtermScreens* s) {
    static_assert(sizeof s->cells == sizeof screen->cells && sizeof s->colours == sizeof screen->colours &&
                  sizeof s->line_attributes == sizeof screen->line_attributes);
    swap_bytes(screen->cells, s->cells, sizeof s->cells);
    swap_bytes(screen->combining, s->combining, sizeof s->combining);
    swap_bytes(screen->colours, s->colours, sizeof s->colours);
    swap_bytes(screen->cell_flags, s->cell_flags, sizeof s->cell_flags);
    swap_bytes(screen->masked_chars, s->masked_chars, sizeof s->masked_chars);
    swap_bytes(screen->line_attributes, s->line_attributes, sizeof s->line_attributes);
    Vt_mark_repaint(screen);
}

// Shows the alternate screen; the first time it comes up blank.
void to_alternate(VtScreen* screen) {
    VtXtermScreens* s = screens_of(screen);
    if (!s || s->alternate_shown) return;
    swap_screens(screen, s);
    s->alternate_shown = true;
    if (!s->alternate_blanked) {
        s->alternate_blanked = true;
        Vt_erase_in_display(screen, 2);
    }
}

void from_alternate(VtScreen* screen) {
    VtXtermScreens* s = screen->xterm_screens;
    if (!s || !s->alternate_shown) return;
    swap_screens(screen, s);
    s->alternate_shown = false;
}

bool alternate_shown(const VtScreen* screen) {
    return screen->xterm_screens && screen->xterm_screens->alternate_shown;
}

}  // namespace

bool Vt_alternate_screen_mode(VtScreen* screen, int mode, bool set) {
    if (mode != 47 && mode != 1047 && mode != 1049) return false;
    if (!Vt_xterm_host(screen)) return true;
    switch (mode) {
    case 47:
        if (set) to_alternate(screen);
        else from_alternate(screen);
        break;
    case 1047:
        // Leaving clears what the alternate screen showed.
        if (set) {
            to_alternate(screen);
        } else if (alternate_shown(screen)) {
            Vt_erase_in_display(screen, 2);
            from_alternate(screen);
        }
        break;
    default:
        // 1049: the cursor saved as DECSC saves it, the alternate screen
        // cleared; leaving restores the cursor.
        if (set) {
            Vt_save_cursor(screen);
            to_alternate(screen);
            if (alternate_shown(screen)) Vt_erase_in_display(screen, 2);
        } else {
            from_alternate(screen);
            Vt_restore_cursor(screen);
        }
        break;
    }
    return true;
}

bool Vt_alternate_screen_shown(const VtScreen* screen) { return alternate_shown(screen); }

void Vt_forget_xterm_screens(VtScreen* screen) {
    // A reset shows the main screen, which the reset then clears.
    std::free(screen->xterm_screens);
    screen->xterm_screens = nullptr;
}

void Vt_window_title_stack(VtScreen* screen, int operation, int which) {
    // Only the window title is kept (0: icon and window title, 2: window
    // title); the icon title alone (1) has nothing to save.
    if (which != 0 && which != 2) return;
    if (!Vt_xterm_host(screen)) return;
    if (operation == 22) {
        VtXtermScreens* s = screens_of(screen);
        if (!s) return;
        // A full stack drops its oldest title.
        if (s->saved_titles == VT_SAVED_TITLES) {
            std::memmove(s->titles[0], s->titles[1], sizeof s->titles[0] * (VT_SAVED_TITLES - 1));
            --s->saved_titles;
        }
        std::memcpy(s->titles[s->saved_titles++], screen->window_title, sizeof screen->window_title);
        return;
    }
    VtXtermScreens* s = screen->xterm_screens;
    if (operation != 23 || !s || s->saved_titles == 0) return;
    std::memcpy(screen->window_title, s->titles[--s->saved_titles], sizeof screen->window_title);
    screen->window_title[sizeof screen->window_title - 1] = 0;
    Host_link().Set_main_window_title(Current_session);
}
