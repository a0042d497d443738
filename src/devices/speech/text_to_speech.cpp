// The text-to-speech wrapper, its worker thread and the global wrappers.
#include "devices/speech/text_to_speech.h"

#include "devices/speech/speech_worker.h"
#include "foundation/log.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "session/main_window_messages.h"
#include "session/terminal_port.h"

#include <cstring>

// Speaks text through a loaded engine, either at once on the caller's thread or from a linked
// queue that one worker thread empties in order. The global functions forward to the engine in
// g_pTtsEngine, whose methods put items into the TtsEngineState shared with the worker.
// queue_mutex guards the links and is held briefly; setting_mutex is held while a text is spoken
// or a setting is read or changed, which can take long, so callers pump messages until they get
// it. BindExports has to succeed before the engine is used, and Shutdown ends the worker before it
// shuts the engine down.
CTextToSpeechExtensionInterface* g_pTtsEngine = nullptr;

namespace {

constexpr DWORD TTS_LOG_MASK = 0x2000;
// Immediate speech asks whether everything queued was spoken this often.
constexpr int ALL_COMPLETE_POLL_MS = 50;
// Restore list of a speak request's temporary settings.
constexpr std::size_t REQUEST_RESTORE_CAPACITY = 20;

void log_mutex(const char* where, const char* step, const char* mutex) {
    if (LogLevelEnabled(0)) LogLine(0, TTS_LOG_MASK, "TTS:%s: %s mutex %s", where, step, mutex);
}

std::string cut_bytes(std::string text, std::size_t max) {
    if (text.size() > max) text.resize(max);
    return text;
}

}  // namespace

// Everything the worker touches. Shared with the worker so that one left
// behind at shutdown never runs on freed memory.
struct TtsEngineState {
    TtsInitializeFn initialize = nullptr;
    TtsShutdownFn shutdown = nullptr;
    TtsAvailableFn available = nullptr;
    TtsTextToSpeechAFn speak_a = nullptr;
    TtsTextToSpeechWFn speak_w = nullptr;
    TtsTextToSpeechCancelFn cancel = nullptr;
    TtsIsSettingAvailableFn is_setting_available = nullptr;
    TtsGetSettingFn get_setting = nullptr;
    TtsGetSettingMaxFn get_setting_max = nullptr;
    TtsGetSettingValueDescAFn get_value_desc_a = nullptr;
    TtsGetSettingValueDescWFn get_value_desc_w = nullptr;
    TtsChangeSettingFn change_setting = nullptr;
    TtsFindSettingValueAFn find_value_a = nullptr;
    TtsFindSettingValueWFn find_value_w = nullptr;
    TtsGetErrorDescAFn get_error_a = nullptr;
    TtsGetErrorDescWFn get_error_w = nullptr;
    SpeechUnusedFn get_speaker_volume = nullptr;
    SpeechUnusedFn set_speaker_volume = nullptr;
    TtsDoHeadsetSpeakerCalibrationFn calibrate = nullptr;

    int initialised = 0;
    CTextToSpeechItem* head = nullptr;
    CTextToSpeechItem* tail = nullptr;
    std::mutex setting_mutex;  // held while the engine is called
    std::mutex queue_mutex;    // guards head and tail
    SpeechWakeEvent wake;
    SpeechWorker worker;
    std::atomic<bool> stop{false};
    // Texts the engine failed to speak, other than by a cancel; and the
    // cancels made, so a text cut short by one is not counted.
    std::atomic<unsigned> failures{0};
    std::atomic<unsigned> cancels{0};

    ~TtsEngineState() { free_queue(); }

    // Takes no lock itself: Shutdown calls it with queue_mutex held, and the destructor runs only
    // when the last owner of the state, worker included, has let go.
    void free_queue() {
        while (head) {
            CTextToSpeechItem* next = head->next;
            delete head;
            head = next;
        }
        tail = nullptr;
    }

    // Appends a chain (first..last) and wakes the worker.
    void append(CTextToSpeechItem* first, CTextToSpeechItem* last) {
        log_mutex("Queue", "Getting", "m_hQueueMutex");
        {
            // The whole chain is linked under one lock, so no other caller's item can land inside
            // it. `last` must be the chain's real end with a null `next`, because it becomes the
            // tail.
            std::lock_guard<std::mutex> lock(queue_mutex);
            if (tail) tail->next = first;
            else head = first;
            tail = last;
        }
        log_mutex("Queue", "Released", "m_hQueueMutex");
        wake.Set();
    }

