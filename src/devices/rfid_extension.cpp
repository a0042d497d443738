/*
 * Runs an RFID reader module and turns the tags it reports into scan input. Tag records posted by
 * the module are checked, copied into the wrapper's table and handed on by RfidDoWork, at most one
 * per call, as text built from the configuration. The same call looks for the reader, follows the
 * trigger and steps the deadlines, so it has to be called again and again. Hot keys and host
 * commands start, stop and clear through the same few functions, and progress comes back as status
 * codes shown as notices. The global wrapper pointer is null until a module has been bound and
 * configured.
 */
#include "devices/rfid_extension.h"

#include "devices/device_extension.h"
#include "devices/rfid_host_command.h"
#include "devices/scan_entry.h"
#include "devices/scanner_extension.h"
#include "foundation/data_edit_rules.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/text_kit.h"
#include "session/emulation_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "session/terminal_window_messages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

CRfidExtensionInterface* g_pRfidExtensionInterface = nullptr;

namespace {

constexpr DWORD RFID_LOG_MASK = LOG_EXTENSIONS;
// Stands for no further poll, as opposed to a deadline of 0, which means the reader has not been
// looked for yet.
constexpr DWORD POLL_NEVER = 0xFFFFFFFF;
// A removable reader is asked again this often whether it is there.
constexpr DWORD POLL_INTERVAL_MS = 2000;
// The module's trigger key list is read at most this far (its end may be
// missing).
constexpr std::size_t TRIGGER_KEY_LIMIT = 256;
// Room for the tag rules to grow the text.
constexpr int RULE_ROOM = 4096;

// Status codes the reader reports (and the program posts itself).
enum RfidStatus : int {
    STATUS_NOT_DETECTED = 0,
    STATUS_DETECTED = 1,
    STATUS_DETECTING = 3,
    STATUS_ENABLING = 4,
    STATUS_ENABLED = 5,
    STATUS_ENABLE_ERROR = 6,
    STATUS_DISABLED = 7,
    STATUS_TIMED_OUT = 8,
    STATUS_CLEARED = 9,
    STATUS_QUEUE_EMPTY = 10,
    STATUS_QUEUE_ONE = 11,
    // The one code that carries a count, the number of tags waiting.
    STATUS_QUEUE_MANY = 12,
};

// The poll's deadline, the queue count last seen and the field a read fills;
// Reset_rfid_extension puts them back whole.
struct RfidState {
    DWORD poll_deadline = 0;
    // Holds 0 or 1, whether the reader was there at the last poll, so that a status is posted only
    // when that changes.
    int last_available = 0;
    int field_length = 0;
    int field_row = 0;
    int field_column = 0;
};
RfidState rfid_state;

// The configuration under the names of what its fields do.
const TerminalConfig& config() { return *pConfig; }
// This and the accessors below answer false or 0 without a configuration; config() has no such
// check and needs pConfig to be set.
bool enabled() { return pConfig && pConfig->RfidEnabled; }
bool trigger_mode() { return pConfig && pConfig->RfidOption4; }
WORD scan_timeout_seconds() { return pConfig ? pConfig->RfidOption5 : 0; }
// With 1, waiting tags follow one another without a pause. With other values the rest wait after
// each delivered tag, and 2 also lets a newly entered field fetch the next one.
BYTE delivery_mode() { return pConfig ? pConfig->RfidCursorFieldMode : 0; }
BYTE hex_format() { return pConfig ? pConfig->RfidOption10 : 0; }
// 1 empties the table when the device is opened, 2 when reading begins, and any value but 0 also
// when the device is closed.
BYTE clear_policy() { return pConfig ? pConfig->RfidOption11 : 0; }
WORD read_interval_ms() { return pConfig ? pConfig->RfidIntervalMs : 0; }
WORD scanner_hold_off_ms() { return pConfig ? pConfig->RfidOption18 : 0; }
bool include_user_data() { return pConfig && pConfig->RfidConfigureValue4; }
BYTE user_data_join() { return pConfig ? pConfig->RfidOption21 : 0; }

// A deadline `ms` from now; never 0, which means "not armed".
DWORD deadline_in(DWORD ms) {
    // The tick count wraps: 4,294,967,196 plus 100 gives 0, which would read as not armed, so 1 is
    // returned instead.
    const DWORD at = GetTickCount() + ms;
    return at ? at : 1;
}
// The signed difference stays right across the wrap: with a deadline of 0xFFFFFFF0 and a tick
// count of 0x10 it is 32, so the deadline has passed. This holds for deadlines less than 2^31 ms
// away, about 24 days.
bool passed(DWORD deadline) { return static_cast<std::int32_t>(GetTickCount() - deadline) >= 0; }

bool scanner_loaded() { return g_pScannerExtensionInterface != nullptr; }

void post_status(int code, long count = 0) {
    ScannerHost& host = Scanner_host();
    // Without a window to post to the status is shown at once.
    if (!host.Post_message(host.Terminal_window(), WM_KELVARACE_RFID_STATUS, static_cast<std::uintptr_t>(code),
                           count))
        RfidHandleStatus(static_cast<std::uintptr_t>(code), count);
}

// Handlers that run in here may replace or remove the wrapper, so a caller must read
// g_pRfidExtensionInterface again before it uses the reader further.
void let_messages_through() { Scanner_host().Wait_one_ms(0); }

void post_pending_status(std::size_t pending) {
    if (pending == 0) post_status(STATUS_QUEUE_EMPTY);
    else if (pending == 1) post_status(STATUS_QUEUE_ONE);
    else post_status(STATUS_QUEUE_MANY, static_cast<long>(pending));
}

template <typename Fn>
void bind(Fn& slot, void* address) {
    // A missing export leaves a null slot, which bind_rfid either refuses or leaves for the
    // callers to check.
    slot = reinterpret_cast<Fn>(address);
}

// The bytes 0A FF become "0AFF" in format 0, "0A FF" in 1, "0aff" in 2 and "0a ff" in 3. The space
// goes before each byte but the first, so none trails.
void append_bytes(std::string& out, const std::uint8_t* bytes, std::size_t n) {
    const BYTE format = hex_format();
    const bool lower = format == 2 || format == 3;
    const bool spaced = format == 1 || format == 3;
    char pair[3];
    for (std::size_t i = 0; i < n; ++i) {
        if (i && spaced) out.push_back(' ');
        std::snprintf(pair, sizeof pair, lower ? "%02x" : "%02X", bytes[i]);
        out += pair;
    }
}

// The session's own screen shows (not diagnostics, test mode or the
// network-wait screen): only then do the tag rules apply.
bool session_display_active() {
    return Modal_state != MODAL_DIAGNOSTICS && Modal_state != MODAL_TEST_MODE && Modal_state != MODAL_NETWORK_WAIT;
}

void send_answer(int session, const std::string& answer) {
    Session_emulation(session).Send_macro(session, reinterpret_cast<const BYTE*>(answer.data()),
                                          static_cast<int>(answer.size()));
}

}  // namespace

