// The keyboard window: loading a keyboard file into it, the rendered
// pictures of its keyboards, painting, the hit test and taps.
#include "shell/app/keyboard_window.h"

#include "foundation/log.h"
#include "platform/text.h"
#include "platform/ui/device_context.h"
#include "platform/ui/timers.h"
#include "platform/ui/window_messages.h"
#include "platform/ui/window_widget_access.h"
#include "session/session_values.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPolygon>
#include <QScreen>
#include <QWidget>

#include <algorithm>

// Puts a tappable keyboard in a child window and passes taps to the owner window as posted
// messages. LoadKeyboardIntoWindow fills the shared g_pKeyboardSet, BuildKeyboardBitmaps renders
// one bitmap per keyboard, and PaintKeyboard copies the current one and inverts the pressed key on
// top. KeyboardWindowProc routes the mouse: a press posts a character code at once, while the
// release switches keyboards or asks to hide. The state is held in process globals, so a load has
// to set g_nKeyboardsLoaded before the bitmaps are built, and SelectKeyboard cancels any press in
// progress.
HWND g_hKeyboardWnd = nullptr;
HWND g_hKeyboardOwner = nullptr;
// These three message numbers are what the owner gets posted; SetKeyboardMessageId replaces them,
// and 0 turns that notification off.
UINT g_uKeyboardKeyMessage = WM_CHAR;
UINT g_uKeyboardSizedMessage = WM_SIZE;
UINT g_uKeyboardHideMessage = 0;
std::unique_ptr<KeyboardMemoryContext> g_hKeyboardMemDC;
// One slot per loaded keyboard. A slot stays null when its bitmap could not be made, and
// PaintKeyboard then draws the keys directly.
std::vector<std::unique_ptr<QImage>> g_phRenderedKeyboards;
int g_nRenderedKeyboards = 0;
int g_nKeyboardBitmapWidth = 0;
int g_nKeyboardBitmapHeight = 0;
int g_nKeyboardsLoaded = 0;
// Index into the current keyboard's keys, -1 when none is pressed. It means nothing on another
// keyboard, so SelectKeyboard resets it.
int g_iPressedKey = -1;
// The keyboard that was current before the last real change; a keyboard with the return flag goes
// back to it after one character.
int g_iPreviousKeyboard = 0;
// TRUE from a press that hit a key until its release. OnKeyboardButtonUp ignores the button
// without it, so a key already released by the timer is not released twice.
BOOL g_bKeyboardCapture = FALSE;

