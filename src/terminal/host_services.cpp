#include "terminal/host_services.h"

#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/neighbour_ports.h"
#include "session/session_state.h"
#include "terminal/display_mapping.h"
#include "terminal/session_table.h"
#include "terminal/terminal_screen.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <string>

DisplayCharTranslator Current_emulator_display_char = nullptr;

namespace {

constexpr DWORD HOST_SERVICES_MASK = LOG_CORE | LOG_DISPLAY;

CTerminalScreen* the_screen = nullptr;

// Terminal-type indexes with colour settings of their own.
constexpr int TERM_TYPE_HP = 18;
constexpr int TERM_TYPE_XTERM = 19;
constexpr int TERM_TYPE_VT220 = 20;
constexpr int TERM_TYPE_VT100 = 21;

// Identifiers of on-screen buttons: the terminal window's command range.
constexpr int BUTTON_FIRST_ID = 43000;
constexpr int BUTTON_LAST_ID = 43999;
// Captions are compared on their first 499 characters.
constexpr std::size_t BUTTON_CAPTION_COMPARE = 499;

struct ScreenButton {
    int identifier = 0;
    int session = 0;
    BYTE origin = 0;
    BYTE placement = 0;
    std::string caption;
    bool bitmap = false;
    int row = 0;
    int column = 0;
    int width = 0;
    ScreenButtonCallback callback = nullptr;
    void* user_data = nullptr;
};

// Newest first, as the screen object's list keeps them.
std::list<ScreenButton> buttons;

int low_byte(int value) { return value & 0xFF; }

int emulation_type_of(int index) {
    if (index < 0 || index >= SESSION_TABLE_SIZE || !Session_table[index]) return EMULATION_NONE;
    return static_cast<int>(Session_table[index]->emulation_type);
}

// Rows and columns that both the current session and the screen object have.
int usable_rows(const CTerminalScreen& screen) {
    return std::min<int>(GetSessionRows(Current_session), screen.GetRows());
}
int usable_columns(const CTerminalScreen& screen) {
    return std::min<int>(GetSessionColumns(Current_session), screen.GetColumns());
}

char16_t display_char_of(BYTE character) {
    return Current_emulator_display_char ? Current_emulator_display_char(character) : character;
}

CCodePageTranslator* translator_of(int index) {
    return index >= 0 && index < CODE_PAGE_SESSIONS ? &g_SessionTranslators[index] : nullptr;
}

bool equal_no_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

int next_button_id() {
    for (int id = BUTTON_FIRST_ID; id <= BUTTON_LAST_ID; ++id) {
        const bool used = std::any_of(buttons.begin(), buttons.end(),
                                      [id](const ScreenButton& b) { return b.identifier == id; });
        if (!used) return id;
    }
    return 0;
}

int create_button(ScreenButton button) {
    if (!the_screen) return 0;
    button.identifier = next_button_id();
    if (button.identifier == 0) {
        LogLine(3, HOST_SERVICES_MASK, "No identifier left for an on-screen button");
        return 0;
    }
    // Placed inside the bracket so the settings act on the screen shown.
    ReformatViewScope bracket(*the_screen);
    buttons.push_front(std::move(button));
    return buttons.front().identifier;
}

void set_speech_state(int session, int state, bool force) {
    if (the_screen) the_screen->GetStatusSet().SetSpeechState(session, state, force);
}

}  // namespace

void SetTerminalScreen(CTerminalScreen* screen) { the_screen = screen; }

CTerminalScreen* GetTerminalScreen() { return the_screen; }

// ---- View, cursor and fonts

void GetViewOrigin(BYTE* row, BYTE* column) {
    if (row) *row = the_screen ? static_cast<BYTE>(the_screen->GetViewRow()) : 0;
    if (column) *column = the_screen ? static_cast<BYTE>(the_screen->GetViewColumn()) : 0;
}

void SetViewOrigin(int row, int column) {
    if (!the_screen) return;
    // A view origin past the screen would show cells that do not exist.
    row = std::clamp(low_byte(row), 0, std::max(the_screen->GetRows() - 1, 0));
    column = std::clamp(low_byte(column), 0, std::max(the_screen->GetColumns() - 1, 0));
    the_screen->SetViewOrigin(row, column);
}

void GetScreenView(BYTE* origin_column, BYTE* origin_row, BYTE* visible_columns, BYTE* visible_rows) {
    if (!the_screen) return;
    if (origin_column) *origin_column = static_cast<BYTE>(the_screen->GetViewColumn());
    if (origin_row) *origin_row = static_cast<BYTE>(the_screen->GetViewRow());
    if (visible_columns) *visible_columns = static_cast<BYTE>(the_screen->GetVisibleColumns());
    if (visible_rows) *visible_rows = static_cast<BYTE>(the_screen->GetVisibleRows());
}

