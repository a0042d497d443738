/*
 * Passes plain-number calls on to the one registered screen object, the main window and the
 * session's emulation. Text goes byte by byte through the installed display translation and lands
 * at the screen cursor, which the positioning calls set first. Positions are checked against the
 * smaller of the current session's size and the screen's. Buttons are found again by identifier at
 * each call, so callers keep no button pointer. The screen pointer is shared by these calls and
 * tested for null, so it must be set before they have an effect.
 */
#include "terminal/host_services.h"

#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/seam_table.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "terminal/display_mapping.h"
#include "terminal/session_table.h"
#include "terminal/terminal_screen.h"

#include <algorithm>
#include <cstring>
#include <string>


namespace {

HostServicesState host_services_state;

constexpr DWORD HOST_SERVICES_MASK = LOG_CORE | LOG_DISPLAY;

// Only the low byte counts: 256 becomes 0, and -1 becomes 255, which the range checks that follow
// then refuse or clamp.
int low_byte(int value) { return value & 0xFF; }

// Rows and columns that both the current session and the screen object have.
int usable_rows(const CTerminalScreen& screen) {
    // The two sizes can differ: a session of 24 rows on a screen object of 27 gives 24, so row 24
    // is already outside.
    return std::min<int>(GetSessionRows(Current_session), screen.GetRows());
}
int usable_columns(const CTerminalScreen& screen) {
    return std::min<int>(GetSessionColumns(Current_session), screen.GetColumns());
}

char16_t display_char_of(BYTE character) {
    // The hook is read again for each character, so installing or removing a translation takes
    // effect from the next one.
    const DisplayCharTranslator translate = Display_char_hooks().Translate;
    return translate
               ? translate(character)
               : character;
}

CCodePageTranslator* translator_of(int index) {
    // An index outside the translator table gives null, which callers must test before use.
    return index >= 0 && index < CODE_PAGE_SESSIONS ? &g_SessionTranslators[index] : nullptr;
}

std::u16string display_to_wide(const char* text) {
    // At most 99 bytes reach the converter, so its output always fits.
    const std::string kept(text, strnlen(text, BUTTON_CAPTION_MAX));
    if (kept.empty()) return {};
    char16_t buffer[BUTTON_CAPTION_MAX + 1] = {};
    const int length = g_GlobalTranslator.DisplayToWide(buffer, static_cast<int>(BUTTON_CAPTION_MAX + 1), kept.c_str(),
                                                        static_cast<int>(kept.size()));
    // The clamp comes before the cast because a negative result would otherwise turn into a huge
    // size.
    std::u16string wide(buffer, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(BUTTON_CAPTION_MAX))));
    while (!wide.empty() && wide.back() == 0) wide.pop_back();
    return wide;
}

// A new button of the host services, shown when its session is on the screen.
CScreenButton* add_button(int session, BYTE origin, BYTE placement, int row, int column, ScreenButtonCallback callback,
                          void* user_data) {
    if (!host_services_state.the_screen) return nullptr;
    // Placed inside the bracket so the settings act on the screen shown.
    ReformatViewScope bracket(*host_services_state.the_screen);
    // AddButton may give no button, and the null is passed up so that the create calls return
    // identifier 0.
    CScreenButton* button = host_services_state.the_screen->AddButton(session, origin, placement);
    if (!button) return nullptr;
    button->SetPosition(row, column);
    button->m_pCallback = callback;
    button->m_pUserData = user_data;
    return button;
}

void set_speech_state(int session, int state, bool force) {
    if (host_services_state.the_screen)
        host_services_state.the_screen->GetStatusSet().SetSpeechState(session, state, force);
}

}  // namespace

// The pointer is kept but not owned. Since the calls here test it only for null, null must be set
// before the screen object is destroyed.
void SetTerminalScreen(CTerminalScreen* screen) { host_services_state.the_screen = screen; }

CTerminalScreen* GetTerminalScreen() { return host_services_state.the_screen; }

// ---- View, cursor and fonts

void GetViewOrigin(BYTE* row, BYTE* column) {
    // Without a screen object the outputs are still written, as 0, so the caller never reads an
    // unset value.
    if (row)
        *row = host_services_state.the_screen ? static_cast<BYTE>(host_services_state.the_screen->GetViewRow()) : 0;
    if (column)
        *column =
            host_services_state.the_screen ? static_cast<BYTE>(host_services_state.the_screen->GetViewColumn()) : 0;
}

