// ALSA playback of 16-bit PCM and the mixer's master level. Called from the
// terminal core's sound player thread; nothing here touches the user
// interface. The ALSA library is opened at the first sound or level asked
// for, not with the program: most starts never make a sound.
#include "platform/audio.h"

#include "platform/dynamic_library.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<AudioOutput*> g_output{nullptr};

// Half a second of latency: tones are short and nothing waits on them.
constexpr unsigned LATENCY_US = 500000;

// The ABI the headers describe.
constexpr const char* ALSA_SONAME = "libasound.so.2";

// The library's entries this file calls.
struct Alsa {
    decltype(&::snd_lib_error_set_handler) lib_error_set_handler = nullptr;
    decltype(&::snd_pcm_open) pcm_open = nullptr;
    decltype(&::snd_pcm_set_params) pcm_set_params = nullptr;
    decltype(&::snd_pcm_writei) pcm_writei = nullptr;
    decltype(&::snd_pcm_recover) pcm_recover = nullptr;
    decltype(&::snd_pcm_drain) pcm_drain = nullptr;
    decltype(&::snd_pcm_close) pcm_close = nullptr;
    decltype(&::snd_mixer_open) mixer_open = nullptr;
    decltype(&::snd_mixer_attach) mixer_attach = nullptr;
    decltype(&::snd_mixer_selem_register) mixer_selem_register = nullptr;
    decltype(&::snd_mixer_load) mixer_load = nullptr;
    decltype(&::snd_mixer_close) mixer_close = nullptr;
    decltype(&::snd_mixer_selem_id_malloc) mixer_selem_id_malloc = nullptr;
    decltype(&::snd_mixer_selem_id_free) mixer_selem_id_free = nullptr;
    decltype(&::snd_mixer_selem_id_set_index) mixer_selem_id_set_index = nullptr;
    decltype(&::snd_mixer_selem_id_set_name) mixer_selem_id_set_name = nullptr;
    decltype(&::snd_mixer_find_selem) mixer_find_selem = nullptr;
    decltype(&::snd_mixer_selem_has_playback_volume) mixer_selem_has_playback_volume = nullptr;
    decltype(&::snd_mixer_selem_get_playback_volume_range) mixer_selem_get_playback_volume_range = nullptr;
    decltype(&::snd_mixer_selem_get_playback_volume) mixer_selem_get_playback_volume = nullptr;
};

template <typename F>
bool take(HMODULE library, const char* name, F& slot) {
    slot = reinterpret_cast<F>(GetProcAddress(library, name));
    return slot != nullptr;
}

// ALSA writes its own complaints to stderr (no card, no such device); the
// callers get the error numbers instead, and stderr stays the program's.
void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}

// The library, opened and silenced at the first call; null when it cannot be
// opened or lacks an entry (then there is no sound device to speak of).
const Alsa* alsa() {
    static const Alsa* const library = []() -> const Alsa* {
        const HMODULE module = LoadSystemLibrary(ALSA_SONAME);
        if (!module) return nullptr;
        auto* a = new Alsa;
        const bool all =
            take(module, "snd_lib_error_set_handler", a->lib_error_set_handler) &&
            take(module, "snd_pcm_open", a->pcm_open) && take(module, "snd_pcm_set_params", a->pcm_set_params) &&
            take(module, "snd_pcm_writei", a->pcm_writei) && take(module, "snd_pcm_recover", a->pcm_recover) &&
            take(module, "snd_pcm_drain", a->pcm_drain) && take(module, "snd_pcm_close", a->pcm_close) &&
            take(module, "snd_mixer_open", a->mixer_open) && take(module, "snd_mixer_attach", a->mixer_attach) &&
            take(module, "snd_mixer_selem_register", a->mixer_selem_register) &&
            take(module, "snd_mixer_load", a->mixer_load) && take(module, "snd_mixer_close", a->mixer_close) &&
            take(module, "snd_mixer_selem_id_malloc", a->mixer_selem_id_malloc) &&
            take(module, "snd_mixer_selem_id_free", a->mixer_selem_id_free) &&
            take(module, "snd_mixer_selem_id_set_index", a->mixer_selem_id_set_index) &&
            take(module, "snd_mixer_selem_id_set_name", a->mixer_selem_id_set_name) &&
            take(module, "snd_mixer_find_selem", a->mixer_find_selem) &&
            take(module, "snd_mixer_selem_has_playback_volume", a->mixer_selem_has_playback_volume) &&
            take(module, "snd_mixer_selem_get_playback_volume_range", a->mixer_selem_get_playback_volume_range) &&
            take(module, "snd_mixer_selem_get_playback_volume", a->mixer_selem_get_playback_volume);
        if (!all) {
            delete a;
            FreeLibrary(module);
            return nullptr;
        }
        a->lib_error_set_handler(alsa_quiet);
        // Kept for the rest of the process (the table is never freed either).
        return a;
    }();
    return library;
}