    // The result of speaking a text: a failure not caused by a cancel is
    // counted, logged with the engine's reason and put to the user.
    int checked(int session, unsigned cancels_before, int spoken) {
        if (spoken) {
            Note_speech_success();
            return spoken;
        }
        // The caller read the count before speaking, so a different value now means a cancel came
        // in during the call. For example, 4 before and 5 now: the text was cut short on request
        // and is not reported as a failure.
        if (cancels.load() != cancels_before) return spoken;
        failures.fetch_add(1);
        // Zero-filled, so an engine without the error export gives an empty reason, which
        // Note_speech_failure replaces with its own wording. Callers hold setting_mutex here, so
        // the failure hook runs inside that hold too.
        char reason[1000] = {};
        if (get_error_a) {
            get_error_a(session, reason, sizeof reason);
            reason[sizeof reason - 1] = 0;
        }
        Note_speech_failure(reason);
        return spoken;
    }

    int speak_wide(int session, const std::u16string& text, int wait, std::uint32_t flags) {
        // The wide export is optional while the byte one is required, so the converted text can go
        // to speak_a whenever speak_w is null.
        if (speak_w) return speak_w(session, text.c_str(), wait, flags);
        // UTF-8 takes up to 3 bytes for each UTF-16 unit.
        std::string bytes = Utf16ToUtf8(text);
        return speak_a(session, bytes.c_str(), wait, flags);
    }

    // Several wakes can merge into one, so each wake empties the whole queue before waiting again.
    // The stop flag is looked at between items: a text being spoken is finished or cancelled
    // first, and items still queued are left for Shutdown to free.
    void run() {
        while (!stop.load()) {
            wake.Wait();
            for (;;) {
                if (stop.load()) return;
                log_mutex("SpeechThread", "Getting", "m_hQueueMutex");
                CTextToSpeechItem* item = nullptr;
                {
                    std::lock_guard<std::mutex> lock(queue_mutex);
                    item = head;
                    if (item) {
                        head = item->next;
                        // Without this the tail would still point at the item deleted below, and
                        // the next append would write its link into freed memory.
                        if (!head) tail = nullptr;
                    }
                }
                log_mutex("SpeechThread", "Released", "m_hQueueMutex");
                if (!item) break;
                log_mutex("SpeechThread", "Getting", "m_hSettingMutex");
                {
                    // queue_mutex is already released here, so other threads can queue and cancel
                    // texts for as long as the engine speaks this one.
                    std::lock_guard<std::mutex> lock(setting_mutex);
                    // An item carries a setting or a text. One whose text was cleared by a cancel
                    // matches neither branch below and is simply deleted.
                    if (!item->setting_name.empty())
                        change_setting(item->session, item->setting_name.c_str(), item->setting_value);
                    const unsigned cancels_before = cancels.load();
                    if (!item->wide_text.empty())
                        checked(item->session, cancels_before, speak_wide(item->session, item->wide_text, 1, item->flags));
                    else if (!item->text.empty())
                        checked(item->session, cancels_before, speak_a(item->session, item->text.c_str(), 1, item->flags));
                }
                log_mutex("SpeechThread", "Released", "m_hSettingMutex");
                delete item;
            }
        }
    }

    // Never blocks: the worker holds setting_mutex for the whole length of a text, so a failed
    // try-lock is answered with false instead of waited out. Another thread's setting call holding
    // the mutex gives false as well.
    bool all_complete() {
        bool empty = false;
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            empty = head == nullptr;
        }
        if (!empty) return false;
        if (!setting_mutex.try_lock()) {
            if (LogLevelEnabled(0))
                LogLine(0, TTS_LOG_MASK, "TTS:TextToSpeechAllComplete: Mutex m_hSettingMutex not available");
            return false;
        }
        setting_mutex.unlock();
        return true;
    }
};

CTelnetExtensionInterface* CTextToSpeechExtensionInterface::Create() { return new CTextToSpeechExtensionInterface; }

CTextToSpeechExtensionInterface::CTextToSpeechExtensionInterface() : m_state(std::make_shared<TtsEngineState>()) {}

CTextToSpeechExtensionInterface::~CTextToSpeechExtensionInterface() {
    Shutdown();
    // Cleared only when it still points here, so destroying one engine does not unhook another
    // that has taken its place.
    if (g_pTtsEngine == this) g_pTtsEngine = nullptr;
}

