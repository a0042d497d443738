/*
 * Connects the terminal to a voice engine loaded at run time, whose session, screen, cursor and
 * scan calls are made by one thread of the bridge's own. The user-interface thread stores the new
 * state under m_lock, raises a counter and wakes that thread, which compares the counters with
 * those it last handled, so several changes can end in one engine call. The engine answers through
 * callbacks, which send messages to the helper or terminal window by way of the VoiceHost table;
 * HandleHelperMessage then acts on the user-interface thread. Initialize has to come first, and
 * NotifyTapExit ends the bridge and normally deletes it.
 */
#include "devices/voice_bridge.h"

#include "devices/scan_entry.h"
#include "devices/scanner_extension.h"
#include "devices/voice_sdk_files.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/registry.h"
#include "platform/seam_table.h"
#include "platform/text.h"
#include "session/emulation_port.h"
#include "session/main_window_port.h"
#include "session/scan_symbology.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "session/terminal_window_messages.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <cstring>

// Atomic because engine callbacks read it on other threads while the user-interface thread sets
// and clears it. Load it once into a local and test that; a second load may give null.
std::atomic<CMerovanTE*> g_pMerovanTE{nullptr};

namespace {

constexpr DWORD VOICE_LOG_MASK = LOG_EXTENSIONS;
constexpr const char16_t* ENGINE_KEY = u"SOFTWARE\\Merovan Voice";
constexpr const char16_t* ENGINE_PATH_VALUE = u"Path";
// The module paths and the file name below are relative to the folder from Voice_engine_folder,
// which ends in a slash.
constexpr const char* RUNTIME_MODULE = "MeroSPEECH_Runtime/MeroSPEECHW2K.so";
constexpr const char* INTERFACE_MODULE = "MVDesktopTEInterface.so";
constexpr const char* TAP_MODULE = "MeroSPEECH_SDK/TAP/TEVAP.so";
constexpr const char* SDK_FILES_NAME = "sdkfiles.bin";
// The voice thread's wait for the event or a message.
constexpr DWORD THREAD_WAIT_MS = 1000;
// Initialize waits up to this long (100 times 50 ms) for the engine to be
// bound; it goes on as soon as the voice thread has bound it or ended.
constexpr DWORD START_WAIT_MS = 100 * 50;
// SetXmlFile waits this many times 1 ms while the status says "pending".
constexpr int PENDING_POLLS = 100;
// Close: how long the voice thread may take to leave an engine call. A
// thread still inside after it keeps the bridge and its modules alive.
constexpr DWORD CLOSE_JOIN_MS = 10000;
// Limits for run_bounded. A call that takes longer is left running on its helper thread and the
// program goes on.
constexpr DWORD TAP_LOAD_WAIT_MS = 10000;
constexpr DWORD TAP_CLOSE_WAIT_MS = 120000;
// Parameters of a semantic request the log shows.
constexpr std::uint32_t LOGGED_REQUEST_LIMIT = 28;
// Virtual keys with their own handling in AppPressKey.
constexpr std::uint32_t KEY_SHIFT = 16, KEY_CONTROL = 17, KEY_ALT = 18, KEY_CAPS_LOCK = 20;
// Flags beside the key code in the low byte: 0x41 presses and releases key 0x41, 0x8041 only
// presses it and 0x4041 only releases it.
constexpr std::uint32_t KEY_RELEASE_ONLY = 0x4000, KEY_PRESS_ONLY = 0x8000;

std::string narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

// A thread queue without window messages: a flag and a condition.
class PlainThreadQueue : public VoiceThreadQueue {
public:
    void Wake() override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            set_ = true;
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // lock that is still held.
        changed_.notify_all();
    }
    WaitResult Wait(DWORD timeout_ms) override {
        std::unique_lock<std::mutex> hold(lock_);
        // The test on set_ catches a Wake that came before the wait and ignores spurious wake-ups.
        // The flag is cleared on the way out, so several wakes before one wait give a single
        // kEvent.
        if (!changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return set_; })) return kTimeout;
        set_ = false;
        return kEvent;
    }
    // Wait above gives kEvent or kTimeout, so the voice loop has no message to fetch here; -1
    // would make it end.
    int Dispatch_one(UINT*, std::uintptr_t*, std::intptr_t*) override { return -1; }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

// Entries that let the bridge run without windows or a terminal. They do nothing or answer "no";
// with Session_usable false, for example, each screen read is refused.
VoiceHost default_host() {
    VoiceHost h{};
    h.Create_helper_window = [] { return true; };
    h.Destroy_helper_window = [] {};
    // Without a window layer the request runs where it is asked.
    h.Send_helper = [](UINT message, std::uintptr_t wparam, std::intptr_t lparam) -> std::intptr_t {
        // HandleHelperMessage still compares thread ids, so a request made on the voice thread
        // gets 0 here and is not carried out.
        CMerovanTE* bridge = g_pMerovanTE.load();
        return bridge ? bridge->HandleHelperMessage(message, wparam, lparam) : 0;
    };
    h.Make_thread_queue = []() -> std::unique_ptr<VoiceThreadQueue> { return std::make_unique<PlainThreadQueue>(); };
    h.Error_box = [](const char16_t* text, const char16_t* caption) {
        ShowPlatformMessageBox(text, caption, MB_OK | MB_ICONERROR);
    };
    h.Process_pending_messages = [] {};
    h.Send_terminal = [](UINT, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; };
    h.Session_usable = [] { return false; };
    h.Run_idle_routine = [] {};
    h.Move_cursor_by_user = [](int, int) {};
    h.Append_key_sequence = [](WORD, const BYTE*, BYTE, BYTE) { return false; };
    h.Screen_row_text = [](int, int, int, char16_t* buffer, int length) {
        // Leaves an empty, terminated string, so a caller that ignores the count of 0 still reads
        // valid text.
        if (buffer && length > 0) buffer[0] = 0;
        return 0;
    };
    h.Set_modifier = [](int, bool) {};
    h.Clear_modifiers = [] {};
    h.Set_caps_lock = [](bool) {};
    h.Set_active_emulator = [](int) {};
    h.Input_field_count = [] {
        int n = 0;
        BYTE row = 0, column = 0;
        WORD length = 0;
        // At most one field per cell of the largest screen.
        while (n < 32768 && Session_emulation(Current_session).Input_field(Current_session, n, &row, &column, &length))
            ++n;
        return n;
    };
    return h;
}

// Compares the last four characters without regard to ASCII case: "Orders.XML" passes, "xml" is
// too short.
bool ends_with_xml(const std::u16string& name) {
    if (name.size() < 4) return false;
    std::u16string tail = name.substr(name.size() - 4);
    for (char16_t& c : tail)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return tail == u".xml";
}

// A failed lookup stores null, so the pointer itself can be tested later to see whether the entry
// exists.
template <typename Fn>
bool bind(HMODULE module, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(GetProcAddress(module, name));
    return *out != nullptr;
}

// Runs `work` on a helper thread and waits at most `limit_ms` for it,
// keeping the user-interface thread's messages flowing. True when it ended;
// a thread that did not is left to finish on its own.
bool run_bounded(std::function<void()> work, DWORD limit_ms) {
    // Shared, because a helper that outlasts the limit sets the flag after this function has
    // returned. For the same reason `work` must not refer to the caller's locals or to an object
    // that may be deleted meanwhile.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread helper([work = std::move(work), done] {
        work();
        done->store(true);
    });
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    while (!done->load() && GetTickCount() - start < limit_ms) {
        Voice_host().Process_pending_messages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (done->load()) {
        helper.join();
        return true;
    }
    // Destroying a std::thread that is still joinable ends the program, so it is detached.
    helper.detach();
    return false;
}