int alsa_play(const std::int16_t* samples, std::size_t frames, unsigned channels, unsigned rate) {
    const Alsa* a = alsa();
    if (!a) return ENODEV;
    snd_pcm_t* pcm = nullptr;
    const std::string device = AudioDeviceName();
    int rc = a->pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) return -rc;
    rc = a->pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, LATENCY_US);
    std::size_t done = 0;
    while (rc >= 0 && done < frames) {
        const snd_pcm_sframes_t n = a->pcm_writei(pcm, samples + done * channels, frames - done);
        if (n < 0) {
            // An underrun or a resume: recover once and go on; anything else ends the sound.
            rc = a->pcm_recover(pcm, static_cast<int>(n), 1);
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
    if (rc >= 0) a->pcm_drain(pcm);
    const int close_rc = a->pcm_close(pcm);
    if (rc < 0) return -rc;
    return close_rc < 0 ? -close_rc : 0;
}

class AlsaOutput : public AudioOutput {
public:
    int PlayPcm16(const std::int16_t* samples, std::size_t frames, unsigned channels, unsigned rate) override {
        return alsa_play(samples, frames, channels, rate);
    }
};

}  // namespace

std::string AudioDeviceName() {
    const char* name = std::getenv("KELVARA_SOUND_DEVICE");
    return name && *name ? name : "default";
}

int PlayPcm16(const std::int16_t* samples, std::size_t frames, unsigned channels, unsigned rate) {
    if (!samples || channels == 0 || channels > 2 || rate == 0) return EINVAL;
    AudioOutput* out = g_output.load(std::memory_order_acquire);
    // Never destroyed: the player thread may still be playing while the
    // process's statics are torn down at exit.
    static AlsaOutput& alsa = *new AlsaOutput;
    return (out ? out : &alsa)->PlayPcm16(samples, frames, channels, rate);
}

void SetAudioOutput(AudioOutput* output) { g_output.store(output, std::memory_order_release); }

int GetSystemVolumeLevel() {
    const Alsa* a = alsa();
    if (!a) return 0;
    snd_mixer_t* mixer = nullptr;
    if (a->mixer_open(&mixer, 0) < 0) return 0;
    int level = 0;
    snd_mixer_selem_id_t* id = nullptr;
    if (a->mixer_attach(mixer, "default") >= 0 && a->mixer_selem_register(mixer, nullptr, nullptr) >= 0 &&
        a->mixer_load(mixer) >= 0 && a->mixer_selem_id_malloc(&id) >= 0) {
        a->mixer_selem_id_set_index(id, 0);
        a->mixer_selem_id_set_name(id, "Master");
        snd_mixer_elem_t* elem = a->mixer_find_selem(mixer, id);
        long low = 0, high = 0, value = 0;
        if (elem && a->mixer_selem_has_playback_volume(elem) &&
            a->mixer_selem_get_playback_volume_range(elem, &low, &high) >= 0 && high > low &&
            a->mixer_selem_get_playback_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, &value) >= 0) {
            if (value < low) value = low;
            if (value > high) value = high;
            // Five equal steps above the bottom, as the level scale has.
            level = static_cast<int>((value - low) * 5 / (high - low)) + 1;
        }
        a->mixer_selem_id_free(id);
    }
    a->mixer_close(mixer);
    return level;
}
