// Beeps, tones and wave sounds. The user-interface thread decides what a
// beep is and queues it; one player thread, started on the first request,
// plays the queue in order. The queue, its cost and the busy flag are guarded
// by one mutex; the sink pointer is read by the player under it too.
#include "terminal/sounds.h"

#include "foundation/config_refresh.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/audio.h"
#include "platform/files.h"
#include "platform/pe_resources.h"
#include "platform/seam_table.h"
#include "platform/text_kit.h"
#include "platform/wave_file.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/session_state.h"
#include "terminal/core_services.h"
#include "terminal/terminal_config_services.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

int Volume_step = -1;

SoundHooks& Sound_hooks() { return Seam_table<SoundHooks>(); }
int Sound_player_threads_started = 0;
std::uint64_t Sound_requests_dropped = 0;
std::uint64_t Sound_error_beeps_merged = 0;

namespace {

constexpr DWORD LOG_MASK_SOUND = 0x100000;
// The device type whose tones come from the wave output; every other device
// has a speaker of its own behind the device extension.
constexpr std::uint32_t WAVE_TONE_DEVICE = 0x3C002C;
constexpr std::size_t COM_BYTES_MAX = 995;
constexpr std::size_t BEEP_SETTING_SIZE = 50;

struct SoundItem {
    bool is_tone;
    ToneRequest tone;
    std::string path;
    DWORD cost_ms;
    // A tone item may stand for a run: `count` tones with pause_ms between.
    int count = 1;
    DWORD pause_ms = 0;
    // The last item of an error beep: when it ends (or is dropped) the beep
    // no longer counts as sounding.
    bool ends_error_beep = false;
};

SoundSink default_sink;

class Player {
public:
    ~Player() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            cancel_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void Queue(SoundItem item) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Once full, the queue takes nothing until it has played out, so a
        // flood of requests is one burst with one log line, not a line each
        // time a sound ends and makes room for the next.
        if (!queue_.empty() && (dropped_in_burst_ != 0 || queued_ms_ + item.cost_ms > MAX_QUEUED_SOUND_MS)) {
            ++Sound_requests_dropped;
            ++dropped_in_burst_;
            if (item.ends_error_beep) end_error_beep();
            return;
        }
        queued_ms_ += item.cost_ms;
        queue_.push_back(std::move(item));
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Run(); });
            ++Sound_player_threads_started;
        }
        lock.unlock();
        wake_.notify_one();
    }

    void SetSink(SoundSink* sink) {
        std::lock_guard<std::mutex> lock(mutex_);
        sink_ = sink ? sink : &default_sink;
    }

    SoundSink* Sink() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sink_;
    }

    void WaitIdle() {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

    void Discard() {
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.clear();
        queued_ms_ = 0;
        dropped_in_burst_ = 0;
        cancel_ = true;
        idle_.wait(lock, [this] { return !busy_; });
        error_beeps_sounding_ = 0;
        merged_in_burst_ = 0;
    }

    // An error beep asked for while MAX_SOUNDING_ERROR_BEEPS are queued or
    // playing is merged into them: keys refused by a locked keyboard ring
    // for as long as they come, but never queue a beep each.
    bool Start_error_beep() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (error_beeps_sounding_ >= MAX_SOUNDING_ERROR_BEEPS) {
            ++Sound_error_beeps_merged;
            ++merged_in_burst_;
            return false;
        }
        ++error_beeps_sounding_;
        return true;
    }

    // An error beep that queued nothing (COM bytes, a synchronous resource,
    // no sound at all) ends at once.
    void End_error_beep() {
        std::lock_guard<std::mutex> lock(mutex_);
        end_error_beep();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            SoundItem item = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            cancel_ = false;
            SoundSink* sink = sink_;
            lock.unlock();
            if (item.is_tone) {
                play_run(sink, item);
            } else if (!item.path.empty()) {
                sink->WaveFile(item.path);
            } else {
                // The time a device behind the COM port sounds its beep.
                sink->Pause(item.cost_ms);
            }
            lock.lock();
            busy_ = false;
            queued_ms_ -= item.cost_ms < queued_ms_ ? item.cost_ms : queued_ms_;
            if (item.ends_error_beep) end_error_beep();
            if (queue_.empty()) {
                if (dropped_in_burst_ != 0) {
                    LogLine(2, LOG_MASK_SOUND, "Sound queue full: %u sound requests were dropped", dropped_in_burst_);
                    dropped_in_burst_ = 0;
                }
                idle_.notify_all();
            }
        }
    }

    // The tones of a run one by one; a discard ends the run between two tones.
    void play_run(SoundSink* sink, const SoundItem& item) {
        for (int i = 0; i < item.count; ++i) {
            if (i > 0) {
                if (cancelled()) return;
                sink->Pause(item.pause_ms);
            }
            if (cancelled()) return;
            sink->Tone(item.tone);
        }
    }

    // Under the lock. The burst of merged beeps ends with the last beep.
    void end_error_beep() {
        if (error_beeps_sounding_ > 0) --error_beeps_sounding_;
        if (error_beeps_sounding_ == 0 && merged_in_burst_ != 0) {
            LogLine(0, LOG_MASK_SOUND, "Error beep: %u more requests while it sounded were merged into it", merged_in_burst_);
            merged_in_burst_ = 0;
        }
    }

    bool cancelled() {
        std::lock_guard<std::mutex> lock(mutex_);
        return cancel_;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<SoundItem> queue_;
    DWORD queued_ms_ = 0;
    unsigned dropped_in_burst_ = 0;
    int error_beeps_sounding_ = 0;
    unsigned merged_in_burst_ = 0;
    bool busy_ = false;
    bool stop_ = false;
    bool cancel_ = false;
    SoundSink* sink_ = &default_sink;
    std::thread thread_;
};

