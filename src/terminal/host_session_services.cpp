#include "terminal/host_session_services.h"

#include "connection/core_connection_services.h"
#include "foundation/host_config.h"
#include "foundation/host_profile.h"
#include "shell/shell_core_services.h"

#include <cstdio>
#include <cstring>

#include <chrono>
#include <thread>

int ProcessPendingMessages() {
    if (!Main_window_pump) return 1;
    return Main_window_pump(0);
}

void SleepMilliseconds(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

bool SelectHostProfileForSession(int index, int profile_index) {
    if (profile_index < 0) return false;
    return StartSessionWithProfile(index, profile_index);
}

bool StartSessionWithProfile(int index, int profile_index) {
    if (profile_index < 0) return false;
    return ConnectSessionToProfile(index, profile_index) != 0;
}

void NotifyVoiceOfScreen(bool) {}

// ---- Device-name templates (stand-in; see host_session_services.h).

void Expand_device_name(char* destination, std::size_t size, const char* text_template, int session) {
    if (!destination || size == 0) return;
    destination[0] = 0;
    if (!text_template) return;
    if (!std::strchr(text_template, '%')) {
        std::snprintf(destination, size, "%s", text_template);
        return;
    }
    const TelnetSession* first = Get_telnet_session(0);
    const DWORD ip = first ? first->ip_address : 0;
    char ip_text[4][4];
    char mac_text[6][3];
    // The address is kept in network order: its first byte is the first number.
    for (int i = 0; i < 4; ++i) std::snprintf(ip_text[i], sizeof ip_text[i], "%u", (ip >> (8 * i)) & 0xFFu);
    for (int i = 0; i < 6; ++i) std::snprintf(mac_text[i], sizeof mac_text[i], "%02X", first ? first->mac_address[i] : 0u);
    char number[12];
    std::snprintf(number, sizeof number, "%d", session + 1);
    FormatLetterTemplate(destination, size, text_template, "abcdmnopqrst", ip_text[0], ip_text[1], ip_text[2],
                         ip_text[3], mac_text[0], mac_text[1], mac_text[2], mac_text[3], mac_text[4], mac_text[5],
                         number, "NOID");
}
