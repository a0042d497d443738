/*
 * Gives the screen-update trigger an empty body, so calls change nothing.
 */
#include "script/script_screen_services.h"

void Scripts_on_screen_update(int) {}