// ---- The wrapper

CTelnetExtensionInterface* CRfidExtensionInterface::Create() { return new (std::nothrow) CRfidExtensionInterface(); }

// The module is shut down only if its initialisation succeeded, and the global is cleared so that
// the free functions below find no reader.
CRfidExtensionInterface::~CRfidExtensionInterface() {
    if (m_bInitialized && m_pfnShutdown) m_pfnShutdown();
    m_bInitialized = false;
    if (g_pRfidExtensionInterface == this) g_pRfidExtensionInterface = nullptr;
}

bool CRfidExtensionInterface::Initialize(HMODULE module, bool owns) {
    if (!CTelnetExtensionInterface::Initialize(module, owns)) return false;
    return bind_rfid();
}

bool CRfidExtensionInterface::Load(const char16_t* path) {
    if (!CTelnetExtensionInterface::Load(path)) return false;
    return bind_rfid();
}

RfidConfigureBlock CRfidExtensionInterface::configure_block() const {
    RfidConfigureBlock block{};
    block.size = sizeof block;
    // Without a configuration the module gets a block of zeros with just its size filled in.
    if (!pConfig) return block;
    block.config1 = config().RfidConfigureValue1;
    block.max_tags = config().RfidMaxTags;
    block.value_a = config().RfidConfigureValue3;
    block.user_data = config().RfidConfigureValue4;
    block.value_s = config().RfidConfigureValue5;
    return block;
}

