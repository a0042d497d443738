// The statistics list, its items and the reporting pass. See statistics.h.
#include "connection/statistics.h"

#include "connection/connection_folders.h"
#include "connection/network_services.h"
#include "foundation/log.h"
#include "foundation/property_file.h"
#include "foundation/terminal_config.h"
#include "platform/byte_io.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/power_supply.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "platform/write_behind.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

// Keeps a list of named statistics for the program and its sessions, and reports them in passes to
// a text file and, as datagrams, to an agent named in a property file. The CStatistics constructor
// builds the list; events then reach items by key, name and kind, where key 0 is the program and
// session index n has key n + 1. A pass formats the values, queues the file, reads the agent's
// settings and sends one datagram per value. The entry points at the end share this pointer, do
// nothing while it is null, and take no lock.
CStatistics* g_pStatistics = nullptr;

namespace {

constexpr DWORD STATS_LOG_MASK = 0x100020;
constexpr const char* PROGRAM_VERSION = "7.3.299";
// A window of one hour is cut into 200 buckets of 18 seconds, so old counts leave the total in
// steps of that size.
constexpr int AVERAGE_BUCKETS = 200;
constexpr DWORD RETRY_INTERVAL_MS = 60000;  // while the agent or its settings are missing
// A window must give every bucket at least 1 ms; seconds from the property
// file are clamped so that x 1000 fits 32 bits.
constexpr std::uint64_t SECONDS_MAX = 0xFFFFFFFFull / 1000;

// Datagram layout.
constexpr int DG_HEADER_SUM = 0;
constexpr int DG_MAC = 5;
constexpr int DG_SEQUENCE = 11;
constexpr int DG_PAYLOAD_LENGTH = 14;
constexpr int DG_PAYLOAD_SUM = 16;
constexpr int DG_TYPE = 18;
// The text fields adjoin: 19 + 64 = 83 is where the value starts and 83 + 384 = 467 is the ID
// flag. Changing one size moves every later offset.
constexpr int DG_NAME = 19;
constexpr int DG_NAME_SIZE = 64;
constexpr int DG_VALUE = 83;
constexpr int DG_VALUE_SIZE = 384;
constexpr int DG_ID_FLAG = 467;
constexpr int DG_ID = 468;
// Room for 32 characters and a NUL. The longest ID ends at byte 499 and its terminator lies at
// 500, just past the checksummed range, so the datagram must have at least 501 bytes.
constexpr int DG_ID_SIZE = 33;
constexpr int DG_PAYLOAD_END = 500;  // the payload checksum covers 18-499
// Has to agree with the offsets above: 500 - 18 = 482.
constexpr std::uint16_t DG_PAYLOAD_BYTES = 482;

// The value 0 also marks the pass that runs FirstPassSync. The counter is 16 bits wide and wraps
// to 0 after 65535.
std::uint16_t g_sequence = 0;  // one counter for the program's life

// The sum starts at 1, so a range of zeros gives 1 and not 0; bytes 2 and 3 give 6. The end index
// is exclusive and the result wraps at 16 bits.
std::uint16_t sum_bytes(const BYTE* data, int from, int to) {
    std::uint16_t sum = 1;
    for (int i = from; i < to; ++i) sum = static_cast<std::uint16_t>(sum + data[i]);
    return sum;
}

// Null text becomes an empty field, and text that is too long is cut at size - 1 bytes to leave
// room for the NUL.
void copy_text(BYTE* at, int size, const char* text) {
    const std::size_t n = text ? strnlen(text, static_cast<std::size_t>(size - 1)) : 0;
    if (n) std::memcpy(at, text, n);
    at[n] = 0;
}

// Returns the bytes written without the NUL, after cutting to size - 1. Without a usable buffer it
// writes nothing and returns 0.
int put_text(char* buffer, int size, const std::string& text) {
    if (!buffer || size <= 0) return 0;
    const int n = std::min<int>(static_cast<int>(text.size()), size - 1);
    std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
    buffer[n] = 0;
    return n;
}

std::string exited_text() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return FormatString("Exited %u/%u/%04u at %02u:%02u", now.wMonth, now.wDay, now.wYear, now.wHour, now.wMinute);
}

// Key 0 gives names like "Telnet.Version", key 2 names like "Telnet.Session 2.Transactions". The
// same name is used in the file and in the datagram.
std::string item_report_name(const CStatisticsItem& item) {
    return item.m_nKey == 0 ? FormatString("Telnet.%s", item.m_sName.c_str())
                            : FormatString("Telnet.Session %d.%s", static_cast<int>(item.m_nKey), item.m_sName.c_str());
}

// Nullopt means the property is missing, which callers tell apart from an empty text. The limit
// counts UTF-8 bytes, after the conversion.
std::optional<std::string> read_property(CPropertyFile* store, const char16_t* name, std::size_t limit) {
    const char16_t* value = store->Find(name);
    if (!value) return std::nullopt;
    std::string text = Utf16ToUtf8(value);
    if (text.size() > limit) text.resize(limit);
    return text;
}

