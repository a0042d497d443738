#include "terminal/host_services.h"

#include "emulation/ibm3270/ibm3270_services.h"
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
