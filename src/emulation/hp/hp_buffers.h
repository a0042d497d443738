#pragma once
// The block an HP 700/92 session keeps beside its VtScreen: the softkeys and
// their saved copies, the HP attribute byte of every cell and the queue of
// deferred operations. Allocated zero-filled by the HP reset, freed with the
// record (Free_hp_buffers). User-interface thread only.

#include "emulation/vthp/vt_screen.h"
#include "platform/win_types.h"

#include <cstddef>

constexpr int HP_SOFTKEYS = 8;
constexpr int HP_SOFTKEY_LABEL = 17;   // 16 characters and NUL
constexpr int HP_SOFTKEY_STRING = 81;  // 80 characters and NUL
// Deferred operations kept until the host allows replies; a full queue drops new ones.
constexpr int HP_OP_QUEUE = 25;

#pragma pack(push, 1)
struct HpSoftkey {
    WORD attribute;  // 0 normal, 1 local, 2 transmit
    char label[HP_SOFTKEY_LABEL];
    char string[HP_SOFTKEY_STRING];
};
#pragma pack(pop)
static_assert(sizeof(HpSoftkey) == 100);

// Bits of an HP cell attribute byte.
constexpr BYTE HP_FIELD_CODE = 0x30;      // field start: 0x10 unprotected, 0x20 transmit-only, 0x30 protected
constexpr BYTE HP_FIELD_UNPROTECTED = 0x10;
constexpr BYTE HP_FIELD_TRANSMIT = 0x20;
constexpr BYTE HP_FIELD_PROTECTED = 0x30;
constexpr BYTE HP_ENHANCEMENT = 0x0C;     // enhancement type 0-3
constexpr BYTE HP_CHARSET = 0xC0;         // character set 0-2
constexpr BYTE HP_RUN_START = 0x02;       // first cell of an enhancement run
constexpr BYTE HP_RUN_IN_FIELD = 0x01;    // run start that also starts an unprotected field

struct HpBuffers {
    WORD size;
    HpSoftkey softkeys[HP_SOFTKEYS];
    HpSoftkey saved_softkeys[HP_SOFTKEYS];
    BYTE HP_info[VTHP_SCREEN_CELLS];
    WORD op_queue[HP_OP_QUEUE];
};
