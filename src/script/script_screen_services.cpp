#include "script/script_screen_services.h"

DWORD Status_text_hold_until = 0;

void Scripts_on_screen_update(int) {}
