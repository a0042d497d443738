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
#include "shell/app/app_globals.h"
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

struct PowerSupplyStatus;

class CEmulator;
class CFirstScreenWatch;
class CKeyPlayer;
class CKeyboardDlg;
class CTerminalScreen;
class CQtScreenPainter;
class CTerminalScreenWindow;
class QImage;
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
    // Timer 2 runs while the window is shown and in front; elsewhere the
    // screen shows its blinking parts steadily and timer 4 watches for a
    // resume in its place. Called again when that changes.
    void update_blink_timer();
    CKelvaraCE(HINSTANCE instance, HINSTANCE previous_instance, const std::u16string& command_line, int show_command);
    ~CKelvaraCE();
    CKelvaraCE(const CKelvaraCE&) = delete;
    CKelvaraCE& operator=(const CKelvaraCE&) = delete;

    int Run();

    // The loop of the user-interface thread: until the quit message, or
    // until the main window is destroyed.
    void RunMessageLoop();

    bool RegisterWindowClasses(HINSTANCE instance);
    bool CreateMainWindow(HINSTANCE instance, int show_command);
    void ActivateInitialSession(int session);
    // Loads bitmap 120 of the resource module once and makes the main window
    // paint it until the first session is shown; nothing when the module has
    // no such bitmap.
    void ShowSplash();
    // A capture whose host went away: its box and naming sheet wait for the
    // message loop's own turn, never inside a timer's or a core wait's pump
    // (where the idle work of every session would stand still behind them).
    void QueueCaptureAbort(int session) { m_PendingCaptureAborts.push_back(session); }
    // The branding picture ("Qvb.kvc", a bitmap file in the install folder)
    // under the splash; true when one was read. Nothing without a splash.
    bool ShowBrandingBitmap();
    const QImage* GetBrandingImage() const { return m_pBrandingImage.get(); }
    // The start-up keyboard of the terminal configuration, shown through its
    // menu command.
    void RestoreKeyboardView();
    bool IsSplashShown() const { return m_bSplash != 0; }
    const QImage* GetSplashImage() const { return m_pSplashImage.get(); }
    // Session activation, screen size and window layout (session_layout.cpp).
    // Shows session n (0-based); false for a session that has no emulator.
    bool SetActiveEmulator(int session);
    // Sizes the screen object, and the main window around it, to the
    // session's screen; false when nothing was done.
    bool ApplyScreenSize(int session, bool force);
    // A size change from host data: the screen object's cells take it now,
    // the layout (ApplyScreenSize) follows once, from a posted message or
    // the next display update, however many changes come meanwhile. 1 when
    // a change was taken, 0 when nothing was to be done.
    int RequestScreenSize(int session);
    void LayoutWindows();
    // Places the main window for the screen's preferred client size (the
    // screen object asks through its window adapter).
    void PlaceMainWindow(int preferred_width, int preferred_height);
    // Mode 0 hide, 1 show, 2 toggle; false while there is no keyboard dialog.
    bool ShowKeyboard(int mode);
    // Any message but a timer or a paint may bring work: the idle passes go
    // back to their usual pace.
    void ResumeIdlePace();
    // A behaviour armed a deadline sooner than the next idle pass: the pass
    // comes at the deadline instead.
    void BringIdlePassToDeadline();
    // The kernel reported a device event that may be a power supply's: the
    // power timer's work runs now instead of at its next tick.
    void OnPowerSupplyEvent();
    // The on-screen keyboard dialog; null when it could not be made.
    CKeyboardDlg* GetKeyboardDialog() const { return m_pKeyboardDlg.get(); }
    bool IsKeyboardShown() const { return m_bKeyboardShown != 0; }
    // Bytes of per-host differences written, 0 when cancelled.
    int ShowLocalSettings(HWND owner, DWORD page_set, int profile);
    // "Row %d, Col %d" in the status bar's cursor part, written only when it changed.
    void ShowCursorPosition();
    // The session's keyboard state in the status bar: X-WAIT while a 5250 or
    // 3270 keyboard is locked, Insert while typing inserts.
    void ShowKeyboardState();
    // The rows and columns last applied.
    int GetAppliedRows() const { return m_nScreenRows; }
    int GetAppliedColumns() const { return m_nScreenColumns; }

    // Foreground, focus and the background hot key (foreground_state.cpp).
    void CheckForegroundState(int arm);
    void ResetForegroundState();
    void AppBecomesForeground();
    void AppNoLongerForeground();
    void AppSubWindowGetsFocus();
    void AppSubWindowLosesFocus();
    bool IsInForeground() const { return m_bInForeground != 0; }
    bool IsSubWindowFocus() const { return m_bSubWindowFocus != 0; }
    bool IsHotKeyActive() const { return m_bHotKeyActive != 0; }
    void ClearHotKeyActive() { m_bHotKeyActive = 0; }

    // Window procedures (after the windows' user-data words are set).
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
    WORD GetModifierKeys() const { return m_wModifierKeys; }

    // Keyboard modifiers, sticky keys, caps lock and the key hooks of the
    // terminal window (keyboard_modifiers.cpp).
    // After every key that was used: latches are used up, held modifiers
    // count the key.
    void UpdateModifiers();
    // Shift, Ctrl, Alt and Caps Lock: 0 when handled, negative for any other key.
    int SystemKeyCheck(UINT key, bool up, bool sticky_keys);
    void SetDesiredCapsLock(bool on, bool remember);
    void SetCapsLockState(bool on);
    // Where the keyboard tells its caps-lock state and the caps-lock mode is
    // to follow it, the caps bit takes that state (each key brings it).
    void SyncCapsLockWithKeyboard();
    void UpdateModifierIndicator();
    // A held-modifier bit (Shift, Ctrl, Alt) set or cleared from outside the
    // keyboard (the voice engine's key requests), with the indicator.
    void SetHeldModifier(WORD bit, bool down);
    // Held digits become F1-F10 (F11-F20 with Shift); true when the key was taken.
    bool ConvertHeldDigit(UINT key, bool key_down);
    // The keyboard hot key (toggles the on-screen keyboard) or a script's key
    // trigger; the RFID reader's hot keys. True when the key was taken.
    bool HandleKeyTriggers(UINT key);
    bool RfidHotKey(UINT key);
    // The key-mode tables' callbacks land here.
    void ToggleMode(WORD mode_bit, bool force_off);
    void ToggleAlpha(bool force_off);
    // The caps-lock check of message 9452.
    void CheckCapsLock();
    // Focus went elsewhere: the key-ups of held modifiers will not come back.
    void ReleaseHeldModifiers();
    // The key-map dialogs start from no modifier: held and latched bits (and
    // the caps bit when asked) cleared, the indicator refreshed.
    void ClearKeymapModifiers(bool caps_too);
    int GetCapsState() const { return m_nCapsState; }
    bool IsLoopRunning() const { return m_bLoopRunning != 0; }
    // Keeps the copy of the command line that the start-up switches are read from.
    void KeepCommandLineCopy() { m_pszCmdLineCopy = std::make_unique<std::u16string>(m_pszCmdLine); }
    // Parses the "profile" and "url" switches once; a host profile index or -1.
    int ParseStartupCommandLine();

    // The main menu and the status bar (main_menu.cpp, menu_commands.cpp).
    void UpdateMenu();
    void CheckDisplayMenuItem();
    void OnMenuCommand(UINT id, LPARAM lparam);
    HMENU GetMainMenu() const;
    HWND GetStatusWindow() const { return m_hStatusWnd; }
    void SetStatusText(int part, const char16_t* text);