// A number of seconds from the property file as ms, clamped to
// [min_seconds, SECONDS_MAX] with a log line; nullopt when missing or not a
// number.
std::optional<DWORD> read_seconds(CPropertyFile* store, const char16_t* name, std::uint64_t min_seconds) {
    const std::optional<std::string> text = read_property(store, name, 32);
    if (!text) return std::nullopt;
    std::uint64_t seconds = 0;
    const char* first = text->data();
    const char* last = first + text->size();
    const auto [end, error] = std::from_chars(first, last, seconds);
    const std::string shown = Utf16ToUtf8(name);
    // The whole text must be digits: "30s" stops before the end and "-5" is not accepted for an
    // unsigned type. A number too large for 64 bits is still consumed to its end, so it passes
    // this test and is clamped below.
    if (text->empty() || end != last || (error != std::errc() && error != std::errc::result_out_of_range)) {
        LogLine(3, STATS_LOG_MASK, "Stats property %s=\"%s\" is not a number of seconds; ignored.", shown.c_str(),
                text->c_str());
        return std::nullopt;
    }
    // On overflow from_chars leaves the variable unchanged at 0, so the maximum has to be set by
    // hand.
    if (error == std::errc::result_out_of_range) seconds = SECONDS_MAX;
    const std::uint64_t clamped = std::clamp<std::uint64_t>(seconds, min_seconds, SECONDS_MAX);
    if (clamped != seconds)
        LogLine(3, STATS_LOG_MASK, "Stats property %s=%s out of range; %llu seconds used.", shown.c_str(),
                text->c_str(), static_cast<unsigned long long>(clamped));
    // The largest value is 4294967 seconds, and 4294967000 ms still fits in 32 bits.
    return static_cast<DWORD>(clamped * 1000);
}

void set_seconds(CPropertyFile* store, const char16_t* name, DWORD ms) {
    store->SetValue(name, Utf8ToUtf16(std::to_string(ms / 1000)).c_str());
}

// A session counts as connected while its "Connect Time" timer runs; the program's own items,
// under key 0, are always reported.
bool is_connected(const CStatistics& stats, DWORD key) {
    if (key == 0) return true;
    const auto* timer = static_cast<CStatisticsItem_Timer*>(stats.FindItem(key, "Connect Time", 2));
    return timer && timer->m_bRunning;
}

}  // namespace

// ---- Items ---------------------------------------------------------------

CStatisticsItem::CStatisticsItem(DWORD key, const char* name) : m_nKey(key), m_sName(name ? name : "") {}

CStatisticsItem_Const::CStatisticsItem_Const(DWORD key, const char* name, const char* value)
    : CStatisticsItem(key, name), m_sValue(value ? value : "") {}

int CStatisticsItem_Const::FormatValue(char* buffer, int size) { return put_text(buffer, size, m_sValue); }

CStatisticsItem_Battery::CStatisticsItem_Battery(DWORD key, const char* name, const char* value,
                                                 int (*device_power_state)())
    : CStatisticsItem_Const(key, name, value), m_pDevicePowerState(device_power_state) {}

// The device's own function is asked first, and 0 from it means no answer, so the general power
// supply status is tried. If that gives no known state either, the text from the constructor is
// shown.
int CStatisticsItem_Battery::FormatValue(char* buffer, int size) {
    int state = m_pDevicePowerState ? m_pDevicePowerState() : 0;
    if (state == 0) {
        switch (GetPowerSupplyStatus().state) {
            case POWER_STATE_AC: state = 1; break;
            case POWER_STATE_BATTERY_HIGH: state = 2; break;
            case POWER_STATE_BATTERY_LOW: state = 3; break;
            case POWER_STATE_BATTERY_CRITICAL: state = 4; break;
            default: state = 0; break;
        }
    }
    switch (state) {
        case 1: return put_text(buffer, size, "External Power");
        case 2: return put_text(buffer, size, "Good");
        case 3: return put_text(buffer, size, "Low");
        case 4: return put_text(buffer, size, "Very Low");
        default: return CStatisticsItem_Const::FormatValue(buffer, size);
    }
}

CStatisticsItem_EmulationScreenSize::CStatisticsItem_EmulationScreenSize(DWORD key, const char* name,
                                                                         const char* value, int session)
    : CStatisticsItem_Const(key, name, value), m_nSession(session) {}

void CStatisticsItem_EmulationScreenSize::Refresh() {
    m_nRows = Screen().GetSessionRows(m_nSession);
    m_nColumns = Screen().GetSessionColumns(m_nSession);
}

// Fills the same row and column fields as the emulation item, but from the visible area of the
// screen; the port returns bytes, hence the locals.
void CStatisticsItem_DeviceScreenSize::Refresh() {
    BYTE columns = 0;
    BYTE rows = 0;
    Screen().GetScreenView(nullptr, nullptr, &columns, &rows);
    m_nRows = rows;
    m_nColumns = columns;
}

