// Power supplies and memory as the kernel's files describe them: folders of
// supplies made in a temporary folder, meminfo texts, and odd input.
#include "platform/power_supply.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Attributes = std::map<std::string, std::string>;

// Builds one supply the way sysfs lays it out: a folder named after the supply with one small file
// per attribute. The added newline matches what the kernel writes, so the reader has to cope with
// "80\n" as well as with a bare number.
void make_supply(const test_support::TempDir& dir, const std::string& name, const Attributes& attributes) {
    const std::string folder = dir.file(name);
    mkdir(folder.c_str(), 0700);
    for (const auto& [file, text] : attributes) test_support::WriteFileBytes(folder + "/" + file, text + "\n");
}

TEST(PowerSupplyFolder, Table) {
    struct Supply {
        std::string name;
        Attributes attributes;
    };
    // A case is the set of supply folders to create and the status expected from them, in the
    // order state, percent, line. In the expected values 255 stands for a percentage that could
    // not be read, and a line of 1 or 0 for adapter on or off.
    struct Case {
        const char* name;
        std::vector<Supply> supplies;
        PowerSupplyStatus expected;
    };
    const Attributes mains_on = {{"type", "Mains"}, {"online", "1"}};
    const Attributes mains_off = {{"type", "Mains"}, {"online", "0"}};
    // The cases pin down how the sources outrank each other. A supply on line gives the AC state
    // even at 9 percent. Off line, the kernel's capacity_level decides (30 with "Low" is low), and
    // without that file the percentage does (4 is critical). With no adapter folder, the battery's
    // own status tells the line: "Charging" gives 1, "Discharging" gives 0. A capacity of 250 or
    // -3 is dropped and reported as 255, but the battery still counts as present.
    const Case cases[] = {
        {"desktop: nothing", {}, {POWER_STATE_UNKNOWN, 255, AC_LINE_UNKNOWN}},
        {"desktop with an adapter", {{"AC", mains_on}}, {POWER_STATE_UNKNOWN, 255, 1}},
        {"laptop on the adapter",
         {{"AC", mains_on}, {"BAT0", {{"type", "Battery"}, {"capacity", "80"}, {"status", "Charging"}}}},
         {POWER_STATE_AC, 80, 1}},
        {"on battery, normal",
         {{"AC", mains_off}, {"BAT0", {{"type", "Battery"}, {"capacity", "64"}, {"capacity_level", "Normal"}}}},
         {POWER_STATE_BATTERY_HIGH, 64, 0}},
        {"on battery, kernel says low",
         {{"AC", mains_off}, {"BAT0", {{"type", "Battery"}, {"capacity", "30"}, {"capacity_level", "Low"}}}},
         {POWER_STATE_BATTERY_LOW, 30, 0}},
        {"on battery, kernel says critical",
         {{"AC", mains_off}, {"BAT0", {{"type", "Battery"}, {"capacity_level", "Critical"}}}},
         {POWER_STATE_BATTERY_CRITICAL, 255, 0}},
        {"no level file: judged by percent",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "4"}, {"status", "Discharging"}}}},
         {POWER_STATE_BATTERY_CRITICAL, 4, 0}},
        {"no adapter file, charging", {{"BAT0", {{"type", "Battery"}, {"capacity", "50"}, {"status", "Charging"}}}},
         {POWER_STATE_AC, 50, 1}},
        {"absent battery ignored",
         {{"AC", mains_off}, {"BAT0", {{"type", "Battery"}, {"present", "0"}, {"capacity", "10"}}}},
         {POWER_STATE_UNKNOWN, 255, 0}},
        {"capacity out of range or junk",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "250"}, {"status", "Discharging"}}},
          {"BAT1", {{"type", "Battery"}, {"capacity", "-3"}}}},
         {POWER_STATE_BATTERY_HIGH, 255, 0}},
        {"any of two adapters on line", {{"AC", mains_off}, {"USB", {{"type", "USB"}, {"online", "1"}}},
                                         {"BAT0", {{"type", "Battery"}, {"capacity", "9"}}}},
         {POWER_STATE_AC, 9, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so supplies from the case before cannot add a battery or an
        // adapter to this one.
        test_support::TempDir dir;
        for (const Supply& s : c.supplies) make_supply(dir, s.name, s.attributes);
        const PowerSupplyStatus status = ReadPowerSupplyFolder(dir.path());
        EXPECT_EQ(status.state, c.expected.state);
        EXPECT_EQ(status.percent, c.expected.percent);
        EXPECT_EQ(status.ac_line, c.expected.ac_line);
    }
}

