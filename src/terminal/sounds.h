#pragma once
// Every audible signal of a session: the message and error beeps (COM-port
// bytes, a wave sound or a tone, as configured), tones asked for by host
// sequences and scripts, and named wave sounds.
//
// The beep functions run on the user-interface thread and never wait for a
// sound: tones and asynchronous wave sounds go to one player thread through a
// first-in first-out queue, which keeps request order. The queue is bounded
// (a host may send thousands of BELs): past MAX_QUEUED_SOUND_MS of queued
// sound further requests are dropped until it has played out, and the burst
// is counted in one log line. Error beeps asked for while
// MAX_SOUNDING_ERROR_BEEPS are queued or playing (keys refused by a locked
// keyboard) are merged into them.

#include "platform/win_types.h"

#include <cstdint>
#include <string>
#include <vector>

struct ToneRequest {
    WORD frequency_hz;
    DWORD duration_ms;
    BYTE volume;  // 0-255
};

// Where the player's work goes. The default plays through the sound output;
// tests install a recording one. Tone and WaveFile run on the player thread,
// WaveResource on the caller's.
class SoundSink {
public:
    virtual ~SoundSink() = default;
    virtual int Tone(const ToneRequest& tone);
    // The silence between the tones of a run.
    virtual void Pause(DWORD ms);
    virtual int WaveFile(const std::string& path);
    virtual bool WaveResource(const std::string& module_path, const std::u16string& name);
};
// Null puts the default back. The caller keeps ownership and keeps the sink
// alive until WaitForSounds (or Reset_sounds) has returned.
void SetSoundSink(SoundSink* sink);

// A few seconds of queued sound; requests past it are dropped.
constexpr DWORD MAX_QUEUED_SOUND_MS = 5000;
// What a queued wave sound counts for against that bound.
constexpr DWORD QUEUED_WAVE_COST_MS = 1000;
// The one sounding and the one after it.
constexpr int MAX_SOUNDING_ERROR_BEEPS = 2;

// -1 (not set) or 0-5: replaces the configured beep volume (beep-volume keys).
extern int Volume_step;

// The configured beeps: COM-port bytes, a wave sound (a WAVE resource, else
// a wave file: a path, or a file of the sound folder) or tones.
void PlayMessageBeep();
void PlayErrorBeep();
// The beeps an emulation or the core asks for, and the good-read sound of a
// scan: silent while beeps are off or the current session's own bell (a
// VT/HP session's) is off.
void SignalMessageBeep();
void SignalErrorBeep();
void PlayScanBeep();
void PlayToneAtBeepVolume(DWORD frequency_hz, DWORD duration_ms);
void PlayTone(DWORD frequency_hz, DWORD duration_ms, BYTE volume);
void RequestTone(DWORD frequency_hz, DWORD duration_ms, BYTE volume);
// A run of `count` tones with pause_ms between them, at the beep volume, as
// one request in the queue: the caller never waits. Counts past MAX_TONE_RUN
// and lengths past MAX_TONE_MS are cut, so a host cannot hold the speaker
// for hours with one sequence.
constexpr int MAX_TONE_RUN = 20;
constexpr DWORD MAX_TONE_MS = 10000;
void Queue_tones(DWORD frequency_hz, DWORD duration_ms, int count, DWORD pause_ms);
// Plays one tone on the sound output and returns when it has ended: 0, 11
// for a frequency outside 100-20000 Hz, a duration of 0 or above 100000 ms,
// or no memory; else the output's error.
int GenerateWaveTone(DWORD frequency_hz, DWORD duration_ms, BYTE volume);
// Number of 44.1 kHz samples of a tone, in 64 bits (100000 ms would overflow 32).
std::uint64_t WaveToneSamples(DWORD duration_ms);
// A named wave sound, played asynchronously: 1 when it was queued or played.
// A name with `\` or `/` is a path; a bare name is a file of the sound
// folder (".WAV" added without an extension), else a WAVE resource.
int PlayWaveSound(const char* name);
// A WAVE resource of RESOURCE.BIN in the configuration folder, played
// synchronously: nonzero when played.
int PlayWaveResource(const char16_t* name);
// The bytes a "COM:" beep setting stands for (the text after "COM:", at most
// the 50 bytes of the setting; `\hh` a byte, `\\` a backslash).
std::vector<BYTE> DecodeComBytes(const char* setting, std::size_t setting_size);

// What the sounds ask of the device; the program binds the entries,
// Reset_sounds puts the defaults back.
struct SoundHooks {
    // A device whose speaker plays tones by itself (set by the device
    // extension when it can; null: tones go to the sound output). Returns
    // true when the device took the tone; it plays in the background.
    bool (*Device_tone_generator)(WORD frequency_hz, DWORD duration_ms, BYTE volume) = nullptr;
};
SoundHooks& Sound_hooks();

// Player threads started by this process (one at most), requests dropped
// and error beeps merged.
extern int Sound_player_threads_started;
extern std::uint64_t Sound_requests_dropped;
extern std::uint64_t Sound_error_beeps_merged;

// Tests and shutdown: returns when the queue is empty and nothing plays.
void WaitForSounds();
// Tests: queued sounds discarded, the sink and the volume step back to default.
void Reset_sounds();
