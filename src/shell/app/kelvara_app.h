#pragma once
// CKelvaraCE: the application object. One instance, made by RunApplication
// and reached through g_pApplication. Run enforces the single-instance rule,
// registers the window classes, loads the configuration and the extension
// modules, creates the main and terminal windows with the screen object,
// starts the emulations and the emulator objects, and runs the message loop
// of the user-interface thread until the main window is destroyed; then it
// stops what it started. The destructor frees the rest in a fixed order.
//
// User-interface thread only.

#include "platform/named_lock.h"
#include "session/main_window_port.h"
#include "shell/app/app_foreground.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_keys.h"
#include "shell/app/app_menus.h"
#include "shell/app/app_timers.h"
#include "shell/app/app_window.h"
#include "platform/ui/menus.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/ui_types.h"
#include "shell/app/instance_channel.h"
#include "shell/app/scan_channel.h"
#include "shell/splash_layout.h"
#include "terminal/session_table.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CEmulator;
class CFirstScreenWatch;
class CKeyboardDlg;
class CTerminalScreen;
class QSocketNotifier;

// The name of the start-up lock (a lock file in the KELVARA_HOME folder).
inline constexpr const char16_t* STARTUP_MUTEX_NAME = u"Tarnwick Telnet Initialization Mutex";
// How long a start-up waits for another one to finish its own.
constexpr DWORD STARTUP_MUTEX_WAIT_MS = 30000;

// Exit codes of Run.
constexpr int RUN_OK = 0;
constexpr int RUN_OTHER_INSTANCE = 1;
constexpr int RUN_CLASS_FAILED = 2;
constexpr int RUN_WINDOWS_FAILED = 3;
constexpr int RUN_EMULATIONS_FAILED = 4;
constexpr int RUN_NO_EMULATOR = 5;
// A shutdown request that no running program took.
constexpr int RUN_SHUTDOWN_NOT_DELIVERED = 6;

class CKelvaraCE {
public:
    CKelvaraCE(HINSTANCE instance, HINSTANCE previous_instance, const std::u16string& command_line, int show_command);
    ~CKelvaraCE();
    CKelvaraCE(const CKelvaraCE&) = delete;
    CKelvaraCE& operator=(const CKelvaraCE&) = delete;

    int Run();

    // The loop of the user-interface thread: until the quit message, or
    // until the main window is destroyed.
    void RunMessageLoop();

    // The parts, each with its own state (app_window.h, app_menus.h,
    // app_timers.h, app_keys.h, app_foreground.h).
    CAppWindow& Window() { return m_Window; }
    CAppMenus& Menus() { return m_Menus; }
    CAppTimers& Timers() { return m_Timers; }
    CAppKeys& Keys() { return m_Keys; }
    CAppForeground& Foreground() { return m_Foreground; }
    const CAppWindow& Window() const { return m_Window; }
    const CAppMenus& Menus() const { return m_Menus; }
    const CAppKeys& Keys() const { return m_Keys; }
    const CAppForeground& Foreground() const { return m_Foreground; }

    void ActivateInitialSession(int session);
    // A capture whose host went away: its box and naming sheet wait for the
    // message loop's own turn, never inside a timer's or a core wait's pump
    // (where the idle work of every session would stand still behind them).
    void QueueCaptureAbort(int session) { m_PendingCaptureAborts.push_back(session); }
    // The start-up keyboard of the terminal configuration, shown through its
    // menu command.
    void RestoreKeyboardView();
    // Session activation (session_layout.cpp).
    // Shows session n (0-based); false for a session that has no emulator.
    bool SetActiveEmulator(int session);
    // Mode 0 hide, 1 show, 2 toggle; false while there is no keyboard dialog.
    bool ShowKeyboard(int mode);
    // The on-screen keyboard dialog; null when it could not be made.
    CKeyboardDlg* GetKeyboardDialog() const { return m_pKeyboardDlg.get(); }
    bool IsKeyboardShown() const { return m_bKeyboardShown != 0; }
    // Bytes of per-host differences written, 0 when cancelled.
    int ShowLocalSettings(HWND owner, DWORD page_set, int profile);

    // Window procedures (after the windows' user-data words are set): each
    // message goes to the part that handles it.
    LRESULT OnMainWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT OnTerminalWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    // Takes the emulator object of a session (owned from then on; the one
    // there before is freed). Start-up makes them; tests give their own.
    void AdoptEmulator(int session, CEmulator* emulator);

    // Dispatches what is queued while a modal operation waits (see the .cpp).
    bool PumpMessages(bool force);
    // The pump behind the core's waits for a key or for time (the linking
    // dialogue, line input): 0 when the queue is empty, 1 when the program
    // is ending.
    int PumpForCoreWait();

    HWND GetMainWindow() const { return m_hMainWnd; }
    HWND GetTerminalWindow() const { return m_hTerminalWnd; }
    CTerminalScreen* GetScreen() const { return m_pScreen; }
    CEmulator* GetEmulator(int session) const;

