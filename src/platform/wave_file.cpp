// RIFF wave reader. Every size read from the image is checked against the
// bytes that remain before it is used.
#include "platform/wave_file.h"

#include "platform/audio.h"
#include "platform/byte_io.h"
#include "platform/files.h"

#include <optional>
#include <string>

namespace {

// A wave sound longer than this is refused rather than held in memory
// (ten minutes of 44.1 kHz stereo).
constexpr std::size_t MAX_WAVE_BYTES = 64u * 1024 * 1024;

bool refuse(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

}  // namespace

bool ReadWaveImage(const std::uint8_t* data, std::size_t size, WaveSound* out, std::string* error) {
    if (!data || size < 12 || Get_u32le(data) != 0x46464952u /*RIFF*/ || Get_u32le(data + 8) != 0x45564157u /*WAVE*/)
        return refuse(error, "not a RIFF WAVE image");
    if (Get_u32le(data + 4) > size - 8) return refuse(error, "RIFF size past the end of the data");
    // The RIFF size counts the "WAVE" tag; one below 4 would put the end
    // before the first chunk and make every later length check wrap.
    if (Get_u32le(data + 4) < 4) return refuse(error, "RIFF size too small");
    std::size_t end = 8 + static_cast<std::size_t>(Get_u32le(data + 4));
    std::size_t pos = 12;
    bool have_format = false;
    unsigned channels = 0, rate = 0, bits = 0, align = 0;
    while (pos <= end && end - pos >= 8) {
        const std::uint32_t id = Get_u32le(data + pos);
        const std::uint32_t length = Get_u32le(data + pos + 4);
        pos += 8;
        if (length > end - pos) return refuse(error, "chunk size past the end of the data");
        const std::uint8_t* body = data + pos;
        if (id == 0x20746d66u /*fmt */) {
            if (length < 16) return refuse(error, "format chunk too short");
            if (Get_u16le(body) != 1) return refuse(error, "not PCM");
            channels = Get_u16le(body + 2);
            rate = Get_u32le(body + 4);
            align = Get_u16le(body + 12);
            bits = Get_u16le(body + 14);
            if (channels < 1 || channels > 2) return refuse(error, "not mono or stereo");
            if (bits != 8 && bits != 16) return refuse(error, "not 8 or 16 bits per sample");
            if (rate < 1000 || rate > 192000) return refuse(error, "sample rate out of range");
            if (align != channels * bits / 8) return refuse(error, "block alignment does not match");
            have_format = true;
        } else if (id == 0x61746164u /*data*/) {
            if (!have_format) return refuse(error, "data before format");
            if (length > MAX_WAVE_BYTES) return refuse(error, "wave data too long");
            const std::size_t frames = length / align;  // a partial last frame is dropped
            out->channels = channels;
            out->rate = rate;
            out->bits = bits;
            out->samples.resize(frames * channels);
            for (std::size_t i = 0; i < out->samples.size(); ++i) {
                out->samples[i] = bits == 16 ? static_cast<std::int16_t>(Get_u16le(body + 2 * i))
                                             : static_cast<std::int16_t>((static_cast<int>(body[i]) - 128) * 256);
            }
            return true;
        }
        // Chunks are padded to an even length; the pad may be missing on the last.
        pos += length;
        if ((length & 1) && pos < end) ++pos;
    }
    return refuse(error, have_format ? "no data chunk" : "no format chunk");
}

int PlayWaveImage(const std::uint8_t* data, std::size_t size, std::string* error) {
    WaveSound sound;
    if (!ReadWaveImage(data, size, &sound, error)) return -1;
    if (sound.samples.empty()) return 0;
    return PlayPcm16(sound.samples.data(), sound.Frames(), sound.channels, sound.rate);
}

int PlayWaveFile(const std::string& path, std::string* error) {
    // A FIFO or a device named as a sound would hold up the player (and the
    // exit that waits for it) for ever.
    std::string reason;
    const std::optional<std::string> file = ReadRegularFile(path, MAX_WAVE_BYTES + 4096, &reason);
    if (!file) {
        if (error) *error = "wave file " + path + " not read: " + reason;
        return -1;
    }
    return PlayWaveImage(reinterpret_cast<const std::uint8_t*>(file->data()), file->size(), error);
}