int CStatisticsItem_EmulationScreenSize::FormatValue(char* buffer, int size) {
    // Only the active session's sizes are on the screen; the others keep
    // the last values seen.
    if (m_nSession == Current_session) Refresh();
    // Zero rows means no size has been read yet, so the text given at construction stands in.
    if (m_nRows == 0) return CStatisticsItem_Const::FormatValue(buffer, size);
    return put_text(buffer, size, FormatString("Rows %d, Columns %d", m_nRows, m_nColumns));
}

CStatisticsItem_Timer::CStatisticsItem_Timer(DWORD key, const char* name, bool running, const char* idle_text)
    : CStatisticsItem(key, name), m_sIdleText(idle_text ? idle_text : "") {
    // Reset clears m_bRunning, so the wanted state must be stored after it.
    Reset();
    m_bRunning = running;
}

void CStatisticsItem_Timer::Reset() {
    m_bRunning = false;
    m_nStartMs = GetEpochMs();
}

void CStatisticsItem_Timer::Start() {
    Reset();
    m_bRunning = true;
}

int CStatisticsItem_Timer::FormatValue(char* buffer, int size) {
    // A stopped timer shows its idle text, which SessionClosed and the list's destructor replace
    // with the time of exit.
    if (!m_bRunning) return put_text(buffer, size, m_sIdleText);
    // The calendar clock may have been set back past the start: 0 s then.
    const std::int64_t elapsed = GetEpochMs() - m_nStartMs;
    return FormatElapsed(buffer, size, elapsed > 0 ? static_cast<std::uint64_t>(elapsed) / 1000 : 0, false);
}

CStatisticsItem_Average::CStatisticsItem_Average(DWORD key, const char* name, const char* unit, DWORD window_ms,
                                                 DWORD display_ms, int bucket_count, bool extrapolate)
    : CStatisticsItem(key, name),
      m_nWindowMs(window_ms),
      m_nDisplayMs(display_ms),
      m_nBucketCount(std::max(1, bucket_count)),
      m_bExtrapolate(extrapolate),
      m_sUnit(unit ? unit : "") {
    // The parentheses zero the counters. The item owns this array: Reconfigure may replace it and
    // the destructor frees it.
    m_pBuckets = new std::uint32_t[static_cast<std::size_t>(m_nBucketCount)]();
    // At least 1 ms, because Reset and Advance divide by the width.
    m_nBucketWidthMs = std::max<std::uint64_t>(1, m_nWindowMs / static_cast<DWORD>(m_nBucketCount));
    char period[64];
    FormatElapsed(period, sizeof period, m_nDisplayMs / 1000, true);
    m_sPeriodName = period;
    Reset();
}

CStatisticsItem_Average::~CStatisticsItem_Average() { delete[] m_pBuckets; }

void CStatisticsItem_Average::Reset() {
    std::fill(m_pBuckets, m_pBuckets + m_nBucketCount, 0u);
    // Both ticks are rounded down to a bucket edge, so their later differences are whole multiples
    // of the width. Equal ticks mean that no bucket has been completed since the reset.
    m_nStartTick = m_nCurrentBucketTick = GetTickCount64() / m_nBucketWidthMs * m_nBucketWidthMs;
}

// Bucket 0 is the current one and higher indexes are older. With a width of 18000 ms, a current
// edge of 36000 and a clock at 75000, the tick is rounded to 72000 and k is 2: each count moves up
// two places and buckets 0 and 1 are emptied.
void CStatisticsItem_Average::Advance() {
    const std::uint64_t tick = GetTickCount64() / m_nBucketWidthMs * m_nBucketWidthMs;
    if (tick <= m_nCurrentBucketTick) return;
    const std::uint64_t k = (tick - m_nCurrentBucketTick) / m_nBucketWidthMs;
    // After a gap as long as the whole window nothing is left to keep. The test also bounds k
    // before it is narrowed to int.
    if (k >= static_cast<std::uint64_t>(m_nBucketCount)) {
        std::fill(m_pBuckets, m_pBuckets + m_nBucketCount, 0u);
    } else {
        const int shift = static_cast<int>(k);
        // Runs from the oldest end down, so that a count is copied before its slot is overwritten;
        // counts moved past the last bucket are dropped.
        for (int i = m_nBucketCount - 1; i >= shift; --i) m_pBuckets[i] = m_pBuckets[i - shift];
        std::fill(m_pBuckets, m_pBuckets + shift, 0u);
    }
    m_nCurrentBucketTick = tick;
}

void CStatisticsItem_Average::Count() {
    Advance();
    // Stops at the largest 32-bit value instead of wrapping to 0.
    if (m_pBuckets[0] != 0xFFFFFFFFu) ++m_pBuckets[0];
}

std::uint64_t CStatisticsItem_Average::Sum() {
    // Advancing here too lets old counts expire when no new event has arrived. The 64-bit sum has
    // room for all buckets at their limit.
    Advance();
    std::uint64_t sum = 0;
    for (int i = 0; i < m_nBucketCount; ++i) sum += m_pBuckets[i];
    return sum;
}

