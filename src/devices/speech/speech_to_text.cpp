// The speech-to-text wrapper, its worker thread and the global wrappers.
#include "devices/speech/speech_to_text.h"

#include "devices/speech/speech_settings.h"
#include "devices/speech/speech_worker.h"
#include "foundation/code_page_utf8.h"
#include "foundation/log.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/reformatter_port.h"
#include "session/screen_port.h"
#include "session/terminal_port.h"

#include <cstring>
#include <new>
#include <thread>
#include <vector>

// Runs speech recognition through an engine module whose exports are bound by name. A request with
// a done or result place is queued for a worker thread; one without is recognised at once on the
// calling thread. The worker fills only the request's own buffers and posts notices, from which
// DeliverResults copies finished texts to the callers. queue_mutex guards the queue, the current
// request and the notices, while setting_mutex is held for recognitions and most other engine
// calls. Shutdown ends the worker before it shuts the engine down. The Stt functions at the end
// forward to the global engine.
CSpeechToTextExtensionInterface* g_pSttEngine = nullptr;

namespace {

constexpr DWORD STT_LOG_MASK = 0x2000;
// Sessions whose recognitions shutdown cancels.
constexpr int SPEECH_SESSIONS = 4;
// The engine's error text that keeps a refused settings value quiet.
constexpr const char16_t* CALIBRATION_ERROR_START = u"Microphone calibration ";

void log_mutex(const char* where, const char* step, const char* mutex) {
    if (LogLevelEnabled(0)) LogLine(0, STT_LOG_MASK, "STT:%s: %s mutex %s", where, step, mutex);
}

// UTF-8 from the engine into a wide buffer of `capacity` units with its 0.
std::u16string from_engine_utf8(const char* bytes, int capacity) {
    std::u16string out(static_cast<std::size_t>(capacity > 0 ? capacity : 1), u'\0');
    // The engine's text may fill its buffer, so the length is searched for within STT_TEXT_BYTES
    // only.
    const int n = Utf8ToWide(out.data(), capacity, bytes, static_cast<int>(strnlen(bytes, STT_TEXT_BYTES)));
    // One unit is kept for the terminating 0: a capacity of 10 yields at most 9 units.
    out.resize(static_cast<std::size_t>(n > 0 ? std::min(n, capacity - 1) : 0));
    return out;
}

// The text must end with a 0, as the copy reads up to it. The copy is then cut to leave room for a
// 0 in the caller's buffer.
std::u16string cut_wide(const char16_t* text, int capacity) {
    std::u16string out(text);
    const std::size_t end = out.find(u'\0');
    if (end != std::u16string::npos) out.resize(end);
    if (capacity > 0 && out.size() > static_cast<std::size_t>(capacity - 1)) out.resize(static_cast<std::size_t>(capacity - 1));
    return out;
}

// With room for 5 units, a text of 8 gives its first 4 units and a 0 in target[4]. A null target
// or a capacity of zero or less writes nothing.
void copy_out(char16_t* target, int capacity, const std::u16string& text) {
    if (!target || capacity <= 0) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(target, text.data(), n * sizeof(char16_t));
    target[n] = 0;
}

}  // namespace

// One recognition request. Its texts are recognised into its own buffers;
// the caller's places are written on the user-interface thread only.
class CSpeechToTextItem {
public:
    virtual ~CSpeechToTextItem() = default;
    int session = 0;
    // The worker reads only the capacities from here and whether text is null; it does not write
    // through these pointers.
    SttRequestPlaces places;
    // Already checked by SttGrammarName, without the .bnf ending.
    std::string grammar;
    std::string request_name;
    int mode = 0;
    // Filled by the recognition.
    std::u16string text;
    // Filled by the extended calls only; after a plain call it stays empty.
    std::u16string second;
    std::int32_t confidence = 0;
    std::int32_t extra = 0;
    // Set by the extended calls; zero makes complete report the result as 0.
    std::int32_t use_texts = 0;
    // True when an extended call was used. It decides whether use_texts counts and when complete
    // sends the confidence message.
    bool extended = false;
    int result = 0;
    // The caller let go of its places (user-interface thread only).
    bool forgotten = false;
    // Link in the queue, guarded by queue_mutex until the request is taken off.
    CSpeechToTextItem* next = nullptr;
};

// What the worker hands the user-interface thread, in order: indicator
// changes and finished requests.
struct SttNotice {
    int session = 0;
    int indicator = -1;                  // 1 listening, 0 idle; -1: a finished request
    // Owned by the notice until DeliverResults deletes it; null for an indicator change.
    CSpeechToTextItem* item = nullptr;
};

