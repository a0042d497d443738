// The stand-in RFID reader module: it records every call, posts tags (as
// records malloc'ed for the program, which frees them) and statuses on
// request, and answers availability, removability, the trigger and refusals
// as a test sets them (KvStandInSet, or "set" on the control socket):
//   init_fail, configure_fail, open_fail   1: that call fails
//   available      0: no device (default 1)
//   removeable     1: the device can be removed (asked again every 2 s)
//   trigger        1: the trigger is held
//   trigger_key    a key code in the trigger key list (0: an empty list)
// Control verbs beside the common ones: "tag IDHEX [USERHEX]", "status
// CODE COUNT", "work" (how often RFID_DoWork ran). Built with KV_NO_TRIGGER
// (kvrfid_plain.so) it has no trigger at all: neither the trigger query nor
// the trigger key list.
#include "devices/rfid_module.h"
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

KV_EXPORT DWORD GetTelnetExtensionType() { return EXTENSION_RFID; }

namespace {

const KelvaraHostServices* host = nullptr;
std::atomic<std::uintptr_t> window{0};
std::atomic<std::uint32_t> tag_message{0};
std::atomic<std::uint32_t> status_message{0};
std::atomic<long> work_count{0};

std::string hex_of(const std::uint8_t* bytes, std::size_t n) {
    std::string out;
    char pair[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

std::string bytes_of(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const char pair[3] = {hex[i], hex[i + 1], 0};
        bytes.push_back(static_cast<char>(std::strtoul(pair, nullptr, 16)));
    }
    return bytes;
}

}  // namespace

bool control_verb(const std::string& verb, const std::string& rest, std::string* reply);

KV_EXPORT void KelvaraHostInit(const KelvaraHostServices* services) {
    host = services;
    stand_in::load_environment_values();
    stand_in::control().start("kvrfid", control_verb);
    record("KelvaraHostInit");
}

// A tag: a record of exactly its size, malloc'ed and handed over with the
// message (never freed here).
KV_EXPORT int KvRfidTag(const std::uint8_t* id, std::uint32_t id_length, const std::uint8_t* user,
                        std::uint32_t user_length) {
    if (id_length > 255 || user_length > 255) return 0;
    const std::size_t size = RFID_TAG_USER_DATA + user_length;
    auto* tag = static_cast<std::uint8_t*>(std::calloc(1, size));
    if (!tag) return 0;
    tag[RFID_TAG_ID_LENGTH] = static_cast<std::uint8_t>(id_length);
    std::memcpy(tag + RFID_TAG_ID, id, id_length < RFID_TAG_ID_LIMIT ? id_length : RFID_TAG_ID_LIMIT);
    tag[RFID_TAG_USER_LENGTH] = static_cast<std::uint8_t>(user_length);
    if (user_length) std::memcpy(tag + RFID_TAG_USER_DATA, user, user_length);
    if (!host || !host->post_message(window, tag_message, 0, reinterpret_cast<std::intptr_t>(tag))) {
        std::free(tag);
        return 0;
    }
    return 1;
}
KV_EXPORT int KvRfidStatus(std::uint32_t code, std::int32_t count) {
    return host && host->post_message(window, status_message, code, count) ? 1 : 0;
}
KV_EXPORT long KvRfidWorkCount() { return work_count; }

KV_EXPORT std::int32_t RFID_Initialize(std::uintptr_t w, std::uint32_t tag, std::uint32_t status) {
    record("RFID_Initialize " + std::to_string(tag) + " " + std::to_string(status));
    if (value("init_fail", 0)) return 0;
    window = w;
    tag_message = tag;
    status_message = status;
    return 1;
}
KV_EXPORT void RFID_Shutdown() { record("RFID_Shutdown"); }
KV_EXPORT std::int32_t RFID_Configure(const RfidConfigureBlock* b) {
    record("RFID_Configure " + std::to_string(b->size) + " " + std::to_string(b->config1) + " " +
           std::to_string(b->max_tags) + " " + std::to_string(b->value_a) + " " + std::to_string(b->user_data) + " " +
           std::to_string(b->value_s));
    return value("configure_fail", 0) ? 0 : 1;
}
KV_EXPORT std::int32_t RFID_IsDeviceAvailable() { return static_cast<std::int32_t>(value("available", 1)); }
KV_EXPORT std::int32_t RFID_IsDeviceRemoveable() { return static_cast<std::int32_t>(value("removeable", 0)); }
KV_EXPORT std::int32_t RFID_OpenDevice() {
    record("RFID_OpenDevice");
    return value("open_fail", 0) ? 0 : 1;
}
KV_EXPORT void RFID_CloseDevice() { record("RFID_CloseDevice"); }
KV_EXPORT std::int32_t RFID_BeginScanning() {
    record("RFID_BeginScanning");
    return 1;
}
KV_EXPORT std::int32_t RFID_BeginScanningWithMask(const RfidFilterMask* mask) {
    record("RFID_BeginScanningWithMask " + std::to_string(mask->length_bits) + " " + std::to_string(mask->start) +
           " " + hex_of(mask->bytes, sizeof mask->bytes));
    return 1;
}
KV_EXPORT void RFID_EndScanning() { record("RFID_EndScanning"); }
KV_EXPORT void RFID_ClearAllEntries() { record("RFID_ClearAllEntries"); }
#ifndef KV_NO_TRIGGER
KV_EXPORT std::int32_t RFID_IsTriggerActive() { return static_cast<std::int32_t>(value("trigger", 0)); }
KV_EXPORT const std::uint32_t* RFID_GetTriggerKeyList() {
    static std::uint32_t keys[2];
    keys[0] = static_cast<std::uint32_t>(value("trigger_key", 0));
    keys[1] = 0;
    return keys;
}
#endif
KV_EXPORT std::intptr_t RFID_GetLastError() { return value("error", 0); }
KV_EXPORT std::intptr_t RFID_GetErrorMessage() { return 0; }
// Runs on every idle pass: counted, not recorded.
KV_EXPORT void RFID_DoWork() { ++work_count; }

bool control_verb(const std::string& verb, const std::string& rest, std::string* reply) {
    if (verb == "work") {
        *reply = std::to_string(work_count.load());
        return true;
    }
    if (verb == "status") {
        unsigned code = 0;
        int count = 0;
        std::sscanf(rest.c_str(), "%u %d", &code, &count);
        *reply = KvRfidStatus(code, count) ? "posted" : "error: not posted";
        return true;
    }
    if (verb != "tag") return false;
    const std::size_t space = rest.find(' ');
    const std::string id = bytes_of(rest.substr(0, space));
    const std::string user = space == std::string::npos ? "" : bytes_of(rest.substr(space + 1));
    *reply = KvRfidTag(reinterpret_cast<const std::uint8_t*>(id.data()), static_cast<std::uint32_t>(id.size()),
                       reinterpret_cast<const std::uint8_t*>(user.data()), static_cast<std::uint32_t>(user.size()))
                 ? "posted"
                 : "error: not posted";
    return true;
}
