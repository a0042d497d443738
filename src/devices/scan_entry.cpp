// Scan entry and dispatch. ProcessScanData filters repeats, counts, sounds
// and converts, then offers the scan to the scripts; DispatchScanData routes
// what the scripts leave. Neighbours are reached only through their ports.
#include "devices/scan_entry.h"

#include "foundation/log.h"
#include "foundation/sha1.h"
#include "platform/clock.h"
#include "platform/seam_table.h"
#include "platform/text_kit.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/reformatter_port.h"
#include "session/scan_symbology.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "session/web_port.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

ScanDispatchSettings scan_dispatch_settings;

constexpr DWORD SCAN_LOG_MASK = LOG_SCANNER;
constexpr DWORD VOICE_LOG_MASK = LOG_EXTENSIONS;
constexpr BYTE CODE_UPC_A = 0x32;
constexpr BYTE CODE_EAN_13 = 0x35;
// User activity of kind 3: user input.
constexpr int ACTIVITY_USER_INPUT = 3;
// Message group 5 of the catalogue: the scan is too long (three lines of at
// most 20 characters).
constexpr int TOO_LONG_MESSAGE_GROUP = 5;
// Scans up to this size are copied on the stack.
constexpr int STACK_COPY_SIZE = 1000;
// The queue's entries have a 16-bit length.
constexpr int QUEUE_LENGTH_LIMIT = 0xFFFF;

// The last accepted scan: its length and a digest of all its bytes, so two
// scans that differ after a zero byte or after byte 100 are not taken for
// one another.
struct LastScan {
    bool known = false;
    int length = 0;
    std::array<BYTE, SHA1_DIGEST_LENGTH> digest{};
    DWORD tick = 0;
};
LastScan last_scan;

std::array<BYTE, SHA1_DIGEST_LENGTH> digest_of(const char* data, int length) {
    Sha1Context context;
    Sha1Init(&context);
    Sha1Update(&context, data, static_cast<std::size_t>(length));
    std::array<BYTE, SHA1_DIGEST_LENGTH> digest{};
    Sha1Final(digest.data(), &context);
    return digest;
}

// True when the scan repeats the last accepted one inside the window (then
// logged and to be discarded). Any other scan becomes the last one; a
// repeat leaves the first of its run in place, so the window counts from it.
bool is_duplicate(const char* data, int length) {
    const DWORD window = scan_dispatch_settings.nDuplicateScanWindow;
    if (window == 0) return false;
    const DWORD now = GetTickCount();
    const auto digest = digest_of(data, length);
    if (last_scan.known && last_scan.length == length && last_scan.digest == digest) {
        const DWORD elapsed = now - last_scan.tick;
        if (elapsed <= window) {
            LogLine(0, SCAN_LOG_MASK,
                    "Scan data repeated (%lu of %lu milliseconds).  Discarding the duplicate scan.", elapsed,
                    window);
            return true;
        }
    }
    last_scan.known = true;
    last_scan.length = length;
    last_scan.digest = digest;
    last_scan.tick = now;
    return false;
}

void count_scan(int code) {
    if (code == SYMBOLOGY_CODE_MAGNETIC_STRIPE) Host_link().StatsCountMsrScan(Current_session);
    else if (code == SYMBOLOGY_CODE_RFID) Host_link().StatsCountRfidScan(Current_session);
    else Host_link().StatsCountBarcodeScan(Current_session);
}

bool starts_with(const char* data, int length, const char* prefix) {
    const int n = static_cast<int>(std::strlen(prefix));
    return length >= n && std::memcmp(data, prefix, n) == 0;
}

// Scan bytes as wide text for an input box: each byte is its own character
// (the bytes of a scan are single-byte text).
std::u16string widen(const char* data, int length) {
    std::u16string text;
    text.reserve(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(data[i])));
    return text;
}

void offer_to_voice_and_queue(const char* data, int length, int code) {
    const int session = Current_session;
    switch (Scan_entry_hooks().Voice_notify_scan_data(data, length, code)) {
    case VoiceScanResult::no_bridge:
        LogLine(0, VOICE_LOG_MASK, "Merovan:NotifyScanData() - Engine not found");
        break;
    case VoiceScanResult::engine_not_available:
        LogLine(0, VOICE_LOG_MASK, "Merovan:NotifyScanData() - Engine not available");
        break;
    case VoiceScanResult::handled:
        LogLine(0, VOICE_LOG_MASK, "Merovan:NotifyScanData() - Handling scanner data.  Do nothing for now.");
        return;
    case VoiceScanResult::declined:
        break;
    }
    if (Web().WebConnectionHandleScanData(session, data, length, code, 0) == 0) {
        // Scan data are secret: the dumps of the bytes sent to the host mask
        // them as they mask a password.
        Host_link().Note_sent_secret(session, reinterpret_cast<const BYTE*>(data), length);
        // The queue keeps its own copy; its entries cannot hold more than
        // 16 bits of length, which the 32,000-byte limit keeps us under. It
        // carries the symbology code: the scan handlers and the emulations'
        // per-symbology prefixes, suffixes and strip counts look codes up.
        if (length > QUEUE_LENGTH_LIMIT ||
            !Terminal().Queue_scan_data(reinterpret_cast<const BYTE*>(data), static_cast<WORD>(length),
                                        static_cast<BYTE>(code)))
            LogScanData(3, SCAN_LOG_MASK, "Scan data could not be queued:", code, static_cast<std::size_t>(length));
    }
    Main_window().Notify_scan_data(session, code, data, length);
}

}  // namespace