bool CTextToSpeechExtensionInterface::Initialize(HMODULE module, bool owns) {
    return CTelnetExtensionInterface::Initialize(module, owns) && BindExports();
}

bool CTextToSpeechExtensionInterface::BindExports() {
    TtsEngineState& s = *m_state;
    // Looks up one export and stores it with the slot's own function type. Only a missing required
    // export gives false; a missing optional one leaves the slot null, and its users test for
    // that. The results are joined with &=, which does not stop early, so every missing required
    // export is logged in one go.
    auto bind = [this](auto& slot, const char* name, bool required) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(BindExport(name));
        if (!slot && required) LogLine(3, TTS_LOG_MASK, "TTS: required export %s is missing", name);
        return slot != nullptr || !required;
    };
    bool ok = true;
    ok &= bind(s.initialize, "TTS_Initialize", true);
    ok &= bind(s.shutdown, "TTS_Shutdown", false);
    ok &= bind(s.available, "TTS_Available", true);
    ok &= bind(s.speak_a, "TTS_TextToSpeechA", true);
    ok &= bind(s.speak_w, "TTS_TextToSpeechW", false);
    ok &= bind(s.cancel, "TTS_TextToSpeechCancel", false);
    ok &= bind(s.is_setting_available, "TTS_IsSettingAvailable", true);
    ok &= bind(s.get_setting, "TTS_GetSetting", true);
    ok &= bind(s.get_setting_max, "TTS_GetSettingMax", true);
    ok &= bind(s.get_value_desc_a, "TTS_GetSettingValueDescA", true);
    ok &= bind(s.get_value_desc_w, "TTS_GetSettingValueDescW", false);
    ok &= bind(s.change_setting, "TTS_ChangeSetting", true);
    ok &= bind(s.find_value_a, "TTS_FindSettingValueA", true);
    ok &= bind(s.find_value_w, "TTS_FindSettingValueW", false);
    ok &= bind(s.get_error_a, "TTS_GetErrorDescA", false);
    ok &= bind(s.get_error_w, "TTS_GetErrorDescW", false);
    ok &= bind(s.get_speaker_volume, "TTS_GetHeadsetSpeakerVolume", false);
    ok &= bind(s.set_speaker_volume, "TTS_SetHeadsetSpeakerVolume", false);
    ok &= bind(s.calibrate, "TTS_DoHeadsetSpeakerCalibration", false);
    if (!ok) return false;
    // Must be cleared before the thread starts, as run() returns at once when it finds the flag
    // set.
    s.stop = false;
    // The lambda holds a shared pointer to the state, not to this object, so the worker may
    // outlive the interface. If the engine's initialize then fails, the thread is already running;
    // Shutdown tests for a running worker as well as for `initialised` and still ends it.
    if (!s.worker.Start([state = m_state] { state->run(); })) return false;
    s.initialised = s.initialize(static_cast<std::uintptr_t>(Speech_owner_window), 0);
    return s.initialised != 0;
}

bool CTextToSpeechExtensionInterface::Initialised() const { return m_state->initialised != 0; }

// With `wait` the text is spoken on the calling thread and the engine's own result is returned.
// Without it, 1 only means that the text was queued; a later failure to speak shows up in
// FailureCount and the failure notice.
int CTextToSpeechExtensionInterface::TextToSpeechA(int session, const char* text, int wait, std::uint32_t flags) {
    TtsEngineState& s = *m_state;
    if (wait) {
        // Lets earlier queued texts go first, so an immediate text does not overtake them.
        // Messages are pumped meanwhile, so other program code can run before this call goes on.
        Wait_pumping([&s] { return s.all_complete(); }, ALL_COMPLETE_POLL_MS);
        Lock_pumping(s.setting_mutex);
        // Lock_pumping has already taken the mutex; adopt_lock makes the guard release it on
        // return without locking it a second time.
        std::lock_guard<std::mutex> lock(s.setting_mutex, std::adopt_lock);
        const unsigned cancels_before = s.cancels.load();
        return s.checked(session, cancels_before, s.speak_a(session, text ? text : "", wait, flags));
    }
    // Without a worker nothing would ever take the item from the queue, so the request is refused.
    if (!s.worker.Running()) return 0;
    auto* item = new (std::nothrow) CTextToSpeechItem;
    if (!item) return 0;
    item->session = session;
    item->text = cut_bytes(text ? text : "", TTS_TEXT_SIZE - 1);
    item->flags = flags;
    s.append(item, item);
    return 1;
}

