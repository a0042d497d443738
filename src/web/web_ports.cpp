#include "web/web_ports.h"

#include "session/neighbour_ports.h"
#include "session/session_modules.h"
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
    Register_session_module(Bind_web_ports, nullptr);
}
