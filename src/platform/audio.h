#pragma once
// Sound output: 16-bit little-endian PCM written to the ALSA device named by
// KELVARA_SOUND_DEVICE, else "default". Calls block until the samples have
// been played, so callers run them on a worker thread, never on the
// user-interface thread. Tests replace the output with a recording one, or
// point the device at ALSA's file plugin, which needs no sound card.

#include <cstddef>
#include <cstdint>
#include <string>

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Interleaved samples, `frames` per channel: 0, or an error number.
    virtual int PlayPcm16(const std::int16_t* samples, std::size_t frames, unsigned channels, unsigned rate) = 0;
    // The system volume as GetSystemVolumeLevel gives it; the default reads
    // the mixer, a test's output answers for a machine without one.
    virtual int SystemVolumeLevel();
};

// The output in force (ALSA unless a test replaced it).
int PlayPcm16(const std::int16_t* samples, std::size_t frames, unsigned channels, unsigned rate);
// Replaces the output (null: ALSA again). The caller keeps ownership.
void SetAudioOutput(AudioOutput* output);
// The device name ALSA is given.
std::string AudioDeviceName();
// The default card's "Master" volume as a level 1-6 (1 at the bottom of its
// range, 6 at the top); 0 when there is no such control. Asked of the output
// in force, so a test that replaced the output sets the level too.
int GetSystemVolumeLevel();
