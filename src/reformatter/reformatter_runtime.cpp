// The per-session runtime of the reformatter: recognition of the screen
// group after each screen change, the switch of the reformatted screen, the
// field initial values, the start and restart of supporting actions, the
// queue of closing actions, the timed re-check and the reload of
// REFORMAT.BIN. Reaches the screen, the emulations, the scripts and the
// main window only through the session ports.
#include "reformatter/reformatter_runtime.h"

#include "foundation/code_page_session.h"
#include "foundation/code_page_utf8.h"
#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "platform/files.h"
#include "platform/seam_table.h"
#include "session/emulation_port.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/script_host_port.h"
#include "session/script_port.h"
#include "session/session_state.h"

#include <cstring>
#include <thread>

std::string Reformatter_config_folder;

namespace {

constexpr DWORD REFORMAT_LOG_MASK = 0x100800;
// Field values decode into and convert through buffers of this many units.
constexpr int FIELD_VALUE_BUFFER = 5000;
constexpr BYTE SHIFT_OUT = 0x0E;
constexpr BYTE SHIFT_IN = 0x0F;
// The screen-verify text: 2000 characters of room, and 128 more per test.
constexpr std::size_t GROUP_INFO_BASE = 2000;
constexpr std::size_t GROUP_INFO_PER_TEST = 128;

void run_no_supporting_actions(CReformatterSessionSupport&) {}
bool drop_closing_actions() {
    // Nothing runs closing actions yet: they are let go, none stays pending.
    FreePendingReformatActions();
    return false;
}

struct RuntimeState {
    ReformatDefinitions definitions;
    CScreenGroup* current = nullptr;
    // The modifications of the group the screen was last switched to: its
    // field values went in then. Kept apart from what the screen shows, which
    // is null in the identity case.
    const CScreenModifications* applied = nullptr;
    bool reload_request = false;
    bool screen_changed = false;
    bool recheck_armed = false;
    DWORD recheck_tick = 0;  // tick of the last refresh while the screen kept changing
    bool new_host_data[REFORMAT_SESSIONS] = {};
    bool stt_unavailable_shown = false;
    bool tts_unavailable_shown = false;
    std::vector<PendingClosingAction> pending_closing;
    CReformatterSessionSupport sessions[REFORMAT_SESSIONS];
};

RuntimeState& state() {
    static RuntimeState s;
    return s;
}

int shown_session() {
    return Current_session >= 0 && Current_session < REFORMAT_SESSIONS ? Current_session : 0;
}

DWORD detail() { return g_nScreenReformatterLogging; }

std::string group_name(const CScreenGroup* group) {
    if (!group) return {};
    std::string out(group->name.size() * 3 + 1, '\0');
    out.resize(static_cast<std::size_t>(
        WideToUtf8(out.data(), static_cast<int>(out.size()), group->name.c_str(), static_cast<int>(group->name.size()))));
    return out;
}

void log_disabled() { LogLine(0, REFORMAT_LOG_MASK, "Reformatting is disabled."); }

bool is_candidate(const CScreenGroup& group) {
    return group.tests && (group.modifications || group.supporting || group.closing);
}

// The screen field list: the first 100 fields of the session's emulation.
std::vector<ScreenFieldEntry> screen_fields(int session, EmulationType type) {
    std::vector<ScreenFieldEntry> fields;
    EmulationPort& port = Session_emulation(session);
    for (int n = 0; n < RF_MAX_SCREEN_FIELDS; ++n) {
        ScreenFieldEntry entry;
        BYTE row = 0, column = 0;
        WORD length = 0, value = 0;
        bool found = false;
        switch (type) {
        case EMULATION_5250:
            found = port.Capture_field(session, n, &row, &column, &length, &value);
            entry.kind = 1;
            break;
        case EMULATION_3270:
            found = port.Capture_field(session, n, &row, &column, &length, &value);
            entry.kind = 2;
            break;
        case EMULATION_VTHP:
            found = port.Input_field(session, n, &row, &column, &length);
            entry.kind = 3;
            break;
        case EMULATION_NONE:
        case EMULATION_WEB: break;
        }
        if (!found) break;
        entry.row = row;
        entry.column = column;
        entry.length = length;
        entry.value = value;
        fields.push_back(entry);
    }
    return fields;
}

std::string profile_name(int session) {
    const HostProfileData* profile = GetHostProfile(GetSessionProfileIndex(session));
    if (!profile) return {};
    const char* name = profile->AliasName[0] ? profile->AliasName : profile->ServerAddress;
    return std::string(name, strnlen(name, sizeof(profile->ServerAddress)));
}

// The value of a field-value action in the session's display bytes: UTF-8
// to wide, to the host code page, and every byte outside a shift-out run
// through the emulation's host-to-display table.
std::string field_value_bytes(int session, const std::string& value) {
    std::u16string wide(FIELD_VALUE_BUFFER, u'\0');
    const int count = Utf8ToWide(wide.data(), FIELD_VALUE_BUFFER, value.c_str(), static_cast<int>(value.size()));
    std::string bytes(FIELD_VALUE_BUFFER, '\0');
    const int n = g_SessionTranslators[session].WideToServer(bytes.data(), FIELD_VALUE_BUFFER, wide.c_str(), count,
                                                             false);
    bytes.resize(static_cast<std::size_t>(std::max(n, 0)));
    EmulationPort& port = Session_emulation(session);
    bool shifted = false;
    std::string out;
    for (char c : bytes) {
        BYTE b = static_cast<BYTE>(c);
        if (b == SHIFT_OUT) shifted = true;
        else if (b == SHIFT_IN) shifted = false;
        else if (!shifted) b = port.Host_to_display_byte(session, b);
        // The field writers take 0-ended text: a 0 byte would end the value.
        if (b == 0) break;
        out.push_back(static_cast<char>(b));
    }
    return out;
}

// Puts the group's initial values into the host fields; true when one went in.
bool put_field_values(int session, EmulationType type, const CScreenModifications& modifications) {
    bool any = false;
    EmulationPort& port = Session_emulation(session);
    for (const auto& action : modifications.Actions()) {
        if (action->GetKind() != 2) continue;
        const auto& value = static_cast<const CReformatActionFieldValue&>(*action);
        if (!Is_ibm_emulation(type)) continue;
        BYTE row = 0, column = 0;
        WORD length = 0, attribute = 0;
        for (int n = 0; port.Capture_field(session, n, &row, &column, &length, &attribute); ++n) {
            if (row != value.GetRow() || column != value.GetColumn()) continue;
            if (port.Put_field_text(session, n, field_value_bytes(session, value.GetValue()).c_str())) {
                any = true;
                Redisplay_needed = 1;
            }
            break;
        }
    }
    return any;
}

// The one whole-screen copy from the origin that shows the host screen as
// it is: no reformatted screen is needed for it.
bool is_identity(int session, const CScreenModifications& m) {
    if (m.Actions().size() != 1) return false;
    if (m.m_nFontSize != 0 && m.m_nFontSize != Screen().GetScreenFontSize()) return false;
    const CReformatActionBase& action = *m.Actions().front();
    if (action.GetKind() != 1) return false;
    const auto& copy = static_cast<const CReformatActionCopyRegion&>(action);
    if (copy.options != 0 || copy.size_mode != SIZE_MODE_NORMAL) return false;
    if (copy.source_row != 0 || copy.source_column != 0 || copy.destination_row != 0 || copy.destination_column != 0)
        return false;
    const ReformatRect source = copy.GetSourceRect();
    return source.bottom + 1 >= Screen().GetSessionRows(session) && source.right + 1 >= Screen().GetSessionColumns(session);
}

// Every session's record lets go of its supporting list: the groups that own
// the lists are about to be deleted.
void forget_supporting_lists() {
    for (CReformatterSessionSupport& record : state().sessions) {
        if (!record.supporting_list) continue;
        record.Reset(1);
        record.supporting_list = nullptr;
        record.current_action = -1;
        record.restart_index = -1;
        record.delay_stamp = 0;
        record.delay_stamped = false;
        record.waited_script.clear();
    }
}

void log_results(DWORD level, const CScreenGroup* group, const std::string& report) {
    LogLine(level, REFORMAT_LOG_MASK, "Screen \"%ls\" Verification Results:\r\n%hs", group ? group->name.c_str() : u"",
            report.c_str());
}

}  // namespace

