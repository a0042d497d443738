/*
 * Forwards device operations to function pointers looked up by name in a loaded module, and
 * answers a fixed value where a pointer is null. Loading ends in bind_device, which hands the
 * module the host calls, runs its optional Initialize, fills the pointers and publishes the object
 * in g_pDeviceExtensionInterface for the free wrappers at the end. The taskbar methods share a
 * remembered state: the queries and ShowTaskbar write it, and TaskbarNotifyIcon decides from it
 * without asking the module again.
 */
#include "devices/device_extension.h"

#include "foundation/log.h"

#include <cstdlib>
#include <new>

std::atomic<bool> bSuppressDeviceTones{false};
CDeviceExtensionInterface* g_pDeviceExtensionInterface = nullptr;

ModuleHostCalls& Module_host_calls() { return Seam_table<ModuleHostCalls>(); }

namespace {

// The entry is loaded once into a local, so the null test and the call use the same pointer even
// if another thread rebinds the entry in between.
std::int32_t post_for_module(std::uintptr_t window, std::uint32_t message, std::uintptr_t wparam,
                             std::intptr_t lparam) {
    auto* post = Module_host_calls().Post_message.load();
    return post ? post(window, message, wparam, lparam) : 0;
}

std::uint32_t register_for_module(const char16_t* name) {
    auto* register_message = Module_host_calls().Register_message.load();
    return register_message ? register_message(name) : 0;
}

// What a module is handed and may keep: fixed calls that go to the entries
// bound when they are made.
const KelvaraHostServices services_for_modules = {sizeof(KelvaraHostServices), post_for_module,
                                                  register_for_module};

}  // namespace

// Does nothing until both entries are bound, so a module bound before that gets no services from
// this call. The module receives a pointer to a constant with static storage, which therefore
// stays valid after the call returns.
void Hand_host_services_to_module(HMODULE module) {
    const ModuleHostCalls& calls = Module_host_calls();
    if (!module || !calls.Post_message.load() || !calls.Register_message.load()) return;
    if (auto init = reinterpret_cast<KelvaraHostInitFn>(GetProcAddress(module, EXPORT_KELVARA_HOST_INIT)))
        init(&services_for_modules);
}

namespace {

constexpr DWORD DEVICE_LOG_MASK = LOG_EXTENSIONS;
constexpr int TASKBAR_NORMAL = 0;
constexpr int TASKBAR_RESTRICTED = 1;
constexpr int TASKBAR_HIDDEN = 2;

template <typename Fn>
void bind(const CTelnetExtensionInterface&, Fn& slot, void* address) {
    // The cast checks nothing: the slot's type must match the exported function's real signature,
    // or the call through it is undefined.
    slot = reinterpret_cast<Fn>(address);
}

// A text the module malloc'ed, copied and released. Bounded: a text without
// its end is cut, never read past.
std::u16string take_module_text(char16_t* text) {
    // Takes over the block: after this call the module's pointer must not be used again. A text of
    // 300 characters comes back as its first 256, and the whole block is still freed.
    if (!text) return {};
    constexpr std::size_t MODULE_TEXT_LIMIT = 256;
    std::u16string copy;
    for (std::size_t i = 0; i < MODULE_TEXT_LIMIT && text[i]; ++i) copy.push_back(text[i]);
    std::free(text);
    return copy;
}

}  // namespace

// Allocation failure gives null instead of an exception, so the caller has to test the result.
CTelnetExtensionInterface* CDeviceExtensionInterface::Create() { return new (std::nothrow) CDeviceExtensionInterface(); }

// The global is cleared only if it still points here; when a newer object has already replaced
// this one, that object stays published.
CDeviceExtensionInterface::~CDeviceExtensionInterface() {
    if (g_pDeviceExtensionInterface == this) g_pDeviceExtensionInterface = nullptr;
}

// The base has to succeed first, because bind_device works on the module through GetModule and
// BindExport.
bool CDeviceExtensionInterface::Initialize(HMODULE module, bool owns) {
    if (!CTelnetExtensionInterface::Initialize(module, owns)) return false;
    return bind_device();
}

// The base loads the module and binds it through the virtual Initialize.
bool CDeviceExtensionInterface::Load(const char16_t* path) { return CTelnetExtensionInterface::Load(path); }

