#pragma once
// Beeps and tones. Until the sound player is built no sound is made; the
// requests are counted so that callers can be observed. The sound work
// replaces these in place.

#include "platform/win_types.h"

#include <vector>

struct ToneRequest {
    DWORD frequency_hz;
    DWORD duration_ms;
};
extern int Error_beeps_signalled;
extern std::vector<ToneRequest> Tones_played;

void SignalErrorBeep();
void PlayToneAtBeepVolume(DWORD frequency_hz, DWORD duration_ms);

// Tests: nothing played.
void Reset_sounds();

// ---- Stand-in for the VT/HP layer: the message beep, counted like the
// error beep until the sound work replaces it.
extern int Message_beeps_signalled;
void SignalMessageBeep();
