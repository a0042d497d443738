#pragma once
// The wrapper of the scanner extension module: binding and initialisation
// for one or several scanners, the state machine with its sticky hold,
// pause and resume, switching scanners, scan keys, decoded data, and the
// unload, reload and re-apply operations the shell uses.
//
// User-interface thread only. What needs a window (the helper window, boxes,
// pumping messages, repainting) goes through ScannerHost, which the window
// layer binds; its defaults are those of a program without windows (no
// helper window, the boxes answer their default button).

#include "devices/scanner_module.h"
#include "foundation/extension_interface.h"

#include <cstdint>
#include <string>

struct TerminalConfig;

// Boxes the scanner shows.
constexpr UINT SCANNER_BOX_OK = 0;
constexpr UINT SCANNER_BOX_YES_NO_DEFAULT_NO = 1;
constexpr int SCANNER_BOX_YES = 6;
constexpr int SCANNER_BOX_NO = 7;

struct ScannerHost {
    // The working defaults, built in devices/scanner_extension.cpp.
    static ScannerHost Defaults();
    // The hidden helper window that receives the scanner messages (0 when
    // there is none) and the main window.
    std::uintptr_t (*Helper_window)();
    std::uintptr_t (*Main_window)();
    // The terminal window, which takes the posted scans.
    std::uintptr_t (*Terminal_window)();
    // Creates the helper window for a new wrapper, destroys it with the wrapper.
    std::uintptr_t (*Create_helper_window)();
    void (*Destroy_helper_window)(std::uintptr_t window);
    bool (*Post_message)(std::uintptr_t window, UINT message, std::uintptr_t wparam, std::intptr_t lparam);
    // One millisecond of a wait: dispatch the scanner messages queued for
    // `window` (the helper window), or with 0 let the main window pump.
    void (*Wait_one_ms)(std::uintptr_t window);
    // A box, brought to the foreground; the answer (default button headless).
    int (*Message_box)(const char16_t* text, const char16_t* title, UINT kind);
    void (*Repaint_main_window)();
    void (*Bring_main_window_to_front)();
    // The install folder the module is given.
    std::u16string (*Install_folder)();
    // Removes the scanner extensions from the extension manager (deleting
    // their wrappers, `scanner` among them), and loads them again through
    // the manager: the new wrapper or null.
    void (*Remove_scanner_extensions)(class CScannerExtensionInterface* scanner);
    class CScannerExtensionInterface* (*Load_scanner_extensions)();
    // Loads the terminal configuration again for the current session and
    // hands it to the devices: the terminal's own, then its host's records
    // when the session has a host.
    void (*Reload_session_config)();
};
ScannerHost& Scanner_host();
void Reset_scanner_host();

class CScannerExtensionInterface : public CTelnetExtensionInterface {
public:
    // Factory of extension type 0.
    static CTelnetExtensionInterface* Create();
    CScannerExtensionInterface();
    ~CScannerExtensionInterface() override;

    bool Initialize(HMODULE module, bool owns) override;
    bool Load(const char16_t* path) override;

    bool SetScannerState(int state, bool sticky);
    int GetScannerState();
    void Shutdown();
    const char16_t* GetScannerDescription();
    bool IsScanKey(std::uint32_t key);
    bool ScanKeyPressed();
    bool ScanKeyReleased();
    bool Pause(bool sticky);
    bool Resume(bool sticky);
    bool PauseForwardTrigger(bool sticky);
    bool SwitchScanners(int index);
    bool DisplayingWindow();
    void UsingDisableTrigger(bool on);
    // The wave file the module plays for a scanner event (0 a good read):
    // false without one (or without the entry point).
    bool GetScanEventSound(int event, std::string* sound);
    void FlashScanLED(int a, int b, int c, int d);
    void SetScanBeep(bool on, DWORD value1, DWORD value2);
    void SetInactivityTimeout(DWORD value);
    BYTE GetScannerFocus();
    void SetScannerFocus(BYTE value);
    DWORD GetLastScanError();

    // Decoder lists: the count clamped to the block's 72 codes.
    bool GetSupportedDecoders(ScannerDecoderList* list);
    bool GetEnabledDecoders(ScannerDecoderList* list);
    bool SetEnabledDecoders(ScannerDecoderList* list);
    bool GetDecoderParameters(BYTE code, ScannerDecoderParameters* block);
    bool SetDecoderParameters(BYTE code, ScannerDecoderParameters* block);
    // Reads `width` bytes of the parameter into `value` (through a zeroed
    // scratch, so a module writing more cannot overrun the field).
    bool GetGlobalParameter(int id, void* value, int width);
    bool SetGlobalParameter(int id, const void* value, int width);
    // The module's record checked: null for none or for a record refused
    // (null data with a length, more than 1 MiB).
    ScanDataRecord* GetDecodedData(int index, std::uintptr_t wparam, std::intptr_t lparam);
    // Passes an event on (and stamps the event tick table).
    void HandleScannerEvent(int index, std::uintptr_t wparam, std::intptr_t lparam);
    bool IsScannerEventNeedResaveConfig(int index, std::uintptr_t wparam, std::intptr_t lparam);

