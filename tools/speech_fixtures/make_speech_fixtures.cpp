// Makes the recogniser's test fixtures: each phrase spoken by espeak-ng into
// memory, resampled to 16 kHz mono and written as a 16-bit PCM WAV file.
//
//   make_speech_fixtures <folder> <name>=<phrase>...
//
// espeak-ng speaks at its own rate (22,050 Hz); the recogniser's model wants
// 16 kHz, so the samples are resampled through a windowed-sinc filter that
// also removes what lies above the new Nyquist frequency.

#include <espeak-ng/speak_lib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Turns each name=phrase argument into one WAV file by way of a single shared sample buffer. main
// fills the buffer with leading silence, has espeak-ng append its speech through the collect
// callback, and adds trailing silence. The whole is then brought to the target rate and written
// with a RIFF header. A malformed argument or a failed write ends the run, and files from earlier
// arguments stay on disk.
constexpr unsigned TARGET_RATE = 16000;
std::vector<std::int16_t> collected;

// espeak-ng delivers a phrase in several pieces, so each is appended. The call that marks the end
// passes null samples, which the test skips. Returning 0 lets synthesis go on; 1 would stop it.
int collect(short* samples, int count, espeak_EVENT*) {
    if (samples && count > 0) collected.insert(collected.end(), samples, samples + count);
    return 0;
}

std::vector<std::int16_t> resample(const std::vector<std::int16_t>& in, unsigned from, unsigned to) {
    const double ratio = static_cast<double>(from) / to;
    // A fraction of the input's Nyquist frequency: 0.95 / 1.378125 is about 0.689, which puts the
    // cutoff near 7,600 Hz, a little under the new limit of 8,000.
    const double cutoff = 0.95 * std::min(1.0, 1.0 / ratio);
    constexpr int HALF = 16;  // taps either side
    const std::size_t out_count = static_cast<std::size_t>(in.size() / ratio);
    std::vector<std::int16_t> out(out_count);
    for (std::size_t i = 0; i < out_count; ++i) {
        const double centre = i * ratio;
        const long first = static_cast<long>(std::floor(centre)) - HALF;
        double sum = 0, weight = 0;
        for (long k = first; k <= first + 2 * HALF; ++k) {
            if (k < 0 || k >= static_cast<long>(in.size())) continue;
            const double x = (k - centre) * cutoff;
            const double sinc = x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            // The raised cosine reaches zero 17 samples from the centre, just beyond the farthest
            // tap, so the sinc fades out without a step.
            const double window = 0.5 + 0.5 * std::cos(M_PI * (k - centre) / (HALF + 1));
            sum += in[static_cast<std::size_t>(k)] * sinc * window;
            weight += sinc * window;
        }
        // Dividing by the weights used keeps the level constant, also near the ends where taps
        // outside the input were skipped.
        const double v = weight != 0 ? sum / weight : 0;
        // The sinc's negative lobes can overshoot the 16-bit range on loud input, so the value is
        // clamped before it is narrowed.
        out[i] = static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
    }
    return out;
}

void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

bool write_wave(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::string out = "RIFF";
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    // The RIFF size leaves out its own eight leading bytes: 4 for WAVE, 24 for the fmt chunk and 8
    // for the data header make 36.
    put32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, TARGET_RATE);
    put32(out, TARGET_RATE * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, data_bytes);
    for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
    std::ofstream file(path, std::ios::binary);
    file << out;
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <name>=<phrase>...\n", argv[0]);
        return 2;
    }
    // Returns the sample rate, or a negative value on failure. In synchronous mode espeak_Synth
    // returns only after the callback has had all the audio, so the buffer is complete when the
    // trailing silence is added.
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 500, nullptr, 0);
    if (rate <= 0) {
        std::fprintf(stderr, "espeak-ng could not be initialised\n");
        return 1;
    }
    espeak_SetSynthCallback(collect);
    espeak_SetVoiceByName("en");
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Only the first equals sign splits the argument, so a phrase may contain others.
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "not name=phrase: %s\n", argv[i]);
            return 2;
        }
        const std::string phrase = arg.substr(eq + 1);
        collected.clear();
        // Silence either side, as a speaker leaves before and after a command.
        collected.assign(static_cast<std::size_t>(rate) / 4, 0);
        espeak_Synth(phrase.c_str(), phrase.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
        collected.insert(collected.end(), static_cast<std::size_t>(rate) / 4, 0);
        const std::string path = std::string(argv[1]) + "/" + arg.substr(0, eq) + ".wav";
        if (!write_wave(path, resample(collected, static_cast<unsigned>(rate), TARGET_RATE))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    espeak_Terminate();
    return 0;
}