// Order matters: the module gets the host services before its Initialize runs, so it can already
// use them there. A refusal returns before any slot is filled and before the global changes, which
// leaves an earlier published object in place.
bool CDeviceExtensionInterface::bind_device() {
    Hand_host_services_to_module(GetModule());
    // Only an exported Initialize that returns 0 counts as a refusal; a module without that export
    // goes on to be bound.
    if (auto init = reinterpret_cast<DevInitializeFn>(BindExport("Initialize")); init && init() == 0) {
        LogLine(2, DEVICE_LOG_MASK, "Device extension refused to initialise.");
        return false;
    }
    bind(*this, m_pfnGetPowerState, BindExport("GetPowerState"));
    bind(*this, m_pfnGetPowerStatePercent, BindExport("GetPowerStatePercent"));
    bind(*this, m_pfnGenerateToneAlt, BindExport("GenerateToneAlt"));
    bind(*this, m_pfnGenerateToneVolume, BindExport("GenerateToneVolume"));
    bind(*this, m_pfnLoadOsKeyMap, BindExport("LoadOsKeyMap"));
    bind(*this, m_pfnUnloadOsKeyMap, BindExport("UnloadOsKeyMap"));
    bind(*this, m_pfnCreateRegistryFile, BindExport("CreateRegistryFile"));
    bind(*this, m_pfnGetDeviceType, BindExport("GetDeviceType"));
    bind(*this, m_pfnGetKeyboardLayoutId, BindExport("GetKeyboardLayoutId"));
    bind(*this, m_pfnGetDeviceKeyCount, BindExport("GetDeviceKeyCount"));
    bind(*this, m_pfnRebootDevice, BindExport("RebootDevice"));
    bind(*this, m_pfnSuspendDevice, BindExport("SuspendDevice"));
    bind(*this, m_pfnRegisterWithTaskbarService, BindExport("RegisterWithTaskbarService"));
    bind(*this, m_pfnShowTaskbar, BindExport("ShowTaskbar"));
    bind(*this, m_pfnIsTaskbarHidden, BindExport("IsTaskbarHidden"));
    bind(*this, m_pfnIsTaskbarRestricted, BindExport("IsTaskbarRestricted"));
    bind(*this, m_pfnTaskbarNotifyIcon, BindExport("TaskbarNotifyIcon"));
    // The loop bound is the same expression that sizes m_pfnUnused in the class, so adding a name
    // to DEVICE_UNUSED_EXPORTS grows both together.
    for (std::size_t i = 0; i < sizeof DEVICE_UNUSED_EXPORTS / sizeof DEVICE_UNUSED_EXPORTS[0]; ++i)
        bind(*this, m_pfnUnused[i], BindExport(DEVICE_UNUSED_EXPORTS[i]));
    // Published after the slots are filled, so code that reaches the object through the global
    // finds them bound. A previously published object is replaced, not deleted.
    g_pDeviceExtensionInterface = this;
    return true;
}

int CDeviceExtensionInterface::GetPowerState() { return m_pfnGetPowerState ? m_pfnGetPowerState() : 5; }

int CDeviceExtensionInterface::GetPowerStatePercent() {
    return m_pfnGetPowerStatePercent ? m_pfnGetPowerStatePercent() : 255;
}

// Suppression is tested before either entry point. The call with a volume is preferred; the
// fallback has no such parameter, so there the requested volume is dropped.
int CDeviceExtensionInterface::GenerateTone(DWORD frequency_hz, DWORD duration_ms, DWORD volume) {
    if (bSuppressDeviceTones.load()) return 0;
    if (m_pfnGenerateToneVolume) return m_pfnGenerateToneVolume(frequency_hz, duration_ms, volume);
    if (m_pfnGenerateToneAlt) return m_pfnGenerateToneAlt(frequency_hz, duration_ms);
    return 0;
}

int CDeviceExtensionInterface::LoadOsKeyMap(const char16_t* name) {
    return m_pfnLoadOsKeyMap ? m_pfnLoadOsKeyMap(name) : 0;
}

int CDeviceExtensionInterface::UnloadOsKeyMap() { return m_pfnUnloadOsKeyMap ? m_pfnUnloadOsKeyMap() : 0; }

void CDeviceExtensionInterface::CreateRegistryFile() {
    if (m_pfnCreateRegistryFile) m_pfnCreateRegistryFile();
}

std::u16string CDeviceExtensionInterface::GetDeviceType() {
    if (!m_pfnGetDeviceType) return {};
    // A null from the module becomes an empty string, the same answer as for a missing entry
    // point.
    return take_module_text(m_pfnGetDeviceType());
}

std::u16string CDeviceExtensionInterface::GetKeyboardLayoutId() {
    return m_pfnGetKeyboardLayoutId ? take_module_text(m_pfnGetKeyboardLayoutId()) : std::u16string();
}

