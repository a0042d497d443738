#include "web/web_ports.h"

#include "session/emulation_port.h"
#include "session/neighbour_ports.h"
#include "session/screen_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "web/web_screen_services.h"
#include "web/web_services.h"

void Bind_web_ports() {
    WebPort p = Web();
    p.ProcessWebIdle = ProcessWebIdle;
    p.CreateWebConnection = CreateWebConnection;
    p.CloseWebConnection = CloseWebConnection;
    p.WebConnectionGetControlWindow = WebConnectionGetControlWindow;
    p.ShowWebPopup = ShowWebPopup;
    Bind_web_port(p);

    // A web session needs no emulation records; the user's cursor moves go
    // to the screen as they are.
    EmulationPort e = Default_emulation_port();
    e.Setup_session = [](int index, int) {
        SessionRecord* record = Session_record(index);
        if (record) record->emulation_type = EMULATION_WEB;
        return record != nullptr;
    };
    e.Move_cursor = [](int, int row, int column) { Screen().SetScreenCursor(row, column); };
    Bind_emulation_port(EMULATION_WEB, e);
    Register_session_module(Bind_web_ports, nullptr);
}
