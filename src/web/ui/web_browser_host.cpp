#include "web/ui/web_browser_host.h"

#include "foundation/menu_commands.h"
#include "platform/text.h"
#include "platform/ui/menus.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/window_messages.h"
#include "session/host_link_port.h"
#include "session/main_window_messages.h"
#include "session/web_port.h"
#include "session/session_state.h"
#include "foundation/log.h"
#include "platform/dynamic_library.h"
#include "platform/pass_marks.h"
#include "web/engine/web_engine_module.h"
#include "web/protocol/http_engine.h"
#include "web/protocol/loopback_proxy.h"
#include "web/ui/scan_dialog.h"
#include "web/ui/web_login_box.h"
#include "web/ui/web_popup.h"
#include "web/web_connection.h"
#include "web/web_features.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <QOpenGLContext>

#include <chrono>

// Qt's process-wide share context (exported by Qt's GUI library, declared in
// no public header).
QOpenGLContext* qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

BrowserHostWindows host_windows;
HWND owner_window = nullptr;
bool popup_tracking = false;

// The browser host's module: loaded at the first call (the first web
// session's start or profile purge), kept for the process (the engine's
// threads never end before it does); null, logged once, when it cannot be
// loaded, and web profiles then end as when no browser can be made.
const WebEngineModuleEntries* web_engine_module() {
    static const WebEngineModuleEntries* entries = [] () -> const WebEngineModuleEntries* {
        const PassMark mark("web engine module load");
        const auto started = std::chrono::steady_clock::now();
        // The browser reads its proxy flags when its first profile is made.
        if (!StartWebLoopbackProxy()) LogLine(3, LOG_WEB, "The loopback handler for the web pages did not start.");
        // The engine draws through a context that shares with the windows'
        // contexts, which it expects the program to have made at its start; a
        // program that never shows a page never makes it. Where the platform
        // has no OpenGL the context stays invalid and the engine draws in
        // software.
        if (!qt_gl_global_share_context()) {
            auto* share = new QOpenGLContext(QCoreApplication::instance());
            share->create();
            qt_gl_set_global_share_context(share);
        }
        const HMODULE module = LoadLibrary(u"kvweb.so");
        if (!module) {
            LogLine(3, LOG_WEB, "The web engine module could not be loaded: %s", GetLastLibraryErrorText().c_str());
            return nullptr;
        }
        PinLibrary(module);
        using Entry = const WebEngineModuleEntries* (*)();
        const auto entry = reinterpret_cast<Entry>(GetProcAddress(module, WEB_ENGINE_MODULE_ENTRY));
        const WebEngineModuleEntries* found = entry ? entry() : nullptr;
        if (!found || found->version != WEB_ENGINE_MODULE_VERSION) {
            LogLine(3, LOG_WEB, "The web engine module does not match this program.");
            return nullptr;
        }
        LogLine(2, LOG_WEB, "Web engine module loaded in %lld ms.",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
        found->prepare();
        return found;
    }();
    return entries;
}

CBrowser* make_browser(int session, bool enhanced) {
    const WebEngineModuleEntries* engine = web_engine_module();
    return engine ? engine->create_browser(session, enhanced, host_windows) : nullptr;
}

void start_web_engine() {
    if (const WebEngineModuleEntries* engine = web_engine_module()) engine->start_engine();
}

void purge_web_profiles(bool cache, bool cookies) {
    if (const WebEngineModuleEntries* engine = web_engine_module()) engine->purge_profiles(cache, cookies);
}

QString menu_text(HMENU menu, int position) {
    const auto text = GetMenuString(menu, static_cast<UINT>(position), MF_BYPOSITION);
    return text ? QString::fromStdU16String(*text) : QString();
}

void set_enabled(HMENU menu, UINT id, bool enabled) { EnableMenuItem(menu, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED)); }