// With 50 counts after 10 minutes of a one-hour window the result is 50 * 3600000 / 600000 = 300.
// Until the first bucket is complete the elapsed part is 0, so the plain sum is returned and no
// division by zero occurs.
double CStatisticsItem_Average::Rate() {
    const double sum = static_cast<double>(Sum());
    // A window not yet full is extrapolated from its elapsed part.
    if (sum > 0.001 && m_nCurrentBucketTick < m_nStartTick + m_nWindowMs && m_nCurrentBucketTick != m_nStartTick)
        return sum * m_nWindowMs / static_cast<double>(m_nCurrentBucketTick - m_nStartTick);
    return sum;
}

int CStatisticsItem_Average::FormatValue(char* buffer, int size) {
    // Converts a count per window to one per display period: 300 in a one-hour window, shown per
    // minute, is 300 * 60000 / 3600000 = 5.0.
    const double value =
        (m_bExtrapolate ? Rate() : static_cast<double>(Sum())) * m_nDisplayMs / std::max<DWORD>(1, m_nWindowMs);
    const std::string text = m_sUnit.empty()
                                 ? FormatString("%.1f per %s", value, m_sPeriodName.c_str())
                                 : FormatString("%.1f %s per %s", value, m_sUnit.c_str(), m_sPeriodName.c_str());
    return put_text(buffer, size, text);
}

// A zero argument keeps the present setting, and the bucket array only grows. The old window and
// width are saved first, because they decide below whether the counts collected so far still mean
// anything.
void CStatisticsItem_Average::Reconfigure(DWORD window_ms, DWORD display_ms, int bucket_count) {
    const DWORD old_window = m_nWindowMs;
    const std::uint64_t old_width = m_nBucketWidthMs;
    if (window_ms) m_nWindowMs = window_ms;
    if (bucket_count > m_nBucketCount) {
        auto* grown = new std::uint32_t[static_cast<std::size_t>(bucket_count)]();
        // The added buckets lie at the old end and start at zero, so the existing counts keep
        // their age.
        std::copy(m_pBuckets, m_pBuckets + m_nBucketCount, grown);
        delete[] m_pBuckets;
        m_pBuckets = grown;
        m_nBucketCount = bucket_count;
    }
    m_nBucketWidthMs = std::max<std::uint64_t>(1, m_nWindowMs / static_cast<DWORD>(m_nBucketCount));
    if (display_ms && display_ms != m_nDisplayMs) {
        m_nDisplayMs = display_ms;
        char period[64];
        FormatElapsed(period, sizeof period, m_nDisplayMs / 1000, true);
        m_sPeriodName = period;
    }
    if (m_nBucketWidthMs != old_width) {
        // Counts collected in buckets of another width cannot be placed in time any more, so
        // counting starts afresh.
        Reset();
    } else if (m_nWindowMs > old_window && GetTickCount64() - m_nStartTick > old_window &&
               m_nCurrentBucketTick >= old_window) {
        // Counts older than the old window were already dropped, so only that much history may
        // count as elapsed. Going from 100 to 200 one-second buckets after 500 s, the start moves
        // to 100 s before the current edge, and Rate sees a half-full window.
        m_nStartTick = m_nCurrentBucketTick - old_window;
    }
}

// ---- Formatting and the datagram -----------------------------------------

int FormatElapsed(char* buffer, int size, std::uint64_t seconds, bool unit_name) {
    // The bare unit names apply to exact single units, for phrases such as "per Hour". Tenths are
    // cut and not rounded: 5400 seconds gives "1.5 Hours" and 119 gives "1.9 Minutes".
    std::string text;
    if (unit_name && seconds == 1) text = "Second";
    else if (unit_name && seconds == 60) text = "Minute";
    else if (unit_name && seconds == 3600) text = "Hour";
    else if (unit_name && seconds == 86400) text = "Day";
    else if (seconds >= 86400)
        text = FormatString("%llu.%llu Days", static_cast<unsigned long long>(seconds / 86400),
                            static_cast<unsigned long long>(seconds % 86400 * 10 / 86400));
    else if (seconds >= 3600)
        text = FormatString("%llu.%llu Hours", static_cast<unsigned long long>(seconds / 3600),
                            static_cast<unsigned long long>(seconds % 3600 * 10 / 3600));
    else if (seconds < 60)
        text = FormatString("%llu Seconds", static_cast<unsigned long long>(seconds));
    else
        text = FormatString("%llu.%llu Minutes", static_cast<unsigned long long>(seconds / 60),
                            static_cast<unsigned long long>(seconds % 60 * 10 / 60));
    return put_text(buffer, size, text);
}

