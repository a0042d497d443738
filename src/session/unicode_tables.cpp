/*
 * Defines both display tables and sets them to identity during static initialisation, through a
 * file-local object's constructor.
 */
#include "session/unicode_tables.h"

WORD Ibm_unicode_table[256];
WORD Vt_unicode_table[256];

namespace {

struct TableInit {
    TableInit() { Reset_unicode_tables(); }
} table_init;

}  // namespace

void Reset_unicode_tables() {
    for (int i = 0; i < 256; ++i) {
        Ibm_unicode_table[i] = static_cast<WORD>(i);
        Vt_unicode_table[i] = static_cast<WORD>(i);
    }
}