// Shared by the wrapper and its worker through a shared_ptr, so a worker left running after
// Shutdown still has valid state. An engine pointer stays null when the module lacks that export,
// so the optional ones must be tested before use.
struct SttEngineState {
    SttInitializeFn initialize = nullptr;
    SttShutdownFn shutdown = nullptr;
    SttAvailableFn available = nullptr;
    SttSpeechToTextAFn speech_a = nullptr;
    SttSpeechToTextWFn speech_w = nullptr;
    SttSpeechToTextExAFn speech_ex_a = nullptr;
    SttSpeechToTextExWFn speech_ex_w = nullptr;
    SttSpeechToTextCancelFn cancel = nullptr;
    SttIsSettingAvailableFn is_setting_available = nullptr;
    SttGetSettingFn get_setting = nullptr;
    SttGetSettingMaxFn get_setting_max = nullptr;
    SttGetSettingValueDescAFn get_value_desc_a = nullptr;
    SpeechUnusedFn get_value_desc_w = nullptr;
    SttChangeSettingFn change_setting = nullptr;
    SttFindSettingValueAFn find_value_a = nullptr;
    SttFindSettingValueWFn find_value_w = nullptr;
    SpeechUnusedFn get_user_a = nullptr;
    SpeechUnusedFn change_user_a = nullptr;
    SttGetUserWFn get_user_w = nullptr;
    SttChangeUserWFn change_user_w = nullptr;
    SttPreloadGrammarFn preload_grammar = nullptr;
    SttGetErrorDescAFn get_error_a = nullptr;
    SttGetErrorDescWFn get_error_w = nullptr;
    SpeechUnusedFn get_microphone_volume = nullptr;
    SpeechUnusedFn set_microphone_volume = nullptr;
    SttDoMicrophoneCalibrationFn calibrate = nullptr;
    SttSetTextToSpeechCallbackWFn set_speak_callback = nullptr;
    SttGetLastConfidenceValueFn last_confidence = nullptr;
    SttLogMessageFn log_message = nullptr;
    SpeechUnusedFn set_audio_test_file_a = nullptr;
    SttSetAudioTestFileWFn set_audio_test_file_w = nullptr;
    SttSetConfigFolderFn set_config_folder = nullptr;

    int initialised = 0;
    // Held while the engine recognises or is called. Recursive: the engine
    // may speak a prompt through the main window while an immediate
    // recognition holds it on that thread.
    std::recursive_mutex setting_mutex;
    std::mutex queue_mutex;  // guards the queue, the current request and the notices
    CSpeechToTextItem* head = nullptr;
    CSpeechToTextItem* tail = nullptr;
    // The request the worker has taken but not finished, kept here so DeleteMemoryReferences can
    // still find it.
    CSpeechToTextItem* current = nullptr;
    std::vector<SttNotice> notices;
    SpeechWakeEvent wake;
    SpeechWorker worker;
    // The worker looks at it between requests, so setting it does not interrupt a running
    // recognition.
    std::atomic<bool> stop{false};
    // -1 while no recognition runs. Atomic, as SpeechToTextCancel reads it without holding
    // setting_mutex.
    std::atomic<int> recognising_session{-1};

    // Runs when the last owner lets go and frees leftover requests without touching their callers'
    // places. The current request needs no delete here, because the worker moves it to the notices
    // before it can leave run.
    ~SttEngineState() {
        while (head) {
            CSpeechToTextItem* next = head->next;
            delete head;
            head = next;
        }
        for (const SttNotice& n : notices) delete n.item;
    }

