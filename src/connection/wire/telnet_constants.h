#pragma once
// Telnet wire constants: commands of RFC 854/855, options of their own RFCs,
// and the sub-negotiation codes of TERMINAL-TYPE (RFC 1091), NEW-ENVIRON
// (RFC 1572) and TN3270E (RFC 2355).

#include "platform/win_types.h"

constexpr BYTE TELNET_IAC = 255;   // interpret as command
constexpr BYTE TELNET_DONT = 254;  // refuse / stop: the peer must not use an option
constexpr BYTE TELNET_DO = 253;    // ask the peer to use an option
constexpr BYTE TELNET_WONT = 252;  // refuse / stop using an option ourselves
constexpr BYTE TELNET_WILL = 251;  // offer / agree to use an option ourselves
constexpr BYTE TELNET_SB = 250;    // sub-negotiation begins
constexpr BYTE TELNET_GA = 249;    // go ahead
constexpr BYTE TELNET_EL = 248;    // erase line
constexpr BYTE TELNET_EC = 247;    // erase character
constexpr BYTE TELNET_AYT = 246;   // are you there
constexpr BYTE TELNET_AO = 245;    // abort output
constexpr BYTE TELNET_IP = 244;    // interrupt process (the 3270 SysReq key)
constexpr BYTE TELNET_BREAK = 243; // break (the 3270 Attn key)
constexpr BYTE TELNET_DM = 242;    // data mark
constexpr BYTE TELNET_NOP = 241;   // no operation
constexpr BYTE TELNET_SE = 240;    // sub-negotiation ends
constexpr BYTE TELNET_EOR = 239;   // end of record (RFC 885)

// Verb given to Telnet_option_received for a completed sub-negotiation.
constexpr int TELNET_VERB_SUBNEGOTIATION = 1;

constexpr BYTE TELOPT_BINARY = 0;        // RFC 856
constexpr BYTE TELOPT_ECHO = 1;          // RFC 857
constexpr BYTE TELOPT_SGA = 3;           // suppress go-ahead, RFC 858
constexpr BYTE TELOPT_TIMING_MARK = 6;   // RFC 860
constexpr BYTE TELOPT_TTYPE = 24;        // terminal type, RFC 1091
constexpr BYTE TELOPT_EOR = 25;          // end of record, RFC 885
constexpr BYTE TELOPT_NAWS = 31;         // window size, RFC 1073
constexpr BYTE TELOPT_NEW_ENVIRON = 39;  // RFC 1572 (IBM variables: RFC 4777)
constexpr BYTE TELOPT_TN3270E = 40;      // RFC 2355

// TERMINAL-TYPE and NEW-ENVIRON sub-negotiation commands.
constexpr BYTE TELQUAL_IS = 0;
constexpr BYTE TELQUAL_SEND = 1;

// NEW-ENVIRON item codes (RFC 1572).
constexpr BYTE ENVIRON_VAR = 0;
constexpr BYTE ENVIRON_VALUE = 1;
constexpr BYTE ENVIRON_ESC = 2;      // the next byte is part of a name or value
constexpr BYTE ENVIRON_USERVAR = 3;

// TN3270E sub-negotiation codes (RFC 2355).
constexpr BYTE TN3270E_CONNECT = 1;       // device (LU) name follows in a DEVICE-TYPE REQUEST
constexpr BYTE TN3270E_DEVICE_TYPE = 2;
constexpr BYTE TN3270E_FUNCTIONS = 3;
constexpr BYTE TN3270E_IS = 4;
constexpr BYTE TN3270E_REJECT = 6;
constexpr BYTE TN3270E_REQUEST = 7;
constexpr BYTE TN3270E_SEND = 8;
