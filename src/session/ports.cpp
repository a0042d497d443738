// The port tables in force, their accessors and one reset, the defaults that
// do more than a line, the values the layers share, and the registry of
// session modules. The defaults themselves sit beside each entry in the
// port headers.
#include "platform/socket.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/reformatter_port.h"
#include "session/screen_port.h"
#include "session/script_host_port.h"
#include "session/script_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "session/terminal_port.h"
#include "session/web_port.h"

#include "platform/seam_table.h"

#include <array>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// The emulation tables in force; the last serves types outside the known
// ones. Every table starts as its working defaults, declared beside the
// entries, and is held as a seam table so the one reset reaches it.
using EmulationPorts = std::array<EmulationPort, EMULATION_TYPE_COUNT + 1>;
EmulationPorts& emulation_ports() { return Seam_table<EmulationPorts>(); }

// The modifier keys the default modifier state follows, and its bits.
constexpr UINT DEFAULT_VK_SHIFT = 16;
constexpr UINT DEFAULT_VK_CONTROL = 17;
constexpr UINT DEFAULT_VK_MENU = 18;
constexpr UINT DEFAULT_VK_CAPITAL = 20;
constexpr WORD DEFAULT_ALT_HELD = 0x0100;
constexpr WORD DEFAULT_CTRL_HELD = 0x0200;
constexpr WORD DEFAULT_SHIFT_HELD = 0x0400;

// ---- Modules
struct Module {
    void (*bind)();
    void (*reset)();
};
std::vector<Module>& modules() {
    static std::vector<Module> list;
    return list;
}

}  // namespace

// ---- Defaults that do more than a line
DWORD Local_ip_address() {
    LocalInterface local;
    return GetFirstLocalInterface(&local) ? local.address : 0;
}

bool Local_mac_address(BYTE mac[6]) {
    LocalInterface local;
    if (!GetFirstLocalInterface(&local) || !local.has_mac) return false;
    for (int i = 0; i < 6; ++i) mac[i] = local.mac[i];
    return true;
}

void Sleep_on_ui_thread(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

int Track_modifier_without_window(UINT key, bool up, bool) {
    if (key == DEFAULT_VK_CAPITAL) {
        if (!up) Main_window_caps_lock = !Main_window_caps_lock;
        return 0;
    }
    const WORD held = key == DEFAULT_VK_MENU      ? DEFAULT_ALT_HELD
                      : key == DEFAULT_VK_CONTROL ? DEFAULT_CTRL_HELD
                      : key == DEFAULT_VK_SHIFT   ? DEFAULT_SHIFT_HELD
                                                  : WORD{0};
    if (held == 0) return -1;
    if (up) Main_window_modifier_keys = static_cast<WORD>(Main_window_modifier_keys & ~held);
    else Main_window_modifier_keys |= held;
    return 0;
}

bool Alt_or_ctrl_held_without_window() {
    return (Main_window_modifier_keys & (DEFAULT_ALT_HELD | DEFAULT_CTRL_HELD)) != 0;
}

// ---- The tables
EmulationPort& Emulation_port(EmulationType type) {
    const std::uint32_t number = Emulation_type_number(type);
    return emulation_ports()[number < EMULATION_TYPE_COUNT ? number : EMULATION_TYPE_COUNT];
}

EmulationPort& Session_emulation(int index) { return Emulation_port(Session_emulation_type(index)); }

void Bind_emulation_port(EmulationType type, const EmulationPort& port) {
    const std::uint32_t number = Emulation_type_number(type);
    if (number < EMULATION_TYPE_COUNT) emulation_ports()[number] = port;
}

ScreenPort& Screen() { return Seam_table<ScreenPort>(); }
void Bind_screen_port(const ScreenPort& port) { Seam_table<ScreenPort>() = port; }
TerminalPort& Terminal() { return Seam_table<TerminalPort>(); }
void Bind_terminal_port(const TerminalPort& port) { Seam_table<TerminalPort>() = port; }
HostLinkPort& Host_link() { return Seam_table<HostLinkPort>(); }
void Bind_host_link_port(const HostLinkPort& port) { Seam_table<HostLinkPort>() = port; }
DevicePort& Devices() { return Seam_table<DevicePort>(); }
void Bind_device_port(const DevicePort& port) { Seam_table<DevicePort>() = port; }
ScriptPort& Scripts() { return Seam_table<ScriptPort>(); }
void Bind_script_port(const ScriptPort& port) { Seam_table<ScriptPort>() = port; }
WebPort& Web() { return Seam_table<WebPort>(); }
void Bind_web_port(const WebPort& port) { Seam_table<WebPort>() = port; }
ReformatterPort& Reformatter() { return Seam_table<ReformatterPort>(); }
void Bind_reformatter_port(const ReformatterPort& port) { Seam_table<ReformatterPort>() = port; }
MainWindowPort& Main_window() { return Seam_table<MainWindowPort>(); }
void Bind_main_window_port(const MainWindowPort& port) { Seam_table<MainWindowPort>() = port; }
ConfigPort& Config() { return Seam_table<ConfigPort>(); }

// ---- Values owned here
bool Serial_input_enabled = false;
char* Device_command_capture = nullptr;
DWORD Status_text_hold_until = 0;

std::vector<unsigned> Posted_main_window_messages;
std::vector<PostedCommand> Posted_main_window_commands;
bool Main_window_caps_lock = false;
WORD Main_window_modifier_keys = 0;
int Host_profile_choice = -1;

void Post_main_window_message(unsigned message) { Main_window().Post_message(message); }

// Mode 4 without a preselected profile, as every caller of the selection asks.
int SelectHostProfile(int list_style) { return Main_window().Choose_host_profile(4, -1, list_style); }

void Reset_main_window_values() {
    Reset_session_values();
    Posted_main_window_messages.clear();
    Posted_main_window_commands.clear();
    Main_window_caps_lock = false;
    Main_window_modifier_keys = 0;
    Host_profile_choice = -1;
    Shutting_down = 0;
}

// ---- Modules
void Register_session_module(void (*bind)(), void (*reset)()) {
    for (const Module& module : modules()) {
        if (module.bind == bind && module.reset == reset) return;
    }
    modules().push_back({bind, reset});
}

void Reset_ports() {
    emulation_ports() = {};
    Seam_table<ScreenPort>() = {};
    Seam_table<TerminalPort>() = {};
    Seam_table<HostLinkPort>() = {};
    Seam_table<DevicePort>() = {};
    Seam_table<ScriptPort>() = {};
    Seam_table<WebPort>() = {};
    Seam_table<ReformatterPort>() = {};
    Seam_table<MainWindowPort>() = {};
    Seam_table<ConfigPort>() = {};
    Reset_script_host_port();
}

void Reset_core_state() {
    // Every seam table of every library, the ports among them.
    Reset_seams();
    Reset_ports();
    Reset_session_state();
    Reset_main_window_values();
    Serial_input_enabled = false;
    Device_command_capture = nullptr;
    Status_text_hold_until = 0;
    CapsLockMode = 1;
    VtCapsLockSetting = 0;
    // A copy: a reset may register further modules.
    const std::vector<Module> list = modules();
    for (const Module& module : list) {
        if (module.reset) module.reset();
    }
    for (const Module& module : list) {
        if (module.bind) module.bind();
    }
}