void Build_stats_datagram(BYTE* d, const BYTE mac[6], std::uint16_t sequence, const char* name, const char* value,
                          const char* device_id) {
    // One buffer serves a whole pass, so clearing it keeps a longer earlier name or value from
    // lingering behind a shorter one.
    std::memset(d, 0, STATS_DATAGRAM_SIZE);
    d[2] = 13;
    d[3] = 1;
    d[4] = 0;
    if (mac) std::memcpy(d + DG_MAC, mac, 6);
    Put_u16le(d + DG_SEQUENCE, sequence);
    Put_u16le(d + DG_PAYLOAD_LENGTH, DG_PAYLOAD_BYTES);
    d[DG_TYPE] = 4;
    copy_text(d + DG_NAME, DG_NAME_SIZE, name);
    copy_text(d + DG_VALUE, DG_VALUE_SIZE, value);
    // Without an ID both the flag and the field stay zero.
    if (device_id && *device_id) {
        d[DG_ID_FLAG] = 1;
        copy_text(d + DG_ID, DG_ID_SIZE, device_id);
    }
    // The payload checksum lies inside the header range: it comes first.
    Put_u16le(d + DG_PAYLOAD_SUM, sum_bytes(d, DG_TYPE, DG_PAYLOAD_END));
    // Starts at byte 2, past the two bytes of this sum itself, and ends before 18, so it takes in
    // the payload checksum at 16 and 17.
    Put_u16le(d + DG_HEADER_SUM, sum_bytes(d, 2, DG_TYPE));
}

// On false, *address is left untouched, so the caller has to clear or ignore its own copy.
bool Parse_agent_address(const std::string& text, std::uint32_t* address) {
    std::uint32_t a = 0;
    // inet_pton takes only a dotted quad: a malformed text is refused, never
    // read as 255.255.255.255.
    if (!ParseIPv4Address(text, &a)) return false;
    // The address is in network order, so the first byte in memory is the first octet whatever the
    // machine's byte order.
    const BYTE* b = reinterpret_cast<const BYTE*>(&a);
    if (a == 0 || a == 0xFFFFFFFF || (b[0] >= 224 && b[0] <= 239) || b[0] == 0) return false;
    // A directed broadcast of the device's own subnet.
    const DWORD mask = Get_subnet_mask();
    // Host bits that are all ones, inside the device's own subnet, make a broadcast: with a 24-bit
    // mask, the device's first three octets followed by 255. A mask of all zeros or all ones is
    // left out of the test, as is an unknown own address.
    const DWORD own = Get_ip_address();
    if (mask != 0 && mask != 0xFFFFFFFF && own != 0 && (own & mask) == (a & mask) && (a & ~mask) == ~mask)
        return false;
    *address = a;
    return true;
}

// ---- The list --------------------------------------------------------------

CStatistics::CStatistics(int session_count, const StatisticsFeatures& features)
    : m_nSessionCount(std::clamp(session_count, 0, SESSION_TABLE_SIZE)) {
    // The order of the Append calls is the order of the lines in the file and of the datagrams.
    Append(new CStatisticsItem_Timer(0, "Time Running", true, "Not Running"));
    Append(new CStatisticsItem_Const(0, "Version", PROGRAM_VERSION));
    Append(new CStatisticsItem_Const(0, "SSL Supported", features.ssl ? "Yes" : "No"));
    Append(new CStatisticsItem_Const(0, "SSH Supported", features.ssh ? "Yes" : "No"));
    Append(new CStatisticsItem_Battery(0, "Battery Power", "Unknown", features.device_power_state));
    // Items are keyed from 1, while the screen items also get the session index, which starts at
    // 0, hence n - 1.
    for (int n = 1; n <= m_nSessionCount; ++n) {
        const DWORD key = static_cast<DWORD>(n);
        Append(new CStatisticsItem_Timer(key, "Connect Time", false, "Not Connected"));
        Append(new CStatisticsItem_Const(key, "SSL In Use", "N/A"));
        Append(new CStatisticsItem_Const(key, "SSH In Use", "N/A"));
        Append(new CStatisticsItem_EmulationScreenSize(key, "Emulation Screen Size", "N/A", n - 1));
        Append(new CStatisticsItem_DeviceScreenSize(key, "Device Visible Area", "N/A", n - 1));
        auto average = [&](const char* name, const char* unit) {
            Append(new CStatisticsItem_Average(key, name, unit, m_nAverageWindow, m_nAverageDisplay, AVERAGE_BUCKETS,
                                               true));
        };
        // A feature the device lacks gets no item; later counts for it find nothing and are
        // ignored.
        if (features.scanner) average("Barcode Scans", "Scans");
        if (features.msr) average("MSR Scans", "Scans");
        if (features.rfid) average("RFID Scans", "Scans");
        average("Transactions", nullptr);
    }
}

CStatistics::~CStatistics() {
    // If at least one pass was made, a last one reports the exit times. The sessions are closed
    // first, so what it carries is the program's items and the connect timers of sessions that
    // were once connected.
    if (m_bEverRun) {
        if (auto* running = static_cast<CStatisticsItem_Timer*>(FindItem(0, "Time Running", 2))) {
            running->m_sIdleText = exited_text();
            running->Reset();
        }
        for (int i = 0; i < m_nSessionCount; ++i) SessionClosed(i);
        // Without this the interval test would usually hold the last pass back.
        m_bForceNext = true;
        SendRealTimeStats();
    }
    while (m_pItems) {
        // The link is read before the item that holds it is deleted; the list owns its items.
        CStatisticsItem* next = m_pItems->m_pNext;
        delete m_pItems;
        m_pItems = next;
    }
}

