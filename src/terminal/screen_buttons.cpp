// On-screen buttons and the screen object's list of them. A button's window
// exists only while its session is on the screen; the list keeps the buttons
// of every session.
#include "terminal/screen_buttons.h"

#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "platform/files.h"
#include "platform/pe_resources.h"
#include "platform/text_kit.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "terminal/terminal_screen.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Keeps a linked list of on-screen buttons and creates or destroys their native windows through
// the screen's ScreenButtonWindows. A button is added without a window; Show creates one if the
// given session is the button's own, and Layout repeats that decision for the session now
// displayed. m_bShown records that the button is wanted, while a non-zero m_hWnd means its window
// exists. Changing a button replaces its window by Hide followed by Show. The list owns the
// buttons, and deleting one also removes its window.
constexpr DWORD BUTTON_LOG_MASK = LOG_CORE | LOG_DISPLAY;
// Rows and columns from 500 to 999 are anchored to the bottom or right edge.
constexpr int ANCHORED_FIRST = 500;
constexpr int ANCHORED_LAST = 999;
// Bitmaps larger than this are refused as damaged (pixels per side).
constexpr std::int32_t BITMAP_SIDE_MAX = 4096;
constexpr std::size_t BITMAP_HEADER_SIZE = 40;

// Folds ASCII letters only; other characters pass unchanged.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

std::u16string display_to_wide(const char* text) {
    if (!text) return {};
    // At most 99 bytes reach the converter, so its output always fits.
    const std::string kept(text, strnlen(text, BUTTON_CAPTION_MAX));
    if (kept.empty()) return {};
    char16_t buffer[BUTTON_CAPTION_MAX + 1] = {};
    const int length = g_GlobalTranslator.DisplayToWide(buffer, static_cast<int>(BUTTON_CAPTION_MAX + 1), kept.c_str(),
                                                        static_cast<int>(kept.size()));
    // The returned count is clamped before it serves as a size, since a negative one would become
    // huge in the cast. Trailing NULs are then dropped so that they cannot make equal captions
    // differ.
    std::u16string wide(buffer, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(BUTTON_CAPTION_MAX))));
    while (!wide.empty() && wide.back() == 0) wide.pop_back();
    return wide;
}

ScreenButtonWindows* windows_of(CTerminalScreen* screen) { return screen ? screen->GetButtonWindows() : nullptr; }

// Reads four bytes, lowest first, without needing alignment. The caller must make sure that at + 4
// lies within the vector.
std::int32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
                                     static_cast<std::uint32_t>(b[at + 2]) << 16 |
                                     static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace

// Reads just the dimensions from the bitmap header. width and height are written only on success,
// and a missing file or resource without an error text is not logged.
bool Find_button_bitmap_in(const std::string& path, const std::u16string& name, int* width, int* height) {
    if (!FileExists(path)) return false;
    std::vector<std::uint8_t> bitmap;
    std::string error;
    // Bitmap resources are type 2: a BITMAPINFOHEADER, then the palette and bits.
    if (!FindPeResource(path, u"#2", name, &bitmap, &error)) {
        if (!error.empty()) LogLine(2, BUTTON_LOG_MASK, "RESOURCE.BIN: %s", error.c_str());
        return false;
    }
    // The vector's size is tested first, so the header reads at offsets 0, 4 and 8 stay inside it.
    if (bitmap.size() < BITMAP_HEADER_SIZE || static_cast<std::uint32_t>(le32(bitmap, 0)) < BITMAP_HEADER_SIZE) {
        LogLine(2, BUTTON_LOG_MASK, "RESOURCE.BIN: bitmap header too short");
        return false;
    }
    const std::int32_t w = le32(bitmap, 4);
    std::int32_t h = le32(bitmap, 8);
    // INT32_MIN has no positive counterpart; it stays negative and is refused by the next test.
    if (h < 0 && h != INT32_MIN) h = -h;   // top-down bitmaps have a negative height
    if (w <= 0 || h <= 0 || w > BITMAP_SIDE_MAX || h > BITMAP_SIDE_MAX) {
        LogLine(2, BUTTON_LOG_MASK, "RESOURCE.BIN: bitmap size %d x %d refused", w, h);
        return false;
    }
    *width = w;
    *height = h;
    return true;
}

