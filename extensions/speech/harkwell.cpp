// Harkwell: the speech-to-text engine module over pocketsphinx.
//
// Grammar n is the JSGF file "n.gram" in the "grammars" folder of the
// program's configuration folder (bare names only). The audio comes from the
// session's audio test file (a 16 kHz mono 16-bit WAV file) when one is set,
// else from the capture device (KELVARA_SOUND_DEVICE, else "default"), where
// an utterance ends at the silence after speech, at the "timeout" setting
// (seconds) or at a cancel. The confidence (0-100) is the decoder's
// posterior probability of the hypothesis.
//
// The decoder is not thread-safe: every call into it is made under one
// mutex; a cancel only raises a flag the decoding loop reads.

#include "devices/speech/speech_module.h"
#include "platform/audio.h"
#include "platform/text.h"
#include "platform/wave_file.h"

#include <alsa/asoundlib.h>
#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#define HARKWELL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* MODEL_FOLDER = "/usr/share/pocketsphinx/model/en-us/en-us";
constexpr const char* DICTIONARY = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
constexpr unsigned SAMPLE_RATE = 16000;
// Samples decoded between two looks at the cancel flag (64 ms).
constexpr std::size_t CHUNK = 1024;
constexpr int SESSIONS = 4;
// Longest test file read (samples): ten minutes.
constexpr std::size_t MAX_TEST_SAMPLES = SAMPLE_RATE * 600;
constexpr int TIMEOUT_DEFAULT_S = 10;
constexpr int TIMEOUT_MAX_S = 60;

std::mutex engine_mutex;  // the decoder and everything below
std::atomic<bool> cancel_requested{false};
ps_decoder_t* decoder = nullptr;
cmd_ln_t* config = nullptr;
std::string config_folder;
// The cepstral means the decoder starts with. The decoder keeps a running
// mean from one utterance to the next; each recognition starts again from
// these, so the same words decode the same whatever was heard before.
std::vector<mfcc_t> initial_cmn;
std::set<std::string> loaded_grammars;
std::string test_files[SESSIONS];
int timeout_s = TIMEOUT_DEFAULT_S;
int last_confidence[SESSIONS] = {};

std::mutex error_mutex;
std::string last_error;
thread_local std::string value_text;

void set_error(const std::string& text) {
    std::lock_guard<std::mutex> lock(error_mutex);
    last_error = text;
}

void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}

bool valid_session(int session) { return session >= 0 && session < SESSIONS; }

bool is_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string utf16_to_utf8(const char16_t* text) { return text ? Utf16ToUtf8(text) : std::string(); }

// Makes the grammar the decoder's search; engine_mutex held.
bool select_grammar(const std::string& name) {
    if (name.empty() || name.size() > 255 || name.find_first_of("/\\") != std::string::npos ||
        name.find("..") != std::string::npos) {
        set_error("The grammar name \"" + name + "\" is not valid.");
        return false;
    }
    if (!loaded_grammars.count(name)) {
        const std::string path = config_folder + "/grammars/" + name + ".gram";
        if (config_folder.empty() || !is_file(path)) {
            set_error("The grammar \"" + name + "\" was not found.");
            return false;
        }
        if (ps_set_jsgf_file(decoder, name.c_str(), path.c_str()) != 0) {
            set_error("The grammar \"" + name + "\" could not be read.");
            return false;
        }
        loaded_grammars.insert(name);
    }
    return ps_set_search(decoder, name.c_str()) == 0;
}

// Feeds samples; false when cancelled.
bool feed(const std::int16_t* samples, std::size_t count) {
    for (std::size_t done = 0; done < count; done += CHUNK) {
        if (cancel_requested.load()) return false;
        const std::size_t n = std::min(CHUNK, count - done);
        ps_process_raw(decoder, samples + done, n, FALSE, FALSE);
    }
    return true;
}

bool decode_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        set_error("The audio test file \"" + path + "\" cannot be read.");
        return false;
    }
    std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WaveSound sound;
    std::string why;
    if (!ReadWaveImage(image.data(), image.size(), &sound, &why)) {
        set_error("The audio test file \"" + path + "\" is not a usable WAV file: " + why);
        return false;
    }
    if (sound.channels != 1 || sound.rate != SAMPLE_RATE || sound.bits != 16) {
        set_error("The audio test file \"" + path + "\" must be 16 kHz mono 16-bit PCM.");
        return false;
    }
    if (sound.samples.size() > MAX_TEST_SAMPLES) sound.samples.resize(MAX_TEST_SAMPLES);
    return feed(sound.samples.data(), sound.samples.size());
}

