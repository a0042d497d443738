#pragma once
// The sound sink of the fuzz targets whose inputs beep. Each distinct tone
// is still made and sent to the sound output, once per process, so that path
// stays exercised; after that a tone is only remembered with what the output
// answered. Making the samples of every beep of every input cost more than
// the input's own work, and the core's reset after each input waits for the
// tone being made. The gaps of a tone run are not waited for.
//
// Reset_sounds (part of every core reset) puts the default sink back, so
// Use_fuzz_sound_sink is called after each reset. Finish_fuzz_sounds waits
// at the end of an input for the sounds it queued: the player thread's work
// then belongs to that input, not to whichever input runs while the thread
// gets to it (or to none, when the next reset discards the queue first).

#include "terminal/sounds.h"

#include <map>
#include <mutex>
#include <tuple>

namespace fuzz {

class OnceEachToneSink final : public SoundSink {
public:
    int Tone(const ToneRequest& tone) override {
        const auto key = std::make_tuple(tone.frequency_hz, tone.duration_ms, tone.volume);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto found = answers_.find(key);
            if (found != answers_.end()) return found->second;
        }
        const int answer = SoundSink::Tone(tone);
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.emplace(key, answer);
        return answer;
    }
    void Pause(DWORD) override {}

private:
    std::mutex mutex_;
    std::map<std::tuple<WORD, DWORD, BYTE>, int> answers_;
};

inline void Use_fuzz_sound_sink() {
    static OnceEachToneSink sink;
    SetSoundSink(&sink);
}

inline void Finish_fuzz_sounds() { WaitForSounds(); }

}  // namespace fuzz