// A decimal field number: digits only, at most 9 of them.
bool field_number(const char16_t* text, int* out) {
    // Null and empty text are refused, and *out is written only on success. "012" gives 12; "-1"
    // and "1a" fail.
    if (!text || !*text) return false;
    int value = 0;
    int digits = 0;
    for (const char16_t* p = text; *p; ++p) {
        // Nine digits give at most 999999999, which fits an int, so the sum below cannot overflow.
        if (*p < u'0' || *p > u'9' || ++digits > 9) return false;
        value = value * 10 + (*p - u'0');
    }
    *out = value;
    return true;
}

// The field's place as the engine gives it; false without the engine's entry.
bool field_location(CMerovanTE* bridge, int field, std::int32_t* column, std::int32_t* row, std::int32_t* length) {
    *column = *row = *length = 0;
    // Close sets this pointer back to null, so the test also covers a bridge whose modules have
    // been freed.
    if (!bridge->m_pfnGetFieldLoc) return false;
    bridge->m_pfnGetFieldLoc(field, column, row, length);
    return true;
}

}  // namespace

VoiceHost VoiceHost::Defaults() { return default_host(); }

VoiceHost& Voice_host() { return Seam_table<VoiceHost>(); }
// Replaces the whole table, so the entries bound by the window layer and by the program go
// together.
void Reset_voice_host() { Voice_host() = default_host(); }

bool Voice_bridge_is_closing() {
    CMerovanTE* bridge = g_pMerovanTE.load();
    return bridge && bridge->IsClosing();
}

// Empty when the registry has no path, which callers take as no engine. Otherwise the folder ends
// in a slash and a relative name can be appended: "/opt/voice" becomes "/opt/voice/".
std::string Voice_engine_folder() {
    const auto path = RegistryReadString(HKEY_LOCAL_MACHINE, ENGINE_KEY, ENGINE_PATH_VALUE);
    if (!path || path->empty()) return {};
    std::string folder = NormalizePath(Utf16ToUtf8(*path));
    if (folder.back() != '/') folder += '/';
    return folder;
}

CMerovanTE::CMerovanTE() = default;

CMerovanTE::~CMerovanTE() {
    // A joinable std::thread must not reach its destructor, which would end the program.
    if (m_thread.joinable()) m_thread.detach();
}

void CMerovanTE::Initialize() {
    // Stored before the thread starts: HandleHelperMessage compares against it and would refuse
    // requests without it.
    m_dwMainAppThreadId = std::this_thread::get_id();
    // Without the helper window no thread is made. m_bThreadStarted stays false and Close then
    // skips the join.
    if (!Voice_host().Create_helper_window()) return;
    m_bThreadStarted = true;
    // Set here and not in the thread. Otherwise the wait below could find it still false and take
    // the thread for finished.
    m_bThreadRunning = true;
    m_thread = std::thread([this] { VoiceThread(); });
    {
        // Woken by the thread, not polled: without an engine the thread ends
        // at once, and the start-up goes on at once.
        std::unique_lock<std::mutex> hold(m_startLock);
        // Ends when the engine is bound, when the thread has ended, or at the time limit. The
        // thread calls start_state_changed after each of the first two.
        m_startChanged.wait_for(hold, std::chrono::milliseconds(START_WAIT_MS),
                                [this] { return !m_bThreadRunning.load() || m_bEngineAvailable.load(); });
    }
    // The join happens only for a thread that has finished. One still loading the engine at the
    // limit is left alone, so the start-up does not block on it, and Close joins it later.
    if (!m_bEngineAvailable.load()) {
        // No voice support: the thread has ended (or ends by itself).
        if (!m_bThreadRunning.load() && m_thread.joinable()) m_thread.join();
        return;
    }
    const std::string engine = Voice_engine_folder();
    m_sSdkFolder = Voice_sdk_folder();
    if (!engine.empty()) ExtractFiles(engine + SDK_FILES_NAME, m_sSdkFolder);
    if (!engine.empty() && FileExists(engine + TAP_MODULE)) {
        m_hTap = LoadLibraryFromTrustedFolder(engine, TAP_MODULE);
        // All three entries or no module: LoadTapApp tests m_hTap alone and then calls through the
        // pointers.
        if (m_hTap && !(bind(m_hTap, "LoadAppW", &m_pfnLoadApp) && bind(m_hTap, "CloseApp", &m_pfnCloseApp) &&
                        bind(m_hTap, "NotifyLoadMeroSpeech", &m_pfnNotifyLoad))) {
            FreeLibrary(m_hTap);
            m_hTap = nullptr;
        }
    }
}

// Runs on the voice thread. On failure the handles loaded so far stay set, and Close frees them.
bool CMerovanTE::bind_engine() {
    const std::string folder = Voice_engine_folder();
    // An empty folder counts as not loaded, so no module is looked for by a bare relative path.
    m_hRuntime = folder.empty() ? nullptr : LoadLibraryFromTrustedFolder(folder, RUNTIME_MODULE);
    if (!m_hRuntime) {
        if (!folder.empty())
            LogLine(2, VOICE_LOG_MASK, "Merovan engine runtime not loaded: %s", GetLastLibraryErrorText().c_str());
        LogLine(2, VOICE_LOG_MASK, "Merovan TE Voice support not detected (MeroSpeech*.dll).");
        return false;
    }
    m_hInterface = LoadLibraryFromTrustedFolder(folder, INTERFACE_MODULE);
    if (!m_hInterface) {
        LogLine(2, VOICE_LOG_MASK, "Merovan engine interface not loaded: %s", GetLastLibraryErrorText().c_str());
        LogLine(2, VOICE_LOG_MASK, "Merovan TE Voice support not detected (MVTE*.dll).");
        return false;
    }
    struct Need {
        bool ok;
        const char* missing;
    };
    // The initialisers run from top to bottom and try every entry before the loop looks at the
    // results. The log then names the first one missing, even when several are.
    const Need needs[] = {
        {bind(m_hRuntime, "MVFocusChange", &m_pfnFocusChange), "Merovan TE Voice function MVFocusChange not found!"},
        {bind(m_hRuntime, "MVSayStringW", &m_pfnSayStringW), "Merovan TE Voice function MVSayStringW not found!"},
        {bind(m_hRuntime, "MVCopyString", &m_pfnCopyString), "Merovan TE Voice function MVCopyString not found!"},
        {bind(m_hInterface, "MVTEInit", &m_pfnInit), "Merovan TE Voice function MVTEInit not found!"},
        {bind(m_hInterface, "MVTEClose", &m_pfnClose), "Merovan TE Voice function MVTEClose not found!"},
        {bind(m_hInterface, "MVTEFindScreen", &m_pfnFindScreen), "Merovan TE Voice function MVTEFindScreen not found!"},
        {bind(m_hInterface, "MVTEFindField", &m_pfnFindField), "Merovan TE Voice function MVTEFindField not found!"},
        {bind(m_hInterface, "MVTEGetFieldLoc", &m_pfnGetFieldLoc),
         "Merovan TE Voice function MVTEGetFieldLoc not found!"},
        {bind(m_hInterface, "MVTERegisterSemanticCallbackW", &m_pfnRegisterSemantic),
         "Merovan TE Voice function MVTERegisterSemanticCallbackW not found!"},
        {bind(m_hInterface, "MVTESession", &m_pfnSession), "Merovan TE Voice function pMVTESession not found!"},
    };
    for (const Need& need : needs) {
        if (!need.ok) {
            LogLine(3, VOICE_LOG_MASK, "%s", need.missing);
            return false;
        }
    }
    // The request callbacks, handed over as the engine cannot look them up.
    MVTERegisterAppCallbacksFn register_callbacks = nullptr;
    // Optional: an engine without this entry is still accepted.
    if (bind(m_hInterface, "MVTERegisterAppCallbacks", &register_callbacks)) {
        // Static, so the table stays valid after this call if the engine keeps the pointer.
        static const MVAppCallbacks callbacks = {AppSetCursor, AppClearField, AppSetText, AppPressKey,
                                                 AppGetDataAtLocation};
        register_callbacks(&callbacks);
    }
    return true;
}

