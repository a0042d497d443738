#pragma once
// The on-screen keyboard's window and dialog. The keyboard window (class
// "Keyboard Window Class") draws the current keyboard of g_pKeyboardSet
// from one rendered picture per keyboard and turns taps into a key message
// (the key code), keyboard switches and a hide request; it posts the key,
// sized and hide messages to its owner. The dialog (CKeyboardDlg, template
// 168) holds it as a tool window that never takes the activation from the
// terminal, and forwards those messages to the terminal window (9239 key,
// 9241 sized, 9242 hide).
//
// Rendered pictures and the memory context are QImages painted with a
// QPainter. User-interface thread only; the globals are this module's.

#include "platform/ui/dialog.h"
#include "platform/ui/input_method.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window.h"
#include "shell/app/app_globals.h"
#include "shell/onscreen_keyboard.h"

#include <QImage>

#include <memory>
#include <string>
#include <vector>

class QPainter;

inline constexpr const char16_t* KEYBOARD_WINDOW_CLASS = u"Keyboard Window Class";
constexpr UINT KEYBOARD_DIALOG_TEMPLATE = 168;

// The dialog's messages to the terminal window (WM_KELVARACE_KB_KEY, _SIZED,
// _HIDE) are in session/terminal_window_messages.h.
// Desktop messages the keyboard window and its dialog answer, for a window
// layer that may pass them on (this one does not send them). The start of an
// input method's composition is the window layer's (input_method.h).
constexpr UINT WM_SETTINGCHANGE = 0x001A;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_NCHITTEST = 0x0084;
// Asks the keyboard window to fill its parent's client area.
constexpr UINT WM_KEYBOARD_FILL_PARENT = WM_USER + 1;

// A key with this code is released by itself shortly after its press.
constexpr WORD KEY_AUTO_RELEASE = 0xB206;
constexpr UINT KEYBOARD_AUTO_RELEASE_MS = 200;
constexpr UINT_PTR TIMER_KEYBOARD_AUTO_RELEASE = 1;
// Rendered pictures are never larger than this on a side: the keys' units
// and a large scale could otherwise ask for gigabytes.
constexpr int KEYBOARD_RENDER_MAX = 4096;

// Which message SetKeyboardMessageId sets.
constexpr int KEYBOARD_MESSAGE_KEY = 1;
constexpr int KEYBOARD_MESSAGE_SIZED = 2;
constexpr int KEYBOARD_MESSAGE_HIDE = 3;

// The memory context: which rendered picture is selected into it (-1 its
// initial one).
struct KeyboardMemoryContext {
    int selected = -1;
};

extern HWND g_hKeyboardWnd;
extern HWND g_hKeyboardOwner;
extern UINT g_uKeyboardKeyMessage;
extern UINT g_uKeyboardSizedMessage;
extern UINT g_uKeyboardHideMessage;
extern std::unique_ptr<KeyboardMemoryContext> g_hKeyboardMemDC;
extern std::vector<std::unique_ptr<QImage>> g_phRenderedKeyboards;
extern int g_nRenderedKeyboards;
extern int g_nKeyboardBitmapWidth;
extern int g_nKeyboardBitmapHeight;
extern int g_nKeyboardsLoaded;
extern int g_iPressedKey;
extern int g_iPreviousKeyboard;
extern BOOL g_bKeyboardCapture;

bool CreateKeyboardWindow(HINSTANCE instance, HWND parent, const RECT& rect);
LRESULT KeyboardWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
bool LoadKeyboardIntoWindow(const std::string& path);
bool BuildKeyboardBitmaps();
bool RenderKeyboard(int index);
void DrawKey(QPainter& painter, const KeyRect& rect, const std::string& label, int inverted);
void PaintKeyboard(QPainter& painter);
int OnKeyboardSize(int width, int height);
bool SelectKeyboard(int index);
bool SelectKeyboardByName(const char* name);
// The application's caps lock as last given to SetCapsLockState (on at
// start): picks "CAPSLOCK" or "UNSHIFTED" now and after every load.
void SetKeyboardCapsLock(bool on);
bool SetKeyboardSize(KeyboardSize* size);
void ShowKeyboardWindow(bool show);
bool IsKeyboardWindowShown();
void MoveKeyboardWindow(int x, int y, int width, int height);
int GetKeyboardBitmapWidth();
int GetKeyboardBitmapHeight();
void SetKeyboardMessageId(int which, UINT message);
bool KeyboardHitTest(int x, int y, int* index);
bool OnKeyboardPress(HWND hwnd, int x, int y);
int OnKeyboardRelease(HWND hwnd);
void OnKeyboardButtonUp(HWND hwnd);
// The rendered picture of keyboard `index`, null when there is none.
const QImage* GetRenderedKeyboard(int index);

class CKeyboardDlg {
public:
    CKeyboardDlg() = default;
    virtual ~CKeyboardDlg() = default;
    CKeyboardDlg(const CKeyboardDlg&) = delete;
    CKeyboardDlg& operator=(const CKeyboardDlg&) = delete;

    // `file_name` is a file of the install folder (8-bit text).
    bool Create(HWND owner, const char* file_name);
    bool LoadKeyboard(const std::string& path, bool force);
    // Mode 2 toggles, 0 hides, any other shows; returns the shown flag.
    int Show(int mode);
    int Toggle();
    void SetTitle(const char16_t* text);
    HWND GetWindow() const { return m_hDlg; }
    const std::string& GetPath() const { return m_sPath; }
    bool IsShown() const { return m_bShown != 0; }

private:
    HWND m_hDlg = nullptr;
    std::string m_sPath;
    int m_bShown = 0;
};

extern CKeyboardDlg* g_pKeyboardDlg;
extern HWND g_hKeyboardDlgOwner;

bool PositionKeyboardDialog(HWND dialog, bool dock);
void FitDialogToKeyboard(HWND dialog, bool repaint);
bool OnKeyboardDialogSize(HWND dialog, int width, int height);
INT_PTR KeyboardDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Tests: every global of the window and the dialog back to its start (the
// windows themselves are destroyed by their owner).
void ResetKeyboardWindowState();
