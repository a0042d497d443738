#pragma once
// The scan channel: a second per-user socket in the KELVARA_HOME folder
// ("kelvara-scan.sock") through which other programs hand over one scan per
// connection. A listener thread reads each frame by value, checks it, and
// sends it to the terminal window as the registered scan-data message with
// the frame's wParam and a record in lParam that lives until the window has
// answered. The window takes the scan through ProcessScanData unless the
// scanner is paused in the background and wParam is 0.

#include "devices/scanner_module.h"
#include "platform/ui/ui_types.h"

#include <cstdint>
#include <memory>
#include <string>

// lParam of the registered scan-data message points at a ScanDataRecord
// (same process, valid only while the message is handled).

// The registered scan-data message: 1 when the scan was taken, 0 when it was
// ignored (background with the scanner paused and wParam 0, or no record).
LRESULT ReadSharedScanData(WPARAM wparam, LPARAM lparam);

class CScanChannelServer {
public:
    CScanChannelServer();
    ~CScanChannelServer();
    CScanChannelServer(const CScanChannelServer&) = delete;
    CScanChannelServer& operator=(const CScanChannelServer&) = delete;

    // Listens in `folder` and sends scans to `window`; false when the
    // channel cannot be made.
    bool Start(const std::string& folder, HWND window);
    void Stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};