bool CRfidExtensionInterface::bind_rfid() {
    bind(m_pfnInitialize, BindExport(RFID_EXPORT_INITIALIZE));
    bind(m_pfnShutdown, BindExport(RFID_EXPORT_SHUTDOWN));
    bind(m_pfnConfigure, BindExport(RFID_EXPORT_CONFIGURE));
    bind(m_pfnIsDeviceAvailable, BindExport(RFID_EXPORT_IS_DEVICE_AVAILABLE));
    bind(m_pfnIsDeviceRemoveable, BindExport(RFID_EXPORT_IS_DEVICE_REMOVEABLE));
    bind(m_pfnOpenDevice, BindExport(RFID_EXPORT_OPEN_DEVICE));
    bind(m_pfnCloseDevice, BindExport(RFID_EXPORT_CLOSE_DEVICE));
    bind(m_pfnBeginScanning, BindExport(RFID_EXPORT_BEGIN_SCANNING));
    bind(m_pfnBeginScanningWithMask, BindExport(RFID_EXPORT_BEGIN_SCANNING_WITH_MASK));
    bind(m_pfnEndScanning, BindExport(RFID_EXPORT_END_SCANNING));
    bind(m_pfnClearAllEntries, BindExport(RFID_EXPORT_CLEAR_ALL_ENTRIES));
    bind(m_pfnIsTriggerActive, BindExport(RFID_EXPORT_IS_TRIGGER_ACTIVE));
    bind(m_pfnGetTriggerKeyList, BindExport(RFID_EXPORT_GET_TRIGGER_KEY_LIST));
    bind(m_pfnGetLastError, BindExport(RFID_EXPORT_GET_LAST_ERROR));
    bind(m_pfnGetErrorMessage, BindExport(RFID_EXPORT_GET_ERROR_MESSAGE));
    bind(m_pfnDoWork, BindExport(RFID_EXPORT_DO_WORK));
    // These eleven are called elsewhere mostly without a null check, which is why one missing
    // refuses the module. The trigger, error and work entry points are optional and need a check
    // at each use.
    if (!m_pfnInitialize || !m_pfnShutdown || !m_pfnConfigure || !m_pfnIsDeviceAvailable ||
        !m_pfnIsDeviceRemoveable || !m_pfnOpenDevice || !m_pfnCloseDevice || !m_pfnBeginScanning ||
        !m_pfnBeginScanningWithMask || !m_pfnEndScanning || !m_pfnClearAllEntries) {
        LogLine(3, RFID_LOG_MASK, "RFID module lacks a required entry point");
        return false;
    }
    // The services are handed over before the module's initialisation, so that they are already in
    // place when it runs.
    Hand_host_services_to_module(GetModule());
    // A repeated bind looks the entry points up again but leaves a module that is already running
    // as it is.
    if (!m_bInitialized) {
        m_bInitialized =
            m_pfnInitialize(Scanner_host().Terminal_window(), WM_KELVARACE_RFID_TAG, WM_KELVARACE_RFID_STATUS) != 0;
        const RfidConfigureBlock block = configure_block();
        if (!m_bInitialized || !m_pfnConfigure(&block)) {
            LogLine(3, RFID_LOG_MASK, "RFID module failed to initialize or configure");
            // A module that initialised but refused its configuration is shut down here; the flag
            // then keeps the destructor from doing it a second time.
            if (m_bInitialized) m_pfnShutdown();
            m_bInitialized = false;
            return false;
        }
    }
    // The list is kept by pointer and not copied, so it has to stay valid while the wrapper may
    // look keys up in it.
    if (m_pfnGetTriggerKeyList) m_pTriggerKeys = m_pfnGetTriggerKeyList();
    g_pRfidExtensionInterface = this;
    return true;
}

bool CRfidExtensionInterface::Configure() {
    if (!m_pfnConfigure) return false;
    const RfidConfigureBlock block = configure_block();
    return m_pfnConfigure(&block) != 0;
}

bool CRfidExtensionInterface::IsTriggerKey(std::uint32_t key) const {
    if (!m_bDeviceOpen || !m_pTriggerKeys) return false;
    // A zero ends the list, so key 0 can't match. While the device is closed no key counts as a
    // trigger.
    for (std::size_t i = 0; i < TRIGGER_KEY_LIMIT && m_pTriggerKeys[i]; ++i)
        if (m_pTriggerKeys[i] == key) return true;
    return false;
}

// A press while the device is closed is not remembered, so opening it later does not start a read
// by itself.
void CRfidExtensionInterface::SetTriggerState(bool pressed) { m_bTriggerHeld = m_bDeviceOpen && pressed; }

