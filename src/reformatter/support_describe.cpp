// What each supporting, closing and speech-result item says of itself.
#include "reformatter/support_actions.h"

#include "platform/format.h"
#include "platform/text.h"

namespace {

// A description has room for this many characters; the settings are added
// only while enough of it is left.
constexpr std::size_t DESCRIBE_ROOM = 2000;
constexpr std::size_t ROOM_FOR_TTS_SETTINGS = 50;
constexpr std::size_t ROOM_FOR_STT_SETTINGS = 20;

std::u16string wide(const std::string& utf8) { return Utf8ToUtf16(utf8); }

const char16_t* truth(int flag) { return flag ? u"True" : u"False"; }

// The size is compared with the limit first, because the unsigned subtraction would wrap to a huge
// number for a longer text. With 50 needed, a text of 1949 characters still passes and one of 1950
// does not. The length of what is about to be added plays no part.
bool room_left(const std::u16string& text, std::size_t needed) {
    return text.size() < DESCRIBE_ROOM && DESCRIBE_ROOM - text.size() > needed;
}

void add_tts_settings(std::u16string& text, const std::string& persistent, const std::string& temporary) {
    if (!persistent.empty() && room_left(text, ROOM_FOR_TTS_SETTINGS))
        text += u", Settings: \"" + wide(persistent) + u"\"";
    // This check measures the text with the persistent settings already in it, so long persistent
    // settings can leave no room for the temporary ones.
    if (!temporary.empty() && room_left(text, ROOM_FOR_TTS_SETTINGS))
        text += u", Temporary: \"" + wide(temporary) + u"\"";
}

void add_arguments(std::u16string& text, const ReformatScriptText& script) {
    if (!script.arguments.empty()) text += u"\r\n    Arguments:  " + wide(script.arguments);
    if (!script.parameters.empty()) text += u"\r\n    Parameters:  " + wide(script.parameters);
}

// The text is shown as stored: escapes such as \41 are decoded when the runner speaks it, not
// here.
std::u16string speak_text(const std::u16string& text, const std::string& persistent, const std::string& temporary) {
    std::u16string out = u"Text-to-Speech:  \"" + text + u"\"";
    add_tts_settings(out, persistent, temporary);
    return out;
}

}  // namespace

std::u16string Reformat_key_name(int key_context, int key_code) {
    switch (key_code) {
    case 0: return u"No Key";
    case 9: return u"Tab";
    // The same code can have another name in another key context: 13 is "Field Exit" in context 1,
    // "Enter/Send" in context 2 and "Enter" elsewhere.
    case 10: return key_context == 1 ? u"Enter/Send" : u"Unknown";
    case 13: return key_context == 1 ? u"Field Exit" : key_context == 2 ? u"Enter/Send" : u"Enter";
    case 32: return u"Space";
    case 0x5400: return u"F11";
    case 0x5500: return u"F12";
    default: break;
    }
    // F1 to F10 run in steps of 0x100 from 0x3B00: 0x3C00 gives 0x100 / 0x100 + 1 = F2, and 0x4400
    // gives F10. F11 and F12 lie outside this run and have cases of their own. A code with a
    // nonzero low byte is no function key.
    if (key_code >= 0x3B00 && key_code <= 0x4400 && (key_code & 0xFF) == 0)
        return u"F" + Utf8ToUtf16(std::to_string((key_code - 0x3B00) / 0x100 + 1));
    return u"Unknown";
}

std::u16string CSupportActionTextToSpeech_Text::Describe() const {
    return speak_text(text, persistent_settings, temporary_settings);
}

std::u16string CClosingActionTextToSpeech_Text::Describe() const {
    return speak_text(text, persistent_settings, temporary_settings);
}

std::u16string CSupportActionTextToSpeech_Copy::Describe() const {
    // Row and column are stored from zero and shown from one: row 0, column 4 reads "Row 1, Column
    // 5".
    std::u16string out = wide(FormatString("Text-to-Speech:  Row %d, Column %d, Length %d", row + 1, column + 1, length));
    add_tts_settings(out, persistent_settings, temporary_settings);
    return out;
}

std::u16string CSupportActionSpeechToText::Describe() const {
    std::u16string out = u"Speech-to-Text:  Grammar \"" + wide(grammar) + u"\", Verify is " + truth(verify) +
                         u", Delay is " + truth(delay);
    // A script name decides what the phrase is used for. The key is described only without one,
    // the same choice the runner makes in use_result.
    if (!script.name.empty()) {
        out += u"\r\n    Script: \"" + wide(script.name);
        if (!script.arguments.empty()) out += u"(" + wide(script.arguments) + u")";
        out += u"\"";
        if (!script.parameters.empty()) out += u"\r\n        Parameters:  " + wide(script.parameters);
    } else {
        out += u"\r\n    Keypress \"" + Reformat_key_name(key_context, key_code) + u"\"";
    }
    if (!speech_settings.empty() && room_left(out, ROOM_FOR_STT_SETTINGS))
        out += u"\r\n    Settings: \"" + wide(speech_settings) + u"\"";
    return out;
}

std::u16string CSupportActionScript::Describe() const {
    std::u16string out = u"Script \"" + wide(script.name) + u"\", Test Already Running is " +
                         truth(test_already_running) + u", Stop on Change is " + truth(stop_on_change) +
                         u", Wait for Script is " + truth(wait_for_script);
    add_arguments(out, script);
    return out;
}

std::u16string CClosingActionScript::Describe() const {
    std::u16string out = u"Script \"" + wide(script.name) + u"\", Test Already Running is " + truth(test_already_running);
    // Zero means the closing queue does not wait for the script. The remainder is padded to three
    // digits, so 2050 ms reads "2.050 seconds" and not "2.50".
    if (wait_timeout_ms > 0)
        out += wide(FormatString(", Wait for Script Timeout is %u.%03u seconds", wait_timeout_ms / 1000,
                                 wait_timeout_ms % 1000));
    else
        out += u", Wait for Script is False";
    add_arguments(out, script);
    return out;
}

std::u16string CSpeechToTextResultToAction::Describe() const {
    return u"Speech-to-Text Action:  \"" + result + u"\"->\"" + action + u"\"";
}
