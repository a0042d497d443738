#pragma once
// The emulation type of a session, defined once for every layer, and the few
// groupings of types that callers ask about. What an emulation does
// differently (fields, keys, screens, idle work) is asked of its
// EmulationPort (emulation_port.h); a caller tests a type only to pick a
// table of its own, and then through these names or a switch over the type
// without a default, so the compiler lists what a new emulation must handle.
//
// Constant data; any thread may read it.

#include <cstdint>

// The values are the numbers the session record holds and hands on where a
// number leaves the program (the monitor's record image, the capture file,
// the log); they never change. A scoped type, so no integer passes for one
// and a switch over it without a default is checked for every value; its
// names are brought into scope below, as every layer spells them.
enum class EmulationType : std::uint32_t {
    EMULATION_NONE = 0,  // a session without emulation
    EMULATION_5250 = 1,
    EMULATION_3270 = 2,
    // 3 is not used: no terminal type, host profile or set-up yields it, so
    // a record holding it falls to the default port like any type no
    // emulation serves.
    EMULATION_VTHP = 4,
    EMULATION_WEB = 5,
};
using enum EmulationType;

// One past the highest number; tables indexed by number have this many rows.
constexpr std::uint32_t EMULATION_TYPE_COUNT = 6;

// The number of a type, for a table index or a record image.
constexpr std::uint32_t Emulation_type_number(EmulationType type) { return static_cast<std::uint32_t>(type); }

// The type a number names; false (and `type` untouched) for a number that
// names none of the types above.
constexpr bool Emulation_type_from_number(std::uint32_t number, EmulationType* type) {
    switch (static_cast<EmulationType>(number)) {
    case EMULATION_NONE:
    case EMULATION_5250:
    case EMULATION_3270:
    case EMULATION_VTHP:
    case EMULATION_WEB:
        *type = static_cast<EmulationType>(number);
        return true;
    }
    return false;
}

// The emulations with a layer of their own (records, start-up, idle work),
// in the order their layers start.
constexpr EmulationType EMULATION_LAYER_TYPES[] = {EMULATION_5250, EMULATION_3270,
                                                   EMULATION_VTHP};

// 5250 and 3270: block-mode hosts with EBCDIC screens, input fields and a
// keyboard the host locks.
constexpr bool Is_ibm_emulation(EmulationType type) {
    switch (type) {
    case EMULATION_5250:
    case EMULATION_3270: return true;
    case EMULATION_NONE:
    case EMULATION_VTHP:
    case EMULATION_WEB: return false;
    }
    return false;
}

// An emulation with a host screen of characters (5250, 3270, VT/HP); not a
// session without emulation, a web session or an unknown type.
constexpr bool Is_host_emulation(EmulationType type) {
    switch (type) {
    case EMULATION_5250:
    case EMULATION_3270:
    case EMULATION_VTHP: return true;
    case EMULATION_NONE:
    case EMULATION_WEB: return false;
    }
    return false;
}

// One of the types above (a session without emulation included); false for
// a number no emulation serves.
constexpr bool Is_known_emulation(EmulationType type) {
    EmulationType known = EMULATION_NONE;
    return Emulation_type_from_number(Emulation_type_number(type), &known);
}
