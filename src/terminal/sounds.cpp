#include "terminal/sounds.h"

int Error_beeps_signalled = 0;
std::vector<ToneRequest> Tones_played;
std::vector<ToneSequenceRequest> Tone_sequences_queued;

void Queue_tones(DWORD frequency_hz, DWORD duration_ms, int count, DWORD pause_ms) {
    Tone_sequences_queued.push_back({frequency_hz, duration_ms, count, pause_ms});
}
std::string Last_wave_sound;

void SignalErrorBeep() { ++Error_beeps_signalled; }

void PlayToneAtBeepVolume(DWORD frequency_hz, DWORD duration_ms) { Tones_played.push_back({frequency_hz, duration_ms}); }

int PlayWaveSound(const char* name) {
    Last_wave_sound = name ? name : "";
    return 0;
}

void Reset_sounds() {
    Error_beeps_signalled = 0;
    Tones_played.clear();
    Tone_sequences_queued.clear();
    Last_wave_sound.clear();
    Message_beeps_signalled = 0;
}

int Message_beeps_signalled = 0;
void SignalMessageBeep() { ++Message_beeps_signalled; }
