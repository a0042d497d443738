// The stand-in scanner module: several scanners with descriptions, states
// whose changes it reports as events from a thread of its own (or, with
// "nothread", a module without one), decoders, global parameters of the
// widths a real module writes, scan keys, and refusals and error 1223 on
// cue. Every call is recorded. Values a test sets (KvStandInSet):
//   count           scanners reported (default 1); "multi" 0 exports only the single-scanner start
//   events          1: state changes are reported as events (from a thread)
//   nothread        1: IsNoThreadVersion answers true
//   refuse_<n>      1: state requests on scanner n fail
//   error           the last-error number (default 0)
//   switching       >= 0: SupportsSwitching succeeds with that index
//   param_<id>      the value of a global parameter
//   wide_20         1: parameter 20 is written as 4 bytes (a module's idea of its width)
//   decoder_count   a count reported beside the supported list (to exceed 72)
//   keys_unended    1: the scan-key list has no end
//   scan_key        the first key of the scan-key list (default 0x100)
//   init_fail       1: every initialisation fails
// Descriptions: KvStandInSetText (or "text" on the control socket) with the
// scanners' descriptions separated by '|'. Control verbs beside the common
// ones: "push INDEX CODE HEXDATA" (a decoded scan), "state INDEX",
// "restart" (the module asks the program to unload and reload it).
#include "devices/scanner_module.h"
#include "devices/device_module.h"
#include "foundation/extension_interface.h"
#include "session/main_window_messages.h"
#include "stand_in_common.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using stand_in::record;
using stand_in::value;

KV_EXPORT DWORD GetTelnetExtensionType() { return EXTENSION_SCANNER; }

namespace {

const KelvaraHostServices* host = nullptr;
// Scans and states are reached from the control socket's thread too.
std::recursive_mutex module_lock;
std::uintptr_t window = 0;
std::uint32_t data_message = 0;
std::uint32_t event_message = 0;
std::map<int, int> states;
std::vector<std::uint8_t> supported = {0x32, 0x37};
std::vector<std::uint8_t> enabled = {0x32};
std::map<int, std::vector<std::uint8_t>> decoder_blocks;

// Scans pushed by the test, taken by GetDecodedData in order.
struct Scan {
    std::uint32_t code;
    std::string bytes;
    bool null_data = false;
    std::uint32_t claimed_length = 0;
};
std::deque<Scan> pending;
ScanDataRecord current_record;
std::string current_bytes;
std::vector<std::unique_ptr<ScanDataRecord>> threaded_records;
std::vector<std::unique_ptr<std::string>> threaded_bytes;
std::atomic<bool> reading{false};

[[maybe_unused]] std::u16string description(int index) {
    std::u16string all;
    {
        std::lock_guard<std::mutex> hold(stand_in::lock());
        all = stand_in::text();
    }
    int i = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = all.find(u'|', start);
        if (i == index) return all.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start);
        if (bar == std::u16string::npos) return u"";
        start = bar + 1;
        ++i;
    }
}
std::u16string description_buffer[128];

// The header's widths, but parameter 20 as wide as a test says (a module
// with its own idea of the width).
int parameter_width(int id) {
    if (id == 20 && value("wide_20", 0)) return 4;
    return Scanner_parameter_width(id);
}

std::mutex event_threads_lock;
std::vector<std::thread> event_threads;

void join_event_threads() {
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> hold(event_threads_lock);
        running.swap(event_threads);
    }
    for (std::thread& t : running)
        if (t.joinable()) t.join();
}

// Unloading the module joins what Shutdown did not.
struct JoinAtUnload {
    ~JoinAtUnload() { join_event_threads(); }
} join_at_unload;

