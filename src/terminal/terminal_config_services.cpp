/*
 * Keeps the values that configuration commands set for the terminal core and gives the
 * configuration store the functions that set and read them. Install_terminal_config_services fills
 * the shared ConfigServices table; from then on the store reaches the variables below, the device
 * port and the core services through that table. The values are plain globals, so other modules
 * can read them directly, and the reset puts them back without touching the table.
 */
#include "terminal/terminal_config_services.h"

#include "foundation/config_services.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "terminal/core_services.h"
#include "terminal/host_services.h"
#include "terminal/host_session_services.h"
#include "terminal/login_options.h"
#include "terminal/session_table.h"

std::uint8_t SessionFlushFlag = 1;
std::uint8_t Session_flush_flags[4] = {1, 1, 1, 1};
int LastSessionIndex = 0;
std::uint8_t StickyKeysSetting = 1;
std::uint8_t StartupKeyboard = 0;
std::uint32_t DeviceTypeCode = 0;
bool SessionStopping = false;
std::string ConfigMessageLineText;

void Set_session_flush_flag(std::uint8_t value) {
    SessionFlushFlag = value;
    // The array has four entries and Current_session may lie outside them; then just
    // SessionFlushFlag takes the value. With session 2 current, a value of 0 clears
    // Session_flush_flags[2] and leaves the other three as they were.
    if (Current_session >= 0 && Current_session < 4) Session_flush_flags[Current_session] = value;
}

void Set_last_session_index(int value) { LastSessionIndex = value; }

void ApplyMsrConfig() { Devices().ApplyMsrConfig(); }

void ApplyRfidConfig() { Devices().ApplyRfidConfig(); }

void Display_message_line(const char* text) {
    ConfigMessageLineText = text ? text : "";
    // The loader's notice is written where the cursor stands and left for the
    // user to read before the load goes on.
    constexpr DWORD NOTICE_MS = 2000;
    PutScreenLine(text);
    Core().SleepMilliseconds(NOTICE_MS);
}

void Install_terminal_config_services() {
    ConfigServices& services = GetConfigServices();
    services.Set_session_flush_flag = Set_session_flush_flag;
    services.Set_last_session_index = Set_last_session_index;
    services.Read_terminfo_file = Read_terminfo_file;
    services.ApplyMsrConfig = ApplyMsrConfig;
    services.ApplyRfidConfig = ApplyRfidConfig;
    services.GetScreenView = GetScreenView;
    // The lambdas read the globals at each call, so the store sees the present value and not the
    // one at installation.
    services.Is_session_stopping = [] { return SessionStopping; };
    services.Display_message_line = Display_message_line;
    services.Set_sticky_keys_setting = [](std::uint8_t value) { StickyKeysSetting = value; };
    services.Set_startup_keyboard = [](std::uint8_t value) { StartupKeyboard = value; };
    services.Set_caps_lock_mode = [](std::uint8_t value) { CapsLockMode = value; };
    services.Get_device_type = [] { return DeviceTypeCode; };
    services.Get_current_session = [] { return Current_session; };
    services.CheckActivityTimeouts = [](bool reset) { Core().CheckActivityTimeouts(reset ? 1 : 0); };
    services.ChooseHostProfile = ChooseHostProfile;
}

void Reset_terminal_config_services() {
    SessionFlushFlag = 1;
    for (std::uint8_t& flag : Session_flush_flags) flag = 1;
    LastSessionIndex = 0;
    StickyKeysSetting = 1;
    StartupKeyboard = 0;
    CapsLockMode = 1;
    DeviceTypeCode = 0;
    SessionStopping = false;
    ConfigMessageLineText.clear();
}