void CRfidExtensionInterface::AddTagData(std::vector<std::uint8_t> record) {
    if (pConfig && config().RfidTagSound) Screen().PlayScanBeep();
    const std::uint32_t wanted = pConfig ? config().RfidMaxTags : 0;
    // The capacity follows the configuration upwards only: after 100, a setting of 50 leaves it at
    // 100.
    if (wanted > m_nCapacity) m_nCapacity = wanted;
    // Delivered tags stay in the table until the last one has gone out, so they count against the
    // capacity too.
    if (m_Tags.size() >= m_nCapacity) {
        LogLine(1, RFID_LOG_MASK, "RFID tag table full (%u tags): tag dropped", static_cast<unsigned>(m_nCapacity));
        return;
    }
    m_Tags.push_back(std::move(record));
    // While tags are being held back, each new one updates the notice of how many wait.
    if (m_bAnnounce) post_pending_status(Pending());
}

bool CRfidExtensionInterface::OpenDevice() {
    if (m_bDeviceOpen) return true;
    if (clear_policy() == 1) ClearTable();
    m_bDeviceOpen = m_pfnOpenDevice() != 0;
    return m_bDeviceOpen;
}

bool CRfidExtensionInterface::BeginReading() {
    if (!m_bDeviceOpen) return false;
    if (m_bScanning) return true;
    if (clear_policy() == 2) ClearTable();
    // A fresh start lets the next tag out at once. When the read interval was armed, RfidDoWork
    // cleared the flag at that point, and a tag delivered since may have set it again; that is
    // kept.
    if (m_dwReadInterval == 0) m_bAnnounce = false;
    // A mask of 0 bits means no filter, and the module is started without one.
    m_bScanning = (m_Mask.length_bits ? m_pfnBeginScanningWithMask(&m_Mask) : m_pfnBeginScanning()) != 0;
    // Disarmed only now, because the announce decision above still needs the old value.
    m_dwReadInterval = 0;
    // Arms the delay after which RfidDoWork changes the scanner's state; EndReading cancels it.
    if (m_bScanning && scanner_loaded() && scanner_hold_off_ms() != 0)
        m_dwScannerHoldOff = deadline_in(scanner_hold_off_ms());
    return m_bScanning;
}

void CRfidExtensionInterface::EndReading() {
    // Cleared even when nothing is being read: letting the trigger go must also cancel an interval
    // still running, so that the next pull begins anew.
    m_dwReadInterval = 0;
    if (!m_bScanning) return;
    if (scanner_loaded() && scanner_hold_off_ms() != 0) {
        m_dwScannerHoldOff = 0;
        SetScannerState(2, 0);
    }
    m_pfnEndScanning();
    m_bScanning = false;
}

void CRfidExtensionInterface::CloseDevice() {
    if (!m_bDeviceOpen) return;
    // Reading ends before the device is closed, and EndReading also puts the scanner's state back
    // if a hold-off is configured.
    EndReading();
    m_pfnCloseDevice();
    m_bDeviceOpen = false;
    m_bTriggerHeld = false;
    m_dwScanTimeout = 0;
    m_dwReadInterval = 0;
    if (clear_policy() != 0) ClearTable();
    // The scanner is turned on again only if RfidStart turned it off for trigger mode.
    if (m_bScannerTurnedOff) {
        m_bScannerTurnedOff = false;
        Turn_scanner_on(0);
    }
}

// Empties the program's table and the module's own entries together. The read index must go back
// to 0 with the table, and dropping the announce flag lets the next tag be delivered instead of
// merely counted.
void CRfidExtensionInterface::ClearTable() {
    m_Tags.clear();
    m_nReadIndex = 0;
    m_bAnnounce = false;
    m_pfnClearAllEntries();
}

void CRfidExtensionInterface::SetMask(const RfidFilterMask& mask) {
    // An unchanged mask must not interrupt a running read.
    if (std::memcmp(&mask, &m_Mask, sizeof mask) == 0) return;
    m_Mask = mask;
    // The module gets the mask only when scanning begins, so a running read is restarted. With
    // clear policy 2 that restart also empties the table.
    if (m_bScanning) {
        EndReading();
        BeginReading();
    }
}

// ---- Operations

