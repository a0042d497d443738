// Auto-repeat from the window system's own key reports.
#include "platform/ui/key_repeat.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The key events of the window system being delivered now (a delivery may
// start another: a key's handler may open a dialog that runs its own loop).
struct DeliveredKey {
    unsigned code = 0;
    bool press = false;
    bool repeat = false;
};
std::vector<DeliveredKey> g_delivered;
ServerKeyRepeat server_key_repeat;
bool g_reading_server_keys = false;

bool on_x11() { return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb"); }

// One request of the keyboard extension with its reply (null on an error).
void* keyboard_extension_request(xcb_connection_t* c, std::uint8_t major, const void* body, std::size_t size) {
    // xcb writes the request's header into the two entries before the data.
    iovec parts[3] = {};
    parts[2].iov_base = const_cast<void*>(body);
    parts[2].iov_len = size;
    xcb_protocol_request_t request = {};
    request.count = 1;
    request.ext = nullptr;  // the major code is the extension's, put in by hand
    request.opcode = major;
    request.isvoid = 0;
    const unsigned sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, &parts[2], &request);
    if (sequence == 0) return nullptr;
    xcb_generic_error_t* error = nullptr;
    void* reply = xcb_wait_for_reply(c, sequence, &error);
    if (error) {
        std::free(error);
        std::free(reply);
        return nullptr;
    }
    return reply;
}

}  // namespace

void ServerKeyRepeat::Press(unsigned code) {
    if (code >= 256) return;
    const bool repeat = held_[code];
    held_[code] = true;
    if (!repeat) pending_[code].clear();
    pending_[code].push_back(repeat);
}

void ServerKeyRepeat::Release(unsigned code) {
    if (code < 256) held_[code] = false;
}

bool ServerKeyRepeat::Delivered(unsigned code) {
    if (code >= 256 || pending_[code].empty()) return false;
    const bool repeat = pending_[code].front();
    pending_[code].pop_front();
    return repeat;
}

void ServerKeyRepeat::Clear() {
    for (bool& h : held_) h = false;
    for (std::deque<bool>& p : pending_) p.clear();
}

namespace {

// The server's key events as the program reads them.
class ServerKeyEvents : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || !message) return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t kind = e->response_type & 0x7F;
        if (kind == XCB_KEY_PRESS)
            server_key_repeat.Press(reinterpret_cast<const xcb_key_press_event_t*>(e)->detail);
        else if (kind == XCB_KEY_RELEASE)
            server_key_repeat.Release(reinterpret_cast<const xcb_key_release_event_t*>(e)->detail);
        return false;
    }
};

}  // namespace

// Receivers include the page engine's own objects, whose classes are built
// without run-time type information: the sanitizer's dynamic-type check on
// a member call cannot read their type, though the objects are whole. The
// check is off here; the receiver is read through QObject alone.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("vptr")))
#endif
int BeginWindowSystemKey(QObject* receiver, QEvent* event) {
    if (!event) return 0;
    const QEvent::Type type = event->type();
    if (type == QEvent::ApplicationDeactivate) {
        // Keys released while another program has the keyboard are not seen.
        server_key_repeat.Clear();
        return 0;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return 0;
    // Once per event: at the window it came to, not again at the widget it
    // is handed to.
    if (!event->spontaneous() || !receiver || !receiver->isWindowType()) return 0;
    const auto* key = static_cast<const QKeyEvent*>(event);
    DeliveredKey d;
    d.code = key->nativeScanCode();
    d.press = type == QEvent::KeyPress;
    if (g_reading_server_keys) {
        if (d.press) d.repeat = server_key_repeat.Delivered(d.code);
    } else {
        d.repeat = key->isAutoRepeat();
    }
    g_delivered.push_back(d);
    return 1;
}

void EndWindowSystemKey(int token) {
    if (token && !g_delivered.empty()) g_delivered.pop_back();
}

bool KeyEventIsAutoRepeat(const QKeyEvent& event) {
    if (!g_delivered.empty()) {
        const DeliveredKey& d = g_delivered.back();
        const bool press = event.type() == QEvent::KeyPress || event.type() == QEvent::ShortcutOverride;
        if (event.nativeScanCode() == d.code && press == d.press) return d.repeat;
    }
    // A key event made by the program or a test says itself what it is;
    // one from the X server outside a delivery is not guessed at.
    if (event.spontaneous() && on_x11()) return false;
    return event.isAutoRepeat();
}

bool UseServerKeyRepeatReports() {
    if (!on_x11()) return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    // The server's own key events are read from now on, whatever it says to
    // the request below (without it a held key comes as release and press
    // pairs: each press is then taken as a key of its own).
    static ServerKeyEvents* events = nullptr;
    if (!events) {
        events = new ServerKeyEvents;
        qGuiApp->installNativeEventFilter(events);
    }
    g_reading_server_keys = true;
    static const char name[] = "XKEYBOARD";
    xcb_query_extension_reply_t* ext =
        xcb_query_extension_reply(c, xcb_query_extension(c, sizeof name - 1, name), nullptr);
    if (!ext) return false;
    const bool present = ext->present;
    const std::uint8_t major = ext->major_opcode;
    std::free(ext);
    if (!present) return false;
    // UseExtension 1.0 (minor request 0): the extension's requests are
    // refused to a client that has not asked for it.
    std::uint8_t use[8] = {};
    use[1] = 0;
    const std::uint16_t version[2] = {1, 0};
    std::memcpy(use + 4, version, sizeof version);
    void* used = keyboard_extension_request(c, major, use, sizeof use);
    if (!used) return false;
    std::free(used);
    // PerClientFlags (minor request 21) on the core keyboard: change and set
    // the detectable auto-repeat flag (bit 0).
    std::uint8_t flags[28] = {};
    flags[1] = 21;
    const std::uint16_t device = 0x0100;  // the core keyboard
    std::memcpy(flags + 4, &device, sizeof device);
    const std::uint32_t detectable = 1;
    std::memcpy(flags + 8, &detectable, sizeof detectable);   // change
    std::memcpy(flags + 12, &detectable, sizeof detectable);  // value
    void* reply = keyboard_extension_request(c, major, flags, sizeof flags);
    if (!reply) return false;
    std::uint32_t value = 0;
    std::memcpy(&value, static_cast<const std::uint8_t*>(reply) + 12, sizeof value);
    std::free(reply);
    return (value & detectable) != 0;
}
