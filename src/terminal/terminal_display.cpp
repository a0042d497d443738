#include "terminal/terminal_display.h"

void Display_screen(bool) {}