std::int32_t set_state(int index, int state) {
    record("SetScannerState " + std::to_string(index) + " " + std::to_string(state));
    std::lock_guard<std::recursive_mutex> hold(module_lock);
    if (value(("refuse_" + std::to_string(index)).c_str(), 0)) return 0;
    states[index] = state;
    if (value("events", 0) && host && host->post_message) {
        const std::uintptr_t w = window;
        const std::uint32_t m = event_message + static_cast<std::uint32_t>(index);
        // Reported from a thread of the module's own, as a real module's
        // driver would; joined before the module goes (a thread still
        // running when it is unloaded would run code that is gone).
        const KelvaraHostServices* to = host;
        std::lock_guard<std::mutex> hold_threads(event_threads_lock);
        event_threads.emplace_back([to, w, m, state] { to->post_message(w, m, 1, state); });
    }
    return 1;
}

std::int32_t fill(ScannerDecoderList* list, const std::vector<std::uint8_t>& codes) {
    std::memset(list, 0, sizeof *list);
    for (std::size_t i = 0; i < codes.size() && i < 72; ++i) list->codes[i] = codes[i];
    list->count = static_cast<std::uint32_t>(codes.size());
    return 1;
}

}  // namespace

bool control_verb(const std::string& verb, const std::string& rest, std::string* reply);

KV_EXPORT void KelvaraHostInit(const KelvaraHostServices* services) {
    host = services;
    stand_in::load_environment_values();
    stand_in::control().start("kvscan", control_verb);
    record("KelvaraHostInit");
}

// Test controls beside the common ones.
KV_EXPORT void KvScanSetDecoders(const std::uint8_t* s, int ns, const std::uint8_t* e, int ne) {
    supported.assign(s, s + ns);
    enabled.assign(e, e + ne);
}
KV_EXPORT void KvScanSetDecoderBlock(int code, const ScannerDecoderParameters* block) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(block);
    decoder_blocks[code].assign(p, p + sizeof *block);
}
KV_EXPORT int KvScanState(int index) {
    std::lock_guard<std::recursive_mutex> hold(module_lock);
    return states[index];
}
KV_EXPORT void KvScanSetState(int index, int state) { states[index] = state; }
// A decoded scan: the module announces it with its scan-data message (a
// module with its own thread puts its record in lParam).
KV_EXPORT void KvScanPush(int index, std::uint32_t code, const char* data, std::uint32_t length) {
    std::lock_guard<std::recursive_mutex> hold(module_lock);
    if (value("nothread", 0)) {
        pending.push_back({code, std::string(data ? data : "", data ? length : 0), data == nullptr, length});
        if (host) host->post_message(window, data_message + static_cast<std::uint32_t>(index), 1, 0);
        return;
    }
    auto bytes = std::make_unique<std::string>(data, length);
    auto r = std::make_unique<ScanDataRecord>();
    r->code = code;
    r->length = length;
    r->data = bytes->data();
    const auto lparam = reinterpret_cast<std::intptr_t>(r.get());
    threaded_records.push_back(std::move(r));
    threaded_bytes.push_back(std::move(bytes));
    if (host) host->post_message(window, data_message + static_cast<std::uint32_t>(index), 0, lparam);
}
// A record as GetDecodedData would hand it out, faults included.
KV_EXPORT void KvScanPushRecord(std::uint32_t code, const char* data, std::uint32_t claimed_length) {
    pending.push_back({code, std::string(data ? data : ""), data == nullptr, claimed_length});
}
KV_EXPORT std::uintptr_t KvScanWindow() { return window; }
KV_EXPORT void KvScanReset() {
    states.clear();
    supported = {0x32, 0x37};
    enabled = {0x32};
    decoder_blocks.clear();
    pending.clear();
}

