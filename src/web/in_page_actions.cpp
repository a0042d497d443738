/*
 * Turns an action code into calls on the browser, terminal, devices, screen or main window, at
 * once or later through a bounded first-in, first-out queue. RunNext takes one entry from the
 * front, checks that its browser is still in the table and hands it to the switch in
 * PerformInPageAction. The queue and its running flag are file-wide and have no lock, so their
 * callers must share one thread. WebConnectionPerformAction chooses between the two paths by
 * whether the session has a browser.
 */
#include "web/in_page_actions.h"

#include "web/browser/in_page_action_names.h"
#include "web/web_connection.h"

#include "foundation/log.h"
#include "foundation/menu_commands.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <deque>

namespace {

// The on-screen keyboards' menu commands take lParam 1 to hide the keyboard,
// 2 to select that keyboard, re-choose its layout and show it.
constexpr long KEYBOARD_HIDE = 1;
constexpr long KEYBOARD_SELECT_AND_SHOW = 2;
constexpr WORD KEY_PREVIOUS_SESSION = 0x8200;
constexpr WORD KEY_NEXT_SESSION = 0x8300;

// The browser pointer is not owned and may outlive its browser while the entry waits, so the queue
// compares it but does not dereference it.
struct QueuedAction {
    CBrowser* browser;
    int code;
    std::u16string error;
};
std::deque<QueuedAction> queue;
// Set while RunNext performs an entry, so that a nested call, for instance from events handled
// while a message box is open, does not start a second action inside the first.
bool running = false;

void zum_box(const std::u16string& text, UINT flags) { ShowPlatformMessageBox(text, u"ZUM Error", flags); }

}  // namespace

