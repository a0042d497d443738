#pragma once
// Key-mode tables: a mode key switches a mode on and off; while it is on,
// each listed key stands for up to six characters, stepped through by
// pressing the key again within the time-out (as a telephone keypad types
// letters). The chosen character is posted back to the terminal window as an
// injected key press (9453 then 9454), so it follows the road of typed keys.
//
// Three tables (Function, Alpha, Custom) are made at start-up, after the log
// is configured, from "Function.kmt", "Alpha.kmt" and "Custom.kmt" in the
// executable's folder; a missing file leaves its table inactive. The
// terminal window feeds them its key-downs and its timer ticks.
//
// User-interface thread only.

#include "platform/ui/ui_types.h"

#include <array>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

class CTerminalScreen;

// Called with 0 to toggle the mode, with 1 to leave it.
using KeyModeCallback = void (*)(int force_off);

// A table posts WM_KELVARACE_INJECT_KEY_DOWN and _UP with each delivered character (lParam 1).
// A character value with this bit is delivered as a Unicode character.
constexpr DWORD KEY_MODE_UNICODE = 0x80000000u;

// At most this many entries of six characters each.
constexpr int KEY_MODE_MAX_ENTRIES = 50;
constexpr int KEY_MODE_VALUES_PER_ENTRY = 6;
// The first table's timer id; the next tables take the following ones.
constexpr UINT_PTR KEY_MODE_FIRST_TIMER_ID = 211;

class KeyModeTable {
public:
    // An inactive table (what a missing file gives).
    KeyModeTable();
    // Reads `file_name` from `folder` (the executable's; the name is found
    // without regard to case) and takes the next timer id.
    KeyModeTable(const std::string& folder, const char* file_name, KeyModeCallback callback, DWORD timeout_ms);

    // Reads the key-mode text of an opened file (the file's lines in order).
    void ReadFrom(std::FILE* file);

    bool IsActive() const { return m_byModeKey != 0 && m_nEntries > 0; }
    // Forgets the multi-press in progress; a running timer is left running.
    void Reset();
    // 0 when the table took the key, 1 when the key goes on normally.
    int ProcessKey(DWORD key, HWND post_window, HWND timer_window, CTerminalScreen* screen);
    void OnTimer(UINT_PTR timer_id, HWND post_window, HWND timer_window, CTerminalScreen* screen);
    // The file's number rule: 0x... hexadecimal, else signed decimal after
    // optional white space; both saturate instead of overflowing.
    static int ParseNumber(const char* text);

    KeyModeCallback Callback() const { return m_pCallback; }
    BYTE ModeKey() const { return m_byModeKey; }
    bool ModeKeyCtrl() const { return m_bModeKeyCtrl != 0; }
    bool ModeKeyAlt() const { return m_bModeKeyAlt != 0; }
    bool ModeKeyShift() const { return m_bModeKeyShift != 0; }
    bool EvaluateWithModifier() const { return m_bEvaluateWithModifier != 0; }
    bool Wrap() const { return m_bWrap != 0; }
    DWORD TimeOut() const { return m_dwTimeOut; }
    bool ExitMode() const { return m_bExitMode != 0; }
    int EntryCount() const { return m_nEntries; }
    UINT_PTR TimerId() const { return m_uTimerId; }
    BYTE EntryKey(int index) const { return index >= 0 && index < m_nEntries ? m_Keys[index] : 0; }
    DWORD EntryValue(int index, int position) const;
    DWORD PendingValue() const { return m_dwPendingValue; }

private:
    void parse_line(char* line);
    void add_entry(int key, const char* values);
    void deliver(HWND post_window);
    void start_timer(HWND timer_window);
    void kill_timer(HWND timer_window);
    void release_if_inactive();

    KeyModeCallback m_pCallback = nullptr;
    BYTE m_byModeKey = 0;
    int m_bModeKeyCtrl = 0;
    int m_bModeKeyAlt = 0;
    int m_bModeKeyShift = 0;
    int m_bEvaluateWithModifier = 1;
    int m_bWrap = 0;
    DWORD m_dwTimeOut = 500;
    int m_bExitMode = 0;
    int m_nEntries = 0;
    UINT_PTR m_uTimerId = 0;
    int m_bTimerActive = 0;
    DWORD m_dwLastKeyTick = 0;
    int m_bInjected = 0;
    int m_nCurrentEntry = -1;
    int m_nPressIndex = 0;
    DWORD m_dwPendingValue = 0;
    // Released (emptied) when the table ends up inactive.
    std::vector<BYTE> m_Keys;
    std::vector<std::array<DWORD, KEY_MODE_VALUES_PER_ENTRY>> m_Values;
};

extern KeyModeTable g_FunctionModeTable;
extern KeyModeTable g_AlphaModeTable;
extern KeyModeTable g_CustomModeTable;

// Builds the three tables from the executable's folder, in the order
// Function, Alpha, Custom (timer ids 211, 212, 213). Called once the log is
// configured; tests call it again after placing files.
void Create_key_mode_tables();
// Builds them from another folder (tests).
void Create_key_mode_tables_in(const std::string& folder);
// Tests: all three inactive.
void Reset_key_mode_tables();