// ---- Session records

CReformatterSessionSupport::~CReformatterSessionSupport() = default;

void CReformatterSessionSupport::Clear() {
    listening = false;
    result.done.store(0);
    result.success.store(0);
    result.text[0] = 0;
    verification.done.store(0);
    verification.success.store(0);
    verification.text[0] = 0;
    abort = false;
    verified = false;
    question_asked = false;
    verification_listening = false;
    verification_start = 0;
}

void CReformatterSessionSupport::Reset(int cancel) {
    // The engine forgets both slots after the cancel, so it never writes
    // into them after this. The speech port's cancel has no mode of its own:
    // every reset cancels whole.
    (void)cancel;
    ScriptSpeechPort& speech = Script_host().speech;
    if (speech.Stt_available(Current_session)) speech.Stt_cancel(Current_session);
    // The engine's thread may be writing a slot right now: the slots are
    // cleared and reused only once the port says it has let go of both.
    while (!speech.Stt_forget(&result.done)) std::this_thread::yield();
    while (!speech.Stt_forget(&verification.done)) std::this_thread::yield();
    Clear();
}

ReformatActionRunner ReformatActionRunner::Defaults() { return {run_no_supporting_actions, drop_closing_actions}; }
ReformatActionRunner& Reformat_action_runner() { return Seam_table<ReformatActionRunner>(); }
void Bind_reformat_action_runner(const ReformatActionRunner& runner) { Reformat_action_runner() = runner; }

