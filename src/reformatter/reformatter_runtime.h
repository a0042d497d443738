#pragma once
// The reformatter's runtime: after every change of the host screen on
// display it re-tests the group in effect, tests the others as candidates,
// switches the reformatted screen of the screen object, fills field initial
// values, and starts the supporting actions of the new group and the closing
// actions of the old one. It owns the load of REFORMAT.BIN on request and
// the four per-session records in which supporting actions run.
//
// No threads or windows of its own: everything runs on the user-interface
// thread from the terminal core's screen update and idle pass, the script
// engine's screen trigger and the connection layer. The speech-to-text
// engine writes a record's result slots from its own thread (release order,
// done flag last); they are read here only after the done flag.

#include "platform/win_types.h"
#include "reformatter/reformat_file.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

constexpr int REFORMAT_SESSIONS = 4;
// The wait after the last noted screen change before the supporting actions
// restart from the first.
constexpr DWORD REFORMAT_RECHECK_MS = 500;
// Room of a speech-to-text result text, with its terminator.
constexpr int REFORMAT_RESULT_CHARACTERS = 1000;

// One result slot. The engine's thread writes the text, then the result
// word, then the done word (release); the runner reads done first (acquire)
// and the rest only once it is set.
struct ReformatSpeechResult {
    std::atomic<int> done{0};
    std::atomic<int> success{0};
    char16_t text[REFORMAT_RESULT_CHARACTERS] = {};
    bool Done() const { return done.load(std::memory_order_acquire) != 0; }
    bool Success() const { return success.load(std::memory_order_acquire) != 0; }
};

class CReformatterSessionSupport {
public:
    CReformatterSessionSupport() = default;
    virtual ~CReformatterSessionSupport();
    CReformatterSessionSupport(const CReformatterSessionSupport&) = delete;
    CReformatterSessionSupport& operator=(const CReformatterSessionSupport&) = delete;

    // Listening, results, abort and the verification sub-state cleared.
    void Clear();
    // A recognition in progress is cancelled, the engine forgets both result
    // slots, then Clear. Returns only once the speech port confirmed that
    // its engine will write into neither slot again.
    void Reset(int cancel);

    int session = 0;
    const CReformatItemList* supporting_list = nullptr;
    // The next supporting action to run (index into the list); -1 when the
    // list is done.
    int current_action = -1;
    int restart_index = -1;   // -1 none; else 1-based restart position (0 = stop)
    DWORD delay_stamp = 0;    // tick of the first attempt after a start
    bool delay_stamped = false;
    bool listening = false;
    ReformatSpeechResult result;
    bool abort = false;
    bool verified = false;
    bool question_asked = false;
    bool verification_listening = false;
    ReformatSpeechResult verification;
    DWORD verification_start = 0;  // tick the answer was first awaited
    std::string waited_script;  // at most 99 bytes; empty: none
};

// Who runs the supporting and closing actions step by step. Until a runner
// is installed nothing runs them: the supporting record only advances
// through starts and restarts, and queued closing actions are dropped.
struct ReformatActionRunner {
    // The working defaults, built in reformatter/reformatter_runtime.cpp.
    static ReformatActionRunner Defaults();
    void (*Run_supporting_actions)(CReformatterSessionSupport& record);
    // Runs the pending closing actions a step; true while some are pending.
    bool (*Run_closing_actions)();
};
ReformatActionRunner& Reformat_action_runner();
void Bind_reformat_action_runner(const ReformatActionRunner& runner);

// ---- Entry points (bound into the reformatter port)
bool Update_screen_reformatting();
void Disable_screen_reformatting(int session);
void Request_reformatter_reload();
int Note_reformatted_screen_change(int session);
int Note_session_new_data(int session);
bool Screen_group_is_current();
// Name, comment and every test's description, each line whole; empty when
// no group is current or it has no tests.
std::u16string Get_screen_group_info();
void Start_supporting_actions(const CReformatItemList* list);
void Check_supporting_actions();
// Whether supporting or closing actions are under way: they step (delays,
// spoken answers, script waits) on every idle pass until they end.
bool Reformatter_actions_pending();
void Note_display_refresh();
bool RestartSupportingActions(int session, int position, const void* keep_instance);
// Reads "<configuration folder>/REFORMAT.BIN"; the shutdown steps.
void Load_reformatter_definitions();
void Shutdown_reformatter();

// ---- Closing actions waiting to run (copies; the groups may be reloaded)
// Each keeps the session whose screen it closed: it runs there, whichever
// session is shown by then.
struct PendingClosingAction {
    std::unique_ptr<CReformatListItem> action;
    int session = 0;
    // The wait for the script it started: running, and the tick it began.
    bool waiting = false;
    DWORD wait_start = 0;
};
void Queue_closing_actions(const CScreenGroup& group, int session);
void FreePendingReformatActions();
std::vector<PendingClosingAction>& Pending_closing_actions();

// ---- State, for the runner, the file reader and tests
ReformatDefinitions& Reformatter_definitions();
CScreenGroup* Current_screen_group();
CReformatterSessionSupport& Reformatter_session_record(int session);
bool Reformatter_reload_pending();
// The speech engines' error boxes appear once per program run.
bool& Reformatter_tts_error_shown();
bool& Reformatter_stt_error_shown();
// The configuration folder REFORMAT.BIN is read from; set by the program.
extern std::string Reformatter_config_folder;
// Tests: everything back to the start (no groups, no current group, flags
// clear, no runner).
void Reset_reformatter_runtime();
