// RIFF wave images from files and resource files: refused or read, and a
// read sound never holds more samples than the image had bytes for.
#include "platform/wave_file.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WaveSound sound;
    std::string error;
    if (ReadWaveImage(data, size, &sound, &error)) {
        if (sound.channels < 1 || sound.channels > 2) __builtin_trap();
        if (sound.samples.size() * (sound.bits / 8) > size) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
