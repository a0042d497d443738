#pragma once
// Wave sounds: a bounds-checked reader of RIFF "WAVE" images (PCM, 8 or 16
// bits, mono or stereo) that turns them into 16-bit samples, and playing a
// file of them through the sound output. Images come from files and from
// resource files, i.e. from outside: anything else is refused with a reason,
// never read past its end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct WaveSound {
    unsigned channels = 0;     // 1 or 2
    unsigned rate = 0;         // samples per second per channel
    unsigned bits = 0;         // 8 or 16, as stored
    std::vector<std::int16_t> samples;  // interleaved, 16-bit
    std::size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// True with `out` filled; false with the reason in `error`.
bool ReadWaveImage(const std::uint8_t* data, std::size_t size, WaveSound* out, std::string* error);
// Reads and plays a wave file; blocks until played. 0, or -1 with the reason
// in `error` when the file cannot be read or is refused, or the output's
// error number.
int PlayWaveImage(const std::uint8_t* data, std::size_t size, std::string* error);
int PlayWaveFile(const std::string& path, std::string* error);