Player& player() {
    static Player p;
    return p;
}

BYTE configured_tone_volume() {
    static const BYTE steps[6] = {7, 15, 31, 63, 127, 255};
    if (Volume_step >= 0 && Volume_step <= 5) return steps[Volume_step];
    switch (pConfig ? pConfig->BeepVolume : 1) {
        case 0: return 100;
        case 1: return 255;
        case 2: return 180;
        case 3: return 50;
        case 4: return 25;
        default: return 255;
    }
}

bool beeps_off() { return pConfig && pConfig->BeepsOff; }

// A setting field: at most its 50 bytes, up to the first NUL.
std::string setting_text(const char* field) {
    std::size_t n = 0;
    while (n < BEEP_SETTING_SIZE && field[n]) ++n;
    return std::string(field, n);
}

std::u16string widen(const std::string& s) {
    std::u16string w;
    for (std::size_t i = 0; i < s.size() && i < BEEP_SETTING_SIZE; ++i) w += static_cast<char16_t>(static_cast<unsigned char>(s[i]));
    return w;
}

// The current session's own bell switch (a VT/HP host or the quiet-mode key
// turns it off); sessions without one always ring.
bool session_bell_on() { return Session_emulation(Current_session).Bell_enabled(Current_session); }

bool has_path_mark(const std::string& name) { return name.find_first_of("\\/") != std::string::npos; }

// The wave file a sound name stands for: a name with a path mark is the
// file itself; a bare name is looked for in the sound folder, with ".WAV"
// when it has no extension. Empty when there is no such file.
std::string sound_file(const std::string& name) {
    if (has_path_mark(name)) {
        const std::string path = NormalizePath(name);
        return FileExists(path) ? path : std::string();
    }
    std::string folder = pConfig ? setting_text(pConfig->SoundFolder) : std::string();
    // Without a sound folder the program's own folder stands in for the system folder.
    if (folder.empty()) folder = GetExecutableFolder();
    std::string file = name;
    if (file.find('.') == std::string::npos) file += ".WAV";
    const std::string path = ResolveFileNoCase(NormalizePath(folder), file);
    return FileExists(path) ? path : std::string();
}