// m_bWakePending remembers a wake that comes before the thread has a queue; VoiceThread passes it
// on when it publishes m_pQueue. The lock also keeps the queue from being destroyed during the
// call. It is not recursive, so callers must have released m_lock.
void CMerovanTE::wake() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_bWakePending = true;
    if (m_pQueue) m_pQueue->Wake();
}

// Tells the engine about a session only when the wanted state differs from the state last told, so
// repeated calls cost nothing. Indexes 0 to 3 are the engine's sessions 1 to 4; other values, such
// as -1, are ignored.
void CMerovanTE::update_session(int index) {
    if (index < 0 || index > 3) return;
    int wanted;
    {
        // Copied and released before the engine is called. A callback made during that call can
        // wait for the user-interface thread, which takes m_lock itself.
        std::lock_guard<std::mutex> hold(m_lock);
        wanted = m_nSessionOpen[index];
    }
    const int number = index + 1;
    if (wanted && !m_nToldOpen[index]) {
        const std::uint32_t status = m_pfnSession(number, MV_SESSION_OPEN);
        LogLine(2, VOICE_LOG_MASK, "MVTESession(%d, Session_Open) returned 0x%08X", number, status);
        m_nToldOpen[index] = 1;
    } else if (!wanted && m_nToldOpen[index]) {
        const std::uint32_t status = m_pfnSession(number, MV_SESSION_CLOSE);
        LogLine(2, VOICE_LOG_MASK, "MVTESession(%d, Session_Close) returned 0x%08X", number, status);
        m_nToldOpen[index] = 0;
    }
}

// Closes the engine's current file; with no file in use nothing happens. Called on the voice
// thread, which alone owns current_file, while m_sFileInUse is the copy other threads read under
// the lock.
void CMerovanTE::drop_file(std::u16string& current_file) {
    if (current_file.empty()) return;
    const std::uint32_t status = m_pfnClose();
    LogLine(2, VOICE_LOG_MASK, "MVTEClose() returned 0x%08X", status);
    if (m_nTapResult.load() != 0 && m_pfnNotifyLoad) m_pfnNotifyLoad(0);
    // Leaves "pending" whatever MVTEClose answered, which releases a SetXmlFile that is waiting
    // for the file to be cleared.
    m_nEngineStatus = 0;
    current_file.clear();
    std::lock_guard<std::mutex> hold(m_lock);
    m_sFileInUse.clear();
}

// The thread's life: bind the engine, publish the queue, loop on its events, then close the file
// and withdraw the queue. Each break in the loop leads to the same ending, so the file is closed
// on those paths too.
void CMerovanTE::VoiceThread() {
    std::unique_ptr<VoiceThreadQueue> queue;
    std::u16string current_file;
    std::uint32_t screen_seen = 0, cursor_seen = 0, scan_seen = 0;
    const bool bound = bind_engine();
    if (bound) {
        queue = Voice_host().Make_thread_queue();
        if (!queue) LogLine(3, VOICE_LOG_MASK, "Error duplicating the thread event handle!");
    }
    if (bound && queue) {
        {
            // Publishing the queue, passing on an earlier wake and taking the starting counters
            // happen under one lock. A change counted before this point is taken as seen; a later
            // one wakes the queue.
            std::lock_guard<std::mutex> hold(m_lock);
            m_pQueue = queue.get();
            if (m_bWakePending) m_pQueue->Wake();
            screen_seen = m_nScreenCounter;
            cursor_seen = m_nCursorCounter;
            scan_seen = m_nScanCounter;
        }
        LogLine(2, VOICE_LOG_MASK, "Merovan TE Voice supported.");
        // Set once the queue is in place, and before the call that lets Initialize go on.
        m_bEngineAvailable = true;
        start_state_changed();
        while (!m_bClose.load()) {
            // Busy covers the handling of an event, not the wait. NotifyCursorChange drops cursor
            // moves while it is set.
            m_bBusy = false;
            // SetActiveSession and SetSessionOpen do not wake the thread, so this time-out is what
            // gets their changes noticed when nothing else happens, within about a second.
            const VoiceThreadQueue::WaitResult waited = queue->Wait(THREAD_WAIT_MS);
            int active;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                active = m_nActiveSession;
            }
            // The session being left is settled first, then the new one is activated. Going from
            // index 0 to 2 updates session 1's open state, activates session 3, and below updates
            // session 3's open state.
            if (active != m_nToldActive) {
                update_session(m_nToldActive);
                if (active >= 0 && active <= 3) {
                    const std::uint32_t status = m_pfnSession(active + 1, MV_SESSION_ACTIVATE);
                    LogLine(2, VOICE_LOG_MASK, "MVTESession(%d, Session_Activate) returned 0x%08X", active + 1,
                            status);
                }
                m_nToldActive = active;
            }
            // Besides a session just left, only the active one is brought up to date. One opened
            // in the background is reported once it becomes active.
            update_session(active);
            if (waited == VoiceThreadQueue::kMessage) {
                UINT message = 0;
                std::uintptr_t wparam = 0;
                std::intptr_t lparam = 0;
                const int got = queue->Dispatch_one(&message, &wparam, &lparam);
                // 0 means the thread's quit message. Leaving the loop, not the function, keeps the
                // closing steps below.
                if (got == 0) {
                    LogLine(2, VOICE_LOG_MASK, "Merovan TE thread GetMessage() returned 0 -- thread exiting");
                    break;
                }
                if (got < 0) {
                    LogLine(2, VOICE_LOG_MASK, "Merovan TE thread GetMessage() returned -1 -- thread exiting");
                    break;
                }
                LogLine(0, VOICE_LOG_MASK,
                        "Merovan TE thread got a message:  MSG 0x%08X, std::uintptr_t 0x%08X, std::intptr_t 0x%08X.", message,
                        static_cast<unsigned>(wparam), static_cast<unsigned>(lparam));
                continue;
            }
            if (waited == VoiceThreadQueue::kFailed) {
                LogLine(2, VOICE_LOG_MASK,
                        "Merovan TE thread MsgWaitForMultipleObjects returned %d (Error 0x%08X) -- thread exiting",
                        -1, 0u);
                break;
            }
            // A time-out only serves the session check above; files, screens and scans are looked
            // at after an event.
            if (waited == VoiceThreadQueue::kTimeout) continue;
            LogLine(0, VOICE_LOG_MASK, "Merovan TE thread got an event.");
            m_bBusy = true;
            std::u16string requested;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                requested = m_sRequestedFile;
                m_bWakePending = false;
            }
            // An empty request stops after drop_file, so clearing and switching share this path.
            if (requested != current_file) {
                drop_file(current_file);
                // Closing the old file can take a while; a bridge told to close meanwhile must not
                // start a new one.
                if (m_bClose.load()) break;
                if (!requested.empty()) {
                    const std::uint32_t status = m_pfnInit(requested.c_str());
                    LogLine(2, VOICE_LOG_MASK, "MVTEInit() returned 0x%08X", status);
                    const std::string shown = narrow(requested);
                    if (status != 0) {
                        if (m_pfnNotifyLoad) m_pfnNotifyLoad(0);
                        LogLine(3, VOICE_LOG_MASK, "Merovan TE Voice initialization error %u switching to file \"%s\"",
                                status, shown.c_str());
                        m_nEngineStatus = status;
                    } else {
                        if (m_pfnNotifyLoad) m_pfnNotifyLoad(1);
                        // Done after each successful MVTEInit. If it fails, the file just opened
                        // is closed again and the registration's code becomes the status.
                        const std::uint32_t registered = m_pfnRegisterSemantic(SemanticCallback);
                        LogLine(2, VOICE_LOG_MASK, "MVTERegisterSemanticCallbackW() returned 0x%08X", registered);
                        if (registered != 0) {
                            m_pfnClose();
                            if (m_pfnNotifyLoad) m_pfnNotifyLoad(0);
                            LogLine(3, VOICE_LOG_MASK,
                                    "Merovan TE Voice callback registration error %u switching to file \"%s\"",
                                    registered, shown.c_str());
                        } else {
                            LogLine(2, VOICE_LOG_MASK, "Merovan TE Voice using file \"%s\"", shown.c_str());
                        }
                        // Written after the registration and not right after MVTEInit, so a
                        // waiting SetXmlFile does not take a half-finished switch for success.
                        m_nEngineStatus = registered;
                    }
                    // In use even when it failed: not retried until another is asked for.
                    current_file = requested;
                    std::lock_guard<std::mutex> hold(m_lock);
                    m_sFileInUse = requested;
                }
            }
            std::uint32_t screens, cursors, scans;
            int column, row, scan_type;
            std::u16string scan;
            {
                // Counters and the values that belong to them are copied in one go, so a position
                // cannot be paired with another change's counter. The scan text is copied only
                // when it is new.
                std::lock_guard<std::mutex> hold(m_lock);
                screens = m_nScreenCounter;
                cursors = m_nCursorCounter;
                scans = m_nScanCounter;
                column = m_nCursorColumn;
                row = m_nCursorRow;
                scan_type = m_nPendingScanType;
                if (scans != scan_seen) scan = m_sPendingScan.substr(0, VOICE_SCAN_LIMIT);
            }
            if (screens != screen_seen) {
                screen_seen = screens;
                // The screen branch looks up the field at the cursor as well, so the cursor
                // counter is marked as seen and the same lookup is not repeated.
                cursor_seen = cursors;
                LogLine(2, VOICE_LOG_MASK, "Merovan TE thread handling screen change.");
                // The engine may ask back through ScreenCallback whether given texts stand on the
                // screen. Its result is only logged; the status kept is the one from MVTEFindField
                // below.
                std::uint32_t status = m_pfnFindScreen(ScreenCallback);
                LogLine(2, VOICE_LOG_MASK, "MVTEFindScreen() returned 0x%08X", status);
                LogLine(2, VOICE_LOG_MASK,
                        "Merovan TE thread handling cursor position change (%d, %d) following screen change.", column,
                        row);
                status = m_pfnFindField(column, row);
                LogLine(2, VOICE_LOG_MASK, "MVTEFindField() returned 0x%08X", status);
                m_nEngineStatus = status;
            } else {
                if (cursors != cursor_seen) {
                    cursor_seen = cursors;
                    LogLine(2, VOICE_LOG_MASK, "Merovan TE thread handling cursor position change (%d, %d).", column,
                            row);
                    const std::uint32_t status = m_pfnFindField(column, row);
                    LogLine(2, VOICE_LOG_MASK, "MVTEFindField() returned 0x%08X", status);
                    m_nEngineStatus = status;
                }
                if (scans != scan_seen) {
                    scan_seen = scans;
                    LogLine(2, VOICE_LOG_MASK, "Merovan TE thread handling scan data (length %d, type %d).",
                            static_cast<int>(scan.size()), scan_type);
                    // The scan text goes to the engine between the two focus calls. m_sPendingScan
                    // stays filled, because the engine decides with request 0x1006 or 0x1007
                    // whether the scan is used or discarded.
                    m_pfnFocusChange(MV_FOCUS_BEFORE_SCAN);
                    m_pfnCopyString(scan.c_str());
                    m_pfnFocusChange(MV_FOCUS_AFTER_SCAN);
                    LogLine(2, VOICE_LOG_MASK, "Merovan TE thread done handling scan data.");
                }
            }
        }
        LogLine(0, VOICE_LOG_MASK, "Merovan TE Voice thread closing.");
        // Cleared before the file is closed, so new notifications are refused while the engine
        // shuts down.
        m_bEngineAvailable = false;
        m_bBusy = false;
        drop_file(current_file);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // Withdrawn under the lock before queue.reset() destroys it; wake() would otherwise
            // call into a deleted queue.
            m_pQueue = nullptr;
        }
    }
    queue.reset();
    // Set again for the path on which the engine was not bound or got no queue.
    m_bEngineAvailable = false;
    // Comes after the last engine call: once join_voice_thread sees it false and has joined, Close
    // unloads the modules this thread was using.
    m_bThreadRunning = false;
    start_state_changed();
}