private:
    // The scripting (1) or web (2) popup, loaded once from the resource
    // module; null when the module has none.
    HMENU kept_popup(int which);
    // Menu, popups and status bar of CreateMainWindow.
    bool create_menu_and_status_bar();
    void free_menus();
    void run_terminate_sequence(WPARAM ask_password);
    void start_timers();
    bool blink_wanted() const;
    void check_resume();
    void on_timer(UINT_PTR id);
    void run_session_idle();
    // Arms the idle timer's socket wake for every connected session.
    void arm_host_data_wakes();
    // After a pass: the idle timer slows down while the core is quiet and no
    // background hot key has to be watched for (it is read on each tick),
    // and rests while nothing of the passes is looked at on a clock.
    void pace_idle_timer();
    // Work of other parts that the passes step on every pass while it lasts.
    bool passes_polled_elsewhere() const;
    // The power timer's period: the module's and the adapter's readings are
    // asked for on the specified period, the machine's own supply on its
    // kernel events (and a slow period in case one is missed).
    UINT power_timer_period() const;
    void update_power_timer_period();
    void run_power_timer();
    void set_idle_period(UINT period);
    UINT idle_period_for(UINT pace) const;
    void restart_idle_timer(UINT period);
    void retry_network_extension();
    // The power supply the indicators and the web page are told of: the
    // device module's state and percent when it reports them, else the
    // machine's.
    static PowerSupplyStatus current_power_status();
    // At the main window's creation: the device module's taskbar service
    // registers the window, and the taskbar is set as the configuration's
    // taskbar mode asks (left alone, restricted or hidden).
    void take_over_taskbar();
    void update_power_indicators(const PowerSupplyStatus& power);
    void log_memory_report();
    void switch_session(WPARAM wparam, LPARAM lparam);
    void announce_speech();
    void on_display_message(WPARAM wparam, LPARAM lparam);
    void paint_terminal(HWND hwnd);
    void paint_main(HWND hwnd);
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
    void check_first_screen();
    // KELVARA_KEY_SCRIPT: reads the script at start-up; plays it on its timer.
    void load_key_script();
    void play_key_script();
    // The key path of the terminal window.
    LRESULT on_key_down(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_key_up(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_char(UINT message, WPARAM wparam, LPARAM lparam);
    // Runs the current emulator's idle pass at once, outside nested waits.
    void drain_keys();
    // Key-mode tables: true when a mode key or a mode's table took the key.
    bool key_modes_take(DWORD key, HWND hwnd);
    // Sends a key with the given modifiers through the current emulator.
    void send_virtual_key(UINT key, WORD modifiers);

    CTerminalScreen* m_pScreen = nullptr;
    CEmulator** m_ppEmulators = nullptr;
    HWND m_hMainWnd = nullptr;
    HWND m_hTerminalWnd = nullptr;
    int m_bKeyboardShown = 0;
    WORD m_wModifierKeys = 0;
    HINSTANCE m_hInstance = nullptr;
    HINSTANCE m_hPrevInstance = nullptr;
    std::u16string m_pszCmdLine;
    int m_nCmdShow = 0;
    UINT_PTR m_uTimer1 = 0;
    UINT m_uIdlePeriod = 0;  // timer 1's period while it runs
    std::uint64_t m_nIdleTimerStart = 0;  // when timer 1 last began its count
    UINT_PTR m_uTimer2 = 0;
    bool m_bTimersStarted = false;
    std::unique_ptr<std::u16string> m_pszCmdLineCopy;
    int m_bRestoreCaps = 1;
    // Keys typed while each modifier was held under sticky keys.
    int m_iAltKeyPressed = 0;
    int m_iCtrlKeyPressed = 0;
    int m_iShiftKeyPressed = 0;
    // 0 idle, 1 caps wanted off, 2 wanted on (3 and 4: a synthesised press
    // is being confirmed, which virtual caps never does).
    int m_nCapsState = 0;
    int m_bDesiredCaps = 0;
    int m_bUserCaps = 0;
    int m_nCapsFailures = 0;
    // The caps bit when Alpha mode was entered.
    bool m_bAlphaSavedCaps = false;
    // Held-digit state: the digit (0 none), its modifiers and press time,
    // whether it was converted, and when.
    UINT m_uHeldDigit = 0;
    WORD m_wHeldDigitModifiers = 0;
    DWORD m_dwHeldDigitTick = 0;
    bool m_bHeldDigitConverted = false;
    DWORD m_dwConversionTick = 0;
    // Set when a menu opened with sticky keys: held Alt and Ctrl are cleared
    // at the next terminal message.
    bool m_bModifierResetRequest = false;
    // The layout's Shift differs from the US key's for the key being handled
    // (0x0020 or 0x0040 of the modifier word, for that one key).
    WORD m_wLayoutShiftBits = 0;
    int m_bSplash = 0;
    // The scripting and web popups with their labels (main_menu.cpp), and the status bar.
    HMENU m_hPopupMenu1 = nullptr;
    HMENU m_hPopupMenu2 = nullptr;
    std::u16string m_PopupLabel1;
    std::u16string m_PopupLabel2;
    HWND m_hStatusWnd = nullptr;
    // The start-up pictures (none until they are loaded) and the scale the
    // splash was last drawn at.
    std::unique_ptr<QImage> m_pSplashImage;
    std::unique_ptr<QImage> m_pBrandingImage;
    SplashScale m_SplashScale;
    int m_bLoopRunning = 0;
    int m_nBackgroundIdle = 0;
    // WM_TIMER messages counted while the log level is 0.
    unsigned long m_nTimerTicks = 0;
    int m_nNetworkRetries = 0;
    bool m_bTimer4 = false;
    // Watches the kernel's power-supply events while the power timer rests.
    QSocketNotifier* m_pPowerEvents = nullptr;
    // Watches the termination signals' pipe while the main window exists.
    QSocketNotifier* m_pEndSessionSignals = nullptr;
    std::vector<int> m_PendingCaptureAborts;

    // Layout (session_layout.cpp): the guard, the size last applied, the
    // taskbar flags, the preferred client size the screen asked for and the
    // cursor text last written.
    int m_bLayoutGuard = 0;
    int m_nScreenRows = 0;
    int m_nScreenColumns = 0;
    bool m_bScreenSizePosted = false;  // the message that applies a requested size is queued
    int m_bHidTaskbar = 0;
    int m_bTaskbarLeftAlone = 1;
    int m_bLockedTaskbar = 0;
    int m_nPreferredWidth = 0;
    int m_nPreferredHeight = 0;
    std::u16string m_CursorText;
    bool m_bCursorTextWritten = false;
    std::u16string m_KeyboardText;
    bool m_bKeyboardTextWritten = false;
    // The caps-lock text the status bar shows (-1: none written yet).
    int m_nCapsTextShown = -1;
    // Foreground tracking (foreground_state.cpp).
    int m_bForegroundArmed = 0;
    int m_bInForeground = 0;
    int m_bSubWindowFocus = 0;
    int m_bHotKeyActive = 0;
    bool m_bHotKeyShift = false;
    bool m_bHotKeyCtrl = false;
    bool m_bHotKeyAlt = false;
    bool m_bHotKeyHandled = false;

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
    // The screen object's painter and its window adapter.
    std::unique_ptr<CQtScreenPainter> m_pPainter;
    std::unique_ptr<CTerminalScreenWindow> m_pScreenWindow;
    // The first-screen picture asked for by KELVARA_SCREENSHOT (none without it).
    std::string m_ScreenshotPath;
    std::unique_ptr<CFirstScreenWatch> m_pFirstScreenWatch;
    // The keys a test's script plays (none without KELVARA_KEY_SCRIPT), and
    // where its transcript goes.
    std::unique_ptr<CKeyPlayer> m_pKeyPlayer;
    std::string m_KeyTranscriptPath;
    bool m_bPlayingKeys = false;  // play_key_script is on the stack
    // How many core waits are pumping messages: their keys stay queued for
    // the wait instead of being drained to the session.
    int m_nCoreWaitPumps = 0;
    // The on-screen keyboard (keyboard_window.h); its windows are destroyed
    // with the main window.
    std::unique_ptr<CKeyboardDlg> m_pKeyboardDlg;
    // Why speech could not be used, shown without stopping the program; one
    // box at a time.
    std::unique_ptr<ModelessBox> m_pSpeechErrorBox;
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