bool RfidStart() {
    // False means nothing was attempted: no reader, RFID switched off, or the device already open.
    // A failed open still returns true and is reported as a status.
    CRfidExtensionInterface* r = g_pRfidExtensionInterface;
    if (!r || !enabled() || r->m_bDeviceOpen) return false;
    r->m_dwScanTimeout = 0;
    r->m_dwReadInterval = 0;
    // Trigger mode needs a trigger to read from.
    if (trigger_mode() && !r->m_pfnIsTriggerActive && !r->m_pTriggerKeys) pConfig->RfidOption4 = 0;
    post_status(STATUS_ENABLING);
    // Gives the notice just posted a chance to show before the device is opened.
    let_messages_through();
    if (g_pRfidExtensionInterface != r) return true;
    if (r->OpenDevice()) {
        if (!trigger_mode()) {
            r->BeginReading();
        } else {
            // In trigger mode the device is only opened here; RfidDoWork begins the reading once
            // it sees the trigger.
            r->m_bScannerTurnedOff = true;
            Turn_scanner_off(0);
        }
        // A setting of 30 gives a deadline 30,000 ms away; 0 leaves the device open without a
        // limit.
        if (scan_timeout_seconds() != 0) r->m_dwScanTimeout = deadline_in(scan_timeout_seconds() * 1000u);
        post_status(STATUS_ENABLED);
    } else {
        post_status(STATUS_ENABLE_ERROR);
    }
    return true;
}

bool RfidStop() {
    CRfidExtensionInterface* r = g_pRfidExtensionInterface;
    if (!r || !r->m_bDeviceOpen) return false;
    r->m_dwScanTimeout = 0;
    r->m_dwReadInterval = 0;
    post_status(STATUS_DISABLED);
    r->EndReading();
    r->CloseDevice();
    return true;
}

bool RfidClearTags() {
    CRfidExtensionInterface* r = g_pRfidExtensionInterface;
    if (!r) return false;
    post_status(STATUS_CLEARED);
    r->ClearTable();
    return true;
}

// Builds the text to be typed for one record: hex digits first, then the replace rules, then
// trimming, then the affixes. An identifier E2 00 with user data 41 gives "E20041" in neither
// order but "E200", a line feed and "41" with format 0 and join 1. An unlisted join value leaves
// the identifier alone.
std::string Rfid_tag_text(const std::vector<std::uint8_t>& record) {
    if (record.size() < RFID_TAG_USER_DATA) return {};
    const std::size_t id_length = std::min<std::size_t>(record[RFID_TAG_ID_LENGTH], RFID_TAG_ID_LIMIT);
    const std::size_t user_length =
        std::min<std::size_t>(record[RFID_TAG_USER_LENGTH], record.size() - RFID_TAG_USER_DATA);
    std::string id;
    append_bytes(id, record.data() + RFID_TAG_ID, id_length);
    std::string text = id;
    if (user_length != 0 && include_user_data()) {
        std::string user;
        append_bytes(user, record.data() + RFID_TAG_USER_DATA, user_length);
        switch (user_data_join()) {
        case 0: text = user; break;
        case 1: text = id + "\n" + user; break;
        case 2: text = id + "\t" + user; break;
        case 3: text = user + "\n" + id; break;
        case 4: text = user + "\t" + id; break;
        default: break;
        }
    }
    // Without a configuration or the session's own screen, the plain hex text goes out with no
    // rules, trimming or affixes.
    if (!pConfig || !session_display_active()) return text;
    const TerminalConfig& c = config();
    // The rules may grow the text; the buffer keeps one byte for a terminator.
    const int capacity = static_cast<int>(text.size()) + RULE_ROOM;
    std::vector<BYTE> buffer(static_cast<std::size_t>(capacity) + 1, 0);
    std::memcpy(buffer.data(), text.data(), text.size());
    // Both lengths come from single bytes, so each part has at most 255 * 3 - 1 = 764 characters
    // and the joined text at most 1,529, which fits a WORD.
    WORD length = static_cast<WORD>(text.size());
    Terminal().Apply_scan_replace_rules(c.RfidDataRules, RFID_SCAN_IDENTIFIER, buffer.data(), &length, capacity);
    text.assign(reinterpret_cast<const char*>(buffer.data()), std::min<int>(length, capacity));
    // The front is cut first and the end from what is left, each cut limited to the remaining
    // text: "E200" with 3 and 2 becomes "0" and then empty. The affixes are added even then.
    text.erase(0, std::min<std::size_t>(c.RfidFormatOption12, text.size()));
    text.erase(text.size() - std::min<std::size_t>(c.RfidFormatOption13, text.size()));
    // Affix lengths are cut to their 20-character fields.
    const std::size_t prefix = std::min<std::size_t>(c.RfidPrefixLength, sizeof c.RfidPrefix);
    const std::size_t suffix = std::min<std::size_t>(c.RfidSuffixLength, sizeof c.RfidSuffix);
    return std::string(c.RfidPrefix, prefix) + text + std::string(c.RfidSuffix, suffix);
}