void SetViewOrigin(int row, int column) {
    if (!host_services_state.the_screen) return;
    // A view origin past the screen would show cells that do not exist.
    row = std::clamp(low_byte(row), 0, std::max(host_services_state.the_screen->GetRows() - 1, 0));
    // The low byte is taken before the clamp: on an 80-column screen column 100 becomes 79, but
    // column 256 becomes 0. The inner max keeps the upper bound from falling below 0 when the
    // screen has no columns.
    column = std::clamp(low_byte(column), 0, std::max(host_services_state.the_screen->GetColumns() - 1, 0));
    host_services_state.the_screen->SetViewOrigin(row, column);
}

void GetScreenView(BYTE* origin_column, BYTE* origin_row, BYTE* visible_columns, BYTE* visible_rows) {
    // Unlike GetViewOrigin, this leaves the outputs as they were when there is no screen object,
    // so callers should set them beforehand.
    if (!host_services_state.the_screen) return;
    if (origin_column) *origin_column = static_cast<BYTE>(host_services_state.the_screen->GetViewColumn());
    if (origin_row) *origin_row = static_cast<BYTE>(host_services_state.the_screen->GetViewRow());
    if (visible_columns) *visible_columns = static_cast<BYTE>(host_services_state.the_screen->GetVisibleColumns());
    if (visible_rows) *visible_rows = static_cast<BYTE>(host_services_state.the_screen->GetVisibleRows());
}

void SetScreenCursor(int row, int column) {
    if (!host_services_state.the_screen) return;
    row = low_byte(row);
    column = low_byte(column);
    // A bad position is refused rather than clamped, so the cursor stays where it was and the
    // status is not updated.
    if (row >= usable_rows(*host_services_state.the_screen) ||
        column >= usable_columns(*host_services_state.the_screen)) {
        LogLine(2, HOST_SERVICES_MASK, "Cursor position %d, %d outside the screen refused", row, column);
        return;
    }
    host_services_state.the_screen->MoveCursor(row, column);
    // Comes after the move, so that the main window is asked to show the position once the cursor
    // has reached it.
    UpdateCursorStatus();
}

void MoveScreenCursor(int row, int column) { SetScreenCursor(row, column); }

void UpdateCursorStatus() {
    Main_window().Show_cursor_position();
}

void GetScreenCursor(BYTE* row, BYTE* column) {
    if (row)
        *row = host_services_state.the_screen ? static_cast<BYTE>(host_services_state.the_screen->GetCursorRow()) : 0;
    if (column)
        *column =
            host_services_state.the_screen ? static_cast<BYTE>(host_services_state.the_screen->GetCursorColumn()) : 0;
}

void ShowScreenCursor() {
    if (host_services_state.the_screen) host_services_state.the_screen->ShowCursor();
}

void HideScreenCursor() {
    if (host_services_state.the_screen) host_services_state.the_screen->HideCursor();
}

void SetScreenFont(const char* face, int size) {
    if (!host_services_state.the_screen) return;
    if (face && *face) {
        host_services_state.the_screen->SetFaceName(face);
        // The face goes to the screen first and then into the configuration, which keeps the two
        // in step. A null or empty face changes neither.
        if (pConfig) {
            // The configured face is a fixed field: at most 49 bytes and its 0.
            const std::size_t field = sizeof pConfig->ScreenFontFace;
            std::strncpy(pConfig->ScreenFontFace, face, field - 1);
            pConfig->ScreenFontFace[field - 1] = 0;
        }
    }
    if (size != 0) {
        host_services_state.the_screen->SetFontSize(size);
        // The size the screen took: a host's size past a byte is not wrapped.
        if (pConfig)
            pConfig->ScreenFontSize =
                static_cast<std::uint8_t>(std::clamp(host_services_state.the_screen->GetFontSize(), 0, 255));
    } else {
        host_services_state.the_screen->SetFontSize(host_services_state.the_screen->GetFontSize());
    }
}

const char16_t* GetScreenFontName() {
    return host_services_state.the_screen ? host_services_state.the_screen->GetFaceName() : nullptr;
}

int GetScreenFontSize() { return host_services_state.the_screen ? host_services_state.the_screen->GetFontSize() : 0; }

void RepaintScreen() {
    if (!host_services_state.the_screen) return;
    host_services_state.the_screen->RenderCells(false, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, true);
}

// ---- Character output

void PutScreenChar(BYTE character) {
    if (!host_services_state.the_screen) return;
    // Carriage return and line feed are tested on the host byte before translation, so they move
    // the cursor and are not drawn, whatever the translation makes of them.
    if (character == 13) {
        host_services_state.the_screen->CursorToColumn(0);
    } else if (character == 10) {
        host_services_state.the_screen->CursorNextLine();
    } else {
        host_services_state.the_screen->PutCharKeepAttr(display_char_of(character));
    }
}