TEST(PowerSupplyFolder, MissingFolderIsUnknown) {
    // A machine without the folder must look like one without supplies, not like an error or an
    // empty battery.
    const PowerSupplyStatus status = ReadPowerSupplyFolder("/nonexistent/power_supply");
    EXPECT_EQ(status.state, POWER_STATE_UNKNOWN);
    EXPECT_EQ(status.percent, POWER_PERCENT_UNKNOWN);
}

TEST(PowerSupplyFolder, HugeAttributeFileIsCutNotTrusted) {
    test_support::TempDir dir;
    // 100000 nines overflow any integer type, and a prefix of three or more of them is still above
    // 100, so the result has to be unknown rather than a number made from the part that was read.
    make_supply(dir, "BAT0", {{"type", "Battery"}, {"capacity", std::string(100000, '9')}});
    const PowerSupplyStatus status = ReadPowerSupplyFolder(dir.path());
    EXPECT_EQ(status.percent, POWER_PERCENT_UNKNOWN);
}

// The kernel's device events that make the supplies be read again: only a
// power-supply subsystem field counts, wherever it stands, and a cut or
// unterminated event is read safely.
TEST(PowerSupplyEvents, OnlyAPowerSupplyEventCounts) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        // Event fields are separated by zero bytes. The s suffix keeps the zeros inside the text;
        // built from a plain literal, the string would end at the first one and the SUBSYSTEM
        // field would be lost.
        std::string event;
        bool expected;
    } cases[] = {
        {"battery change", "change@/devices/LNXSYSTM:00/PNP0C0A:00/power_supply/BAT0\0ACTION=change\0"
                           "SUBSYSTEM=power_supply\0POWER_SUPPLY_CAPACITY=41\0"s, true},
        {"field last, unterminated", "change@/x\0ACTION=change\0SUBSYSTEM=power_supply"s, true},
        {"another subsystem", "add@/devices/virtual/net/tap0\0ACTION=add\0SUBSYSTEM=net\0"s, false},
        {"a value that only contains it", "change@/x\0DEVPATH=SUBSYSTEM=power_supply_x\0"s, false},
        {"cut inside the field", "change@/x\0SUBSYSTEM=power_sup"s, false},
        {"empty", ""s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy, so the sanitizer sees any read past the end.
        std::vector<char> bytes(c.event.begin(), c.event.end());
        // In the empty case data() may be null with a size of 0, so the size has to be respected
        // before any byte is looked at.
        EXPECT_EQ(UeventIsPowerSupply(bytes.data(), bytes.size()), c.expected);
    }
}

TEST(Meminfo, ReadsTheFiguresInBytes) {
    const std::string text =
        "MemTotal:        8000000 kB\n"
        "MemFree:          500000 kB\n"
        "MemAvailable:    2000000 kB\n"
        "SwapTotal:       1000000 kB\n"
        "SwapFree:         250000 kB\n"
        "CommitLimit:     5000000 kB\n"
        "Committed_AS:    3000000 kB\n";
    // MemAvailable is preferred to MemFree when both are there: 2000000 kB is expected as
    // available, not 500000.
    const MemoryStatus status = ParseMeminfo(text);
    ASSERT_TRUE(status.valid);
    EXPECT_EQ(status.physical_total, 8000000ull * 1024);
    EXPECT_EQ(status.physical_available, 2000000ull * 1024);
    // Load is the share not available: (8000000 - 2000000) / 8000000 is 75 percent.
    EXPECT_EQ(status.memory_load, 75u);
    EXPECT_EQ(status.swap_total, 1000000ull * 1024);
    EXPECT_EQ(status.swap_available, 250000ull * 1024);
    EXPECT_EQ(status.commit_total, 5000000ull * 1024);
    // What is left to commit is the limit less what is committed: 5000000 - 3000000 = 2000000 kB.
    EXPECT_EQ(status.commit_available, 2000000ull * 1024);
}

