#pragma once
// The speech settings texts: "tts_" and "stt_" items such as
// `tts_voice = "en-us", tts_rate=200; tts_volume=80` that the screen
// reformatter, scripts, web pages and the recogniser use to change an
// engine's settings. One reader serves both engines; the engine calls and
// the warning boxes come from the caller. User-interface thread.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Longest value of an item (characters); a longer one is refused.
constexpr std::size_t SPEECH_SETTING_VALUE_MAX = 1999;
// Longest name of an item (characters, without the prefix); a longer one is
// read as a missing equal sign.
constexpr std::size_t SPEECH_SETTING_NAME_MAX = 195;
// A name as the engine gets it: at most this many bytes.
constexpr std::size_t SPEECH_SETTING_NAME_BYTES = 200;
// A setting name kept to restore: at most 99 bytes.
constexpr std::size_t SPEECH_RESTORE_NAME_MAX = 99;

// The engine a settings text is applied to. Names are byte strings.
struct SpeechSettingsEngine {
    const char* prefix = "tts_";  // skipped in any case
    std::function<int(const char* name)> get_max;
    std::function<int(const char* name)> get;
    std::function<bool(const char* name, int value)> change;
    std::function<int(const char* name, const char16_t* text)> find;
    // A warning for the user; null: none is shown.
    std::function<void(const std::u16string& text)> warn;
    // True when a refused value is to stay silent (asked only on a refusal).
    std::function<bool()> quiet_refusal;
};

struct SpeechSettingRestore {
    std::string name;  // at most SPEECH_RESTORE_NAME_MAX bytes
    int value = 0;
};

// Applies every item of `text` in order: 1 when at least one setting changed,
// else 0; 0 as well when an item lacks its equal sign (settings changed before
// it stay changed). With `restore`, the old value of each changed setting is
// appended while fewer than `capacity` are kept.
int ApplySpeechSettingsText(const SpeechSettingsEngine& engine, std::u16string_view text,
                            std::vector<SpeechSettingRestore>* restore, std::size_t capacity);

// One name=value piece of a temporary settings text (split at ',', blanks and
// double quotes removed at both ends of name and value); pieces without '='
// are left out.
struct SpeechSettingPair {
    std::string name;
    std::string value;
};
std::vector<SpeechSettingPair> SplitTemporarySettings(std::string_view text);