ReformatDefinitions& Reformatter_definitions() { return state().definitions; }
CScreenGroup* Current_screen_group() { return state().current; }
CReformatterSessionSupport& Reformatter_session_record(int session) {
    return state().sessions[session >= 0 && session < REFORMAT_SESSIONS ? session : 0];
}
bool Reformatter_reload_pending() { return state().reload_request; }
bool& Reformatter_tts_error_shown() { return state().tts_unavailable_shown; }
bool& Reformatter_stt_error_shown() { return state().stt_unavailable_shown; }

// ---- Closing actions

void Queue_closing_actions(const CScreenGroup& group, int session) {
    if (!group.closing) return;
    for (const auto& item : group.closing->Items()) {
        PendingClosingAction node;
        node.action = item->Clone();
        node.session = session;
        state().pending_closing.push_back(std::move(node));
    }
}

void FreePendingReformatActions() { state().pending_closing.clear(); }

std::vector<PendingClosingAction>& Pending_closing_actions() { return state().pending_closing; }

// ---- Supporting actions

void Start_supporting_actions(const CReformatItemList* list) {
    RuntimeState& s = state();
    CReformatterSessionSupport& record = s.sessions[shown_session()];
    if (list && list->Empty()) list = nullptr;
    if (list != record.supporting_list) {
        s.screen_changed = false;
        s.recheck_armed = false;
        record.supporting_list = nullptr;
        record.current_action = -1;
        record.restart_index = -1;
        record.delay_stamp = 0;
        record.delay_stamped = false;
        record.Reset(1);
        record.waited_script.clear();
        Scripts().Cancel_flagged_scripts(shown_session());
        if (list) {
            record.supporting_list = list;
            record.current_action = 0;
            LogLine(0, REFORMAT_LOG_MASK, "Reformatter starting to perform actions for screen \"%hs\".",
                    group_name(s.current).c_str());
            if (!Reformat_action_runner().Run_closing_actions())
                Reformat_action_runner().Run_supporting_actions(record);
        }
    } else if (!list) {
        s.screen_changed = false;
        s.recheck_armed = false;
    }
}

void Check_supporting_actions() {
    RuntimeState& s = state();
    // Elapsed ticks, so a wrap of the tick count never stalls the re-check.
    if (s.recheck_armed && GetTickCount() - s.recheck_tick >= REFORMAT_RECHECK_MS) {
        s.recheck_armed = false;
        s.screen_changed = false;
        Start_supporting_actions(nullptr);
        Start_supporting_actions(s.current ? s.current->supporting.get() : nullptr);
        return;
    }
    CReformatterSessionSupport& record = s.sessions[shown_session()];
    if (record.restart_index >= 0) {
        record.Reset(1);
        const int count = record.supporting_list ? static_cast<int>(record.supporting_list->Items().size()) : 0;
        record.current_action = record.restart_index >= 1 && record.restart_index <= count ? record.restart_index - 1 : -1;
        record.restart_index = -1;
    }
    if (!Reformat_action_runner().Run_closing_actions() && record.current_action >= 0 && record.supporting_list)
        Reformat_action_runner().Run_supporting_actions(record);
}

bool Reformatter_actions_pending() {
    const RuntimeState& s = state();
    if (!s.pending_closing.empty()) return true;
    for (const CReformatterSessionSupport& record : s.sessions)
        if (record.restart_index >= 0 || (record.current_action >= 0 && record.supporting_list)) return true;
    return false;
}

