#pragma once
// The main window's own part of the application object: registering the
// window classes and making the windows, the splash, painting, the screen
// size and the layout of the main window, terminal window and status bar,
// the taskbar the layout may take, and the status bar's cursor and keyboard
// texts. Owned by CKelvaraCE, which keeps the window handles, the screen
// object and the emulators that every part reads.
//
// User-interface thread only.

#include "platform/ui/ui_types.h"
#include "shell/splash_layout.h"

#include <memory>
#include <string>

class CKelvaraCE;
class CQtScreenPainter;
class CTerminalScreenWindow;
class QImage;

class CAppWindow {
public:
    explicit CAppWindow(CKelvaraCE& app);
    ~CAppWindow();
    CAppWindow(const CAppWindow&) = delete;
    CAppWindow& operator=(const CAppWindow&) = delete;

    bool RegisterWindowClasses(HINSTANCE instance);
    // The main window with its menu and status bar, the terminal window, the
    // screen object with its painter, and the on-screen keyboard.
    bool CreateMainWindow(HINSTANCE instance, int show_command);
    // Loads bitmap 120 of the resource module once and makes the main window
    // paint it until the first session is shown; nothing when the module has
    // no such bitmap.
    void ShowSplash();
    // The branding picture ("Qvb.kvc", a bitmap file in the install folder)
    // under the splash; true when one was read. Nothing without a splash.
    bool ShowBrandingBitmap();
    const QImage* GetBrandingImage() const { return m_pBrandingImage.get(); }
    bool IsSplashShown() const { return m_bSplash != 0; }
    const QImage* GetSplashImage() const { return m_pSplashImage.get(); }
    // The first session is shown: the main window paints its background again.
    void EndSplash() { m_bSplash = 0; }

    void paint_main(HWND hwnd);
    void paint_terminal(HWND hwnd);

    // Sizes the screen object, and the main window around it, to the
    // session's screen; false when nothing was done.
    bool ApplyScreenSize(int session, bool force);
    // A size change from host data: the screen object's cells take it now,
    // the layout (ApplyScreenSize) follows once, from a posted message or
    // the next display update, however many changes come meanwhile. 1 when
    // a change was taken, 0 when nothing was to be done.
    int RequestScreenSize(int session);
    // The posted message of RequestScreenSize arrived.
    void ApplyRequestedScreenSize();
    void LayoutWindows();
    // Places the main window for the screen's preferred client size (the
    // screen object asks through its window adapter).
    void PlaceMainWindow(int preferred_width, int preferred_height);
    // The rows and columns last applied.
    int GetAppliedRows() const { return m_nScreenRows; }
    int GetAppliedColumns() const { return m_nScreenColumns; }

    // "Row %d, Col %d" in the status bar's cursor part, written only when it changed.
    void ShowCursorPosition();
    // The session's keyboard state in the status bar: X-WAIT while a 5250 or
    // 3270 keyboard is locked, Insert while typing inserts.
    void ShowKeyboardState();

    // The window has the whole screen (the taskbar hidden for it).
    bool HasWholeScreen() const { return m_bHidTaskbar != 0; }
    // The taskbar is hidden or restricted for the window.
    bool TaskbarTaken() const { return m_bHidTaskbar || m_bLockedTaskbar; }
    // The taskbar the program hid or restricted comes back.
    void GiveBackTaskbar();
    // The screen object's window adapter and painter go (after the screen).
    void ReleasePainter();

private:
    // At the main window's creation: the device module's taskbar service
    // registers the window, and the taskbar is set as the configuration's
    // taskbar mode asks (left alone, restricted or hidden).
    void take_over_taskbar();

    CKelvaraCE& m_App;
    int m_bSplash = 0;
    // The start-up pictures (none until they are loaded) and the scale the
    // splash was last drawn at.
    std::unique_ptr<QImage> m_pSplashImage;
    std::unique_ptr<QImage> m_pBrandingImage;
    SplashScale m_SplashScale;
    // The screen object's painter and its window adapter.
    std::unique_ptr<CQtScreenPainter> m_pPainter;
    std::unique_ptr<CTerminalScreenWindow> m_pScreenWindow;
    // Layout (session_layout.cpp): the guard, the size last applied, the
    // taskbar flags, the preferred client size the screen asked for and the
    // status texts last written.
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
};
