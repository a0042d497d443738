#pragma once
// The terminal core's services to the configuration store, and the values
// that configuration commands set for the terminal core and the main window.
//
// Until the session table, the screen object and the main window exist,
// these keep the values the commands set and give the neutral answers of a
// terminal with no screen and no session being stopped; those parts take the
// values over from here.

#include <cstdint>
#include <string>

// Current session's flush flag (0/168; a reset sets 1): the last value set.
extern std::uint8_t SessionFlushFlag;
// Each session's flag: keep-alive probes on (1, the default) or off. The
// configuration sets the current session's.
extern std::uint8_t Session_flush_flags[4];
// Number of sessions - 1 (0/83; a reset sets 0).
extern int LastSessionIndex;
// Main-window values: sticky modifiers (0/198), the keyboard opened at
// start-up (0/199: 1 emulation, 2 numeric); the caps-lock mode (0/212) is
// the session's setting CapsLockMode (session/config_port.h).
extern std::uint8_t StickyKeysSetting;
extern std::uint8_t StartupKeyboard;
// Device type code read at start-up: manufacturer in the high 16 bits.
extern std::uint32_t DeviceTypeCode;
// True while a session is being stopped.
extern bool SessionStopping;
// The last text shown on the message line by the configuration store.
extern std::string ConfigMessageLineText;

void Set_session_flush_flag(std::uint8_t value);
void Set_last_session_index(int value);
// Re-configure the magnetic-stripe reader and the RFID extension when they
// are loaded; none is loaded yet.
void ApplyMsrConfig();
void ApplyRfidConfig();
void Display_message_line(const char* text);

// Installs the functions above in the configuration store's services.
void Install_terminal_config_services();
// Tests: back to the start-up values.
void Reset_terminal_config_services();
