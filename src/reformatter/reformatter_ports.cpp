#include "reformatter/reformatter_ports.h"

#include "reformatter/screen_modifications.h"
#include "session/neighbour_ports.h"
#include "session/session_modules.h"

void Bind_reformatter_ports() {
    ReformatterPort p = Reformatter();
    p.Update_screen_reformatting = Update_screen_reformatting;
    p.Reload_reformatter_definitions = Reload_reformatter_definitions;
    Bind_reformatter_port(p);
    Register_session_module(Bind_reformatter_ports, nullptr);
}
