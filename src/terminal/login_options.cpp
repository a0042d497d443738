#include "terminal/login_options.h"

#include "session/session_state.h"

void Enter_login_options_menu() {
    if (Session_emulation_type(Current_session) == EMULATION_WEB) return;
    Terminal_display_active = 0;
    Modal_state = MODAL_LOGIN_OPTIONS;
}

bool Login_options_menu_key() { return false; }
