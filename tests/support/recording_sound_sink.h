#pragma once
// A sound sink that writes each sound it is given as a line of text
// ("tone 1000 100 255", "wave /path", "resource NAME") instead of playing it.
// Tones and wave files arrive on the player thread, so Lines() first waits
// for the queue to empty. Installed for its lifetime.

#include "foundation/terminal_config.h"
#include "terminal/sounds.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class RecordingSoundSink : public SoundSink {
public:
    RecordingSoundSink() { SetSoundSink(this); }
    ~RecordingSoundSink() override {
        WaitForSounds();
        SetSoundSink(nullptr);
    }
    int Tone(const ToneRequest& tone) override {
        char line[64];
        std::snprintf(line, sizeof line, "tone %u %u %u", static_cast<unsigned>(tone.frequency_hz),
                      static_cast<unsigned>(tone.duration_ms), static_cast<unsigned>(tone.volume));
        Add(line);
        return 0;
    }
    // The gaps of a tone run are written down, not waited for.
    void Pause(DWORD ms) override { Add("pause " + std::to_string(ms)); }
    int WaveFile(const std::string& path) override {
        Add("wave " + path);
        return 0;
    }
    bool WaveResource(const std::string&, const std::u16string& name) override {
        std::string narrow(name.begin(), name.end());
        Add("resource " + narrow);
        return resources_found;
    }
    std::vector<std::string> Lines() {
        WaitForSounds();
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Error beeps under beeps_as_tones(): each is a 1400 Hz then a 1000 Hz tone.
    std::size_t ErrorBeeps() {
        std::size_t n = 0;
        for (const std::string& line : Lines()) n += line.rfind("tone 1400 200 ", 0) == 0;
        return n;
    }
    std::size_t Tones() {
        std::size_t n = 0;
        for (const std::string& line : Lines()) n += line.rfind("tone ", 0) == 0;
        return n;
    }
    void Clear() {
        WaitForSounds();
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    bool resources_found = false;

private:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Beep settings under which every beep is tones: a message beep one tone, an
// error beep two.
inline void beeps_as_tones() {
    if (!pConfig) return;
    pConfig->BeepsOff = 0;
    pConfig->MessageBeepSound[0] = 0;
    pConfig->ErrorBeepSound[0] = 0;
    pConfig->BeepFrequencyHz = 1000;
    pConfig->BeepDurationMs = 100;
    pConfig->BeepVolume = 1;
}