// Listens on the capture device until the silence after speech, the time
// limit or a cancel.
bool decode_capture() {
    snd_lib_error_set_handler(alsa_quiet);
    const std::string device = AudioDeviceName();
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, 0);
    if (rc >= 0)
        rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, SAMPLE_RATE, 1, 100000);
    if (rc < 0) {
        set_error("The capture device \"" + device + "\" cannot be used: " + snd_strerror(rc));
        if (pcm) snd_pcm_close(pcm);
        return false;
    }
    std::vector<std::int16_t> chunk(CHUNK);
    const std::size_t limit = static_cast<std::size_t>(timeout_s) * SAMPLE_RATE;
    std::size_t heard = 0;
    bool spoke = false;
    bool ok = true;
    while (heard < limit) {
        if (cancel_requested.load()) {
            ok = false;
            break;
        }
        snd_pcm_sframes_t n = snd_pcm_readi(pcm, chunk.data(), CHUNK);
        if (n < 0) {
            if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
                set_error("Recording failed.");
                ok = false;
                break;
            }
            continue;
        }
        ps_process_raw(decoder, chunk.data(), static_cast<std::size_t>(n), FALSE, FALSE);
        heard += static_cast<std::size_t>(n);
        const bool in_speech = ps_get_in_speech(decoder) != 0;
        if (in_speech) spoke = true;
        else if (spoke) break;
    }
    snd_pcm_close(pcm);
    if (ok && !spoke) set_error("Recognition stopped because timeout occurred.");
    return ok;
}

// One recognition into UTF-8; engine_mutex held. 1 when something was
// recognised.
int recognise(int session, char* buffer, int size, const char* grammar) {
    if (buffer && size > 0) buffer[0] = 0;
    if (!decoder) {
        set_error("The recogniser is not initialised.");
        return 0;
    }
    if (!select_grammar(grammar ? grammar : "")) return 0;
    if (feat_t* f = ps_get_feat(decoder); f && f->cmn_struct && !initial_cmn.empty())
        cmn_live_set(f->cmn_struct, initial_cmn.data());
    if (ps_start_utt(decoder) != 0) {
        set_error("The recogniser could not start.");
        return 0;
    }
    const bool ok = valid_session(session) && !test_files[session].empty() ? decode_file(test_files[session])
                                                                             : decode_capture();
    ps_end_utt(decoder);
    if (!ok) {
        if (cancel_requested.load()) set_error("Speech-To-Text cancelled.");
        return 0;
    }
    std::int32_t score = 0;
    const char* hyp = ps_get_hyp(decoder, &score);
    if (!hyp || !*hyp) {
        set_error("Nothing was recognised.");
        return 0;
    }
    const double p = logmath_exp(ps_get_logmath(decoder), ps_get_prob(decoder));
    const int confidence = static_cast<int>(std::lround(std::fmin(1.0, std::fmax(0.0, p)) * 100.0));
    if (valid_session(session)) last_confidence[session] = confidence;
    if (buffer && size > 0) std::snprintf(buffer, static_cast<std::size_t>(size), "%s", hyp);
    return 1;
}

bool is_timeout(const char* name) { return name && strcasecmp(name, "timeout") == 0; }

}  // namespace

HARKWELL_EXPORT std::uint32_t GetTelnetExtensionType() { return 9; }
HARKWELL_EXPORT std::int32_t UnloadWhenDone() { return 1; }
HARKWELL_EXPORT std::intptr_t GetExtensionInfo(std::intptr_t) { return 0; }

HARKWELL_EXPORT void STT_SetConfigFolder(const char* folder) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    config_folder = folder ? folder : "";
}