void CMerovanTE::start_state_changed() {
    // Taken, so a waiter between its test and its wait cannot miss the change.
    std::lock_guard<std::mutex> hold(m_startLock);
    m_startChanged.notify_all();
}

// True when no voice thread is left, also when none was started. False when it is still running
// after CLOSE_JOIN_MS; it then stays joinable and the caller must keep everything it uses.
bool CMerovanTE::join_voice_thread() {
    if (!m_thread.joinable()) return true;
    const DWORD start = GetTickCount();
    while (m_bThreadRunning.load() && GetTickCount() - start < CLOSE_JOIN_MS) {
        // Requests the engine sends to the helper window meanwhile are
        // handled, so a thread waiting on one can finish.
        Voice_host().Process_pending_messages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (m_bThreadRunning.load()) return false;
    // Does not block for long, as the thread has only its last notification left.
    m_thread.join();
    return true;
}

// Ends in a fixed order: the voice application, the voice thread, the modules, the helper window.
// Each step relies on the one before it having stopped using what comes next.
void CMerovanTE::Close() {
    if (m_nTapResult.load() != 0 && m_pfnCloseApp) {
        // The pointer is captured by value, since a helper thread that outlasts the limit may run
        // on after this object is deleted.
        CloseAppFn close_app = m_pfnCloseApp;
        run_bounded([close_app] { close_app(); }, TAP_CLOSE_WAIT_MS);
        m_nTapResult = 0;
    }
    if (m_bThreadStarted) {
        LogLine(2, VOICE_LOG_MASK, "Merovan TE Voice thread told to close.");
        // Set before the wake. Woken the other way round, the thread could find it still false and
        // wait again for up to a second.
        m_bClose = true;
        wake();
        if (!join_voice_thread()) {
            // Still inside an engine call: its modules and this bridge stay.
            LogLine(3, VOICE_LOG_MASK, "Merovan TE Voice thread did not end; its modules stay loaded.");
            m_bKeepModules = true;
            // Returns before the window is destroyed as well, since the thread may still send
            // requests to it. m_bThreadStarted stays true, so a later Close tries the join again.
            return;
        }
        m_bThreadStarted = false;
    }
    if (!m_bKeepModules) {
        if (m_hTap) FreeLibrary(m_hTap);
        if (m_hInterface) FreeLibrary(m_hInterface);
        if (m_hRuntime) FreeLibrary(m_hRuntime);
        // Null handles keep a second Close from freeing the modules twice.
        m_hTap = m_hInterface = m_hRuntime = nullptr;
        // These three are used by the request callback, which tests them for null and would
        // otherwise jump into an unloaded module.
        m_pfnGetFieldLoc = nullptr;
        m_pfnSayStringW = nullptr;
        m_pfnCopyString = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_sPendingScan.clear();
        m_sPendingScan.shrink_to_fit();
    }
    // Last, because a voice thread waiting for an answer from this window could not have finished
    // without it.
    Voice_host().Destroy_helper_window();
}

// Gives the voice thread roughly 100 ms to report, then returns whatever the status is, which can
// still be MV_STATUS_PENDING. No messages are pumped here, so engine requests to the helper window
// wait until the caller is back in its message loop.
int CMerovanTE::wait_while_pending() {
    for (int i = 0; i < PENDING_POLLS && m_nEngineStatus.load() == MV_STATUS_PENDING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return static_cast<int>(m_nEngineStatus.load());
}

// Asks for another voice file, or for none when the name is null or empty. Returns 9 without an
// engine, 11 when the file does not exist and 0 when nothing changes, else the engine status after
// the short wait.
int CMerovanTE::SetXmlFile(const char16_t* name) {
    if (!m_bEngineAvailable.load()) return 9;
    if (!name || !*name) {
        // Clearing the file lets the "does not exist" box appear again for the next bad name.
        m_bBoxShown = false;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_sRequestedFile.empty()) return 0;
            m_sRequestedFile.clear();
        }
        LogLine(2, VOICE_LOG_MASK, "Merovan:SetXmlFile(): Clearing the XML file");
        // Must precede the wake: set afterwards, it could overwrite a result the thread had
        // already stored.
        m_nEngineStatus = MV_STATUS_PENDING;
        wake();
        return wait_while_pending();
    }
    std::u16string file(name);
    if (file.size() > VOICE_PATH_LIMIT) file.resize(VOICE_PATH_LIMIT);
    // A bare name is a project of the SDK folder.
    if (file.find(u'/') == std::u16string::npos && file.find(u'\\') == std::u16string::npos) {
        // "orders" becomes "orders.xml" in the SDK folder, while "orders.XML" keeps its name. A
        // name with a slash or backslash is taken as a path and gets no ending.
        if (!ends_with_xml(file)) file += u".xml";
        file = Utf8ToUtf16(m_sSdkFolder) + file;
    } else {
        file = Utf8ToUtf16(NormalizePath(Utf16ToUtf8(file)));
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Asking again for the same file neither wakes the thread nor retries a file that failed.
        if (file == m_sRequestedFile) return 0;
    }
    if (!FileExists(Utf16ToUtf8(file))) {
        // One box for a run of missing files, as the caller may repeat the request; later ones
        // just return 11.
        if (!m_bBoxShown) {
            m_bBoxShown = true;
            const std::u16string text = u"The file \"" + std::u16string(name) + u"\" does not exist.";
            Voice_host().Error_box(text.c_str(), u"Parlwise SDK Error");
        }
        return 11;
    }
    // Forgets the saved screen; -1 matches no real size. The next NotifyScreenChange then counts
    // as a change even if the picture is the same, and the new file gets to see it.
    m_nSavedRows = m_nSavedColumns = m_nSavedFields = -1;
    m_SavedCells.clear();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_sRequestedFile = file;
    }
    LogLine(2, VOICE_LOG_MASK, "Merovan:SetXmlFile(): Setting the XML file to \"%s\"", narrow(file).c_str());
    m_nEngineStatus = MV_STATUS_PENDING;
    wake();
    return wait_while_pending();
}

