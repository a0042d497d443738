// The local settings sheet, its four pages and the printer settings dialog
// (see local_settings.h). The pages move values between their controls and
// the plain records of local_settings_values.cpp; recording happens once
// the sheet closed with OK, so a page that refused OK (PSNRET_INVALID) and
// was corrected records only once.
#include "shell/app/local_settings.h"

#include "devices/serial_printer_settings.h"
#include "foundation/code_page_system.h"
#include "foundation/config_refresh.h"
#include "foundation/escaped_text.h"
#include "foundation/host_config.h"
#include "foundation/host_diff_recorder.h"
#include "foundation/host_profile.h"
#include "foundation/terminal_config.h"
#include "foundation/ui/dialog_helpers.h"
#include "foundation/utilities.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/system_event_wait.h"
#include "foundation/ui/key_capture.h"
#include "devices/printer_settings.h"
#include "session/session_values.h"
#include "terminal/paint/screen_fonts.h"
#include "terminal/sounds.h"

#include <QFontDatabase>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace {

// Stands for an empty sound name in the configuration: sound_shown turns empty into this text and
// sound_recorded turns it back, so the first list entry below has to read exactly the same.
constexpr const char16_t* DEFAULT_SOUND = u"<default>";
constexpr const char16_t* SOUND_NAMES[] = {u"<default>",  u"SystemAsterisk", u"SystemExclamation",
                                            u"SystemExit", u"SystemHand",     u"SystemQuestion"};
constexpr const char16_t* BAUD_RATES[] = {u"110",  u"300",   u"600",   u"1200",  u"2400",  u"4800",
                                          u"9600", u"14400", u"19200", u"38400", u"57600", u"115200"};
constexpr const char16_t* PARITY_NAMES[] = {u"None", u"Even", u"Mark", u"Odd", u"Space"};
constexpr int COM_PORT_COUNT = 29;
// Counted in UTF-16 units of the chosen text before conversion, not in bytes of the result.
constexpr std::size_t FONT_FACE_LIMIT = 128;
constexpr const char16_t* BAD_NUMBER_CAPTION = u"Local Settings";

// The sheet being shown: the copies it works on and what the pages took at OK.
struct SheetContext {
    // Not const: the display page stores a captured hide key here, and printer_model_changed puts
    // another printer type in for the length of one call.
    TerminalConfig* shown = nullptr;
    const TerminalConfig* reference = nullptr;
    // The configuration whose printer settings are put back into SerialPrinterSettings once the
    // printer page, or the recording for it, has finished with them.
    const TerminalConfig* live = nullptr;
    bool web = false;
    // The four page records stay empty until their page handles PSN_APPLY. ShowLocalSettingsSheet
    // fills in for an empty one from the shown copy, so empty means "page left out or never
    // opened", not "nothing set".
    std::optional<FontPageValues> font;
    std::optional<DisplayPageValues> display;
    std::optional<SoundsPageValues> sounds;
    std::optional<PrinterPageValues> printer;
    // The face the font box shows when none is configured and no default
    // face is installed: the one the screen draws with. Left as it is, it
    // keeps the configuration's empty face.
    std::u16string face_drawn;
};
// Points at a local of ShowLocalSettingsSheet, so it is null again before that function returns.
// The page procedures return 0 while it is null.
SheetContext* g_sheet = nullptr;

PrinterSettingsDialogState printer_dialog;

// Without a running configuration the host's base configuration stands in, so callers get a valid
// reference either way.
const TerminalConfig& live_config() { return pConfig ? *pConfig : HostBaseConfig; }