    void notify(const SttNotice& notice) {
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            notices.push_back(notice);
        }
        // Called after the lock is released: a hook that went straight into DeliverResults would
        // otherwise lock queue_mutex a second time on the same thread.
        if (auto ready = Speech_hooks().Results_ready.load()) ready();
    }

    // The engine call for one request, into the request's own buffers.
    void recognize(CSpeechToTextItem& r) {
        if (log_message) log_message(r.session, r.request_name.c_str(), 2);
        // At least one unit, so the buffers are never empty and the index capacity - 1 below is
        // valid.
        const int capacity = r.places.capacity > 0 ? r.places.capacity : 1;
        const int second_capacity = r.places.second_capacity > 0 ? r.places.second_capacity : 1;
        // Set around the engine call so SpeechToTextCancel can tell whose recognition is running.
        recognising_session = r.session;
        // The order of preference is extended wide, extended bytes, plain wide, plain bytes. Only
        // the last is a required export, so it is the fallback.
        if (speech_ex_w) {
            r.extended = true;
            std::u16string text(static_cast<std::size_t>(capacity), u'\0');
            std::u16string second(static_cast<std::size_t>(second_capacity), u'\0');
            r.use_texts = 0;
            r.result = speech_ex_w(r.session, text.data(), capacity, r.grammar.c_str(), &r.use_texts, second.data(),
                                   second_capacity, &r.confidence, &r.extra);
            // Ends a text that filled the whole buffer, since cut_wide reads up to a 0.
            text[static_cast<std::size_t>(capacity - 1)] = 0;
            second[static_cast<std::size_t>(second_capacity - 1)] = 0;
            r.text = cut_wide(text.c_str(), capacity);
            r.second = cut_wide(second.c_str(), second_capacity);
        } else if (speech_ex_a) {
            r.extended = true;
            std::vector<char> text(STT_TEXT_BYTES, 0), second(STT_TEXT_BYTES, 0);
            r.use_texts = 0;
            r.result = speech_ex_a(r.session, text.data(), STT_TEXT_BYTES, r.grammar.c_str(), &r.use_texts,
                                   second.data(), STT_TEXT_BYTES, &r.confidence, &r.extra);
            text.back() = 0;
            second.back() = 0;
            // Otherwise both texts stay empty, and complete turns the result into 0.
            if (r.use_texts) {
                r.text = from_engine_utf8(text.data(), capacity);
                r.second = from_engine_utf8(second.data(), second_capacity);
            }
        } else if (speech_w) {
            std::u16string text(static_cast<std::size_t>(capacity), u'\0');
            r.result = speech_w(r.session, text.data(), capacity, r.grammar.c_str());
            text[static_cast<std::size_t>(capacity - 1)] = 0;
            r.text = cut_wide(text.c_str(), capacity);
            // A plain call hands back no confidence, so it is asked for right after, while the
            // caller still holds setting_mutex and no other recognition can replace it.
            r.confidence = last_confidence ? last_confidence(r.session) : 0;
            r.extra = 0;
        } else if (speech_a) {
            std::vector<char> text(STT_TEXT_BYTES, 0);
            r.result = speech_a(r.session, text.data(), STT_TEXT_BYTES, r.grammar.c_str());
            text.back() = 0;
            r.text = from_engine_utf8(text.data(), capacity);
            r.confidence = last_confidence ? last_confidence(r.session) : 0;
            r.extra = 0;
        } else {
            r.result = 0;
        }
        recognising_session = -1;
    }

    // A recognition that ended without a result for a reason other than the
    // ordinary ones (nothing heard or matched, a time-out, a cancel): the
    // engine's reason is logged and put to the user. setting_mutex held.
    void note_failure(int session) {
        std::string reason;
        // Without this export the reason stays empty and the failure goes unreported.
        if (get_error_a) {
            char bytes[1000] = {};
            get_error_a(session, bytes, sizeof bytes);
            bytes[sizeof bytes - 1] = 0;
            reason = bytes;
        }
        static const char* const ORDINARY[] = {"Nothing was recognised.", "Recognition stopped because timeout occurred.",
                                               "Speech-To-Text cancelled", "SpeechToText cancelled"};
        // Only the beginning is compared, so an ordinary reason with more text after it stays
        // quiet as well.
        for (const char* ordinary : ORDINARY)
            if (Starts_no_case(reason, ordinary)) return;
        if (reason.empty()) return;  // nothing to tell beyond the empty result
        Note_speech_failure(reason);
    }

    // Waits to be woken, then empties the queue before waiting again, so one wake can cover
    // several requests. stop is looked at before each request; whatever is still queued then is
    // finished as cancelled by Shutdown.
    void run() {
        while (!stop.load()) {
            wake.Wait();
            for (;;) {
                if (stop.load()) return;
                log_mutex("SpeechThread", "Getting", "m_hQueueMutex");
                CSpeechToTextItem* item = nullptr;
                {
                    std::lock_guard<std::mutex> lock(queue_mutex);
                    item = head;
                    // The request leaves the queue and becomes current under one lock, so
                    // DeleteMemoryReferences finds it in one place or the other at every moment.
                    if (item) {
                        head = item->next;
                        if (!head) tail = nullptr;
                        item->next = nullptr;
                        current = item;
                    }
                }
                log_mutex("SpeechThread", "Released", "m_hQueueMutex");
                if (!item) break;
                // Sent before the engine lock is taken, so listening is announced even while the
                // worker still waits for that lock.
                notify({item->session, 1, nullptr});
                log_mutex("SpeechThread", "Getting", "m_hSettingMutex");
                {
                    std::lock_guard<std::recursive_mutex> lock(setting_mutex);
                    // A request with no place for its text is not recognised, but it still goes
                    // through the notices so that its result and done flag get written.
                    if (item->places.text) {
                        recognize(*item);
                        if (item->result == 0) note_failure(item->session);
                        else Note_speech_success();
                    } else {
                        item->result = 0;
                    }
                }
                log_mutex("SpeechThread", "Released", "m_hSettingMutex");
                const int session = item->session;
                {
                    std::lock_guard<std::mutex> lock(queue_mutex);
                    // The step from current to the notices is again made under one lock, so the
                    // request is never out of sight. It goes ahead of the idle notice, so complete
                    // has run before the indicator changes.
                    current = nullptr;
                    notices.push_back({session, -1, item});
                    notices.push_back({session, 0, nullptr});
                }
                if (auto ready = Speech_hooks().Results_ready.load()) ready();
            }
        }
    }
};

