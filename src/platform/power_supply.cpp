// Power supplies and memory from the kernel's files. Each file is read with
// a small size cap; a value that does not parse counts as unknown.
#include "platform/power_supply.h"

#include "platform/files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <linux/netlink.h>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <string_view>
#include <vector>

namespace {

// Attribute files hold one short line; meminfo is a few kilobytes.
constexpr std::size_t ATTRIBUTE_FILE_CAP = 256;
constexpr std::size_t MEMINFO_FILE_CAP = 64 * 1024;
// More supplies than any machine has; the rest are ignored.
constexpr std::size_t SUPPLY_LIMIT = 32;

PowerSupplySource* g_source = nullptr;

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

std::optional<std::string> read_attribute(const std::string& supply, const char* name) {
    auto text = ReadFileToString(supply + "/" + name, ATTRIBUTE_FILE_CAP);
    if (!text) return std::nullopt;
    return trimmed(*text);
}

// A non-negative decimal of at most 18 digits; nothing else.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::vector<std::string> supply_folders(const std::string& folder) {
    std::vector<std::string> found;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return found;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        found.push_back(folder + "/" + name);
        if (found.size() >= SUPPLY_LIMIT) break;
    }
    closedir(dir);
    std::sort(found.begin(), found.end());  // the first battery is the same on every read
    return found;
}

// The kernel's device events (its uevent broadcast, group 1): a supply that
// is plugged, unplugged or changes its charge sends one. The socket is never
// polled by the event loop; a read of the power state drains it without
// waiting, so a machine whose supplies stay as they are wakes nobody.
class PowerSupplyEvents {
public:
    PowerSupplyEvents() {
        fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
        if (fd_ < 0) return;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = 1;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~PowerSupplyEvents() {
        if (fd_ >= 0) ::close(fd_);
    }
    PowerSupplyEvents(const PowerSupplyEvents&) = delete;
    PowerSupplyEvents& operator=(const PowerSupplyEvents&) = delete;

    // True when a supply may have changed since the last call: an event of
    // the power-supply subsystem, events lost to a full queue, or no event
    // socket at all.
    bool TakeChanged() {
        if (fd_ < 0) return true;
        bool changed = false;
        // Events are a few hundred bytes; a longer one is cut, and its
        // subsystem line comes early.
        char buffer[8192];
        for (;;) {
            sockaddr_nl from{};
            socklen_t from_size = sizeof from;
            const ssize_t n =
                ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_size);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == ENOBUFS) {
                    changed = true;
                    continue;
                }
                break;
            }
            // Only the kernel speaks on this group.
            if (from.nl_pid != 0) continue;
            if (UeventIsPowerSupply(buffer, static_cast<std::size_t>(n))) changed = true;
        }
        return changed;
    }

    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

// A supply's state read from its files once, and again only after its event
// (or, for drivers that change their charge without telling, after a minute).
constexpr auto POWER_REREAD_INTERVAL = std::chrono::seconds(60);

class KernelPowerSupply : public PowerSupplySource {
public:
    PowerSupplyStatus ReadPowerStatus() override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        const bool changed = events_.TakeChanged();
        if (!read_ || changed || now - read_at_ >= POWER_REREAD_INTERVAL) {
            status_ = ReadPowerSupplyFolder("/sys/class/power_supply");
            read_ = true;
            read_at_ = now;
        }
        return status_;
    }
    MemoryStatus ReadMemoryStatus() override {
        const auto text = ReadFileToString("/proc/meminfo", MEMINFO_FILE_CAP);
        return text ? ParseMeminfo(*text) : MemoryStatus{};
    }
    int EventDescriptor() const { return events_.Descriptor(); }

private:
    std::mutex mutex_;  // the GUI thread and the statistics thread both read
    PowerSupplyEvents events_;
    bool read_ = false;
    std::chrono::steady_clock::time_point read_at_{};
    PowerSupplyStatus status_;
};

KernelPowerSupply& kernel_source() {
    static KernelPowerSupply kernel;
    return kernel;
}

PowerSupplySource& source() { return g_source ? *g_source : kernel_source(); }

}  // namespace

PowerSupplyStatus GetPowerSupplyStatus() { return source().ReadPowerStatus(); }

int PowerSupplyEventSocket() { return g_source ? -1 : kernel_source().EventDescriptor(); }

