#include "terminal/host_session_services.h"

#include "connection/core_connection_services.h"
#include "shell/shell_core_services.h"

#include <chrono>
#include <thread>

int ProcessPendingMessages() {
    if (!Main_window_pump) return 1;
    return Main_window_pump(0);
}

void SleepMilliseconds(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

bool SelectHostProfileForSession(int index, int profile_index) {
    if (profile_index < 0) return false;
    TelnetSession* session = Get_telnet_session(index);
    if (!session) return false;
    session->profile_index = profile_index;
    return true;
}

void NotifyVoiceOfScreen(bool) {}