void queue_wave_file(const std::string& path, bool ends_error_beep = false) {
    SoundItem item{false, {}, path, QUEUED_WAVE_COST_MS};
    item.ends_error_beep = ends_error_beep;
    player().Queue(std::move(item));
}

void queue_tone(DWORD frequency_hz, DWORD duration_ms, BYTE volume, bool ends_error_beep) {
    SoundItem item{true, {static_cast<WORD>(frequency_hz), duration_ms, volume}, {}, duration_ms};
    item.ends_error_beep = ends_error_beep;
    player().Queue(std::move(item));
}

void play_alias(const std::string& name) {
    // There are no system sound aliases here; say so once rather than per beep.
    static bool logged = false;
    if (!logged) {
        logged = true;
        LogLine(1, LOG_MASK_SOUND, "Sound \"%s\" is neither a file nor a resource; sound aliases are not played", name.c_str());
    }
}

void play_beep(const char* field, const char* which, bool error_beep) {
    if (beeps_off()) return;
    // A merged error beep costs nothing more: no setting read, no sound,
    // no activity check.
    if (error_beep && !player().Start_error_beep()) return;
    // Whether the queue now holds the item that ends the error beep.
    bool end_queued = false;
    struct EndBeep {
        bool error_beep;
        const bool& queued;
        ~EndBeep() {
            if (error_beep && !queued) player().End_error_beep();
        }
    } end_beep{error_beep, end_queued};
    const std::string setting = setting_text(field);
    if (setting.compare(0, 4, "COM:") == 0) {
        const std::vector<BYTE> bytes = DecodeComBytes(field, BEEP_SETTING_SIZE);
        if (bytes.empty()) {
            LogLine(3, LOG_MASK_SOUND, "%s has empty COM Port data.", which);
            return;
        }
        const int written = Devices().Com_port_write(bytes.data(), static_cast<int>(bytes.size()));
        if (written < 0) {
            LogLine(2, LOG_MASK_SOUND, "%s cannot send %d bytes to closed COM Port", which, static_cast<int>(bytes.size()));
        } else if (static_cast<std::size_t>(written) < bytes.size()) {
            LogLine(3, LOG_MASK_SOUND, "%s only send %u of %u bytes to the COM Port", which, static_cast<unsigned>(written),
                    static_cast<unsigned>(bytes.size()));
        } else {
            LogLine(0, LOG_MASK_SOUND, "%s send %u bytes to the COM Port", which, static_cast<unsigned>(bytes.size()));
        }
        if (error_beep) {
            // The error beep sounds on the device for as long as its tones
            // would: until then further error beeps merge into it, so keys
            // refused in a burst do not each write to the port and the log.
            const DWORD d = pConfig ? pConfig->BeepDurationMs : 100;
            SoundItem silence{false, {}, {}, std::min<DWORD>(4 * d, MAX_TONE_MS)};
            silence.ends_error_beep = true;
            player().Queue(std::move(silence));
            end_queued = true;
        }
        return;
    }
    if (!setting.empty()) {
        const std::u16string wide = widen(setting);
        if (!PlayWaveResource(wide.c_str())) {
            // Not a resource: the name as a sound file (a path, or a file of the sound folder).
            const std::string path = sound_file(setting);
            if (!path.empty()) {
                queue_wave_file(path, error_beep);
                end_queued = error_beep;
            } else {
                play_alias(setting);
            }
        }
    } else {
        const DWORD f = pConfig ? pConfig->BeepFrequencyHz : 1000;
        const DWORD d = pConfig ? pConfig->BeepDurationMs : 100;
        if (error_beep) {
            const BYTE volume = configured_tone_volume();
            queue_tone(f + 400, 2 * d, volume, false);
            queue_tone(f, 2 * d, volume, true);
            end_queued = true;
        } else {
            PlayToneAtBeepVolume(f, d);
        }
    }
    Core().CheckActivityTimeouts(1);
}

}  // namespace