void PerformInPageAction(CBrowser* browser, int code, const std::u16string& error) {
    // A range test, so the order of the code values matters. A code inside it ends here when the
    // browser is null or not ready, which lets its branch below use the browser without a test of
    // its own.
    const bool browser_action = code >= ZUM_REPRINT && code <= ZUM_ZOOM_MINUS;
    if (browser_action && (!browser || !browser->IsReady())) return;
    const int session = browser ? browser->GetSessionIndex() : Current_session;
    // Without a browser the session is the current one, so this is then true. Keyboard and scanner
    // branches use it to keep a background session's page from changing the device under the
    // session in front.
    const bool current = session == Current_session;
    // Sent before the action is performed, and for whatever code came in, ZUM_INVALID included.
    if (browser && browser->IsReady()) Host_link().SM_send_browser_event(session, DWORD(code));
    LogLine(2, LOG_WEB, "%s", InPageActionName(code));
    switch (code) {
    case ZUM_INVALID:
        if (!error.empty() && !Host_link().SM_is_remote_control_active())
            zum_box(error, MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
        break;
    case ZUM_PROGRAM_EXIT: Main_window().Post_message(WM_KELVARACE_TERMINATE); break;
    case ZUM_PROGRAM_EXIT_PROMPT:
        if (ShowPlatformMessageBox(u"Are you sure you want to exit the application?", u"Confirm Exit",
                                   MB_YESNO | MB_ICONQUESTION) == IDYES)
            Main_window().Post_message(WM_KELVARACE_TERMINATE);
        break;
    case ZUM_WARMBOOT:
    // Warm and cold boot end in the same call; its argument is true for the two prompting codes.
    case ZUM_COLDBOOT: Terminal().RebootDeviceFromAction(false); break;
    case ZUM_WARMBOOT_PROMPT:
    case ZUM_COLDBOOT_PROMPT: Terminal().RebootDeviceFromAction(true); break;
    case ZUM_SESSION_DISCONNECT: Terminal().DisconnectCurrentSession(); break;
    case ZUM_SESSION_DISCONNECT_PROMPT: Terminal().ConfirmDisconnectCurrentSession(); break;
    case ZUM_SESSION_PREVIOUS: Terminal().Process_keystroke(KEY_PREVIOUS_SESSION); break;
    case ZUM_SESSION_NEXT: Terminal().Process_keystroke(KEY_NEXT_SESSION); break;
    case ZUM_SIP_SHOW:
    case ZUM_SIP_TOGGLE:
    case ZUM_KEYBOARD_NONE:
        if (current) Main_window().Post_command(ID_VIEW_KEYBOARD, KEYBOARD_HIDE);
        break;
    case ZUM_SIP_HIDE: break;
    case ZUM_KEYBOARD_WEB:
        if (current) Main_window().Post_command(ID_VIEW_KEYBOARD, KEYBOARD_SELECT_AND_SHOW);
        break;
    case ZUM_KEYBOARD_NUM:
        if (current) Main_window().Post_command(ID_NUMERIC_KEYBOARD, KEYBOARD_SELECT_AND_SHOW);
        break;
    case ZUM_SCAN_ENABLE:
        // The browser is told its mode even when its session is in the background; the scanner
        // itself is switched for the current session alone.
        if (browser) browser->SetScannerMode(BROWSER_SCANNER_ENABLED);
        if (current) {
            Devices().Turn_scanner_on(0);
            Devices().Scanner_using_disable_trigger(true);
        }
        break;
    case ZUM_SCAN_DISABLE:
        if (browser) browser->SetScannerMode(BROWSER_SCANNER_DISABLED);
        if (current) {
            Devices().Turn_scanner_off(0);
            Devices().Scanner_using_disable_trigger(false);
        }
        break;
    case ZUM_SCAN_FORWARD_TRIGGER:
        if (browser) browser->SetScannerMode(BROWSER_SCANNER_FORWARD_TRIGGER);
        if (current) Devices().Scanner_pause_forward_trigger(0);
        break;
    case ZUM_REPRINT: browser->Reprint(); break;
    case ZUM_BACK: browser->GoBack(); break;
    case ZUM_FORWARD: browser->GoForward(); break;
    case ZUM_STOP: browser->Stop(); break;
    case ZUM_REFRESH: browser->Refresh(); break;
    case ZUM_HOME: browser->GoHome(); break;
    case ZUM_BACK_ENABLE:
    case ZUM_BACK_DISABLE: browser->SetBackEnabled(code == ZUM_BACK_ENABLE); break;
    case ZUM_FORWARD_ENABLE:
    case ZUM_FORWARD_DISABLE: browser->SetForwardEnabled(code == ZUM_FORWARD_ENABLE); break;
    case ZUM_HOME_ENABLE:
    case ZUM_HOME_DISABLE: browser->SetHomeEnabled(code == ZUM_HOME_ENABLE); break;
    case ZUM_ZOOM_ENABLE:
    case ZUM_ZOOM_DISABLE: browser->SetZoomEnabled(code == ZUM_ZOOM_ENABLE); break;
    case ZUM_ZOOM_PLUS: browser->SetZoomLevel(browser->GetZoomLevel(false) + 1, 1); break;
    case ZUM_ZOOM_MINUS:
        // Zooming out stops at level 0: from 1 it sets 0, and at 0 the action does nothing.
        if (const int level = browser->GetZoomLevel(false); level > 0) browser->SetZoomLevel(level - 1, 1);
        break;
    case ZUM_SUSPEND: Terminal().ConfirmAndSuspendDevice(false, false, false); break;
    case ZUM_SUSPEND_PROMPT: Terminal().ConfirmAndSuspendDevice(true, false, false); break;
    case ZUM_SESSION_S1: Main_window().Set_active_session(0); break;
    case ZUM_BEEP: Screen().SignalMessageBeep(); break;
    case ZUM_ERROR_BEEP: Screen().SignalErrorBeep(); break;
    default:
        // The level is the distance from ZUM_ZOOM_0, so the code three above it sets level 3. This
        // needs the zoom codes to be consecutive.
        if (code >= ZUM_ZOOM_0 && code <= ZUM_ZOOM_4) {
            browser->SetZoomLevel(code - ZUM_ZOOM_0, 1);
        } else if (code > ZUM_SESSION_S1 && code <= ZUM_SESSION_S4) {
            // Zero-based index, while the message counts from one: the code two past
            // ZUM_SESSION_S1 gives 2, and with two sessions configured the text reads "Session 3
            // Is Not Available!".
            const int wanted = code - ZUM_SESSION_S1;
            if (wanted < WebConfiguredSessionCount()) {
                Main_window().Set_active_session(wanted);
            } else {
                const std::u16string text = u"Session " + Utf8ToUtf16(std::to_string(wanted + 1)) + u" Is Not Available!";
                zum_box(text, MB_OK);
            }
        }
        break;
    }
}

void InPageActionQueue::Append(CBrowser* browser, int code, const std::u16string& error) {
    if (queue.size() >= IN_PAGE_ACTION_QUEUE_SIZE) {
        LogLine(2, LOG_WEB, "In-page action queue full: %s dropped", InPageActionName(code));
        return;
    }
    // Compared with the last entry alone: A, A is held once, but A, B, A is held as three. The
    // size check comes first, so with a full queue even a repeat is logged as dropped.
    if (!queue.empty() && queue.back().browser == browser && queue.back().code == code && queue.back().error == error)
        return;
    queue.push_back(QueuedAction{browser, code, error});
}

// True means that an entry was taken off, even if its browser had gone and nothing was performed.
bool InPageActionQueue::RunNext() {
    if (queue.empty() || running) return false;
    running = true;
    // Taken off first: the action may queue others (or clear the queue).
    const QueuedAction entry = std::move(queue.front());
    queue.pop_front();
    if (IsWebBrowserInTable(entry.browser)) PerformInPageAction(entry.browser, entry.code, entry.error);
    running = false;
    return true;
}

// Does not stop an action being performed, since its entry has already left the queue; running is
// left for RunNext to reset.
void InPageActionQueue::Clear() { queue.clear(); }

void InPageActionQueue::Forget(const CBrowser* browser) {
    std::erase_if(queue, [browser](const QueuedAction& entry) { return entry.browser == browser; });
}

void InPageActionQueue::ForgetScannerActions(const CBrowser* browser) {
    std::erase_if(queue, [browser](const QueuedAction& entry) {
        return entry.browser == browser && (entry.code == ZUM_SCAN_ENABLE || entry.code == ZUM_SCAN_DISABLE ||
                                            entry.code == ZUM_SCAN_FORWARD_TRIGGER);
    });
}

std::size_t InPageActionQueue::Count() { return queue.size(); }

// True means the text named an action, even when Append then dropped it as a repeat or because the
// queue was full. An invalid text returns false here and shows no error box.
bool WebConnectionPerformAction(int index, const std::u16string& text) {
    const int code = ParseInPageAction(text, nullptr, false);
    if (code == ZUM_NONE || code == ZUM_INVALID) return false;
    if (CBrowser* browser = WebConnectionBrowser(index)) {
        InPageActionQueue::Append(browser, code, {});
        // Runs right away, ahead of the queued entry, and is given whatever code was parsed.
        browser->SetScannerModeFromAction(code);
    } else {
        // With a null browser the browser actions return without effect, yet the caller still gets
        // true.
        PerformInPageAction(nullptr, code, {});
    }
    return true;
}
