#pragma once
// The voice-engine bridge: loads the outside voice engine (three shared
// objects in the engine's own folder, accepted only when that folder and
// the files belong to root or the user and nobody else can write them),
// extracts the engine's project files into the private SDK folder, tells
// the engine which project applies, which session is active and open, when
// the screen and cursor change and what was scanned, and carries out the
// engine's requests.
//
// Threads: the user-interface thread makes the bridge and calls its
// notifications; the voice thread makes every engine call; the engine's own
// threads call the request callbacks, which reach the user-interface thread
// only through the helper window (VoiceHost::Send_helper) or the terminal
// window's injected keys (VoiceHost::Send_terminal). What the notifications
// hand the voice thread (counters, cursor, pending scan, requested file)
// passes under one mutex.

#include "devices/voice_engine.h"
#include "platform/dynamic_library.h"
#include "platform/win_types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Helper-window messages: the engine's requests on the user-interface thread.
constexpr UINT WM_MEROVAN_SET_CURSOR = 0x1B00;   // wParam row, lParam column
constexpr UINT WM_MEROVAN_CLEAR_FIELD = 0x1B01;  // wParam row, lParam column
constexpr UINT WM_MEROVAN_SEMANTIC = 0x1B02;     // wParam the semantic code
constexpr UINT WM_MEROVAN_MODIFIER = 0x1B04;     // wParam key, lParam down
// Screen reads for the engine's threads (lParam: a VoiceScreenRead).
constexpr UINT WM_MEROVAN_READ_SCREEN = 0x1B05;
// The engine's own message on the program's threads, left in the queue.
constexpr UINT WM_MEROVAN_INTERNAL = 0x5757;
// The marker of a character (not a virtual key) in the wParam of the
// terminal window's injected key-down and key-up.
constexpr std::uint32_t MEROVAN_CHARACTER_KEY = 0x80000000u;

constexpr const char* HELPER_CLASS_NAME = "TarnwickTelnetMerovanHelperClass";
constexpr const char* HELPER_WINDOW_NAME = "TarnwickTelnetMerovanHelperWindow";

// Semantic codes of request 0x1B02.
constexpr std::uint32_t SEMANTIC_FIRST = 0x1000;
constexpr std::uint32_t SEMANTIC_LAST = 0x102F;

// Limits.
constexpr int VOICE_SCAN_LIMIT = 7999;         // characters handed to the engine
constexpr int VOICE_SCAN_BYTES_LIMIT = 8000;   // bytes typed back after 0x1006
constexpr int VOICE_READ_LIMIT = 1000;         // characters of one AppGetDataAtLocation
constexpr int VOICE_SCREEN_ROW_LIMIT = 200;    // characters ScreenCallback compares
constexpr int VOICE_SAVED_CELLS = 3696;        // cells of the saved screen
constexpr int VOICE_PATH_LIMIT = 259;          // characters of a project path

// A screen read carried to the user-interface thread: a ScreenCallback test
// (text set: *result 1 when the row from `column` begins with it) or an
// AppGetDataAtLocation read (text null: `buffer` filled).
struct VoiceScreenRead {
    int column = 0;
    int row = 0;
    int length = 0;
    const char16_t* text = nullptr;
    bool probe_only = false;  // only whether the session on display can be read
    std::u16string buffer;
    int result = 0;
};

// The voice thread's wait: its wake flag and its window-message queue at
// once. The window layer makes the real one on the voice thread; without it
// a queue of plain conditions (no window messages) serves.
class VoiceThreadQueue {
public:
    enum WaitResult { kEvent, kMessage, kTimeout, kFailed };
    virtual ~VoiceThreadQueue() = default;
    // Any thread.
    virtual void Wake() = 0;
    // The voice thread.
    virtual WaitResult Wait(DWORD timeout_ms) = 0;
    // Takes and dispatches one message: 1, 0 when the thread is told to end
    // (WM_QUIT), -1 on an error; the message's fields for the log.
    virtual int Dispatch_one(UINT* message, std::uintptr_t* wparam, std::intptr_t* lparam) = 0;
};