#ifndef KV_SINGLE
KV_EXPORT std::int32_t ScnInitializeEventsMultipleScanners(std::uintptr_t w, std::uint32_t data, std::uint32_t event,
                                                           const char16_t*, std::int32_t* count, std::int32_t limit) {
    record("ScnInitializeEventsMultipleScanners " + std::to_string(limit));
    if (value("init_fail", 0)) return 0;
    window = w;
    data_message = data;
    event_message = event;
    *count = static_cast<std::int32_t>(value("count", 1));
    return 1;
}
KV_EXPORT std::int32_t SupportsSwitching(std::uintptr_t, std::uint32_t message, std::int32_t* index) {
    record("SupportsSwitching " + std::to_string(message));
    const auto switching = value("switching", -1);
    if (switching < 0) return 0;
    *index = static_cast<std::int32_t>(switching);
    return 1;
}
KV_EXPORT const char16_t* GetScannerDescriptionForScanner(std::int32_t index) {
    if (index < 0 || index >= 128) return nullptr;
    description_buffer[index] = description(index);
    return description_buffer[index].empty() ? nullptr : description_buffer[index].c_str();
}
KV_EXPORT std::int32_t SetScannerStateForScanner(std::int32_t index, std::int32_t state) {
    return set_state(index, state);
}
KV_EXPORT std::int32_t GetScannerStateForScanner(std::int32_t index) {
    std::lock_guard<std::recursive_mutex> hold(module_lock);
    return states[index];
}
KV_EXPORT std::int32_t HandleScannerEventForScanner(std::int32_t index, std::uintptr_t w, std::intptr_t l) {
    record("HandleScannerEvent " + std::to_string(index) + " " + std::to_string(w) + " " + std::to_string(l));
    return 1;
}
// With "good_read_sound" set, a good read sounds "kvscan_good_read.wav"
// (from the program's folder); other events have no sound.
KV_EXPORT std::int32_t GetScanEventSound(std::int32_t event, void** module, const char16_t** sound) {
    record("GetScanEventSound " + std::to_string(event));
    if (module) *module = nullptr;
    if (event != 0 || value("good_read_sound", 0) == 0 || !sound) return 0;
    *sound = u"kvscan_good_read.wav";
    return 1;
}
KV_EXPORT std::int32_t UsingDisableTrigger(std::int32_t on) {
    record("UsingDisableTrigger " + std::to_string(on));
    return static_cast<std::int32_t>(value("disable_trigger", 0));
}
#else
KV_EXPORT std::int32_t ScnInitialize(std::uintptr_t w, std::uint32_t data, const char16_t*) {
    record("ScnInitialize");
    if (value("init_fail", 0)) return 0;
    window = w;
    data_message = data;
    return 1;
}
KV_EXPORT std::int32_t SetScannerState(std::int32_t state) { return set_state(0, state); }
KV_EXPORT std::int32_t GetScannerState() { return states[0]; }
#endif

KV_EXPORT void Shutdown() {
    record("Shutdown");
    join_event_threads();
}

bool control_verb(const std::string& verb, const std::string& rest, std::string* reply) {
    if (verb == "state") {
        *reply = std::to_string(KvScanState(std::atoi(rest.c_str())));
        return true;
    }
    if (verb == "restart") {
        // What a module does to have the program unload and load it again.
        if (host) host->post_message(window, WM_KELVARACE_RESTART_SCANNER, 0, 0);
        *reply = "restart posted";
        return true;
    }
    if (verb != "push") return false;
    int index = 0;
    unsigned code = 0;
    char hex[8200] = {};
    if (std::sscanf(rest.c_str(), "%d %u %8190s", &index, &code, hex) < 2) {
        *reply = "error: push INDEX CODE HEXDATA";
        return true;
    }
    std::string bytes;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        const char pair[3] = {hex[i], hex[i + 1], 0};
        bytes.push_back(static_cast<char>(std::strtoul(pair, nullptr, 16)));
    }
    KvScanPush(index, code, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    *reply = "pushed";
    return true;
}
KV_EXPORT std::uint32_t GetLastScanError() { return static_cast<std::uint32_t>(value("error", 0)); }
KV_EXPORT std::int32_t IsNoThreadVersion() { return static_cast<std::int32_t>(value("nothread", 0)); }