void SetScreenCursor(int row, int column) {
    if (!the_screen) return;
    row = low_byte(row);
    column = low_byte(column);
    if (row >= usable_rows(*the_screen) || column >= usable_columns(*the_screen)) {
        LogLine(2, HOST_SERVICES_MASK, "Cursor position %d, %d outside the screen refused", row, column);
        return;
    }
    the_screen->MoveCursor(row, column);
    UpdateCursorStatus();
}

void MoveScreenCursor(int row, int column) { SetScreenCursor(row, column); }

void UpdateCursorStatus() {
    Main_window().Show_cursor_position();
}

void GetScreenCursor(BYTE* row, BYTE* column) {
    if (row) *row = the_screen ? static_cast<BYTE>(the_screen->GetCursorRow()) : 0;
    if (column) *column = the_screen ? static_cast<BYTE>(the_screen->GetCursorColumn()) : 0;
}

void ShowScreenCursor() {
    if (the_screen) the_screen->ShowCursor();
}

void HideScreenCursor() {
    if (the_screen) the_screen->HideCursor();
}

void SetScreenFont(const char* face, int size) {
    if (!the_screen) return;
    if (face && *face) {
        the_screen->SetFaceName(face);
        if (pConfig) {
            // The configured face is a fixed field: at most 49 bytes and its 0.
            const std::size_t field = sizeof pConfig->ScreenFontFace;
            std::strncpy(pConfig->ScreenFontFace, face, field - 1);
            pConfig->ScreenFontFace[field - 1] = 0;
        }
    }
    if (size != 0) {
        the_screen->SetFontSize(size);
        if (pConfig) pConfig->ScreenFontSize = static_cast<std::uint8_t>(size);
    } else {
        the_screen->SetFontSize(the_screen->GetFontSize());
    }
}

const char16_t* GetScreenFontName() { return the_screen ? the_screen->GetFaceName() : nullptr; }

int GetScreenFontSize() { return the_screen ? the_screen->GetFontSize() : 0; }

void RepaintScreen() {
    if (!the_screen) return;
    the_screen->RenderCells(false, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, true);
}

// ---- Character output

void PutScreenChar(BYTE character) {
    if (!the_screen) return;
    if (character == 13) {
        the_screen->CursorToColumn(0);
    } else if (character == 10) {
        the_screen->CursorNextLine();
    } else {
        the_screen->PutCharKeepAttr(display_char_of(character));
    }
}

void PutScreenWideChar(char16_t character) {
    if (!the_screen) return;
    if (character == 13) {
        the_screen->CursorToColumn(0);
    } else if (character == 10) {
        the_screen->CursorNextLine();
    } else {
        the_screen->PutCharKeepAttr(character);
    }
}

void PutScreenCharAttr(BYTE character, DWORD emulation_attribute) {
    if (!the_screen) return;
    if (!Current_emulator_display_char) {
        the_screen->PutChar(character, 0);
        return;
    }
    the_screen->PutChar(display_char_of(character),
                        MapAttribute(emulation_type_of(Current_session), emulation_attribute));
}

void PutScreenStringAt(int column, int row, int length, const char* text, DWORD emulation_attribute) {
    if (!the_screen || !text) return;
    row = low_byte(row);
    column = low_byte(column);
    const int rows = usable_rows(*the_screen);
    const int columns = usable_columns(*the_screen);
    if (row >= rows || column >= columns) {
        LogLine(2, HOST_SERVICES_MASK, "Text at %d, %d outside the screen refused", row, column);
        return;
    }
    // The text ends at its row: the screen's write would otherwise carry on
    // into the next row, or scroll the screen at the last one.
    const int count = std::clamp(length, 0, columns - column);
    the_screen->MoveCursor(row, column);
    for (int i = 0; i < count && text[i]; ++i) PutScreenCharAttr(static_cast<BYTE>(text[i]), emulation_attribute);
    the_screen->MoveCursor(row, column);
}

void PutScreenLine(const char* text) {
    if (text) {
        for (const char* p = text; *p; ++p) PutScreenChar(static_cast<BYTE>(*p));
    }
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
    if (const BYTE rows = Session_emulation(index).Rows(index)) return rows;
    // At least one row, and no more than the screen object can hold.
    return static_cast<BYTE>(std::clamp(configured, 1, SCREEN_MAX_ROWS));
}

BYTE GetSessionColumns(int index) {
    if (index < 0 || index >= SESSION_TABLE_SIZE) return 80;
    const BYTE columns = Session_emulation(index).Columns(index);
    return columns ? columns : 80;
}