    bool IsInitialized() const { return m_bInitialized; }
    int CurrentIndex() const { return m_nCurrentScanner; }
    int DefaultIndex() const { return m_nDefaultScanner; }
    int ScannerCount() const { return m_nScannerCount; }
    bool SwitchingSupported() const { return m_bSwitchingSupported; }
    void SetCurrentIndex(int index) { m_nCurrentScanner = index; }
    bool ResaveNeeded() const { return m_bResaveNeeded; }
    void SetResaveNeeded(bool on) { m_bResaveNeeded = on; }
    UINT ScanDataMessage() const { return m_nScanDataMessage; }
    UINT ScanTimeoutMessage() const { return m_nScanTimeoutMessage; }
    bool IsNoThreadVersion() const;
    std::uintptr_t HelperWindow() const { return m_hHelperWindow; }
    // Program end: the helper window goes while the window layer still runs
    // (the extension manager deletes the wrapper later).
    void DestroyHelperWindow();
    // The window the module posts to: the helper window, else the main one.
    std::uintptr_t MessageWindow() const;

private:
    bool bind_scanner();
    bool initialize_module(bool send_parameter_24);
    void select_scanner();
    bool request_state(int state);
    void wait_for_transition(int point);
    bool uses_event_ticks() const;

    bool m_bInitialized = false;
    int m_nCurrentScanner = 0;
    int m_nDefaultScanner = 0;
    int m_nScannerCount = 0;
    int m_nLastRequestedState = 0;
    bool m_bSwitchingSupported = false;
    bool m_bResaveNeeded = false;
    int m_nHold = 0;
    bool m_bDisableTriggerResult = false;
    bool m_bDisableTriggerMode = false;
    UINT m_nScanDataMessage = 0;
    UINT m_nScanTimeoutMessage = 0;
    int m_nScanKeyCacheIndex = -1;
    std::uint32_t m_nScanKey = 0;
    bool m_bScanKeyCached = false;
    std::uint32_t m_ScanKeys[256] = {};
    int m_nScanKeyCount = 0;
    std::uintptr_t m_hHelperWindow = 0;

