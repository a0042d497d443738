#pragma once
// Rebuilding the current session's screen (the message line and the display
// update hang off it). Until the screen object exists there is nothing to
// rebuild.

void Display_screen(bool full);