bool UpdateSessionScreenSize(int index) {
    return Main_window().Apply_screen_size(index, 0) >= 0;
}

bool IsDbcsSession(int index) {
    const CCodePageTranslator* translator = translator_of(index);
    return pConfig && pConfig->DoubleByteDisplay && translator && translator->IsMultiByte();
}

int GetScreenRowText(int row, int first_column, int last_column, char16_t* buffer, int length) {
    if (!buffer || length <= 0) return 0;
    buffer[0] = 0;
    if (!the_screen) return 0;
    const int rows = usable_rows(*the_screen);
    const int columns = usable_columns(*the_screen);
    if (row < 0 || row >= rows || first_column < 0 || first_column >= columns || last_column < first_column) return 0;
    int stored = 0;
    for (int column = first_column; column <= last_column && column < columns && stored < length - 1; ++column) {
        const char16_t* character = the_screen->CellCharAt(row, column);
        const char16_t* extra = the_screen->CellExtraAt(row, column);
        if (!character || *character == MARKER_WIDE_RIGHT) continue;
        buffer[stored++] = *character < 0x20 ? u' ' : *character;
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
        if (foreground == 0) foreground = pConfig->VtForeground;
        if (background == 0) background = pConfig->VtBackground;
    }
    const int fg = foreground != 0 ? foreground - 1 : (type == TERM_TYPE_XTERM ? 7 : 2);
    const int bg = background != 0 ? background - 1 : 0;
    return static_cast<DWORD>((fg & 0x0F) | ((bg & 0x0F) << 4));
}

// ---- On-screen buttons

int CreateScreenButton(int session, BYTE origin, BYTE placement, const char* caption, int row, int column, int width,
                       ScreenButtonCallback callback, void* user_data) {
    ScreenButton button;
    button.session = session;
    button.origin = origin;
    button.placement = placement;
    button.caption = caption ? caption : "";
    button.row = row;
    button.column = column;
    button.width = width != 0 ? width : static_cast<int>(button.caption.size());
    button.callback = callback;
    button.user_data = user_data;
    return create_button(std::move(button));
}

int CreateScreenBitmapButton(int session, BYTE origin, BYTE placement, const char* bitmap_name, int row, int column,
                             ScreenButtonCallback callback, void* user_data) {
    ScreenButton button;
    button.session = session;
    button.origin = origin;
    button.placement = placement;
    button.caption = bitmap_name ? bitmap_name : "";
    button.bitmap = true;
    button.row = row;
    button.column = column;
    button.callback = callback;
    button.user_data = user_data;
    return create_button(std::move(button));
}

bool GetScreenButtonText(int identifier, char* buffer, int length) {
    if (!the_screen || !buffer || length <= 0) return false;
    for (const ScreenButton& button : buttons) {
        if (button.identifier != identifier) continue;
        std::strncpy(buffer, button.caption.c_str(), static_cast<std::size_t>(length));
        buffer[length - 1] = 0;
        return true;
    }
    return false;
}

bool RemoveScreenButton(int identifier) {
    const auto found = std::find_if(buttons.begin(), buttons.end(),
                                    [identifier](const ScreenButton& b) { return b.identifier == identifier; });
    if (found == buttons.end()) return false;
    buttons.erase(found);
    return true;
}

int RemoveScreenButtonByText(const char* caption, int session, BYTE origin) {
    if (!caption) return 0;
    std::string wanted(caption, strnlen(caption, BUTTON_CAPTION_COMPARE));
    for (const ScreenButton& button : buttons) {
        if (button.session != session || button.origin != origin) continue;
        if (!equal_no_case(button.caption.substr(0, BUTTON_CAPTION_COMPARE), wanted)) continue;
        const int identifier = button.identifier;
        return RemoveScreenButton(identifier) ? identifier : 0;
    }
    return 0;
}

void RemoveScreenButtons(int session, int origin) {
    buttons.remove_if([&](const ScreenButton& b) { return (session < 0 || b.session == session) && b.origin == origin; });
    if (session < 0) {
        for (int s = 0; s < SESSION_TABLE_SIZE; ++s) set_speech_state(s, -1, false);
    } else {
        set_speech_state(session, -1, false);
    }
}

void Refresh_speech_indicator(int session) {
    if (the_screen && Devices().SttAvailable(session)) set_speech_state(session, 0, true);
}

int CountScreenButtons() { return static_cast<int>(buttons.size()); }

// ---- Memory load (stand-in; see host_services.h)

int Memory_load_percent = 0;

int System_memory_load_percent() { return Memory_load_percent; }

void Reset_host_services() {
    the_screen = nullptr;
    Current_emulator_display_char = nullptr;
    buttons.clear();
    Memory_load_percent = 0;
}
