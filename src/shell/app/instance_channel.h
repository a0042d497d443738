#pragma once
// The running program's instance channel: the per-user socket (in the
// KELVARA_HOME folder, so programs with separate stores never see each other)
// through which a second instance and other programs of the same user reach
// the main window. A listener thread reads each request (by value, bounded,
// checked) and hands it to the main window as the message it stands for:
// the probe and the registered messages are sent and their results
// returned, the terminate request is posted, the bring-to-front request
// restores the window on the user-interface thread.

#include "platform/ui/ui_types.h"
#include "shell/instance_protocol.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* INSTANCE_CHANNEL_NAME = "kelvara-instance.sock";

// The four lines of a display-message request, valid while the main window
// handles the message (lParam points at this record).
struct DisplayMessageLines {
    const char* line[4] = {};
};

class CInstanceServer {
public:
    CInstanceServer();
    ~CInstanceServer();
    CInstanceServer(const CInstanceServer&) = delete;
    CInstanceServer& operator=(const CInstanceServer&) = delete;

    // Listens in `folder` and forwards to `main_window`; false when the
    // channel cannot be made (another program holds it).
    bool Start(const std::string& folder, HWND main_window);
    void Stop();
    bool IsRunning() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Sends one request to the program listening in `folder`; its answer, or
// nothing when no program of this user listens or it did not answer in time.
std::optional<std::uint32_t> SendInstanceRequest(const std::string& folder, const InstanceRequest& request,
                                                 int timeout_ms);

// The folder the program's instance lock and channel live in (KELVARA_HOME).
std::string InstanceFolder();
