#pragma once
// The statistics list and its real-time reports to the device-management
// agent: named items (versions, supported features, battery, and per session
// connect time, tunnel use, screen sizes, scan and transaction rates),
// reported as 512-byte UDP datagrams to port 1777 and written to
// "RealTimeStats.txt" in the configuration folder on every reporting pass.
//
// Nothing goes on the network unless the agent's property file exists and
// names the agent by a unicast IPv4 address: a malformed address must never
// turn into a broadcast of the device's identifier and MAC address.
//
// One global list (g_pStatistics), created at start-up and deleted at exit;
// the idle loop, scan dispatch and the connection events feed it, all on the
// user-interface thread, so there is no lock.

#include "platform/win_types.h"

#include <cstdint>
#include <string>

class CPropertyFile;

constexpr std::uint16_t STATS_AGENT_PORT = 1777;
constexpr int STATS_DATAGRAM_SIZE = 512;
constexpr const char* REAL_TIME_STATS_FILE = "RealTimeStats.txt";

class CStatisticsItem {
public:
    CStatisticsItem(DWORD key, const char* name);
    virtual ~CStatisticsItem() = default;
    CStatisticsItem(const CStatisticsItem&) = delete;
    CStatisticsItem& operator=(const CStatisticsItem&) = delete;
    // 0 constant, 2 timer, 3 average.
    virtual int Kind() const = 0;
    virtual void Reset() = 0;
    virtual void BeforeFormat() {}
    // The value text into `buffer` (always terminated); its length.
    virtual int FormatValue(char* buffer, int size) = 0;

    DWORD m_nKey;  // 0 program-wide, else session index + 1
    std::string m_sName;
    CStatisticsItem* m_pNext = nullptr;
};

class CStatisticsItem_Const : public CStatisticsItem {
public:
    CStatisticsItem_Const(DWORD key, const char* name, const char* value);
    int Kind() const override { return 0; }
    void Reset() override {}
    int FormatValue(char* buffer, int size) override;
    std::string m_sValue;
};

// The power state as text, else the constant value ("Unknown").
class CStatisticsItem_Battery : public CStatisticsItem_Const {
public:
    CStatisticsItem_Battery(DWORD key, const char* name, const char* value, int (*device_power_state)());
    int FormatValue(char* buffer, int size) override;

private:
    int (*m_pDevicePowerState)();
};

// "Rows %d, Columns %d" of the session's emulation (or, for the device
// form, of the visible part of the screen), refreshed while the session is
// the active one.
class CStatisticsItem_EmulationScreenSize : public CStatisticsItem_Const {
public:
    CStatisticsItem_EmulationScreenSize(DWORD key, const char* name, const char* value, int session);
    int FormatValue(char* buffer, int size) override;

protected:
    virtual void Refresh();
    int m_nSession;
    int m_nRows = 0;
    int m_nColumns = 0;
};

class CStatisticsItem_DeviceScreenSize : public CStatisticsItem_EmulationScreenSize {
public:
    using CStatisticsItem_EmulationScreenSize::CStatisticsItem_EmulationScreenSize;

protected:
    void Refresh() override;
};

class CStatisticsItem_Timer : public CStatisticsItem {
public:
    CStatisticsItem_Timer(DWORD key, const char* name, bool running, const char* idle_text);
    int Kind() const override { return 2; }
    // Running off; the start time becomes now.
    void Reset() override;
    int FormatValue(char* buffer, int size) override;
    void Start();

    bool m_bRunning = false;
    std::int64_t m_nStartMs = 0;  // calendar time, ms since 1970 UTC
    std::string m_sIdleText;
};

// Events per display period over a sliding window of buckets, on the 64-bit
// monotonic clock.
class CStatisticsItem_Average : public CStatisticsItem {
public:
    CStatisticsItem_Average(DWORD key, const char* name, const char* unit, DWORD window_ms, DWORD display_ms,
                            int bucket_count, bool extrapolate);
    int Kind() const override { return 3; }
    void Reset() override;
    int FormatValue(char* buffer, int size) override;
    void Count();
    std::uint64_t Sum();
    double Rate();
    // 0 keeps a value.
    void Reconfigure(DWORD window_ms, DWORD display_ms, int bucket_count);

private:
    void Advance();
    DWORD m_nWindowMs;
    DWORD m_nDisplayMs;
    int m_nBucketCount;
    bool m_bExtrapolate;
    std::uint32_t* m_pBuckets = nullptr;  // bucket 0 is the current one
    std::uint64_t m_nBucketWidthMs = 1;
    std::uint64_t m_nStartTick = 0;
    std::uint64_t m_nCurrentBucketTick = 0;
    std::string m_sUnit;  // empty: none
    std::string m_sPeriodName;

public:
    ~CStatisticsItem_Average() override;
};

