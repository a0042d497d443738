#pragma once
// What both stand-in modules share: values a test sets by name, and a record
// of every call as a line of text. The test reaches them through the
// KvStandIn* exports of the module it loaded. Any thread (a ping runs on the
// ping monitor's).

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

namespace stand_in {

inline std::mutex& lock() {
    static std::mutex m;
    return m;
}
inline std::map<std::string, std::int64_t>& values() {
    static std::map<std::string, std::int64_t> v;
    return v;
}
inline std::u16string& text() {
    static std::u16string t;
    return t;
}
inline std::string& calls() {
    static std::string c;
    return c;
}
inline std::int64_t value(const char* name, std::int64_t fallback) {
    std::lock_guard<std::mutex> hold(lock());
    const auto it = values().find(name);
    return it == values().end() ? fallback : it->second;
}
inline void record(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock());
    calls() += line + "\n";
}

}  // namespace stand_in

KV_EXPORT void KvStandInSet(const char* name, std::int64_t value) {
    std::lock_guard<std::mutex> hold(stand_in::lock());
    stand_in::values()[name] = value;
}
KV_EXPORT void KvStandInSetText(const char16_t* text) {
    std::lock_guard<std::mutex> hold(stand_in::lock());
    stand_in::text() = text ? text : u"";
}
// The calls recorded since the last take, one per line; the record empties.
KV_EXPORT std::size_t KvStandInTakeCalls(char* buffer, std::size_t size) {
    std::lock_guard<std::mutex> hold(stand_in::lock());
    const std::size_t n = stand_in::calls().size() < size ? stand_in::calls().size() : size - 1;
    std::memcpy(buffer, stand_in::calls().data(), n);
    buffer[n] = 0;
    stand_in::calls().clear();
    return n;
}
KV_EXPORT void KvStandInReset() {
    std::lock_guard<std::mutex> hold(stand_in::lock());
    stand_in::values().clear();
    stand_in::text().clear();
    stand_in::calls().clear();
}
KV_EXPORT std::intptr_t GetExtensionInfo(std::intptr_t) { return 0; }