void PutScreenWideChar(char16_t character) {
    if (!host_services_state.the_screen) return;
    // The character is already wide, so it skips the display translation that PutScreenChar
    // applies.
    if (character == 13) {
        host_services_state.the_screen->CursorToColumn(0);
    } else if (character == 10) {
        host_services_state.the_screen->CursorNextLine();
    } else {
        host_services_state.the_screen->PutCharKeepAttr(character);
    }
}

void PutScreenCharAttr(BYTE character, DWORD emulation_attribute) {
    if (!host_services_state.the_screen) return;
    // Without an installed translation the byte is written as it is with attribute 0, and the
    // emulation's attribute is not used.
    if (!Display_char_hooks().Translate) {
        host_services_state.the_screen->PutChar(character, 0);
        return;
    }
    // The attribute is mapped by the emulation type of the current session, so the same number can
    // give another look in another session.
    host_services_state.the_screen->PutChar(display_char_of(character),
                                            MapAttribute(Session_emulation_type(Current_session), emulation_attribute));
}

void PutScreenStringAt(int column, int row, int length, const char* text, DWORD emulation_attribute) {
    if (!host_services_state.the_screen || !text) return;
    row = low_byte(row);
    column = low_byte(column);
    const int rows = usable_rows(*host_services_state.the_screen);
    const int columns = usable_columns(*host_services_state.the_screen);
    if (row >= rows || column >= columns) {
        LogLine(2, HOST_SERVICES_MASK, "Text at %d, %d outside the screen refused", row, column);
        return;
    }
    // The text ends at its row: the screen's write would otherwise carry on
    // into the next row, or scroll the screen at the last one.
    const int count = std::clamp(length, 0, columns - column);
    host_services_state.the_screen->MoveCursor(row, column);
    // At column 75 of 80 a length of 10 is cut to 5. These bytes go through PutScreenCharAttr,
    // which does not treat 13 and 10 as cursor movements the way PutScreenChar does.
    for (int i = 0; i < count && text[i]; ++i) PutScreenCharAttr(static_cast<BYTE>(text[i]), emulation_attribute);
    host_services_state.the_screen->MoveCursor(row, column);
}

void PutScreenLine(const char* text) {
    if (text) {
        for (const char* p = text; *p; ++p) PutScreenChar(static_cast<BYTE>(*p));
    }
    // The line end is sent for a null text too, so a null gives an empty line.
    PutScreenChar(13);
    PutScreenChar(10);
}

bool PutScreenString(const char* text) {
    if (text) {
        for (const char* p = text; *p; ++p) PutScreenChar(static_cast<BYTE>(*p));
    }
    return false;
}

// ---- Session geometry and row text

BYTE GetSessionRows(int index) {
    const int configured = pConfig ? pConfig->VtRows : 24;
    if (index < 0 || index >= SESSION_TABLE_SIZE) return static_cast<BYTE>(configured);
    // An answer of 0 means the emulation gives no row count, and the configured one is used
    // instead.
    if (const BYTE rows = Session_emulation(index).Rows(index)) return rows;
    // At least one row, and no more than the screen object can hold.
    return static_cast<BYTE>(std::clamp(configured, 1, SCREEN_MAX_ROWS));
}

BYTE GetSessionColumns(int index) {
    if (index < 0 || index >= SESSION_TABLE_SIZE) return 80;
    // Columns have no configured fallback: an answer of 0 becomes 80, as does an index outside the
    // session table.
    const BYTE columns = Session_emulation(index).Columns(index);
    return columns ? columns : 80;
}

bool UpdateSessionScreenSize(int index) {
    return Main_window().Apply_screen_size(index, 0) >= 0;
}

bool RequestSessionScreenSize(int index) {
    return Main_window().Request_screen_size(index) >= 0;
}

bool IsDbcsSession(int index) {
    const CCodePageTranslator* translator = translator_of(index);
    // Three things must hold together: the configuration allows double-byte display, the index has
    // a translator, and that translator is multi-byte.
    return pConfig && pConfig->DoubleByteDisplay && translator && translator->IsMultiByte();
}