// `settings` applies to queued speech only: the waiting path returns before reading it. A queued
// request becomes a run of items, with the setting changes first, then the text, then the changes
// back.
int CTextToSpeechExtensionInterface::TextToSpeechW(int session, const char16_t* text, int wait, std::uint32_t flags,
                                                   const char* settings) {
    TtsEngineState& s = *m_state;
    std::u16string wide = text ? std::u16string(text) : std::u16string();
    if (wide.size() > TTS_TEXT_SIZE - 1) wide.resize(TTS_TEXT_SIZE - 1);
    if (wait) {
        Wait_pumping([&s] { return s.all_complete(); }, ALL_COMPLETE_POLL_MS);
        Lock_pumping(s.setting_mutex);
        std::lock_guard<std::mutex> lock(s.setting_mutex, std::adopt_lock);
        const unsigned cancels_before = s.cancels.load();
        return s.checked(session, cancels_before, s.speak_wide(session, wide, wait, flags));
    }
    if (!s.worker.Running()) return 0;
    auto* item = new (std::nothrow) CTextToSpeechItem;
    if (!item) return 0;
    item->session = session;
    item->wide_text = std::move(wide);
    item->flags = flags;

    // Temporary settings: a "set" chain before the text and a "restore" chain
    // after it, each new item put in front of its chain.
    CTextToSpeechItem* set_chain = nullptr;
    CTextToSpeechItem* restore_chain = nullptr;
    if (settings && *settings) {
        const std::string copy = cut_bytes(settings, TTS_TEXT_SIZE - 1);
        for (const SpeechSettingPair& pair : SplitTemporarySettings(copy)) {
            if (LogLevelEnabled(0)) LogLine(0, TTS_LOG_MASK, " %s = %s", pair.name.c_str(), pair.value.c_str());
            // Names without the prefix, in any case, are skipped, as are names too short to hold
            // it. The engine gets the rest of the name: "tts_rate" is looked up as "rate".
            if (pair.name.size() < 4 || !Starts_no_case(pair.name.c_str(), "tts_")) continue;
            const std::string name = cut_bytes(pair.name.substr(4), TTS_SETTING_NAME_SIZE - 1);
            // Each of these two calls takes and releases setting_mutex, so this loop must not run
            // with it held. The sets are only queued, so this request has changed nothing yet and
            // `cur` is still the value to go back to.
            const int cur = GetSetting(session, name.c_str());
            const int now = FindSettingValue(session, name.c_str(), pair.value.c_str());
            if (LogLevelEnabled(0)) LogLine(0, TTS_LOG_MASK, " \"%s\" from %d to %d", name.c_str(), cur, now);
            // A negative answer means the setting or its value cannot be used. An equal value
            // needs neither a change nor a restore.
            if (cur < 0 || now < 0 || cur == now) {
                if (LogLevelEnabled(0)) LogLine(0, TTS_LOG_MASK, "    Not used");
                continue;
            }
            auto* set = new (std::nothrow) CTextToSpeechItem;
            auto* back = new (std::nothrow) CTextToSpeechItem;
            // Both items or neither: a set without its restore would leave the temporary value in
            // force after the text. Deleting the null one does nothing.
            if (!set || !back) {
                delete set;
                delete back;
                continue;
            }
            set->session = back->session = session;
            set->setting_name = back->setting_name = name;
            set->setting_value = now;
            back->setting_value = cur;
            // Putting items in front reverses the pairs. For pairs A then B the queue ends up as
            // set B, set A, text, restore B, restore A.
            set->next = set_chain;
            set_chain = set;
            back->next = restore_chain;
            restore_chain = back;
        }
    }
    CTextToSpeechItem* first = item;
    CTextToSpeechItem* last = item;
    // The chains grow together, so they are both empty or both filled. When both are empty the
    // text item is queued alone.
    if (set_chain && restore_chain) {
        first = set_chain;
        CTextToSpeechItem* end = set_chain;
        while (end->next) end = end->next;
        end->next = item;
        item->next = restore_chain;
        last = restore_chain;
        while (last->next) last = last->next;
    }
    // Queued in one append, so another caller's text cannot come between the changes and their
    // restores and be spoken with the temporary values.
    s.append(first, last);
    return 1;
}

