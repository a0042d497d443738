#pragma once
// The wrapper of the device extension module: power state, tones, key maps,
// device type, reboot and suspend, and the taskbar with its tray icons.
// Every operation works without the module or the entry point and then
// answers its fixed default, so callers fall back to the system.
// User-interface thread, except GenerateTone (the sound player's thread).

#include "devices/device_module.h"
#include "foundation/extension_interface.h"
#include "platform/seam_table.h"

#include <atomic>
#include <string>
#include <type_traits>

class CDeviceExtensionInterface : public CTelnetExtensionInterface {
public:
    // Factory of extension type 2.
    static CTelnetExtensionInterface* Create();
    ~CDeviceExtensionInterface() override;

    bool Initialize(HMODULE module, bool owns) override;
    bool Load(const char16_t* path) override;

    int GetPowerState();         // 5 without the entry point
    int GetPowerStatePercent();  // 255 without
    // 0 without either tone entry point, or while tones are suppressed.
    int GenerateTone(DWORD frequency_hz, DWORD duration_ms, DWORD volume);
    int LoadOsKeyMap(const char16_t* name);
    int UnloadOsKeyMap();
    void CreateRegistryFile();
    // The module's text copied (its block freed); empty for none.
    std::u16string GetDeviceType();
    // Empty without the entry point or a name.
    std::u16string GetKeyboardLayoutId();
    int GetDeviceKeyCount();  // -1 without
    int RebootDevice(int mode);
    bool CanRebootDevice() const { return m_pfnRebootDevice != nullptr; }
    int SuspendDevice(int a, int b);
    int RegisterWithTaskbarService(std::uintptr_t window);
    int ShowTaskbar(int show_state);
    int IsTaskbarHidden();
    int IsTaskbarRestricted();
    // Refused (0) while the taskbar is hidden, or restricted without the
    // taskbar service; else the module's call, or `shell_fallback`.
    int TaskbarNotifyIcon(UINT message, void* data, std::intptr_t extra,
                          int (*shell_fallback)(UINT message, void* data));

    int TaskbarState() const { return m_nTaskbarState; }
    // The module keeps notification-area icons of its own.
    bool HasTaskbarNotifyIcon() const { return m_pfnTaskbarNotifyIcon != nullptr; }

private:
    bool bind_device();

    DevGetPowerStateFn m_pfnGetPowerState = nullptr;
    DevGetPowerStatePercentFn m_pfnGetPowerStatePercent = nullptr;
    DevGenerateToneAltFn m_pfnGenerateToneAlt = nullptr;
    DevGenerateToneVolumeFn m_pfnGenerateToneVolume = nullptr;
    DevLoadOsKeyMapFn m_pfnLoadOsKeyMap = nullptr;
    DevUnloadOsKeyMapFn m_pfnUnloadOsKeyMap = nullptr;
    DevCreateRegistryFileFn m_pfnCreateRegistryFile = nullptr;
    DevGetDeviceTypeFn m_pfnGetDeviceType = nullptr;
    DevGetKeyboardLayoutIdFn m_pfnGetKeyboardLayoutId = nullptr;
    DevGetDeviceKeyCountFn m_pfnGetDeviceKeyCount = nullptr;
    DevRebootDeviceFn m_pfnRebootDevice = nullptr;
    DevSuspendDeviceFn m_pfnSuspendDevice = nullptr;
    DevRegisterWithTaskbarServiceFn m_pfnRegisterWithTaskbarService = nullptr;
    DevShowTaskbarFn m_pfnShowTaskbar = nullptr;
    DevIsTaskbarHiddenFn m_pfnIsTaskbarHidden = nullptr;
    DevIsTaskbarRestrictedFn m_pfnIsTaskbarRestricted = nullptr;
    DevTaskbarNotifyIconFn m_pfnTaskbarNotifyIcon = nullptr;
    DevUnusedFn m_pfnUnused[sizeof DEVICE_UNUSED_EXPORTS / sizeof DEVICE_UNUSED_EXPORTS[0]] = {};

    int m_nTaskbarState = 0;  // 0 normal, 1 restricted, 2 hidden, or the state last shown
    bool m_bTaskbarSetExplicitly = false;
    int m_nTaskbarServiceResult = 0;
};

// The configuration's switch that keeps tones from the module (the sound
// player then plays them itself). Read by the sound player's thread.
extern std::atomic<bool> bSuppressDeviceTones;

// The program's thread-safe calls for modules, made from the modules' own
// threads; the shell binds them at start-up. A module is handed them (to
// its KelvaraHostInit, after its logger) once both are bound.
struct ModuleHostCalls {
    SeamAtomicEntry<std::remove_pointer_t<decltype(KelvaraHostServices::post_message)>> Post_message;
    SeamAtomicEntry<std::remove_pointer_t<decltype(KelvaraHostServices::register_message)>> Register_message;
};
// The table in force; bound by assigning it or an entry.
ModuleHostCalls& Module_host_calls();
void Hand_host_services_to_module(HMODULE module);

// The loaded device extension (null without one); the wrappers below act on
// it and answer 0 without one.
extern CDeviceExtensionInterface* g_pDeviceExtensionInterface;
int DeviceIsTaskbarHidden();
int DeviceIsTaskbarRestricted();
int DeviceShowTaskbar(int show_state);
