// The settings-text reader shared by the text-to-speech and speech-to-text
// wrappers.
#include "devices/speech/speech_settings.h"

#include "platform/format.h"
#include "platform/text.h"

#include <cstdlib>
#include <strings.h>

namespace {

// Reads settings texts in two ways. ApplySpeechSettingsText walks a text item by item and tries
// each value on the engine through the caller's callbacks, first as a number, then as a
// description to look up. An item the engine refuses is skipped, but a missing equal sign ends the
// walk. SplitTemporarySettings needs no engine and only cuts a text into name and value pairs.
bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }

// Only the text is lowered, so the prefix must be given in lower case: "TTS_rate" matches "tts_",
// but no text matches "TTS_".
bool starts_with_prefix(std::u16string_view text, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != static_cast<char16_t>(prefix[i])) return false;
    }
    return true;
}

std::u16string_view trim_right(std::u16string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// A value of decimal digits only (empty counts as 0); false otherwise or when
// it does not fit.
bool decimal_value(std::u16string_view value, long* out) {
    long n = 0;
    // A sign, blank or point makes the whole value not a number, so "-5" is left to the search by
    // description.
    for (char16_t c : value) {
        if (c < u'0' || c > u'9') return false;
        n = n * 10 + (c - u'0');
        if (n > 0x7FFFFFFF) return false;
    }
    *out = n;
    return true;
}

}  // namespace

int ApplySpeechSettingsText(const SpeechSettingsEngine& engine, std::u16string_view text,
                            std::vector<SpeechSettingRestore>* restore, std::size_t capacity) {
    const std::string prefix = engine.prefix;
    const std::u16string wide_prefix = Utf8ToUtf16(prefix);
    int changed_any = 0;
    std::size_t pos = 0;
    // With "tts_rate = 200; tts_volume=80" the first pass ends with name "rate", value "200" and
    // pos just past the semicolon.
    while (pos < text.size()) {
        while (pos < text.size() && is_space(text[pos])) ++pos;
        if (pos >= text.size()) break;
        // The prefix may be left out: rate=200 and tts_rate=200 name the same setting.
        if (starts_with_prefix(text.substr(pos), prefix.c_str())) pos += prefix.size();
        const std::size_t equal = text.find(u'=', pos);
        // The distance includes blanks before the sign.
        if (equal == std::u16string_view::npos || equal - pos > SPEECH_SETTING_NAME_MAX) {
            if (engine.warn)
                engine.warn(FormatWideString(u"The setting \"%ls%ls\" must be followed by an equal sign ('=').",
                                             wide_prefix.c_str(), std::u16string(text.substr(pos)).c_str()));
            return 0;
        }
        std::string name = Utf16ToUtf8(trim_right(text.substr(pos, equal - pos)));
        // The engine takes names as C strings: keep what it will see, so a
        // restore item names the setting that really changed.
        if (const std::size_t nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
        // 195 characters can take more than 200 bytes in UTF-8, so the limit above is not enough.
        if (name.size() > SPEECH_SETTING_NAME_BYTES) name.resize(SPEECH_SETTING_NAME_BYTES);
        pos = equal + 1;
        while (pos < text.size() && is_space(text[pos])) ++pos;
        std::u16string_view value;
        if (pos < text.size() && text[pos] == u'"') {
            // Inside quotes a comma or semicolon belongs to the value. Without a closing quote the
            // value runs to the end of the text.
            const std::size_t close = text.find(u'"', pos + 1);
            if (close == std::u16string_view::npos) {
                value = text.substr(pos + 1);
                pos = text.size();
            } else {
                value = text.substr(pos + 1, close - pos - 1);
                pos = close + 1;
                while (pos < text.size() && is_space(text[pos])) ++pos;
            }
        } else {
            const std::size_t end = text.find_first_of(u",;", pos);
            const std::size_t stop = end == std::u16string_view::npos ? text.size() : end;
            value = trim_right(text.substr(pos, stop - pos));
            pos = stop;
        }
        // The separator.
        if (pos < text.size()) ++pos;

        const std::u16string wide_name = Utf8ToUtf16(name);
        const int max = engine.get_max(name.c_str());
        if (max < 0) {
            if (engine.warn)
                engine.warn(FormatWideString(u"The setting %ls%ls is not supported.", wide_prefix.c_str(),
                                             wide_name.c_str()));
            continue;
        }
        const std::u16string value_text(value);
        // Has to be read before the change. It stays -1 when nothing is to be kept.
        int old = -1;
        if (restore && restore->size() < capacity) old = engine.get(name.c_str());
        bool changed = false;
        long number = 0;
        if (value.size() <= SPEECH_SETTING_VALUE_MAX) {
            // With a maximum of 100, "80" is passed on as 80, while "150" goes to the description
            // search below. An empty value is tried as 0.
            if (decimal_value(value, &number) && number <= max) changed = engine.change(name.c_str(), static_cast<int>(number));
            if (!changed) {
                const int v = engine.find(name.c_str(), value_text.c_str());
                changed = v >= 0 && engine.change(name.c_str(), v);
            }
        }
        if (!changed) {
            if (engine.warn && !(engine.quiet_refusal && engine.quiet_refusal())) {
                // A refused value longer than the room for one is shown cut.
                const std::u16string shown = value_text.substr(0, SPEECH_SETTING_VALUE_MAX);
                engine.warn(FormatWideString(u"The value \"%ls\" is not supported for setting %ls%ls.", shown.c_str(),
                                             wide_prefix.c_str(), wide_name.c_str()));
            }
            continue;
        }
        changed_any = 1;
        // Reading back keeps a setting that already had this value out of the restore list, though
        // it still counts as changed. A non-negative old value also proves that restore is not
        // null.
        if (old >= 0 && engine.get(name.c_str()) != old) {
            std::string kept = name.substr(0, SPEECH_RESTORE_NAME_MAX);
            restore->push_back({std::move(kept), old});
        }
    }
    return changed_any;
}

std::vector<SpeechSettingPair> SplitTemporarySettings(std::string_view text) {
    auto strip = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '"')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '"')) s.remove_suffix(1);
        return std::string(s);
    };
    std::vector<SpeechSettingPair> out;
    std::size_t pos = 0;
    // pos may equal the size, so the empty piece after a trailing comma is looked at too; it has
    // no equal sign and adds nothing.
    while (pos <= text.size()) {
        const std::size_t comma = text.find(',', pos);
        const std::string_view piece = text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos);
        const std::size_t equal = piece.find('=');
        // The first equal sign divides the piece: a=b=c gives a and b=c.
        if (equal != std::string_view::npos) out.push_back({strip(piece.substr(0, equal)), strip(piece.substr(equal + 1))});
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return out;
}