// The change takes effect only when the worker reaches it, after the texts queued earlier. That is
// how TtsPlayRequest restores values behind a text still waiting; 1 means queued, not applied.
int CTextToSpeechExtensionInterface::AddSettingToQueue(int session, const char* name, int value) {
    TtsEngineState& s = *m_state;
    if (!s.worker.Running() || !name) return 0;
    auto* item = new (std::nothrow) CTextToSpeechItem;
    if (!item) return 0;
    item->session = session;
    item->setting_name = cut_bytes(name, TTS_SETTING_NAME_SIZE - 1);
    item->setting_value = value;
    s.append(item, item);
    return 1;
}

int CTextToSpeechExtensionInterface::TextToSpeechCancel(int session) {
    TtsEngineState& s = *m_state;
    log_mutex("TextToSpeechCancel", "Getting", "m_hQueueMutex");
    int result = 1;
    {
        // Empties the texts of all sessions but keeps the items linked. The text being spoken has
        // already left the queue, so only the engine's own cancel below can stop it.
        std::lock_guard<std::mutex> lock(s.queue_mutex);
        // The setting changes stay queued: restore items must still run.
        for (CTextToSpeechItem* item = s.head; item; item = item->next) {
            item->text.clear();
            item->wide_text.clear();
        }
    }
    log_mutex("TextToSpeechCancel", "Released", "m_hQueueMutex");
    // Counted before the engine is told, so when the worker's speak call returns early, checked()
    // already sees the new number.
    s.cancels.fetch_add(1);
    // Called without setting_mutex on purpose: the worker holds it while speaking, and waiting for
    // it would delay the cancel until the text had ended. An engine without this export leaves the
    // result at 1.
    if (s.cancel) result = s.cancel(session);
    s.wake.Set();
    return result;
}

bool CTextToSpeechExtensionInterface::TextToSpeechAllComplete() { return m_state->all_complete(); }

unsigned CTextToSpeechExtensionInterface::FailureCount() const { return m_state->failures.load(); }

void CTextToSpeechExtensionInterface::GetErrorDesc(int session, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (m_state->get_error_a) {
        m_state->get_error_a(session, buffer, size);
        // Ends the text within the buffer even if the engine filled all of it.
        buffer[size - 1] = 0;
    }
}

void CTextToSpeechExtensionInterface::Shutdown() {
    TtsEngineState& s = *m_state;
    // A second call, such as the destructor's after an explicit Shutdown, finds no worker and no
    // initialised engine and does nothing.
    if (!s.worker.Running() && !s.initialised) return;
    // The flag comes before the wake. The other way round, the worker could use up the wake, find
    // the queue empty and sleep again without seeing the flag.
    s.stop = true;
    s.wake.Set();
    if (!s.worker.Stop(Speech_shutdown_wait_ms)) {
        // The engine is still speaking: the worker keeps the shared state and
        // the module stays mapped; the engine is not shut down under it.
        LogLine(3, TTS_LOG_MASK, "TTS: the speech thread did not end within %d ms; it is left running",
                Speech_shutdown_wait_ms);
        PinLibrary(GetModule());
        s.initialised = 0;
        return;
    }
    {
        // The worker has ended, so what is left in the queue, setting changes included, is dropped
        // without being run.
        std::lock_guard<std::mutex> lock(s.queue_mutex);
        s.free_queue();
    }
    if (s.shutdown && s.initialised) s.shutdown();
    s.initialised = 0;
}

namespace {

// Runs one engine call under setting_mutex, pumping messages until it is free. It must not be
// nested: a thread that already holds the mutex would never get it here. The result is returned by
// value, so it is complete before the lock is released.
template <typename Call>
auto engine_call(TtsEngineState& s, Call call) {
    Lock_pumping(s.setting_mutex);
    std::lock_guard<std::mutex> lock(s.setting_mutex, std::adopt_lock);
    return call();
}

}  // namespace