void Note_display_refresh() {
    RuntimeState& s = state();
    if (!s.screen_changed) return;
    s.recheck_armed = true;
    s.recheck_tick = GetTickCount();
    Note_deadline(s.recheck_tick + REFORMAT_RECHECK_MS);
}

bool RestartSupportingActions(int session, int position, const void* keep_instance) {
    if (session < 0 || session >= REFORMAT_SESSIONS || position < 0) return false;
    CReformatterSessionSupport& record = state().sessions[session];
    if (!record.supporting_list) return false;
    if (keep_instance) {
        const auto& items = record.supporting_list->Items();
        for (std::size_t i = static_cast<std::size_t>(position); i < items.size(); ++i) {
            const auto* script = dynamic_cast<const CSupportActionScript*>(items[i].get());
            if (!script || script->script.name.empty()) continue;
            const int n = Scripts().Cancel_scripts_by_name(session, script->script.name.c_str(), keep_instance);
            if (n > 0)
                LogLine(2, REFORMAT_LOG_MASK, "Supporting actions restart caused %d instance(s) of script \"%hs\" to be cancelled",
                        n, script->script.name.c_str());
        }
    }
    record.restart_index = position + 1;
    return true;
}

// ---- Entry points

void Disable_screen_reformatting(int session) {
    RuntimeState& s = state();
    if (!s.current || session != Current_session) return;
    log_disabled();
    s.current = nullptr;
    s.applied = nullptr;
    Screen().SetReformatScreen(nullptr);
    Start_supporting_actions(nullptr);
    FreePendingReformatActions();
}

void Request_reformatter_reload() {
    RuntimeState& s = state();
    s.reload_request = true;
    s.screen_changed = false;
    s.recheck_armed = false;
    Redisplay_needed = 1;
}

int Note_reformatted_screen_change(int session) {
    RuntimeState& s = state();
    if (s.current && session == Current_session) {
        s.screen_changed = true;
        s.recheck_armed = false;
    }
    return session;
}

int Note_session_new_data(int session) {
    if (session >= 0 && session < REFORMAT_SESSIONS) state().new_host_data[session] = true;
    return session;
}

bool Screen_group_is_current() { return state().current != nullptr; }

std::u16string Get_screen_group_info() {
    const CScreenGroup* group = state().current;
    if (!group || !group->tests || group->tests->Empty()) return {};
    std::u16string text;
    text.reserve(GROUP_INFO_BASE + GROUP_INFO_PER_TEST * group->tests->Tests().size());
    if (!group->name.empty()) text += u"Screen Name:  " + group->name + u"\r\n";
    if (!group->comment.empty()) text += u"Screen Comment:  " + group->comment + u"\r\n";
    if (!group->name.empty() || !group->comment.empty()) text += u"\r\n";
    // Each description whole: a persistent-variable test alone may describe
    // 4,400 characters, more than a fixed share per test holds.
    for (const auto& test : group->tests->Tests()) text += test->Describe() + u"\r\n";
    return text;
}

void Load_reformatter_definitions() {
    const std::optional<std::string> found = FindFileNoCase(Reformatter_config_folder, "REFORMAT.BIN");
    LoadReformatterFile(found ? *found : JoinPath(Reformatter_config_folder, "REFORMAT.BIN"));
}

void Shutdown_reformatter() {
    RuntimeState& s = state();
    Screen().SetReformatScreen(nullptr);
    Start_supporting_actions(nullptr);
    FreePendingReformatActions();
    s.current = nullptr;
    s.applied = nullptr;
    forget_supporting_lists();
    s.definitions.groups.clear();
    s.definitions.global.reset();
}