// Compares the screen with a saved copy and wakes the voice thread only when something differs.
// Returns 1 when a change was passed on. The saved copy needs no lock, as the voice thread does
// not use it.
int CMerovanTE::NotifyScreenChange(int column, int row) {
    if (!m_bEngineAvailable.load()) return 0;
    ScreenCellView view;
    if (!Screen().Screen_cells(&view) || !view.characters) return 0;
    const int fields = Voice_host().Input_field_count();
    const int cells = view.rows * view.columns;
    // A screen larger than the saved copy's room is always taken as changed.
    const bool fits = view.rows > 0 && view.columns > 0 && cells <= VOICE_SAVED_CELLS;
    std::vector<SavedCell> now;
    if (fits) {
        now.reserve(static_cast<std::size_t>(cells));
        for (int r = 0; r < view.rows; ++r) {
            for (int c = 0; c < view.columns; ++c) {
                // Rows lie `stride` cells apart, which may be more than the visible columns: with
                // a stride of 132, row 1 starts at cell 132 even when 80 columns are shown.
                const int at = r * view.stride + c;
                SavedCell cell{};
                cell.character = view.characters[at];
                if (view.combining) {
                    // Each cell has two combining marks in a row, so cell 5 has entries 10 and 11.
                    cell.combining[0] = view.combining[2 * at];
                    cell.combining[1] = view.combining[2 * at + 1];
                }
                cell.attribute = view.attributes ? view.attributes[at] : 0;
                now.push_back(cell);
            }
        }
        // The field count is compared too, because the input fields can change while the visible
        // cells stay the same.
        if (view.rows == m_nSavedRows && view.columns == m_nSavedColumns && fields == m_nSavedFields &&
            now == m_SavedCells)
            return 0;
    }
    m_nSavedRows = view.rows;
    m_nSavedColumns = view.columns;
    m_nSavedFields = fields;
    // For a screen too large to save, `now` is empty, and the comparison above is skipped for such
    // a screen.
    m_SavedCells = std::move(now);
    LogLine(2, VOICE_LOG_MASK, "Merovan:NotifyScreenChange()");
    {
        // The screen counter and the cursor position change under one lock, so the thread looks up
        // the field at the position that belongs to the new screen.
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_nScreenCounter;
        if (column != m_nCursorColumn || row != m_nCursorRow) {
            ++m_nCursorCounter;
            m_nCursorColumn = column;
            m_nCursorRow = row;
            LogLine(2, VOICE_LOG_MASK, "Updating new screen cursor position to %d, %d", column, row);
        }
    }
    wake();
    std::this_thread::yield();
    return 1;
}

int CMerovanTE::NotifyCursorChange(int column, int row) {
    // While the thread is handling an event the move is dropped and not stored. The same position
    // reported later therefore still counts as a change.
    if (!m_bEngineAvailable.load() || m_bBusy.load()) return 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (column == m_nCursorColumn && row == m_nCursorRow) return 0;
        ++m_nCursorCounter;
        m_nCursorColumn = column;
        m_nCursorRow = row;
    }
    LogLine(2, VOICE_LOG_MASK, "Merovan:NotifyCursorChange(%d, %d)", column, row);
    wake();
    std::this_thread::yield();
    return 1;
}

// Offers a scan to the engine. 1 means the voice side has taken it, 0 that the caller goes on with
// it. The pending scan is a single slot, so a new one replaces one not yet handled.
int CMerovanTE::NotifyScanData(const char* bytes, int length, int type) {
    if (!m_bEngineAvailable.load()) return 0;
    if (!m_bScansWanted.load()) {
        LogLine(2, VOICE_LOG_MASK, "Merovan:NotifyScanData() - Engine not registered for scans");
        return 0;
    }
    if (!bytes) return 0;
    // A negative length means the bytes end with a zero.
    if (length < 0) length = static_cast<int>(std::strlen(bytes));
    if (length > VOICE_SCAN_LIMIT) length = VOICE_SCAN_LIMIT;
    LogLine(2, VOICE_LOG_MASK, "Merovan:NotifyScanData() -- Passing scan of length %u", static_cast<unsigned>(length));
    {
        // The thread copies the scan under the same lock.
        std::lock_guard<std::mutex> hold(m_lock);
        m_sPendingScan.clear();
        // One byte becomes one character by way of unsigned char: 0xE9 gives 0x00E9, where a
        // signed char would give 0xFFE9. Request 0x1006 turns the characters back into the same
        // bytes.
        for (int i = 0; i < length; ++i)
            m_sPendingScan.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
        m_nPendingScanType = type;
        ++m_nScanCounter;
    }
    LogLine(2, VOICE_LOG_MASK, "Scanner disable permanent.");
    // The same call as for request 0x1000. It is not undone here; the calls with 2 come from the
    // engine's requests 0x1001 and 0x1003.
    SetScannerState(1, 1);
    wake();
    return 1;
}

// Starts the voice application and returns its load result; 0 means it could not be started.
int CMerovanTE::LoadTapApp() {
    if (!m_hTap) return 0;
    // Starts at 1, so a load still running at the limit counts as loaded and CloseApp is called at
    // the end. Shared, since the helper thread may store its result after this function has
    // returned.
    auto result = std::make_shared<std::atomic<int>>(1);
    LoadAppWFn load = m_pfnLoadApp;
    NotifyLoadMeroSpeechFn notify = m_pfnNotifyLoad;
    run_bounded(
        [load, notify, result] {
            result->store(load());
            notify(1);
        },
        TAP_LOAD_WAIT_MS);
    m_nTapResult = result->load();
    return m_nTapResult.load();
}

