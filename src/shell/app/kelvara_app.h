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
#include "shell/app/app_globals.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/ui_types.h"
#include "shell/app/instance_channel.h"
#include "shell/splash_layout.h"
#include "terminal/session_table.h"

#include <memory>
#include <string>

class CEmulator;
class CFirstScreenWatch;
class CKeyPlayer;
class CTerminalScreen;
class CQtScreenPainter;
class CTerminalScreenWindow;
class QImage;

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

    bool RegisterWindowClasses(HINSTANCE instance);
    bool CreateMainWindow(HINSTANCE instance, int show_command);
    void ActivateInitialSession(int session);
    // Loads bitmap 120 of the resource module once and makes the main window
    // paint it until the first session is shown; nothing when the module has
    // no such bitmap.
    void ShowSplash();
    bool IsSplashShown() const { return m_bSplash != 0; }
    const QImage* GetSplashImage() const { return m_pSplashImage.get(); }
    void SetActiveEmulator(int session);

    // Window procedures (after the windows' user-data words are set).
    LRESULT OnMainWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT OnTerminalWindowMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    // Takes the emulator object of a session (owned from then on; the one
    // there before is freed). Start-up makes them; tests give their own.
    void AdoptEmulator(int session, CEmulator* emulator);

    // Dispatches what is queued while a modal operation waits (see the .cpp).
    bool PumpMessages(bool force);

    HWND GetMainWindow() const { return m_hMainWnd; }
    HWND GetTerminalWindow() const { return m_hTerminalWnd; }
    CTerminalScreen* GetScreen() const { return m_pScreen; }
    CEmulator* GetEmulator(int session) const;
    WORD GetModifierKeys() const { return m_wModifierKeys; }
    bool IsLoopRunning() const { return m_bLoopRunning != 0; }
    // Keeps the copy of the command line that the start-up switches are read from.
    void KeepCommandLineCopy() { m_pszCmdLineCopy = std::make_unique<std::u16string>(m_pszCmdLine); }
    // Parses the "profile" and "url" switches once; a host profile index or -1.
    int ParseStartupCommandLine();

private:
    void run_terminate_sequence(WPARAM ask_password);
    void start_timers();
    void on_timer(UINT_PTR id);
    void run_session_idle();
    // Arms the idle timer's socket wake for every connected session.
    void arm_host_data_wakes();
    void retry_network_extension();
    void update_power_indicators();
    void log_memory_report();
    void switch_session(WPARAM wparam, LPARAM lparam);
    void on_display_message(WPARAM wparam, LPARAM lparam);
    void paint_terminal(HWND hwnd);
    void paint_main(HWND hwnd);
    void release_startup_lock();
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
    UINT_PTR m_uTimer2 = 0;
    std::unique_ptr<std::u16string> m_pszCmdLineCopy;
    int m_bRestoreCaps = 1;
    int m_bSplash = 0;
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

    // The Linux forms of the start-up mutex and of the window search.
    CNamedLock m_StartupLock;
    CInstanceServer m_InstanceServer;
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
};

// Every queued message passes here instead of the plain translate-and-dispatch.
void PreTranslateAppMessage(MSG& msg, WORD modifier_keys);

// Window procedures of the two classes.
LRESULT MainWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT TerminalWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The screen object while the windows exist (null before and after).
extern CTerminalScreen* g_pTerminalScreen;
