// Finding and raising another program's windows through the X server the
// Qt application is connected to.
#include "platform/ui/process_windows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Looks up another process's windows in the window manager's client list on the root window and
// sends requests that map, raise and activate them. atom and property each wait for the server's
// reply, so a search costs one round trip per listed window on top of those for the names and the
// list. The changing requests are only queued on Qt's own connection and leave with the flush at
// the end. The two small functions after it ask Qt alone.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
}

// A window property of 32-bit items (at most 4096 of them).
std::vector<uint32_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
    std::vector<uint32_t> out;
    const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, w, name, type, 0, 4096);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return out;
    // A window without the property still gets a reply, with format 0, so the result is empty just
    // as for a failed request.
    if (reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // The length is in bytes: 12 bytes make 3 items.
        const int n = xcb_get_property_value_length(reply) / 4;
        out.assign(data, data + n);
    }
    std::free(reply);
    return out;
}

}  // namespace

bool RaiseProcessWindows(int pid) {
    if (pid <= 0 || QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return false;
    const xcb_atom_t client_list = atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t wm_pid = atom(c, "_NET_WM_PID");
    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
    // The activation atom may be missing: windows are then still mapped and restacked.
    if (client_list == XCB_ATOM_NONE || wm_pid == XCB_ATOM_NONE) return false;
    bool raised = false;
    for (const uint32_t w : property(c, screen->root, client_list, XCB_ATOM_WINDOW)) {
        const std::vector<uint32_t> owner = property(c, w, wm_pid, XCB_ATOM_CARDINAL);
        // A window that doesn't state its process is skipped, never matched.
        if (owner.empty() || static_cast<int>(owner[0]) != pid) continue;
        xcb_map_window(c, w);
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        if (active != XCB_ATOM_NONE) {
            // Asking the window manager to activate it (source 2: a pager-like request).
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = w;
            event.type = active;
            event.data.data32[0] = 2;
            event.data.data32[1] = XCB_CURRENT_TIME;
            // Sent to the root window with these masks, the event reaches the window manager,
            // which listens for them there.
            xcb_send_event(c, 0, screen->root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&event));
        }
        // Means that requests were queued for a match, not that the window manager granted them.
        raised = true;
    }
    xcb_flush(c);
    return raised;
}

void WarningBeep() {
    if (QApplication::instance()) QApplication::beep();
}

bool ProgramWindowActive() { return QApplication::instance() && QApplication::activeWindow() != nullptr; }