// Walking the address of the link treats an empty list and the tail alike. The list takes
// ownership of the item.
void CStatistics::Append(CStatisticsItem* item) {
    CStatisticsItem** at = &m_pItems;
    while (*at) at = &(*at)->m_pNext;
    *at = item;
}

// Callers cast the result to the type that belongs to the kind they asked for, without a check, so
// kind and cast must be changed together. Null when nothing matches.
CStatisticsItem* CStatistics::FindItem(DWORD key, const char* name, int kind) const {
    for (CStatisticsItem* i = m_pItems; i; i = i->m_pNext)
        if (i->m_nKey == key && i->Kind() == kind && Equal_no_case(i->m_sName.c_str(), name)) return i;
    return nullptr;
}

void CStatistics::SessionClosed(int session) {
    const DWORD key = static_cast<DWORD>(session + 1);
    // Only a running timer gets a new exit text, so closing a session twice keeps the time of the
    // first close.
    if (auto* timer = static_cast<CStatisticsItem_Timer*>(FindItem(key, "Connect Time", 2)); timer && timer->m_bRunning) {
        timer->m_sIdleText = exited_text();
        timer->Reset();
    }
    for (const char* name : {"SSL In Use", "SSH In Use"})
        if (auto* item = static_cast<CStatisticsItem_Const*>(FindItem(key, name, 0))) item->m_sValue = "N/A";
    // Resetting drops the counts, so the next connection's averages start from zero; items the
    // device does not have are skipped.
    for (const char* name : {"Barcode Scans", "MSR Scans", "RFID Scans", "Transactions"})
        if (CStatisticsItem* item = FindItem(key, name, 3)) item->Reset();
}

int CStatistics::SendItem(int socket, BYTE* datagram, const char* name, const char* value) {
    LogLine(0, STATS_LOG_MASK, "Stat: '%s' Value: '%s'", name, value);
    if (m_nAgent == 0) {
        m_bBusy = false;
        return 0;
    }
    // m_nPassSequence is fixed for the whole pass, so all its datagrams carry the same number.
    Build_stats_datagram(datagram, m_DeviceMac, m_nPassSequence, name, value,
                         m_sDeviceId.c_str());
    // Success means that the socket took the datagram, not that the agent received it.
    return SocketSendTo(socket, datagram, STATS_DATAGRAM_SIZE, m_nAgent, m_nAgentPort) >= 0 ? 1 : 0;
}

// Uses the same due time as SendRealTimeStats, so a caller that waits this long finds the pass
// due. Returns -1 with no list and 0 when a pass is due now.
std::int64_t CStatistics::MillisecondsToNextSend() const {
    if (!m_pItems) return -1;
    if (m_bForceNext) return 0;
    // The configured interval replaces the kept one at the next send.
    const std::uint64_t interval =
        pConfig && pConfig->StatisticsInterval != 0 ? static_cast<std::uint64_t>(pConfig->StatisticsInterval) * 1000
                                                    : m_nSendInterval;
    const std::uint64_t now = GetTickCount64();
    const std::uint64_t due = m_nLastSendTick + interval;
    return due <= now ? 0 : static_cast<std::int64_t>(due - now);
}