bool UeventIsPowerSupply(const char* data, std::size_t size) {
    // "action@devpath", then "KEY=value" fields, each ended by a zero byte.
    static constexpr std::string_view WANTED = "SUBSYSTEM=power_supply";
    std::size_t at = 0;
    while (at < size) {
        const void* end = std::memchr(data + at, 0, size - at);
        const std::size_t length = end ? static_cast<std::size_t>(static_cast<const char*>(end) - (data + at)) : size - at;
        if (std::string_view(data + at, length) == WANTED) return true;
        at += length + 1;
    }
    return false;
}
MemoryStatus GetMemoryStatus() { return source().ReadMemoryStatus(); }
void SetPowerSupplySource(PowerSupplySource* source) { g_source = source; }

PowerSupplyStatus ReadPowerSupplyFolder(const std::string& folder) {
    PowerSupplyStatus status;
    bool have_battery = false;
    std::string battery_level;
    std::string battery_status;
    for (const std::string& supply : supply_folders(folder)) {
        const auto type = read_attribute(supply, "type");
        if (!type) continue;
        if (*type == "Mains" || *type == "USB" || *type == "USB_C" || *type == "USB_PD") {
            const auto online = read_attribute(supply, "online");
            const auto value = online ? parse_number(*online) : std::nullopt;
            if (!value) continue;
            // Any adapter on line means the machine runs on external power.
            if (*value != 0)
                status.ac_line = 1;
            else if (status.ac_line == AC_LINE_UNKNOWN)
                status.ac_line = 0;
        } else if (*type == "Battery" && !have_battery) {
            const auto present = read_attribute(supply, "present");
            if (present && *present == "0") continue;
            have_battery = true;
            if (const auto capacity = read_attribute(supply, "capacity")) {
                const auto value = parse_number(*capacity);
                if (value && *value <= 100) status.percent = static_cast<int>(*value);
            }
            battery_level = read_attribute(supply, "capacity_level").value_or("");
            battery_status = read_attribute(supply, "status").value_or("");
        }
    }
    if (!have_battery) return status;  // a desktop: no indicator
    const bool charging = battery_status == "Charging" || battery_status == "Full";
    if (status.ac_line == 1 || (status.ac_line == AC_LINE_UNKNOWN && charging)) {
        status.ac_line = 1;
        status.state = POWER_STATE_AC;
    } else if (battery_level == "Critical") {
        status.state = POWER_STATE_BATTERY_CRITICAL;
    } else if (battery_level == "Low") {
        status.state = POWER_STATE_BATTERY_LOW;
    } else if (battery_level.empty() || battery_level == "Unknown") {
        // Without the kernel's own judgement: the usual 5 % and 20 % marks.
        if (status.percent == POWER_PERCENT_UNKNOWN)
            status.state = POWER_STATE_BATTERY_HIGH;
        else if (status.percent <= 5)
            status.state = POWER_STATE_BATTERY_CRITICAL;
        else if (status.percent <= 20)
            status.state = POWER_STATE_BATTERY_LOW;
        else
            status.state = POWER_STATE_BATTERY_HIGH;
    } else {
        status.state = POWER_STATE_BATTERY_HIGH;
    }
    if (status.state != POWER_STATE_AC && status.ac_line == AC_LINE_UNKNOWN) status.ac_line = 0;
    return status;
}

MemoryStatus ParseMeminfo(const std::string& text) {
    // Lines "Name:   12345 kB"; values in kibibytes.
    std::optional<std::uint64_t> total, available, free_memory, swap_total, swap_free, commit_limit, committed;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        std::string_view rest = line.substr(colon + 1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const std::size_t space = rest.find(' ');
        const auto value = parse_number(rest.substr(0, space));
        if (!value) continue;
        const std::uint64_t bytes = *value * 1024;
        if (name == "MemTotal") total = bytes;
        else if (name == "MemAvailable") available = bytes;
        else if (name == "MemFree") free_memory = bytes;
        else if (name == "SwapTotal") swap_total = bytes;
        else if (name == "SwapFree") swap_free = bytes;
        else if (name == "CommitLimit") commit_limit = bytes;
        else if (name == "Committed_AS") committed = bytes;
    }
    MemoryStatus status;
    if (!total || *total == 0) return status;
    status.valid = true;
    status.physical_total = *total;
    status.physical_available = std::min(*total, available ? *available : free_memory.value_or(0));
    status.memory_load = static_cast<DWORD>(100 - status.physical_available * 100 / status.physical_total);
    status.swap_total = swap_total.value_or(0);
    status.swap_available = std::min(status.swap_total, swap_free.value_or(0));
    status.commit_total = commit_limit.value_or(0);
    const std::uint64_t used = committed.value_or(0);
    status.commit_available = used < status.commit_total ? status.commit_total - used : 0;
    return status;
}
