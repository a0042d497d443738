#pragma once
// The emulation types a session record holds, defined once for every layer,
// and the few groupings of them that callers test. What an emulation does
// differently (fields, keys, screens, idle work) is asked of its
// EmulationPort (emulation_port.h); a caller tests a type only to pick a
// table of its own, and then through these names.
//
// Constant data; any thread may read it.

#include <cstdint>

constexpr std::uint32_t EMULATION_NONE = 0;
constexpr std::uint32_t EMULATION_5250 = 1;
constexpr std::uint32_t EMULATION_3270 = 2;
// 3 is not used: no terminal type, host profile or set-up yields it, so it
// falls to the default port like any type no emulation serves.
constexpr std::uint32_t EMULATION_VTHP = 4;
constexpr std::uint32_t EMULATION_WEB = 5;
// One past the highest type; tables indexed by type have this many rows.
constexpr std::uint32_t EMULATION_TYPE_COUNT = 6;

// The emulations with a layer of their own (records, start-up, idle work),
// in the order their layers start.
constexpr std::uint32_t EMULATION_LAYER_TYPES[] = {EMULATION_5250, EMULATION_3270, EMULATION_VTHP};

// 5250 and 3270: block-mode hosts with EBCDIC screens, input fields and a
// keyboard the host locks.
constexpr bool Is_ibm_emulation(std::uint32_t type) { return type == EMULATION_5250 || type == EMULATION_3270; }

// An emulation with a host screen of characters (5250, 3270, VT/HP); not a
// session without emulation, a web session or an unknown type.
constexpr bool Is_host_emulation(std::uint32_t type) { return Is_ibm_emulation(type) || type == EMULATION_VTHP; }

// One of the types above (a session without emulation included).
constexpr bool Is_known_emulation(std::uint32_t type) {
    return type == EMULATION_NONE || type == EMULATION_WEB || Is_host_emulation(type);
}