    ScnGetLastScanErrorFn m_pfnGetLastScanError = nullptr;
    ScnShutdownFn m_pfnShutdown = nullptr;
    ScnUsingDisableTriggerFn m_pfnUsingDisableTrigger = nullptr;
    ScnGetScanEventSoundFn m_pfnGetScanEventSound = nullptr;
    ScnInitializeEventsMultipleScannersFn m_pfnInitEventsMultiple = nullptr;
    ScnInitializeMultipleScannersFn m_pfnInitMultiple = nullptr;
    ScnInitializeEventsFn m_pfnInitEvents = nullptr;
    ScnInitializeFn m_pfnInit = nullptr;
    ScnGetScannerDescriptionFn m_pfnGetDescription = nullptr;
    ScnGetScannerDescriptionForScannerFn m_pfnGetDescriptionForScanner = nullptr;
    ScnSupportsSwitchingFn m_pfnSupportsSwitching = nullptr;
    ScnGlobalParameterFn m_pfnSetGlobalParameter = nullptr;
    ScnGlobalParameterForScannerFn m_pfnSetGlobalParameterForScanner = nullptr;
    ScnGlobalParameterFn m_pfnGetGlobalParameter = nullptr;
    ScnGlobalParameterForScannerFn m_pfnGetGlobalParameterForScanner = nullptr;
    ScnSetScannerStateFn m_pfnSetScannerState = nullptr;
    ScnSetScannerStateForScannerFn m_pfnSetScannerStateForScanner = nullptr;
    ScnGetScannerStateFn m_pfnGetScannerState = nullptr;
    ScnGetScannerStateForScannerFn m_pfnGetScannerStateForScanner = nullptr;
    ScnDecodersFn m_pfnGetSupportedDecoders = nullptr;
    ScnDecodersForScannerFn m_pfnGetSupportedDecodersForScanner = nullptr;
    ScnDecodersFn m_pfnGetEnabledDecoders = nullptr;
    ScnDecodersForScannerFn m_pfnGetEnabledDecodersForScanner = nullptr;
    ScnDecodersFn m_pfnSetEnabledDecoders = nullptr;
    ScnDecodersForScannerFn m_pfnSetEnabledDecodersForScanner = nullptr;
    ScnDecoderParametersFn m_pfnGetDecoderParameters = nullptr;
    ScnDecoderParametersForScannerFn m_pfnGetDecoderParametersForScanner = nullptr;
    ScnDecoderParametersFn m_pfnSetDecoderParameters = nullptr;
    ScnDecoderParametersForScannerFn m_pfnSetDecoderParametersForScanner = nullptr;
    ScnGetDecodedDataFn m_pfnGetDecodedData = nullptr;
    ScnGetDecodedDataForScannerFn m_pfnGetDecodedDataForScanner = nullptr;
    ScnHandleScannerEventFn m_pfnHandleScannerEvent = nullptr;
    ScnHandleScannerEventForScannerFn m_pfnHandleScannerEventForScanner = nullptr;
    ScnIsScannerEventNeedResaveConfigFn m_pfnIsScannerEventNeedResaveConfig = nullptr;
    ScnGetScanKeyFn m_pfnGetScanKey = nullptr;
    ScnGetScanKeyForScannerFn m_pfnGetScanKeyForScanner = nullptr;
    ScnGetScanKeyListFn m_pfnGetScanKeyList = nullptr;
    ScnGetScanKeyListForScannerFn m_pfnGetScanKeyListForScanner = nullptr;
    ScnVoidFn m_pfnScanKeyPressed = nullptr;
    ScnVoidFn m_pfnScanKeyReleased = nullptr;
    ScnVoidForScannerFn m_pfnScanKeyPressedForScanner = nullptr;
    ScnVoidForScannerFn m_pfnScanKeyReleasedForScanner = nullptr;
    ScnFlashScanLEDFn m_pfnFlashScanLED = nullptr;
    ScnFlashScanLEDForScannerFn m_pfnFlashScanLEDForScanner = nullptr;
    ScnSetScanBeepFn m_pfnSetScanBeep = nullptr;
    ScnSetScanBeepForScannerFn m_pfnSetScanBeepForScanner = nullptr;
    ScnSetValueFn m_pfnSetInactivityTimeout = nullptr;
    ScnSetValueForScannerFn m_pfnSetInactivityTimeoutForScanner = nullptr;
    ScnGetFocusFn m_pfnGetScannerFocus = nullptr;
    ScnGetFocusForScannerFn m_pfnGetScannerFocusForScanner = nullptr;
    ScnSetValueFn m_pfnSetScannerFocus = nullptr;
    ScnSetValueForScannerFn m_pfnSetScannerFocusForScanner = nullptr;
    ScnBoolFn m_pfnShouldRestoreScannerSettings = nullptr;
    ScnBoolFn m_pfnDisplayingWindow = nullptr;
};

// The loaded scanner, null while none is.
extern CScannerExtensionInterface* g_pScannerExtensionInterface;
constexpr int SCANNER_EVENT_TICK_COUNT = 10;
constexpr std::size_t PREFERRED_SCANNER_NAME_LIMIT = 100;
// Program-wide state kept with the wrapper; Reset_scanner_extension puts it
// back whole.
struct ScannerWrapperState {
    DWORD event_ticks[SCANNER_EVENT_TICK_COUNT] = {};
    // Events handled per scanner index: what a transition wait watches.
    DWORD event_counts[SCANNER_EVENT_TICK_COUNT] = {};
    bool restore_settings = true;  // the module's answer; true without the entry
    // Preferred scanner for the selection (group 10 command 32), at most 100.
    std::u16string preferred_name;
    // -1 until asked: IsNoThreadVersion is asked once per run.
    int no_thread_version = -1;
};
const ScannerWrapperState& Scanner_state();
// The preferred scanner's name, cut to PREFERRED_SCANNER_NAME_LIMIT.
void Set_preferred_scanner_name(std::u16string name);
// The scanner was paused (or unloaded) when the program left the foreground:
// the shell's foreground check keeps it, the scanner's messages read it.
extern bool g_bScannerPausedInBackground;

// Module-level operations (no-scanner results without a scanner).
void Setup_the_scanner();
int Turn_scanner_on(int sticky);
int Turn_scanner_off(int sticky);
int Turn_scanner_off_forward_trigger(int sticky);
void SetScannerState(int state, int sticky);
void Switch_to_default_scanner();
void Update_scanner_enable_state();
void Flash_scan_led(int a, int b, int c, int d);
void Apply_scan_beep_setting();
void Apply_scan_beep_setting_scanner_only();
bool UnloadScanner();
bool ReloadScanner();
bool ReapplyScannerSettings();
// Shuts the loaded scanner down, forgets it and removes it from the manager.
void Discard_scanner();
// The "Scanner Error" box: `format` with the module's last error (%X); an
// enabling failure without an error says the user cancelled.
void Scanner_report_failure(const char* format);

// Tests: every program-wide scanner value back to its start.
void Reset_scanner_extension();