int CTextToSpeechExtensionInterface::Available(int session) {
    return engine_call(*m_state, [&] { return m_state->available(session); });
}
int CTextToSpeechExtensionInterface::IsSettingAvailable(int session, const char* name) {
    return engine_call(*m_state, [&] { return m_state->is_setting_available(session, name); });
}
int CTextToSpeechExtensionInterface::GetSetting(int session, const char* name) {
    return engine_call(*m_state, [&] { return m_state->get_setting(session, name); });
}
int CTextToSpeechExtensionInterface::GetSettingMax(int session, const char* name) {
    return engine_call(*m_state, [&] { return m_state->get_setting_max(session, name); });
}
std::string CTextToSpeechExtensionInterface::GetSettingValueDesc(int session, const char* name, int value) {
    // The engine's text is copied into a string while the mutex is still held, so a later engine
    // call cannot change what the caller sees. A null answer becomes an empty string.
    return engine_call(*m_state, [&] {
        const char* text = m_state->get_value_desc_a(session, name, value);
        return std::string(text ? text : "");
    });
}
int CTextToSpeechExtensionInterface::ChangeSetting(int session, const char* name, int value) {
    return engine_call(*m_state, [&] { return m_state->change_setting(session, name, value); });
}
int CTextToSpeechExtensionInterface::FindSettingValue(int session, const char* name, const char* text) {
    return engine_call(*m_state, [&] { return m_state->find_value_a(session, name, text, 0); });
}
int CTextToSpeechExtensionInterface::FindSettingValueW(int session, const char* name, const char16_t* text) {
    // This export is optional, so its absence is answered like a value not found. The byte version
    // needs no such test because BindExports fails without it.
    if (!m_state->find_value_w) return -1;
    return engine_call(*m_state, [&] { return m_state->find_value_w(session, name, text, 0); });
}
bool CTextToSpeechExtensionInterface::CanCalibrateSpeaker() const { return m_state->calibrate != nullptr; }
int CTextToSpeechExtensionInterface::DoSpeakerCalibration(std::uintptr_t window) {
    if (!m_state->calibrate) return 0;
    return engine_call(*m_state, [&] { return m_state->calibrate(window); });
}

// ---- Global wrappers

namespace {

void user_activity() { Terminal().CheckActivityTimeouts(1); }

CTextToSpeechExtensionInterface* engine() { return g_pTtsEngine; }

// Set while TtsApplySettings runs. Its engine calls and message boxes can pump messages, and a
// handler may ask for settings again; that inner call then answers 0. A plain bool, so it relies
// on its callers sharing one thread.
bool applying_settings = false;

}  // namespace

int TtsAvailable(int session) { return engine() ? engine()->Available(session) : 0; }
int TtsCancel(int session) {
    if (!engine()) return 0;
    user_activity();
    return engine()->TextToSpeechCancel(session);
}
int TtsIsSettingAvailable(int session, const char* name) {
    return engine() && name ? engine()->IsSettingAvailable(session, name) : 0;
}
// Without an engine or a name the answer is -1, not 0, because callers treat 0 and up as a
// setting's value and a negative number as unusable.
int TtsGetSetting(int session, const char* name) { return engine() && name ? engine()->GetSetting(session, name) : -1; }
int TtsGetSettingMax(int session, const char* name) {
    return engine() && name ? engine()->GetSettingMax(session, name) : -1;
}
std::string TtsGetSettingValueDesc(int session, const char* name, int value) {
    return engine() && name ? engine()->GetSettingValueDesc(session, name, value) : std::string();
}
int TtsChangeSetting(int session, const char* name, int value) {
    return engine() && name ? engine()->ChangeSetting(session, name, value) : 0;
}
int TtsFindSettingValue(int session, const char* name, const char* text, int) {
    return engine() && name && text ? engine()->FindSettingValue(session, name, text) : -1;
}
int TtsFindSettingValueW(int session, const char* name, const char16_t* text, int) {
    return engine() && name && text ? engine()->FindSettingValueW(session, name, text) : -1;
}
int TtsAllComplete() { return engine() ? engine()->TextToSpeechAllComplete() : 0; }
unsigned TtsFailureCount() { return engine() ? engine()->FailureCount() : 0; }
void TtsGetErrorDesc(int session, char* buffer, int size) {
    if (engine()) return engine()->GetErrorDesc(session, buffer, size);
    if (buffer && size > 0) buffer[0] = 0;
}
bool TtsCanCalibrateSpeaker() { return engine() && engine()->CanCalibrateSpeaker(); }
int TtsDoSpeakerCalibration(std::uintptr_t window) { return engine() ? engine()->DoSpeakerCalibration(window) : 0; }
int TtsAddSetting(int session, const char* name, int value) {
    return engine() ? engine()->AddSettingToQueue(session, name, value) : 0;
}
int TtsTextToSpeechA(int session, const char* text, int wait, std::uint32_t flags) {
    if (!engine()) return 0;
    user_activity();
    return engine()->TextToSpeechA(session, text, wait, flags);
}
int TtsTextToSpeechW(int session, const char16_t* text, int wait, std::uint32_t flags) {
    if (!engine()) return 0;
    user_activity();
    return engine()->TextToSpeechW(session, text, wait, flags, nullptr);
}
int TtsTextToSpeechWithSettings(int session, const char16_t* text, int wait, std::uint32_t flags,
                                const char16_t* settings) {
    if (!engine()) return 0;
    user_activity();
    // Kept in a local, as the pointer passed on has to stay valid until TextToSpeechW has copied
    // the settings into its queue items.
    const std::string bytes = settings ? Utf16ToUtf8(settings) : std::string();
    return engine()->TextToSpeechW(session, text, wait, flags, settings ? bytes.c_str() : nullptr);
}