// Returns 1 when a pass was completed or none is due, and 0 when there is no list or the pass
// ended early. A caller cannot tell a completed pass from a skipped one by the result.
int CStatistics::SendRealTimeStats() {
    if (!m_pItems) return 0;
    const bool interval_configured = pConfig && pConfig->StatisticsInterval != 0;
    if (interval_configured) m_nSendInterval = static_cast<DWORD>(pConfig->StatisticsInterval) * 1000;
    const std::uint64_t now = GetTickCount64();
    // The busy flag turns away a call made from inside a running pass. A forced request stays set
    // then, and is served by the next call.
    if ((!m_bForceNext && now - m_nLastSendTick < m_nSendInterval) || m_bBusy) return 1;
    m_bBusy = true;
    m_bForceNext = false;
    m_bEverRun = true;
    // Stored before the work is done, so a pass that fails also waits for the interval instead of
    // being retried at every poll.
    m_nLastSendTick = now;

    // The values of this pass, in list order, for the file and the agent.
    std::vector<std::pair<std::string, std::string>> values;
    for (CStatisticsItem* item = m_pItems; item; item = item->m_pNext) {
        const bool connect_time = item->Kind() == 2 && Equal_no_case(item->m_sName.c_str(), "Connect Time");
        // Items of a session that is not connected are left out, except its "Connect Time", which
        // still tells when the session ended.
        if (!connect_time && !is_connected(*this, item->m_nKey)) continue;
        item->BeforeFormat();
        // The buffer has the size of the datagram's value field, so the file and the agent get the
        // same text, cut at the same place.
        char value[DG_VALUE_SIZE];
        item->FormatValue(value, sizeof value);
        // A session that has not been connected since the start has nothing to report.
        if (connect_time && std::strcmp(value, "Not Connected") == 0) continue;
        values.emplace_back(item_report_name(*item), value);
    }
    // The file is made before the agent's settings are looked at, so it is kept up to date even
    // where no agent can be reached.
    std::string file;
    for (const auto& [name, value] : values) file += name + "=" + value + "\n";
    // Written and synced by the write-behind thread while it runs: the
    // disk's wait stays off the idle pass.
    ReplaceFileBehind(JoinPath(Connection_config_folder(), REAL_TIME_STATS_FILE), std::move(file),
                      [](const std::string& path, int error) {
                          LogLine(3, STATS_LOG_MASK, "%s could not be written (error %d).", path.c_str(), error);
                      });

    // The common way out once the file is queued: closes what was opened and clears the busy flag,
    // without which no later pass would run. A retry of 0 keeps the current interval.
    auto fail = [&](CPropertyFile* store, int socket, const char* line, DWORD level, DWORD retry) {
        if (line) LogLine(level, STATS_LOG_MASK, "%s", line);
        if (retry) m_nSendInterval = retry;
        if (socket != INVALID_SOCKET) SocketClose(socket);
        if (store) PropertyFileDestroy(store);
        m_bBusy = false;
        return 0;
    };
    CPropertyFile* store = PropertyFileCreate();
    if (!store || PropertyFileLoad(store, nullptr, false) != 0)
        return fail(store, INVALID_SOCKET, "Stats disabled - Vantrell not in use", 0, RETRY_INTERVAL_MS);
    // An interval from the configuration wins over the property file. A missing or malformed
    // property leaves the last interval in use, while 0 ends the pass and has the file looked at
    // again after a minute.
    if (!interval_configured) {
        if (std::optional<DWORD> interval = read_seconds(store, u"RealTimeStatsInterval", 0)) m_nSendInterval = *interval;
        if (m_nSendInterval == 0)
            return fail(store, INVALID_SOCKET, "Real-time stats disabled (RealTimeStatsInterval is 0)", 0,
                        RETRY_INTERVAL_MS);
    }
    const std::optional<std::string> agent = read_property(store, u"AgentAddress", 199);
    if (!agent) return fail(store, INVALID_SOCKET, "cannot get Agent for Stats", 3, 0);
    m_sAgentAddress = *agent;
    if (!Parse_agent_address(m_sAgentAddress, &m_nAgent)) {
        // Clears the address of an earlier pass, so that SendItem cannot go on using it.
        m_nAgent = 0;
        LogLine(3, STATS_LOG_MASK, "Stats agent address \"%s\" is not a unicast IPv4 address; nothing sent.",
                m_sAgentAddress.c_str());
        return fail(store, INVALID_SOCKET, nullptr, 0, 0);
    }
    std::optional<std::string> id = read_property(store, u"e.guid", 32);
    // "DeviceID" is read only when "e.guid" is missing. Both are cut to 32 bytes, which is what
    // the ID field holds besides its NUL.
    if (!id) id = read_property(store, u"DeviceID", 32);
    if (!id) return fail(store, INVALID_SOCKET, "cannot get GUID for Stats", 3, 0);
    m_sDeviceId = *id;
    if (Get_mac_address(m_DeviceMac, 6) != 0) return fail(store, INVALID_SOCKET, "cannot get MAC for Stats", 3, 0);
    const int socket = SocketCreateDatagram();
    if (socket == INVALID_SOCKET) return fail(store, INVALID_SOCKET, "cannot open Stats sock", 3, 0);
    ++m_nSocketsOpened;
    // With a non-blocking socket a full send buffer ends the pass instead of stalling the caller.
    if (!SocketSetNonBlocking(socket, true)) return fail(store, socket, "cannot set non-block on Stats sock", 3, 0);

    LogLine(0, STATS_LOG_MASK, "Sending Stats to %s, guid=%s", m_sAgentAddress.c_str(), m_sDeviceId.c_str());
    // The number is taken only once the socket is ready, so passes that fail earlier do not use up
    // 0, which selects the pass that runs FirstPassSync.
    const std::uint16_t sequence = m_nPassSequence = g_sequence++;
    BYTE datagram[STATS_DATAGRAM_SIZE] = {};
    for (const auto& [name, value] : values)
        if (!SendItem(socket, datagram, name.c_str(), value.c_str()))
            return fail(store, socket, "Stats send failed; the pass ends.", 3, 0);
    if (sequence == 0) FirstPassSync(store, socket, datagram);
    SocketClose(socket);
    PropertyFileDestroy(store);
    m_bBusy = false;
    return 1;
}