TEST(Meminfo, OddInput) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        std::uint64_t available;
    };
    // Without a usable total nothing is valid and available stays 0. A missing or unreadable
    // MemAvailable falls back to MemFree: "9x" is skipped, so 1 kB gives 1024, even though that
    // last line has no newline. A total too long for the integer counts as no total instead of
    // wrapping round.
    const Case cases[] = {
        {"empty", "", false, 0},
        {"no total", "MemFree: 10 kB\n", false, 0},
        {"zero total", "MemTotal: 0 kB\n", false, 0},
        {"old kernel without MemAvailable", "MemTotal: 100 kB\nMemFree: 40 kB\n", true, 40 * 1024},
        {"available above total is cut", "MemTotal: 100 kB\nMemAvailable: 400 kB\n", true, 100 * 1024},
        {"junk numbers skipped", "MemTotal: 100 kB\nMemAvailable: 9x kB\nMemFree: 1 kB", true, 1024},
        {"number too long", "MemTotal: 9999999999999999999999 kB\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MemoryStatus status = ParseMeminfo(c.text);
        EXPECT_EQ(status.valid, c.valid);
        EXPECT_EQ(status.physical_available, c.available);
        if (status.valid) {
            EXPECT_LE(status.memory_load, 100u);
        }
    }
}

TEST(Meminfo, RandomBytesNeverCrash) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 random(1234);
    for (int round = 0; round < 500; ++round) {
        std::string text(random() % 300, '\0');
        // The alphabet has 29 characters, enough to spell MemTotal: and MemAvailable: with digits
        // and line ends, so some texts come close to real lines. The modulus must match its
        // length; a larger one would read past the literal.
        for (char& c : text) c = "MemTotal:Avilb 0123456789kB\n\x01"[random() % 29];
        const MemoryStatus status = ParseMeminfo(text);
        if (status.valid) {
            EXPECT_LE(status.memory_load, 100u);
            EXPECT_LE(status.physical_available, status.physical_total);
        }
    }
}

TEST(PowerSupplySource, FakeReplacesTheKernel) {
    {
        // The fake is in force for this block; leaving it puts the kernel's source back for the
        // checks below.
        ScopedFakePowerSupply fake;
        fake.fake.power = {POWER_STATE_BATTERY_LOW, 12, 0};
        EXPECT_EQ(GetPowerSupplyStatus().percent, 12);
        // One call must mean one read of the source.
        EXPECT_EQ(fake.fake.power_reads, 1);
    }
    // The real machine: whatever it has, the figures are in range.
    const PowerSupplyStatus real = GetPowerSupplyStatus();
    // The range check relies on the state constants being ordered, with AC the lowest and unknown
    // the highest.
    EXPECT_GE(real.state, POWER_STATE_AC);
    EXPECT_LE(real.state, POWER_STATE_UNKNOWN);
    EXPECT_TRUE(real.percent == POWER_PERCENT_UNKNOWN || (real.percent >= 0 && real.percent <= 100));
}

// An event loop watches the kernel's event socket only while the kernel's
// source is in use: a test's source hides it, and it comes back after.
TEST(PowerSupplySource, TheEventSocketIsTheKernelSourcesOnly) {
    // Taken before the fake exists, to compare with after it is gone.
    const int socket = PowerSupplyEventSocket();
    {
        ScopedFakePowerSupply fake;
        EXPECT_EQ(PowerSupplyEventSocket(), -1);
    }
    EXPECT_EQ(PowerSupplyEventSocket(), socket);
    // Skipping comes last, so the hiding and the return to -1 are still checked on machines
    // without the socket.
    if (socket < 0) GTEST_SKIP() << "the kernel gives no device-event socket here";
    // Descriptors 0 to 2 are the standard streams, which the socket must not take.
    EXPECT_GT(socket, 2);
}

}  // namespace
