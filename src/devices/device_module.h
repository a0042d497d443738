#pragma once
// The entry points of a device extension module (extension type 2) as the
// program binds them by name. Shared by the wrapper and the modules built
// for it: fixed-width integers, UTF-16 text as char16_t, window handles as
// opaque pointer-sized integers. A text the module returns is malloc'ed by
// the module and released by the program with free.

#include <cstdint>

// Handed to a module's optional KelvaraHostInit (called after
// QVLoggerDLLInit): thread-safe calls into the program.
struct KelvaraHostServices {
    std::uint32_t size;  // sizeof(KelvaraHostServices) as the program knows it
    // Posts a message to a window of the program; 0 when it could not.
    std::int32_t (*post_message)(std::uintptr_t window, std::uint32_t message, std::uintptr_t wparam,
                                 std::intptr_t lparam);
    // A message number for the name (the same for every caller), 0 on failure.
    std::uint32_t (*register_message)(const char16_t* name);
};
using KelvaraHostInitFn = void (*)(const KelvaraHostServices* services);
inline constexpr const char* EXPORT_KELVARA_HOST_INIT = "KelvaraHostInit";

using DevInitializeFn = std::int32_t (*)();
using DevGetPowerStateFn = std::int32_t (*)();
using DevGetPowerStatePercentFn = std::int32_t (*)();
using DevGenerateToneAltFn = std::int32_t (*)(std::uint32_t frequency_hz, std::uint32_t duration_ms);
using DevGenerateToneVolumeFn = std::int32_t (*)(std::uint32_t frequency_hz, std::uint32_t duration_ms,
                                                 std::uint32_t volume);
using DevLoadOsKeyMapFn = std::int32_t (*)(const char16_t* name);
using DevUnloadOsKeyMapFn = std::int32_t (*)();
using DevCreateRegistryFileFn = void (*)();
using DevGetDeviceTypeFn = char16_t* (*)();  // malloc'ed; null for none
// The name of the device's key map (a ".kmp" file without its extension),
// malloc'ed; null for none.
using DevGetKeyboardLayoutIdFn = char16_t* (*)();
using DevGetDeviceKeyCountFn = std::int32_t (*)();
using DevRebootDeviceFn = std::int32_t (*)(std::int32_t mode);
using DevSuspendDeviceFn = std::int32_t (*)(std::int32_t a, std::int32_t b);
using DevRegisterWithTaskbarServiceFn = std::int32_t (*)(std::uintptr_t window);
using DevShowTaskbarFn = std::int32_t (*)(std::int32_t show_state);
using DevIsTaskbarHiddenFn = std::int32_t (*)();
using DevIsTaskbarRestrictedFn = std::int32_t (*)();
// What TaskbarNotifyIcon's `data` points to: one status indicator's icon in
// the notification area. message 0 adds it, 1 changes it, 2 removes it
// (only `window` and `id` then count); `extra` is 1.
struct DeviceNotifyIconData {
    std::uint32_t size = sizeof(DeviceNotifyIconData);
    std::uintptr_t window = 0;  // the terminal window's handle
    std::uint32_t id = 0;       // the indicator's icon id
    std::uint32_t icon = 0;     // resource id of the icon to show
    char16_t tip[64] = {};      // tooltip, cut to 63 characters
};
using DevTaskbarNotifyIconFn = std::int32_t (*)(std::uint32_t message, void* data, std::intptr_t extra);
// Bound for modules that export them, not called by the program.
using DevUnusedFn = std::intptr_t (*)();

inline constexpr const char* DEVICE_UNUSED_EXPORTS[] = {
    "GetBatteryType", "SaveDefaultPowerTimeouts", "RestoreDefaultPowerTimeouts", "SetPowerACTimeout",
    "SetPowerBatteryTimeout", "GetPowerACTimeout", "GetPowerBatteryTimeout", "SetBacklightIntensity",
    "GetBacklightIntensity", "GetBacklightIntensityLevels", "SetContrast", "GetContrast", "GetContrastLevels",
    "SetBacklightState", "GetBacklightState", "GetTarnwickDeviceID", "SetTarnwickCallback", "GetAppKeyCount",
    "SetAppKey", "SetAppKeyCallback", "EnableClickSound", "RestoreClickSound"};
