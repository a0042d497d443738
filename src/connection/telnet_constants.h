#pragma once
// Telnet wire constants (RFC 854/855 and the option RFCs).

#include "platform/win_types.h"

constexpr BYTE TELNET_IAC = 255;   // interpret as command
constexpr BYTE TELNET_DONT = 254;
constexpr BYTE TELNET_DO = 253;
constexpr BYTE TELNET_WONT = 252;
constexpr BYTE TELNET_WILL = 251;
constexpr BYTE TELNET_SB = 250;    // sub-negotiation begins
constexpr BYTE TELNET_GA = 249;    // go ahead
constexpr BYTE TELNET_NOP = 241;
constexpr BYTE TELNET_SE = 240;    // sub-negotiation ends
constexpr BYTE TELNET_EOR = 239;   // end of record (RFC 885)

constexpr BYTE TELOPT_BINARY = 0;
constexpr BYTE TELOPT_ECHO = 1;
constexpr BYTE TELOPT_SGA = 3;
constexpr BYTE TELOPT_TIMING_MARK = 6;
constexpr BYTE TELOPT_TTYPE = 24;
constexpr BYTE TELOPT_EOR = 25;
constexpr BYTE TELOPT_NAWS = 31;
constexpr BYTE TELOPT_NEW_ENVIRON = 39;
constexpr BYTE TELOPT_TN3270E = 40;

// NEW-ENVIRON item codes (RFC 1572).
constexpr BYTE ENVIRON_VAR = 0;
constexpr BYTE ENVIRON_VALUE = 1;
constexpr BYTE ENVIRON_ESC = 2;
constexpr BYTE ENVIRON_USERVAR = 3;