// The menu's items as Qt actions that post the owner its menu commands.
void fill(QMenu* qmenu, HMENU menu) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        if (state & MF_SEPARATOR) {
            qmenu->addSeparator();
        } else if (state & MF_POPUP) {
            fill(qmenu->addMenu(menu_text(menu, i)), GetSubMenu(menu, i));
        } else {
            const UINT id = GetMenuItemID(menu, i);
            QAction* action = qmenu->addAction(menu_text(menu, i));
            action->setEnabled((state & MF_GRAYED) == 0);
            action->setCheckable((state & MF_CHECKED) != 0);
            action->setChecked((state & MF_CHECKED) != 0);
            QObject::connect(action, &QAction::triggered, [id] {
                if (owner_window) PostMessage(owner_window, WM_COMMAND, id, 0);
            });
        }
    }
}

}  // namespace

namespace {
constexpr UINT NETWORK_CHECK_WAIT_MS = 5000;
}  // namespace

void Install_web_browser_host(HWND main_window, HWND terminal_window, HWND status_bar) {
    owner_window = main_window;
    host_windows.parent = terminal_window;
    host_windows.status_bar = status_bar;
    host_windows.show_popup_menu = ShowWebPopupMenu;
    host_windows.ask_login = [](int, const std::string& site, const std::string& realm, std::string* user,
                                std::string* password) { return AskWebLogin(owner_window, site, realm, user, password); };
    Web_connection_hooks().Make_browser = make_browser;
    Web_connection_hooks().Start_engine = start_web_engine;
    Install_web_popup();
    Install_web_scan_dialog();
    WebPurgeHooks purge;
    purge.purge = purge_web_profiles;
    Web_purge_hooks() = purge;
    // The web engine's pool threads ask the main window before each request
    // (it waits while the answer is 0) and stop reading at shutdown.
    HttpEngineHooks& hooks = Http_engine_hooks();
    hooks.network_available = [] {
        LRESULT answer = 1;
        // A main window too busy to answer does not hold the page back.
        if (!SendMessageTimeout(owner_window, WM_KELVARACE_NETWORK_CHECK, 0, 0, NETWORK_CHECK_WAIT_MS, &answer))
            return 1;
        return answer != 0 ? 1 : 0;
    };
    hooks.shutting_down = [] { return Shutting_down != 0; };
    hooks.ask_proxy_credentials = [](int, const std::string& proxy, std::string* user, std::string* password) {
        ProxyLoginRequest request{proxy, user, password};
        // Bounded until the main window takes it (a window busy tearing the
        // engine down must not hold this thread); the user's time is not.
        LRESULT answer = 0;
        return SendMessageTimeout(owner_window, WM_KELVARACE_PROXY_LOGIN, 0, reinterpret_cast<LPARAM>(&request),
                                  NETWORK_CHECK_WAIT_MS, &answer) &&
               answer != 0;
    };
}

void Update_web_popup(int session, HMENU popup) {
    if (!popup) return;
    int zoom_level = -1;
    const unsigned state = Web().UpdateWebMenu(session, &zoom_level);
    const UINT ids[] = {ID_WEB_BACK, ID_WEB_BACK + 1, ID_WEB_BACK + 2, ID_WEB_BACK + 4, ID_WEB_EXTRA};
    for (int bit = 0; bit < 5; ++bit) set_enabled(popup, ids[bit], (state >> bit & 1u) != 0);
    for (UINT level = 0; level < 5; ++level) {
        set_enabled(popup, ID_WEB_ZOOM_FIRST + level, (state & 0x20u) != 0);
        CheckMenuItem(popup, ID_WEB_ZOOM_FIRST + level,
                      MF_BYCOMMAND | (zoom_level >= 0 && UINT(zoom_level) == level ? MF_CHECKED : MF_UNCHECKED));
    }
}

void ShowWebPopupMenu(int session, int x, int y) {
    if (popup_tracking) return;
    if (Host_link().SM_is_remote_control_active && Host_link().SM_is_remote_control_active()) return;
    const HMENU menu = LoadMenu(GetResourceModule(), 281);
    if (!menu) return;
    const HMENU popup = GetSubMenu(menu, 0);
    Update_web_popup(session, popup);
    auto* qmenu = new QMenu();
    qmenu->setAttribute(Qt::WA_DeleteOnClose);
    fill(qmenu, popup);
    DestroyMenu(menu);
    popup_tracking = true;
    QObject::connect(qmenu, &QMenu::aboutToHide, [] { popup_tracking = false; });
    qmenu->setObjectName(QStringLiteral("web_popup_menu"));
    qmenu->popup(QPoint(x, y));
}