HARKWELL_EXPORT std::int32_t STT_Initialize(std::uintptr_t, std::int32_t) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    if (decoder) return 1;
    config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", MODEL_FOLDER, "-dict", DICTIONARY, "-logfn", "/dev/null",
                         "-samprate", "16000", nullptr);
    if (!config) {
        set_error("The recogniser's configuration could not be made.");
        return 0;
    }
    decoder = ps_init(config);
    if (!decoder) {
        cmd_ln_free_r(config);
        config = nullptr;
        set_error("The acoustic model could not be loaded.");
        return 0;
    }
    if (feat_t* f = ps_get_feat(decoder); f && f->cmn_struct) {
        initial_cmn.assign(static_cast<std::size_t>(f->cmn_struct->veclen), 0);
        cmn_live_get(f->cmn_struct, initial_cmn.data());
    }
    return 1;
}

HARKWELL_EXPORT void STT_Shutdown() {
    std::lock_guard<std::mutex> lock(engine_mutex);
    if (decoder) ps_free(decoder);
    if (config) cmd_ln_free_r(config);
    decoder = nullptr;
    config = nullptr;
    loaded_grammars.clear();
}

HARKWELL_EXPORT std::int32_t STT_Available(std::int32_t session) {
    // Answered without the engine mutex: a recognition may be running.
    return valid_session(session) ? 1 : 0;
}

HARKWELL_EXPORT std::int32_t STT_SpeechToTextA(std::int32_t session, char* buffer, std::int32_t size,
                                               const char* grammar) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    cancel_requested = false;
    return recognise(session, buffer, size, grammar);
}

HARKWELL_EXPORT void STT_SpeechToTextCancel(std::int32_t) { cancel_requested = true; }

HARKWELL_EXPORT std::int32_t STT_IsSettingAvailable(std::int32_t, const char* name) { return is_timeout(name) ? 1 : 0; }

HARKWELL_EXPORT std::int32_t STT_GetSetting(std::int32_t, const char* name) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    return is_timeout(name) ? timeout_s : -1;
}

HARKWELL_EXPORT std::int32_t STT_GetSettingMax(std::int32_t, const char* name) {
    return is_timeout(name) ? TIMEOUT_MAX_S : -1;
}

HARKWELL_EXPORT const char* STT_GetSettingValueDescA(std::int32_t, const char* name, std::int32_t value) {
    value_text = is_timeout(name) && value >= 1 && value <= TIMEOUT_MAX_S ? std::to_string(value) + " s" : "";
    return value_text.c_str();
}

HARKWELL_EXPORT std::int32_t STT_ChangeSetting(std::int32_t, const char* name, std::int32_t value) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    if (!is_timeout(name) || value < 1 || value > TIMEOUT_MAX_S) {
        set_error("The value is out of range.");
        return 0;
    }
    timeout_s = value;
    return 1;
}

namespace {
int find_timeout(const char* name, const std::string& text) {
    if (!is_timeout(name) || text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int v = std::stoi(text);
    return v >= 1 && v <= TIMEOUT_MAX_S ? v : -1;
}
}  // namespace

HARKWELL_EXPORT std::int32_t STT_FindSettingValueA(std::int32_t, const char* name, const char* text, std::int32_t) {
    return find_timeout(name, text ? text : "");
}

HARKWELL_EXPORT std::int32_t STT_FindSettingValueW(std::int32_t, const char* name, const char16_t* text, std::int32_t) {
    return find_timeout(name, utf16_to_utf8(text));
}

HARKWELL_EXPORT void STT_PreloadGrammar(std::int32_t, const char* grammar) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    if (decoder) select_grammar(grammar ? grammar : "");
}

HARKWELL_EXPORT void STT_GetErrorDescA(std::int32_t, char* buffer, std::int32_t size) {
    if (!buffer || size <= 0) return;
    std::lock_guard<std::mutex> lock(error_mutex);
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", last_error.c_str());
}

HARKWELL_EXPORT std::int32_t STT_GetLastConfidenceValue(std::int32_t session) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    return valid_session(session) ? last_confidence[session] : 0;
}

// The file replaces the capture device for the session's recognitions (an
// empty name gives the device back); the two values are not used.
HARKWELL_EXPORT std::int32_t STT_SetAudioTestFileW(std::int32_t session, const char16_t* file, std::int32_t,
                                                   std::int32_t) {
    if (!valid_session(session)) return 0;
    const std::string path = utf16_to_utf8(file);
    std::lock_guard<std::mutex> lock(engine_mutex);
    if (!path.empty() && !is_file(path)) {
        set_error("The audio test file \"" + path + "\" does not exist.");
        return 0;
    }
    test_files[session] = path;
    return 1;
}
