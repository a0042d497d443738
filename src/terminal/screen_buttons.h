#pragma once
// On-screen buttons: push buttons that hosts, scripts and web pages put on
// the terminal screen at a row and column (or anchored to an edge of the
// window), with a caption or a bitmap of RESOURCE.BIN, a callback and an
// identifier in the terminal window's command range. The screen object keeps
// them in a list and shows only those of the current session.
//
// Core code: the BUTTON child windows are made by the shell through
// ScreenButtonWindows. User-interface thread only.

#include "platform/win_types.h"
#include "terminal/screen_font_metrics.h"

#include <cstdint>
#include <string>

class CTerminalScreen;

// Identifiers the terminal window dispatches as button clicks.
constexpr int BUTTON_ID_FIRST = 43000;
constexpr int BUTTON_ID_LAST = 43999;
// Longest caption kept (characters).
constexpr std::size_t BUTTON_CAPTION_MAX = 99;
constexpr int BUTTON_VERTICAL_MARGIN = 4;

// The BUTTON child windows of the terminal window (or of a session's browser
// document window); the shell implements it. Handles are opaque, 0 = none.
class ScreenButtonWindows {
public:
    virtual ~ScreenButtonWindows() = default;
    // A hidden BUTTON child window with the identifier as its control
    // identifier and user word; owner-drawn ones show the bitmap of RESOURCE.BIN
    // named by `bitmap_name`. 0 when it cannot be made.
    virtual std::uintptr_t CreateButton(int session, int identifier, const std::u16string& text, bool owner_drawn,
                                        const std::u16string& bitmap_name, int x, int y,
                                        const ScreenFontDescription* font) = 0;
    // Width and height of the text in the button's font; false on failure.
    virtual bool MeasureText(std::uintptr_t button, const std::u16string& text, int* width, int* height) = 0;
    // A width and height of -1 keep the button's size.
    virtual void PlaceButton(std::uintptr_t button, int x, int y, int width, int height) = 0;
    virtual void ShowButton(std::uintptr_t button, bool show) = 0;
    virtual bool IsButtonVisible(std::uintptr_t button) = 0;
    virtual void RepaintButton(std::uintptr_t button) = 0;
    virtual void DestroyButton(std::uintptr_t button) = 0;
};

using ScreenButtonProc = void (*)(int identifier, void* user_data);

class CScreenButton {
public:
    CScreenButton(CTerminalScreen* screen, const ScreenFontDescription* font, int session, BYTE origin, int placement,
                  int horizontal_margin, int vertical_margin);
    ~CScreenButton();
    CScreenButton(const CScreenButton&) = delete;
    CScreenButton& operator=(const CScreenButton&) = delete;

    bool Show(int session);
    void Hide();
    bool Layout(int session);
    void SetPosition(int row, int column);
    void SetWidth(int width);
    // Narrow text in the display code page; at most 99 characters kept.
    void SetCaption(const char* text);
    void SetBitmap(const char* name);
    void Destroy();
    int PixelY(int row);
    int PixelX(int column);
    // The caption as the window shows it: every "&" doubled, so none makes a
    // mnemonic underline.
    std::u16string WindowText() const;

    CTerminalScreen* m_pScreen;
    int m_nSession;
    BYTE m_nOrigin;
    bool m_bAbsolute;
    std::uintptr_t m_hWnd = 0;
    int m_nId = 0;
    int m_nRow = 0;
    int m_nColumn = 0;
    int m_nWidth = 0;
    bool m_bHasFont = false;
    ScreenFontDescription m_Font;
    int m_nHorizontalMargin;
    int m_nVerticalMargin;
    std::u16string m_Caption;
    ScreenButtonProc m_pCallback = nullptr;
    void* m_pUserData = nullptr;
    bool m_bShown = false;
    bool m_bBitmap = false;
    int m_nBitmapWidth = 0;
    int m_nBitmapHeight = 0;
    CScreenButton* m_pNext = nullptr;
};

// Width and height of the bitmap of that (upper-case) name in RESOURCE.BIN of
// the install folder; false when the file or the bitmap is missing or damaged.
bool Find_button_bitmap(const std::u16string& name, int* width, int* height);
// The same in a given resource file (tests).
bool Find_button_bitmap_in(const std::string& path, const std::u16string& name, int* width, int* height);
