#pragma once
// Host services for the screen and session geometry that the session table
// and the idle loop call: rows and columns of a session, moving the screen
// cursor, repainting, and the host services' start-up and shutdown.
//
// Until the screen object exists there is nothing to move or repaint; the
// geometry is that of each emulation's base screen.

#include "platform/win_types.h"

BYTE GetSessionRows(int index);
BYTE GetSessionColumns(int index);
void MoveScreenCursor(int row, int column);
void RepaintScreen();
// Start-up screen of the host services (argument count and vector of the
// program) and their shutdown.
void Start_host_services(int argument_count, char** arguments);
void Stop_host_services();