namespace {

// A request taken off the queue unrun: an empty text, result 0, done 1.
void finish_cancelled(CSpeechToTextItem* item) {
    // A forgotten request is only freed, as its places may be gone. Otherwise done is stored last,
    // so a thread that reads it as 1 with acquire also sees the emptied text and the result.
    if (!item->forgotten) {
        if (item->places.text && item->places.capacity > 0) item->places.text[0] = 0;
        if (item->places.result) item->places.result->store(0, std::memory_order_release);
        if (item->places.done) item->places.done->store(1, std::memory_order_release);
    }
    delete item;
}

// The user-interface thread's end of a recognition: the confidence notice,
// the interpreter, then the caller's text, result and done flag.
int complete(CSpeechToTextItem& r) {
    // A plain call sends the message whatever its result; an extended call sends it only when its
    // result is 0.
    if (!r.extended || r.result != 0)
        Main_window().Send_message(WM_KELVARACE_SPEECH_CONFIDENCE, static_cast<std::uintptr_t>(r.session), r.result);
    int result = r.result;
    // An extended call that left use_texts at 0 counts as no result, even if the call itself
    // succeeded.
    if (result != 0 && r.extended && !r.use_texts) result = 0;
    // The interpreter sees the text before the caller does. If it takes the text, the caller gets
    // result 0 and so does not act on it a second time, although the text is still copied out.
    if (result != 0 && !r.text.empty() && !r.forgotten &&
        Reformatter().Perform_action_string(r.session, r.text.c_str(), r.mode))
        result = 0;
    // The caller's places may no longer exist, so nothing is written from here on.
    if (r.forgotten) return result;
    const SttRequestPlaces& p = r.places;
    // The plain writes come first and done is stored last with release: whoever reads done as 1
    // with acquire also sees the texts, the confidence and the result.
    copy_out(p.text, p.capacity, r.text);
    copy_out(p.second, p.second_capacity, r.second);
    if (p.confidence) *p.confidence = r.confidence;
    if (p.extra) *p.extra = r.extra;
    if (p.result) p.result->store(result, std::memory_order_release);
    if (p.done) p.done->store(1, std::memory_order_release);
    return result;
}

// One equal place is enough. Null arguments are skipped, so they do not match requests whose own
// place is null.
bool matches(const CSpeechToTextItem& r, const std::atomic<int>* done, const std::atomic<int>* result,
             const char16_t* text) {
    return (done && r.places.done == done) || (result && r.places.result == result) ||
           (text && r.places.text == text);
}

// Lock_pumping must return with the mutex held, as the guard adopts it and releases it on every
// way out. The return value is built before that release, which the callers that copy engine
// strings depend on.
template <typename Call>
auto engine_call(SttEngineState& s, Call call) {
    Lock_pumping(s.setting_mutex);
    std::lock_guard<std::recursive_mutex> lock(s.setting_mutex, std::adopt_lock);
    return call();
}

}  // namespace

// A null or empty grammar gives an empty name and true, while "menu.bnf" and "menu" both give
// "menu". The length is tested before the ending is removed, so .bnf counts towards the limit. On
// a refusal out is left as it was.
bool SttGrammarName(const char* grammar, std::string* out) {
    std::string name = grammar ? grammar : "";
    if (name.size() > STT_GRAMMAR_NAME_MAX) return false;
    // A bare name: the engine looks it up in its own grammar folder.
    if (name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos) return false;
    if (name.size() >= 4 && Equal_no_case(name.c_str() + name.size() - 4, ".bnf")) name.resize(name.size() - 4);
    *out = std::move(name);
    return true;
}

CTelnetExtensionInterface* CSpeechToTextExtensionInterface::Create() { return new CSpeechToTextExtensionInterface; }

CSpeechToTextExtensionInterface::CSpeechToTextExtensionInterface() : m_state(std::make_shared<SttEngineState>()) {}

// Shutdown returns at once when neither the worker nor the engine is up, so this also works after
// an early failure in Initialize. Clearing the global pointer makes the Stt functions find no
// engine instead of a deleted one.
CSpeechToTextExtensionInterface::~CSpeechToTextExtensionInterface() {
    Shutdown();
    if (g_pSttEngine == this) g_pSttEngine = nullptr;
}

// The exports are bound only once the base class has accepted the module.
bool CSpeechToTextExtensionInterface::Initialize(HMODULE module, bool owns) {
    return CTelnetExtensionInterface::Initialize(module, owns) && BindExports();
}

