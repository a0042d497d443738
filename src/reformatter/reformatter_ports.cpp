/*
 * Points the session's reformatter port, and one entry of the script host port, at the
 * reformatter's functions, so callers reach them through those ports.
 */
#include "reformatter/reformatter_ports.h"

#include "reformatter/action_strings.h"
#include "reformatter/reformatter_runtime.h"
#include "reformatter/support_runner.h"
#include "session/reformatter_port.h"
#include "session/script_host_port.h"
#include "session/session_modules.h"

void Bind_reformatter_ports() {
    ReformatterPort& p = Reformatter();
    p.Update_screen_reformatting = Update_screen_reformatting;
    p.Screen_group_is_current = Screen_group_is_current;
    p.Get_screen_group_info = Get_screen_group_info;
    // This only raises a flag: Update_screen_reformatting does the reload later, once no group is
    // current or displayed.
    p.Reload_reformatter_definitions = Request_reformatter_reload;
    p.Disable_screen_reformatting = Disable_screen_reformatting;
    p.Note_reformatted_screen_change = Note_reformatted_screen_change;
    p.Note_session_new_data = Note_session_new_data;
    p.Check_supporting_actions = Check_supporting_actions;
    p.Note_display_refresh = Note_display_refresh;
    p.Load_reformatter_definitions = Load_reformatter_definitions;
    p.Shutdown_reformatter = Shutdown_reformatter;
    p.Run_action_string_a = Run_action_string_a;
    p.Perform_action_string = Perform_action_string;
    Bind_reformatter_action_runners();
    ScriptHostPort& host = Script_host();
    host.Restart_supporting_actions = RestartSupportingActions;
    // The reset also puts the default action runner back, so a runner installed before it is gone
    // until one is bound again.
    Register_session_module(Bind_reformatter_ports, Reset_reformatter_runtime);
}