bool Find_button_bitmap(const std::u16string& name, int* width, int* height) {
    return Find_button_bitmap_in(JoinPath(GetInstallFolder(), "RESOURCE.BIN"), name, width, height);
}

// ---- CScreenButton

CScreenButton::CScreenButton(CTerminalScreen* screen, const ScreenFontDescription* font, int session, BYTE origin,
                             int placement, int horizontal_margin, int vertical_margin)
    : m_pScreen(screen),
      m_nSession(session),
      m_nOrigin(origin),
      m_bAbsolute(placement == 1 || placement == 2),
      m_nHorizontalMargin(horizontal_margin),
      m_nVerticalMargin(vertical_margin) {
    // The identifier is derived from the buttons already in the list, so a new button must be
    // linked in before the next one is constructed.
    m_nId = screen ? screen->NextButtonId() : 0;
    if (font) {
        // A copy is kept, so later changes to the caller's font description do not reach this
        // button.
        m_Font = *font;
        m_bHasFont = true;
    }
}

// Removing the window goes through m_pScreen, so the screen must still be usable at this point.
CScreenButton::~CScreenButton() { Destroy(); }

// Shifts the cell position by the frame around the caption. With RowToY at 300 and a margin of 3,
// a relative button starts at 297, so its caption lines up with the cell; an absolute one starts
// at 300, or at 294 when anchored to the bottom, making room for both margins.
int CScreenButton::PixelY(int row) {
    const int y = m_pScreen->RowToY(row, m_bAbsolute);
    if (!m_bAbsolute) return y - m_nVerticalMargin;
    if (row >= ANCHORED_FIRST && row <= ANCHORED_LAST) return y - 2 * m_nVerticalMargin;
    return y;
}

int CScreenButton::PixelX(int column) {
    const int x = m_pScreen->ColumnToX(column, m_bAbsolute);
    if (!m_bAbsolute) return x - m_nHorizontalMargin;
    if (column >= ANCHORED_FIRST && column <= ANCHORED_LAST) return x - 2 * m_nHorizontalMargin;
    return x;
}

// Windows takes a single "&" in a button's text as the mark of an access key, so "R&D" is passed
// as "R&&D". m_Caption keeps the plain form for comparisons.
std::u16string CScreenButton::WindowText() const {
    std::u16string text;
    text.reserve(m_Caption.size() * 2);
    for (char16_t c : m_Caption) {
        text.push_back(c);
        if (c == u'&') text.push_back(u'&');
    }
    return text;
}

// Returns true when there is nothing more to do, which includes a button of another session. An
// existing window is left untouched, so callers that changed something must call Hide first.
bool CScreenButton::Show(int session) {
    m_bShown = true;
    if (session != m_nSession) {
        Hide();
        // Hide clears the flag. Without setting it again, Layout would skip the button when its
        // session comes back to the screen.
        m_bShown = true;
        return true;
    }
    if (m_hWnd) return true;
    ScreenButtonWindows* windows = windows_of(m_pScreen);
    // This also covers a null screen, which PixelX and PixelY would dereference.
    if (!windows) return false;
    const std::u16string text = WindowText();
    const int x = PixelX(m_nColumn);
    const int y = PixelY(m_nRow);
    const ScreenFontDescription* font = m_bHasFont ? &m_Font : nullptr;
    if (m_bBitmap) {
        // For a bitmap button m_Caption holds the resource name. If no window can be made, the
        // code below tries a text button with that name as its caption.
        m_hWnd = windows->CreateButton(m_nSession, m_nId, u"", true, m_Caption, x, y, font);
        if (m_hWnd) {
            windows->PlaceButton(m_hWnd, x, y, m_nBitmapWidth + 2, m_nBitmapHeight + 2);
            windows->ShowButton(m_hWnd, true);
            return true;
        }
    }
    m_hWnd = windows->CreateButton(m_nSession, m_nId, text, false, u"", x, y, font);
    if (!m_hWnd) return false;
    int extent_width = 0;
    int extent_height = 0;
    if (!windows->MeasureText(m_hWnd, text, &extent_width, &extent_height)) {
        // No window without a size: the next layout tries again.
        windows->DestroyButton(m_hWnd);
        m_hWnd = 0;
        return false;
    }
    // A set width counts columns and is converted as the distance between two column positions: 5
    // columns of 8 pixels give 40, and both margins are added below. A width of 0 fits the
    // caption.
    const int width = m_nWidth > 0 ? PixelX(m_nColumn + m_nWidth) - x : extent_width;
    windows->PlaceButton(m_hWnd, x, y, width + 2 * m_nHorizontalMargin, extent_height + 2 * m_nVerticalMargin);
    windows->ShowButton(m_hWnd, true);
    return true;
}

