// Pings through the network module from a thread of their own (as the ping
// monitor sends them) while the user-interface side loads and deletes the
// module's wrapper: no unguarded read of the wrapper, and a wrapper is never
// deleted while a ping is inside it. Runs under the tsan preset too.
#include "devices/network_extension.h"

#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using SetFn = void (*)(const char*, std::int64_t);
using TakeFn = std::size_t (*)(char*, std::size_t);
using ResetFn = void (*)();

constexpr DWORD LOOPBACK = 0x0100007F;

std::unique_ptr<CNetworkExtensionInterface> load_network() {
    std::unique_ptr<CNetworkExtensionInterface> n(
        static_cast<CNetworkExtensionInterface*>(CNetworkExtensionInterface::Create()));
    if (!n->Load(u"kvnet.so")) return nullptr;
    return n;
}

class NetworkPingTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetModuleFolder(KELVARA_TEST_EXTENSION_DIR);
        Reset_network_extension_caches();
    }
    void TearDown() override { Reset_network_extension_caches(); }
};

bool wait_for(const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::yield();
    }
    return false;
}

TEST_F(NetworkPingTest, PingsFromTheMonitorThreadWhileTheModuleComesAndGoes) {
    std::atomic<bool> stop{false};
    std::atomic<int> replies{0};
    std::atomic<int> without_module{0};
    std::atomic<int> other{0};
    std::thread monitor([&] {
        while (!stop) {
            const int result = Network_module_ping(LOOPBACK, 1000, nullptr, 0);
            if (result == 1) ++replies;
            else if (result == -1) ++without_module;
            else ++other;
        }
    });
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto network = load_network();
        ASSERT_TRUE(network);
        // At least one ping reaches this module before it goes again.
        const int before = replies;
        EXPECT_TRUE(wait_for([&] { return replies > before; }));
        network.reset();
        const int gone = without_module;
        EXPECT_TRUE(wait_for([&] { return without_module > gone; })) << "pings after the wrapper went find none";
    }
    stop = true;
    monitor.join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(Network_module_ping(LOOPBACK, 1000, nullptr, 0), -1);
}

// The wrapper deleted while a ping waits inside the module: the module is
// shut down (which ends the ping), and the wrapper goes only after the ping
// came back out of it (ASan would see the wrapper used after it was freed).
TEST_F(NetworkPingTest, DeletingTheWrapperWaitsForThePingInsideIt) {
    auto network = load_network();
    ASSERT_TRUE(network);
    HMODULE module = network->GetModule();
    const auto set = reinterpret_cast<SetFn>(GetProcAddress(module, "KvStandInSet"));
    const auto take = reinterpret_cast<TakeFn>(GetProcAddress(module, "KvStandInTakeCalls"));
    ASSERT_TRUE(set && take);
    set("PingRelease", 0);
    set("PingAddress", 0);
    char calls[4096];
    take(calls, sizeof calls);
    std::atomic<int> answer{99};
    std::thread monitor([&] { answer = Network_module_ping(LOOPBACK, 1000, nullptr, 0); });
    std::string seen;
    ASSERT_TRUE(wait_for([&] {
        take(calls, sizeof calls);
        seen += calls;
        return seen.find("PingAddress") != std::string::npos;
    }));
    network.reset();
    monitor.join();
    EXPECT_EQ(answer, 0) << "the ping came back with the module's answer";
    EXPECT_EQ(Network_module_ping(LOOPBACK, 1000, nullptr, 0), -1);
}

}  // namespace