// Does one pass and returns 1 if a tag was delivered. A field length of 0 is a plain pass; any
// other value asks for a tag that fits a field of that length, even while tags are held back.
int RfidDoWork(int field_length) {
    CRfidExtensionInterface* r = g_pRfidExtensionInterface;
    if (!r) return 0;
    if (!enabled()) {
        // The last seen presence also tells whether there is something to stop, so this runs once
        // after switching off. The deadline of 0 makes a later switching on look for the reader
        // afresh.
        if (rfid_state.last_available) {
            rfid_state.poll_deadline = 0;
            rfid_state.last_available = 0;
            RfidStop();
        }
        return 0;
    }
    int delivered = 0;
    if ((!r->m_bAnnounce || field_length != 0) && r->m_nReadIndex < r->m_Tags.size()) {
        // Set before delivery, so that one tag goes out and the rest wait for a field, a new read
        // or the trigger.
        if (delivery_mode() != 1) r->m_bAnnounce = true;
        const std::string text = Rfid_tag_text(r->m_Tags[r->m_nReadIndex]);
        // A text longer than the field stays at the head of the queue: 24 characters are not put
        // into a field of 20.
        if (field_length == 0 || static_cast<std::size_t>(field_length) >= text.size()) {
            if (++r->m_nReadIndex == r->m_Tags.size()) {
                r->m_Tags.clear();
                r->m_nReadIndex = 0;
            }
            LogScanData(1, RFID_LOG_MASK, "RFID tag delivered:", RFID_SCAN_SYMBOLOGY, text.size());
            ProcessScanData(text.data(), static_cast<int>(text.size()), RFID_SCAN_SYMBOLOGY);
            delivered = 1;
            if (r->m_bAnnounce) {
                // Counted before messages run, since the wrapper may be gone afterwards.
                const std::size_t pending = r->Pending();
                let_messages_through();
                post_pending_status(pending);
            }
            // Pumping messages may have unloaded the reader.
            r = g_pRfidExtensionInterface;
            if (!r) return delivered;
        }
    }
    if (rfid_state.poll_deadline != POLL_NEVER && (rfid_state.poll_deadline == 0 || passed(rfid_state.poll_deadline))) {
        const bool first = rfid_state.poll_deadline == 0;
        // Set before messages run, so that a nested call does not begin a second detection.
        rfid_state.poll_deadline = POLL_NEVER;
        if (first) {
            post_status(STATUS_DETECTING);
            let_messages_through();
            r = g_pRfidExtensionInterface;
            if (!r) return delivered;
        }
        // Reduced to 0 or 1, so that a module answering with different non-zero values does not
        // look like a change.
        const int available = r->m_pfnIsDeviceAvailable() ? 1 : 0;
        if (available != rfid_state.last_available) {
            rfid_state.last_available = available;
            post_status(available ? STATUS_DETECTED : STATUS_NOT_DETECTED);
        }
        // A fixed reader keeps POLL_NEVER and is asked just this once; a removable one gets a new
        // deadline.
        if (r->m_pfnIsDeviceRemoveable()) rfid_state.poll_deadline = deadline_in(POLL_INTERVAL_MS);
    }
    if (r->m_bDeviceOpen) {
        bool trigger_active = false;
        if (trigger_mode()) {
            trigger_active = r->m_bTriggerHeld || (r->m_pfnIsTriggerActive && r->m_pfnIsTriggerActive());
            // Letting go ends the read. A pull reads at once if no tags wait or no interval is
            // set. Otherwise, with 500 ms, the first pass arms the interval and releases the next
            // waiting tag, and a new read begins only if the trigger is still held 500 ms later.
            if (!trigger_active) {
                r->EndReading();
            } else if (r->m_bScanning || r->Pending() == 0 || read_interval_ms() == 0) {
                r->BeginReading();
            } else if (r->m_dwReadInterval == 0) {
                r->m_dwReadInterval = deadline_in(read_interval_ms());
                r->m_bAnnounce = false;
            } else if (passed(r->m_dwReadInterval)) {
                r->BeginReading();
            }
        }
        // In trigger mode a held trigger puts the time-out off; the device closes on the first
        // pass after the trigger is let go.
        if ((!trigger_mode() || !trigger_active) && r->m_dwScanTimeout != 0 && passed(r->m_dwScanTimeout)) {
            post_status(STATUS_TIMED_OUT);
            r->m_dwScanTimeout = 0;
            r->EndReading();
            r->CloseDevice();
        }
    }
    if (scanner_loaded() && r->m_dwScannerHoldOff != 0 && passed(r->m_dwScannerHoldOff)) {
        r->m_dwScannerHoldOff = 0;
        SetScannerState(3, 0);
    }
    if (r->m_pfnDoWork) r->m_pfnDoWork();
    return delivered;
}