int TtsApplySettings(int session, const char16_t* text, std::vector<SpeechSettingRestore>* restore,
                     std::size_t capacity, bool show_errors) {
    // Emptied before the early returns, so a refused call cannot leave the caller with old values
    // to restore.
    if (restore) restore->clear();
    if (!engine() || !text || applying_settings) return 0;
    applying_settings = true;
    SpeechSettingsEngine e;
    e.prefix = "tts_";
    e.get_max = [session](const char* name) { return TtsGetSettingMax(session, name); };
    e.get = [session](const char* name) { return TtsGetSetting(session, name); };
    e.change = [session](const char* name, int value) { return TtsChangeSetting(session, name, value) != 0; };
    e.find = [session](const char* name, const char16_t* value) { return TtsFindSettingValueW(session, name, value, 0); };
    // Without this the warning callback stays unset; TtsPlayRequest asks for that, so its requests
    // open no box from here.
    if (show_errors)
        e.warn = [](const std::u16string& message) {
            ShowPlatformMessageBox(message, u"Setting Error", MB_OK | MB_ICONWARNING);
        };
    const int result = ApplySpeechSettingsText(e, text, restore, capacity);
    applying_settings = false;
    return result;
}

// Persistent settings are applied first, so the values recorded for the temporary ones already
// include them. With rate 3, persistent 4 and temporary 7, the text is spoken at 7 and the rate
// goes back to 4, not 3. The result is 0 when the persistent settings answer 0 or the text is
// refused or fails; the temporary settings do not affect it.
int TtsPlayRequest(const SpeakRequest& request) {
    int result = 1;
    std::vector<SpeechSettingRestore> restore;
    if (request.persistent && *request.persistent) {
        if (LogLevelEnabled(0))
            LogLine(0, TTS_LOG_MASK, "Reformatter applying text-to-speech persistent settings: \"%ls\"",
                    request.persistent);
        if (!TtsApplySettings(request.session, request.persistent, nullptr, 0, false)) result = 0;
    }
    if (request.temporary && *request.temporary) {
        if (LogLevelEnabled(0))
            LogLine(0, TTS_LOG_MASK, "Reformatter applying text-to-speech temporary settings: \"%ls\"",
                    request.temporary);
        TtsApplySettings(request.session, request.temporary, &restore, REQUEST_RESTORE_CAPACITY, false);
    }
    if (request.text && *request.text) {
        if (LogLevelEnabled(0)) LogLine(0, TTS_LOG_MASK, "Reformatter playing text: \"%ls\"", request.text);
        if (!TtsTextToSpeechW(request.session, request.text, request.wait, 0)) result = 0;
    }
    // Restored through the queue, not directly: with `wait` 0 the text may still be queued, and a
    // direct change could reach the engine before it is spoken.
    for (const SpeechSettingRestore& r : restore) TtsAddSetting(request.session, r.name.c_str(), r.value);
    return result;
}

std::int32_t SttSpeakCallback(std::int32_t session, const char16_t* persistent, const char16_t* temporary,
                              const char16_t* text, std::int32_t wait) {
    // The request lives on this stack frame and only its address is sent, so the hook must not
    // return before the main window has handled the message.
    SpeakRequest request{session, persistent, temporary, text, wait};
    if (const auto send = Speech_hooks().Send_to_main_window)
        return static_cast<std::int32_t>(
            send(WM_KELVARACE_SPEAK_REQUEST, reinterpret_cast<std::intptr_t>(&request)));
    return TtsPlayRequest(request);
}
