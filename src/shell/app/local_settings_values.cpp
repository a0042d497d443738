// The local settings pages' values and their recording (see
// local_settings.h). No Qt: the pages only move values between their
// controls and these records.
#include "shell/app/local_settings.h"

#include "devices/serial_printer_settings.h"
#include "foundation/code_page_system.h"
#include "foundation/escaped_text.h"
#include "foundation/host_diff_recorder.h"
#include "foundation/terminal_config.h"
#include "devices/printer_settings.h"
#include "session/session_values.h"

#include <cstdio>
#include <cstring>

namespace {

// DefaultLocalSettingsSink adds this group number to each record, so the Record functions pass
// command numbers alone.
constexpr std::uint8_t GROUP_GENERAL = 0;
// Largest key code HideKeyCommandText writes as it is; a higher one is written as key 0.
constexpr std::uint32_t UNASSIGNED_KEY_LIMIT = 255;

// A text field of a record, up to its first 0 (the field may lack one).
template <std::size_t N>
std::string field_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Only the low 8 bits survive, so 256 becomes the same byte as 0 and the two compare equal in
// record().
std::string byte_value(unsigned value) { return std::string(1, static_cast<char>(value & 0xFF)); }

// Four bytes, lowest first, whatever the machine's own order: 9600 (0x2580) becomes 80 25 00 00.
std::string u32_value(std::uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// A text command's value: the text and its terminating zero.
std::string text_value(const std::string& text) { return text + '\0'; }

// One setting: recorded when it differs from the reference, else the record
// is marked changed when it differs from the shown copy (it shrank).
void record(const LocalSettingsSink& sink, std::uint8_t command, const std::string& value,
            const std::string& reference, const std::string& shown) {
    // Both comparisons work on the encoded bytes, so all three strings must be built by the same
    // helper. With reference 5 and shown 7, a new value 6 is appended, while 5 appends nothing and
    // only marks the change, since a setting back at its reference needs no record. With all three
    // at 5 nothing happens. A sink callback left empty is skipped.
    if (value != reference) {
        if (sink.append) sink.append(command, value);
    } else if (value != shown) {
        if (sink.mark_changed) sink.mark_changed();
    }
}

// The combined case is tested first; otherwise hardware and software together would come out as
// 'H'.
char flow_letter(bool hardware, bool software) {
    if (hardware && software) return 'B';
    if (hardware) return 'H';
    if (software) return 'S';
    return 'N';
}

// The wake-up text the way the page shows it: escaped from its bytes, so
// "(1B)" and "<1B>" are the same string.
std::string canonical_wake_up(const std::string& text) {
    // The conversion is bounded by this buffer, so at most SERIAL_WAKE_UP_LIMIT bytes of the text
    // take part in the comparison.
    std::uint8_t bytes[SERIAL_WAKE_UP_LIMIT];
    const std::size_t n = EscapedTextToBytes(bytes, text.c_str(), sizeof bytes);
    // Room for four characters per byte, the length of "<1B>", and a terminator.
    char16_t shown[SERIAL_WAKE_UP_LIMIT * 4 + 1];
    const int length = BytesToEscapedText(shown, std::size(shown), bytes, n);
    std::string out;
    for (int i = 0; i < length; ++i) out.push_back(static_cast<char>(shown[i]));
    return out;
}

// Command 185's letter for a parity code.
std::string parity_letter(std::uint8_t code) {
    // A code outside the four named ones gives "N", the same as no parity, so the two compare
    // equal.
    switch (code) {
    case SERIAL_PARITY_ODD: return "O";
    case SERIAL_PARITY_EVEN: return "E";
    case SERIAL_PARITY_MARK: return "M";
    case SERIAL_PARITY_SPACE: return "S";
    default: return "N";
    }
}

// Accepts decimal digits with spaces around them and nothing else: " 12 " gives 12, while "",
// "+5", "-5" and "1 2" give no value. The limit is tested after each digit, so a long run of
// digits stops early and cannot overflow: with a limit of 255, "2560" is refused at 256, before
// its last digit is read.
std::optional<long long> parse_unsigned(const std::u16string& text, long long high) {
    std::size_t at = 0;
    while (at < text.size() && text[at] == u' ') ++at;
    std::size_t end = text.size();
    while (end > at && text[end - 1] == u' ') --end;
    if (at == end) return std::nullopt;
    long long value = 0;
    for (std::size_t i = at; i < end; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
        value = value * 10 + (text[i] - u'0');
        if (value > high) return std::nullopt;
    }
    return value;
}

}  // namespace

// The upper bound is enforced during parsing and the lower one here. Since the result never
// exceeds high, the cast to int loses nothing.
std::optional<int> ParsePageNumber(const std::u16string& text, int low, int high) {
    const std::optional<long long> value = parse_unsigned(text, high);
    if (!value || *value < low) return std::nullopt;
    return static_cast<int>(*value);
}

// Builds the text form of the hide key: modifier 17 with key 112 gives "<C><0x70>". A modifier
// other than 16, 17 or 18 adds no prefix. Key 300 is over the limit and gives "<0x00>", still with
// its prefix.
std::string HideKeyCommandText(std::uint32_t key, std::uint8_t modifier) {
    const char* prefix = modifier == 18 ? "<A>" : modifier == 17 ? "<C>" : modifier == 16 ? "<S>" : "";
    if (key > UNASSIGNED_KEY_LIMIT) key = 0;
    // The longest result, such as "<A><0xFF>", takes nine characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%s<0x%02X>", prefix, static_cast<unsigned>(key));
    return text;
}

FontPageValues FontValuesFromConfig(const TerminalConfig& shown) {
    FontPageValues v;
    v.face = field_text(shown.ScreenFontFace);
    if (v.face.empty()) v.face = field_text(Default_face_name);
    v.size = shown.ScreenFontSize;
    // Another weight, 500 for instance, is not copied into the page's value; RecordFontPage skips
    // command 179 when that value is empty.
    if (shown.ScreenFontWeight == 400 || shown.ScreenFontWeight == 700) v.weight = shown.ScreenFontWeight;
    // Left, top, right, bottom: RecordFontPage reads the four values back by the same positions.
    v.screen_values[0] = shown.GlyphInsetLeft;
    v.screen_values[1] = shown.GlyphInsetTop;
    v.screen_values[2] = shown.GlyphInsetRight;
    v.screen_values[3] = shown.GlyphInsetBottom;
    return v;
}

DisplayPageValues DisplayValuesFromConfig(const TerminalConfig& shown) {
    DisplayPageValues v;
    v.two_colour = shown.MonochromeDisplay ? 1 : 0;
    // Held here as the setting itself, 1 for a visible bar; the inversion for the command happens
    // in RecordDisplayPage.
    v.vertical_scroll = shown.ScreenVerticalScrollBar ? 1 : 0;
    v.horizontal_scroll = shown.ScreenHorizontalScrollBar ? 1 : 0;
    v.pointer_option = shown.DragPanEnabled ? 1 : 0;
    v.pointer_option2 = shown.DragPanInverted ? 1 : 0;
    v.hide_key = shown.HotKey2Vk;
    v.hide_modifier = shown.HotKey2Modifiers;
    return v;
}

SoundsPageValues SoundsValuesFromConfig(const TerminalConfig& shown) {
    SoundsPageValues v;
    v.quiet = shown.BeepsOff ? 1 : 0;
    v.message_tones = shown.MessageBeepCount;
    v.message_sound = field_text(shown.MessageBeepSound);
    v.error_sound = field_text(shown.ErrorBeepSound);
    return v;
}

// Reads the global working settings, not a configuration passed in. Model and port are filled for
// every model, the line settings only for the user-defined one, which matches the early return in
// RecordPrinterPage.
PrinterPageValues PrinterValuesFromWorkingSettings() {
    const SerialPrinterSettingsRecord& s = SerialPrinterSettings;
    PrinterPageValues v;
    v.model = s.model;
    v.port = s.port_index;
    if (s.model == PRINTER_MODEL_USER_DEFINED) {
        v.baud = s.baud_rate;
        // A code above SERIAL_PARITY_SPACE is taken as no parity.
        v.parity = s.parity <= SERIAL_PARITY_SPACE ? s.parity : SERIAL_PARITY_NONE;
        v.data_bits = s.data_bits;
        v.two_stop_bits = s.stop_bits == SERIAL_TWO_STOP_BITS ? 1 : 0;
        char16_t text[SERIAL_WAKE_UP_LIMIT * 4 + 1];
        // The stored length is capped at the limit, so a larger one cannot make the conversion
        // read more than SERIAL_WAKE_UP_LIMIT bytes.
        const int n = BytesToEscapedText(text, std::size(text), s.wake_up,
                                         std::min<std::size_t>(s.wake_up_length, SERIAL_WAKE_UP_LIMIT));
        std::string wake_up;
        // Escaping can make the text up to four times longer than its bytes, so it is cut at
        // WAKE_UP_TEXT_LIMIT characters.
        for (int i = 0; i < n && wake_up.size() < WAKE_UP_TEXT_LIMIT; ++i) wake_up.push_back(static_cast<char>(text[i]));
        v.wake_up = wake_up;
        v.flow = flow_letter(s.check_cts != 0, s.xon_xoff != 0);
    }
    return v;
}

// Overwrites only the values whose text is present. A baud rate or data bits text that does not
// parse leaves the earlier value standing, whereas an unknown parity text sets 0.
void PrinterPortValuesFromTexts(const PrinterPortTexts& texts, PrinterPageValues& values) {
    if (texts.baud) {
        // The limit is the largest 32-bit value, so the cast keeps the whole number.
        if (const auto baud = parse_unsigned(*texts.baud, 0xFFFFFFFFll)) values.baud = static_cast<std::uint32_t>(*baud);
    }
    if (texts.parity) {
        const std::u16string& p = *texts.parity;
        values.parity = p == u"Odd" ? 1 : p == u"Even" ? 2 : p == u"Mark" ? 3 : p == u"Space" ? 4 : 0;
    }
    if (texts.data_bits) {
        if (const auto bits = ParsePageNumber(*texts.data_bits, 0, 255)) values.data_bits = static_cast<std::uint8_t>(*bits);
    }
    // Only the exact text "1" means one stop bit; any other text present counts as two.
    if (texts.stop_bits) values.two_stop_bits = *texts.stop_bits == u"1" ? 0 : 1;
    if (texts.wake_up) {
        // Four bytes for each UTF-16 unit kept below, and one more that is held back from the
        // conversion.
        char bytes[WAKE_UP_TEXT_LIMIT * 4 + 1] = {};
        const std::u16string text = texts.wake_up->substr(0, WAKE_UP_TEXT_LIMIT);
        const int n = SystemWideToBytes(SystemAnsiCodePage(), text.data(), static_cast<int>(text.size()), bytes,
                                        static_cast<int>(sizeof bytes) - 1);
        // A conversion that returns zero or less gives an empty string, which still counts as a
        // present wake-up text.
        values.wake_up = std::string(bytes, static_cast<std::size_t>(n > 0 ? n : 0));
    }
    // One text present is enough to set the letter, and the missing one counts as off: software
    // flow alone, when true, gives 'S'.
    if (texts.hardware_flow || texts.software_flow)
        values.flow = flow_letter(texts.hardware_flow.value_or(false), texts.software_flow.value_or(false));
}

LocalSettingsSink DefaultLocalSettingsSink() {
    LocalSettingsSink sink;
    // The size passed on includes the closing zero that text_value adds to text settings.
    sink.append = [](std::uint8_t command, const std::string& value) {
        AppendHostDiffRecord(GROUP_GENERAL, command, reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    };
    sink.mark_changed = [] { MarkLocalSettingsChanged(); };
    return sink;
}

void RecordFontPage(const FontPageValues& v, const TerminalConfig& reference, const TerminalConfig& shown,
                    const LocalSettingsSink& sink) {
    // An empty face means the default screen font, on either side.
    const std::string default_face = field_text(Default_face_name);
    std::string reference_face = field_text(reference.ScreenFontFace);
    if (reference_face.empty()) reference_face = default_face;
    std::string shown_face = field_text(shown.ScreenFontFace);
    if (shown_face.empty()) shown_face = default_face;
    // The new face is cut to 128 characters before it is compared, so the comparison sees what
    // would be recorded.
    record(sink, 177, text_value(v.face.substr(0, 128)), text_value(reference_face), text_value(shown_face));
    record(sink, 178, byte_value(static_cast<unsigned>(v.size)), byte_value(reference.ScreenFontSize),
           byte_value(shown.ScreenFontSize));
    if (v.weight)
        record(sink, 179, u32_value(*v.weight), u32_value(reference.ScreenFontWeight), u32_value(shown.ScreenFontWeight));
    // Not in ascending order because the entries pair with the fields below: 207 goes with the top
    // inset and 206 with the right. Both arrays and screen_values must keep one order.
    const std::uint8_t commands[4] = {205, 207, 206, 208};
    const std::uint8_t TerminalConfigImage::*fields[4] = {&TerminalConfigImage::GlyphInsetLeft, &TerminalConfigImage::GlyphInsetTop,
                                                         &TerminalConfigImage::GlyphInsetRight,
                                                         &TerminalConfigImage::GlyphInsetBottom};
    for (int i = 0; i < 4; ++i)
        record(sink, commands[i], byte_value(static_cast<unsigned>(v.screen_values[i])), byte_value(reference.*fields[i]),
               byte_value(shown.*fields[i]));
}

void RecordDisplayPage(const DisplayPageValues& v, const TerminalConfig& reference, const TerminalConfig& shown,
                       const LocalSettingsSink& sink) {
    // An empty optional means the page supplies no value, so the setting is neither recorded nor
    // marked changed.
    if (v.two_colour)
        record(sink, 171, byte_value(*v.two_colour), byte_value(reference.MonochromeDisplay ? 1 : 0),
               byte_value(shown.MonochromeDisplay ? 1 : 0));
    // The commands carry the inverse of the scroll-bar settings.
    record(sink, 174, byte_value(v.vertical_scroll ? 0 : 1), byte_value(reference.ScreenVerticalScrollBar ? 0 : 1),
           byte_value(shown.ScreenVerticalScrollBar ? 0 : 1));
    record(sink, 175, byte_value(v.horizontal_scroll ? 0 : 1), byte_value(reference.ScreenHorizontalScrollBar ? 0 : 1),
           byte_value(shown.ScreenHorizontalScrollBar ? 0 : 1));
    if (v.pointer_option)
        record(sink, 217, byte_value(*v.pointer_option), byte_value(reference.DragPanEnabled),
               byte_value(shown.DragPanEnabled));
    if (v.pointer_option2)
        record(sink, 218, byte_value(*v.pointer_option2), byte_value(reference.DragPanInverted),
               byte_value(shown.DragPanInverted));
    // Compared as command texts, so keys that are written alike count as equal: 0 and 300 both
    // give "<0x00>" under the same modifier.
    record(sink, 176, text_value(HideKeyCommandText(v.hide_key, v.hide_modifier)),
           text_value(HideKeyCommandText(reference.HotKey2Vk, reference.HotKey2Modifiers)),
           text_value(HideKeyCommandText(shown.HotKey2Vk, shown.HotKey2Modifiers)));
}

void RecordSoundsPage(const SoundsPageValues& v, const TerminalConfig& reference, const TerminalConfig& shown,
                      const LocalSettingsSink& sink) {
    record(sink, 6, byte_value(v.quiet), byte_value(reference.BeepsOff), byte_value(shown.BeepsOff));
    record(sink, 10, byte_value(v.message_tones), byte_value(reference.MessageBeepCount),
           byte_value(shown.MessageBeepCount));
    // The configuration's sound fields are read up to their first zero, so leftover bytes behind
    // it do not count as a difference.
    record(sink, 169, text_value(v.message_sound), text_value(field_text(reference.MessageBeepSound)),
           text_value(field_text(shown.MessageBeepSound)));
    record(sink, 170, text_value(v.error_sound), text_value(field_text(reference.ErrorBeepSound)),
           text_value(field_text(shown.ErrorBeepSound)));
}

void RecordPrinterPage(const PrinterPageValues& v, const TerminalConfig& reference, const TerminalConfig& shown,
                       const LocalSettingsSink& sink) {
    record(sink, 12, byte_value(v.model), byte_value(reference.PrinterType), byte_value(shown.PrinterType));
    // Stands before the model test so that the port is recorded for every model.
    if (v.port) record(sink, 183, byte_value(*v.port), byte_value(reference.SerialPrinterPort), byte_value(shown.SerialPrinterPort));
    // The line settings below belong to the user-defined model; for another model they are left
    // alone even if the page filled them.
    if (v.model != PRINTER_MODEL_USER_DEFINED) return;
    if (v.baud) record(sink, 184, u32_value(*v.baud), u32_value(reference.SerialPrinterBaud), u32_value(shown.SerialPrinterBaud));
    // The configuration reads parity as a letter and data bits as a flag
    // (set: 8, clear: 7); a record in another form would load as something else.
    if (v.parity)
        record(sink, 185, parity_letter(*v.parity), parity_letter(reference.SerialPrinterParity),
               parity_letter(shown.SerialPrinterParity));
    // All three sides are reduced to the flag before comparing, so 7 and 5 both become 0 and count
    // as the same setting.
    if (v.data_bits)
        record(sink, 186, byte_value(*v.data_bits >= 8 ? 1 : 0), byte_value(reference.SerialPrinterDataBits >= 8 ? 1 : 0),
               byte_value(shown.SerialPrinterDataBits >= 8 ? 1 : 0));
    if (v.two_stop_bits)
        record(sink, 187, byte_value(*v.two_stop_bits), byte_value(reference.SerialPrinterTwoStopBits ? 1 : 0),
               byte_value(shown.SerialPrinterTwoStopBits ? 1 : 0));
    // Does not use record() because the compared form and the recorded form differ: the canonical
    // texts decide, but the text as the page holds it is appended. With "<1B>" in the reference,
    // "(1B)" on the page therefore appends nothing.
    if (v.wake_up) {
        // Compared as the page shows them: the same bytes are the same string.
        const std::string value = canonical_wake_up(*v.wake_up);
        // The wake-up text is kept in the configuration's SerialPrinterName field.
        const std::string reference_text = canonical_wake_up(field_text(reference.SerialPrinterName));
        const std::string shown_text = canonical_wake_up(field_text(shown.SerialPrinterName));
        if (value != reference_text) {
            if (sink.append) sink.append(188, text_value(*v.wake_up));
        } else if (value != shown_text) {
            if (sink.mark_changed) sink.mark_changed();
        }
    }
    // The configuration holds two separate flags, so they are merged into the page's single letter
    // before the comparison.
    if (v.flow)
        record(sink, 189, byte_value(static_cast<unsigned char>(*v.flow)),
               byte_value(flow_letter(reference.SerialPrinterHardwareFlow, reference.SerialPrinterSoftwareFlow)),
               byte_value(flow_letter(shown.SerialPrinterHardwareFlow, shown.SerialPrinterSoftwareFlow)));
}
