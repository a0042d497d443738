#pragma once
// The local settings sheet: up to four pages (font, display and input,
// sounds, printer) that change one host profile's settings on this device
// only, kept as that host's difference record in HostDffs.bin
// (host_diff_recorder.h). The pages show the "shown" copy (HostLocalConfig:
// the terminal configuration, the host's configuration and its local
// differences) and compare with the "reference" copy (HostBaseConfig:
// without the local differences).
//
// At OK every page records, also one the sheet left out or the user never
// opened (from the shown copy, as if left unchanged): the host's record is
// rebuilt from nothing, so a page that did not record would lose the host's
// differences of its settings. A setting that differs from the reference is
// recorded; one that only differs from the shown copy marks the record
// changed, so a value set back disappears.
//
// The page values and their recording are plain functions below; the pages
// move values between their controls and these records.
//
// User-interface thread only; one sheet at a time.

#include "platform/dynamic_library.h"
#include "platform/ui/dialog_keys.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct TerminalConfig;

// Page bits of the page word, and their templates.
constexpr DWORD LOCAL_PAGE_FONT = 0x100000;
constexpr DWORD LOCAL_PAGE_DISPLAY = 0x80000;
constexpr DWORD LOCAL_PAGE_SOUNDS = 0x10000;
constexpr DWORD LOCAL_PAGE_PRINTER = 0x80000000;
constexpr UINT FONT_PAGE_TEMPLATE = 129;
constexpr UINT DISPLAY_PAGE_TEMPLATE = 130;
constexpr UINT SOUNDS_PAGE_TEMPLATE = 122;
constexpr UINT PRINTER_PAGE_TEMPLATE = 131;
constexpr UINT PRINTER_SETTINGS_DIALOG = 190;
constexpr UINT LOCAL_SETTINGS_CAPTION_STRING = 49;

// Controls. Font page.
constexpr int FONT_FACE_COMBO = 1009;
constexpr int FONT_SIZE_COMBO = 1008;
constexpr int FONT_WEIGHT_COMBO = 1010;
constexpr int SCREEN_VALUE_205_EDIT = 1113;
constexpr int SCREEN_VALUE_206_EDIT = 1114;
constexpr int SCREEN_VALUE_207_EDIT = 1115;
constexpr int SCREEN_VALUE_208_EDIT = 1116;
// Display and input page.
constexpr int TWO_COLOUR_CHECK = 1034;
constexpr int VERTICAL_SCROLL_CHECK = 1089;
constexpr int HORIZONTAL_SCROLL_CHECK = 1090;
constexpr int POINTER_OPTION_CHECK = 1092;
constexpr int POINTER_OPTION2_CHECK = 1341;
constexpr int HIDE_KEY_TEXT = 1129;
constexpr int HIDE_KEY_BUTTON = 1138;
// Sounds page.
constexpr int QUIET_MODE_CHECK = 1043;
constexpr int MESSAGE_TONES_CHECK = 1107;
constexpr int MESSAGE_BEEP_COMBO = 1080;
constexpr int ERROR_BEEP_COMBO = 1081;
constexpr int SOUND_TEST_BUTTON = 1060;
constexpr int SOUND_TEST_TEXT = 1001;
// Printer page and dialog 190.
constexpr int PRINTER_MODEL_COMBO = 1070;
constexpr int PRINTER_PORT_COMBO = 1017;
constexpr int PRINTER_BAUD_COMBO = 1001;
constexpr int PRINTER_PARITY_COMBO = 1003;
constexpr int PRINTER_DATA_BITS_COMBO = 1002;
constexpr int PRINTER_STOP_BITS_COMBO = 1004;
constexpr int PRINTER_WAKE_UP_EDIT = 1141;
constexpr int PRINTER_HARDWARE_FLOW_CHECK = 1143;
constexpr int PRINTER_SOFTWARE_FLOW_CHECK = 1153;
constexpr int PRINTER_SETTINGS_BUTTON = 1159;
constexpr int PRINTER_SETTINGS_OK = 1155;

// The wake-up string as the page takes it, in characters.
constexpr std::size_t WAKE_UP_TEXT_LIMIT = 50;

// What each page records, in the commands' own value forms.
struct FontPageValues {
    std::string face;                     // multibyte; empty: the default screen font
    int size = 0;                         // 1-255
    std::optional<std::uint32_t> weight;  // none: the combo matched no entry
    int screen_values[4] = {};            // commands 205, 207, 206, 208; 0-255
};
struct DisplayPageValues {
    std::optional<std::uint8_t> two_colour;  // when the page has the check
    std::uint8_t vertical_scroll = 0;        // the settings (the commands carry the inverse)
    std::uint8_t horizontal_scroll = 0;
    std::optional<std::uint8_t> pointer_option;
    std::optional<std::uint8_t> pointer_option2;
    std::uint32_t hide_key = 0;  // 0xFFFFFFFF or above 255: unassigned
    std::uint8_t hide_modifier = 0;
};
struct SoundsPageValues {
    std::uint8_t quiet = 0;
    std::uint8_t message_tones = 0;
    std::string message_sound;  // multibyte; "<default>" already made empty
    std::string error_sound;
};
struct PrinterPageValues {
    std::uint32_t model = 0;
    std::optional<std::uint8_t> port;
    // User-defined port values; none: skipped.
    std::optional<std::uint32_t> baud;
    std::optional<std::uint8_t> parity;     // 0 none, 1 odd, 2 even, 3 mark, 4 space; recorded as its letter
    std::optional<std::uint8_t> data_bits;  // recorded as the configuration's flag: 8 or 7
    std::optional<std::uint8_t> two_stop_bits;
    std::optional<std::string> wake_up;  // escaped text, multibyte
    std::optional<char> flow;            // 'B', 'H', 'S' or 'N'
};