int SoundSink::Tone(const ToneRequest& tone) {
    if (DeviceTypeCode != WAVE_TONE_DEVICE && Sound_hooks().Device_tone_generator &&
        Sound_hooks().Device_tone_generator(tone.frequency_hz, tone.duration_ms, tone.volume)) {
        // The device plays in the background; hold the queue until it is done.
        std::this_thread::sleep_for(std::chrono::milliseconds(tone.duration_ms));
        return 0;
    }
    return GenerateWaveTone(tone.frequency_hz, tone.duration_ms, tone.volume);
}

void SoundSink::Pause(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int SoundSink::WaveFile(const std::string& path) {
    std::string error;
    const int rc = PlayWaveFile(path, &error);
    if (rc != 0 && !error.empty()) LogLine(2, LOG_MASK_SOUND, "Wave sound %s not played: %s", path.c_str(), error.c_str());
    return rc;
}

bool SoundSink::WaveResource(const std::string& module_path, const std::u16string& name) {
    std::vector<std::uint8_t> wave;
    std::string error;
    if (!FindPeResource(module_path, u"WAVE", name, &wave, &error)) {
        if (!error.empty()) LogLine(2, LOG_MASK_SOUND, "RESOURCE.BIN: %s", error.c_str());
        return false;
    }
    const int rc = PlayWaveImage(wave.data(), wave.size(), &error);
    if (rc != 0 && !error.empty()) LogLine(2, LOG_MASK_SOUND, "Wave resource not played: %s", error.c_str());
    return rc == 0;
}

void SetSoundSink(SoundSink* sink) { player().SetSink(sink); }

std::vector<BYTE> DecodeComBytes(const char* setting, std::size_t setting_size) {
    std::vector<BYTE> out;
    if (!setting) return out;
    std::size_t end = 0;
    while (end < setting_size && setting[end]) ++end;
    std::size_t i = 4;  // after "COM:"
    while (i < end && out.size() < COM_BYTES_MAX) {
        const char c = setting[i];
        if (c == '\\' && i + 1 < end && setting[i + 1] == '\\') {
            out.push_back('\\');
            i += 2;
        } else if (c == '\\' && i + 2 < end && Hex_value(setting[i + 1]) >= 0 && Hex_value(setting[i + 2]) >= 0) {
            out.push_back(static_cast<BYTE>(Hex_value(setting[i + 1]) * 16 + Hex_value(setting[i + 2])));
            i += 3;
        } else {
            out.push_back(static_cast<BYTE>(c));
            ++i;
        }
    }
    return out;
}

void PlayMessageBeep() { play_beep(pConfig ? pConfig->MessageBeepSound : "", "Message Beep", false); }
void PlayErrorBeep() { play_beep(pConfig ? pConfig->ErrorBeepSound : "", "Error Beep", true); }

// Beeps off is tested first: it is one byte, the session's bell a call.
void SignalMessageBeep() {
    if (!beeps_off() && session_bell_on()) PlayMessageBeep();
}
void SignalErrorBeep() {
    if (!beeps_off() && session_bell_on()) PlayErrorBeep();
}

void PlayScanBeep() {
    if (!session_bell_on() || beeps_off() || !pConfig || pConfig->ScannerBeep || !pConfig->ScanSound) return;
    // The scanner module's own good-read sound, played behind the caller;
    // without one (or when its file is not there) the message beep.
    std::string sound;
    if (Devices().Scanner_event_sound(0, &sound)) {
        const std::string path = sound.front() == '/' || sound.front() == '\\'
                                     ? NormalizePath(sound)
                                     : ResolveFileNoCase(GetExecutableFolder(), NormalizePath(sound));
        if (FileExists(path)) {
            player().Queue({false, {}, path, QUEUED_WAVE_COST_MS});
            return;
        }
        LogLine(2, LOG_MASK_SOUND, "The scanner's sound %s is not there; the message beep plays.", sound.c_str());
    }
    PlayMessageBeep();
}

void PlayToneAtBeepVolume(DWORD frequency_hz, DWORD duration_ms) {
    RequestTone(frequency_hz, duration_ms, configured_tone_volume());
}

void PlayTone(DWORD frequency_hz, DWORD duration_ms, BYTE volume) { RequestTone(frequency_hz, duration_ms, volume); }

void RequestTone(DWORD frequency_hz, DWORD duration_ms, BYTE volume) { queue_tone(frequency_hz, duration_ms, volume, false); }

void Queue_tones(DWORD frequency_hz, DWORD duration_ms, int count, DWORD pause_ms) {
    if (count <= 0 || duration_ms == 0) return;
    if (count > MAX_TONE_RUN) count = MAX_TONE_RUN;
    if (duration_ms > MAX_TONE_MS) duration_ms = MAX_TONE_MS;
    if (pause_ms > MAX_TONE_MS) pause_ms = MAX_TONE_MS;
    if (frequency_hz > 0xFFFF) frequency_hz = 0xFFFF;
    SoundItem item{true, {static_cast<WORD>(frequency_hz), duration_ms, configured_tone_volume()}, {},
                   static_cast<DWORD>(count) * (duration_ms + pause_ms)};
    item.count = count;
    item.pause_ms = pause_ms;
    player().Queue(std::move(item));
}

std::uint64_t WaveToneSamples(DWORD duration_ms) { return std::uint64_t{44100} * duration_ms / 1000; }

int GenerateWaveTone(DWORD frequency_hz, DWORD duration_ms, BYTE volume) {
    if (frequency_hz < 100 || frequency_hz > 20000 || duration_ms == 0 || duration_ms > 100000) return 11;
    const std::size_t period = 44100 / frequency_hz;
    const std::size_t count = static_cast<std::size_t>(WaveToneSamples(duration_ms));
    std::vector<std::int16_t> samples;
    try {
        samples.resize(count);
    } catch (const std::bad_alloc&) {
        return 11;
    }
    const auto amplitude = static_cast<std::int16_t>(volume * 32767 / 255);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t in_period = i % period;
        samples[i] = 2 * in_period <= period ? static_cast<std::int16_t>(-amplitude) : amplitude;
    }
    return PlayPcm16(samples.data(), count, 1, 44100);
}

