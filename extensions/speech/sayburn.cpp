// Sayburn: the text-to-speech engine module over espeak-ng.
//
// Synthesis is synchronous: a speech call returns when its text has been
// spoken (or cancelled). The samples go to ALSA as they are made, on the
// device the program's other sounds use (KELVARA_SOUND_DEVICE, else
// "default"), so a test points it at ALSA's file plugin. espeak-ng is not
// thread-safe: every call into it is made under one mutex; a cancel only
// raises a flag the synthesis callback reads, so it never waits for speech.
//
// Settings: "voice" (the index of a voice in espeak-ng's list, found by its
// name), "rate" (words per minute, 80-450), "volume" (0-200), "pitch"
// (0-100).

#include "devices/speech/speech_module.h"
#include "platform/audio.h"
#include "platform/text.h"

#include <alsa/asoundlib.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#define SAYBURN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Milliseconds of sound espeak-ng hands the callback at a time: short, so a
// cancel takes effect quickly.
constexpr int SYNTH_BUFFER_MS = 100;
constexpr unsigned PLAYBACK_LATENCY_US = 200000;

std::mutex engine_mutex;       // every espeak-ng call
std::atomic<bool> cancel_requested{false};
bool initialised = false;
bool espeak_started = false;  // for the life of the process (see UnloadWhenDone)
int sample_rate = 0;
std::vector<std::string> voice_names;  // espeak-ng's voices in its order
int current_voice = -1;
std::string last_error;
std::mutex error_mutex;

// Per synthesis: the open playback device.
snd_pcm_t* playback = nullptr;
int playback_error = 0;

thread_local std::string value_text;  // returned descriptions

void set_error(const std::string& text) {
    std::lock_guard<std::mutex> lock(error_mutex);
    last_error = text;
}

void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}

struct NumericSetting {
    const char* name;
    espeak_PARAMETER parameter;
    int low;
    int high;
};
constexpr NumericSetting NUMERIC_SETTINGS[] = {
    {"rate", espeakRATE, 80, 450},
    {"volume", espeakVOLUME, 0, 200},
    {"pitch", espeakPITCH, 0, 100},
};

const NumericSetting* numeric(const char* name) {
    if (!name) return nullptr;
    for (const NumericSetting& s : NUMERIC_SETTINGS)
        if (strcasecmp(name, s.name) == 0) return &s;
    return nullptr;
}
bool is_voice(const char* name) { return name && strcasecmp(name, "voice") == 0; }

int synth_callback(short* samples, int count, espeak_EVENT*) {
    if (cancel_requested.load()) return 1;
    if (!samples || count <= 0 || !playback || playback_error) return 0;
    int done = 0;
    while (done < count) {
        if (cancel_requested.load()) return 1;
        const snd_pcm_sframes_t n = snd_pcm_writei(playback, samples + done, static_cast<snd_pcm_uframes_t>(count - done));
        if (n < 0) {
            const int rc = snd_pcm_recover(playback, static_cast<int>(n), 1);
            if (rc < 0) {
                playback_error = rc;
                return 1;
            }
            continue;
        }
        done += static_cast<int>(n);
    }
    return 0;
}

// Speaks UTF-8 text; engine_mutex held. 1 when spoken to the end.
int speak_utf8(const std::string& text) {
    if (!initialised) {
        set_error("The speech engine is not initialised.");
        return 0;
    }
    snd_lib_error_set_handler(alsa_quiet);
    const std::string device = AudioDeviceName();
    int rc = snd_pcm_open(&playback, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (rc >= 0)
        rc = snd_pcm_set_params(playback, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                static_cast<unsigned>(sample_rate), 1, PLAYBACK_LATENCY_US);
    if (rc < 0) {
        set_error("The sound device \"" + device + "\" cannot be used: " + snd_strerror(rc));
        if (playback) snd_pcm_close(playback);
        playback = nullptr;
        return 0;
    }
    playback_error = 0;
    const espeak_ERROR err = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                                          nullptr, nullptr);
    const bool cancelled = cancel_requested.load();
    if (cancelled) snd_pcm_drop(playback);
    else if (!playback_error) snd_pcm_drain(playback);
    snd_pcm_close(playback);
    playback = nullptr;
    if (err != EE_OK) {
        set_error("The text could not be synthesised.");
        return 0;
    }
    if (playback_error) {
        set_error(std::string("Sound output failed: ") + snd_strerror(playback_error));
        return 0;
    }
    if (cancelled) {
        set_error("Speech cancelled.");
        return 0;
    }
    return 1;
}

std::string utf16_to_utf8(const char16_t* text) { return text ? Utf16ToUtf8(text) : std::string(); }

int find_value(const char* name, const std::string& text) {
    if (is_voice(name)) {
        for (std::size_t i = 0; i < voice_names.size(); ++i)
            if (strcasecmp(voice_names[i].c_str(), text.c_str()) == 0) return static_cast<int>(i);
        return -1;
    }
    const NumericSetting* s = numeric(name);
    if (!s || text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int v = std::stoi(text);
    return v >= s->low && v <= s->high ? v : -1;
}

}  // namespace

SAYBURN_EXPORT std::uint32_t GetTelnetExtensionType() { return 8; }
// espeak-ng cannot be terminated and started again in one process (its
// terminate waits for a thread that a second start left stopped): once
// started it stays, and so does this module.
SAYBURN_EXPORT std::int32_t UnloadWhenDone() { return 0; }
SAYBURN_EXPORT std::intptr_t GetExtensionInfo(std::intptr_t) { return 0; }

