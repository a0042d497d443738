// The device and network wrappers against the stand-in modules: defaults
// without optional exports, the tone switch, the taskbar rules, the status
// caches on a fake clock, the ESSID copy, and ending during a ping.
#include "devices/device_extension.h"
#include "devices/network_extension.h"

#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "session/session_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

using SetFn = void (*)(const char*, std::int64_t);
using SetTextFn = void (*)(const char16_t*);
using TakeFn = std::size_t (*)(char*, std::size_t);
using ResetFn = void (*)();

// The stand-in's control exports, reached through the module the wrapper loaded.
struct StandIn {
    // Looks up each control by name. GetProcAddress gives null for a missing export, so use this
    // only with modules that have them. The pointers are valid only while the wrapper keeps the
    // module loaded.
    explicit StandIn(HMODULE module)
        : set(reinterpret_cast<SetFn>(GetProcAddress(module, "KvStandInSet"))),
          set_text(reinterpret_cast<SetTextFn>(GetProcAddress(module, "KvStandInSetText"))),
          take(reinterpret_cast<TakeFn>(GetProcAddress(module, "KvStandInTakeCalls"))),
          reset(reinterpret_cast<ResetFn>(GetProcAddress(module, "KvStandInReset"))) {}
    // Taking the log also empties it, so each call returns just what was recorded since the
    // previous one. Tests call it as a bare statement to throw earlier entries away.
    std::string calls() {
        char buffer[4096];
        take(buffer, sizeof buffer);
        return buffer;
    }
    SetFn set;
    SetTextFn set_text;
    TakeFn take;
    ResetFn reset;
};

class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests load modules by bare file name, so the folder has to be set before the first
        // load.
        SetModuleFolder(KELVARA_TEST_EXTENSION_DIR);
        bSuppressDeviceTones = false;
        Reset_network_extension_caches();
    }
    void TearDown() override {
        bSuppressDeviceTones = false;
        Reset_network_extension_caches();
        // The status test stores the address of a local record here; left in place, it would hand
        // the next test a dead pointer.
        Session_table[0] = nullptr;
        Module_host_calls().Post_message = nullptr;
        Module_host_calls().Register_message = nullptr;
    }
    ScopedFakeClock time_;
};

// Returns null when the load fails, and the unique_ptr then deletes the rejected wrapper.
std::unique_ptr<CDeviceExtensionInterface> load_device(const char16_t* name) {
    std::unique_ptr<CDeviceExtensionInterface> d(
        static_cast<CDeviceExtensionInterface*>(CDeviceExtensionInterface::Create()));
    if (!d->Load(name)) return nullptr;
    return d;
}

int shell_icons = 0;
// Returns the running count, so the first call after a reset to zero answers 1. The counter also
// shows whether the fallback was used at all.
int shell_icon(UINT, void*) { return ++shell_icons; }

TEST_F(WrapperTest, DeviceModuleWithoutOptionalExportsAnswersTheDefaults) {
    auto d = load_device(u"kvdev_bare.so");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetPowerState(), 5);
    EXPECT_EQ(d->GetPowerStatePercent(), 255);
    EXPECT_EQ(d->GenerateTone(1000, 50, 3), 0);
    EXPECT_EQ(d->GetDeviceKeyCount(), -1);
    EXPECT_TRUE(d->GetKeyboardLayoutId().empty());
    EXPECT_FALSE(d->CanRebootDevice());
    EXPECT_EQ(d->RebootDevice(1), 0);
    EXPECT_TRUE(d->GetDeviceType().empty());
    EXPECT_EQ(d->ShowTaskbar(2), 0);
    EXPECT_EQ(d->IsTaskbarHidden(), 0);
    shell_icons = 0;
    // This module has no icon call of its own, so the shell function passed in is used and its
    // answer of 1 comes back.
    EXPECT_EQ(d->TaskbarNotifyIcon(0, nullptr, 0, shell_icon), 1);
    EXPECT_EQ(DeviceShowTaskbar(1), 0);
    // The free Device functions find the wrapper by themselves, so after its deletion they must
    // answer the default instead of reaching the old object.
    d.reset();
    EXPECT_EQ(DeviceIsTaskbarHidden(), 0) << "no wrapper is left behind";
}