// What the bridge needs of the window layer and of the program, bound at
// start-up; the defaults are those of a program without windows.
struct VoiceHost {
    // The working defaults, built in devices/voice_bridge.cpp.
    static VoiceHost Defaults();
    // Window layer (user-interface thread): the hidden helper window.
    bool (*Create_helper_window)();
    void (*Destroy_helper_window)();
    // Any thread: the helper window's procedure run on the user-interface
    // thread (directly when called there), its result back.
    std::intptr_t (*Send_helper)(UINT message, std::uintptr_t wparam, std::intptr_t lparam);
    // The voice thread: its queue.
    std::unique_ptr<VoiceThreadQueue> (*Make_thread_queue)();
    // A box with an error icon (user-interface thread).
    void (*Error_box)(const char16_t* text, const char16_t* caption);
    // Keeps the user-interface thread's messages flowing in a wait.
    void (*Process_pending_messages)();

    // Program: the terminal window's injected keys, sent from any thread.
    std::intptr_t (*Send_terminal)(UINT message, std::uintptr_t wparam, std::intptr_t lparam);
    // The session on display is there, connected and not a web session.
    bool (*Session_usable)();
    // The terminal core (user-interface thread).
    void (*Run_idle_routine)();
    void (*Move_cursor_by_user)(int row, int column);
    bool (*Append_key_sequence)(WORD length, const BYTE* bytes, BYTE type, BYTE source);
    int (*Screen_row_text)(int row, int first_column, int last_column, char16_t* buffer, int length);
    // The shell's modifier bits and Caps Lock (keys 16-18, 20).
    void (*Set_modifier)(int key, bool down);
    void (*Clear_modifiers)();
    void (*Set_caps_lock)(bool down);
    void (*Set_active_emulator)(int index);
    // The input fields of the session on display.
    int (*Input_field_count)();
};
VoiceHost& Voice_host();
void Reset_voice_host();

class CMerovanTE {
public:
    CMerovanTE();
    ~CMerovanTE();
    CMerovanTE(const CMerovanTE&) = delete;
    CMerovanTE& operator=(const CMerovanTE&) = delete;

    // User-interface thread.
    void Initialize();
    void Close();
    int SetXmlFile(const char16_t* name);  // null or empty: none
    int NotifyScreenChange(int column, int row);
    int NotifyCursorChange(int column, int row);
    int NotifyScanData(const char* bytes, int length, int type);
    int LoadTapApp();
    // Deletes the bridge (taken out of g_pMerovanTE first).
    void NotifyTapExit();
    void SetActiveSession(int index);
    void SetSessionOpen(int index, bool open);
    std::intptr_t HandleHelperMessage(UINT message, std::uintptr_t wparam, std::intptr_t lparam);

    bool EngineAvailable() const { return m_bEngineAvailable.load(); }
    bool IsClosing() const { return m_bClose.load(); }
    bool ScansWanted() const { return m_bScansWanted.load(); }
    bool TapLoaded() const { return m_hTap != nullptr; }
    // Non-zero while the voice application runs (what its load answered).
    int TapLoadResult() const { return m_nTapResult.load(); }
    std::u16string RequestedFile();
    std::u16string CurrentFile();
    const std::string& SdkFolder() const { return m_sSdkFolder; }
    std::thread::id m_dwMainAppThreadId;  // the user-interface thread

    // The engine's functions, for the request callbacks (bound before the
    // engine is available, cleared only after the voice thread ended).
    MVTEGetFieldLocFn m_pfnGetFieldLoc = nullptr;
    MVSayStringWFn m_pfnSayStringW = nullptr;
    MVCopyStringFn m_pfnCopyString = nullptr;

private:
    void VoiceThread();
    bool bind_engine();
    void update_session(int index);
    void wake();
    void drop_file(std::u16string& current_file);
    int wait_while_pending();
    void handle_semantic(std::uint32_t code);
    bool join_voice_thread();
    void start_state_changed();

