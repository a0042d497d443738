#pragma once
// Power, battery and memory state of the machine, read from the kernel:
// /sys/class/power_supply for the mains adapter and the batteries, and
// /proc/meminfo for memory. The readers go through one replaceable source,
// so tests give the main window a battery of their choosing. The kernel's
// source keeps the supplies' state and reads their files again only after a
// power-supply device event (or a minute), so a frequent reader stays cheap.
//
// What is read is outside input: unreadable or odd files count as unknown,
// never as an error.

#include "platform/win_types.h"

#include <cstdint>
#include <string>

// The state of the power supply as the battery indicator reads it.
constexpr int POWER_STATE_AC = 1;             // running on an external supply
constexpr int POWER_STATE_BATTERY_HIGH = 2;   // on battery, charge normal or above
constexpr int POWER_STATE_BATTERY_LOW = 3;    // on battery, the kernel reports the charge low
constexpr int POWER_STATE_BATTERY_CRITICAL = 4;
constexpr int POWER_STATE_UNKNOWN = 5;        // no battery, or nothing readable
// A battery percent that is not known.
constexpr int POWER_PERCENT_UNKNOWN = 255;
// An AC-line state that is not known.
constexpr int AC_LINE_UNKNOWN = 255;

struct PowerSupplyStatus {
    int state = POWER_STATE_UNKNOWN;
    int percent = POWER_PERCENT_UNKNOWN;  // 0-100, or 255
    int ac_line = AC_LINE_UNKNOWN;        // 0 off, 1 on, 255 unknown
};

// Memory figures in bytes (available / total), as the memory report shows them.
struct MemoryStatus {
    bool valid = false;
    DWORD memory_load = 0;  // percent of physical memory in use
    std::uint64_t physical_available = 0;
    std::uint64_t physical_total = 0;
    std::uint64_t swap_available = 0;
    std::uint64_t swap_total = 0;
    std::uint64_t commit_available = 0;  // what may still be committed
    std::uint64_t commit_total = 0;      // the commit limit
};

class PowerSupplySource {
public:
    virtual ~PowerSupplySource() = default;
    virtual PowerSupplyStatus ReadPowerStatus() = 0;
    virtual MemoryStatus ReadMemoryStatus() = 0;
};

// From the current source (the kernel's files unless a test replaced it).
PowerSupplyStatus GetPowerSupplyStatus();
MemoryStatus GetMemoryStatus();
// Replaces the source (null: the kernel's files again). The caller keeps it.
void SetPowerSupplySource(PowerSupplySource* source);
// The kernel's device-event socket behind the real source, for an event
// loop to watch (readable: a supply may have changed; the next
// GetPowerSupplyStatus drains it). -1 while a test's source is in place or
// the kernel gives no events; a reader then asks on its own period.
int PowerSupplyEventSocket();

// The readers behind the real source, open to tests: a power_supply folder
// (one subfolder per supply with "type", "online", "capacity",
// "capacity_level" and "status" files) and the text of a meminfo file.
PowerSupplyStatus ReadPowerSupplyFolder(const std::string& folder);
// Whether a kernel device event (zero-separated fields) is about a power
// supply; the kernel's reader reads the supplies again only after one.
bool UeventIsPowerSupply(const char* data, std::size_t size);
MemoryStatus ParseMeminfo(const std::string& text);

class FakePowerSupply : public PowerSupplySource {
public:
    PowerSupplyStatus power;
    MemoryStatus memory;
    int power_reads = 0;
    PowerSupplyStatus ReadPowerStatus() override {
        ++power_reads;
        return power;
    }
    MemoryStatus ReadMemoryStatus() override { return memory; }
};

class ScopedFakePowerSupply {
public:
    ScopedFakePowerSupply() { SetPowerSupplySource(&fake); }
    ~ScopedFakePowerSupply() { SetPowerSupplySource(nullptr); }
    ScopedFakePowerSupply(const ScopedFakePowerSupply&) = delete;
    ScopedFakePowerSupply& operator=(const ScopedFakePowerSupply&) = delete;
    FakePowerSupply fake;
};
