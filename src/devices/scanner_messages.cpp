// The scanner's messages. A module reaches the program only by posting
// these; what they carry (indices, records) is checked before use.
#include "devices/scanner_messages.h"

#include "devices/scan_entry.h"
#include "devices/scan_interval_queue.h"
#include "devices/scanner_extension.h"
#include "devices/scanner_symbology.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "session/main_window_messages.h"
#include "session/screen_port.h"
#include "session/terminal_window_messages.h"

#include <cstdlib>
#include <cstring>

// Tested in PostScannerData once a record has been fetched. While it is false, a scan of length 0
// is posted like the others, as a record followed by its single zero byte.
bool bErrorBeepOnEmptyScan = false;

namespace {

constexpr DWORD MESSAGE_LOG_MASK = LOG_SCANNER;
// Windows' first registered message number: reaches the default procedure silently.
constexpr UINT FIRST_REGISTERED_MESSAGE = 0xC000;

// One message per scanner: with the limit of 100 a block runs from first to first + 99, so
// subtracting first from a message that passed gives an index of 0 to 99.
bool in_range(UINT message, UINT first) {
    return message >= first && message < first + static_cast<UINT>(SCANNER_COUNT_LIMIT);
}

}  // namespace

bool Is_scanner_message(UINT message) {
    if (in_range(message, WM_KELVARACE_SCAN_DATA) || in_range(message, WM_KELVARACE_SCAN_EVENT) ||
        message == WM_KELVARACE_SWITCH_SCANNER || message == WM_KELVARACE_RESTART_SCANNER)
        return true;
    const CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    // Without the zero test, message 0 would count as the scanner's whenever either of the
    // module's numbers is 0.
    return scanner && message != 0 &&
           (message == scanner->ScanDataMessage() || message == scanner->ScanTimeoutMessage());
}

std::intptr_t Scanner_message(UINT message, std::uintptr_t wparam, std::intptr_t lparam, bool* handled) {
    *handled = Is_scanner_message(message);
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    if (!*handled) {
        if (scanner && message != FIRST_REGISTERED_MESSAGE)
            LogLine(0, MESSAGE_LOG_MASK, "Unknown Scanner message %u received", message);
        return 0;
    }
    // *handled stays true here, so a fixed scanner message is claimed even with no module loaded.
    // The branches below need no null test of their own.
    if (!scanner) return 0;
    if (in_range(message, WM_KELVARACE_SCAN_DATA)) {
        const int index = static_cast<int>(message - WM_KELVARACE_SCAN_DATA);
        LogLine(2, MESSAGE_LOG_MASK, "Scan Complete message received for scanner index %d", index);
        // While paused in the background the scan is not fetched, only Pause is called. Otherwise
        // a module without a thread has its data fetched by scanner index, while one with its own
        // thread has already put the record's address in lparam.
        if (g_bScannerPausedInBackground) scanner->Pause(false);
        else if (scanner->IsNoThreadVersion()) PostScannerData(index, wparam, lparam);
        else HandlePostedScanData(wparam, lparam);
        return 0;
    }
    if (in_range(message, WM_KELVARACE_SCAN_EVENT)) {
        const int index = static_cast<int>(message - WM_KELVARACE_SCAN_EVENT);
        LogLine(0, MESSAGE_LOG_MASK, "Scanner Event message received for scanner index %d", index);
        Process_scanner_event(index, wparam, lparam);
        return 0;
    }
    if (message == WM_KELVARACE_SWITCH_SCANNER) {
        LogLine(2, MESSAGE_LOG_MASK, "Switch Scanners message received");
        scanner->SwitchScanners(static_cast<int>(wparam));
        return 0;
    }
    if (message == WM_KELVARACE_RESTART_SCANNER) {
        LogLine(0, MESSAGE_LOG_MASK, "Restart Scanner message received");
        Scanner_host().Post_message(Scanner_host().Main_window(), message, wparam, lparam);
        return 0;
    }
    if (message == scanner->ScanDataMessage()) {
        LogLine(0, MESSAGE_LOG_MASK, "WM_EXTENSION_SCAN_DATA received in scan window: %lx %lx",
                static_cast<unsigned long>(wparam), static_cast<unsigned long>(lparam));
        if (g_bScannerPausedInBackground) scanner->Pause(false);
        else if (scanner->IsNoThreadVersion()) PostScannerData(static_cast<int>(message), wparam, lparam);
        return 0;
    }
    // The fixed numbers and the scan-data message have all returned above, so what
    // Is_scanner_message let through can only be the time-out message.
    LogLine(0, MESSAGE_LOG_MASK, "Scanner Timeout message received");
    Screen().SignalErrorBeep();
    return 0;
}