namespace {

constexpr DWORD KEYBOARD_LOG_MASK = 0x80;
// Answers to the desktop's messages (keyboard_window.h) that keep the
// keyboard from ever taking the activation.
constexpr LRESULT MA_NOACTIVATE = 3;
constexpr LRESULT HTCLIENT = 1;

bool g_bKeyboardShown = false;
// Whether the pressed key is drawn inverted (a second press of the same key
// inverts it back, as inverting twice does).
bool g_bPressedInverted = false;
// The application's caps lock, on until SetCapsLockState says otherwise.
bool g_bAppCapsLock = true;

// Installed as a model hook on WM_CREATE. The whole window is repainted because the message takes
// the place of the keyboard when none is loaded.
void message_changed() {
    if (g_hKeyboardWnd) InvalidateRect(g_hKeyboardWnd, nullptr, TRUE);
}

CKeyboard* current_keyboard() {
    return g_pKeyboardSet ? g_pKeyboardSet->GetKeyboard(g_pKeyboardSet->GetCurrent()) : nullptr;
}

// The cast to short keeps the sign: with the mouse captured, a drag past the left edge gives
// 0xFFFF, which must read as -1 and not 65535.
int x_of(LPARAM lparam) { return static_cast<short>(lparam & 0xFFFF); }
int y_of(LPARAM lparam) { return static_cast<short>((lparam >> 16) & 0xFFFF); }

// KeyRect excludes its right and bottom edges while a QRect built from two points includes them,
// hence the -1: left 10 and right 50 give a width of 40.
QRect to_qrect(const KeyRect& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

QFont label_font(const KeyboardFont& f) {
    QFont font;
    if (!f.face.empty()) font.setFamily(QString::fromUtf16(f.face.data(), static_cast<qsizetype>(f.face.size())));
    else font.setStyleHint(QFont::SansSerif);
    // Qt needs a pixel size above zero, so a height of 0 becomes 1.
    font.setPixelSize(std::max(1, f.height));
    font.setWeight(QFont::Light);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Takes the DPI of the keyboard's own widget first, then that of the primary screen, and 96 when
// there is neither.
int logical_dpi() {
    if (QWidget* w = g_hKeyboardWnd ? WindowWidgetForInput(g_hKeyboardWnd) : nullptr) return w->logicalDpiY();
    if (QScreen* s = QGuiApplication::primaryScreen()) return static_cast<int>(s->logicalDotsPerInchY());
    return 96;
}

KeyboardTextMeasure text_measure() {
    KeyboardTextMeasure m;
    m.dots_per_inch = logical_dpi();
    // Measures with label_font, the same font draw_keys paints with, so that a fitted height holds
    // for the drawn labels.
    m.text_width = [](const std::u16string& face, int height, const std::u16string& text) {
        KeyboardFont f;
        f.face = face;
        f.height = height;
        return QFontMetrics(label_font(f)).horizontalAdvance(
            QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
    };
    return m;
}

// 8-bit label text as the system's ANSI code page has it.
QString label_text(const std::string& label) {
    return QString::fromLatin1(label.data(), static_cast<qsizetype>(label.size()));
}

void draw_keys(QPainter& painter, const CKeyboard& keyboard, const KeyboardFont& font) {
    // A height of 0 means no font was chosen; the painter then keeps the one it has.
    if (font.height > 0) painter.setFont(label_font(font));
    for (DWORD i = 0; i < keyboard.GetKeyCount(); ++i) {
        std::string label;
        int inverted = 0;
        KeyRect r;
        // The first key the model cannot describe ends the drawing; the keys after it are not
        // tried.
        if (!keyboard.GetKeyLabel(static_cast<int>(i), &label) ||
            !keyboard.GetKeyInverted(static_cast<int>(i), &inverted) || !keyboard.GetKeyRect(static_cast<int>(i), &r))
            break;
        DrawKey(painter, r, label, inverted);
    }
}

void release_capture() {
    // Either sign of a capture is enough to clear the flag, but the system capture is given up
    // only when this window holds it, so another window's capture is left alone.
    if (g_bKeyboardCapture || GetCapture() == g_hKeyboardWnd) {
        if (GetCapture() == g_hKeyboardWnd) ReleaseCapture();
        g_bKeyboardCapture = FALSE;
    }
}

void invalidate_key(HWND hwnd, int index) {
    CKeyboard* keyboard = current_keyboard();
    KeyRect r;
    if (!keyboard || !keyboard->GetKeyRect(index, &r)) return;
    // One pixel more on the right and bottom, because PaintKeyboard's inversion includes column
    // r.right and row r.bottom. For a key from 10 to 50 it fills columns 10 to 50, which a RECT
    // ending at 51 covers.
    const RECT rect{r.left, r.top, r.right + 1, r.bottom + 1};
    InvalidateRect(hwnd, &rect, FALSE);
}

}  // namespace

bool CreateKeyboardWindow(HINSTANCE, HWND parent, const RECT& rect) {
    g_hKeyboardOwner = parent;
    WNDCLASS wc;
    // With this style the second of two quick taps arrives as WM_LBUTTONDBLCLK. The window
    // procedure treats it like WM_LBUTTONDOWN, so fast typing on one key loses no tap.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = KeyboardWindowProc;
    wc.lpszClassName = KEYBOARD_WINDOW_CLASS;
    WNDCLASS existing;
    // The class is registered only when it does not exist yet, so creating the window again after
    // a destroy works.
    if (!GetClassInfo(KEYBOARD_WINDOW_CLASS, &existing) && !RegisterClass(&wc)) return false;
    g_hKeyboardWnd = CreateWindowEx(0, KEYBOARD_WINDOW_CLASS, u"", WS_CHILD | WS_VISIBLE | WS_BORDER, rect.left,
                                    rect.top, rect.right - rect.left, rect.bottom - rect.top, parent, 0, nullptr);
    return g_hKeyboardWnd != nullptr;
}

// Handles the window's messages. WM_CREATE and WM_DESTROY bracket the life of the memory context,
// and WM_DESTROY also frees the keyboard set, its rendered bitmaps and its pictures, so a new
// window needs a new load.
LRESULT KeyboardWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE:
        g_hKeyboardWnd = hwnd;
        Keyboard_model_hooks().Message_changed = message_changed;
        g_hKeyboardMemDC = std::make_unique<KeyboardMemoryContext>();
        return 0;
    case WM_DESTROY:
        delete g_pKeyboardSet;
        g_pKeyboardSet = nullptr;
        g_hKeyboardMemDC.reset();
        g_phRenderedKeyboards.clear();
        g_nRenderedKeyboards = 0;
        g_phKeyboardPictures.clear();
        g_nKeyboardPictures = 0;
        // The handle is cleared only if it still names this window.
        if (g_hKeyboardWnd == hwnd) g_hKeyboardWnd = nullptr;
        Keyboard_model_hooks().Message_changed = nullptr;
        return 0;
    case WM_SIZE:
        return OnKeyboardSize(static_cast<int>(lparam & 0xFFFF), static_cast<int>((lparam >> 16) & 0xFFFF));
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(hwnd, &ps);
        if (QPainter* painter = GetDeviceContextPainter(dc)) PaintKeyboard(*painter);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        // Nonzero tells the system the background is done. PaintKeyboard covers it itself, and a
        // separate erase would flicker.
        return 1;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_NCHITTEST:
        return HTCLIENT;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: {
        // Keys typed while the keyboard had the focus belong to the terminal.
        const HWND terminal = g_hKeyboardDlgOwner;
        // Without a living terminal window the key is swallowed and 0 is returned.
        return terminal && IsWindow(terminal) ? SendMessage(terminal, message, wparam, lparam) : 0;
    }
    case WM_IME_STARTCOMPOSITION:
        if (g_hKeyboardDlgOwner) SetFocus(g_hKeyboardDlgOwner);
        return DefWindowProc(hwnd, message, wparam, lparam);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // The capture is taken only when a key was hit, so a tap between keys leads to no release.
        // With it, the button-up arrives even if the finger or mouse has left the window.
        if (OnKeyboardPress(hwnd, x_of(lparam), y_of(lparam))) {
            SetCapture(hwnd);
            g_bKeyboardCapture = TRUE;
        }
        return 1;
    case WM_LBUTTONUP:
        OnKeyboardButtonUp(hwnd);
        return 1;
    case WM_TIMER:
        if (static_cast<UINT_PTR>(wparam) == TIMER_KEYBOARD_AUTO_RELEASE) {
            // The 0xB206 key lets go by itself, without waiting for the button.
            KillTimer(hwnd, TIMER_KEYBOARD_AUTO_RELEASE);
            // Clearing the capture first makes the real button-up that follows a no-op in
            // OnKeyboardButtonUp.
            release_capture();
            OnKeyboardRelease(hwnd);
        }
        return 0;
    case WM_KEYBOARD_FILL_PARENT: {
        RECT client{};
        if (GetClientRect(GetParent(hwnd), &client))
            MoveWindow(hwnd, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
        return 0;
    }
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

// Loads the file, renders its keyboards, picks the one for the caps state and moves the window. A
// load that yields no keyboards drops the whole set, so the window shows the message text instead.
bool LoadKeyboardIntoWindow(const std::string& path) {
    RECT client{};
    if (g_hKeyboardOwner) GetClientRect(g_hKeyboardOwner, &client);
    KeyboardSize target{client.right - client.left, client.bottom - client.top};
    const KeyboardSize* wanted = &target;
    if (!g_pKeyboardSet) {
        // A first load keeps the scale 20; a reload fits the dialog.
        g_pKeyboardSet = new CKeyboardSet();
        wanted = nullptr;
    }
    g_nKeyboardsLoaded = g_pKeyboardSet->Load(path, GetInstallFolder(), wanted);
    if (g_nKeyboardsLoaded == 0) {
        delete g_pKeyboardSet;
        g_pKeyboardSet = nullptr;
        g_phRenderedKeyboards.clear();
        g_nRenderedKeyboards = 0;
        if (g_hKeyboardWnd) InvalidateRect(g_hKeyboardWnd, nullptr, TRUE);
        return false;
    }
    if (!BuildKeyboardBitmaps()) {
        g_szKeyboardMessage = u"Error Initializing KB bitmaps.";
        if (g_hKeyboardWnd) InvalidateRect(g_hKeyboardWnd, nullptr, TRUE);
        return false;
    }
    // The caps state may have been set before any file was loaded; SetKeyboardCapsLock remembers
    // it for this moment.
    SelectKeyboard(g_pKeyboardSet->FindKeyboardByName(g_bAppCapsLock ? u"CAPSLOCK" : u"UNSHIFTED"));
    // Bottom-right corner of the owner's client area.
    if (g_hKeyboardWnd) {
        const int width = g_nKeyboardBitmapWidth;
        const int height = g_nKeyboardBitmapHeight;
        // In a client area of 480 by 300, a bitmap of 400 by 120 goes to 80,180.
        MoveWindow(g_hKeyboardWnd, client.right - width, client.bottom - height, width, height, TRUE);
    }
    if (g_hKeyboardOwner && g_uKeyboardSizedMessage) PostMessage(g_hKeyboardOwner, g_uKeyboardSizedMessage, 0, 0);
    return true;
}

// Renders all loaded keyboards at the set's scaled size, limited to KEYBOARD_RENDER_MAX each way.
// It returns false only without a set: a zero size or a failed allocation just leaves the
// remaining slots null.
bool BuildKeyboardBitmaps() {
    if (!g_pKeyboardSet) return false;
    const KeyboardSize size = g_pKeyboardSet->GetScaledSize();
    g_nKeyboardBitmapWidth = std::clamp(size.cx, 0, KEYBOARD_RENDER_MAX);
    g_nKeyboardBitmapHeight = std::clamp(size.cy, 0, KEYBOARD_RENDER_MAX);
    if (g_hKeyboardMemDC) g_hKeyboardMemDC->selected = -1;
    g_phRenderedKeyboards.clear();
    g_phRenderedKeyboards.resize(static_cast<std::size_t>(g_nKeyboardsLoaded));
    g_nRenderedKeyboards = g_nKeyboardsLoaded;
    for (int i = 0; i < g_nKeyboardsLoaded; ++i) {
        if (g_nKeyboardBitmapWidth <= 0 || g_nKeyboardBitmapHeight <= 0) break;
        auto image = std::make_unique<QImage>(g_nKeyboardBitmapWidth, g_nKeyboardBitmapHeight, QImage::Format_RGB32);
        if (image->isNull()) break;
        const DibImage* picture =
            i < g_nKeyboardPictures ? g_phKeyboardPictures[static_cast<std::size_t>(i)].get() : nullptr;
        if (picture) {
            // The picture shows the keys: stretched over the whole bitmap.
            const QImage source(reinterpret_cast<const uchar*>(picture->pixels.data()), picture->width,
                                picture->height, picture->width * 4, QImage::Format_RGB32);
            QPainter painter(image.get());
            painter.drawImage(QRect(0, 0, image->width(), image->height()), source);
        } else {
            // A new QImage holds undefined pixels, and draw_keys paints only the keys, so the gaps
            // between them need this fill.
            image->fill(Qt::white);
        }
        // The image must be in its slot before RenderKeyboard runs, since that draws into the
        // slot.
        g_phRenderedKeyboards[static_cast<std::size_t>(i)] = std::move(image);
        if (g_hKeyboardMemDC) g_hKeyboardMemDC->selected = i;
        RenderKeyboard(i);
    }
    return true;
}

// Draws the keys into the keyboard's slot, making the bitmap if the slot is empty. False means
// only that there is no such keyboard; the cases with nothing to draw return true.
bool RenderKeyboard(int index) {
    CKeyboard* keyboard = g_pKeyboardSet ? g_pKeyboardSet->GetKeyboard(index) : nullptr;
    if (!keyboard) return false;
    if (!g_hKeyboardMemDC) return true;
    if (index >= g_nRenderedKeyboards) return true;
    auto& slot = g_phRenderedKeyboards[static_cast<std::size_t>(index)];
    g_hKeyboardMemDC->selected = index;
    // A keyboard with a picture already shows its keys, and drawing them again would cover it.
    if (index < g_nKeyboardPictures && g_phKeyboardPictures[static_cast<std::size_t>(index)]) return true;
    if (!slot) {
        if (g_nKeyboardBitmapWidth <= 0 || g_nKeyboardBitmapHeight <= 0) return true;
        slot = std::make_unique<QImage>(g_nKeyboardBitmapWidth, g_nKeyboardBitmapHeight, QImage::Format_RGB32);
        if (slot->isNull()) return true;
        slot->fill(Qt::white);
    }
    KeyboardFont font;
    keyboard->FitFont(text_measure(), 0, &font);
    QPainter painter(slot.get());
    draw_keys(painter, *keyboard, font);
    return true;
}

void DrawKey(QPainter& painter, const KeyRect& r, const std::string& label, int inverted) {
    const QColor ink = inverted ? Qt::white : Qt::black;
    const QColor paper = inverted ? Qt::black : Qt::white;
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (inverted) {
        painter.fillRect(QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom)), paper);
    } else {
        painter.fillRect(to_qrect(r), paper);
        painter.setPen(QPen(Qt::black, 0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom)));
    }
    // Nonzero when the label stands for an arrow, which is drawn as lines and does not depend on
    // the font.
    const int arrow = KeyboardArrowLabel(label.data(), label.size());
    if (arrow) {
        const int cx = (r.left + r.right) / 2;
        const int cy = (r.top + r.bottom) / 2;
        QPolygon line;
        // Each line runs along the shaft to the tip, round the two corners of the head and back to
        // the tip. With the centre at 30,40, case 24 goes from 30,45 up to 30,35, then 27,38 and
        // 33,38, and ends at 30,35; y grows downwards, so it points up.
        switch (arrow) {
        case 24: line << QPoint(cx, cy + 5) << QPoint(cx, cy - 5) << QPoint(cx - 3, cy - 2) << QPoint(cx + 3, cy - 2)
                      << QPoint(cx, cy - 5); break;
        case 25: line << QPoint(cx, cy - 5) << QPoint(cx, cy + 5) << QPoint(cx - 3, cy + 2) << QPoint(cx + 3, cy + 2)
                      << QPoint(cx, cy + 5); break;
        case 26: line << QPoint(cx - 5, cy) << QPoint(cx + 5, cy) << QPoint(cx + 2, cy + 3) << QPoint(cx + 2, cy - 3)
                      << QPoint(cx + 5, cy); break;
        default: line << QPoint(cx + 5, cy) << QPoint(cx - 5, cy) << QPoint(cx - 2, cy + 3) << QPoint(cx - 2, cy - 3)
                      << QPoint(cx - 5, cy); break;
        }
        painter.setPen(QPen(ink, 1));
        painter.drawPolyline(line);
        return;
    }
    painter.setPen(ink);
    painter.drawText(to_qrect(r).translated(0, 1), Qt::AlignCenter | Qt::TextSingleLine, label_text(label));
}

// Uses the rendered bitmap if there is one, else draws the keys directly, else shows the message
// text and returns. The code after these branches can therefore rely on a keyboard.
void PaintKeyboard(QPainter& painter) {
    CKeyboard* keyboard = current_keyboard();
    const int current = g_pKeyboardSet ? g_pKeyboardSet->GetCurrent() : -1;
    const QImage* rendered = GetRenderedKeyboard(current);
    if (keyboard && rendered && g_hKeyboardMemDC) {
        g_hKeyboardMemDC->selected = current;
        painter.drawImage(0, 0, *rendered);
    } else if (keyboard) {
        // No rendered picture: the keys straight onto the window, with a font
        // of the first key's height (none for a keyboard without keys).
        painter.fillRect(QRect(0, 0, g_nKeyboardBitmapWidth, g_nKeyboardBitmapHeight), Qt::white);
        KeyboardFont font;
        KeyRect first;
        if (keyboard->GetKeyRect(0, &first)) {
            font.face = keyboard->GetFontFace();
            font.height = first.bottom - first.top;
        }
        draw_keys(painter, *keyboard, font);
    } else {
        painter.fillRect(painter.viewport(), Qt::white);
        painter.setPen(Qt::black);
        // TextDontClip lets a long message run past this small rectangle.
        painter.drawText(QRect(5, 5, 95, 45), Qt::TextDontClip,
                         QString::fromUtf16(g_szKeyboardMessage.data(),
                                            static_cast<qsizetype>(g_szKeyboardMessage.size())));
        return;
    }
    // The pressed key is shown inverted over the picture.
    KeyRect r;
    if (g_iPressedKey >= 0 && g_bPressedInverted && keyboard->GetKeyRect(g_iPressedKey, &r)) {
        // XOR with white flips every colour bit, so label and paper swap on pictures too, and a
        // key that is inverted by its own definition looks normal while pressed.
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.fillRect(QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom)), Qt::white);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

// Returns 1 without a set and 0 otherwise. Bitmaps are rebuilt only when a size differs, since
// rendering every keyboard is costly.
int OnKeyboardSize(int width, int height) {
    if (!g_pKeyboardSet) return 1;
    // Rebuilt as well when the pictures no longer have the set's size (the
    // scale changed to exactly the window's size).
    const KeyboardSize scaled = g_pKeyboardSet->GetScaledSize();
    const KeyboardSize rendered{g_nKeyboardBitmapWidth, g_nKeyboardBitmapHeight};
    // The same upper limit as in BuildKeyboardBitmaps; without it a set larger than the limit
    // would never match its bitmaps.
    const KeyboardSize capped{std::min(scaled.cx, KEYBOARD_RENDER_MAX), std::min(scaled.cy, KEYBOARD_RENDER_MAX)};
    if (scaled != KeyboardSize{width, height} || rendered != capped) {
        if (!BuildKeyboardBitmaps()) g_szKeyboardMessage = u"Error Initializing KB bitmaps.";
        // Selecting the current keyboard again leaves g_iPreviousKeyboard alone, but drops the
        // pressed key, points the memory context at the new bitmap and repaints.
        SelectKeyboard(g_pKeyboardSet->GetCurrent());
    }
    return 0;
}

// Makes a keyboard current and ends any press: key index, timer and capture all go, because they
// belong to the keyboard that was shown. The previous keyboard is noted only on a real change, so
// selecting the same one twice does not lose the way back.
bool SelectKeyboard(int index) {
    if (g_pKeyboardSet && index != g_pKeyboardSet->GetCurrent()) {
        g_iPreviousKeyboard = g_pKeyboardSet->GetCurrent();
        g_pKeyboardSet->SetCurrent(index);
    }
    g_iPressedKey = -1;
    g_bPressedInverted = false;
    if (g_hKeyboardWnd) {
        KillTimer(g_hKeyboardWnd, TIMER_KEYBOARD_AUTO_RELEASE);
        if (GetCapture() == g_hKeyboardWnd) ReleaseCapture();
    }
    g_bKeyboardCapture = FALSE;
    if (g_hKeyboardMemDC && g_pKeyboardSet && GetRenderedKeyboard(g_pKeyboardSet->GetCurrent()))
        g_hKeyboardMemDC->selected = g_pKeyboardSet->GetCurrent();
    if (g_hKeyboardWnd) InvalidateRect(g_hKeyboardWnd, nullptr, FALSE);
    return true;
}

bool SelectKeyboardByName(const char* name) {
    if (!g_pKeyboardSet || !name) return false;
    return SelectKeyboard(g_pKeyboardSet->FindKeyboardByName(Utf8ToUtf16(name)));
}

// Keeps the state even when no set is loaded. With a set it goes through SelectKeyboard, so a caps
// change during a press cancels that press.
void SetKeyboardCapsLock(bool on) {
    g_bAppCapsLock = on;
    SelectKeyboardByName(on ? "CAPSLOCK" : "UNSHIFTED");
}

// Rescales the set to fit the wanted size and returns true when the caller must use another size,
// written back to it. If 500 by 200 is asked and 480 by 192 fits, size becomes 480 by 192. The
// bitmaps are not rebuilt here; OnKeyboardSize does that.
bool SetKeyboardSize(KeyboardSize* size) {
    if (!g_pKeyboardSet || !size) return false;
    if (g_pKeyboardSet->GetScaledSize() == *size) return false;
    const KeyboardSize fitted = g_pKeyboardSet->ScaleForSize(size->cx, size->cy);
    if (fitted == *size) return false;
    LogLine(0, KEYBOARD_LOG_MASK, "SetKeyboardSize changed from %d,%d to %d,%d", size->cx, size->cy, fitted.cx,
            fitted.cy);
    *size = fitted;
    return true;
}

void ShowKeyboardWindow(bool show) {
    if (show == g_bKeyboardShown) return;
    // SW_SHOWNA shows the window without activating it, so the terminal keeps the focus.
    if (g_hKeyboardWnd) ShowWindow(g_hKeyboardWnd, show ? SW_SHOWNA : SW_HIDE);
    g_bKeyboardShown = show;
}

bool IsKeyboardWindowShown() { return g_bKeyboardShown; }

void MoveKeyboardWindow(int x, int y, int width, int height) {
    if (g_hKeyboardWnd) MoveWindow(g_hKeyboardWnd, x, y, width, height, TRUE);
}

int GetKeyboardBitmapWidth() { return g_nKeyboardBitmapWidth; }
int GetKeyboardBitmapHeight() { return g_nKeyboardBitmapHeight; }

void SetKeyboardMessageId(int which, UINT message) {
    if (which == KEYBOARD_MESSAGE_KEY) g_uKeyboardKeyMessage = message;
    else if (which == KEYBOARD_MESSAGE_SIZED) g_uKeyboardSizedMessage = message;
    else if (which == KEYBOARD_MESSAGE_HIDE) g_uKeyboardHideMessage = message;
}

// Edges are half-open: of two keys meeting at x = 50, the right one gets 50. The index is written
// only on a hit.
bool KeyboardHitTest(int x, int y, int* index) {
    CKeyboard* keyboard = current_keyboard();
    if (!keyboard || !index) return false;
    // Later keys lie over earlier ones.
    for (int i = static_cast<int>(keyboard->GetKeyCount()) - 1; i >= 0; --i) {
        KeyRect r;
        if (keyboard->GetKeyRect(i, &r) && x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
            *index = i;
            return true;
        }
    }
    return false;
}

// Marks the key as pressed and, for a character key with a nonzero code, posts the code to the
// owner right away. Other key types wait for OnKeyboardRelease. Returns false when no key is under
// the point.
bool OnKeyboardPress(HWND hwnd, int x, int y) {
    int hit = -1;
    if (!KeyboardHitTest(x, y, &hit)) return false;
    CKeyboard* keyboard = current_keyboard();
    if (g_iPressedKey >= 0 && g_iPressedKey != hit) invalidate_key(hwnd, g_iPressedKey);
    // Pressing key 3 inverts it, pressing 3 again without a release turns it back, and moving on
    // to key 5 starts inverted.
    g_bPressedInverted = g_iPressedKey == hit ? !g_bPressedInverted : true;
    g_iPressedKey = hit;
    invalidate_key(hwnd, hit);
    BYTE type = 0;
    WORD code = 0;
    if (keyboard->GetKeyType(hit, &type) && type == KBB_KEY_CHARACTER && keyboard->GetKeyCode(hit, &code) &&
        code != 0) {
        if (g_hKeyboardOwner && g_uKeyboardKeyMessage) PostMessage(g_hKeyboardOwner, g_uKeyboardKeyMessage, code, 0);
        // Released after a short time on a timer, never by waiting here.
        if (code == KEY_AUTO_RELEASE) SetTimer(hwnd, TIMER_KEYBOARD_AUTO_RELEASE, KEYBOARD_AUTO_RELEASE_MS, nullptr);
    }
    return true;
}

// Ends the press and reports what it did: 0 a character, 1 switched keyboard, 2 hide wanted, 3
// went back to the previous keyboard, -1 nothing. Hiding is left to the caller.
int OnKeyboardRelease(HWND hwnd) {
    CKeyboard* keyboard = current_keyboard();
    if (!keyboard || g_iPressedKey < 0) return -1;
    // Copied before the global is cleared, since the key's type and code are still needed below.
    const int released = g_iPressedKey;
    invalidate_key(hwnd, released);
    g_iPressedKey = -1;
    g_bPressedInverted = false;
    BYTE type = 0;
    if (!keyboard->GetKeyType(released, &type)) return -1;
    switch (type) {
    case KBB_KEY_CHARACTER:
        // After switching from keyboard 0 to a keyboard 2 that has the flag, one character brings
        // keyboard 0 back.
        if (keyboard->GetReturnFlag()) {
            SelectKeyboard(g_iPreviousKeyboard);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 3;
        }
        return 0;
    case KBB_KEY_SWITCH: {
        WORD code = 0;
        keyboard->GetKeyCode(released, &code);
        // Only the low byte names the keyboard: code 0x0103 means keyboard 3.
        const int target = code & 0xFF;
        if (target == g_pKeyboardSet->GetCurrent() || target >= g_pKeyboardSet->GetCount()) return -1;
        SelectKeyboard(target);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 1;
    }
    case KBB_KEY_HIDE:
        return 2;
    default:
        return -1;
    }
}

void OnKeyboardButtonUp(HWND hwnd) {
    if (!g_bKeyboardCapture) return;
    // Stops the timer so that it cannot release the key a second time.
    KillTimer(hwnd, TIMER_KEYBOARD_AUTO_RELEASE);
    if (GetCapture() == hwnd) ReleaseCapture();
    if (OnKeyboardRelease(hwnd) == 2) {
        ShowKeyboardWindow(false);
        if (g_hKeyboardOwner && g_uKeyboardHideMessage) PostMessage(g_hKeyboardOwner, g_uKeyboardHideMessage, 0, 0);
    }
    g_bKeyboardCapture = FALSE;
}

// Gives a borrowed pointer, good only until the bitmaps are next rebuilt or cleared. Null covers
// an index out of range, such as the -1 PaintKeyboard passes without a set, and an empty slot.
const QImage* GetRenderedKeyboard(int index) {
    if (index < 0 || index >= g_nRenderedKeyboards || static_cast<std::size_t>(index) >= g_phRenderedKeyboards.size())
        return nullptr;
    return g_phRenderedKeyboards[static_cast<std::size_t>(index)].get();
}

// Puts the globals back to their start values and frees the set. Window handles are only forgotten
// here; no window is destroyed.
void ResetKeyboardWindowState() {
    g_pKeyboardDlg = nullptr;
    g_hKeyboardDlgOwner = nullptr;
    g_hKeyboardWnd = nullptr;
    g_hKeyboardOwner = nullptr;
    g_uKeyboardKeyMessage = WM_CHAR;
    g_uKeyboardSizedMessage = WM_SIZE;
    g_uKeyboardHideMessage = 0;
    g_hKeyboardMemDC.reset();
    g_phRenderedKeyboards.clear();
    g_nRenderedKeyboards = 0;
    g_nKeyboardBitmapWidth = 0;
    g_nKeyboardBitmapHeight = 0;
    g_nKeyboardsLoaded = 0;
    g_iPressedKey = -1;
    g_iPreviousKeyboard = 0;
    g_bKeyboardCapture = FALSE;
    g_bKeyboardShown = false;
    g_bPressedInverted = false;
    g_bAppCapsLock = true;
    delete g_pKeyboardSet;
    g_pKeyboardSet = nullptr;
    ResetKeyboardModel();
}