    std::thread m_thread;
    bool m_bThreadStarted = false;
    std::mutex m_lock;  // guards what follows up to the counters' copies
    VoiceThreadQueue* m_pQueue = nullptr;
    bool m_bWakePending = false;
    std::u16string m_sRequestedFile;
    std::uint32_t m_nScreenCounter = 0;
    std::uint32_t m_nCursorCounter = 0;
    std::uint32_t m_nScanCounter = 0;
    int m_nCursorColumn = -1;
    int m_nCursorRow = -1;
    std::u16string m_sPendingScan;
    int m_nPendingScanType = 0;
    int m_nSessionOpen[4] = {};
    int m_nActiveSession = -1;

    std::atomic<bool> m_bClose{false};
    std::atomic<bool> m_bBusy{false};
    std::atomic<bool> m_bScansWanted{false};
    std::atomic<bool> m_bEngineAvailable{false};
    std::atomic<bool> m_bThreadRunning{false};
    // Initialize's wait for the thread to bind the engine or end.
    std::mutex m_startLock;
    std::condition_variable m_startChanged;
    std::atomic<std::uint32_t> m_nEngineStatus{0};
    std::string m_sSdkFolder;
    std::u16string m_sFileInUse;  // voice thread; read under m_lock
    bool m_bBoxShown = false;

    // Voice thread only.
    HMODULE m_hRuntime = nullptr;
    HMODULE m_hInterface = nullptr;
    MVFocusChangeFn m_pfnFocusChange = nullptr;
    MVTEInitFn m_pfnInit = nullptr;
    MVTECloseFn m_pfnClose = nullptr;
    MVTEFindScreenFn m_pfnFindScreen = nullptr;
    MVTEFindFieldFn m_pfnFindField = nullptr;
    MVTERegisterSemanticCallbackWFn m_pfnRegisterSemantic = nullptr;
    MVTESessionFn m_pfnSession = nullptr;
    int m_nToldOpen[4] = {};
    int m_nToldActive = -1;

    // Saved screen (user-interface thread).
    struct SavedCell {
        char16_t character;
        char16_t combining[2];
        DWORD attribute;
        bool operator==(const SavedCell&) const = default;
    };
    int m_nSavedRows = -1;
    int m_nSavedColumns = -1;
    int m_nSavedFields = -1;
    std::vector<SavedCell> m_SavedCells;

    // Voice application.
    HMODULE m_hTap = nullptr;
    LoadAppWFn m_pfnLoadApp = nullptr;
    CloseAppFn m_pfnCloseApp = nullptr;
    NotifyLoadMeroSpeechFn m_pfnNotifyLoad = nullptr;
    std::atomic<int> m_nTapResult{0};
    bool m_bKeepModules = false;  // the thread did not end: its modules stay loaded
};

// The one bridge, null without one. Read by the engine's threads.
extern std::atomic<CMerovanTE*> g_pMerovanTE;

// The connection layer: host data are left unread while the bridge closes.
bool Voice_bridge_is_closing();

// The engine's callbacks (any thread).
extern "C" {
std::int32_t ScreenCallback(const char16_t* text, std::int32_t column, std::int32_t row);
std::int32_t SemanticCallback(std::uint32_t request, const char16_t* const* parameters, std::uint32_t count);
void AppSetCursor(std::int32_t column, std::int32_t row);
void AppClearField(std::int32_t column, std::int32_t row, std::int32_t length);
void AppSetText(const char16_t* text);
void AppPressKey(std::uint32_t code);
char16_t* AppGetDataAtLocation(std::int32_t column, std::int32_t row, std::int32_t length);
}

// Where the engine lives: HKLM "SOFTWARE\Merovan Voice" value Path, with a
// trailing '/'; empty without it.
std::string Voice_engine_folder();
// The scan dispatch's voice stage (Voice_notify_scan_data).
enum class VoiceScanResult;
VoiceScanResult Voice_bridge_notify_scan(const char* data, int length, int code);
// Tests: the bridge's program-wide state forgotten.
void Reset_voice_bridge();
