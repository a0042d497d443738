// The stand-in device module: answers what the test set and records every
// call. Built with KV_BARE it exports only what a module must, so the
// wrapper's defaults can be checked.
#include "devices/device_module.h"
#include "foundation/extension_interface.h"
#include "stand_in_common.h"

#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>

using stand_in::record;
using stand_in::value;

// Exports the calls of a device module, with answers a test can steer. KelvaraHostInit loads
// preset values and starts the control channel; after that, most calls write a line to the shared
// record and then look up their answer by their own name, falling back on the default given beside
// it. The two text calls return freshly malloc'ed UTF-16 strings instead of numbers. With KV_BARE
// defined, only the type query below is left.
KV_EXPORT DWORD GetTelnetExtensionType() { return EXTENSION_DEVICE; }

#ifndef KV_BARE
namespace {
const KelvaraHostServices* host = nullptr;
}

// The environment values are loaded before the control channel starts. The null argument means
// this module adds no control verbs of its own.
KV_EXPORT void KelvaraHostInit(const KelvaraHostServices* services) {
    host = services;
    stand_in::load_environment_values();
    stand_in::control().start("kvdev", nullptr);
    record("KelvaraHostInit");
}
// The call is recorded before the answer is looked up, so it shows in the record even when the
// test makes it fail.
KV_EXPORT std::int32_t Initialize() {
    record("Initialize");
    return static_cast<std::int32_t>(value("Initialize", 1));
}
KV_EXPORT std::int32_t GetPowerState() {
    record("GetPowerState");
    return static_cast<std::int32_t>(value("GetPowerState", 1));
}
KV_EXPORT std::int32_t GetPowerStatePercent() {
    record("GetPowerStatePercent");
    return static_cast<std::int32_t>(value("GetPowerStatePercent", 80));
}
KV_EXPORT std::int32_t GenerateToneVolume(std::uint32_t frequency, std::uint32_t duration, std::uint32_t volume) {
    record("GenerateToneVolume " + std::to_string(frequency) + " " + std::to_string(duration) + " " +
           std::to_string(volume));
    return static_cast<std::int32_t>(value("GenerateToneVolume", 1));
}
// The answer is fixed at 1; unlike GenerateToneVolume, no test value changes it.
KV_EXPORT std::int32_t GenerateToneAlt(std::uint32_t frequency, std::uint32_t duration) {
    record("GenerateToneAlt " + std::to_string(frequency) + " " + std::to_string(duration));
    return 1;
}
KV_EXPORT char16_t* GetDeviceType() {
    record("GetDeviceType");
    std::u16string t;
    {
        // The shared text is copied under the lock, which is released before the allocation below.
        std::lock_guard<std::mutex> hold(stand_in::lock());
        t = stand_in::text();
    }
    // One extra unit holds the terminator: a text of 3 units takes 4. The module keeps no pointer
    // to the block, so releasing it falls to the receiver.
    auto* copy = static_cast<char16_t*>(std::malloc((t.size() + 1) * sizeof(char16_t)));
    if (!copy) return nullptr;
    for (std::size_t i = 0; i < t.size(); ++i) copy[i] = t[i];
    copy[t.size()] = 0;
    return copy;
}
KV_EXPORT std::int32_t GetDeviceKeyCount() {
    record("GetDeviceKeyCount");
    return static_cast<std::int32_t>(value("GetDeviceKeyCount", 40));
}
// "Layout<n>" when the test set GetKeyboardLayoutId to n; else no name.
KV_EXPORT char16_t* GetKeyboardLayoutId() {
    record("GetKeyboardLayoutId");
    // The default of -1 stands for "not set", so 0 is still a usable id and gives "Layout0".
    const std::int64_t id = value("GetKeyboardLayoutId", -1);
    if (id < 0) return nullptr;
    const std::string name = "Layout" + std::to_string(id);
    auto* copy = static_cast<char16_t*>(std::malloc((name.size() + 1) * sizeof(char16_t)));
    if (!copy) return nullptr;
    for (std::size_t i = 0; i < name.size(); ++i) copy[i] = static_cast<unsigned char>(name[i]);
    copy[name.size()] = 0;
    return copy;
}
KV_EXPORT void CreateRegistryFile() { record("CreateRegistryFile"); }
KV_EXPORT std::int32_t RebootDevice(std::int32_t mode) {
    record("RebootDevice " + std::to_string(mode));
    return static_cast<std::int32_t>(value("RebootDevice", 1));
}
KV_EXPORT std::int32_t SuspendDevice(std::int32_t hibernate, std::int32_t force) {
    record("SuspendDevice " + std::to_string(hibernate) + " " + std::to_string(force));
    return static_cast<std::int32_t>(value("SuspendDevice", 1));
}
// The argument is left out of the record, and the default answer is 0, not 1.
KV_EXPORT std::int32_t RegisterWithTaskbarService(std::uintptr_t) {
    record("RegisterWithTaskbarService");
    return static_cast<std::int32_t>(value("RegisterWithTaskbarService", 0));
}
KV_EXPORT std::int32_t ShowTaskbar(std::int32_t state) {
    record("ShowTaskbar " + std::to_string(state));
    return static_cast<std::int32_t>(value("ShowTaskbar", 1));
}
KV_EXPORT std::int32_t IsTaskbarHidden() {
    record("IsTaskbarHidden");
    return static_cast<std::int32_t>(value("IsTaskbarHidden", 0));
}
KV_EXPORT std::int32_t IsTaskbarRestricted() {
    record("IsTaskbarRestricted");
    return static_cast<std::int32_t>(value("IsTaskbarRestricted", 0));
}
KV_EXPORT std::int32_t TaskbarNotifyIcon(std::uint32_t message, void* data, std::intptr_t extra) {
    const auto* d = static_cast<const DeviceNotifyIconData*>(data);
    std::string tip;
    // Stops at a zero or at the end of the array, so an unterminated tip is not read past its end.
    // A null block gives an empty tip, with id and icon recorded as 0. Each unit from 0x80 up
    // becomes one '?', which keeps the record plain ASCII.
    for (std::size_t i = 0; d && i < std::size(d->tip) && d->tip[i]; ++i)
        tip += d->tip[i] < 0x80 ? static_cast<char>(d->tip[i]) : '?';
    record("TaskbarNotifyIcon " + std::to_string(message) + " id " + std::to_string(d ? d->id : 0) + " icon " +
           std::to_string(d ? d->icon : 0) + " extra " + std::to_string(extra) + " tip " + tip);
    return 1;
}
#endif
