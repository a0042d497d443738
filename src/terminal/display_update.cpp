#include "terminal/display_update.h"

void Idle_reformat_cursor_check() {}
