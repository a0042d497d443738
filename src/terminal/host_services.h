#pragma once
// Host services for the screen and session geometry that the session table
// and the idle loop call: rows and columns of a session, moving the screen
// cursor, repainting, and the host services' start-up and shutdown.
//
// Until the screen object exists there is nothing to move or repaint; the
// geometry is that of each emulation's base screen.

#include "platform/win_types.h"

#include <string>

BYTE GetSessionRows(int index);
BYTE GetSessionColumns(int index);
void MoveScreenCursor(int row, int column);
void RepaintScreen();
// Start-up screen of the host services (argument count and vector of the
// program) and their shutdown.
void Start_host_services(int argument_count, char** arguments);
void Stop_host_services();

// ---- Stand-ins for the connection layer: screen text, message screens,
// sounds and the memory load. Until the screen object, the message screens
// and the sound player exist, the text written since the last clear, the
// last message screen and the last sound are kept here so that callers can
// be observed; the memory load is a value that tests may set (0 = never low).

void Clear_screen_and_home();
// Writes the text at the cursor; LF starts a new line.
void PutScreenString(const char* text);
void PutScreenLine(const char* text);
void Display_centered_text(const char* text);
void Display_centered_message(const char* text);
void Move_screen_to_cursor();
// Lines 0 to count-1 (at most 4) of a catalogue group as a message screen.
void Display_catalog_message(int group, int count, int width, int timeout);
int PlayWaveSound(const char* name);
int System_memory_load_percent();

extern std::string Screen_text_written;   // since the last clear
extern std::string Last_message_screen;   // its lines joined by LF
extern std::string Last_wave_sound;
extern int Memory_load_percent;
void Reset_host_services_stand_ins();

// Removes the on-screen buttons of a session (negative: every session) with
// the origin flag; until the screen object exists there are none.
void RemoveScreenButtons(int session, int origin);