KV_EXPORT std::int32_t GetSupportedDecoders(ScannerDecoderList* list) {
    record("GetSupportedDecoders");
    fill(list, supported);
    if (const auto n = value("decoder_count", 0)) list->count = static_cast<std::uint32_t>(n);
    return 1;
}
KV_EXPORT std::int32_t GetEnabledDecoders(ScannerDecoderList* list) {
    record("GetEnabledDecoders");
    return fill(list, enabled);
}
KV_EXPORT std::int32_t SetEnabledDecoders(ScannerDecoderList* list) {
    std::string line = "SetEnabledDecoders";
    for (std::uint32_t i = 0; i < list->count && i < 72; ++i) line += " " + std::to_string(list->codes[i]);
    record(line);
    return 1;
}
KV_EXPORT std::int32_t GetDecoderParameters(std::uint8_t code, ScannerDecoderParameters* block) {
    const auto it = decoder_blocks.find(code);
    if (it == decoder_blocks.end()) return 0;
    std::memcpy(block, it->second.data(), sizeof *block);
    return 1;
}
KV_EXPORT std::int32_t SetDecoderParameters(std::uint8_t code, ScannerDecoderParameters* block) {
    std::string line = "SetDecoderParameters " + std::to_string(code) + " " + std::to_string(block->length1) + " " +
                       std::to_string(block->length2);
    for (std::uint32_t s : block->slots) line += " " + std::to_string(s);
    record(line);
    return 1;
}
KV_EXPORT std::int32_t GetGlobalParameter(std::int32_t id, void* out) {
    record("GetGlobalParameter " + std::to_string(id));
    const std::string name = "param_" + std::to_string(id);
    const std::int64_t v = value(name.c_str(), -1);
    if (v < 0) return 0;
    // Written as wide as the module takes the parameter to be.
    std::uint8_t bytes[64] = {};
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
    std::memcpy(out, bytes, static_cast<std::size_t>(parameter_width(id)));
    return 1;
}
KV_EXPORT std::int32_t SetGlobalParameter(std::int32_t id, void* in) {
    std::uint32_t v = 0;
    std::memcpy(&v, in, parameter_width(id) < 4 ? static_cast<std::size_t>(parameter_width(id)) : 4);
    record("SetGlobalParameter " + std::to_string(id) + " " + std::to_string(v));
    return 1;
}
KV_EXPORT ScanDataRecord* GetDecodedData(std::uintptr_t w, std::intptr_t) {
    record("GetDecodedData " + std::to_string(w));
    std::lock_guard<std::recursive_mutex> hold(module_lock);
    if (pending.empty()) return nullptr;
    Scan scan = pending.front();
    pending.pop_front();
    current_bytes = scan.bytes;
    current_record.code = scan.code;
    current_record.length = scan.claimed_length;
    current_record.data = scan.null_data ? nullptr : current_bytes.data();
    return &current_record;
}
KV_EXPORT const std::uint32_t* GetScanKeyList() {
    static std::uint32_t keys[300];
    for (int i = 0; i < 300; ++i) keys[i] = static_cast<std::uint32_t>(0x100 + i);
    keys[0] = static_cast<std::uint32_t>(value("scan_key", 0x100));
    if (!value("keys_unended", 0)) keys[2] = 0;
    return keys;
}
// The scan key held is the read: it starts on the press and stops on the
// release, as a trigger does.
KV_EXPORT void ScanKeyPressed() {
    record("ScanKeyPressed");
    if (!reading.exchange(true)) record("read started");
}
KV_EXPORT void ScanKeyReleased() {
    record("ScanKeyReleased");
    if (reading.exchange(false)) record("read stopped");
}
KV_EXPORT void SetScanBeep(std::int32_t on, std::uint32_t, std::uint32_t) {
    record("SetScanBeep " + std::to_string(on));
}
KV_EXPORT std::int32_t DisplayingWindow() { return static_cast<std::int32_t>(value("displaying", 0)); }