// The bridge's last call: it must have been made with `new`, and the caller may not use it
// afterwards. If the voice thread does not end in time, the object is left in memory, since that
// thread still runs on it.
void CMerovanTE::NotifyTapExit() {
    LogLine(2, VOICE_LOG_MASK, "Notifying TAP of impending exit.");
    CMerovanTE* expected = this;
    // From here callbacks find no bridge and refuse their requests. The exchange leaves the
    // pointer alone if it already names another bridge.
    g_pMerovanTE.compare_exchange_strong(expected, nullptr);
    SetXmlFile(nullptr);
    if (m_nTapResult.load() != 0 && m_pfnCloseApp) {
        CloseAppFn close_app = m_pfnCloseApp;
        run_bounded([close_app] { close_app(); }, TAP_CLOSE_WAIT_MS);
        // Tells Close below that the application has already been closed.
        m_nTapResult = 0;
        LogLine(2, VOICE_LOG_MASK, "TAP notified of impending exit (1).");
    }
    Close();
    LogLine(2, VOICE_LOG_MASK, "TAP notified of impending exit (2).");
    // A voice thread still inside the engine keeps the bridge it runs on.
    if (!m_bKeepModules) delete this;
}

// Any index may be stored; the voice thread activates only 0 to 3. It sees the change at the end
// of its current wait.
void CMerovanTE::SetActiveSession(int index) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_nActiveSession = index;
}

void CMerovanTE::SetSessionOpen(int index, bool open) {
    if (index < 0 || index > 3) return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_nSessionOpen[index] = open ? 1 : 0;
}

// The file last asked for, returned as a copy since another thread may change the original. It
// differs from CurrentFile while the voice thread is still switching.
std::u16string CMerovanTE::RequestedFile() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sRequestedFile;
}

// The file the voice thread took up last, including one the engine failed to open.
std::u16string CMerovanTE::CurrentFile() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sFileInUse;
}

// ---- Requests on the user-interface thread

void CMerovanTE::handle_semantic(std::uint32_t code) {
    // For the scanner calls the first argument is 1 to disable and 2 to enable, the second 1 for
    // permanent and 0 for temporary.
    switch (code) {
    case 0x1000:
        LogLine(2, VOICE_LOG_MASK, "Scanner disable permanent.");
        SetScannerState(1, 1);
        break;
    case 0x1001:
        LogLine(2, VOICE_LOG_MASK, "Scanner enable (from permanent).");
        SetScannerState(2, 1);
        break;
    case 0x1002:
        LogLine(2, VOICE_LOG_MASK, "Scanner disable temporary.");
        SetScannerState(1, 0);
        break;
    case 0x1003:
        LogLine(2, VOICE_LOG_MASK, "Scanner enable (from temporary).");
        SetScannerState(2, 0);
        break;
    case 0x1004:
        LogLine(2, VOICE_LOG_MASK, "Scanner notification disable.");
        // NotifyScanData then declines scans, which leaves them to the caller.
        m_bScansWanted = false;
        break;
    case 0x1005:
        LogLine(2, VOICE_LOG_MASK, "Scanner notification enable.");
        m_bScansWanted = true;
        break;
    case 0x1006: {
        LogLine(2, VOICE_LOG_MASK, "Merovan response -- handle scan data.");
        std::string bytes;
        int type;
        {
            // The scan is taken out under the lock and used after it is released, so the calls
            // below do not run with m_lock held. Clearing it also makes a repeated request do
            // nothing.
            std::lock_guard<std::mutex> hold(m_lock);
            for (std::size_t i = 0; i < m_sPendingScan.size() && bytes.size() < VOICE_SCAN_BYTES_LIMIT; ++i)
                bytes.push_back(static_cast<char>(m_sPendingScan[i] & 0xFF));
            type = m_nPendingScanType;
            m_sPendingScan.clear();
            // No real position equals -1, so the next NotifyCursorChange counts as a move even if
            // the cursor is where it was.
            m_nCursorColumn = m_nCursorRow = -1;
        }
        if (!bytes.empty()) {
            Voice_host().Append_key_sequence(static_cast<WORD>(bytes.size()), reinterpret_cast<const BYTE*>(bytes.data()),
                                       1, static_cast<BYTE>(ScanSymbologyToId(static_cast<std::uint8_t>(type))));
            Main_window().Notify_scan_data(Current_session, type, bytes.data(), static_cast<int>(bytes.size()));
        }
        break;
    }
    case 0x1007:
        LogLine(2, VOICE_LOG_MASK, "Merovan response -- discard scan data.");
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_sPendingScan.clear();
            // The cursor has not moved; raising the counter makes the woken thread look up the
            // field at the same position again.
            ++m_nCursorCounter;
        }
        wake();
        break;
    case 0x1010:
        LogLine(2, VOICE_LOG_MASK, "Silent mode enabled.");
        if (pConfig) pConfig->SilentMode = 1;
        break;
    case 0x1011:
        LogLine(2, VOICE_LOG_MASK, "Silent mode disabled.");
        if (pConfig) pConfig->SilentMode = 0;
        break;
    case 0x1020:
    case 0x1021:
    case 0x1022:
    case 0x1023:
        LogLine(2, VOICE_LOG_MASK, "Switch to session %d.", static_cast<int>(code - 0x1020 + 1));
        // 0x1022 gives index 2, which the log calls session 3.
        Voice_host().Set_active_emulator(static_cast<int>(code - 0x1020));
        break;
    default:
        LogLine(3, VOICE_LOG_MASK, "Merovan scanner value 0x%04X unknown!", code);
    }
}