bool CSpeechToTextExtensionInterface::BindExports() {
    SttEngineState& s = *m_state;
    // Fills one pointer and tells whether the start can go on. A missing optional export counts as
    // fine and leaves its pointer null.
    auto bind = [this](auto& slot, const char* name, bool required) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(BindExport(name));
        if (!slot && required) LogLine(3, STT_LOG_MASK, "STT: required export %s is missing", name);
        return slot != nullptr || !required;
    };
    // The &= form still runs each bind after a failure, so all the missing required exports are
    // logged in one go.
    bool ok = true;
    ok &= bind(s.initialize, "STT_Initialize", true);
    ok &= bind(s.shutdown, "STT_Shutdown", false);
    ok &= bind(s.available, "STT_Available", true);
    ok &= bind(s.speech_a, "STT_SpeechToTextA", true);
    ok &= bind(s.speech_w, "STT_SpeechToTextW", false);
    ok &= bind(s.speech_ex_a, "STT_SpeechToTextExA", false);
    ok &= bind(s.speech_ex_w, "STT_SpeechToTextExW", false);
    ok &= bind(s.cancel, "STT_SpeechToTextCancel", true);
    ok &= bind(s.is_setting_available, "STT_IsSettingAvailable", true);
    ok &= bind(s.get_setting, "STT_GetSetting", true);
    ok &= bind(s.get_setting_max, "STT_GetSettingMax", true);
    ok &= bind(s.get_value_desc_a, "STT_GetSettingValueDescA", true);
    ok &= bind(s.get_value_desc_w, "STT_GetSettingValueDescW", false);
    ok &= bind(s.change_setting, "STT_ChangeSetting", true);
    ok &= bind(s.find_value_a, "STT_FindSettingValueA", true);
    ok &= bind(s.find_value_w, "STT_FindSettingValueW", false);
    ok &= bind(s.get_user_a, "STT_GetUserA", false);
    ok &= bind(s.change_user_a, "STT_ChangeUserA", false);
    ok &= bind(s.get_user_w, "STT_GetUserW", false);
    ok &= bind(s.change_user_w, "STT_ChangeUserW", false);
    ok &= bind(s.preload_grammar, "STT_PreloadGrammar", false);
    ok &= bind(s.get_error_a, "STT_GetErrorDescA", false);
    ok &= bind(s.get_error_w, "STT_GetErrorDescW", false);
    ok &= bind(s.get_microphone_volume, "STT_GetMicrophoneVolume", false);
    ok &= bind(s.set_microphone_volume, "STT_SetMicrophoneVolume", false);
    ok &= bind(s.calibrate, "STT_DoMicrophoneCalibration", false);
    ok &= bind(s.set_speak_callback, "STT_SetTextToSpeechCallbackW", false);
    ok &= bind(s.last_confidence, "STT_GetLastConfidenceValue", false);
    ok &= bind(s.log_message, "STT_LogMessage", false);
    ok &= bind(s.set_audio_test_file_a, "STT_SetAudioTestFileA", false);
    ok &= bind(s.set_audio_test_file_w, "STT_SetAudioTestFileW", false);
    ok &= bind(s.set_config_folder, STT_EXPORT_SET_CONFIG_FOLDER, false);
    if (!ok) return false;
    s.stop = false;
    // The thread gets its own share of the state, which keeps it alive if the wrapper is destroyed
    // while the thread still runs.
    if (!s.worker.Start([state = m_state] { state->run(); })) return false;
    // Comes before initialize so that the engine already has its folder when it starts.
    if (s.set_config_folder) s.set_config_folder(Speech_config_folder.c_str());
    // If this gives 0 the worker is already running; Shutdown still ends it, because it tests the
    // worker as well as initialised.
    s.initialised = s.initialize(Speech_owner_window, 0);
    return s.initialised != 0;
}

bool CSpeechToTextExtensionInterface::Initialised() const { return m_state->initialised != 0; }

int CSpeechToTextExtensionInterface::Available(int session) {
    // Not under the engine mutex: asked on every screen refresh, and the
    // modules answer it without touching the recogniser.
    return m_state->initialised ? m_state->available(session) : 0;
}

// The places choose the way. With a done or result place the request is queued: 1 means only that
// it was accepted, and the outcome comes through DeliverResults. With neither, the outcome is
// returned directly. When a request is not accepted the return is 0 and none of the places is
// written, so a caller must not wait for done.
int CSpeechToTextExtensionInterface::SpeechToTextW(int session, const SttRequestPlaces& places, const char* grammar,
                                                   int mode, const char* request_name) {
    SttEngineState& s = *m_state;
    std::string name;
    if (!SttGrammarName(grammar, &name)) {
        LogLine(2, STT_LOG_MASK, "STT: grammar name refused: %.300s", grammar ? grammar : "");
        return 0;
    }
    auto* item = new (std::nothrow) CSpeechToTextItem;
    if (!item) return 0;
    item->session = session;
    item->places = places;
    item->grammar = std::move(name);
    item->request_name = request_name ? request_name : "";
    // Leaves one byte for the terminating 0.
    if (item->request_name.size() > STT_REQUEST_NAME_SIZE - 1) item->request_name.resize(STT_REQUEST_NAME_SIZE - 1);
    item->mode = mode;
    if (places.done || places.result) {
        // Without a worker nothing would take the request off the queue, so it is refused here.
        if (!s.worker.Running()) {
            delete item;
            return 0;
        }
        log_mutex("SpeechToTextW", "Getting", "m_hQueueMutex");
        {
            std::lock_guard<std::mutex> lock(s.queue_mutex);
            // Added at the tail, so requests are recognised in the order they came. Once the lock
            // is released the item belongs to the queue and may already be deleted, so it must not
            // be used again on this path.
            if (s.tail) s.tail->next = item;
            else s.head = item;
            s.tail = item;
        }
        log_mutex("SpeechToTextW", "Released", "m_hQueueMutex");
        s.wake.Set();
        return 1;
    }
    // At once, on this thread: every queued request is finished as cancelled
    // and a running one stopped first.
    SpeechToTextCancel(session, true);
    // A running recognition holds this mutex until it returns, which is why it is cancelled first.
    Lock_pumping(s.setting_mutex);
    {
        std::lock_guard<std::recursive_mutex> lock(s.setting_mutex, std::adopt_lock);
        if (places.text) s.recognize(*item);
    }
    // Runs after the guard above has let go of the mutex, so the interpreter's actions do not keep
    // the worker from the engine.
    const int result = complete(*item);
    delete item;
    return result;
}

