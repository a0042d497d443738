#pragma once
// Beeps, tones and named wave sounds. Until the sound player is built no
// sound is made; the requests are counted, and the last wave sound's name
// kept, so that callers can be observed. The sound work replaces these in
// place.

#include "platform/win_types.h"

#include <string>
#include <vector>

struct ToneRequest {
    DWORD frequency_hz;
    DWORD duration_ms;
};
extern int Error_beeps_signalled;
extern std::vector<ToneRequest> Tones_played;
// Tone runs queued in one request each (count tones, pause_ms between).
struct ToneSequenceRequest {
    DWORD frequency_hz;
    DWORD duration_ms;
    int count;
    DWORD pause_ms;
};
extern std::vector<ToneSequenceRequest> Tone_sequences_queued;
void Queue_tones(DWORD frequency_hz, DWORD duration_ms, int count, DWORD pause_ms);

void SignalErrorBeep();
void PlayToneAtBeepVolume(DWORD frequency_hz, DWORD duration_ms);
// A named wave sound (a path, a file of the sound folder or a resource):
// the play result, 0 while nothing is played.
int PlayWaveSound(const char* name);
extern std::string Last_wave_sound;

// Tests: nothing played.
void Reset_sounds();

// ---- Stand-in for the VT/HP layer: the message beep, counted like the
// error beep until the sound work replaces it.
extern int Message_beeps_signalled;
void SignalMessageBeep();