std::intptr_t CMerovanTE::HandleHelperMessage(UINT message, std::uintptr_t wparam, std::intptr_t lparam) {
    // The requests touch the session, screen and configuration without a lock, so they may run on
    // the user-interface thread alone. Any other thread gets 0 and nothing is done.
    if (std::this_thread::get_id() != m_dwMainAppThreadId) {
        LogLine(3, VOICE_LOG_MASK, "Assertion failed: %s",
                "!g_pMerovanTE || std::this_thread::get_id() == g_pMerovanTE->m_dwMainAppThreadId");
        return 0;
    }
    switch (message) {
    case WM_MEROVAN_SET_CURSOR: {
        // The row travels in wparam and the column in lparam, while the engine's callbacks name
        // the column first.
        const int row = static_cast<int>(wparam), column = static_cast<int>(lparam);
        int rows = 0, columns = 0;
        // Positions count from 0. One outside the screen moves nothing, yet the message is still
        // answered 1.
        if (Screen().Cell_area(&rows, &columns) && row >= 0 && row < rows && column >= 0 && column < columns) {
            Terminal().Stamp_activity(3);
            Voice_host().Run_idle_routine();
            Voice_host().Move_cursor_by_user(row, column);
        }
        break;
    }
    case WM_MEROVAN_CLEAR_FIELD: {
        Voice_host().Run_idle_routine();
        const int row = static_cast<int>(wparam), column = static_cast<int>(lparam);
        EmulationPort& emulation = Session_emulation(Current_session);
        // Each emulation serves one of the two (5250 and VT/HP clear the
        // field, 3270 moves into it); the other is a no-op.
        if (!emulation.Clear_field_at(Current_session, row, column, true))
            emulation.Move_cursor_to_field(Current_session, row, column, true);
        Redisplay_needed = 1;
        break;
    }
    case WM_MEROVAN_SEMANTIC:
        handle_semantic(static_cast<std::uint32_t>(wparam));
        break;
    case WM_MEROVAN_MODIFIER: {
        const std::uint32_t key = static_cast<std::uint32_t>(wparam);
        const bool down = lparam != 0;
        // A key other than these and Caps Lock clears all modifiers; AppPressKey sends 0 for that.
        if (key == KEY_SHIFT || key == KEY_CONTROL || key == KEY_ALT)
            Voice_host().Set_modifier(static_cast<int>(key), down);
        else if (key == KEY_CAPS_LOCK) Voice_host().Set_caps_lock(down);
        else Voice_host().Clear_modifiers();
        return 1;  // no idle routine
    }
    case WM_MEROVAN_READ_SCREEN: {
        // Points to an object on the sender's stack. It stays valid because the sender waits for
        // the answer, so it must not be kept.
        auto* read = reinterpret_cast<VoiceScreenRead*>(lparam);
        if (!read) return 0;
        if (!Voice_host().Session_usable()) return 0;
        // A probe asks just whether the session can be read, and the return value is its answer.
        if (read->probe_only) return 1;
        if (read->text) {
            char16_t row_text[VOICE_SCREEN_ROW_LIMIT + 1] = {};
            int rows = 0, columns = 0;
            Screen().Cell_area(&rows, &columns);
            // The read stops at the screen's edge or at the buffer's end, whichever comes first.
            // With 80 columns and a start at 78, the last column is at most 79.
            const int last = std::min(columns - 1, read->column + VOICE_SCREEN_ROW_LIMIT - 1);
            // A start beyond the edge, or a screen of no size, makes `last` smaller than the
            // column and is refused here too.
            if (read->row < 0 || read->row >= rows || read->column < 0 || read->column > last) return 0;
            const int n =
                Voice_host().Screen_row_text(read->row, read->column, last, row_text, VOICE_SCREEN_ROW_LIMIT + 1);
            const std::u16string have(row_text, static_cast<std::size_t>(std::max(0, n)));
            const std::u16string want(read->text);
            // The text has to stand at the very start of what was read: "LOGIN" matches "LOGIN
            // NAME" but not " LOGIN". A row shorter than the text does not match.
            read->result = have.compare(0, want.size(), want) == 0 && want.size() <= have.size() ? 1 : 0;
        } else {
            // Leaves three units for each cell, as a cell can hold a character and two combining
            // marks. A length of 10 gives 32 units, of which up to 31 are taken as text.
            std::vector<char16_t> buffer(static_cast<std::size_t>(3 * read->length + 2), 0);
            const int n = Voice_host().Screen_row_text(read->row, read->column, read->column + read->length - 1,
                                                 buffer.data(), static_cast<int>(buffer.size()));
            read->buffer.assign(buffer.data(), static_cast<std::size_t>(std::clamp(n, 0, 3 * read->length + 1)));
            read->result = 1;
        }
        return 1;  // a read: no idle routine
    }
    default:
        return 0;
    }
    // Reached by the cursor, field and semantic requests, so their effect is processed before the
    // engine gets its answer.
    Voice_host().Run_idle_routine();
    return 1;
}

// ---- The engine's callbacks