TEST_F(WrapperTest, DeviceModuleCalledWithItsArgumentsAndTonesSuppressed) {
    Module_host_calls().Post_message = [](std::uintptr_t, std::uint32_t, std::uintptr_t, std::intptr_t) {
        return 1;
    };
    Module_host_calls().Register_message = [](const char16_t*) -> std::uint32_t { return 0xC000; };
    auto d = load_device(u"kvdev.so");
    ASSERT_TRUE(d);
    StandIn s(d->GetModule());
    // Loading hands over the host calls first and initialises second; this order is part of the
    // contract with the module.
    EXPECT_EQ(s.calls(), "KelvaraHostInit\nInitialize\n");
    EXPECT_EQ(d->GenerateTone(1000, 50, 3), 1);
    bSuppressDeviceTones = true;
    // The suppressed tone never reaches the module: the log below holds one tone line for two
    // requests.
    EXPECT_EQ(d->GenerateTone(1000, 50, 3), 0);
    EXPECT_EQ(s.calls(), "GenerateToneVolume 1000 50 3\n");
    s.set_text(u"Rugged handheld");
    EXPECT_EQ(d->GetDeviceType(), u"Rugged handheld");
    EXPECT_TRUE(d->CanRebootDevice());
    // The settings belong to the module, not to this wrapper, so they are put back for whoever
    // uses the module next.
    s.reset();
}

TEST_F(WrapperTest, DeviceModuleThatRefusesToInitialiseIsNotUsed) {
    // The first wrapper stays loaded to give access to the controls. Both wrappers share one
    // loaded module, so the refusal set through the first is met by the second load.
    auto d = load_device(u"kvdev.so");
    ASSERT_TRUE(d);
    StandIn s(d->GetModule());
    s.set("Initialize", 0);
    auto second = load_device(u"kvdev.so");
    EXPECT_FALSE(second);
    s.reset();
}

TEST_F(WrapperTest, TaskbarRules) {
    auto d = load_device(u"kvdev.so");
    ASSERT_TRUE(d);
    StandIn s(d->GetModule());
    shell_icons = 0;
    // The module reports the taskbar hidden: icons are refused.
    s.set("IsTaskbarHidden", 1);
    EXPECT_EQ(d->IsTaskbarHidden(), 1);
    // The answer of the query is remembered as state: 2 while hidden, 0 once the module reports it
    // shown.
    EXPECT_EQ(d->TaskbarState(), 2);
    EXPECT_EQ(d->TaskbarNotifyIcon(1, nullptr, 0, shell_icon), 0);
    s.set("IsTaskbarHidden", 0);
    EXPECT_EQ(d->IsTaskbarHidden(), 0);
    EXPECT_EQ(d->TaskbarState(), 0);
    // Restricted: icons only with the taskbar service.
    s.set("IsTaskbarRestricted", 1);
    EXPECT_EQ(d->IsTaskbarRestricted(), 1);
    EXPECT_EQ(d->TaskbarNotifyIcon(1, nullptr, 0, shell_icon), 0);
    s.set("RegisterWithTaskbarService", 1);
    // The restriction is still on here; the successful registration alone lets the next icon
    // through.
    EXPECT_EQ(d->RegisterWithTaskbarService(7), 1);
    EXPECT_EQ(d->TaskbarNotifyIcon(1, nullptr, 0, shell_icon), 1);
    // After a successful ShowTaskbar the module's answers no longer move the state.
    EXPECT_EQ(DeviceShowTaskbar(0), 1);
    s.set("IsTaskbarHidden", 1);
    // The caller still gets the module's fresh answer of 1, but the state stays at the 0 recorded
    // by ShowTaskbar.
    EXPECT_EQ(DeviceIsTaskbarHidden(), 1);
    EXPECT_EQ(d->TaskbarState(), 0);
    // A refused ShowTaskbar records nothing.
    s.set("ShowTaskbar", 0);
    // Had the refused request been recorded, the state would now be 2.
    EXPECT_EQ(d->ShowTaskbar(2), 0);
    EXPECT_EQ(d->TaskbarState(), 0);
    EXPECT_EQ(shell_icons, 0) << "the module's own icon call was used";
    s.reset();
}

std::unique_ptr<CNetworkExtensionInterface> load_network() {
    std::unique_ptr<CNetworkExtensionInterface> n(
        static_cast<CNetworkExtensionInterface*>(CNetworkExtensionInterface::Create()));
    if (!n->Load(u"kvnet.so")) return nullptr;
    return n;
}

int count_of(const std::string& calls, const std::string& name) {
    int n = 0;
    // Moves on one character after each match. It counts substrings, so a longer call name
    // containing this one would be counted too.
    for (std::size_t at = calls.find(name); at != std::string::npos; at = calls.find(name, at + 1)) ++n;
    return n;
}

