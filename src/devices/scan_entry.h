#pragma once
// The one entry for scanned data, whatever its source (scanner, stripe
// reader, RFID, serial port, keyboard-wedge scans, pastes, other programs),
// and the routing that decides who takes it: scripts, the action-string
// interpreter, an open script input box, the voice engine, a web page, and
// last the pending-input queue of the session on the screen.
//
// User-interface thread only; the duplicate filter needs no lock.

#include "platform/win_types.h"

#include <cstddef>
#include <string>

// The settings the entry reads. The scanner's configuration loader fills
// them; the defaults are those of a program without that configuration.
struct ScanDispatchSettings {
    DWORD nDuplicateScanWindow = 0;  // ms; 0 turns the duplicate filter off
    bool bScanIntervalEnabled = false;
    DWORD nScanInterval = 0;         // ms; with the switch, the interval queue plays the sound
    bool bUpcaToEan13 = false;
    bool bGoodReadSound = false;     // the program's own good-read sound
};
const ScanDispatchSettings& Scan_dispatch_settings();
// The configuration's timing: the duplicate window and the interval queue.
void Set_scan_timing(DWORD duplicate_window, bool interval_enabled, DWORD interval);
void Set_upca_as_ean13(bool on);
// On when the program, not the scanner module, plays the good-read sound.
void Set_good_read_sound(bool on);

// Scans longer than this are refused with the error beep and message group 5.
constexpr int SCAN_DATA_LIMIT = 32000;

// data: the scan's bytes (no terminator needed, zero bytes allowed after the
// first); code: the internal symbology code (0-255). Refused without a
// trace: null or empty data, a first byte 0, or shutdown under way.
void ProcessScanData(const char* data, int length, int code);
// The routing stage alone, for data a script action injects or a script
// hands back.
void DispatchScanData(const char* data, int length, int code);

// The voice engine's stage: what became of a scan offered to it.
enum class VoiceScanResult { no_bridge, engine_not_available, declined, handled };
// What the scan dispatch asks of the voice bridge; the bridge binds it,
// Reset_scan_dispatch puts the default back.
struct ScanEntryHooks {
    // The voice engine's stage; by default no voice bridge exists yet.
    VoiceScanResult (*Voice_notify_scan_data)(const char* data, int length, int code) =
        [](const char*, int, int) { return VoiceScanResult::no_bridge; };
};
ScanEntryHooks& Scan_entry_hooks();

// Tests: the duplicate filter forgotten, the settings and voice stage back
// to their defaults.
void Reset_scan_dispatch();
