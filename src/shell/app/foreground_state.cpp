// Foreground, focus and the background hot key: on every main-window timer
// tick the program finds out whether one of its windows has the focus and
// hands the caps-lock state, the scanner, the device's key map and the
// taskbar over at each change; and it recognises the configured key
// combination that sends it to the background or brings it back.
//
// On X11 the hot key is seen wherever the focus is (the server's key map);
// elsewhere only while our windows have the focus. User-interface thread only.
#include "shell/app/foreground_state.h"

#include "devices/device_extension.h"
#include "devices/scanner_extension.h"
#include "platform/text.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/seam_table.h"
#include "platform/ui/key_state.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window.h"
#include "platform/ui/window_frame.h"
#include "reformatter/reformatter_editor_state.h"
#include "session/session_state.h"
#include "session/web_port.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/kelvara_app.h"
#include "shell/app/keyboard_modifiers.h"
#include "shell/app/utility_completions.h"
#include "shell/background_hot_key.h"
#include "shell/shell_settings.h"
#include "terminal/idle_loop.h"
#include "web/web_scan_delivery.h"

namespace {

// The hot key's log lines.
constexpr DWORD HOT_KEY_LOG_MASK = 0x100040;

ForegroundServices least_services() {
    ForegroundServices s{};
    s.Scanner_loaded = [] { return g_pScannerExtensionInterface != nullptr; };
    s.Scanner_pause = [] {
        if (g_pScannerExtensionInterface) g_pScannerExtensionInterface->Pause(false);
    };
    s.Scanner_resume = [] {
        if (g_pScannerExtensionInterface) g_pScannerExtensionInterface->Resume(false);
    };
    s.Unload_scanner = [] { UnloadScanner(); };
    s.Reload_scanner = [] { return ReloadScanner(); };
    s.Reapply_scanner_settings = [] { ReapplyScannerSettings(); };
    s.Scanner_displaying_window = [] {
        return g_pScannerExtensionInterface && g_pScannerExtensionInterface->DisplayingWindow();
    };
    // The web session's scanner, switched off while its page loads, scans
    // for a dialog of the shell opened over it.
    s.Enable_scanner_for_sub_dialog = [](int session, int on) {
        if (g_pScannerExtensionInterface) EnableScannerForSubDialog(session, on != 0);
    };
    // The device entries act on the loaded device module and answer their
    // defaults without one.
    s.Device_present = [] { return g_pDeviceExtension != nullptr || g_pDeviceExtensionInterface != nullptr; };
    s.Load_os_key_map = [](const char* install_folder) {
        if (g_pDeviceExtensionInterface && install_folder)
            g_pDeviceExtensionInterface->LoadOsKeyMap(Utf8ToUtf16(install_folder).c_str());
    };
    s.Unload_os_key_map = [] {
        if (g_pDeviceExtensionInterface) g_pDeviceExtensionInterface->UnloadOsKeyMap();
    };
    s.Register_with_taskbar_service = [](HWND window) {
        return g_pDeviceExtensionInterface &&
               g_pDeviceExtensionInterface->RegisterWithTaskbarService(reinterpret_cast<std::uintptr_t>(window)) != 0;
    };
    s.Register_foreground_window = [](HWND) {};
    s.Show_taskbar = [](int mode) { DeviceShowTaskbar(mode); };
    s.Taskbar_hidden = [] { return DeviceIsTaskbarHidden() != 0; };
    s.Keyboard_caps_on = [] { return (GetKeyState(VK_CAPITAL) & 1) != 0; };
    // The desktop's Caps Lock is not the program's to press.
    s.Press_caps_lock = [] {};
    return s;
}

HWND g_last_taskbar_window = nullptr;

bool caps_left_alone() { return Caps_lock_mode() == CAPS_LOCK_LEFT_ALONE; }

// The hot key's keys in HotKeyPart order, asked of the key state once per check.
constexpr int HOT_KEY_VKS[] = {VK_SHIFT, VK_CONTROL, VK_MENU, VK_TAB, VK_ESCAPE, VK_RETURN};
constexpr int HOT_KEY_PART_COUNT = static_cast<int>(sizeof HOT_KEY_VKS / sizeof HOT_KEY_VKS[0]);

bool hot_key_part_down(HotKeyPart part, void* user) {
    const bool* down = static_cast<const bool*>(user);
    const int index = static_cast<int>(part);
    return index >= 0 && index < HOT_KEY_PART_COUNT && down[index];
}

}  // namespace

