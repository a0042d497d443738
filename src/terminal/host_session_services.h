#pragma once
// Host services for sessions, the device and the program's folders: menu
// refresh and code pages on activation, disconnecting, assigning a host
// profile, rebooting and suspending, waiting and pumping, tick timers, the
// voice bridge and external-control notices, device-name templates, the
// folder paths of start-up,
// and the host services' start-up screen and shutdown.
//
// User-interface thread only; no locks.

#include "platform/win_types.h"

#include <cstddef>

// ---- Sessions
void RefreshSessionMenu(int index);
void ApplySessionCodePages(int index);
void DisconnectCurrentSession();
// The chosen profile index, negative when none.
int ChooseHostProfile();
// Assigns the host profile to the session (the caller connects); false for
// a negative profile index.
bool StartSessionWithProfile(int index, int profile_index);
bool SelectHostProfileForSession(int index, int profile_index);

// ---- Device. Confirmations are asked through the platform's message box;
// the reboot and the suspend themselves go through platform/power.h, which
// refuses unless the program installed its power actions.
bool ConfirmAndRebootDevice(bool ask);
bool RebootDeviceFromAction(bool ask);
bool ConfirmAndSuspendDevice(bool ask, bool hibernate, bool force);
bool IsMsrTriggerKey(WORD key);

// ---- Waiting and helpers
// Blocks the calling thread without pumping.
void SleepMilliseconds(DWORD milliseconds);
// Dispatches waiting window messages through the main window's pump;
// nonzero when the program quits or pumping is not allowed, and 1 when there
// is no main window.
int ProcessPendingMessages();

// A millisecond timer on the tick counter; start tick 0 = not started.
struct TickTimer {
    DWORD start_tick = 0;
    void Start();
    // Starts the timer when it has not been; true once `milliseconds` have
    // passed since the start (wrapping tick counts are compared unsigned).
    bool HasElapsed(DWORD milliseconds);
};

// The UTF-8 text (length in bytes, negative: up to its 0) with every
// occurrence of `search`, in any case, replaced by `replacement`, into
// `destination` of `destination_size` characters; always terminated, never
// written past its size (a result that does not fit is cut). An empty search
// text copies the text unchanged. Returns the characters stored.
int ReplaceTextNoCase(char16_t* destination, std::size_t destination_size, const char* text, int length,
                      const char16_t* search, const char16_t* replacement);
int Reformat_hex_digit_value(int character);

// ---- Notifications
void NotifyVoiceOfScreen(bool cursor_only);
void NotifyExternalSessionState(int index, bool connected);
void NotifyExternalScanData(int index, int symbology, const char* text, int length);

// ---- Device-name templates for the connection layer and the VT answer
// texts: "%v<name>%" gives a property of the device agent's property file,
// then the letters a-d (IP bytes), m-r (MAC bytes), s (session number) and t
// (the agent's terminal identifier, "NOID" without one) are filled in. The
// result is always terminated within `size`.
void Expand_device_name(char* destination, std::size_t size, const char* text_template, int session);
// The agent's terminal identifier (registry value "TerminalID", a plain
// string only) into buffer as UTF-8; the buffer is left as it is without one.
void Get_terminal_id(char* buffer, std::size_t size);
bool Read_terminal_id_value(char16_t* buffer, std::size_t size);

// ---- Program paths (narrow copies of the folder settings, 260 bytes each;
// the flash folder only when set). Null until InitProgramPaths.
constexpr std::size_t PROGRAM_PATH_SIZE = 260;
extern char* Install_path;
extern char* Flash_path;
extern char* Config_path;
extern char16_t Click_sound_path[PROGRAM_PATH_SIZE];
bool InitProgramPaths();
void FreeProgramPaths();
// Rewrote the processor type in a resource file's header on the original
// device; a shared object needs no such patch here, so it only logs.
void Patch_pe_machine(const char16_t* file_name);

// ---- Start-up screen and shutdown of the host services.
void Show_startup_banner();
void Shutdown_host_services();

// Tests: paths freed, voice state cleared.
void Reset_host_session_services();
