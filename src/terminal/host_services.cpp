#include "terminal/host_services.h"

#include "emulation/ibm3270/ibm3270_services.h"
#include "foundation/message_catalogue.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/vthp/vthp_services.h"
#include "terminal/session_table.h"

namespace {

const SessionRecord* record_of(int index) {
    return index >= 0 && index < SESSION_TABLE_SIZE ? Session_table[index] : nullptr;
}

}  // namespace

BYTE GetSessionRows(int index) {
    const SessionRecord* record = record_of(index);
    if (!record) return 24;
    switch (record->emulation_type) {
    case 1:
    case 3:
        if (const Screen5250* screen = Screen5250_table[index]; screen && screen->rows27) return 27;
        return 24;
    case 2:
        if (const Session3270* session = Sessions_3270[index]; session && session->alternate_size) return 27;
        return 24;
    default:
        return 24;
    }
}

BYTE GetSessionColumns(int index) {
    const SessionRecord* record = record_of(index);
    if (!record) return 80;
    switch (record->emulation_type) {
    case 1:
    case 3:
        if (const Screen5250* screen = Screen5250_table[index]; screen && screen->rows27) return 132;
        return 80;
    case 2:
        if (const Session3270* session = Sessions_3270[index]; session && session->alternate_size) return 132;
        return 80;
    case 4:
        if (const VtScreen* screen = Vt_screens[index]; screen && screen->columns) return screen->columns;
        return 80;
    default:
        return 80;
    }
}

void MoveScreenCursor(int, int) {}

void RepaintScreen() {}

void Start_host_services(int, char**) {}

void Stop_host_services() {}

// ---- Stand-ins for the connection layer (see host_services.h).

std::string Screen_text_written;
std::string Last_message_screen;
std::string Last_wave_sound;
int Memory_load_percent = 0;

void Clear_screen_and_home() { Screen_text_written.clear(); }

void PutScreenString(const char* text) {
    if (text) Screen_text_written += text;
}

void PutScreenLine(const char* text) {
    PutScreenString(text);
    Screen_text_written += '\n';
}

void Display_centered_text(const char* text) { PutScreenLine(text); }

void Display_centered_message(const char* text) {
    PutScreenLine(text);
    PutScreenLine("");
}

void Move_screen_to_cursor() {}

void Display_catalog_message(int group, int count, int width, int) {
    Last_message_screen.clear();
    const int lines = count < 4 ? count : 4;
    char line[31];
    for (int i = 0; i < lines; ++i) {
        GetMessageText(group, i, line, width > 30 ? 30 : width, 0, sizeof line);
        if (i) Last_message_screen += '\n';
        Last_message_screen += line;
    }
}

int PlayWaveSound(const char* name) {
    Last_wave_sound = name ? name : "";
    return 0;
}

int System_memory_load_percent() { return Memory_load_percent; }

void Reset_host_services_stand_ins() {
    Screen_text_written.clear();
    Last_message_screen.clear();
    Last_wave_sound.clear();
    Memory_load_percent = 0;
}

void RemoveScreenButtons(int, int) {}
