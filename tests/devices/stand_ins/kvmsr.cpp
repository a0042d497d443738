// The stand-in magnetic-stripe reader module: it records every call, posts
// swipes and reader events on request, and refuses on cue. Values a test
// sets (KvStandInSet, or "set" on the control socket):
//   init_fail        1: MsrInitialize fails
//   configure_fail   1: Configure answers false
//   error            the last-error number
// Control verbs beside the common ones: "swipe HEXDATA" (a swipe, posted
// as the module's malloc'ed text), "event N" (a reader event), "work" (how
// often DoWork ran).
#include "devices/msr_module.h"
#include "devices/device_module.h"
#include "foundation/extension_interface.h"
#include "stand_in_common.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using stand_in::record;
using stand_in::value;

KV_EXPORT DWORD GetTelnetExtensionType() { return EXTENSION_MSR; }

namespace {

const KelvaraHostServices* host = nullptr;
std::atomic<std::uintptr_t> window{0};
std::atomic<std::uint32_t> data_message{0};
std::atomic<std::uint32_t> event_message{0};
std::atomic<long> work_count{0};

}  // namespace

bool control_verb(const std::string& verb, const std::string& rest, std::string* reply);

KV_EXPORT void KelvaraHostInit(const KelvaraHostServices* services) {
    host = services;
    stand_in::load_environment_values();
    stand_in::control().start("kvmsr", control_verb);
    record("KelvaraHostInit");
}

// A swipe: the text in a block of the module's, handed over with the message.
KV_EXPORT int KvMsrSwipe(const char* data, std::uint32_t length) {
    char* text = static_cast<char*>(std::malloc(length + 1));
    if (!text) return 0;
    std::memcpy(text, data, length);
    text[length] = 0;
    if (!host || !host->post_message(window, data_message, 0, reinterpret_cast<std::intptr_t>(text))) {
        std::free(text);
        return 0;
    }
    return 1;
}
KV_EXPORT int KvMsrEvent(std::uint32_t event) {
    return host && host->post_message(window, event_message, event, 0) ? 1 : 0;
}

KV_EXPORT std::int32_t MsrInitialize(std::uintptr_t w, std::uint32_t data, std::uint32_t event) {
    record("MsrInitialize " + std::to_string(data) + " " + std::to_string(event));
    if (value("init_fail", 0)) return 0;
    window = w;
    data_message = data;
    event_message = event;
    return 1;
}
KV_EXPORT std::int32_t Configure(const MsrConfigureBlock* block) {
    record("Configure " + std::to_string(block->option) + " " + std::to_string(block->timeout_seconds) + " " +
           std::to_string(block->trigger_key));
    return value("configure_fail", 0) ? 0 : 1;
}
KV_EXPORT void CheckForData() { record("CheckForData"); }
KV_EXPORT void MsrKeyPressed() { record("MsrKeyPressed"); }
KV_EXPORT void Timeout() { record("Timeout"); }
KV_EXPORT std::uint32_t GetLastMsrError() { return static_cast<std::uint32_t>(value("error", 0)); }
KV_EXPORT void Shutdown() { record("Shutdown"); }
// Runs every 50 ms: counted, not recorded.
KV_EXPORT void DoWork() { ++work_count; }
KV_EXPORT long KvMsrWorkCount() { return work_count; }

bool control_verb(const std::string& verb, const std::string& rest, std::string* reply) {
    if (verb == "work") {
        *reply = std::to_string(work_count.load());
        return true;
    }
    if (verb == "event") {
        *reply = KvMsrEvent(static_cast<std::uint32_t>(std::atoi(rest.c_str()))) ? "posted" : "error: not posted";
        return true;
    }
    if (verb != "swipe") return false;
    std::string bytes;
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
        const char pair[3] = {rest[i], rest[i + 1], 0};
        bytes.push_back(static_cast<char>(std::strtoul(pair, nullptr, 16)));
    }
    *reply = KvMsrSwipe(bytes.data(), static_cast<std::uint32_t>(bytes.size())) ? "posted" : "error: not posted";
    return true;
}
