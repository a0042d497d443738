#pragma once
// What the stand-in modules share: values a test sets by name, and a record
// of every call as a line of text. A test in the same process reaches them
// through the KvStandIn* exports of the module it loaded; a test driving the
// real program reaches them through the module's control socket in
// KELVARA_HOME ("<module>-control.sock", tools/devfeed), whose peer must be
// a process of the same user. Values may also come from the environment at
// start (KVSTANDIN_VALUES="name=value;name=value"). Any thread (a ping runs
// on the ping monitor's, the control socket on its own).

#include "platform/local_channel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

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

// A module's own control verbs: the reply, or false for a verb it does not know.
using Verb = bool (*)(const std::string& verb, const std::string& rest, std::string* reply);

inline std::string take_calls() {
    std::lock_guard<std::mutex> hold(lock());
    std::string out;
    out.swap(calls());
    return out;
}

// One request: "set NAME VALUE", "text UTF-8", "calls", "reset", or a verb
// of the module. Frames both ways: a 32-bit little-endian length, then bytes.
inline std::string answer(const std::string& line, Verb verb) {
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::string reply;
    if (word == "set") {
        const std::size_t at = rest.find(' ');
        if (at == std::string::npos) return "error: set NAME VALUE";
        std::lock_guard<std::mutex> hold(lock());
        values()[rest.substr(0, at)] = std::strtoll(rest.c_str() + at + 1, nullptr, 0);
        return "ok";
    }
    if (word == "text") {
        std::u16string t;
        for (unsigned char c : rest) t.push_back(c);  // ASCII descriptions are enough for tests
        std::lock_guard<std::mutex> hold(lock());
        text() = t;
        return "ok";
    }
    if (word == "calls") return take_calls();
    if (verb && verb(word, rest, &reply)) return reply;
    return "error: unknown request " + word;
}

// KVSTANDIN_VALUES="NAME=VALUE;..." sets values and KVSTANDIN_TEXT the text
// (ASCII) before any request, for a module the program under test loads.
inline void load_environment_values() {
    if (const char* t = std::getenv("KVSTANDIN_TEXT")) {
        std::u16string text;
        for (const char* c = t; *c; ++c) text.push_back(static_cast<unsigned char>(*c));
        std::lock_guard<std::mutex> hold(lock());
        stand_in::text() = text;
    }
    const char* given = std::getenv("KVSTANDIN_VALUES");
    if (!given) return;
    std::string all = given;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(start, end - start);
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos) {
            std::lock_guard<std::mutex> hold(lock());
            values()[item.substr(0, eq)] = std::strtoll(item.c_str() + eq + 1, nullptr, 0);
        }
        start = end + 1;
    }
}

// The control socket's listener, stopped (and joined) when the module is
// unloaded: its destructor runs at dlclose.
class Control {
public:
    ~Control() { stop(); }
    void start(const std::string& module, Verb verb) {
        if (thread_.joinable()) return;
        const char* home = std::getenv("KELVARA_HOME");
        if (!home || !*home || ::pipe(wake_) != 0) return;
        folder_ = home;
        name_ = module + "-control.sock";
        listen_ = LocalChannelListen(folder_, name_);
        if (listen_ < 0) return;
        verb_ = verb;
        thread_ = std::thread([this] { serve(); });
    }
    void stop() {
        if (!thread_.joinable()) return;
        const char wake = 1;
        (void)!::write(wake_[1], &wake, 1);
        thread_.join();
        LocalChannelClose(listen_, folder_, name_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

private:
    void serve() {
        for (;;) {
            const int fd = LocalChannelAcceptOrWake(listen_, wake_[0]);
            if (fd < 0) return;
            unsigned char size[4];
            if (LocalChannelRead(fd, size, 4, 5000)) {
                const std::uint32_t n = size[0] | (size[1] << 8) | (size[2] << 16) | (std::uint32_t{size[3]} << 24);
                std::string line(n <= 65536 ? n : 0, '\0');
                if (n <= 65536 && LocalChannelRead(fd, line.data(), n, 5000)) {
                    const std::string reply = answer(line, verb_);
                    const std::uint32_t r = static_cast<std::uint32_t>(reply.size());
                    const unsigned char head[4] = {static_cast<unsigned char>(r), static_cast<unsigned char>(r >> 8),
                                                   static_cast<unsigned char>(r >> 16),
                                                   static_cast<unsigned char>(r >> 24)};
                    if (LocalChannelSend(fd, head, 4, 5000)) LocalChannelSend(fd, reply.data(), reply.size(), 5000);
                }
            }
            LocalChannelCloseConnection(fd);
        }
    }
    std::string folder_, name_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    Verb verb_ = nullptr;
    std::thread thread_;
};

inline Control& control() {
    static Control c;
    return c;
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