extern "C" {

// Called by the engine on its own thread; the move itself is made by HandleHelperMessage.
void AppSetCursor(std::int32_t column, std::int32_t row) {
    LogLine(2, VOICE_LOG_MASK, "Merovan:AppSetCursor(%d, %d)", column, row);
    Voice_host().Send_helper(WM_MEROVAN_SET_CURSOR, static_cast<std::uintptr_t>(row),
                             static_cast<std::intptr_t>(column));
}

// The length is only logged. The terminal finds the field from its position.
void AppClearField(std::int32_t column, std::int32_t row, std::int32_t length) {
    LogLine(2, VOICE_LOG_MASK, "Merovan:AppClearField(%d, %d, %d)", column, row, length);
    Voice_host().Send_helper(WM_MEROVAN_CLEAR_FIELD, static_cast<std::uintptr_t>(row),
                             static_cast<std::intptr_t>(column));
}

void AppSetText(const char16_t* text) {
    if (!text) return;
    std::size_t length = 0;
    while (text[length]) ++length;
    // Only the length: the text may be a scan.
    LogLine(2, VOICE_LOG_MASK, "Merovan:AppSetText(%u characters)", static_cast<unsigned>(length));
    for (std::size_t i = 0; i < length; ++i) {
        // The added bit marks the value as a character and not a virtual key. A character outside
        // the basic plane goes as two keys, one for each half of its pair.
        const std::uintptr_t key = static_cast<std::uintptr_t>(text[i]) | MEROVAN_CHARACTER_KEY;
        // Down and up are sent in turn for each character, and each send is answered before the
        // next, which keeps the text in order.
        Voice_host().Send_terminal(WM_KELVARACE_INJECT_KEY_DOWN, key, 1);
        Voice_host().Send_terminal(WM_KELVARACE_INJECT_KEY_UP, key, 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Handles a request code, a release of all modifiers, a single modifier, Caps Lock or an ordinary
// key, tested in that order.
void AppPressKey(std::uint32_t code) {
    LogLine(2, VOICE_LOG_MASK, "Merovan:AppPressKey(0x%04X)", code);
    // The held modifiers outlive a call and are shared by all callers, so each access takes this
    // lock.
    static std::mutex modifiers_lock;
    static bool held[3] = {};  // Shift, Ctrl, Alt
    // Tested first: cut down to its low byte, a request such as 0x1001 would look like key 1.
    if (code >= SEMANTIC_FIRST && code <= SEMANTIC_LAST) {
        Voice_host().Send_helper(WM_MEROVAN_SEMANTIC, code, 0);
        return;
    }
    if (code == 0) {
        {
            std::lock_guard<std::mutex> hold(modifiers_lock);
            held[0] = held[1] = held[2] = false;
        }
        Voice_host().Send_helper(WM_MEROVAN_MODIFIER, 0, 0);
        return;
    }
    const std::uint32_t key = code & 0xFF;
    const bool release_only = (code & KEY_RELEASE_ONLY) != 0;
    const bool press_only = (code & KEY_PRESS_ONLY) != 0;
    if (key == KEY_SHIFT || key == KEY_CONTROL || key == KEY_ALT) {
        {
            std::lock_guard<std::mutex> hold(modifiers_lock);
            // The three codes follow each other, so Ctrl, 17, has index 1. It stays held until it
            // is released or code 0 arrives.
            held[key - KEY_SHIFT] = !release_only;
        }
        Voice_host().Send_helper(WM_MEROVAN_MODIFIER, key, release_only ? 0 : 1);
        return;
    }
    if (key == KEY_CAPS_LOCK) {
        Voice_host().Send_helper(WM_MEROVAN_MODIFIER, key, release_only ? 0 : 1);
        return;
    }
    if (!release_only) {
        bool now[3];
        {
            // Copied so that the lock is not held during the sends, which wait for another thread.
            std::lock_guard<std::mutex> hold(modifiers_lock);
            std::copy(held, held + 3, now);
        }
        // The held modifiers are set again before each press, because the release below clears
        // them in the terminal. With Ctrl held, two keys in a row both arrive with Ctrl.
        for (std::uint32_t m = 0; m < 3; ++m)
            if (now[m]) Voice_host().Send_helper(WM_MEROVAN_MODIFIER, KEY_SHIFT + m, 1);
        Voice_host().Send_terminal(WM_KELVARACE_INJECT_KEY_DOWN, key, 1);
    }
    // A key that is only pressed keeps the terminal's modifiers until its release arrives.
    if (!press_only) {
        Voice_host().Send_terminal(WM_KELVARACE_INJECT_KEY_UP, key, 1);
        Voice_host().Send_helper(WM_MEROVAN_MODIFIER, 0, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Returns the screen text as a zero-terminated copy from malloc, which the receiver must free with
// free(). Null means a length of 0 or less, a refused read or no memory.
char16_t* AppGetDataAtLocation(std::int32_t column, std::int32_t row, std::int32_t length) {
    if (length <= 0) {
        LogLine(3, VOICE_LOG_MASK, "Merovan:AppGetDataAtLocation(%d, %d, %d) refused", column, row, length);
        return nullptr;
    }
    VoiceScreenRead read;
    read.column = column;
    read.row = row;
    // Limits the buffers that HandleHelperMessage makes from this length, whatever the engine asks
    // for.
    read.length = std::min<std::int32_t>(length, VOICE_READ_LIMIT);
    Voice_host().Send_helper(WM_MEROVAN_READ_SCREEN, 0, reinterpret_cast<std::intptr_t>(&read));
    // Tested instead of the message's answer: it is set only after the text has been read.
    if (!read.result) return nullptr;
    auto* text = static_cast<char16_t*>(std::malloc((read.buffer.size() + 1) * sizeof(char16_t)));
    if (!text) return nullptr;
    std::copy(read.buffer.begin(), read.buffer.end(), text);
    text[read.buffer.size()] = 0;
    LogLine(2, VOICE_LOG_MASK, "Merovan:AppGetDataAtLocation(%d, %d, %d) = \"%s\"", column, row, length,
            Utf16ToUtf8(read.buffer).c_str());
    return text;
}

// The engine's question whether a text stands at a given place. Without a bridge, an engine or a
// text the answer is 0, the same as for no match.
std::int32_t ScreenCallback(const char16_t* text, std::int32_t column, std::int32_t row) {
    CMerovanTE* bridge = g_pMerovanTE.load();
    std::int32_t result = 0;
    if (bridge && text && bridge->EngineAvailable()) {
        VoiceScreenRead read;
        read.column = column;
        read.row = row;
        // A text in the request selects the comparison; without one, the same message reads text
        // out.
        read.text = text;
        Voice_host().Send_helper(WM_MEROVAN_READ_SCREEN, 0, reinterpret_cast<std::intptr_t>(&read));
        result = read.result;
    }
    LogLine(2, VOICE_LOG_MASK, "Merovan:ScreenCallback(\"%s\", %d, %d) returned %s",
            text ? Utf16ToUtf8(text).c_str() : "", column, row, result ? "TRUE" : "FALSE");
    return result;
}

// Carries out one engine request: it logs the parameters, checks bridge, session and parameters,
// then acts through the App functions above. 1 means carried out, 0 refused. Nothing is changed
// before the checks are through.
std::int32_t SemanticCallback(std::uint32_t request, const char16_t* const* parameters, std::uint32_t count) {
    // A null list counts as no parameters, so nothing below indexes it.
    if (!parameters) count = 0;
    // A null entry is logged as empty text; the check further down refuses it if the request needs
    // it.
    const auto parameter = [&](std::uint32_t i) { return Utf16ToUtf8(parameters[i] ? parameters[i] : u""); };
    if (request < LOGGED_REQUEST_LIMIT) {
        if (count == 0)
            LogLine(0, VOICE_LOG_MASK, "Merovan:SemanticCallback(%u) has no parameters", request);
        else if (count == 1)
            LogLine(0, VOICE_LOG_MASK, "Merovan:SemanticCallback(%u) parameters: \"%s\"", request,
                    parameter(0).c_str());
        else if (count == 2)
            LogLine(0, VOICE_LOG_MASK, "Merovan:SemanticCallback(%u) parameters: \"%s\", \"%s\"", request,
                    parameter(0).c_str(), parameter(1).c_str());
        else if (count == 3)
            LogLine(0, VOICE_LOG_MASK, "Merovan:SemanticCallback(%u) parameters: \"%s\", \"%s\", \"%s\"", request,
                    parameter(0).c_str(), parameter(1).c_str(), parameter(2).c_str());
        else
            LogLine(0, VOICE_LOG_MASK, "Merovan:SemanticCallback(%u) has %u parameters: \"%s\", \"%s\", \"%s\", \"%s\"",
                    request, count, parameter(0).c_str(), parameter(1).c_str(), parameter(2).c_str(),
                    parameter(3).c_str());
    }
    CMerovanTE* bridge = g_pMerovanTE.load();
    if (!bridge || !bridge->EngineAvailable()) return 0;
    // The session on display must be there, connected and not a web page.
    VoiceScreenRead probe;
    probe.probe_only = true;
    if (!Voice_host().Send_helper(WM_MEROVAN_READ_SCREEN, 0, reinterpret_cast<std::intptr_t>(&probe))) return 0;
    // Parameters each request needs.
    std::uint32_t needed;
    switch (request) {
    // Request 5 needs two parameters although it uses just the second.
    case 4: case 11: case 5: case 13: needed = 2; break;
    case 6: case 7: case 8: case 10: case 26: needed = 1; break;
    default: return 0;
    }
    // Must come before the parameters are read. Extra parameters are ignored.
    if (count < needed) return 0;
    for (std::uint32_t i = 0; i < needed; ++i)
        if (!parameters[i]) return 0;
    int field = 0;
    std::int32_t column = 0, row = 0, length = 0;
    // Clears first and places the cursor afterwards, because clearing a field can move the cursor
    // itself.
    const auto clear_and_place = [&] {
        AppClearField(column, row, length);
        AppSetCursor(column, row);
    };
    switch (request) {
    case 4:
    case 11:
        if (!field_number(parameters[0], &field)) return 0;
        // Field 0 means the place where the cursor is: "0" and "ABC" type ABC there, while "3"
        // first finds, clears and enters field 3.
        if (field != 0) {
            if (!field_location(bridge, field, &column, &row, &length)) return 0;
            clear_and_place();
        }
        AppSetText(parameters[1]);
        return 1;
    case 5:
        AppSetText(parameters[1]);
        return 1;
    case 6:
        if (!field_number(parameters[0], &field) || !field_location(bridge, field, &column, &row, &length)) return 0;
        AppSetCursor(column, row);
        return 1;
    case 7:
        if (!field_number(parameters[0], &field) || !field_location(bridge, field, &column, &row, &length)) return 0;
        clear_and_place();
        return 1;
    case 8:
    case 26: {
        if (!field_number(parameters[0], &field) || !field_location(bridge, field, &column, &row, &length)) return 0;
        // The copy belongs to this function and is freed below, after the engine has spoken or
        // copied it.
        char16_t* text = AppGetDataAtLocation(column, row, length);
        if (!text) return 0;
        if (request == 8 && bridge->m_pfnSayStringW) bridge->m_pfnSayStringW(text);
        if (request == 26 && bridge->m_pfnCopyString) bridge->m_pfnCopyString(text);
        std::free(text);
        return 1;
    }
    case 10: {
        int key = 0;
        if (!field_number(parameters[0], &key)) return 0;
        // The parameter is decimal: "13" presses and releases key 13, and "32833", which is
        // 0x8041, only presses key 0x41.
        AppPressKey(static_cast<std::uint32_t>(key));
        return 1;
    }
    case 13: {
        int c = 0, r = 0;
        // The first parameter is the column and the second the row. Both are checked before the
        // cursor moves.
        if (!field_number(parameters[0], &c) || !field_number(parameters[1], &r)) return 0;
        AppSetCursor(c, r);
        return 1;
    }
    }
    return 0;
}

}  // extern "C"

// The scan dispatch's entry into the bridge. It tells a missing bridge, a missing engine and a
// declined scan apart; `handled` means the engine side now has the scan.
VoiceScanResult Voice_bridge_notify_scan(const char* data, int length, int code) {
    CMerovanTE* bridge = g_pMerovanTE.load();
    if (!bridge) return VoiceScanResult::no_bridge;
    if (!bridge->EngineAvailable()) return VoiceScanResult::engine_not_available;
    return bridge->NotifyScanData(data, length, code) ? VoiceScanResult::handled : VoiceScanResult::declined;
}

// Drops the pointer and the host entries. A bridge that still exists is neither closed nor deleted
// here and stays the caller's to end.
void Reset_voice_bridge() {
    g_pMerovanTE = nullptr;
    Reset_voice_host();
}