// Runs after the values have been sent: announces the package when its name is new, fills in
// missing settings in the store, and takes over the averaging times found there. The caller still
// owns the store and the socket.
void CStatistics::FirstPassSync(CPropertyFile* store, int socket, BYTE* datagram) {
    // A package file beside the program's folder names the session-monitor
    // package the agent should know about.
    const std::string folder = GetExecutableFolder();
    const std::string folder_name = PathFileName(folder);
    if (!folder_name.empty() && (FileExists(folder + ".PMF") || FileExists(folder + ".ctl"))) {
        const std::optional<std::string> known = read_property(store, u"e.SessionMonitor", 383);
        // The name is sent only when it differs from the stored one, ignoring case, and is then
        // remembered in the store so that it is not announced again.
        if (!known || !Equal_no_case(known->c_str(), folder_name.c_str())) {
            SendItem(socket, datagram, "e.SessionMonitor", folder_name.c_str());
            store->SetValue(u"e.SessionMonitor", Utf8ToUtf16(folder_name).c_str());
        }
    }
    const bool interval_configured = pConfig && pConfig->StatisticsInterval != 0;
    if (!interval_configured && !store->Find(u"RealTimeStatsInterval"))
        set_seconds(store, u"RealTimeStatsInterval", m_nSendInterval);
    const DWORD old_window = m_nAverageWindow;
    const DWORD old_display = m_nAverageDisplay;
    // Below 1 s a window leaves its 200 buckets no width at all.
    if (std::optional<DWORD> window = read_seconds(store, u"Telnet.Average Time Total", 1))
        m_nAverageWindow = *window;
    else if (!store->Find(u"Telnet.Average Time Total"))
        set_seconds(store, u"Telnet.Average Time Total", m_nAverageWindow);
    // A malformed value gives nullopt just as a missing one does. The second lookup makes sure
    // that the default is written only when the property is missing, so existing text is not
    // overwritten.
    if (std::optional<DWORD> display = read_seconds(store, u"Telnet.Average Time Display", 1))
        m_nAverageDisplay = *display;
    else if (!store->Find(u"Telnet.Average Time Display"))
        set_seconds(store, u"Telnet.Average Time Display", m_nAverageDisplay);
    if (store->IsChanged()) store->Save(nullptr);
    // The items were built with the earlier times, so a change has to be carried to each average.
    // The bucket count of 0 keeps the present buckets; counts are lost only where the bucket width
    // changes.
    if (m_nAverageWindow != old_window || m_nAverageDisplay != old_display)
        for (CStatisticsItem* item = m_pItems; item; item = item->m_pNext)
            if (item->Kind() == 3)
                static_cast<CStatisticsItem_Average*>(item)->Reconfigure(m_nAverageWindow, m_nAverageDisplay, 0);
}

// ---- Entry points of the rest of the program ----------------------------------

std::int64_t StatsMillisecondsToNextSend() {
    // -1 tells the caller that no pass is to be waited for, the same answer as for an empty list.
    if (Shutting_down || !g_pStatistics) return -1;
    return g_pStatistics->MillisecondsToNextSend();
}

void StatsPoll() {
    if (Shutting_down || !g_pStatistics) return;
    g_pStatistics->SendRealTimeStats();
}

namespace {
void count(int session, const char* name) {
    // Events without a session carry a negative index and are dropped; an index beyond the table
    // simply finds no item.
    if (!g_pStatistics || session < 0) return;
    if (auto* item = static_cast<CStatisticsItem_Average*>(
            g_pStatistics->FindItem(static_cast<DWORD>(session + 1), name, 3)))
        item->Count();
}
}  // namespace

void StatsCountBarcodeScan(int session) { count(session, "Barcode Scans"); }
void StatsCountMsrScan(int session) { count(session, "MSR Scans"); }
void StatsCountRfidScan(int session) { count(session, "RFID Scans"); }
void StatsCountTransaction(int session) { count(session, "Transactions"); }

void Stats_session_closed(int session) {
    if (!g_pStatistics) return;
    g_pStatistics->SessionClosed(session);
    // Forcing the pass reports the time of exit at once instead of at the next interval.
    g_pStatistics->m_bForceNext = true;
    g_pStatistics->SendRealTimeStats();
}

void Stats_session_connected(int session, int ssl_mode, bool ssh, bool private_key, bool tunnel) {
    if (!g_pStatistics) return;
    // Clears what a previous connection left behind. The pass this forces goes out before the new
    // values are set, so those wait for the next due pass.
    Stats_session_closed(session);
    const DWORD key = static_cast<DWORD>(session + 1);
    if (auto* timer = static_cast<CStatisticsItem_Timer*>(g_pStatistics->FindItem(key, "Connect Time", 2)))
        timer->Start();
    if (auto* ssl = static_cast<CStatisticsItem_Const*>(g_pStatistics->FindItem(key, "SSL In Use", 0)))
        ssl->m_sValue = ssl_mode == 1 ? "Yes (No Verification)" : ssl_mode == 2 ? "Yes (With Verification)" : "No";
    if (auto* item = static_cast<CStatisticsItem_Const*>(g_pStatistics->FindItem(key, "SSH In Use", 0))) {
        // The tunnel and private key flags count only when SSH is in use.
        if (!ssh) item->m_sValue = "No";
        else if (tunnel) item->m_sValue = private_key ? "Yes (Tunnel with Private Key)" : "Yes (Tunnel)";
        else item->m_sValue = private_key ? "Yes (Login with Private Key)" : "Yes (Login)";
    }
}

void Reset_statistics() {
    // The destructor may still send a last pass, which takes a number from g_sequence, so the
    // counter is cleared only afterwards. The next list then starts at 0 and runs FirstPassSync
    // again.
    delete g_pStatistics;
    g_pStatistics = nullptr;
    g_sequence = 0;
}