// Drops the queued requests of all sessions, whichever session is given. The two arguments decide
// only whether the engine is told to stop the recognition that is running.
void CSpeechToTextExtensionInterface::SpeechToTextCancel(int session, bool all) {
    SttEngineState& s = *m_state;
    CSpeechToTextItem* taken = nullptr;
    log_mutex("SpeechToTextCancel", "Getting", "m_hQueueMutex");
    {
        std::lock_guard<std::mutex> lock(s.queue_mutex);
        taken = s.head;
        // The whole list is detached under the lock and finished outside it, so the worker cannot
        // take a request that is being cancelled.
        s.head = s.tail = nullptr;
    }
    log_mutex("SpeechToTextCancel", "Released", "m_hQueueMutex");
    while (taken) {
        CSpeechToTextItem* next = taken->next;
        finish_cancelled(taken);
        taken = next;
    }
    // Called without setting_mutex: the worker holds that for the whole recognition, so waiting
    // for it here would mean waiting for the very call that is to be stopped.
    if (s.cancel && (all || session == s.recognising_session.load())) {
        s.cancel(session);
        std::this_thread::yield();
    }
}

// To be called before a caller's places go away. A request sits in the queue, in current or in the
// notices, and all three are searched under one lock. It is marked and not removed, so a running
// recognition ends and is freed in the usual way.
void CSpeechToTextExtensionInterface::DeleteMemoryReferences(const std::atomic<int>* done,
                                                             const std::atomic<int>* result, const char16_t* text) {
    SttEngineState& s = *m_state;
    std::lock_guard<std::mutex> lock(s.queue_mutex);
    for (CSpeechToTextItem* r = s.head; r; r = r->next)
        if (matches(*r, done, result, text)) r->forgotten = true;
    if (s.current && matches(*s.current, done, result, text)) s.current->forgotten = true;
    for (SttNotice& n : s.notices)
        if (n.item && matches(*n.item, done, result, text)) n.item->forgotten = true;
}

// Must run on the user-interface thread, as complete writes the callers' places. The count covers
// finished requests and leaves out indicator changes.
int CSpeechToTextExtensionInterface::DeliverResults() {
    SttEngineState& s = *m_state;
    std::vector<SttNotice> notices;
    {
        std::lock_guard<std::mutex> lock(s.queue_mutex);
        // Swapped out so that complete runs without the lock and the worker can go on adding
        // notices; those wait for the next call.
        notices.swap(s.notices);
    }
    int delivered = 0;
    for (const SttNotice& n : notices) {
        if (!n.item) {
            Screen().Set_speech_state(n.session, n.indicator);
            continue;
        }
        complete(*n.item);
        delete n.item;
        ++delivered;
    }
    return delivered;
}

void CSpeechToTextExtensionInterface::GetErrorDescW(int session, char16_t* buffer, int size) {
    if (!buffer || size <= 0) return;
    // With the first unit set here and the last one set at the end, the caller gets a terminated
    // text whatever the engine writes, and an empty one when neither export is there.
    buffer[0] = 0;
    SttEngineState& s = *m_state;
    if (s.get_error_w) {
        engine_call(s, [&] { s.get_error_w(session, buffer, size); });
    } else if (s.get_error_a) {
        // A text has at least as many bytes in UTF-8 as units in UTF-16, so what fits in size
        // bytes also fits in the caller's buffer once converted.
        std::vector<char> bytes(static_cast<std::size_t>(size), 0);
        engine_call(s, [&] { s.get_error_a(session, bytes.data(), size); });
        bytes.back() = 0;
        Utf8ToWide(buffer, size, bytes.data(), static_cast<int>(std::strlen(bytes.data())));
    }
    buffer[size - 1] = 0;
}

void CSpeechToTextExtensionInterface::GetErrorDescA(int session, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    SttEngineState& s = *m_state;
    if (s.get_error_a) engine_call(s, [&] { s.get_error_a(session, buffer, size); });
    buffer[size - 1] = 0;
}

