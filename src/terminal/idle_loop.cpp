#include "terminal/idle_loop.h"

#include "foundation/log.h"
#include "foundation/message_catalogue.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/pass_marks.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/reformatter_port.h"
#include "session/script_port.h"
#include "session/web_port.h"
#include "terminal/core_services.h"
#include "terminal/message_screens.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "terminal/session_linking.h"
#include "terminal/test_mode.h"
#include "terminal/session_table.h"
#include "terminal/terminal_config_services.h"
#include "terminal/terminal_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

BYTE Keep_alive_due = 0;
BYTE Keep_alive_reason = 0;
std::int64_t Last_keep_alive_time = 0;
std::int64_t Last_idle_second = 0;
std::uint32_t Idle_pass_counter = 0;
WORD Idle_depth = 0;
WORD Idle_depth_deepest = 0;
std::uint32_t Network_up_value = 0;
WORD Network_up_counter = 0;
std::int64_t Last_user_activity_time = 0;
std::uint64_t User_activity_count = 0;

namespace {

constexpr std::int64_t KEEP_ALIVE_MIN_SECONDS = 3;  // probe rounds closer than this are dropped
constexpr std::int64_t RESUME_PAUSE_SECONDS = 5;
constexpr DWORD SLOW_PASS_MS = 2000;
constexpr DWORD TICK_RESTARTED_BELOW = 100;  // a processor clock this low has wrapped or restarted
constexpr WORD AUTO_CONNECT_KEY = 0x000D;
constexpr std::uint32_t PASS_LOG_INTERVAL = 1000;
constexpr DWORD PASS_LOG_MASK = LOG_CORE | LOG_COUNTERS;
constexpr const char* INIT_FAILURE_TEXT = "Session initialization failure";
constexpr std::uint32_t QUIET_AFTER_PASSES = 20;  // a second of 50 ms passes

// A connected host's silence is bounded by this many session time-outs.
constexpr std::int64_t ANSWER_LIMIT_FACTOR = 2;
// Catalogue message of a lost connection; its argument names the host.
constexpr int CONNECTION_LOST_GROUP = 42;

// What the passes know of each connected session's exchange with its host,
// to tell a host that has stopped answering from one that is only slow: the
// counts last seen, and when the first bytes sent since the host's last
// bytes went out. Half-way through the wait a Telnet timing mark goes out,
// which every Telnet host answers (WILL or WONT) at once.
struct AnswerWatch {
    bool watching = false;  // the counts below belong to a connected session
    DWORD sent_seen = 0;
    DWORD received_seen = 0;
    std::int64_t waiting_since = 0;  // calendar seconds, 0 none
    bool probed = false;
};
AnswerWatch answer_watch[TELNET_SESSIONS];

// Consecutive top-level passes that found nothing to do, and what the
// traffic and input counters read at the last busy one.
std::uint32_t quiet_passes = 0;
std::uint64_t last_activity_mark = 0;

// Set while a pass starts connections, hands keys to sessions or sends test
// strings. A key handler may wait for a key and so run nested passes; those
// must not start the same connection, send the automatic key again or type
// the test string twice, so they only keep the connections polled.
bool in_session_work = false;

std::int64_t seconds_apart(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

void send_keep_alive_probes(std::int64_t now) {
    if (seconds_apart(now, Last_keep_alive_time) > KEEP_ALIVE_MIN_SECONDS) {
        for (int index = 0; index < Session_count; ++index) {
            const TelnetSession* session = Get_telnet_session(index);
            if (session && session->state == 3 && Session_flush_flags[index]) Host_link().Tcp_send_timing_mark(index);
        }
        Last_keep_alive_time = now;
    }
    Keep_alive_due = 0;
}

void keep_connections_moving(std::int64_t now) {
    CoreServices& core = Core();
    if (Network_down || Resume_pause || in_session_work) {
        Host_link().Poll_host_connections();
        return;
    }
    in_session_work = true;
    TelnetSession* current = Get_telnet_session(Current_session);
    bool started = false;
    if (Modal_state == MODAL_NONE && current && current->state == 0) {
        const int profile = Main_window().Startup_host_profile(Current_session);
        if (profile >= 0) {
            started = true;
            const PassMark mark("connection start");
            current->state = 1;  // nested passes see a connection being set up
            const bool assigned = core.SelectHostProfileForSession(Current_session, profile);
            current->state = 0;
            if (assigned) Host_link().Connect_telnet_session(Current_session);
        }
    }
    if (!started) {
        if (pConfig && pConfig->AutoConnect && Modal_state == MODAL_NONE && current &&
            current->auto_connect_pending && current->state == 0) {
            const PassMark mark("connection start");
            core.Handle_session_key(Current_session, AUTO_CONNECT_KEY);
        } else {
            Host_link().Poll_host_connections();
        }
    }
    in_session_work = false;
    if (Keep_alive_due) send_keep_alive_probes(now);
}

// "NAME (address:port)", the host a status text speaks of.
std::string named_host(const TelnetSession& session) {
    return FormatString("%.22s (%.60s:%u)", session.display_name, session.host_address,
                        static_cast<unsigned>(session.port));
}

// Whether a connected session is watched for its host's answers: not a web
// session, and only where the session's keep-alive probes are on. The watch
// follows the counts from the connection on, so bytes sent before a pass
// first sees the host's data are still waited for; a host that never sent
// anything is the start-up time-out's.
bool answer_watched(int index, const TelnetSession& session) {
    return session.state == 3 && !Is_web_terminal_type(session.term_type) && index < TELNET_SESSIONS && Session_flush_flags[index];
}

// Follows one session's counts: the time since bytes sent to the host were
// first left unanswered, none once the host sends again.
void track_answers(int index, const TelnetSession& session, std::int64_t now) {
    AnswerWatch& watch = answer_watch[index];
    if (!watch.watching) {
        watch = {};
        watch.watching = true;
        watch.sent_seen = session.bytes_sent;
        watch.received_seen = session.bytes_received;
        return;
    }
    if (session.bytes_received != watch.received_seen) {
        watch.received_seen = session.bytes_received;
        watch.sent_seen = session.bytes_sent;
        watch.waiting_since = 0;
        watch.probed = false;
        return;
    }
    if (session.bytes_sent != watch.sent_seen) {
        watch.sent_seen = session.bytes_sent;
        if (watch.waiting_since == 0) watch.waiting_since = now;
    }
}

// Every pass follows the counts, so that bytes sent in the same second as
// the host's last data are told apart from it.
void follow_host_answers(std::int64_t now) {
    for (int index = 0; index < Session_count && index < TELNET_SESSIONS; ++index) {
        const TelnetSession* session = Get_telnet_session(index);
        if (!session || !answer_watched(index, *session)) answer_watch[index].watching = false;
        else track_answers(index, *session, now);
    }
}

// True when the host has left bytes sent to it unanswered for `limit`
// seconds, a timing mark included.
bool host_stopped_answering(int index, const TelnetSession& session, std::int64_t now, std::int64_t limit) {
    track_answers(index, session, now);
    AnswerWatch& watch = answer_watch[index];
    if (watch.waiting_since == 0) return false;
    const std::int64_t waited = now - watch.waiting_since;
    if (!watch.probed && waited * 2 >= limit) {
        watch.probed = true;
        LogLine(2, LOG_CORE, "Session %d: no answer from the host for %lld seconds; sending a timing mark", index,
                static_cast<long long>(waited));
        Host_link().Tcp_send_timing_mark(index);
        watch.sent_seen = session.bytes_sent;
    }
    return waited >= limit;
}

void run_session_timers(std::int64_t now) {
    CoreServices& core = Core();
    for (int index = 0; index < Session_count; ++index) {
        TelnetSession* session = Get_telnet_session(index);
        if (index < TELNET_SESSIONS && (!session || !answer_watched(index, *session)))
            answer_watch[index].watching = false;
        if (!session || session->state != 3) continue;
        SessionRecord* record = Session_table[index];
        if (record && record->auto_key_interval > 0 && record->auto_key_code != 0 &&
            now - record->auto_key_time >= record->auto_key_interval && !Key_available()) {
            // Stamped before the key goes out, so a pass nested in the key
            // handler does not find it due again.
            record->auto_key_time = now;
            core.Handle_session_key(index, record->auto_key_code);
        }
        const std::int64_t timeout = pConfig ? pConfig->SessionInitTimeout : 0;
        if (timeout > 0 && session->state == 3 && !Host_link().Tcp_has_received_data(index) &&
            now - session->connect_time >= timeout) {
            // The screen says which host took the connection and kept silent.
            std::snprintf(session->status_text, sizeof session->status_text,
                          "%s\n%s accepted the connection\nbut has sent nothing in %lld seconds.", INIT_FAILURE_TEXT,
                          named_host(*session).c_str(), static_cast<long long>(timeout));
            LogLine(2, LOG_CORE, "Session %d: %s", index, session->status_text);
            Host_link().Close_telnet_session(index, 0, 0);
            continue;
        }
        // Twice that time-out bounds a connected host's silence once it leaves
        // what was sent to it, and a timing mark, unanswered: a host's Telnet
        // layer answers the mark at once even while its application holds
        // the keyboard for a long job, and one that does not gets time.
        const std::int64_t silence_limit = timeout * ANSWER_LIMIT_FACTOR;
        if (timeout > 0 && index < TELNET_SESSIONS && answer_watched(index, *session) &&
            host_stopped_answering(index, *session, now, silence_limit) && Host_link().Tcp_has_received_data(index)) {
            char text[sizeof session->status_text];
            GetMessageText(CONNECTION_LOST_GROUP, 0, text, 0, MESSAGE_TRIM, sizeof text);
            InsertMessageArgument(text, 1, named_host(*session).c_str(), static_cast<int>(sizeof text) - 1);
            std::snprintf(session->status_text, sizeof session->status_text,
                          "%s\nThe host has not answered for %lld seconds.", text,
                          static_cast<long long>(silence_limit));
            LogLine(2, LOG_CORE, "Session %d: %s", index, session->status_text);
            answer_watch[index].watching = false;
            Host_link().Close_telnet_session(index, 0, 0);
            // As for any lost connection, the session may be connected again.
            session->auto_connect_pending = 1;
        }
    }
}

void send_due_test_strings() {
    if (!Link_state().Test_mode_active || !Sessions_linked) return;
    for (int index = 0; index < Session_count && index < 4; ++index) {
        const TestStringRequest& request = Link_state().Test_string_requests[index];
        if (!request.pending) continue;
        const DWORD tick = GetTickCount();
        if (tick >= request.due_tick || tick < TICK_RESTARTED_BELOW) {
            Mark_test_request_sent(index);
            Core().Send_test_strings(index);
        }
    }
}

// Something that wants the usual 50 ms pace whether or not bytes move.
bool work_waiting() {
    // Input the host's lock holds waits for host data, which wake the pass
    // themselves.
    const bool input_to_take = Key_available() && !Input_held_for_host();
    if (Modal_state != MODAL_NONE || input_to_take || Redisplay_needed || Serial_input_enabled ||
        Link_state().Test_mode_active || Scripts().Scripts_want_passes())
        return true;
    for (int index = 0; index < Session_count; ++index) {
        const TelnetSession* session = Get_telnet_session(index);
        // Connections being set up or closed move on their own, without data.
        if (session && session->state != 0 && session->state != 3) return true;
    }
    const TelnetSession* current = Get_telnet_session(Current_session);
    if (current && current->state == 0 && current->auto_connect_pending && pConfig && pConfig->AutoConnect) return true;
    return false;
}

std::uint64_t activity_mark() {
    std::uint64_t mark = User_activity_count;
    for (int index = 0; index < Session_count; ++index)
        if (const TelnetSession* session = Get_telnet_session(index))
            mark += static_cast<std::uint64_t>(session->bytes_received) + session->bytes_sent;
    return mark;
}

void note_quiet_pass() {
    const std::uint64_t mark = activity_mark();
    if (work_waiting() || mark != last_activity_mark) {
        last_activity_mark = mark;
        quiet_passes = 0;
    } else if (quiet_passes < QUIET_AFTER_PASSES) {
        ++quiet_passes;
    }
}

// The activity time-outs count whole seconds from the user's last input,
// the last connection or a resume; while one is configured the passes look
// at them once a second.
constexpr std::int64_t ACTIVITY_CHECK_MS = 1000;

bool activity_timeouts_configured() {
    return pConfig && (pConfig->NoConnectionShutdownSeconds > 0 || pConfig->InactivityShutdownSeconds > 0 ||
                       pConfig->InactivityDisconnectSeconds > 0);
}

}  // namespace

bool Idle_loop_quiet() { return quiet_passes >= QUIET_AFTER_PASSES; }

bool Idle_loop_polls() { return Resume_pause || Keep_alive_due || Message_screen().Message_screen_showing; }

std::int64_t Idle_loop_ms_to_next_timer() {
    // The per-second step runs on the first pass of a new second: a due
    // time in seconds is met by a pass just after that second begins.
    const std::int64_t now = GetEpochSeconds();
    std::int64_t due = -1;  // calendar seconds
    const auto consider = [&](std::int64_t at) {
        if (due < 0 || at < due) due = at;
    };
    const std::int64_t init_timeout = pConfig ? pConfig->SessionInitTimeout : 0;
    for (int index = 0; index < Session_count; ++index) {
        const TelnetSession* session = Get_telnet_session(index);
        if (!session || session->state != 3) continue;
        const SessionRecord* record = Session_table[index];
        if (record && record->auto_key_interval > 0 && record->auto_key_code != 0)
            consider(record->auto_key_time + record->auto_key_interval);
        if (init_timeout > 0 && !Host_link().Tcp_has_received_data(index)) consider(session->connect_time + init_timeout);
        // A wait for the host's answer: its timing mark, then its end.
        if (init_timeout > 0 && index < TELNET_SESSIONS && answer_watch[index].watching &&
            answer_watch[index].waiting_since > 0) {
            const AnswerWatch& watch = answer_watch[index];
            const std::int64_t limit = init_timeout * ANSWER_LIMIT_FACTOR;
            consider(watch.probed ? watch.waiting_since + limit : watch.waiting_since + (limit + 1) / 2);
        }
        // Bytes sent since the last look start such a wait at the next second.
        if (init_timeout > 0 && index < TELNET_SESSIONS && answer_watch[index].watching &&
            session->bytes_sent != answer_watch[index].sent_seen)
            consider(now + 1);
    }
    std::int64_t ms = -1;
    if (due >= 0) {
        // Whole seconds counted from now land inside the due second (never
        // before it begins), as the per-second step reads the clock.
        ms = due <= now ? 0 : (due - now) * 1000;
    }
    if (activity_timeouts_configured() && (ms < 0 || ms > ACTIVITY_CHECK_MS)) ms = ACTIVITY_CHECK_MS;
    return ms;
}

void Process_idle_routines() {
    CoreServices& core = Core();
    const bool timed = Host_link().Netlog_is_enabled();
    const DWORD start_tick = timed ? GetTickCount() : 0;
    const std::int64_t now = GetEpochSeconds();

    if (LogLevelEnabled(CORE_LOG_TRACE)) {
        ++Idle_pass_counter;
        if (Idle_pass_counter % PASS_LOG_INTERVAL == 0) {
            LogLine(CORE_LOG_TRACE, PASS_LOG_MASK, "Process_idle_routines %lu", Idle_pass_counter);
        }
    }
    ++Idle_depth;
    if (Idle_depth > Idle_depth_deepest) {
        LogLine(CORE_LOG_TRACE, LOG_CORE, "new idle layer %d", Idle_depth);
        Idle_depth_deepest = Idle_depth;
    }
    bool per_second = false;
    if (now > Last_idle_second) {
        Last_idle_second = now;
        per_second = true;
    }

    // Each step named for the slow-pass log (platform/pass_marks.h).
    if (Redisplay_needed && Terminal_display_active && !Displaying_message && !Handling_tcp_data) {
        const PassMark mark("screen redisplay");
        Redisplay_needed = 0;
        Typeahead_redraw = 0;
        core.Display_screen(false);
        // Data still arriving for the screen ask for a redisplay again; the
        // repaint waits for the rest of the data stream.
        Host_link().Tcp_poll_continuation(Current_session);
        if (!Redisplay_needed) core.RepaintScreen();
    }

    {
        const PassMark mark("network check");
        Check_network_up();
    }
    {
        const PassMark mark("held output");
        for (const EmulationType type : EMULATION_LAYER_TYPES) Emulation_port(type).Send_held_output();
    }
    {
        const PassMark mark("connection polling");
        keep_connections_moving(now);
    }
    {
        const PassMark mark("typeahead");
        for (const EmulationType type : EMULATION_LAYER_TYPES) Emulation_port(type).Process_typeahead();
    }
    {
        const PassMark mark("reformatter");
        core.Idle_reformat_cursor_check();
    }
    {
        const PassMark mark("serial port");
        Poll_com_port_if_enabled();
    }
    {
        const PassMark mark("printers");
        Devices().PrinterIdleTick();
        if (pConfig && pConfig->PrinterConnection == 1) Devices().TCPPrinterStep();
    }
    {
        const PassMark mark("statistics");
        Host_link().StatsPoll();
    }
    {
        const PassMark mark("scripts");
        Scripts().Run_scripts(0);
    }
    {
        const PassMark mark("reformatter");
        Reformatter().Check_supporting_actions();
    }
    {
        const PassMark mark("web");
        Web().ProcessWebIdle();
    }
    if (!Host_screen_changed && !Redisplay_needed) {
        const PassMark mark("voice");
        core.NotifyVoiceOfScreen(true);
    }
    {
        const PassMark mark("activity time-outs");
        core.CheckActivityTimeouts(0);
    }

    if (!in_session_work) {
        const PassMark mark("session timers");
        in_session_work = true;
        follow_host_answers(now);
        if (per_second) run_session_timers(now);
        send_due_test_strings();
        Run_test_reply_cycles();
        in_session_work = false;
    }

    --Idle_depth;
    if (Idle_depth == 0) note_quiet_pass();
    if (timed) {
        const DWORD elapsed = GetTickCount() - start_tick;
        if (elapsed > SLOW_PASS_MS) {
            const std::string text = FormatString("Idle Handlers took %u milliseconds to process\r\n", elapsed);
            Host_link().Netlog_write(text.c_str(), true);
        }
    }
}

bool Modal_state_step() {
    CoreServices& core = Core();
    Host_link().SM_send_state();
    bool taken = false;
    switch (Modal_state) {
    case MODAL_NONE:
        return false;
    case MODAL_DIAGNOSTICS:
        taken = Main_window().Diagnostics_step();
        break;
    case MODAL_NETWORK_WAIT:
        taken = Host_link().Leave_network_wait();
        break;
    case MODAL_TEST_MODE:
        taken = Main_window().Test_mode_step();
        break;
    case MODAL_LOGIN_OPTIONS:
        taken = core.Login_options_menu_key();
        break;
    default:
        break;
    }
    if (taken) return true;
    Modal_state = MODAL_NONE;
    return false;
}

void Stamp_activity(std::int32_t kind) {
    if (kind != 3) return;
    Last_user_activity_time = GetEpochSeconds();
    ++User_activity_count;
}

void Check_network_up() {
    const std::uint32_t result =
        pConfig && pConfig->NetworkCheck ? static_cast<std::uint32_t>(Host_link().Monitor_wireless_association(
                                               pConfig->NetworkCheckOption))
                                         : 1;
    Network_up_value = result;
    if (result != 0) ++Network_up_counter;
    const std::uint32_t down = result == 0 ? 1 : 0;
    if (down != Network_down) {
        Network_down = down;
        if (!down && !Keep_alive_due) {
            Keep_alive_due = 1;
            Keep_alive_reason = 3;
        }
    }
    if (Resume_pause && (result == 0 || seconds_apart(GetEpochSeconds(), Resume_pause_time) >= RESUME_PAUSE_SECONDS)) {
        Resume_pause = 0;
    }
}

void Poll_com_port_if_enabled() {
    if (Serial_input_enabled) Devices().Com_port_poll();
}

void Reset_idle_loop() {
    Reset_idle_flags();
    Keep_alive_due = 0;
    Keep_alive_reason = 0;
    Last_keep_alive_time = 0;
    Last_idle_second = 0;
    Idle_pass_counter = 0;
    Idle_depth = 0;
    Idle_depth_deepest = 0;
    Network_up_value = 0;
    Network_up_counter = 0;
    Last_user_activity_time = 0;
    User_activity_count = 0;
    in_session_work = false;
    quiet_passes = 0;
    last_activity_mark = 0;
    for (AnswerWatch& watch : answer_watch) watch = {};
}