int CDeviceExtensionInterface::GetDeviceKeyCount() { return m_pfnGetDeviceKeyCount ? m_pfnGetDeviceKeyCount() : -1; }

int CDeviceExtensionInterface::RebootDevice(int mode) { return m_pfnRebootDevice ? m_pfnRebootDevice(mode) : 0; }

int CDeviceExtensionInterface::SuspendDevice(int a, int b) { return m_pfnSuspendDevice ? m_pfnSuspendDevice(a, b) : 0; }

// The result is kept because TaskbarNotifyIcon reads it while the taskbar is restricted. Each call
// overwrites it, so a later 0 withdraws an earlier success.
int CDeviceExtensionInterface::RegisterWithTaskbarService(std::uintptr_t window) {
    if (!m_pfnRegisterWithTaskbarService) return 0;
    m_nTaskbarServiceResult = m_pfnRegisterWithTaskbarService(window);
    return m_nTaskbarServiceResult;
}

int CDeviceExtensionInterface::ShowTaskbar(int show_state) {
    LogLine(0, DEVICE_LOG_MASK, "%s: nShowState %d", "CDeviceExtensionInterface::ShowTaskbar", show_state);
    // The state is recorded only when the module reports success. From then on
    // m_bTaskbarSetExplicitly stays set, and the two queries below no longer change the remembered
    // state.
    if (!m_pfnShowTaskbar || m_pfnShowTaskbar(show_state) == 0) return 0;
    m_nTaskbarState = show_state;
    m_bTaskbarSetExplicitly = true;
    return 1;
}

// The return value is the module's current answer, while the remembered state follows it only
// until ShowTaskbar has succeeded once. If both queries answer yes, the one that ran last decides
// the state.
int CDeviceExtensionInterface::IsTaskbarHidden() {
    if (!m_pfnIsTaskbarHidden) return 0;
    if (m_pfnIsTaskbarHidden()) {
        if (!m_bTaskbarSetExplicitly) m_nTaskbarState = TASKBAR_HIDDEN;
        return 1;
    }
    // Only a remembered hidden state is taken back: 2 becomes 0, but a 1 found by
    // IsTaskbarRestricted survives a "not hidden" answer.
    if (!m_bTaskbarSetExplicitly && m_nTaskbarState == TASKBAR_HIDDEN) m_nTaskbarState = TASKBAR_NORMAL;
    return 0;
}

int CDeviceExtensionInterface::IsTaskbarRestricted() {
    if (!m_pfnIsTaskbarRestricted) return 0;
    if (m_pfnIsTaskbarRestricted()) {
        if (!m_bTaskbarSetExplicitly) m_nTaskbarState = TASKBAR_RESTRICTED;
        return 1;
    }
    // The mirror of the rule in IsTaskbarHidden: 1 becomes 0, while a remembered 2 is left alone.
    if (!m_bTaskbarSetExplicitly && m_nTaskbarState == TASKBAR_RESTRICTED) m_nTaskbarState = TASKBAR_NORMAL;
    return 0;
}

int CDeviceExtensionInterface::TaskbarNotifyIcon(UINT message, void* data, std::intptr_t extra,
                                                 int (*shell_fallback)(UINT message, void* data)) {
    // Works from the remembered state, so a change in the module shows here only after a query or
    // ShowTaskbar has recorded it. With state 1 and service result 0 the icon is refused; with
    // state 1 and result 1 it goes on to the module.
    if (m_nTaskbarState == TASKBAR_HIDDEN) return 0;
    if (m_nTaskbarState == TASKBAR_RESTRICTED && m_nTaskbarServiceResult == 0) return 0;
    if (m_pfnTaskbarNotifyIcon) return m_pfnTaskbarNotifyIcon(message, data, extra);
    // The fallback is used only when the module lacks the entry point, not when its call returns
    // 0, and it does not receive `extra`.
    return shell_fallback ? shell_fallback(message, data) : 0;
}

int DeviceIsTaskbarHidden() { return g_pDeviceExtensionInterface ? g_pDeviceExtensionInterface->IsTaskbarHidden() : 0; }

int DeviceIsTaskbarRestricted() {
    return g_pDeviceExtensionInterface ? g_pDeviceExtensionInterface->IsTaskbarRestricted() : 0;
}

int DeviceShowTaskbar(int show_state) {
    return g_pDeviceExtensionInterface ? g_pDeviceExtensionInterface->ShowTaskbar(show_state) : 0;
}