void CScreenButton::Hide() {
    if (m_hWnd) {
        if (ScreenButtonWindows* windows = windows_of(m_pScreen)) {
            windows->ShowButton(m_hWnd, false);
            windows->DestroyButton(m_hWnd);
        }
        // The handle is cleared even when the window layer is gone, so it is not used again.
        m_hWnd = 0;
    }
    m_bShown = false;
}

// Show first creates or removes the window to suit the session; a window that remains is then
// moved. Buttons not marked as shown are skipped.
bool CScreenButton::Layout(int session) {
    if (!m_bShown) return false;
    const bool shown = Show(session);
    if (m_hWnd) {
        if (ScreenButtonWindows* windows = windows_of(m_pScreen)) {
            // Keep the size the window was given; only the place follows the view.
            windows->PlaceButton(m_hWnd, PixelX(m_nColumn), PixelY(m_nRow), -1, -1);
        }
    }
    return shown;
}

// Without a window only the values are stored, for the next Show to use.
void CScreenButton::SetPosition(int row, int column) {
    if (row == m_nRow && column == m_nColumn) return;
    m_nRow = row;
    m_nColumn = column;
    if (m_hWnd) {
        Hide();
        Show(m_nSession);
    }
}

// An existing window has to be rebuilt, because Layout moves it without changing its size.
void CScreenButton::SetWidth(int width) {
    if (width == m_nWidth) return;
    m_nWidth = width;
    if (m_hWnd) {
        Hide();
        Show(m_nSession);
    }
}

void CScreenButton::SetCaption(const char* text) {
    const std::u16string caption = display_to_wide(text);
    // Compared after conversion and shortening, so texts differing only beyond the limit count as
    // unchanged.
    if (caption == m_Caption) return;
    m_Caption = caption;
    if (m_hWnd) {
        Hide();
        Show(m_nSession);
    }
}

// Switches to a bitmap button if the upper-cased name is found among the resources. A null, empty
// or unknown name makes it a text button again.
void CScreenButton::SetBitmap(const char* name) {
    m_bBitmap = false;
    std::u16string wide = display_to_wide(name);
    for (char16_t& c : wide) c = upper(c);
    int width = 0;
    int height = 0;
    if (!wide.empty() && Find_button_bitmap(wide, &width, &height)) {
        m_bBitmap = true;
        m_nBitmapWidth = width;
        m_nBitmapHeight = height;
        // Show passes the caption as the resource name, and FindButtonByText can find the button
        // by it.
        m_Caption = wide.substr(0, BUTTON_CAPTION_MAX);
    } else {
        // A text button again: its caption stays, as wide as the caption.
        m_nWidth = 0;
    }
    // Hide must come first, as Show would keep the window of the former kind.
    Hide();
    Show(m_nSession);
}

void CScreenButton::Destroy() {
    Hide();
    m_bHasFont = false;
}

// ---- The screen object's list

int CTerminalScreen::NextButtonId() {
    // Returns one more than the highest identifier in use, and searches for gaps only once the
    // last one is taken. An empty list yields BUTTON_ID_FIRST; 0 means that none is free.
    int largest = 0;
    for (const CScreenButton* b = m_pFirstButton; b; b = b->m_pNext) largest = std::max(largest, b->m_nId);
    if (largest < BUTTON_ID_FIRST) return BUTTON_ID_FIRST;
    if (largest < BUTTON_ID_LAST) return largest + 1;
    // Past the range the terminal window dispatches: the lowest free one.
    for (int id = BUTTON_ID_FIRST; id <= BUTTON_ID_LAST; ++id) {
        if (!FindButton(id)) return id;
    }
    return 0;
}

