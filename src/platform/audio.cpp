// ALSA playback of 16-bit PCM and the mixer's master level. Called from the
// terminal core's sound player thread; nothing here touches the user
// interface.
#include "platform/audio.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<AudioOutput*> g_output{nullptr};

// Half a second of latency: tones are short and nothing waits on them.
constexpr unsigned LATENCY_US = 500000;

// ALSA writes its own complaints to stderr (no card, no such device); the
// callers get the error numbers instead, and stderr stays the program's.
void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}
void silence_alsa() {
    static const bool silenced = (snd_lib_error_set_handler(alsa_quiet), true);
    (void)silenced;
}

int alsa_play(const std::int16_t* samples, std::size_t frames, unsigned channels, unsigned rate) {
    silence_alsa();
    snd_pcm_t* pcm = nullptr;
    const std::string device = AudioDeviceName();
    int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) return -rc;
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, LATENCY_US);
    std::size_t done = 0;
    while (rc >= 0 && done < frames) {
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples + done * channels, frames - done);
        if (n < 0) {
            // An underrun or a resume: recover once and go on; anything else ends the sound.
            rc = snd_pcm_recover(pcm, static_cast<int>(n), 1);
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
    if (rc >= 0) snd_pcm_drain(pcm);
    const int close_rc = snd_pcm_close(pcm);
    if (rc < 0) return -rc;
    return close_rc < 0 ? -close_rc : 0;
}

int mixer_volume_level() {
    silence_alsa();
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return 0;
    int level = 0;
    if (snd_mixer_attach(mixer, "default") >= 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) >= 0 &&
        snd_mixer_load(mixer) >= 0) {
        snd_mixer_selem_id_t* id = nullptr;
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_selem_id_set_name(id, "Master");
        snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, id);
        long low = 0, high = 0, value = 0;
        if (elem && snd_mixer_selem_has_playback_volume(elem) &&
            snd_mixer_selem_get_playback_volume_range(elem, &low, &high) >= 0 && high > low &&
            snd_mixer_selem_get_playback_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, &value) >= 0) {
            if (value < low) value = low;
            if (value > high) value = high;
            // Five equal steps above the bottom, as the level scale has.
            level = static_cast<int>((value - low) * 5 / (high - low)) + 1;
        }
    }
    snd_mixer_close(mixer);
    return level;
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
    AudioOutput* out = g_output.load(std::memory_order_acquire);
    return out ? out->SystemVolumeLevel() : mixer_volume_level();
}

int AudioOutput::SystemVolumeLevel() { return mixer_volume_level(); }