ScanEntryHooks& Scan_entry_hooks() { return Seam_table<ScanEntryHooks>(); }

void ProcessScanData(const char* data, int length, int code) {
    if (Shutting_down || length <= 0 || !data || data[0] == 0) return;
    code &= 0xFF;
    LogScanData(0, SCAN_LOG_MASK, "Raw Scan Data:", code, static_cast<std::size_t>(length));
    if (is_duplicate(data, length)) return;
    count_scan(code);

    const ScanDispatchSettings& s = scan_dispatch_settings;
    if (s.bGoodReadSound && (!s.bScanIntervalEnabled || s.nScanInterval == 0)) Screen().PlayScanBeep();

    // UPC-A as EAN-13: a leading '0', after a three-character ']' prefix
    // when there is one.
    std::string converted;
    if (s.bUpcaToEan13 && code == CODE_UPC_A) {
        if (length == 15 && data[0] == ']') {
            converted.assign(data, 3);
            converted.push_back('0');
            converted.append(data + 3, 12);
        } else if (length == 12) {
            converted.assign(1, '0');
            converted.append(data, 12);
        }
        if (!converted.empty()) {
            data = converted.data();
            length = static_cast<int>(converted.size());
            code = CODE_EAN_13;
        }
    }

    if (starts_with(data, length, "%$.") ||
        !Scripts().Dispatch_scan_to_script(Current_session, data, length, code))
        DispatchScanData(data, length, code);
}

void DispatchScanData(const char* data, int length, int code) {
    if (length <= 0 || !data) return;
    code &= 0xFF;
    const int session = Current_session;
    Terminal().Stamp_activity(ACTIVITY_USER_INPUT);

    const bool action_prefix = length > 3 && starts_with(data, length, "%$.");
    if (action_prefix) {
        if (Reformatter().Run_action_string_a(session, data + 3, length - 3)) return;
    } else if (length > 7 && Starts_no_case(std::string_view(data, static_cast<std::size_t>(length)), "action:")) {
        if (Reformatter().Run_action_string_a(session, data + 7, length - 7)) return;
    }

    if (!action_prefix && Scripts().Script_input_box_open(session) &&
        Scripts().Fill_script_input_box(session, widen(data, length)))
        return;

    if (length > SCAN_DATA_LIMIT) {
        LogScanData(2, SCAN_LOG_MASK, "Scan data too long:", code, static_cast<std::size_t>(length));
        Screen().SignalErrorBeep();
        Screen().Display_catalog_message(TOO_LONG_MESSAGE_GROUP, 3, 20, 0);
        return;
    }
    if (Host_link().SM_is_remote_control_active()) return;

    // A copy of their own: a stage may change what the caller's buffer holds.
    char stack_copy[STACK_COPY_SIZE];
    std::unique_ptr<char[]> heap_copy;
    char* copy = stack_copy;
    if (length > STACK_COPY_SIZE) {
        heap_copy.reset(new (std::nothrow) char[static_cast<std::size_t>(length)]);
        if (!heap_copy) return;
        copy = heap_copy.get();
    }
    std::memcpy(copy, data, static_cast<std::size_t>(length));
    offer_to_voice_and_queue(copy, length, code);
}

const ScanDispatchSettings& Scan_dispatch_settings() { return scan_dispatch_settings; }

void Set_scan_timing(DWORD duplicate_window, bool interval_enabled, DWORD interval) {
    scan_dispatch_settings.nDuplicateScanWindow = duplicate_window;
    scan_dispatch_settings.bScanIntervalEnabled = interval_enabled;
    scan_dispatch_settings.nScanInterval = interval;
}

void Set_upca_as_ean13(bool on) { scan_dispatch_settings.bUpcaToEan13 = on; }

void Set_good_read_sound(bool on) { scan_dispatch_settings.bGoodReadSound = on; }

void Reset_scan_dispatch() {
    last_scan = LastScan{};
    scan_dispatch_settings = ScanDispatchSettings{};
    Scan_entry_hooks() = {};
}
