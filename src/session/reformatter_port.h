#pragma once
// The reformatter port: what the terminal core, the emulations, scripts and
// devices ask of the screen reformatter. Each entry's default is that of a
// program without reformatting: no screen group, nothing acted on. The
// reformatter binds the entries at start-up. User-interface thread only.

#include "platform/win_types.h"

#include <string>

struct ReformatterPort {
    // Re-tests the current screen against the screen groups; true when it
    // changed the reformatting (the caller then need not redraw).
    bool (*Update_screen_reformatting)() = [] { return false; };
    // The session's connection closed: reformatting ends when it is shown.
    void (*Disable_screen_reformatting)(int session) = [](int) {};
    // An emulation changed the session's host screen; the connection layer
    // received host data for it. Both return the index.
    int (*Note_reformatted_screen_change)(int session) = [](int session) { return session; };
    int (*Note_session_new_data)(int session) = [](int session) { return session; };
    // The idle pass of the session on display: the timed re-check and the
    // supporting actions' next step.
    void (*Check_supporting_actions)() = [] {};
    // Every display refresh: while the shown screen keeps changing, the
    // re-check of the supporting actions moves 500 ms ahead.
    void (*Note_display_refresh)() = [] {};
    // Reads REFORMAT.BIN from the configuration folder (after the start-up
    // banner), and the shutdown steps: no reformatted screen, no actions,
    // every definition freed.
    void (*Load_reformatter_definitions)() = [] {};
    void (*Shutdown_reformatter)() = [] {};
    // True while a screen group of the reformatter definitions is in effect.
    bool (*Screen_group_is_current)() = [] { return false; };
    // The criteria of the group in effect: its name and comment lines, a
    // blank line and one line per verification test (lines end in CR LF);
    // empty when no group is in effect or it has no tests.
    std::u16string (*Get_screen_group_info)() = [] { return std::u16string(); };
    // REFORMAT.BIN changed on disk: the definitions are read again at the
    // next screen update.
    void (*Reload_reformatter_definitions)() = [] {};
    // An action string (scan data after their action prefix) run for the
    // session: true when the interpreter accepted the text.
    bool (*Run_action_string_a)(int session, const char* text, int length) =
        [](int, const char*, int) { return false; };
    // A recognised text offered to the action-string interpreter with the
    // recogniser's mode (1 script, 2 reformatter recognition, 3 reformatter
    // verification): true when the interpreter acted on it.
    bool (*Perform_action_string)(int session, const char16_t* text, int mode) =
        [](int, const char16_t*, int) { return false; };
};

ReformatterPort& Reformatter();
void Bind_reformatter_port(const ReformatterPort& port);