    bool IsLoopRunning() const { return m_bLoopRunning != 0; }
    // Keeps the copy of the command line that the start-up switches are read from.
    void KeepCommandLineCopy() { m_pszCmdLineCopy = std::make_unique<std::u16string>(m_pszCmdLine); }
    // Parses the "profile" and "url" switches once; a host profile index or -1.
    int ParseStartupCommandLine();

private:
    // The parts reach the shared state below: the windows, the screen
    // object, the emulators and the keyboard dialog.
    friend class CAppWindow;
    friend class CAppMenus;
    friend class CAppTimers;
    friend class CAppKeys;
    friend class CAppForeground;

    void run_terminate_sequence(WPARAM ask_password);
    void switch_session(WPARAM wparam, LPARAM lparam);
    void announce_speech();
    void on_display_message(WPARAM wparam, LPARAM lparam);
    void release_startup_lock();
    // Steps of Run. The start-up lock, then a running instance asked to come
    // to the front (or to end, for the "shutdown" switch): false when this
    // start ends there.
    bool take_startup_turn(const std::string& folder);
    // The "shutdown" switch: asks the program of this store to end, waiting a
    // bounded time for one that is still starting. RUN_OK when a program took
    // the request, else RUN_SHUTDOWN_NOT_DELIVERED (the reason on stderr).
    int request_shutdown(const std::string& folder);
    // The main and terminal windows; false (the windows destroyed) when they
    // could not be made.
    bool create_windows();
    // SIGTERM, SIGHUP and SIGINT end the program as the end of the user's
    // session does: through the terminate sequence, from the message loop.
    void watch_end_session_signals();
    void on_end_session_signal();
    // The instance, scan and external-control channels; the start-up lock is
    // released after them.
    void open_channels(const std::string& folder);
    // The emulations and the sessions' emulator objects: RUN_OK, or the exit
    // code of a failure the user was told of.
    int start_emulations();
    // After the message loop: the terminate sequence if it was skipped, then
    // everything the start-up made is stopped.
    void end_after_message_loop();
    // Destroys the keyboard dialog's windows and the object.
    void destroy_keyboard_dialog();

    CTerminalScreen* m_pScreen = nullptr;
    CEmulator** m_ppEmulators = nullptr;
    HWND m_hMainWnd = nullptr;
    HWND m_hTerminalWnd = nullptr;
    int m_bKeyboardShown = 0;
    HINSTANCE m_hInstance = nullptr;
    HINSTANCE m_hPrevInstance = nullptr;
    std::u16string m_pszCmdLine;
    int m_nCmdShow = 0;
    std::unique_ptr<std::u16string> m_pszCmdLineCopy;
    // Set when a menu opened with sticky keys: held Alt and Ctrl are cleared
    // at the next terminal message.
    bool m_bModifierResetRequest = false;
    int m_bLoopRunning = 0;
    // Watches the termination signals' pipe while the main window exists.
    QSocketNotifier* m_pEndSessionSignals = nullptr;
    std::vector<int> m_PendingCaptureAborts;

    // The Linux forms of the start-up mutex and of the window search.
    CNamedLock m_StartupLock;
    // What Run returns when this start ends at the start-up turn.
    int m_nStartupTurnExit = RUN_OTHER_INSTANCE;
    // Run's start-up, from its start-up turn to its message loop. A terminate
    // request that came then is acted on once the loop runs (wparam 1 asks for the exit password).
    bool m_bStarting = false;
    bool m_bTerminateHeld = false;
    WPARAM m_HeldTerminateAsk = 0;
    CInstanceServer m_InstanceServer;
    CScanChannelServer m_ScanChannel;
    // The first-screen picture asked for by KELVARA_SCREENSHOT (none without
    // it); Run sets it up, the timers take it.
    std::string m_ScreenshotPath;
    std::unique_ptr<CFirstScreenWatch> m_pFirstScreenWatch;
    // How many core waits are pumping messages: their keys stay queued for
    // the wait instead of being drained to the session.
    int m_nCoreWaitPumps = 0;
    // The on-screen keyboard (keyboard_window.h); its windows are destroyed
    // with the main window.
    std::unique_ptr<CKeyboardDlg> m_pKeyboardDlg;
    // Why speech could not be used, shown without stopping the program; one
    // box at a time.
    std::unique_ptr<ModelessBox> m_pSpeechErrorBox;

    // The parts last: made after the shared state and gone before it.
    CAppWindow m_Window{*this};
    CAppMenus m_Menus{*this};
    CAppTimers m_Timers{*this};
    CAppKeys m_Keys{*this};
    CAppForeground m_Foreground{*this};
};

// The host profile a session that is not connected starts with, asked once
// per session and run: the command-line switches, a profile that starts
// automatically on the session, then the resume stores the settings name;
// -1 for none.
int GetStartupHostProfile(int session);
// Tests: every session may ask again.
void ResetStartupProfileAsked();

// Every queued message passes here instead of the plain translate-and-dispatch.
void PreTranslateAppMessage(MSG& msg, WORD modifier_keys);

// Window procedures of the two classes.
LRESULT MainWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT TerminalWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The screen object while the windows exist (null before and after).
extern CTerminalScreen* g_pTerminalScreen;