// What the program has loaded, which decides some items and their values.
struct StatisticsFeatures {
    bool ssl = false;
    bool ssh = false;
    bool scanner = false;
    bool msr = false;
    bool rfid = false;
    // The device extension's power state (0 or null: ask the system).
    int (*device_power_state)() = nullptr;
};

class CStatistics {
public:
    CStatistics(int session_count, const StatisticsFeatures& features = StatisticsFeatures{});
    virtual ~CStatistics();
    CStatistics(const CStatistics&) = delete;
    CStatistics& operator=(const CStatistics&) = delete;

    CStatisticsItem* FindItem(DWORD key, const char* name, int kind) const;
    // 1 when nothing failed (also when not due), 0 when the pass failed.
    int SendRealTimeStats();
    // Milliseconds until SendRealTimeStats sends (or retries) again; -1 with
    // no items.
    std::int64_t MillisecondsToNextSend() const;
    // 1 sent, 0 failed.
    int SendItem(int socket, BYTE* datagram, const char* name, const char* value);

    int m_nSessionCount;
    CStatisticsItem* m_pItems = nullptr;
    std::uint64_t m_nLastSendTick = 0;  // 64-bit monotonic ms
    bool m_bForceNext = true;           // the next pass runs whenever it is asked for
    bool m_bEverRun = false;
    DWORD m_nSendInterval = 300000;
    DWORD m_nAverageWindow = 600000;
    DWORD m_nAverageDisplay = 60000;
    bool m_bBusy = false;
    std::string m_sAgentAddress;
    std::string m_sDeviceId;
    BYTE m_DeviceMac[6] = {};
    // Tests: the agent's UDP port (a loopback listener's), and how many
    // sockets the passes have opened.
    std::uint16_t m_nAgentPort = STATS_AGENT_PORT;
    int m_nSocketsOpened = 0;

    // The session's statistics back to "not connected" (without a pass).
    void SessionClosed(int session);

private:
    void Append(CStatisticsItem* item);
    void FirstPassSync(CPropertyFile* store, int socket, BYTE* datagram);
    std::uint32_t m_nAgent = 0;  // network order, checked unicast
    std::uint16_t m_nPassSequence = 0;
};

extern CStatistics* g_pStatistics;

void StatsPoll();
// Milliseconds until the statistics poll has its next send (or retry) due;
// 0 when due now, -1 when there are no statistics.
std::int64_t StatsMillisecondsToNextSend();
void StatsCountBarcodeScan(int session);
void StatsCountMsrScan(int session);
void StatsCountRfidScan(int session);
void StatsCountTransaction(int session);
void Stats_session_connected(int session, int ssl_mode, bool ssh, bool private_key, bool tunnel);
void Stats_session_closed(int session);

// "Second"/"Minute"/"Hour"/"Day" (with the unit flag and exactly 1, 60, 3600
// or 86400 s), else "%d Seconds", "%d.%d Minutes", "%d.%d Hours" or
// "%d.%d Days" (tenths truncated). Its length.
int FormatElapsed(char* buffer, int size, std::uint64_t seconds, bool unit_name);

// The 512-byte datagram of one item: header with the device's MAC and the
// pass's sequence number, name, value and device identifier, both checksums.
void Build_stats_datagram(BYTE* datagram, const BYTE mac[6], std::uint16_t sequence, const char* name,
                          const char* value, const char* device_id);
// The agent address as a unicast IPv4 address (network order); false for
// anything else: names, malformed text, 0.0.0.0, broadcast, multicast.
bool Parse_agent_address(const std::string& text, std::uint32_t* address);

// Tests: the pass's sequence counter back to 0 (and the list deleted).
void Reset_statistics();