TEST_F(WrapperTest, StatusCacheOnAFakeClock) {
    auto n = load_network();
    ASSERT_TRUE(n);
    StandIn s(n->GetModule());
    // Discards the entries made by loading, so the counts below cover the queries alone.
    s.calls();
    s.set("GetAdapterStatus", 1);
    // Connected or not, two queries 100 ms apart reach the module once.
    EXPECT_EQ(n->GetAdapterStatus(), 1);
    time_.clock.Advance(100);
    EXPECT_EQ(n->GetAdapterStatus(), 1);
    time_.clock.Advance(500);
    n->GetAdapterStatus();
    // The first query goes to the module, the one at 100 ms is answered from the cache, and the
    // one at 600 ms goes out again: two calls for three queries.
    EXPECT_EQ(count_of(s.calls(), "GetAdapterStatus"), 2);

    // Status 0 with a session that runs no emulation: once a minute, or every
    // 3 s with fast polling.
    SessionRecord idle{};
    idle.emulation_type = EMULATION_NONE;
    Session_table[0] = &idle;
    Current_session = 0;
    s.set("GetAdapterStatus", 0);
    // Lets the cached 1 grow old, so the next query fetches the new 0 and starts the long interval
    // from there.
    time_.clock.Advance(1000);
    EXPECT_EQ(n->GetAdapterStatus(), 0);
    s.calls();
    // Queries at 1 to 59 seconds after that fetch all come from the cache; the one at 60 seconds
    // below reaches the module.
    for (int i = 0; i < 59; ++i) {
        time_.clock.Advance(1000);
        n->GetAdapterStatus();
    }
    EXPECT_EQ(count_of(s.calls(), "GetAdapterStatus"), 0);
    time_.clock.Advance(1000);
    n->GetAdapterStatus();
    EXPECT_EQ(count_of(s.calls(), "GetAdapterStatus"), 1);
    bNetworkFastPoll = true;
    // At 2900 ms the cached answer still holds; the further 100 ms makes exactly 3000, which
    // already counts as expired.
    time_.clock.Advance(2900);
    n->GetAdapterStatus();
    EXPECT_EQ(count_of(s.calls(), "GetAdapterStatus"), 0);
    time_.clock.Advance(100);
    n->GetAdapterStatus();
    EXPECT_EQ(count_of(s.calls(), "GetAdapterStatus"), 1);

    // Signal quality: the long interval whenever no emulation runs.
    bNetworkFastPoll = false;
    // The first quality query fills its own cache. Although 70 is not zero, the query 3 seconds
    // later is still answered from it, unlike the status, where a nonzero answer expired within
    // 600 ms.
    EXPECT_EQ(n->GetAdapterSignalQuality(), 70);
    time_.clock.Advance(3000);
    n->GetAdapterSignalQuality();
    EXPECT_EQ(count_of(s.calls(), "GetAdapterSignalQuality"), 1);
    s.reset();
}

TEST_F(WrapperTest, EssidIsCopiedCutAndFreed) {
    // With no network wrapper loaded there is nothing to ask, and callers must expect null.
    EXPECT_EQ(NetworkGetEssid(), nullptr);
    auto n = load_network();
    ASSERT_TRUE(n);
    StandIn s(n->GetModule());
    // Forty characters go in and the first 32 come out, the longest network name that the wireless
    // standard allows.
    s.set_text(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
    const char* essid = NetworkGetEssid();
    ASSERT_NE(essid, nullptr);
    EXPECT_EQ(std::string(essid), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    s.reset();
}

TEST_F(WrapperTest, NetworkModuleThatRefusesIsShutDownAndNotUsed) {
    auto n = load_network();
    ASSERT_TRUE(n);
    StandIn s(n->GetModule());
    s.set("Initialize", 0);
    s.calls();
    auto second = load_network();
    EXPECT_FALSE(second);
    // A module that refuses to initialise still gets its Shutdown call, so it can release what it
    // had already set up.
    EXPECT_EQ(s.calls(), "Initialize\nShutdown\n");
    s.reset();
}

// The order of the end: the module is shut down (which ends its ping), the
// ping thread is joined, and only then is the wrapper deleted and the module
// released.
TEST_F(WrapperTest, ShutdownDuringAPing) {
    auto n = load_network();
    ASSERT_TRUE(n);
    StandIn s(n->GetModule());
    s.set("PingRelease", 0);
    s.set("PingAddress", 0);
    s.calls();
    // 99 differs from the module's 0 and from the wrapper's -1, so the check after the join shows
    // that the ping really returned. It is atomic because the ping thread writes it.
    std::atomic<int> answer{99};
    // The thread uses the wrapper and the answer by reference, so it must be joined before either
    // goes away.
    std::thread ping([&] { answer = n->PingAddress(0x0100007F, 1, 1000, nullptr, 0); });
    // Wait for the ping to be inside the module.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string seen;
    // Each call empties the log, so the pieces are gathered in one string. The deadline uses the
    // real clock, since the fake one moves only when told to.
    while (seen.find("PingAddress") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        seen += s.calls();
    ASSERT_NE(seen.find("PingAddress"), std::string::npos);
    n->Shutdown();
    ping.join();
    EXPECT_EQ(answer, 0);
    // The wrapper answers -1 itself; the module was set to answer 0.
    EXPECT_EQ(n->PingAddress(1, 1, 1, nullptr, 0), -1) << "no ping after the shutdown";
    // This must come before the wrapper is deleted, because the control pointers lead into the
    // module it releases.
    s.reset();
    n.reset();
}

}  // namespace