// The order matters: stop the recognitions, end the worker, settle the requests that are left, and
// only then shut down the engine, which the worker could otherwise still be using.
void CSpeechToTextExtensionInterface::Shutdown() {
    SttEngineState& s = *m_state;
    if (!s.worker.Running() && !s.initialised) return;
    // Sessions 0 to 3 are cancelled so that the worker can return from the engine within the wait.
    // This is done only for modules that export the microphone volume or calibration call.
    if (s.cancel && (s.get_microphone_volume || s.calibrate))
        for (int session = 0; session < SPEECH_SESSIONS; ++session) s.cancel(session);
    // Set before the wake, so a worker that was waiting finds it true and leaves.
    s.stop = true;
    s.wake.Set();
    const bool ended = s.worker.Stop(Speech_shutdown_wait_ms);
    // Queued requests end as cancelled, finished ones reach their callers.
    SpeechToTextCancel(-1, false);
    DeliverResults();
    if (!ended) {
        // The engine is still recognising: the worker keeps the shared state
        // and the module stays mapped; the engine is not shut down under it.
        LogLine(3, STT_LOG_MASK, "STT: the speech thread did not end within %d ms; it is left running",
                Speech_shutdown_wait_ms);
        {
            std::lock_guard<std::mutex> lock(s.queue_mutex);
            // When the late recognition ends, its notice can no longer lead to a write into the
            // caller's places.
            if (s.current) s.current->forgotten = true;
        }
        PinLibrary(GetModule());
        // From here on Initialised gives false and Available gives 0, although the engine itself
        // was not shut down.
        s.initialised = 0;
        return;
    }
    if (s.shutdown && s.initialised) s.shutdown();
    s.initialised = 0;
}

// This and the setting calls below go through engine_call, so they wait while the worker is
// recognising.
int CSpeechToTextExtensionInterface::IsSettingAvailable(int session, const char* name) {
    return engine_call(*m_state, [&] { return m_state->is_setting_available(session, name); });
}
int CSpeechToTextExtensionInterface::GetSetting(int session, const char* name) {
    return engine_call(*m_state, [&] { return m_state->get_setting(session, name); });
}
int CSpeechToTextExtensionInterface::GetSettingMax(int session, const char* name) {
    return engine_call(*m_state, [&] { return m_state->get_setting_max(session, name); });
}
std::string CSpeechToTextExtensionInterface::GetSettingValueDesc(int session, const char* name, int value) {
    return engine_call(*m_state, [&] {
        // The pointer belongs to the engine, so the text is copied before the lock is released and
        // another engine call can run.
        const char* text = m_state->get_value_desc_a(session, name, value);
        return std::string(text ? text : "");
    });
}
int CSpeechToTextExtensionInterface::ChangeSetting(int session, const char* name, int value) {
    return engine_call(*m_state, [&] { return m_state->change_setting(session, name, value); });
}
int CSpeechToTextExtensionInterface::FindSettingValue(int session, const char* name, const char* text) {
    return engine_call(*m_state, [&] { return m_state->find_value_a(session, name, text, 0); });
}
int CSpeechToTextExtensionInterface::FindSettingValueW(int session, const char* name, const char16_t* text) {
    // -1 stands for no match, so with a module that lacks the wide search ApplySpeechSettingsText
    // treats a description as a refused value.
    if (!m_state->find_value_w) return -1;
    return engine_call(*m_state, [&] { return m_state->find_value_w(session, name, text, 0); });
}
std::u16string CSpeechToTextExtensionInterface::GetUser(int session) {
    if (!m_state->get_user_w) return {};
    return engine_call(*m_state, [&] {
        // Copied under the lock for the same reason as the value descriptions; a null user becomes
        // an empty text.
        const char16_t* user = m_state->get_user_w(session);
        return std::u16string(user ? user : u"");
    });
}
int CSpeechToTextExtensionInterface::ChangeUser(int session, const char16_t* user) {
    if (!m_state->change_user_w) return 0;
    return engine_call(*m_state, [&] { return m_state->change_user_w(session, user); });
}
void CSpeechToTextExtensionInterface::PreloadGrammar(int session, const char* grammar) {
    std::string name;
    // A refused name is dropped without a log line, unlike in SpeechToTextW.
    if (!m_state->preload_grammar || !SttGrammarName(grammar, &name)) return;
    engine_call(*m_state, [&] { m_state->preload_grammar(session, name.c_str()); });
}
bool CSpeechToTextExtensionInterface::CanCalibrateMicrophone() const { return m_state->calibrate != nullptr; }
int CSpeechToTextExtensionInterface::DoMicrophoneCalibration(std::uintptr_t window) {
    if (!m_state->calibrate) return 0;
    return engine_call(*m_state, [&] { return m_state->calibrate(window); });
}
int CSpeechToTextExtensionInterface::GetLastConfidenceValue(int session) {
    if (!m_state->last_confidence) return 0;
    return engine_call(*m_state, [&] { return m_state->last_confidence(session); });
}
int CSpeechToTextExtensionInterface::SetAudioTestFile(int session, const char16_t* file, int a, int b) {
    if (!m_state->set_audio_test_file_w) return 0;
    return engine_call(*m_state, [&] { return m_state->set_audio_test_file_w(session, file, a, b); });
}
void CSpeechToTextExtensionInterface::SetTextToSpeechCallback(SttSpeakCallbackFn callback) {
    if (!m_state->set_speak_callback) return;
    engine_call(*m_state, [&] { m_state->set_speak_callback(callback); });
}

// ---- Global wrappers

namespace {

// Asked anew on each call, as the pointer becomes null when the wrapper is destroyed.
CSpeechToTextExtensionInterface* engine() { return g_pSttEngine; }
void user_activity() { Terminal().CheckActivityTimeouts(1); }
// True while SttApplySettings runs, so that one settings text is not applied in the middle of
// another.
bool applying_settings = false;

}  // namespace

