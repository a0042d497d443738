// The open flags of the reformatter editor's windows.
#include "reformatter/reformatter_editor_state.h"

namespace {

// Static storage starts every flag false, and each window has a flag rather than a count, so one
// close undoes any number of repeated opens.
bool g_open[REFORMATTER_EDITOR_WINDOWS] = {};

}  // namespace

void Set_reformatter_editor_open(int window, bool open) {
    if (window < 0 || window >= REFORMATTER_EDITOR_WINDOWS) return;
    g_open[window] = open;
}

bool Reformatter_editor_is_open() {
    for (bool open : g_open)
        if (open) return true;
    return false;
}

void Reset_reformatter_editor_state() {
    for (bool& open : g_open) open = false;
}