int PlayWaveSound(const char* name) {
    if (!name || !*name) return 0;
    const std::string text = name;
    const std::string path = sound_file(text);
    if (!path.empty()) {
        queue_wave_file(path);
        return 1;
    }
    // A path that names no file is not looked for anywhere else.
    if (has_path_mark(text)) return 0;
    const std::u16string wide = widen(text);
    if (PlayWaveResource(wide.c_str())) return 1;
    play_alias(text);
    return 0;
}

int PlayWaveResource(const char16_t* name) {
    if (!name || !*name) return 0;
    const std::string module = JoinPath(GetConfigurationFolder(), "RESOURCE.BIN");
    if (!FileExists(module)) return 0;
    std::u16string upper = name;
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    SoundSink* sink = player().Sink();
    if (sink->WaveResource(module, upper)) return 1;
    if (upper.size() > 4 && upper.compare(upper.size() - 4, 4, u".WAV") == 0)
        return sink->WaveResource(module, upper.substr(0, upper.size() - 4)) ? 1 : 0;
    return 0;
}

void WaitForSounds() { player().WaitIdle(); }

void Reset_sounds() {
    player().Discard();
    player().SetSink(nullptr);
    Volume_step = -1;
    Sound_requests_dropped = 0;
    Sound_error_beeps_merged = 0;
    Sound_hooks() = {};
}