ForegroundServices ForegroundServices::Defaults() { return least_services(); }

ForegroundServices& Foreground_services() { return Seam_table<ForegroundServices>(); }
void Reset_foreground_services() {
    Foreground_services() = least_services();
    g_last_taskbar_window = nullptr;
    g_bScannerPausedInBackground = false;
}

void CAppForeground::CheckForegroundState(int arm) {
    if (arm == 0 && !m_bForegroundArmed) return;
    m_bForegroundArmed = 1;
    ForegroundServices& services = Foreground_services();

    // 1. Classify the window that has the focus.
    const HWND foreground = GetForegroundWindow();
    bool in_front = false;
    bool sub_window = false;
    if (foreground && g_bShutdown) {
        in_front = true;
    } else {
        const HWND browser = reinterpret_cast<HWND>(Web().WebConnectionGetControlWindow(Current_session));
        HWND walk = foreground;
        while (walk) {
            if (walk == m_App.m_hMainWnd || walk == m_App.m_hTerminalWnd) {
                in_front = true;
                break;
            }
            if (browser && walk == browser) {
                in_front = true;
                sub_window = false;
                break;
            }
            walk = GetParent(walk);
            sub_window = true;
        }
        if (!walk) {
            // Our dialogs and boxes that are windows of their own, or a
            // window of the scanner module.
            in_front = ApplicationHasFocusWindow() || services.Scanner_displaying_window();
            sub_window = in_front;
        }
    }

    // 2. Transitions.
    if (in_front && !m_bInForeground) {
        m_bInForeground = 1;
        AppBecomesForeground();
        if (sub_window) {
            m_bSubWindowFocus = 1;
            AppSubWindowGetsFocus();
        }
    } else if (!in_front && m_bInForeground) {
        if (m_bSubWindowFocus) {
            m_bSubWindowFocus = 0;
            AppSubWindowLosesFocus();
        }
        m_bInForeground = 0;
        AppNoLongerForeground();
    } else if (in_front && (sub_window ? 1 : 0) != m_bSubWindowFocus) {
        m_bSubWindowFocus = sub_window ? 1 : 0;
        if (sub_window) AppSubWindowGetsFocus();
        else AppSubWindowLosesFocus();
    }

    // 3. The taskbar while in the background ("PowerKey Action" has no
    // counterpart on this platform).
    if (!m_bInForeground && services.Device_present() && Taskbar_mode() != 0 &&
        m_App.Window().TaskbarTaken() && m_bForegroundArmed && !g_bShutdown) {
        if (services.Register_with_taskbar_service(m_App.m_hMainWnd)) {
            if (foreground != g_last_taskbar_window) {
                g_last_taskbar_window = foreground;
                services.Register_foreground_window(foreground);
            }
            services.Show_taskbar(1);
        } else if (services.Taskbar_hidden()) {
            services.Show_taskbar(1);
        }
    }

    // 4. The background hot key.
    const std::uint8_t hot_key_mask = Background_hot_key_mask();
    if (hot_key_mask == 0) return;
    HotKeyLatches latches{m_bHotKeyShift, m_bHotKeyCtrl, m_bHotKeyAlt, m_bHotKeyHandled};
    bool down[HOT_KEY_PART_COUNT] = {};
    GetAsyncKeyStates(HOT_KEY_VKS, down, HOT_KEY_PART_COUNT);
    const HotKeyCheck check =
        Check_background_hot_key(hot_key_mask, hot_key_part_down, down, m_bInForeground != 0, &latches);
    m_bHotKeyShift = latches.shift;
    m_bHotKeyCtrl = latches.ctrl;
    m_bHotKeyAlt = latches.alt;
    m_bHotKeyHandled = latches.handled;
    if (check.action == HotKeyAction::to_background) {
        LogLine(2, HOT_KEY_LOG_MASK, "Switching to background state.");
        ShowWindow(m_App.m_hMainWnd, SW_MINIMIZE);
    } else if (check.action == HotKeyAction::to_foreground) {
        LogLine(2, HOT_KEY_LOG_MASK, "Switching to foreground state.");
        ShowWindow(m_App.m_hMainWnd, SW_RESTORE);
        SetForegroundWindow(m_App.m_hMainWnd);
    }
    if (check.pressed && g_bStickyKeys) {
        m_App.Keys().MaskModifierKeys(static_cast<WORD>(~MODIFIER_ANY));
        m_bHotKeyActive = 1;
        m_App.Keys().UpdateModifierIndicator();
    }
}