// Converts from the system code page. A failed conversion gives empty text, which sound_shown then
// presents as the default sound.
std::u16string ansi_to_text(const std::string& bytes) {
    if (bytes.empty()) return {};
    std::u16string out(bytes.size() * 2 + 1, u'\0');
    const int n = SystemBytesToWide(SystemAnsiCodePage(), bytes.data(), static_cast<int>(bytes.size()), out.data(),
                                    static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Cuts to `limit` UTF-16 units first and converts afterwards, so in a multibyte code page the
// result can have more bytes than `limit`. The buffer allows four bytes a unit; a failed
// conversion gives an empty string.
std::string text_to_ansi(const std::u16string& text, std::size_t limit) {
    const std::u16string cut = text.substr(0, limit);
    if (cut.empty()) return {};
    std::string out(cut.size() * 4 + 1, '\0');
    const int n = SystemWideToBytes(SystemAnsiCodePage(), cut.data(), static_cast<int>(cut.size()), out.data(),
                                    static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// `format` must take exactly one unsigned long. With "%2lu" the number 9 becomes " 9" and 12 stays
// "12", so texts that are compared with each other have to be made with the same format.
std::u16string number_text(unsigned long value, const char* format = "%lu") {
    char text[24];
    std::snprintf(text, sizeof text, format, value);
    return Utf8ToUtf16(text);
}

void add_items(HWND window, int combo, const char16_t* const* items, std::size_t count) {
    // Emptied first, so filling a combo a second time does not double its entries.
    SendDlgItemMessage(window, combo, CB_RESETCONTENT, 0, 0);
    for (std::size_t i = 0; i < count; ++i)
        SendDlgItemMessage(window, combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i]));
}

// Selects `text`; a text the list lacks is added first, so a value the page
// shows is never lost.
void select_text(HWND window, int combo, const std::u16string& text) {
    // Pages may lack a control, so callers need not test for it first.
    if (!GetDlgItem(window, combo)) return;
    // Starting at -1 searches the whole list from its first entry.
    LRESULT at = SendDlgItemMessage(window, combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                    reinterpret_cast<LPARAM>(text.c_str()));
    // CB_ADDSTRING returns the index of the new entry, so `at` can be selected whichever way it
    // was found.
    if (at == CB_ERR) at = SendDlgItemMessage(window, combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendDlgItemMessage(window, combo, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
}

bool has(HWND window, int control) { return GetDlgItem(window, control) != nullptr; }

// Tells the sheet, which is the page's parent, that this page now holds changes.
void changed(HWND page) { SendMessage(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0); }

// Refuses a number outside its range with a box; the focus goes to it.
bool refuse_number(HWND page, int control, int low, int high) {
    // The result is always false, so read_font_page can show the box and give up in one return
    // statement.
    char text[120];
    std::snprintf(text, sizeof text, "Please enter a number from %d to %d.", low, high);
    const std::u16string message = Utf8ToUtf16(text);
    MessageBox(page, message.c_str(), BAD_NUMBER_CAPTION, MB_OK | MB_ICONWARNING);
    if (const HWND c = GetDlgItem(page, control)) SetFocus(c);
    return false;
}

// ---- Font page.

void fill_font_page(HWND page, const TerminalConfig& shown) {
    // Fill_font_list also selects the face, and it may set face_drawn, which read_font_page
    // consults at OK.
    if (const HWND faces = GetDlgItem(page, FONT_FACE_COMBO)) Fill_font_list(faces);
    SendDlgItemMessage(page, FONT_SIZE_COMBO, CB_RESETCONTENT, 0, 0);
    // Steps of one up to 12, then steps of two: 4, 5 ... 11, 12, 14, 16 ... 24, which makes 15
    // entries.
    for (int size = 4; size <= 24; size += size < 12 ? 1 : 2) {
        const std::u16string text = number_text(static_cast<unsigned long>(size), "%2lu");
        SendDlgItemMessage(page, FONT_SIZE_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // Padded like the list entries so that the exact search finds it. A size between the steps,
    // such as 13, is not in the list and select_text adds it at the end.
    const std::u16string size = number_text(shown.ScreenFontSize, "%2lu");
    select_text(page, FONT_SIZE_COMBO, size);
    SendDlgItemMessage(page, FONT_WEIGHT_COMBO, CB_RESETCONTENT, 0, 0);
    SendDlgItemMessage(page, FONT_WEIGHT_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Normal"));
    SendDlgItemMessage(page, FONT_WEIGHT_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Bold"));
    // For a weight other than 400 or 700 nothing is selected. The combo then matches neither name
    // at OK, and the weight is read as none instead of being forced to one of the two.
    if (shown.ScreenFontWeight == 400 || shown.ScreenFontWeight == 700)
        SendDlgItemMessage(page, FONT_WEIGHT_COMBO, CB_SETCURSEL, shown.ScreenFontWeight == 700 ? 1 : 0, 0);
    // The order 205, 207, 206, 208 pairs the edits with left, top, right and bottom below. It is
    // also the index order of FontPageValues::screen_values, so read_font_page has to list the
    // edits the same way.
    const int edits[4] = {SCREEN_VALUE_205_EDIT, SCREEN_VALUE_207_EDIT, SCREEN_VALUE_206_EDIT, SCREEN_VALUE_208_EDIT};
    const std::uint8_t values[4] = {shown.GlyphInsetLeft, shown.GlyphInsetTop, shown.GlyphInsetRight, shown.GlyphInsetBottom};
    for (int i = 0; i < 4; ++i) SetDlgItemText(page, edits[i], number_text(values[i]).c_str());
}

// The page's values; false (after a box) when a number is out of range.
bool read_font_page(HWND page, FontPageValues& v) {
    // Starts from the shown values, so a control the page's template lacks keeps its setting
    // instead of recording a zero.
    v = FontValuesFromConfig(*g_sheet->shown);
    if (has(page, FONT_FACE_COMBO)) {
        const std::u16string chosen = GetDlgItemText(page, FONT_FACE_COMBO);
        // face_drawn is filled only when Fill_font_list fell back to the drawn face. Choosing
        // another face then records that one; leaving the box alone keeps the empty face taken
        // from the shown copy.
        if (g_sheet->face_drawn.empty() || chosen != g_sheet->face_drawn) v.face = text_to_ansi(chosen, FONT_FACE_LIMIT);
    }
    // The box was filled with the padded text, so the comparison pads too: a shown size of 9 is "
    // 9" here. Typing "9" without the blank counts as an edit but parses to the same 9.
    if (has(page, FONT_SIZE_COMBO) &&
        GetDlgItemText(page, FONT_SIZE_COMBO) != number_text(g_sheet->shown->ScreenFontSize, "%2lu")) {
        // Only a size the user typed or chose is checked; the shown one stays as it is.
        const std::optional<int> size = ParsePageNumber(GetDlgItemText(page, FONT_SIZE_COMBO), 1, 255);
        // A refusal leaves `v` partly filled. Font_page_proc drops it and returns PSNRET_INVALID,
        // so nothing of it reaches the sheet.
        if (!size) return refuse_number(page, FONT_SIZE_COMBO, 1, 255);
        v.size = *size;
    }
    if (has(page, FONT_WEIGHT_COMBO)) {
        const std::u16string weight = GetDlgItemText(page, FONT_WEIGHT_COMBO);
        // Compares with the two texts fill_font_page added; those strings have to change together.
        // No selection gives none.
        v.weight = weight == u"Normal" ? std::optional<std::uint32_t>(400)
                   : weight == u"Bold" ? std::optional<std::uint32_t>(700)
                                       : std::nullopt;
    }
    // The same order as in fill_font_page: index 1 is the edit for command 207, not 206.
    const int edits[4] = {SCREEN_VALUE_205_EDIT, SCREEN_VALUE_207_EDIT, SCREEN_VALUE_206_EDIT, SCREEN_VALUE_208_EDIT};
    for (int i = 0; i < 4; ++i) {
        if (!has(page, edits[i])) continue;
        const std::optional<int> value = ParsePageNumber(GetDlgItemText(page, edits[i]), 0, 255);
        if (!value) return refuse_number(page, edits[i], 0, 255);
        v.screen_values[i] = *value;
    }
    return true;
}

// ---- Display and input page.

void enable_pointer_option2(HWND page) {
    // The second option can be changed only while the first is checked. Disabling it leaves its
    // check mark alone, and read_display_page still takes that mark.
    if (const HWND second = GetDlgItem(page, POINTER_OPTION2_CHECK))
        EnableWindow(second, IsDlgButtonChecked(page, POINTER_OPTION_CHECK) == BST_CHECKED);
}

// Asked both when filling and when reading. The two must agree: locked checks are left unfilled,
// so reading them would record "off" for scroll bars that are on.
bool scroll_choices_locked(const TerminalConfig& shown) { return shown.WebOption31 == 1; }

void show_hide_key(HWND page, const TerminalConfig& shown) {
    // FormatKeyName gets -1 for an unassigned key. A stored 0xFFFFFFFF, or another value above
    // 255, comes out as -1 here.
    const int key = shown.HotKey2Vk > 255 ? -1 : static_cast<int>(shown.HotKey2Vk);
    SetDlgItemText(page, HIDE_KEY_TEXT, FormatKeyName(key, shown.HotKey2Modifiers).c_str());
}

void fill_display_page(HWND page, const TerminalConfig& shown) {
    if (const HWND two_colour = GetDlgItem(page, TWO_COLOUR_CHECK)) {
        CheckDlgButton(page, TWO_COLOUR_CHECK, shown.MonochromeDisplay ? BST_CHECKED : BST_UNCHECKED);
        // For a web profile the check shows the setting but cannot be changed; its state is still
        // read at OK.
        EnableWindow(two_colour, !g_sheet->web);
    }
    const bool locked = scroll_choices_locked(shown);
    for (const auto& [control, on] : {std::pair{VERTICAL_SCROLL_CHECK, shown.ScreenVerticalScrollBar != 0},
                                      std::pair{HORIZONTAL_SCROLL_CHECK, shown.ScreenHorizontalScrollBar != 0}}) {
        if (!has(page, control)) continue;
        EnableWindow(GetDlgItem(page, control), !locked);
        // A locked check keeps the state its template gave it, which says nothing about the
        // setting.
        if (!locked) CheckDlgButton(page, control, on ? BST_CHECKED : BST_UNCHECKED);
    }
    CheckDlgButton(page, POINTER_OPTION_CHECK, shown.DragPanEnabled ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(page, POINTER_OPTION2_CHECK, shown.DragPanInverted ? BST_CHECKED : BST_UNCHECKED);
    // Comes after the checks are set, because it reads the state of the first one.
    enable_pointer_option2(page);
    show_hide_key(page, shown);
}

// Takes the checks from the page, but the hide key from the shown copy: the capture dialog's
// result is stored there, and HIDE_KEY_TEXT is only its display.
void read_display_page(HWND page, DisplayPageValues& v) {
    const TerminalConfig& shown = *g_sheet->shown;
    v = DisplayValuesFromConfig(shown);
    // A missing check gives none here, replacing the shown value, while the scroll bar settings
    // below keep theirs when their check is missing.
    v.two_colour = has(page, TWO_COLOUR_CHECK)
                       ? std::optional<std::uint8_t>(IsDlgButtonChecked(page, TWO_COLOUR_CHECK) == BST_CHECKED ? 1 : 0)
                       : std::nullopt;
    // Choices the browser setting locks keep the shown values: they were
    // neither filled nor changeable.
    if (!scroll_choices_locked(shown)) {
        if (has(page, VERTICAL_SCROLL_CHECK))
            v.vertical_scroll = IsDlgButtonChecked(page, VERTICAL_SCROLL_CHECK) == BST_CHECKED ? 1 : 0;
        if (has(page, HORIZONTAL_SCROLL_CHECK))
            v.horizontal_scroll = IsDlgButtonChecked(page, HORIZONTAL_SCROLL_CHECK) == BST_CHECKED ? 1 : 0;
    }
    v.pointer_option = has(page, POINTER_OPTION_CHECK)
                           ? std::optional<std::uint8_t>(IsDlgButtonChecked(page, POINTER_OPTION_CHECK) == BST_CHECKED)
                           : std::nullopt;
    v.pointer_option2 = has(page, POINTER_OPTION2_CHECK)
                            ? std::optional<std::uint8_t>(IsDlgButtonChecked(page, POINTER_OPTION2_CHECK) == BST_CHECKED)
                            : std::nullopt;
}

// ---- Sounds page.

std::u16string sound_shown(const char (&field)[50]) {
    // The field may use all 50 bytes without a terminator, so the length is bounded by the field's
    // size.
    const std::u16string name = ansi_to_text(std::string(field, strnlen(field, sizeof field)));
    return name.empty() ? std::u16string(DEFAULT_SOUND) : name;
}

// The reverse of sound_shown. The cut at 49 is one less than the size of the 50-byte configuration
// fields, which need a closing zero.
std::string sound_recorded(const std::u16string& text) {
    return text == DEFAULT_SOUND ? std::string() : text_to_ansi(text, 49);
}

void fill_sounds_page(HWND page, const TerminalConfig& shown) {
    CheckDlgButton(page, QUIET_MODE_CHECK, shown.BeepsOff ? BST_CHECKED : BST_UNCHECKED);
    // The check shows only whether the count is zero; read_sounds_page has to bring back a count
    // above one.
    CheckDlgButton(page, MESSAGE_TONES_CHECK, shown.MessageBeepCount ? BST_CHECKED : BST_UNCHECKED);
    add_items(page, MESSAGE_BEEP_COMBO, SOUND_NAMES, std::size(SOUND_NAMES));
    add_items(page, ERROR_BEEP_COMBO, SOUND_NAMES, std::size(SOUND_NAMES));
    // The lists must be filled before this. A configured name outside SOUND_NAMES is added to its
    // combo and selected.
    select_text(page, MESSAGE_BEEP_COMBO, sound_shown(shown.MessageBeepSound));
    select_text(page, ERROR_BEEP_COMBO, sound_shown(shown.ErrorBeepSound));
}

void read_sounds_page(HWND page, SoundsPageValues& v) {
    const TerminalConfig& shown = *g_sheet->shown;
    v = SoundsValuesFromConfig(shown);
    if (has(page, QUIET_MODE_CHECK)) v.quiet = IsDlgButtonChecked(page, QUIET_MODE_CHECK) == BST_CHECKED ? 1 : 0;
    if (has(page, MESSAGE_TONES_CHECK)) {
        // A count above one that the check still shows stays as it was.
        const bool on = IsDlgButtonChecked(page, MESSAGE_TONES_CHECK) == BST_CHECKED;
        // With a shown count of 3, a checked box gives 3 and a cleared one 0. With a shown count
        // of 0, checking the box gives 1.
        v.message_tones = on ? (shown.MessageBeepCount ? shown.MessageBeepCount : 1) : 0;
    }
    if (has(page, MESSAGE_BEEP_COMBO)) v.message_sound = sound_recorded(GetDlgItemText(page, MESSAGE_BEEP_COMBO));
    if (has(page, ERROR_BEEP_COMBO)) v.error_sound = sound_recorded(GetDlgItemText(page, ERROR_BEEP_COMBO));
}

// Sounds one beep with the chosen name put into the live configuration for
// a moment.
void test_sound(HWND page, int combo, UINT label, char (TerminalConfigImage::*field)[50], void (*play)()) {
    const std::u16string text = GetDlgItemText(page, combo);
    // The beep is played from the live configuration, so without one there is no place to put the
    // chosen name.
    if (text.empty() || !pConfig) return;
    SetDlgItemText(page, SOUND_TEST_TEXT, LoadResourceString(label).value_or(u"").c_str());
    // Paints the label now, before the beep is played and the wait begins.
    UpdateWindow(page);
    char saved[50];
    // Keeps all 50 bytes, including those after the terminator, so the field is put back exactly
    // as it was.
    std::memcpy(saved, pConfig->*field, sizeof saved);
    const std::string name = sound_recorded(text);
    // Clears the whole field first, so a short name is not followed by the rest of a longer one.
    // For "<default>" the name is empty and the field stays all zero while the beep plays.
    std::memset(pConfig->*field, 0, sizeof saved);
    // Copies at most 49 bytes, so the last byte keeps the zero from the memset and the name is
    // always terminated.
    std::memcpy(pConfig->*field, name.data(), std::min(name.size(), sizeof saved - 1));
    play();
    // Put back before the wait: system events are handled during it, and code they run must not
    // find the test name in the live configuration.
    std::memcpy(pConfig->*field, saved, sizeof saved);
    WaitHandlingSystemEvents(1000);
}

// ---- Printer page and dialog.

std::u16string model_name(std::uint32_t code) {
    // A code the table lacks is shown as "User Defined", so the combo always gets a text.
    for (const PrinterModelName& model : PRINTER_MODELS)
        if (model.code == code) return model.name;
    return u"User Defined";
}

// None when the text is no name from the table; printer_model_changed then leaves the working
// settings alone.
std::optional<std::uint32_t> model_code(const std::u16string& name) {
    for (const PrinterModelName& model : PRINTER_MODELS)
        if (name == model.name) return model.code;
    return std::nullopt;
}

// Fills (fill) and selects the working values in a page or dialog 190.
void show_printer_values(HWND window, bool fill) {
    // Shows the serial printer's working settings, not a configuration. Apply_printer_settings
    // therefore has to load the wanted configuration before a window is filled from here.
    const SerialPrinterSettingsRecord& s = SerialPrinterSettings;
    // The lists are built once, when a window opens. After a model change the page calls with
    // `fill` false and only the selections and values are renewed.
    if (fill) {
        SendDlgItemMessage(window, PRINTER_MODEL_COMBO, CB_RESETCONTENT, 0, 0);
        for (const PrinterModelName& model : PRINTER_MODELS)
            SendDlgItemMessage(window, PRINTER_MODEL_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(model.name));
        SendDlgItemMessage(window, PRINTER_PORT_COMBO, CB_RESETCONTENT, 0, 0);
        for (int port = 1; port <= COM_PORT_COUNT; ++port) {
            // Entries run from "COM1:" to "COM29:"; read_printer_page takes the number out of this
            // form again.
            const std::u16string text = u"COM" + number_text(static_cast<unsigned long>(port)) + u":";
            SendDlgItemMessage(window, PRINTER_PORT_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
        add_items(window, PRINTER_BAUD_COMBO, BAUD_RATES, std::size(BAUD_RATES));
        add_items(window, PRINTER_PARITY_COMBO, PARITY_NAMES, std::size(PARITY_NAMES));
        // The configuration holds 7 or 8 data bits and nothing else.
        const char16_t* bits[] = {u"7", u"8"};
        add_items(window, PRINTER_DATA_BITS_COMBO, bits, std::size(bits));
        const char16_t* stops[] = {u"1", u"2"};
        add_items(window, PRINTER_STOP_BITS_COMBO, stops, std::size(stops));
        SendDlgItemMessage(window, PRINTER_WAKE_UP_EDIT, EM_LIMITTEXT, WAKE_UP_TEXT_LIMIT, 0);
    }
    // port_index counts from zero, so index 0 selects "COM1:". An index past the list, such as 30,
    // becomes "COM31:" and is added by select_text.
    if (has(window, PRINTER_MODEL_COMBO)) select_text(window, PRINTER_MODEL_COMBO, model_name(s.model));
    if (has(window, PRINTER_PORT_COMBO))
        select_text(window, PRINTER_PORT_COMBO, u"COM" + number_text(s.port_index + 1ul) + u":");
    select_text(window, PRINTER_BAUD_COMBO, number_text(s.baud_rate));
    // A parity value other than these four reads "None". The names match PARITY_NAMES, so the
    // selection finds an existing entry.
    const char16_t* parity = s.parity == SERIAL_PARITY_ODD    ? u"Odd"
                             : s.parity == SERIAL_PARITY_EVEN ? u"Even"
                             : s.parity == SERIAL_PARITY_MARK ? u"Mark"
                             : s.parity == SERIAL_PARITY_SPACE ? u"Space"
                                                               : u"None";
    select_text(window, PRINTER_PARITY_COMBO, parity);
    select_text(window, PRINTER_DATA_BITS_COMBO, number_text(s.data_bits));
    select_text(window, PRINTER_STOP_BITS_COMBO, s.stop_bits == SERIAL_TWO_STOP_BITS ? u"2" : u"1");
    // Room for four characters for each wake-up byte and a closing zero.
    char16_t wake_up[SERIAL_WAKE_UP_LIMIT * 4 + 1];
    // The stored length is capped at SERIAL_WAKE_UP_LIMIT, the count the buffer was sized for.
    BytesToEscapedText(wake_up, std::size(wake_up), s.wake_up, std::min<std::uint32_t>(s.wake_up_length, SERIAL_WAKE_UP_LIMIT));
    // EM_LIMITTEXT restricts typing but not text set by the program, so the limit is applied here
    // as well.
    SetDlgItemText(window, PRINTER_WAKE_UP_EDIT, std::u16string(wake_up).substr(0, WAKE_UP_TEXT_LIMIT).c_str());
    CheckDlgButton(window, PRINTER_HARDWARE_FLOW_CHECK, s.check_cts ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(window, PRINTER_SOFTWARE_FLOW_CHECK, s.xon_xoff ? BST_CHECKED : BST_UNCHECKED);
}

// None means that the window has no such control, which differs from a control whose text is
// empty. read_printer_page turns to the dialog's kept values only in the first case.
std::optional<std::u16string> control_text(HWND window, int control) {
    if (!has(window, control)) return std::nullopt;
    return GetDlgItemText(window, control);
}

std::optional<bool> control_check(HWND window, int control) {
    if (!has(window, control)) return std::nullopt;
    return IsDlgButtonChecked(window, control) == BST_CHECKED;
}

void read_printer_page(HWND page, PrinterPageValues& v) {
    // Starts empty, not from the shown copy: a port value left at none is skipped when the page is
    // recorded.
    v = PrinterPageValues{};
    // Taken from the working settings, not from the combo's text; printer_model_changed has
    // already applied a newly chosen model to them.
    v.model = SerialPrinterSettings.model;
    if (has(page, PRINTER_PORT_COMBO)) {
        const std::u16string port = GetDlgItemText(page, PRINTER_PORT_COMBO);
        // Drops "COM" and a closing colon: "COM12:" becomes "12:", then "12", and port 11 is
        // recorded. A text of three characters or fewer leaves the port at none.
        std::u16string digits = port.size() > 3 ? port.substr(3) : u"";
        if (!digits.empty() && digits.back() == u':') digits.pop_back();
        // The range 1 to 256 becomes 0 to 255 after the subtraction, which just fits the byte.
        if (const std::optional<int> n = ParsePageNumber(digits, 1, 256)) v.port = static_cast<std::uint8_t>(*n - 1);
    }
    // For the other models the port values stay none; they are taken only for a user-defined
    // printer.
    if (v.model != PRINTER_MODEL_USER_DEFINED) return;
    const PrinterSettingsDialogState& saved = printer_dialog;
    // The page's own control comes first, even when it is empty. Then comes the text kept by the
    // settings dialog, provided it was confirmed, and otherwise none.
    auto text = [&](int control, const std::u16string& kept) -> std::optional<std::u16string> {
        if (auto t = control_text(page, control)) return t;
        if (saved.confirmed) return kept;
        return std::nullopt;
    };
    // The same order for the flags. `kept` can itself be none when the dialog had no such check.
    auto check = [&](int control, const std::optional<bool>& kept) -> std::optional<bool> {
        if (auto c = control_check(page, control)) return c;
        if (saved.confirmed) return kept;
        return std::nullopt;
    };
    PrinterPortTexts texts;
    texts.baud = text(PRINTER_BAUD_COMBO, saved.baud);
    texts.parity = text(PRINTER_PARITY_COMBO, saved.parity);
    texts.data_bits = text(PRINTER_DATA_BITS_COMBO, saved.data_bits);
    texts.stop_bits = text(PRINTER_STOP_BITS_COMBO, saved.stop_bits);
    texts.wake_up = text(PRINTER_WAKE_UP_EDIT, saved.wake_up);
    texts.hardware_flow = check(PRINTER_HARDWARE_FLOW_CHECK, saved.hardware_flow);
    texts.software_flow = check(PRINTER_SOFTWARE_FLOW_CHECK, saved.software_flow);
    PrinterPortValuesFromTexts(texts, v);
}

void printer_model_changed(HWND page) {
    const std::optional<std::uint32_t> code = model_code(GetDlgItemText(page, PRINTER_MODEL_COMBO));
    if (!code) return;
    TerminalConfig& shown = *g_sheet->shown;
    // The chosen type is in the shown copy only while the working settings are computed. It must
    // go back, because recording compares the page's model with the shown copy to notice a change.
    const std::uint32_t kept = shown.PrinterType;
    shown.PrinterType = *code;
    Apply_printer_settings(shown);
    shown.PrinterType = kept;
    // The 1 in wparam tells the page's WM_APP branch to renew the values without rebuilding the
    // lists, the model list included.
    PostMessage(page, WM_APP, 1, 0);
}

// The object holds no data of its own: what the user confirms goes to printer_dialog, so one
// static instance can serve each opening.
class CPrinterSettingsDlg : public CDialogObject {
public:
    INT_PTR OnDialogMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM) override {
        switch (message) {
        case WM_INITDIALOG:
            // Enabled whatever the model is; on the printer page the same controls depend on it.
            Enable_printer_port_controls(dialog, true);
            // Filling is posted, so it runs after WM_INITDIALOG has been handled.
            PostMessage(dialog, WM_APP, 0, 0);
            return 1;
        case WM_APP: {
            // The working settings go in first and supply what the kept state does not cover.
            // Values confirmed earlier are then laid over them, so they win over the working ones.
            show_printer_values(dialog, true);
            const PrinterSettingsDialogState& s = printer_dialog;
            if (s.confirmed) {
                select_text(dialog, PRINTER_BAUD_COMBO, s.baud);
                select_text(dialog, PRINTER_PARITY_COMBO, s.parity);
                select_text(dialog, PRINTER_DATA_BITS_COMBO, s.data_bits);
                select_text(dialog, PRINTER_STOP_BITS_COMBO, s.stop_bits);
                SetDlgItemText(dialog, PRINTER_WAKE_UP_EDIT, s.wake_up.c_str());
                // The flags are optional: one that was never read from a check leaves the working
                // value in place.
                if (s.hardware_flow) CheckDlgButton(dialog, PRINTER_HARDWARE_FLOW_CHECK, *s.hardware_flow ? BST_CHECKED : BST_UNCHECKED);
                if (s.software_flow) CheckDlgButton(dialog, PRINTER_SOFTWARE_FLOW_CHECK, *s.software_flow ? BST_CHECKED : BST_UNCHECKED);
            }
            return 1;
        }
        case WM_COMMAND: {
            const int id = static_cast<int>(wparam & 0xFFFF);
            if (id == IDOK || id == PRINTER_SETTINGS_OK) {
                // Written only on this branch, so cancelling keeps what was confirmed before.
                PrinterSettingsDialogState& s = printer_dialog;
                s.confirmed = true;
                s.baud = GetDlgItemText(dialog, PRINTER_BAUD_COMBO).substr(0, 19);
                s.parity = GetDlgItemText(dialog, PRINTER_PARITY_COMBO).substr(0, 19);
                s.data_bits = GetDlgItemText(dialog, PRINTER_DATA_BITS_COMBO).substr(0, 3);
                s.stop_bits = GetDlgItemText(dialog, PRINTER_STOP_BITS_COMBO).substr(0, 3);
                s.wake_up = GetDlgItemText(dialog, PRINTER_WAKE_UP_EDIT).substr(0, 103);
                // Without the check the earlier flag stays, instead of being overwritten with
                // none.
                if (has(dialog, PRINTER_HARDWARE_FLOW_CHECK)) s.hardware_flow = control_check(dialog, PRINTER_HARDWARE_FLOW_CHECK);
                if (has(dialog, PRINTER_SOFTWARE_FLOW_CHECK)) s.software_flow = control_check(dialog, PRINTER_SOFTWARE_FLOW_CHECK);
                EndDialog(dialog, IDOK);
                return 1;
            }
            if (id == IDCANCEL) {
                EndDialog(dialog, 0);
                return 1;
            }
            return 0;
        }
        default:
            return 0;
        }
    }
};
CPrinterSettingsDlg printer_settings_dialog;

// WM_NOTIFY's code, 0 for another message.
UINT notify_code(UINT message, LPARAM lparam) {
    // Zero matches neither PSN_APPLY nor PSN_RESET, so other messages fall through the tests in
    // the page procedures.
    if (message != WM_NOTIFY || !lparam) return 0;
    return reinterpret_cast<const NMHDR*>(lparam)->code;
}

}  // namespace

void Enable_printer_port_controls(HWND window, bool enable) {
    // Covers the button that opens the settings dialog as well as the port controls. Those the
    // window lacks are skipped, so the page and the dialog can share this function.
    for (const int control : {PRINTER_BAUD_COMBO, PRINTER_PARITY_COMBO, PRINTER_DATA_BITS_COMBO, PRINTER_STOP_BITS_COMBO,
                              PRINTER_WAKE_UP_EDIT, PRINTER_HARDWARE_FLOW_CHECK, PRINTER_SOFTWARE_FLOW_CHECK,
                              PRINTER_SETTINGS_BUTTON})
        if (const HWND c = GetDlgItem(window, control)) EnableWindow(c, enable);
}

INT_PTR Show_printer_settings_dialog(HWND page) {
    return ShowObjectDialog(page, PRINTER_SETTINGS_DIALOG, &printer_settings_dialog, GetResourceModule());
}

const PrinterSettingsDialogState& PrinterSettingsDialogSaved() { return printer_dialog; }
void ResetPrinterSettingsDialogForTesting() { printer_dialog = PrinterSettingsDialogState{}; }

void Fill_font_list(HWND combo) {
    // select_text addresses a control by its parent window and identifier, so both are taken from
    // the combo.
    const HWND page = GetParent(combo);
    const int id = GetDlgCtrlID(combo);
    SendMessage(combo, CB_RESETCONTENT, 0, 0);
    // Only fixed-pitch faces keep the columns of a terminal screen in line;
    // a proportional face already chosen is still shown (added when selected).
    for (const QString& family : QFontDatabase::families()) {
        if (!QFontDatabase::isFixedPitch(family)) continue;
        const std::u16string name(reinterpret_cast<const char16_t*>(family.utf16()), static_cast<std::size_t>(family.size()));
        SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    std::string face;
    // Also works with no sheet open: the configured face is then left out and the default face is
    // selected.
    if (g_sheet && g_sheet->shown)
        face.assign(g_sheet->shown->ScreenFontFace, strnlen(g_sheet->shown->ScreenFontFace, sizeof g_sheet->shown->ScreenFontFace));
    if (face.empty()) face.assign(Default_face_name, strnlen(Default_face_name, sizeof Default_face_name));
    if (!face.empty()) {
        select_text(page, id, ansi_to_text(face));
        return;
    }
    // No face configured and no default installed: the box shows the face
    // the screen draws with rather than nothing.
    const QString drawn = ResolveScreenFace(std::u16string());
    if (drawn.isEmpty()) return;
    const std::u16string text(reinterpret_cast<const char16_t*>(drawn.utf16()), static_cast<std::size_t>(drawn.size()));
    // Remembered only on this path. read_font_page needs it to tell a face the user picked from
    // one the box showed for lack of a configured one.
    if (g_sheet) g_sheet->face_drawn = text;
    select_text(page, id, text);
}

INT_PTR Font_page_proc(HWND page, UINT message, WPARAM, LPARAM lparam) {
    if (!g_sheet) return 0;
    switch (message) {
    case WM_INITDIALOG:
        // The page is filled from the posted message, after its initialisation has been handled.
        PostMessage(page, WM_APP, 0, 0);
        return 1;
    case WM_APP:
        fill_font_page(page, *g_sheet->shown);
        return 1;
    case WM_COMMAND:
        changed(page);
        return 0;
    default:
        break;
    }
    if (notify_code(message, lparam) == PSN_APPLY) {
        FontPageValues values;
        if (!read_font_page(page, values)) return PSNRET_INVALID;
        // Only kept here. If another page refuses OK, a later PSN_APPLY simply replaces it.
        g_sheet->font = values;
    }
    return 0;
}

INT_PTR Display_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!g_sheet) return 0;
    switch (message) {
    case WM_INITDIALOG:
        PostMessage(page, WM_APP, 0, 0);
        return 1;
    case WM_APP:
        fill_display_page(page, *g_sheet->shown);
        return 1;
    case WM_COMMAND: {
        const int id = static_cast<int>(wparam & 0xFFFF);
        if (id == HIDE_KEY_BUTTON) {
            TerminalConfig& shown = *g_sheet->shown;
            int key = shown.HotKey2Vk > 255 ? -1 : static_cast<int>(shown.HotKey2Vk);
            BYTE modifier = shown.HotKey2Modifiers;
            CaptureKeyDialog(page, GetResourceModule(), u"Hide Keyboard Key", &key, &modifier);
            shown.HotKey2Vk = static_cast<std::uint32_t>(key);
            shown.HotKey2Modifiers = modifier;
            show_hide_key(page, shown);
            return 1;
        }
        // The second option follows the first at once, before the sheet is told of the change.
        if (id == POINTER_OPTION_CHECK) enable_pointer_option2(page);
        changed(page);
        return 0;
    }
    default:
        break;
    }
    // The values come from check states and the shown copy, so there is nothing to refuse and this
    // page does not return PSNRET_INVALID.
    if (notify_code(message, lparam) == PSN_APPLY) {
        DisplayPageValues values;
        read_display_page(page, values);
        g_sheet->display = values;
    }
    return 0;
}

INT_PTR Sounds_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!g_sheet) return 0;
    switch (message) {
    case WM_INITDIALOG:
        PostMessage(page, WM_APP, 0, 0);
        return 1;
    case WM_APP:
        fill_sounds_page(page, *g_sheet->shown);
        return 1;
    case WM_COMMAND:
        if ((wparam & 0xFFFF) == SOUND_TEST_BUTTON) {
            // Each combo's sound is played as its own beep, under its own label.
            test_sound(page, ERROR_BEEP_COMBO, 1, &TerminalConfigImage::ErrorBeepSound, PlayErrorBeep);
            test_sound(page, MESSAGE_BEEP_COMBO, 76, &TerminalConfigImage::MessageBeepSound, PlayMessageBeep);
            // Clears the label only after both beeps and their waits are over.
            SetDlgItemText(page, SOUND_TEST_TEXT, u"");
            return 1;
        }
        changed(page);
        return 0;
    default:
        break;
    }
    if (notify_code(message, lparam) == PSN_APPLY) {
        SoundsPageValues values;
        read_sounds_page(page, values);
        g_sheet->sounds = values;
    }
    return 0;
}

INT_PTR Printer_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!g_sheet) return 0;
    switch (message) {
    case WM_INITDIALOG:
        // Loads the shown copy into the working settings before the posted fill reads them. Those
        // settings are shared with the rest of the program, so PSN_APPLY and PSN_RESET below put
        // the live ones back.
        Apply_printer_settings(*g_sheet->shown);
        PostMessage(page, WM_APP, 0, 0);
        return 1;
    case WM_APP:
        // wparam is 0 for the first fill and 1 after a model change.
        show_printer_values(page, wparam == 0);
        Enable_printer_port_controls(page, SerialPrinterSettings.model == PRINTER_MODEL_USER_DEFINED);
        return 1;
    case WM_COMMAND: {
        const int id = static_cast<int>(wparam & 0xFFFF);
        const int code = static_cast<int>((wparam >> 16) & 0xFFFF);
        if (id == PRINTER_MODEL_COMBO && code == CBN_SELCHANGE) {
            printer_model_changed(page);
            changed(page);
            return 1;
        }
        if (id == PRINTER_SETTINGS_BUTTON) {
            Show_printer_settings_dialog(page);
            return 1;
        }
        changed(page);
        return 0;
    }
    default:
        break;
    }
    switch (notify_code(message, lparam)) {
    case PSN_APPLY: {
        PrinterPageValues values;
        // Must come before the live settings are put back: the model is read from the working
        // settings, which would already hold the live model afterwards.
        read_printer_page(page, values);
        g_sheet->printer = values;
        Apply_printer_settings(*g_sheet->live);
        return PSNRET_NOERROR;
    }
    case PSN_RESET:
        // Cancelling undoes what opening the page and choosing models did to the working settings.
        Apply_printer_settings(*g_sheet->live);
        return 0;
    default:
        return 0;
    }
}

INT_PTR ShowLocalSettingsSheet(HWND owner, DWORD pages, int, int profile) {
    SheetContext context;
    context.shown = &HostLocalConfig;
    context.reference = &HostBaseConfig;
    context.live = &live_config();
    context.web = HostProfileIsWeb(profile);
    g_sheet = &context;

    PROPSHEETHEADER header;
    header.owner = owner;
    const std::u16string name = GetHostProfileDisplayName(profile);
    std::optional<std::u16string> title;
    // The caption is looked for in the resource module first, then through LoadResourceString, and
    // the literal below is the last resort, so the host's name is never shown alone.
    if (const HMODULE module = GetResourceModule()) title = LoadModuleString(module, LOCAL_SETTINGS_CAPTION_STRING);
    if (!title) title = LoadResourceString(LOCAL_SETTINGS_CAPTION_STRING);
    header.caption = name + u" " + title.value_or(u"Local Settings");
    const struct {
        DWORD bit;
        UINT template_id;
        DLGPROC proc;
    } table[] = {{LOCAL_PAGE_FONT, FONT_PAGE_TEMPLATE, Font_page_proc},
                 {LOCAL_PAGE_DISPLAY, DISPLAY_PAGE_TEMPLATE, Display_page_proc},
                 {LOCAL_PAGE_SOUNDS, SOUNDS_PAGE_TEMPLATE, Sounds_page_proc},
                 {LOCAL_PAGE_PRINTER, PRINTER_PAGE_TEMPLATE, Printer_page_proc}};
    for (const auto& entry : table) {
        // Table order is page order. Bits of the page word that match no entry are ignored.
        if (!(pages & entry.bit)) continue;
        PROPSHEETPAGE page;
        page.module = GetResourceModule();
        page.template_id = entry.template_id;
        page.proc = entry.proc;
        header.pages.push_back(page);
    }
    // With no page selected there is no sheet to show, and the result equals a cancel: nothing is
    // recorded.
    const INT_PTR result = header.pages.empty() ? 0 : PropertySheet(header);
    if (result > 0) {
        // Every page records; one left out or never opened as if left unchanged.
        const TerminalConfig& shown = *context.shown;
        const TerminalConfig& reference = *context.reference;
        const LocalSettingsSink sink = DefaultLocalSettingsSink();
        RecordFontPage(context.font.value_or(FontValuesFromConfig(shown)), reference, shown, sink);
        RecordDisplayPage(context.display.value_or(DisplayValuesFromConfig(shown)), reference, shown, sink);
        RecordSoundsPage(context.sounds.value_or(SoundsValuesFromConfig(shown)), reference, shown, sink);
        // The printer page was not opened, so the working settings do not come from the shown
        // copy. It is applied just long enough to read the values an untouched page would give,
        // and then the live settings return.
        if (!context.printer) {
            Apply_printer_settings(shown);
            context.printer = PrinterValuesFromWorkingSettings();
            Apply_printer_settings(*context.live);
        }
        RecordPrinterPage(*context.printer, reference, shown, sink);
    }
    // `context` ends with this function, so the pointer is cleared on the way out, after the
    // recording.
    g_sheet = nullptr;
    return result;
}

int EditHostLocalSettings(HWND owner, DWORD pages, int profile) {
    // Returns before the difference file is read or a recording is begun.
    if (profile < 0) return 0;
    const std::string folder = GetConfigurationFolder();
    LoadHostDffs(folder.c_str(), HOST_DIFFS_FILE_NAME);
    // Has to come before the sheet, because the sheet appends its settings to the record begun
    // here.
    BeginHostDiffRecording(profile);
    const INT_PTR result = ShowLocalSettingsSheet(owner, pages, 0, profile);
    // A negative sheet result becomes 0, so callers see a cancel and a failure alike.
    const int written = result > 0 ? static_cast<int>(result) : 0;
    // Called after a cancel too, with 0, so each begun recording is also ended.
    EndHostDiffRecording(folder.c_str(), HOST_DIFFS_FILE_NAME, written);
    return written;
}