int GetScreenRowText(int row, int first_column, int last_column, char16_t* buffer, int length) {
    if (!buffer || length <= 0) return 0;
    // Terminated before the checks, so a refused request leaves an empty text and not the buffer's
    // old contents.
    buffer[0] = 0;
    if (!host_services_state.the_screen) return 0;
    const int rows = usable_rows(*host_services_state.the_screen);
    const int columns = usable_columns(*host_services_state.the_screen);
    // A last column past the edge is accepted, because the loop stops at the row's end. A first
    // column past it is refused.
    if (row < 0 || row >= rows || first_column < 0 || first_column >= columns || last_column < first_column) return 0;
    int stored = 0;
    for (int column = first_column; column <= last_column && column < columns && stored < length - 1; ++column) {
        const char16_t* character = host_services_state.the_screen->CellCharAt(row, column);
        const char16_t* extra = host_services_state.the_screen->CellExtraAt(row, column);
        // The right half of a wide character holds only a marker. Skipping it lets the character
        // appear once, so the text can be shorter than the column range.
        if (!character || *character == MARKER_WIDE_RIGHT) continue;
        // Codes below 0x20, the 0 of an empty cell among them, become spaces. A 0 copied as it is
        // would end the text early for the caller.
        buffer[stored++] = *character < 0x20 ? u' ' : *character;
        // Up to two extra characters follow their base character. The length is tested for each,
        // so a full buffer can keep the base and lose its extras.
        for (int k = 0; extra && k < 2 && extra[k] != 0 && stored < length - 1; ++k) buffer[stored++] = extra[k];
    }
    buffer[stored] = 0;
    return stored;
}

DWORD GetDefaultColorAttribute() {
    const TelnetSession* session = Get_telnet_session(Current_session);
    const int type = session ? session->term_type : TERM_TYPE_NONE;
    int foreground = 0;
    int background = 0;
    if (pConfig) {
        // Each setting holds the colour plus 1; 0 is "not set".
        switch (type) {
        case TERM_TYPE_VT100:
            foreground = pConfig->Vt100Foreground;
            background = pConfig->Vt100Background;
            break;
        case TERM_TYPE_VT220:
            foreground = pConfig->Vt220Foreground;
            background = pConfig->Vt220Background;
            break;
        case TERM_TYPE_XTERM:
            foreground = pConfig->XtermForeground;
            background = pConfig->XtermBackground;
            break;
        case TERM_TYPE_HP:
            foreground = pConfig->HpForeground;
            background = pConfig->HpBackground;
            break;
        default:
            break;
        }
        // Foreground and background fall back separately, so a type may set one itself and take
        // the other from the general VT settings.
        if (foreground == 0) foreground = pConfig->VtForeground;
        if (background == 0) background = pConfig->VtBackground;
    }
    // Settings of 3 and 5 mean colours 2 and 4, which pack to 0x42. With nothing set, an xterm
    // session gives 0x07 and the others 0x02.
    const int fg = foreground != 0 ? foreground - 1 : (type == TERM_TYPE_XTERM ? 7 : 2);
    const int bg = background != 0 ? background - 1 : 0;
    return static_cast<DWORD>((fg & 0x0F) | ((bg & 0x0F) << 4));
}

// ---- On-screen buttons

int CreateScreenButton(int session, BYTE origin, BYTE placement, const char* caption, int row, int column, int width,
                       ScreenButtonCallback callback, void* user_data) {
    CScreenButton* button = add_button(session, origin, placement, row, column, callback, user_data);
    if (!button) return 0;
    // The bracket in add_button closed when that call returned, so a second one covers the width,
    // the caption and the showing.
    ReformatViewScope bracket(*host_services_state.the_screen);
    button->SetWidth(width);
    button->SetCaption(caption ? caption : "");
    // Comes last, when width and caption are in place. It is given the session on the screen,
    // which need not be the button's own.
    button->Show(Current_session);
    return button->m_nId;
}

int CreateScreenBitmapButton(int session, BYTE origin, BYTE placement, const char* bitmap_name, int row, int column,
                             ScreenButtonCallback callback, void* user_data) {
    CScreenButton* button = add_button(session, origin, placement, row, column, callback, user_data);
    if (!button) return 0;
    ReformatViewScope bracket(*host_services_state.the_screen);
    // Without RESOURCE.BIN or the bitmap the name stays as a text caption.
    button->SetCaption(bitmap_name ? bitmap_name : "");
    button->SetBitmap(bitmap_name ? bitmap_name : "");
    button->Show(Current_session);
    return button->m_nId;
}

bool Run_screen_button_callback(int identifier, bool call) {
    if (!host_services_state.the_screen) return false;
    const CScreenButton* button = host_services_state.the_screen->FindButton(identifier);
    if (!button || !button->m_pCallback) return false;
    // With call false this only tells whether the button has a callback. The button is not read
    // after the callback returns, so the callback may remove it.
    if (call) button->m_pCallback(identifier, button->m_pUserData);
    return true;
}

