#pragma once
// The scan-interval queue: holds decoded scans back so that two delivered
// scans are at least the configured interval apart, with the thread that
// wakes the user-interface thread when the next one is due.
//
// One queue for the whole run. GetScanData and the stop run on the
// user-interface thread; the thread only posts the wake-up message (scanner
// 0's scan-data message with wParam and lParam 0). Under one lock.

#include "devices/scanner_module.h"
#include "platform/win_types.h"

#include <cstdint>

// The queue is used when the configuration's switch and interval are both on.
bool Scan_interval_active();

// The decoded scan of scanner `index` through the queue: the module's
// record, a queued node (owned here until the next call) or null. A call
// with nothing to fetch (the wake-up) hands out the head once it is due.
ScanDataRecord* GetScanData(int index, std::uintptr_t wparam, std::intptr_t lparam);
void Start_scan_interval_thread();
// Frees what is queued and joins the thread.
void Stop_scan_interval_thread();
bool Scan_interval_thread_running();
// Has the thread look at the queue again: a wake-up that came while the
// scanner was paused in the background left the queue as it was.
void Wake_scan_interval_thread();
// Scans waiting in the queue.
int Scan_interval_queued();
// Program end: frees what is left and logs how many scans were still queued.
void Free_scan_interval_queue();
// Tests.
void Reset_scan_interval_queue();
