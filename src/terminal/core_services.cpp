#include "terminal/core_services.h"

#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "terminal/activity_timeouts.h"
#include "terminal/display_update.h"
#include "terminal/host_services.h"
#include "terminal/host_session_services.h"
#include "terminal/login_options.h"
#include "terminal/pending_input_processing.h"
#include "terminal/session_activation.h"
#include "terminal/session_linking.h"
#include "terminal/session_table.h"
#include "terminal/terminal_display.h"

namespace {

CoreServices defaults() {
    CoreServices s{};
    s.Start_host_services = Start_host_services;
    s.Stop_host_services = Stop_host_services;
    s.Display_screen = Display_screen;
    s.RepaintScreen = RepaintScreen;
    s.MoveScreenCursor = MoveScreenCursor;
    s.Activate_session_state = Activate_session_state;
    s.Activate_session = Activate_session;
    s.Handle_session_key = Handle_session_key;
    s.CheckActivityTimeouts = CheckActivityTimeouts;
    s.ProcessPendingMessages = ProcessPendingMessages;
    s.SleepMilliseconds = SleepMilliseconds;
    s.SelectHostProfileForSession = SelectHostProfileForSession;
    s.NotifyVoiceOfScreen = NotifyVoiceOfScreen;
    s.Idle_reformat_cursor_check = Idle_reformat_cursor_check;
    s.Login_options_menu_key = Login_options_menu_key;
    s.Send_test_strings = Send_test_strings;
    s.Show_test_results = [] {
        // The results need the running test; test mode is over afterwards
        // whatever the shell's results did.
        Main_window().Show_test_results();
        Test_mode_active = false;
        Redisplay_needed = 1;
    };
    s.Trigger_test_scan = [] {};
    return s;
}

CoreServices services = defaults();

}  // namespace

CoreServices& Core() { return services; }

void Reset_core_services() { services = defaults(); }

int Chosen_profile_index(int index) {
    const TelnetSession* session = Get_telnet_session(index);
    return session ? session->profile_index : -1;
}