// The port values of a user-defined printer as texts and flags, from the
// page's controls or, for controls it lacks, from the confirmed printer
// settings dialog; none: neither has it.
struct PrinterPortTexts {
    std::optional<std::u16string> baud, parity, data_bits, stop_bits, wake_up;
    std::optional<bool> hardware_flow, software_flow;
};
// Turns the texts into the values recorded: parity "Odd" 1, "Even" 2,
// "Mark" 3, "Space" 4, any other 0; stop bits "1" 0, any other 1; flow 'B',
// 'H', 'S', 'N' (from the flags given, the other one counting as off). A
// baud rate or data-bit count that is not a number is skipped.
void PrinterPortValuesFromTexts(const PrinterPortTexts& texts, PrinterPageValues& values);

// The values a page shows for the shown copy, as OK would take them from a
// page left unchanged. The printer values come from the serial printer's
// working settings, as the page shows them after Apply_printer_settings.
FontPageValues FontValuesFromConfig(const TerminalConfig& shown);
DisplayPageValues DisplayValuesFromConfig(const TerminalConfig& shown);
SoundsPageValues SoundsValuesFromConfig(const TerminalConfig& shown);
PrinterPageValues PrinterValuesFromWorkingSettings();

// Where recorded settings go: by default AppendHostDiffRecord and
// MarkLocalSettingsChanged.
struct LocalSettingsSink {
    std::function<void(std::uint8_t command, const std::string& value)> append;
    std::function<void()> mark_changed;
};
LocalSettingsSink DefaultLocalSettingsSink();

// The rule of every page for each of its settings (see the header).
void RecordFontPage(const FontPageValues& values, const TerminalConfig& reference, const TerminalConfig& shown,
                    const LocalSettingsSink& sink);
void RecordDisplayPage(const DisplayPageValues& values, const TerminalConfig& reference, const TerminalConfig& shown,
                       const LocalSettingsSink& sink);
void RecordSoundsPage(const SoundsPageValues& values, const TerminalConfig& reference, const TerminalConfig& shown,
                      const LocalSettingsSink& sink);
void RecordPrinterPage(const PrinterPageValues& values, const TerminalConfig& reference, const TerminalConfig& shown,
                       const LocalSettingsSink& sink);

// Command 176's text for a hide key: "<A>", "<C>" or "<S>" for modifier 18,
// 17 or 16, then "<0x%02X>"; an unassigned key reads "<0x00>" (key 0
// matches no key).
std::string HideKeyCommandText(std::uint32_t key, std::uint8_t modifier);

// A number typed into a page: digits only (blanks around them allowed),
// within [low, high]; nothing otherwise.
std::optional<int> ParsePageNumber(const std::u16string& text, int low, int high);

// ---- The sheet and its dialogs (local_settings_pages.cpp).

// The editing session of one host whose shown and reference copies were
// loaded (ReloadHostConfig): reads HostDffs.bin, records the sheet's settings
// as the host's new record and writes the file when the sheet closed with OK.
// Positive when it did, 0 when cancelled or for a negative profile.
int EditHostLocalSettings(HWND owner, DWORD pages, int profile);

// Shows the sheet for `profile` over the shown and reference copies loaded
// by ReloadHostConfig and records at OK. Positive when closed with OK, 0 or
// less when cancelled.
INT_PTR ShowLocalSettingsSheet(HWND owner, DWORD pages, int reserved, int profile);

// Enables or disables the printer port controls that `window` has.
void Enable_printer_port_controls(HWND window, bool enable);
// Runs the printer settings dialog (190) owned by `page`.
INT_PTR Show_printer_settings_dialog(HWND page);
// Fills a combo with the display's fixed-pitch font faces and selects the
// shown copy's face (the default screen font when it is empty).
void Fill_font_list(HWND combo);

INT_PTR Font_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR Display_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR Sounds_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR Printer_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);

// What the printer settings dialog kept when it was last confirmed; it
// outlives the sheet and stands in for port controls a page lacks.
struct PrinterSettingsDialogState {
    bool confirmed = false;
    std::u16string baud, parity, data_bits, stop_bits, wake_up;
    std::optional<bool> hardware_flow, software_flow;
};
const PrinterSettingsDialogState& PrinterSettingsDialogSaved();
void ResetPrinterSettingsDialogForTesting();
