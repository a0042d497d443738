#pragma once
// What the foreground hand-over asks of the extension modules: the scanner
// (pause, resume, unload and reload), the device's operating-system key map
// and taskbar service, and the keyboard's own Caps Lock. Each entry has a
// working least form for a program without such a module; the extension
// wrappers bind theirs, tests bind recording fakes. User-interface thread.

#include "platform/ui/ui_types.h"

struct ForegroundServices {
    // The working defaults, built in shell/app/foreground_state.cpp.
    static ForegroundServices Defaults();
    bool (*Scanner_loaded)();
    void (*Scanner_pause)();
    void (*Scanner_resume)();
    void (*Unload_scanner)();
    bool (*Reload_scanner)();
    void (*Reapply_scanner_settings)();
    // The scanner module shows a window of its own.
    bool (*Scanner_displaying_window)();
    void (*Enable_scanner_for_sub_dialog)(int session, int on);
    // The device extension: present, key map, taskbar service.
    bool (*Device_present)();
    void (*Load_os_key_map)(const char* install_folder);
    void (*Unload_os_key_map)();
    bool (*Register_with_taskbar_service)(HWND main_window);
    void (*Register_foreground_window)(HWND window);
    void (*Show_taskbar)(int mode);
    bool (*Taskbar_hidden)();
    // The keyboard's Caps Lock toggle, and one press and release of the key.
    bool (*Keyboard_caps_on)();
    void (*Press_caps_lock)();
};

ForegroundServices& Foreground_services();
void Reset_foreground_services();
