// The speech engines' speeds: the recogniser's real-time factor on each
// committed fixture (decoding time over the audio's length; the exact-match
// accuracy over all fixtures is reported beside it), and synthesis time per
// 100 characters of text (audio to ALSA's file plugin writing to /dev/null,
// so no sound card paces it).
#include "devices/speech/speech_to_text.h"
#include "devices/speech/speech_worker.h"
#include "devices/speech/text_to_speech.h"
#include "platform/dynamic_library.h"
#include "platform/text.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every committed fixture, those the tests leave out included.
const std::vector<std::pair<std::string, std::u16string>> FIXTURES = {
    {"sign_on", u"sign on"}, {"sign_off", u"sign off"}, {"next_screen", u"next screen"},
    {"previous_screen", u"previous screen"}, {"help", u"help"}, {"cancel", u"cancel"}, {"yes", u"yes"},
    {"no", u"no"}, {"enter", u"enter"}, {"clear", u"clear"}, {"print", u"print"}, {"zero", u"zero"},
    {"one", u"one"}, {"two", u"two"}, {"three", u"three"}, {"four", u"four"}, {"five", u"five"},
    {"six", u"six"}, {"seven", u"seven"}, {"eight", u"eight"}, {"nine", u"nine"},
};

std::string fixture_path(const std::string& name) { return std::string(KELVARA_SPEECH_FIXTURES) + "/" + name + ".wav"; }

// Seconds of 16 kHz 16-bit mono audio in a WAV file (its size less the header).
double audio_seconds(const std::string& path) {
    // Opened at its end, so that tellg gives the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // The header is taken as 44 bytes, so a fixture with further chunks would seem longer than it
    // is. A file of 64,044 bytes gives 64,000 / 32,000 = 2 seconds.
    const double bytes = in ? static_cast<double>(in.tellg()) - 44 : 0;
    return bytes / (16000.0 * 2);
}

CSpeechToTextExtensionInterface* recogniser() {
    // The engine is loaded on the first call and kept until the program ends. A failed load is
    // kept too, as null: later calls do not try again, and each benchmark checks for null before
    // it goes on.
    static std::unique_ptr<CSpeechToTextExtensionInterface> stt = [] {
        // Both folders are set before Load, which is given only a bare file name.
        SetModuleFolder(KELVARA_BIN_DIR);
        Speech_config_folder = KELVARA_SPEECH_FIXTURES;
        std::unique_ptr<CSpeechToTextExtensionInterface> e(
            static_cast<CSpeechToTextExtensionInterface*>(CSpeechToTextExtensionInterface::Create()));
        if (!e->Load(u"Harkwell.so")) e.reset();
        return e;
    }();
    g_pSttEngine = stt.get();
    return stt.get();
}

int recognise(const std::string& name, std::u16string* text) {
    SttSetAudioTestFile(0, Utf8ToUtf16(fixture_path(name)).c_str(), 0, 0);
    // Zeroed, so that the text comes out empty if nothing is written to it. The capacity given
    // below must match this size.
    char16_t buffer[200] = {};
    SttRequestPlaces places;
    places.text = buffer;
    places.capacity = 200;
    const int result = SttSpeechToText(0, places, "commands", 1, "bench");
    *text = buffer;
    return result;
}

void BM_RecogniseFixture(benchmark::State& state) {
    if (!recogniser()) return state.SkipWithError("Harkwell.so did not load");
    const auto& [name, phrase] = FIXTURES[static_cast<std::size_t>(state.range(0))];
    // The passes are timed here as well because the real-time factor needs the seconds as a
    // number, which the library's own timing does not hand to the loop.
    double decoding = 0;
    std::u16string text;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(recognise(name, &text));
        decoding += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Mean seconds per pass over the seconds of audio: 0.5 s spent on a 2 s fixture gives 0.25,
    // and a value below 1 is faster than real time.
    state.counters["real_time_factor"] = decoding / state.iterations() / audio_seconds(fixture_path(name));
    // Judged on the text of the last pass only.
    state.counters["exact"] = text == phrase ? 1 : 0;
    state.SetLabel(name + " -> " + Utf16ToUtf8(text));
}
// DenseRange includes both ends, so the 21 fixtures run as 0 to 20. This is evaluated during
// static initialisation, so FIXTURES must stay defined above it in the same file.
BENCHMARK(BM_RecogniseFixture)->DenseRange(0, static_cast<int>(FIXTURES.size()) - 1)->Unit(benchmark::kMillisecond);

void BM_RecogniserAccuracy(benchmark::State& state) {
    if (!recogniser()) return state.SkipWithError("Harkwell.so did not load");
    int exact = 0;
    for (auto _ : state) {
        // Started afresh in each pass, so that more iterations could not push the percentage above
        // 100.
        exact = 0;
        for (const auto& [name, phrase] : FIXTURES) {
            std::u16string text;
            recognise(name, &text);
            // The whole string must be equal, so a difference in case or spacing is a miss. With
            // 20 of 21 right the figure is 95.2.
            exact += text == phrase;
        }
    }
    state.counters["exact_percent"] = 100.0 * exact / static_cast<double>(FIXTURES.size());
}
BENCHMARK(BM_RecogniserAccuracy)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Synthesise100Characters(benchmark::State& state) {
    // Set before the engine is created and loaded; the final 1 replaces any value already in the
    // environment.
    setenv("KELVARA_SOUND_DEVICE", "file:FILE=/dev/null,FORMAT=raw", 1);
    SetModuleFolder(KELVARA_BIN_DIR);
    std::unique_ptr<CTextToSpeechExtensionInterface> tts(
        static_cast<CTextToSpeechExtensionInterface*>(CTextToSpeechExtensionInterface::Create()));
    if (!tts->Load(u"Sayburn.so")) return state.SkipWithError("Sayburn.so did not load");
    g_pTtsEngine = tts.get();
    // 100 characters of a host prompt.
    const std::u16string text = u"Enter the order number and the quantity, then press Enter to confirm or F3 to exit the order screen.";
    for (auto _ : state) benchmark::DoNotOptimize(TtsTextToSpeechW(0, text.substr(0, 100).c_str(), 1, 0));
    // Cleared before the engine is destroyed, so that the global pointer is not left pointing at a
    // freed object.
    g_pTtsEngine = nullptr;
    tts.reset();
}
BENCHMARK(BM_Synthesise100Characters)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