// Without an engine the functions from here on give neutral answers: 0 for availability and
// changes, -1 for values, maxima and searches, and an empty text for descriptions.
int SttAvailable(int session) { return engine() ? engine()->Available(session) : 0; }
// Passes true for all, so the engine is told to cancel even when another session is the one
// recognising.
void SttCancel(int session) {
    if (!engine()) return;
    user_activity();
    engine()->SpeechToTextCancel(session, true);
}
int SttIsSettingAvailable(int session, const char* name) {
    return engine() && name ? engine()->IsSettingAvailable(session, name) : 0;
}
int SttGetSetting(int session, const char* name) { return engine() && name ? engine()->GetSetting(session, name) : -1; }
// -1 is what ApplySpeechSettingsText takes as an unsupported setting.
int SttGetSettingMax(int session, const char* name) {
    return engine() && name ? engine()->GetSettingMax(session, name) : -1;
}
std::string SttGetSettingValueDesc(int session, const char* name, int value) {
    return engine() && name ? engine()->GetSettingValueDesc(session, name, value) : std::string();
}
int SttChangeSetting(int session, const char* name, int value) {
    return engine() && name ? engine()->ChangeSetting(session, name, value) : 0;
}
// The last parameter is ignored; the wrapper hands the engine 0 in its place.
int SttFindSettingValue(int session, const char* name, const char* text, int) {
    return engine() && name && text ? engine()->FindSettingValue(session, name, text) : -1;
}
int SttFindSettingValueW(int session, const char* name, const char16_t* text, int) {
    return engine() && name && text ? engine()->FindSettingValueW(session, name, text) : -1;
}
std::u16string SttGetUser(int session) { return engine() ? engine()->GetUser(session) : std::u16string(); }
int SttChangeUser(int session, const char16_t* user) { return engine() && user ? engine()->ChangeUser(session, user) : 0; }
void SttGetErrorDesc(int session, char* buffer, int size) {
    // Emptied first, so without an engine the caller reads an empty text and not the buffer's old
    // contents.
    if (buffer && size > 0) buffer[0] = 0;
    if (engine()) engine()->GetErrorDescA(session, buffer, size);
}
void SttGetErrorDescW(int session, char16_t* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    if (engine()) engine()->GetErrorDescW(session, buffer, size);
}
bool SttCanCalibrateMicrophone() { return engine() && engine()->CanCalibrateMicrophone(); }
int SttDoMicrophoneCalibration(std::uintptr_t window) { return engine() ? engine()->DoMicrophoneCalibration(window) : 0; }
int SttGetLastConfidenceValue(int session) { return engine() ? engine()->GetLastConfidenceValue(session) : 0; }
int SttSetAudioTestFile(int session, const char16_t* file, int a, int b) {
    return engine() && file ? engine()->SetAudioTestFile(session, file, a, b) : 0;
}
void SttPreloadGrammar(int session, const char* grammar) {
    if (engine()) engine()->PreloadGrammar(session, grammar);
}

int SttApplySettings(int session, const char16_t* text) {
    // A call made while another is still running, for example from a message handled under a
    // warning box, returns 0 and changes nothing.
    if (!engine() || !text || applying_settings) return 0;
    applying_settings = true;
    SpeechSettingsEngine e;
    e.prefix = "stt_";
    e.get_max = [session](const char* name) { return SttGetSettingMax(session, name); };
    e.get = [session](const char* name) { return SttGetSetting(session, name); };
    e.change = [session](const char* name, int value) { return SttChangeSetting(session, name, value) != 0; };
    e.find = [session](const char* name, const char16_t* value) { return SttFindSettingValueW(session, name, value, 0); };
    e.warn = [](const std::u16string& message) {
        ShowPlatformMessageBox(message, u"Setting Error", MB_OK | MB_ICONWARNING);
    };
    // Looks at the engine's latest error text to decide whether the refusal needs a warning of its
    // own.
    e.quiet_refusal = [session] {
        char16_t error[1000] = {};
        SttGetErrorDescW(session, error, 1000);
        // The compared beginning is 23 characters long with its final blank, so "Microphone
        // calibration failed" stays quiet while another reason lets the warning through.
        return std::u16string_view(error).substr(0, 23) == CALIBRATION_ERROR_START;
    };
    // With no restore list the old values are not read, so these changes cannot be undone from
    // here.
    const int result = ApplySpeechSettingsText(e, text, nullptr, 0);
    applying_settings = false;
    return result;
}

void SttDeleteMemoryReferences(const std::atomic<int>* done, const std::atomic<int>* result, const char16_t* text) {
    if (engine()) engine()->DeleteMemoryReferences(done, result, text);
}

int SttSpeechToText(int session, const SttRequestPlaces& places, const char* grammar, int mode,
                    const char* request_name) {
    // The places are not touched in this case, so done keeps the value the caller gave it.
    if (!engine()) return 0;
    user_activity();
    return engine()->SpeechToTextW(session, places, grammar, mode, request_name);
}

int SttDeliverResults() { return engine() ? engine()->DeliverResults() : 0; }