void CAppForeground::ResetForegroundState() {
    m_bForegroundArmed = 0;
    if (!m_bInForeground) return;
    if (m_bSubWindowFocus) {
        m_bSubWindowFocus = 0;
        AppSubWindowLosesFocus();
    }
    m_bInForeground = 0;
    AppNoLongerForeground();
}

void CAppForeground::AppBecomesForeground() {
    LogLine(2, SHELL_LOG_MASK, "AppBecomesForeground()");
    ForegroundServices& services = Foreground_services();
    Stamp_activity(3);
    if (!caps_left_alone()) m_App.Keys().SetDesiredCapsLock(m_App.Keys().DesiredCaps() != 0, true);
    if (g_bScannerPausedInBackground && services.Scanner_loaded()) {
        services.Scanner_resume();
        g_bScannerPausedInBackground = false;
    } else if (!services.Scanner_loaded() && Unload_scanner_in_background()) {
        if (services.Reload_scanner()) {
            services.Reapply_scanner_settings();
            g_bScannerPausedInBackground = false;
        }
    }
    if (services.Device_present()) services.Load_os_key_map(GlobalInstallFolder().c_str());
    m_App.Keys().UpdateModifierIndicator();
    m_App.Window().LayoutWindows();
    if (const HWND browser = reinterpret_cast<HWND>(Web().WebConnectionGetControlWindow(Current_session)))
        SetFocus(browser);
    if (Reformatter_editor_is_open()) CheckReformatterFiles();
}

void CAppForeground::AppNoLongerForeground() {
    LogLine(2, SHELL_LOG_MASK, "AppNoLongerForeground()");
    ForegroundServices& services = Foreground_services();
    // The user gets back the Caps Lock he had outside the program.
    if (!caps_left_alone() && m_bRestoreCaps && g_nVirtCaps == 0 &&
        services.Keyboard_caps_on() != (m_bUserCaps != 0))
        services.Press_caps_lock();
    if (services.Scanner_loaded()) {
        if (!pConfig) {
            services.Scanner_pause();
            g_bScannerPausedInBackground = true;
        } else if (Unload_scanner_in_background()) {
            services.Unload_scanner();
            g_bScannerPausedInBackground = true;
        } else if (Scanner_active_in_background()) {
            services.Scanner_resume();
            g_bScannerPausedInBackground = false;
        } else {
            services.Scanner_pause();
            g_bScannerPausedInBackground = true;
        }
    }
    if (services.Device_present()) services.Unload_os_key_map();
    m_App.Keys().UpdateModifierIndicator();
    if (Taskbar_mode() == 4 || Taskbar_mode() == 5) services.Show_taskbar(0);
}

void CAppForeground::AppSubWindowGetsFocus() {
    LogLine(0, SHELL_LOG_MASK, "AppSubWindowGetsFocus()");
    Stamp_activity(3);
    Foreground_services().Enable_scanner_for_sub_dialog(Current_session, 1);
    if (!caps_left_alone()) m_App.Keys().SetDesiredCapsLock(m_bUserCaps != 0, false);
}

void CAppForeground::AppSubWindowLosesFocus() {
    LogLine(0, SHELL_LOG_MASK, "AppSubWindowLosesFocus()");
    Stamp_activity(3);
    Foreground_services().Enable_scanner_for_sub_dialog(Current_session, 0);
    if (!caps_left_alone()) {
        m_App.Keys().SetDesiredCapsLock(m_App.Keys().DesiredCaps() != 0, false);
        m_App.Keys().SetDesiredCapsLock(m_App.Keys().DesiredCaps() != 0, false);
    }
}