SAYBURN_EXPORT std::int32_t TTS_Initialize(std::uintptr_t, std::int32_t) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    if (initialised) return 1;
    if (!espeak_started) {
        sample_rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, SYNTH_BUFFER_MS, nullptr, 0);
        if (sample_rate <= 0) {
            set_error("The speech engine's data could not be loaded.");
            return 0;
        }
        espeak_SetSynthCallback(synth_callback);
        espeak_started = true;
    }
    voice_names.clear();
    if (const espeak_VOICE** voices = espeak_ListVoices(nullptr))
        for (int i = 0; voices[i]; ++i)
            if (voices[i]->name) voice_names.emplace_back(voices[i]->name);
    initialised = true;
    // A known starting state, so "voice" always has a value and a new start
    // forgets the settings of the last.
    espeak_SetParameter(espeakRATE, espeakRATE_NORMAL, 0);
    espeak_SetParameter(espeakVOLUME, 100, 0);
    espeak_SetParameter(espeakPITCH, 50, 0);
    if (espeak_SetVoiceByName("en") == EE_OK) {
        const espeak_VOICE* v = espeak_GetCurrentVoice();
        for (std::size_t i = 0; v && v->name && i < voice_names.size(); ++i)
            if (voice_names[i] == v->name) current_voice = static_cast<int>(i);
    }
    return 1;
}

SAYBURN_EXPORT void TTS_Shutdown() {
    std::lock_guard<std::mutex> lock(engine_mutex);
    if (!initialised) return;
    initialised = false;
    voice_names.clear();
    current_voice = -1;
}

SAYBURN_EXPORT std::int32_t TTS_Available(std::int32_t) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    return initialised ? 1 : 0;
}

SAYBURN_EXPORT std::int32_t TTS_TextToSpeechA(std::int32_t, const char* text, std::int32_t, std::uint32_t) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    cancel_requested = false;
    return speak_utf8(text ? text : "");
}

SAYBURN_EXPORT std::int32_t TTS_TextToSpeechW(std::int32_t, const char16_t* text, std::int32_t, std::uint32_t) {
    const std::string bytes = utf16_to_utf8(text);
    std::lock_guard<std::mutex> lock(engine_mutex);
    cancel_requested = false;
    return speak_utf8(bytes);
}

SAYBURN_EXPORT std::int32_t TTS_TextToSpeechCancel(std::int32_t) {
    cancel_requested = true;
    return 1;
}

SAYBURN_EXPORT std::int32_t TTS_IsSettingAvailable(std::int32_t, const char* name) {
    return is_voice(name) || numeric(name) ? 1 : 0;
}

SAYBURN_EXPORT std::int32_t TTS_GetSetting(std::int32_t, const char* name) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    if (!initialised) return -1;
    if (is_voice(name)) return current_voice;
    const NumericSetting* s = numeric(name);
    return s ? espeak_GetParameter(s->parameter, 1) : -1;
}

SAYBURN_EXPORT std::int32_t TTS_GetSettingMax(std::int32_t, const char* name) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    if (is_voice(name)) return initialised ? static_cast<int>(voice_names.size()) - 1 : -1;
    const NumericSetting* s = numeric(name);
    return s ? s->high : -1;
}

SAYBURN_EXPORT const char* TTS_GetSettingValueDescA(std::int32_t, const char* name, std::int32_t value) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    value_text.clear();
    if (is_voice(name)) {
        if (value >= 0 && value < static_cast<int>(voice_names.size())) value_text = voice_names[static_cast<std::size_t>(value)];
    } else if (const NumericSetting* s = numeric(name)) {
        if (value >= s->low && value <= s->high) value_text = std::to_string(value);
    }
    return value_text.c_str();
}

SAYBURN_EXPORT std::int32_t TTS_ChangeSetting(std::int32_t, const char* name, std::int32_t value) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    if (!initialised) return 0;
    if (is_voice(name)) {
        if (value < 0 || value >= static_cast<int>(voice_names.size())) {
            set_error("No such voice.");
            return 0;
        }
        if (espeak_SetVoiceByName(voice_names[static_cast<std::size_t>(value)].c_str()) != EE_OK) {
            set_error("The voice could not be loaded.");
            return 0;
        }
        current_voice = value;
        return 1;
    }
    const NumericSetting* s = numeric(name);
    if (!s || value < s->low || value > s->high) {
        set_error("The value is out of range.");
        return 0;
    }
    return espeak_SetParameter(s->parameter, value, 0) == EE_OK ? 1 : 0;
}

SAYBURN_EXPORT std::int32_t TTS_FindSettingValueA(std::int32_t, const char* name, const char* text, std::int32_t) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    return find_value(name, text ? text : "");
}

SAYBURN_EXPORT std::int32_t TTS_FindSettingValueW(std::int32_t, const char* name, const char16_t* text, std::int32_t) {
    const std::string bytes = utf16_to_utf8(text);
    std::lock_guard<std::mutex> lock(engine_mutex);
    return find_value(name, bytes);
}

SAYBURN_EXPORT void TTS_GetErrorDescA(std::int32_t, char* buffer, std::int32_t size) {
    if (!buffer || size <= 0) return;
    std::lock_guard<std::mutex> lock(error_mutex);
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", last_error.c_str());
}