void Set_screen_web_indicator(int session, bool secure, bool redraw) {
    if (host_services_state.the_screen)
        host_services_state.the_screen->GetStatusSet().SetWebState(session, secure, redraw);
}

bool GetScreenButtonText(int identifier, char* buffer, int length) {
    if (!host_services_state.the_screen || !buffer || length <= 0) return false;
    const CScreenButton* button = host_services_state.the_screen->FindButton(identifier);
    if (!button) return false;
    buffer[0] = 0;
    const int written = g_GlobalTranslator.WideToDisplay(buffer, length, button->m_Caption.c_str(),
                                                         static_cast<int>(button->m_Caption.size()));
    // The converter's count is limited to length - 1, so the closing 0 stays inside the buffer
    // even when the count is negative or too large.
    buffer[std::clamp(written, 0, length - 1)] = 0;
    return true;
}

bool GetScreenButton(int n, ScreenButtonInfo* info) {
    if (!host_services_state.the_screen || !info || n < 0) return false;
    const CScreenButton* button = host_services_state.the_screen->GetFirstButton();
    // Walks the list from its head, so a number is good only while no button is added or removed.
    // Use the identifier to keep hold of a button.
    for (; button && n > 0; --n) button = button->m_pNext;
    // Past the end the caller's record is left untouched, since it is cleared only once a button
    // is found.
    if (!button) return false;
    *info = ScreenButtonInfo{};
    info->identifier = button->m_nId;
    info->session = button->m_nSession;
    info->origin = button->m_nOrigin;
    info->placement = button->m_bAbsolute ? 1 : 0;
    info->row = button->m_nRow;
    info->column = button->m_nColumn;
    info->width = button->m_nWidth;
    const int length = static_cast<int>(sizeof info->caption);
    const int written = g_GlobalTranslator.WideToDisplay(info->caption, length, button->m_Caption.c_str(),
                                                         static_cast<int>(button->m_Caption.size()));
    info->caption[std::clamp(written, 0, length - 1)] = 0;
    return true;
}

bool RemoveScreenButton(int identifier) {
    if (!host_services_state.the_screen) return false;
    CScreenButton* button = host_services_state.the_screen->FindButton(identifier);
    return button && host_services_state.the_screen->RemoveButton(button);
}

int RemoveScreenButtonByText(const char* caption, int session, BYTE origin) {
    if (!caption || !host_services_state.the_screen) return 0;
    // The caption is converted first because buttons keep wide text. It is cut at
    // BUTTON_CAPTION_MAX bytes, so only that much of a longer caption takes part in the search.
    const std::u16string wanted = display_to_wide(caption);
    CScreenButton* button = host_services_state.the_screen->FindButtonByText(wanted.c_str(), session, origin);
    if (!button) return 0;
    // Read before the removal, after which the button pointer must not be used.
    const int identifier = button->m_nId;
    return host_services_state.the_screen->RemoveButton(button) ? identifier : 0;
}

void RemoveScreenButtons(int session, int origin) {
    if (host_services_state.the_screen)
        host_services_state.the_screen->RemoveButtons(session, static_cast<BYTE>(origin));
    // The speech state goes back to -1 whatever the origin, which limits only the buttons removed.
    // A negative session covers each slot of the session table.
    if (session < 0) {
        for (int s = 0; s < SESSION_TABLE_SIZE; ++s) set_speech_state(s, -1, false);
    } else {
        set_speech_state(session, -1, false);
    }
}

void Set_speech_indicator(int session, int state) { set_speech_state(session, state, false); }

void Refresh_speech_indicator(int session) {
    // The state is forced to 0, and only where the devices report speech recognition for the
    // session. Elsewhere the indicator keeps its state.
    if (host_services_state.the_screen && Devices().SttAvailable(session)) set_speech_state(session, 0, true);
}

void Reset_device_indicators() {
    if (!host_services_state.the_screen) return;
    CScreenStatusSet& status = host_services_state.the_screen->GetStatusSet();
    status.SetSignalLevel(-1);
    status.SetBatteryLevel(-1);
}

int CountScreenButtons() {
    return host_services_state.the_screen ? host_services_state.the_screen->CountButtons(-1) : 0;
}

DisplayCharHooks& Display_char_hooks() { return Seam_table<DisplayCharHooks>(); }

char16_t Display_char(BYTE character) { return display_char_of(character); }

void Reset_host_services() {
    // Only the pointer is dropped here; the screen object itself is not deleted. The translation
    // hook lives in its own table and has to be cleared separately.
    host_services_state = {};
    Display_char_hooks() = {};
}
