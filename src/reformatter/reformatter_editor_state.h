#pragma once
// Whether the reformatter's editor is open. The editor has four windows that
// may each be open (the screen-group editor, the screen editor, the action
// editor and the test editor); the program must not end while any of them
// holds unsaved work, so the shell asks here before it shuts down. The
// editor sets and clears its flag as its windows open and close.
//
// User-interface thread only.

constexpr int REFORMATTER_EDITOR_WINDOWS = 4;

// Index: 0 screen groups, 1 screens, 2 actions, 3 tests. Out-of-range
// indexes are ignored.
void Set_reformatter_editor_open(int window, bool open);
// True while any of the four is open.
bool Reformatter_editor_is_open();

// Tests: every flag clear.
void Reset_reformatter_editor_state();
