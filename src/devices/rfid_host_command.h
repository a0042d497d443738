#pragma once
// The parameters of a VT host's ESC $ command to the RFID reader, read from
// the bytes between "$" and the final letter: up to four runs of 0-9 and
// a-f, separated by semicolons, each at most 32 characters. Host input:
// anything else refuses the whole command (the host gets no answer).

#include "platform/win_types.h"

#include <cstdint>
#include <string>

constexpr int RFID_COMMAND_PARAMETERS = 4;
constexpr std::size_t RFID_PARAMETER_LIMIT = 32;

struct RfidParameter {
    std::string text;
    bool numeric = true;    // no letter in it
    std::uint32_t value = 0;  // its leading digits in decimal, saturating
};

struct RfidCommandParameters {
    int count = 0;
    RfidParameter p[RFID_COMMAND_PARAMETERS];
};

// False for a parameter longer than 32 characters, a fifth parameter, a
// semicolon not followed by a parameter character, or any other byte.
bool Parse_rfid_parameters(const BYTE* text, int length, RfidCommandParameters* out);