void RfidOnCursorField(int length, int column, int row) {
    if (!enabled() || delivery_mode() != 2) return;
    // Repeated reports of the same field must not fetch a tag each. A report of length 0 is
    // remembered as well, so coming back to the same field counts as a move.
    const bool moved =
        length != rfid_state.field_length || row != rfid_state.field_row || column != rfid_state.field_column;
    rfid_state.field_length = length;
    rfid_state.field_row = row;
    rfid_state.field_column = column;
    if (length != 0 && moved) RfidDoWork(length);
}

bool RfidHandleHotKey(UINT key, int modifier) {
    if (!pConfig) return false;
    const TerminalConfig& c = config();
    // A configured key of 0 means no key, and the modifiers must match exactly. The key counts as
    // handled even if no reader is loaded or the start fails.
    if (c.RfidStartStopKey != 0 && key == c.RfidStartStopKey && modifier == c.RfidStartStopModifiers) {
        const CRfidExtensionInterface* r = g_pRfidExtensionInterface;
        if (r && r->IsDeviceOpen()) RfidStop();
        else RfidStart();
        return true;
    }
    if (c.RfidClearKey != 0 && key == c.RfidClearKey && modifier == c.RfidClearModifiers) {
        RfidClearTags();
        return true;
    }
    return false;
}

bool Rfid_is_trigger_key(std::uint32_t key) {
    const CRfidExtensionInterface* r = g_pRfidExtensionInterface;
    return r && r->IsTriggerKey(key);
}

void RfidSetTriggerState(bool pressed) {
    if (CRfidExtensionInterface* r = g_pRfidExtensionInterface) r->SetTriggerState(pressed);
}

void Rfid_handle_tag_message(std::intptr_t lparam) {
    auto* posted = reinterpret_cast<std::uint8_t*>(lparam);
    if (!posted) return;
    // The record is the module's malloc'ed block (rfid_module.h): nothing
    // is read past it.
    const std::size_t block = malloc_usable_size(posted);
    std::vector<std::uint8_t> record;
    // A block shorter than the fixed head may not even hold the two length bytes, so this test has
    // to come before they are read.
    if (block < RFID_TAG_USER_DATA) {
        LogLine(3, RFID_LOG_MASK, "RFID tag refused: a record of %u bytes", static_cast<unsigned>(block));
    } else if (posted[RFID_TAG_ID_LENGTH] > RFID_TAG_ID_LIMIT) {
        LogLine(3, RFID_LOG_MASK, "RFID tag refused: identifier of %u bytes", posted[RFID_TAG_ID_LENGTH]);
    } else if (RFID_TAG_USER_DATA + posted[RFID_TAG_USER_LENGTH] > block) {
        LogLine(3, RFID_LOG_MASK, "RFID tag refused: %u bytes of user data past the record",
                posted[RFID_TAG_USER_LENGTH]);
    } else if (posted[RFID_TAG_ID_LENGTH] != 0) {
        // Copies the head and the stated user data only. A record with an empty identifier stays
        // uncopied and is dropped without a log line.
        record.assign(posted, posted + RFID_TAG_USER_DATA + posted[RFID_TAG_USER_LENGTH]);
    }
    // This function owns the block and frees it whether the record was taken or refused; the table
    // gets the copy.
    std::free(posted);
    CRfidExtensionInterface* r = g_pRfidExtensionInterface;
    if (!record.empty() && r) r->AddTagData(std::move(record));
}

void RfidHandleStatus(std::uintptr_t code, std::intptr_t count) {
    // Codes 0 to 11 map to messages 53 to 64, so STATUS_ENABLED, 5, shows message 58. Codes above
    // 12 show nothing.
    if (code <= STATUS_QUEUE_ONE) Terminal().Display_popup_message(53 + static_cast<int>(code));
    else if (code == STATUS_QUEUE_MANY) Terminal().Display_device_message(65, static_cast<long>(count));
}