CScreenButton* CTerminalScreen::AddButton(int session, BYTE origin, int placement) {
    // Checked before allocating. The constructor asks again and gets the same identifier, as the
    // list has not changed in between.
    if (NextButtonId() == 0) {
        LogLine(3, BUTTON_LOG_MASK, "On-screen button refused: all identifiers %d-%d are in use", BUTTON_ID_FIRST,
                BUTTON_ID_LAST);
        return nullptr;
    }
    auto* button = new (std::nothrow)
        CScreenButton(this, &m_FontDescription, session, origin, placement, m_nCellWidth / 2, BUTTON_VERTICAL_MARGIN);
    if (!button) return nullptr;
    // Linked in at the head, so searches meet the newest button first and it wins among equal
    // captions.
    button->m_pNext = m_pFirstButton;
    m_pFirstButton = button;
    return button;
}

CScreenButton* CTerminalScreen::FindButton(int identifier) {
    for (CScreenButton* b = m_pFirstButton; b; b = b->m_pNext) {
        if (b->m_nId == identifier) return b;
    }
    return nullptr;
}

CScreenButton* CTerminalScreen::FindButtonByText(const char16_t* caption, int session, BYTE origin) {
    if (!caption) return nullptr;
    const std::u16string wanted(caption);
    for (CScreenButton* b = m_pFirstButton; b; b = b->m_pNext) {
        if (b->m_nSession == session && b->m_nOrigin == origin && Equal_no_case(b->m_Caption, wanted)) return b;
    }
    return nullptr;
}

// Walks the links rather than the nodes, so the first button needs no special case. The pointer is
// only compared until it is found; a null or unknown one returns false. After success the caller's
// pointer is no longer valid.
bool CTerminalScreen::RemoveButton(CScreenButton* button) {
    for (CScreenButton** link = &m_pFirstButton; *link; link = &(*link)->m_pNext) {
        if (*link != button) continue;
        *link = button->m_pNext;
        delete button;
        return true;
    }
    return false;
}

// A negative session matches buttons of any session, but the origin must match in either case.
void CTerminalScreen::RemoveButtons(int session, BYTE origin) {
    CScreenButton** link = &m_pFirstButton;
    while (*link) {
        CScreenButton* b = *link;
        if ((session < 0 || b->m_nSession == session) && b->m_nOrigin == origin) {
            *link = b->m_pNext;
            delete b;
        } else {
            // The link advances only past a kept button; after a removal it already points to the
            // next one.
            link = &b->m_pNext;
        }
    }
}

int CTerminalScreen::CountButtons(int session) {
    int count = 0;
    for (const CScreenButton* b = m_pFirstButton; b; b = b->m_pNext) {
        if (session < 0 || b->m_nSession == session) ++count;
    }
    return count;
}

void CTerminalScreen::RepaintButtons() {
    if (!m_pButtonWindows) return;
    for (CScreenButton* b = m_pFirstButton; b; b = b->m_pNext) {
        if (b->m_hWnd && m_pButtonWindows->IsButtonVisible(b->m_hWnd)) m_pButtonWindows->RepaintButton(b->m_hWnd);
    }
}

// Visits the buttons of other sessions too, since that is how their windows are taken down when
// the displayed session changes.
void CTerminalScreen::LayoutButtons() { layout_buttons_for(Current_session); }

void CTerminalScreen::layout_buttons_for(int session) {
    for (CScreenButton* b = m_pFirstButton; b; b = b->m_pNext) b->Layout(session);
}

void CTerminalScreen::free_buttons() {
    while (m_pFirstButton) {
        CScreenButton* b = m_pFirstButton;
        // Unlinked before deletion, so the list never points to a destroyed button.
        m_pFirstButton = b->m_pNext;
        delete b;
    }
}