void Process_scanner_event(int index, std::uintptr_t wparam, std::intptr_t lparam) {
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    if (!scanner) return;
    // Such an event only marks the save as due. The save itself waits for a later event with
    // wparam 1 and lparam 3, and other events leave the mark standing.
    if (scanner->IsScannerEventNeedResaveConfig(index, wparam, lparam)) {
        scanner->SetResaveNeeded(true);
        scanner->HandleScannerEvent(index, wparam, lparam);
        return;
    }
    scanner->HandleScannerEvent(index, wparam, lparam);
    if (wparam == 1 && lparam == 3 && scanner->ResaveNeeded()) {
        scanner->Pause(false);
        Save_symbology_info(pConfig);
        // The save unloads the module when it refuses a state change, so the old pointer may be
        // used again only if it is still the current one.
        if (g_pScannerExtensionInterface != scanner) return;
        scanner->SetResaveNeeded(false);
        scanner->Resume(false);
    }
}

void PostScannerData(int index, std::uintptr_t wparam, std::intptr_t lparam) {
    const ScanDataRecord* scan = GetScanData(index, wparam, lparam);
    if (!scan) return;
    if (scan->length == 0 && bErrorBeepOnEmptyScan) {
        Screen().SignalErrorBeep();
        return;
    }
    // The record, its bytes and a zero byte in one block; GetDecodedData
    // refused lengths that could make this size wrap.
    const std::size_t size = sizeof(ScanDataRecord) + static_cast<std::size_t>(scan->length) + 1;
    auto* copy = static_cast<ScanDataRecord*>(std::malloc(size));
    if (!copy) {
        ProcessScanData(scan->data, static_cast<int>(scan->length), static_cast<int>(scan->code));
        return;
    }
    // The bytes start right behind the record, so one free releases both and copy->data must not
    // be freed on its own.
    char* bytes = reinterpret_cast<char*>(copy + 1);
    if (scan->length) std::memcpy(bytes, scan->data, scan->length);
    bytes[scan->length] = 0;
    copy->code = scan->code;
    copy->length = scan->length;
    copy->data = bytes;
    // Once the post succeeds the block belongs to the receiver of the message and must not be
    // touched here again.
    if (!Scanner_host().Post_message(Scanner_host().Terminal_window(), WM_KELVARACE_POSTED_SCAN, 0,
                                     reinterpret_cast<std::intptr_t>(copy))) {
        // Nobody to post to: the scan is taken here rather than lost.
        std::free(copy);
        ProcessScanData(scan->data, static_cast<int>(scan->length), static_cast<int>(scan->code));
    }
}

void HandlePostedScanData(std::uintptr_t, std::intptr_t lparam) {
    const auto* record = reinterpret_cast<const ScanDataRecord*>(lparam);
    // The interval thread's wake-up reaches a module with its own thread as
    // a message without a record.
    if (!record || !record->data) return;
    // A longer record is cut to SCAN_DATA_LIMIT + 1 bytes while the length is still unsigned, so a
    // huge value cannot turn negative in the cast to int below.
    if (record->length > static_cast<std::uint32_t>(SCAN_DATA_LIMIT) + 1) {
        ProcessScanData(record->data, SCAN_DATA_LIMIT + 1, static_cast<int>(record->code));
        return;
    }
    ProcessScanData(record->data, static_cast<int>(record->length), static_cast<int>(record->code));
}