void RfidHostCommand(int session, const BYTE* parameters, int length, BYTE final) {
    RfidCommandParameters a;
    if (!Parse_rfid_parameters(parameters, length, &a)) {
        LogLine(1, RFID_LOG_MASK, "RFID host command '%c' refused: bad parameters", final);
        return;
    }
    const int n = a.count;
    const RfidParameter& p1 = a.p[0];
    const RfidParameter& p2 = a.p[1];
    const RfidParameter& p3 = a.p[2];
    const RfidParameter& p4 = a.p[3];
    CRfidExtensionInterface* r = g_pRfidExtensionInterface;
    switch (final) {
    case 'A':
    case 'S': {
        if (!pConfig) return;
        // A and S share the code below and differ in the field they refer to. Parameters 1;7 store
        // 7 and pass it to a loaded module, while 0 or none is answered with ESC $0;7 and the
        // letter.
        BYTE& value = final == 'A' ? pConfig->RfidConfigureValue3 : pConfig->RfidConfigureValue5;
        if (p1.value == 1 && n == 2 && p2.value <= 255) {
            value = static_cast<BYTE>(p2.value);
            if (r) r->Configure();
        } else if (p1.value == 0 && n <= 1) {
            send_answer(session, FormatString("\x1b$0;%u%c", static_cast<unsigned>(value), final));
        }
        return;
    }
    case 'C':
        if (n == 0 || (n == 1 && p1.numeric)) RfidClearTags();
        return;
    case 'F':
        // Parameters 1;0 remove the mask; with a length other than 0, the start and the hex digits
        // must follow.
        if (r && n >= 2 && p1.numeric && p2.numeric && p1.value == 1 && p2.value == 0) {
            r->SetMask(RfidFilterMask{});
        } else if (r && n == 4 && p1.numeric && p2.numeric && p3.numeric && p1.value == 1 && p2.value != 0) {
            // The mask holds 16 bytes (128 bits) from a start of at most 255.
            if (p2.value > RFID_MASK_BYTES * 8 || p3.value > 255) {
                LogLine(1, RFID_LOG_MASK, "RFID mask refused: %u bits from %u", static_cast<unsigned>(p2.value),
                        static_cast<unsigned>(p3.value));
                return;
            }
            RfidFilterMask mask{};
            mask.length_bits = static_cast<std::uint8_t>(p2.value);
            mask.start = static_cast<std::uint8_t>(p3.value);
            for (std::size_t i = 0; i < p4.text.size(); ++i) {
                const int half = Hex_value(p4.text[i]);
                // Two digits make a byte, the high half first: "E28" gives E2 and then 80.
                mask.bytes[i / 2] = static_cast<std::uint8_t>(mask.bytes[i / 2] | (i % 2 ? half : half << 4));
            }
            r->SetMask(mask);
        } else if (n == 1 && p1.numeric && p1.value == 0) {
            // Without a reader the answer is the same as for no mask.
            const RfidFilterMask mask = r ? r->Mask() : RfidFilterMask{};
            if (mask.length_bits == 0) {
                send_answer(session, "\x1b$0;0F");
                return;
            }
            std::string bytes;
            char pair[3];
            // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2 bytes. With a start of 32
            // and the bytes E2 80 the answer is ESC $0;12;32;e280F.
            for (int i = 0; i < (mask.length_bits + 7) / 8; ++i) {
                std::snprintf(pair, sizeof pair, "%02x", mask.bytes[i]);
                bytes += pair;
            }
            send_answer(session, FormatString("\x1b$0;%d;%d;%sF", mask.length_bits, mask.start, bytes.c_str()));
        }
        return;
    case 'R':
        if (n != 2 || !p1.numeric || !p2.numeric) return;
        if (p1.value == 0) {
            RfidStop();
        } else if (p1.value == 1) {
            // A start from the host also switches RFID on in the live configuration, and the extra
            // pass lets the detection run before the device is opened.
            if (pConfig && !pConfig->RfidEnabled) {
                pConfig->RfidEnabled = 1;
                RfidDoWork(0);
            }
            RfidStart();
        }
        // The answer gives the state actually reached, not the one asked for, and the pointer is
        // read again because starting lets messages run.
        if (p2.value == 1) {
            r = g_pRfidExtensionInterface;
            send_answer(session, FormatString("\x1b$%dR", r && r->IsDeviceOpen() ? 1 : 0));
        }
        return;
    default:
        return;
    }
}

void Apply_rfid_config() {
    if (CRfidExtensionInterface* r = g_pRfidExtensionInterface) r->Configure();
}

// Clears the poll and field memory only, so the next pass looks for the reader again; a loaded
// wrapper and its tags are left alone.
void Reset_rfid_extension() { rfid_state = {}; }
