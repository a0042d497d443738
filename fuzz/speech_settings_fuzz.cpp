// Speech settings texts ("tts_"/"stt_" items) come from REFORMAT.BIN, scripts
// and web pages; grammar names from the same places. The reader runs against
// an engine that knows a few settings: every change it makes names a
// setting of the text, restores never exceed their room, and the temporary
// settings' pieces never outnumber the text's commas.
#include "devices/speech/speech_settings.h"
#include "devices/speech/speech_to_text.h"
#include "platform/text.h"

#include <cstdint>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::map<std::string, int> values{{"rate", 100}, {"voice", 1}};
    int changes = 0;
    SpeechSettingsEngine e;
    e.prefix = size && (data[0] & 1) ? "stt_" : "tts_";
    e.get_max = [&](const char* n) { return values.count(n) ? 450 : -1; };
    e.get = [&](const char* n) { return values.count(n) ? values[n] : -1; };
    e.change = [&](const char* n, int v) {
        if (!values.count(n) || v < 0 || v > 450) return false;
        values[n] = v;
        ++changes;
        return true;
    };
    e.find = [](const char*, const char16_t* text) { return std::u16string(text) == u"fast" ? 300 : -1; };
    std::size_t warnings = 0;
    e.warn = [&](const std::u16string&) { ++warnings; };
    std::vector<SpeechSettingRestore> restore;
    const std::u16string text = Utf8ToUtf16(bytes);
    const int result = ApplySpeechSettingsText(e, text, &restore, 3);
    if (restore.size() > 3) __builtin_trap();
    if (result == 1 && changes == 0) __builtin_trap();
    for (const SpeechSettingRestore& r : restore)
        if (r.name.size() > SPEECH_RESTORE_NAME_MAX || !values.count(r.name)) __builtin_trap();
    std::size_t commas = 0;
    for (char c : bytes) commas += c == ',';
    if (SplitTemporarySettings(bytes).size() > commas + 1) __builtin_trap();
    std::string grammar;
    if (SttGrammarName(bytes.c_str(), &grammar) &&
        (grammar.size() > STT_GRAMMAR_NAME_MAX || grammar.find('/') != std::string::npos))
        __builtin_trap();
    return 0;
}