bool Update_screen_reformatting() {
    RuntimeState& s = state();
    const int session = shown_session();
    const CReformattedScreen* displayed = Screen().GetReformatScreen();
    bool changed = false;

    if (s.reload_request) {
        if (Reformat_action_runner().Run_closing_actions()) {
            LogLine(0, REFORMAT_LOG_MASK, "Waiting to reset Reformatting for closing actions.");
            return false;
        }
        if (s.current || displayed) {
            // The groups go only once nothing shows or runs from them; the
            // file is read at the next call.
            log_disabled();
            s.current = nullptr;
            s.applied = nullptr;
            Screen().SetReformatScreen(nullptr);
            Start_supporting_actions(nullptr);
            return true;
        }
        s.reload_request = false;
        s.screen_changed = false;
        s.recheck_armed = false;
        s.applied = nullptr;
        Start_supporting_actions(nullptr);
        forget_supporting_lists();
        s.definitions.groups.clear();
        s.definitions.global.reset();
        Load_reformatter_definitions();
        LogLine(2, REFORMAT_LOG_MASK,
                "Screen Reformatting data has been reloaded, and reformatting support is restarting.");
    }

    const bool new_data = s.new_host_data[session];
    s.new_host_data[session] = false;
    const EmulationType type = Session_emulation_type(session);

    if (type == EMULATION_NONE) {
        if (s.current) {
            log_disabled();
            s.current = nullptr;
            changed = true;
            Start_supporting_actions(nullptr);
            FreePendingReformatActions();
        }
    } else if (s.current || !s.definitions.groups.empty()) {
        // Only a group's tests read the fields and the screen: without any
        // they are not gathered (an IBM screen's field list costs a scan of
        // its buffer per field, and this runs at every redisplay).
        const std::vector<ScreenFieldEntry> fields = screen_fields(session, type);
        const std::string profile = profile_name(session);
        ScreenCellView view;
        const bool have_screen = Screen().Screen_cells(&view);
        VerifyContext context;
        context.screen = have_screen ? &view : nullptr;
        context.fields = fields.data();
        context.field_count = static_cast<int>(fields.size());
        context.profile_name = profile.empty() ? nullptr : profile.c_str();
        context.new_host_data = new_data;
        static const ScreenFieldEntry no_fields[1] = {};
        if (!context.fields) context.fields = no_fields;

        if (s.current) {
            std::string report;
            if (!s.current->tests->Evaluate(context, detail() >= 2 ? &report : nullptr)) {
                // The failed evaluation reset every test: a second one tells a
                // screen that only needs its saved text anew from one that went.
                if (!s.current->tests->Evaluate(context, nullptr)) Queue_closing_actions(*s.current, session);
                LogLine(2, REFORMAT_LOG_MASK, "Reformatting is being disabled, as the screen has changed.");
                if (detail() >= 2) log_results(2, s.current, report);
                s.current = nullptr;
                changed = true;
                Start_supporting_actions(nullptr);
            }
        }
        if (!s.current) {
            for (const auto& group : s.definitions.groups) {
                if (!is_candidate(*group)) continue;
                if (detail() >= 3)
                    LogLine(0, REFORMAT_LOG_MASK, "Testing screen \"%ls\" as a Screen Reformatting candidate",
                            group->name.c_str());
                std::string report;
                if (group->tests->Evaluate(context, detail() >= 1 ? &report : nullptr)) {
                    s.current = group.get();
                    LogLine(2, REFORMAT_LOG_MASK, "Reformatting is enabled for screen \"%ls\".", group->name.c_str());
                    if (detail() >= 1) log_results(2, group.get(), report);
                    changed = true;
                    break;
                }
                if (detail() >= 3) log_results(0, group.get(), report);
            }
        }
    }

    CScreenModifications* shown = nullptr;
    if (s.current && s.current->modifications) {
        CScreenModifications* m = s.current->modifications.get();
        shown = m;
        if (m != s.applied) {
            LogLine(0, REFORMAT_LOG_MASK, "Switching to a new reformatter object.");
            if (put_field_values(session, type, *m)) changed = true;
        }
        if (is_identity(session, *m)) shown = nullptr;
    }
    s.applied = s.current && s.current->modifications ? s.current->modifications.get() : nullptr;
    Start_supporting_actions(s.current ? s.current->supporting.get() : nullptr);
    Screen().SetReformatScreen(shown);
    if (changed) Main_window().Update_menu();
    return changed;
}

void Reset_reformatter_runtime() {
    RuntimeState& s = state();
    s.definitions.groups.clear();
    s.definitions.global.reset();
    s.current = nullptr;
    s.applied = nullptr;
    s.reload_request = false;
    s.screen_changed = false;
    s.recheck_armed = false;
    s.recheck_tick = 0;
    for (bool& flag : s.new_host_data) flag = false;
    s.stt_unavailable_shown = false;
    s.tts_unavailable_shown = false;
    s.pending_closing.clear();
    for (int i = 0; i < REFORMAT_SESSIONS; ++i) {
        CReformatterSessionSupport& record = s.sessions[i];
        record.session = i;
        record.supporting_list = nullptr;
        record.current_action = -1;
        record.restart_index = -1;
        record.delay_stamp = 0;
        record.delay_stamped = false;
        record.Clear();
        record.waited_script.clear();
    }
    Reformat_action_runner() = ReformatActionRunner::Defaults();
}
