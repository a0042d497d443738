// The scanner wrapper and the module-level scanner operations. Every call
// into the module goes through the "ForScanner" form with the current index
// when the module exports it, else the plain form, else the documented
// default. Outside input here is what the module returns: counts, lists and
// records are bounded before use.
#include "devices/scanner_extension.h"

#include "devices/device_extension.h"
#include "devices/scan_entry.h"
#include "devices/scan_interval_queue.h"
#include "devices/scanner_symbology.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/seam_table.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "session/main_window_messages.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

// Wraps a loaded scanner module and runs the scanner for the rest of the program. Binding looks up
// the module's exports, initialises it, picks a scanner, then publishes the wrapper in this
// pointer and starts the interval thread. State requests go out through SetScannerState, and the
// module's answers come back as events that HandleScannerEvent counts and wait_for_transition
// watches. Decoded scans are fetched by GetDecodedData for the interval queue. The pointer also
// tells waiting code whether its scanner still exists, so it is cleared before a wrapper is
// removed.
CScannerExtensionInterface* g_pScannerExtensionInterface = nullptr;
bool g_bScannerPausedInBackground = false;

namespace {

// Kept outside the wrapper, so the preferred name, the event counts and the module's answers
// outlast a scanner that is unloaded. Reset_scanner_extension is what puts it back to its
// defaults.
ScannerWrapperState scanner_state;

constexpr DWORD SCANNER_LOG_MASK = LOG_SCANNER;
// The module's error number of a cancelled request.
constexpr DWORD SCAN_ERROR_CANCELLED = 1223;
// The longest wait for one transition. SetScannerState can wait twice in a single pass, once at
// the in-between state and once at the target, so such a pass can take up to 6000 ms.
constexpr DWORD TRANSITION_WAIT_MS = 3000;
// UnloadScanner waits this long in full after its state change. Its loop does not look at the
// state, and it ends early just when the scanner is removed meanwhile.
constexpr DWORD UNLOAD_WAIT_MS = 2000;
// Larger decoded scans are refused: far beyond any bar code, and the copy
// the program posts to itself needs length + 1 bytes.
constexpr std::uint32_t DECODED_DATA_LIMIT = 1024 * 1024;
// A scan-key list is walked at most this far (a list without its end).
constexpr int SCAN_KEY_LIST_LIMIT = 256;
// Global parameters the wrapper itself uses.
constexpr int PARAMETER_ENABLE = 1;
// A nonzero value lets SetScannerState ask for SCNS_DISABLED_FORWARD_TRIGGER. With 0, or when the
// parameter cannot be read, it asks for SCNS_DISABLED instead.
constexpr int PARAMETER_FORWARD_TRIGGER = 20;
// A nonzero value makes Pause aim at SCNS_PAUSED. With 0, or when the parameter cannot be read, it
// aims at SCNS_READY_FOR_REQUESTS.
constexpr int PARAMETER_PAUSE_STATE = 41;
// A description beginning with this (in any case) names a paired scanner.
constexpr std::size_t BLUETOOTH_PREFIX_LENGTH = 10;

std::uintptr_t no_window() { return 0; }
bool no_post(std::uintptr_t, UINT, std::uintptr_t, std::intptr_t) { return false; }

ScannerHost default_host() {
    ScannerHost h{};
    h.Helper_window = no_window;
    h.Main_window = no_window;
    h.Terminal_window = no_window;
    h.Create_helper_window = no_window;
    h.Destroy_helper_window = [](std::uintptr_t) {};
    h.Post_message = no_post;
    h.Wait_one_ms = [](std::uintptr_t) {};
    // Nobody can answer without a real box, so a yes/no question gets No. In select_scanner that
    // keeps the default scanner.
    h.Message_box = [](const char16_t*, const char16_t*, UINT kind) {
        return kind == SCANNER_BOX_YES_NO_DEFAULT_NO ? SCANNER_BOX_NO : 1;
    };
    h.Repaint_main_window = [] {};
    h.Bring_main_window_to_front = [] {};
    h.Install_folder = [] { return std::u16string(); };
    // Without an extension manager the wrapper is the program's alone.
    h.Remove_scanner_extensions = [](CScannerExtensionInterface* scanner) { delete scanner; };
    h.Load_scanner_extensions = []() -> CScannerExtensionInterface* { return nullptr; };
    h.Reload_session_config = [] {};
    return h;
}

// The slot's own type decides the cast, and nothing checks that the export really has that
// signature. A slot's declared type must therefore match the module's function exactly. A null
// address leaves the slot null, which the callers test before each use.
template <typename Fn>
void bind(Fn& slot, void* address) {
    slot = reinterpret_cast<Fn>(address);
}

// Takes at most 256 units, so a module text without its end is cut and not read on and on. Null
// gives an empty string, which lets select_scanner compare and log a missing description.
std::string narrow(const char16_t* text) {
    if (!text) return {};
    std::u16string copy;
    for (std::size_t i = 0; i < 256 && text[i]; ++i) copy.push_back(text[i]);
    return Utf16ToUtf8(copy);
}

// The module's text, read no further than one unit past `limit` (a longer
// text is longer than any name it is compared with).
std::u16string_view module_text(const char16_t* text, std::size_t limit) {
    // One unit past the limit is enough to tell a longer text from an equal one. With limit 5,
    // "ABCDEFGH" gives the six units "ABCDEF", which cannot equal a five-unit name; cutting at
    // five would let "ABCDE" match wrongly.
    std::size_t n = 0;
    while (n <= limit && text[n]) ++n;
    return {text, n};
}

// The format must take exactly two strings. snprintf holds the result to 511 bytes and the
// terminator, so long descriptions shorten the question and do not overrun the buffer.
std::u16string format_box(const char* format, const std::string& a, const std::string& b) {
    char text[512];
    std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
    return Utf8ToUtf16(text);
}

// Without a configuration the scanner counts as enabled. settings_locked takes the opposite view
// and treats a missing configuration as locked.
bool scanner_disabled() { return pConfig && pConfig->bDisableScanner; }

}  // namespace

ScannerHost ScannerHost::Defaults() { return default_host(); }

ScannerHost& Scanner_host() { return Seam_table<ScannerHost>(); }
// Assigns over the whole table, so a slot bound by the program or by a test goes back to its
// default together with the rest.
void Reset_scanner_host() { Scanner_host() = default_host(); }

// Returns null when memory runs out. The new object has a helper window but no module yet; Load or
// Initialize has to succeed before it can drive a scanner.
CTelnetExtensionInterface* CScannerExtensionInterface::Create() {
    return new (std::nothrow) CScannerExtensionInterface();
}

// The window has to exist before the module is initialised, because initialize_module hands
// MessageWindow to the module as the target of its messages. If 0 comes back, the main window
// takes that part.
CScannerExtensionInterface::CScannerExtensionInterface() { m_hHelperWindow = Scanner_host().Create_helper_window(); }

// Clearing the pointer lets the wait loops notice that the wrapper went away under them. The
// module's Shutdown is not called here; Discard_scanner and UnloadScanner call it before they give
// the wrapper up for removal.
CScannerExtensionInterface::~CScannerExtensionInterface() {
    DestroyHelperWindow();
    if (g_pScannerExtensionInterface == this) g_pScannerExtensionInterface = nullptr;
}

// The handle goes to 0, so a second call does nothing and MessageWindow falls back to the main
// window.
void CScannerExtensionInterface::DestroyHelperWindow() {
    if (m_hHelperWindow) Scanner_host().Destroy_helper_window(m_hHelperWindow);
    m_hHelperWindow = 0;
}

// The disable switch is tested before the base class touches the module, so a disabled scanner is
// never initialised. Load makes the same test earlier, before the file is opened through the base
// class.
bool CScannerExtensionInterface::Initialize(HMODULE module, bool owns) {
    if (scanner_disabled()) {
        LogLine(2, SCANNER_LOG_MASK, "Scanner Initialize Failed -- bDisableScanner == TRUE");
        return false;
    }
    if (!CTelnetExtensionInterface::Initialize(module, owns)) {
        LogLine(2, SCANNER_LOG_MASK, "Scanner Initialize Failed -- CTelnetExtensionInterface::Initialize() Failed");
        return false;
    }
    return bind_scanner();
}

bool CScannerExtensionInterface::Load(const char16_t* path) {
    if (scanner_disabled()) {
        LogLine(2, SCANNER_LOG_MASK, "Scanner Initialize Failed -- bDisableScanner == TRUE");
        return false;
    }
    return CTelnetExtensionInterface::Load(path);
}

std::uintptr_t CScannerExtensionInterface::MessageWindow() const {
    return m_hHelperWindow ? m_hHelperWindow : Scanner_host().Main_window();
}

// Tries the module's entry points from the richest to the plainest: several scanners with events,
// several without, one with events, one without. A module that exports either multi-scanner form
// is never tried with the single forms. The exports used here must already be bound. Also used by
// SetScannerState for its last attempt, where send_parameter_24 is false and parameter 24 is not
// sent again.
bool CScannerExtensionInterface::initialize_module(bool send_parameter_24) {
    const std::u16string folder = Scanner_host().Install_folder();
    const std::uintptr_t window = MessageWindow();
    if (m_pfnInitEventsMultiple || m_pfnInitMultiple) {
        m_nScannerCount = 0;
        std::int32_t count = 0;
        bool ok = false;
        if (m_pfnInitEventsMultiple) {
            // Sent before the initialise call, so the module has the value when it starts.
            // SetGlobalParameter refuses it while the settings are locked, and initialisation goes
            // on regardless.
            if (send_parameter_24 && pConfig) {
                const BYTE value = pConfig->ScannerParameter24;
                SetGlobalParameter(24, &value, 1);
            }
            ok = m_pfnInitEventsMultiple(window, WM_KELVARACE_SCAN_DATA, WM_KELVARACE_SCAN_EVENT, folder.c_str(),
                                         &count, SCANNER_COUNT_LIMIT) != 0;
            // A nonzero answer means the module works with the disable trigger. HandleScannerEvent
            // then records no events, and the UsingDisableTrigger method starts to pass its calls
            // on.
            if (ok && m_pfnUsingDisableTrigger) m_bDisableTriggerResult = m_pfnUsingDisableTrigger(1) != 0;
        }
        if (!ok && m_pfnInitMultiple) {
            // The failed events form may have written a count, so it is cleared before the second
            // attempt.
            count = 0;
            ok = m_pfnInitMultiple(window, WM_KELVARACE_SCAN_DATA, folder.c_str(), &count, SCANNER_COUNT_LIMIT) != 0;
        }
        // Every multi-scanner initialisation falls back to scanner 0, whatever was chosen before.
        // On a first load select_scanner picks again afterwards; on SetScannerState's last attempt
        // the request simply goes to scanner 0.
        m_nCurrentScanner = 0;
        m_nDefaultScanner = 0;
        if (!ok) {
            LogLine(3, SCANNER_LOG_MASK, "Scanner Initialize Failed -- DLL Initialize Function Returned FALSE");
            return false;
        }
        // The message ranges hold 100 scanners: a module reporting more (or
        // a negative count) is held to them.
        if (count > SCANNER_COUNT_LIMIT || count < 0) {
            LogLine(3, SCANNER_LOG_MASK, "Scanner count %d out of range; using %d.", static_cast<int>(count),
                    count < 0 ? 0 : SCANNER_COUNT_LIMIT);
            // A count of -3 becomes 0, and one above the limit becomes the limit. A count of 0
            // still returns true, so callers that need a scanner must look at m_nScannerCount.
            count = count < 0 ? 0 : SCANNER_COUNT_LIMIT;
        }
        m_nScannerCount = count;
        return true;
    }
    if (!m_pfnInitEvents && !m_pfnInit) {
        LogLine(3, SCANNER_LOG_MASK, "Scanner Initialize Failed -- No Initialize Functions Available");
        return false;
    }
    bool ok = m_pfnInitEvents &&
              m_pfnInitEvents(window, WM_KELVARACE_SCAN_DATA, WM_KELVARACE_SCAN_EVENT, folder.c_str()) != 0;
    if (!ok && m_pfnInit) ok = m_pfnInit(window, WM_KELVARACE_SCAN_DATA, folder.c_str()) != 0;
    if (!ok) {
        LogLine(3, SCANNER_LOG_MASK, "Scanner Initialize Failed -- DLL Initialize Function Returned FALSE");
        return false;
    }
    return true;
}

// Decides which scanner is used first. A module that supports switching makes the choice itself;
// otherwise the preferred name is looked up; without a name the user is asked about each scanner
// until one is accepted. With one scanner or none there is nothing to choose.
void CScannerExtensionInterface::select_scanner() {
    if (m_nScannerCount <= 1) return;
    std::int32_t index = 0;
    if (m_pfnSupportsSwitching && m_pfnSupportsSwitching(MessageWindow(), WM_KELVARACE_SWITCH_SCANNER, &index)) {
        // An index outside the reported count is ignored and scanner 0 stays chosen, but switching
        // still counts as supported.
        if (index >= 0 && index < m_nScannerCount) {
            m_nCurrentScanner = m_nDefaultScanner = index;
        }
        m_bSwitchingSupported = true;
        return;
    }
    if (!m_pfnGetDescriptionForScanner) return;
    if (!scanner_state.preferred_name.empty()) {
        // The whole description must equal the name, ignoring case. If none does, scanner 0 stays
        // and the user is not asked, because a configured name takes the place of the question.
        const std::u16string& preferred = scanner_state.preferred_name;
        for (int i = 0; i < m_nScannerCount; ++i) {
            const char16_t* description = m_pfnGetDescriptionForScanner(i);
            if (description && Equal_no_case(module_text(description, preferred.size()), preferred)) {
                m_nCurrentScanner = m_nDefaultScanner = i;
                return;
            }
        }
        return;
    }
    const std::string first = narrow(m_pfnGetDescriptionForScanner(0));
    for (int i = 1; i < m_nScannerCount; ++i) {
        const char16_t* description = m_pfnGetDescriptionForScanner(i);
        const std::string text = narrow(description);
        // A scanner without a description, or with the same one as scanner 0, could not be told
        // apart in the question, so it is passed over.
        if (!description || text == first) {
            LogLine(0, SCANNER_LOG_MASK, "Skipped scanner %s", text.c_str());
            continue;
        }
        const std::u16string question =
            format_box("Do you want to use the scanner \"%s\" instead of the default scanner \"%s?\"", text, first);
        const int answer =
            Scanner_host().Message_box(question.c_str(), u"Scanner Selection", SCANNER_BOX_YES_NO_DEFAULT_NO);
        Scanner_host().Repaint_main_window();
        if (answer == SCANNER_BOX_YES) {
            m_nCurrentScanner = m_nDefaultScanner = i;
            return;
        }
    }
}

// Connects the wrapper to its module, in a fixed order. The exports bound first are those that
// initialize_module and select_scanner call; binding them later would make the module look as if
// it lacked them. If initialisation fails, the pointer is not published, the interval thread is
// not started and false is returned.
bool CScannerExtensionInterface::bind_scanner() {
    Hand_host_services_to_module(GetModule());
    bind(m_pfnGetLastScanError, BindExport("GetLastScanError"));
    bind(m_pfnShutdown, BindExport("Shutdown"));
    bind(m_pfnUsingDisableTrigger, BindExport("UsingDisableTrigger"));
    bind(m_pfnGetScanEventSound, BindExport("GetScanEventSound"));
    bind(m_pfnInitEventsMultiple, BindExport("ScnInitializeEventsMultipleScanners"));
    bind(m_pfnInitMultiple, BindExport("ScnInitializeMultipleScanners"));
    bind(m_pfnInitEvents, BindExport("ScnInitializeEvents"));
    bind(m_pfnInit, BindExport("ScnInitialize"));
    bind(m_pfnGetDescription, BindExport("GetScannerDescription"));
    bind(m_pfnGetDescriptionForScanner, BindExport("GetScannerDescriptionForScanner"));
    bind(m_pfnSupportsSwitching, BindExport("SupportsSwitching"));
    bind(m_pfnSetGlobalParameter, BindExport("SetGlobalParameter"));
    bind(m_pfnSetGlobalParameterForScanner, BindExport("SetGlobalParameterForScanner"));
    if (!initialize_module(true)) return false;
    select_scanner();

    // The rest is bound once the module is initialised and a scanner is chosen. Nothing above may
    // call these slots, since they are not filled until here.
    bind(m_pfnGetGlobalParameter, BindExport("GetGlobalParameter"));
    bind(m_pfnGetGlobalParameterForScanner, BindExport("GetGlobalParameterForScanner"));
    bind(m_pfnSetScannerState, BindExport("SetScannerState"));
    bind(m_pfnSetScannerStateForScanner, BindExport("SetScannerStateForScanner"));
    bind(m_pfnGetScannerState, BindExport("GetScannerState"));
    bind(m_pfnGetScannerStateForScanner, BindExport("GetScannerStateForScanner"));
    bind(m_pfnGetSupportedDecoders, BindExport("GetSupportedDecoders"));
    bind(m_pfnGetSupportedDecodersForScanner, BindExport("GetSupportedDecodersForScanner"));
    bind(m_pfnGetEnabledDecoders, BindExport("GetEnabledDecoders"));
    bind(m_pfnGetEnabledDecodersForScanner, BindExport("GetEnabledDecodersForScanner"));
    bind(m_pfnSetEnabledDecoders, BindExport("SetEnabledDecoders"));
    bind(m_pfnSetEnabledDecodersForScanner, BindExport("SetEnabledDecodersForScanner"));
    bind(m_pfnGetDecoderParameters, BindExport("GetDecoderParameters"));
    bind(m_pfnGetDecoderParametersForScanner, BindExport("GetDecoderParametersForScanner"));
    bind(m_pfnSetDecoderParameters, BindExport("SetDecoderParameters"));
    bind(m_pfnSetDecoderParametersForScanner, BindExport("SetDecoderParametersForScanner"));
    bind(m_pfnGetDecodedData, BindExport("GetDecodedData"));
    bind(m_pfnGetDecodedDataForScanner, BindExport("GetDecodedDataForScanner"));
    bind(m_pfnHandleScannerEvent, BindExport("HandleScannerEvent"));
    bind(m_pfnHandleScannerEventForScanner, BindExport("HandleScannerEventForScanner"));
    bind(m_pfnIsScannerEventNeedResaveConfig, BindExport("IsScannerEventNeedResaveConfig"));
    bind(m_pfnGetScanKey, BindExport("GetScanKey"));
    bind(m_pfnGetScanKeyForScanner, BindExport("GetScanKeyForScanner"));
    bind(m_pfnGetScanKeyList, BindExport("GetScanKeyList"));
    bind(m_pfnGetScanKeyListForScanner, BindExport("GetScanKeyListForScanner"));
    bind(m_pfnScanKeyPressed, BindExport("ScanKeyPressed"));
    bind(m_pfnScanKeyReleased, BindExport("ScanKeyReleased"));
    bind(m_pfnScanKeyPressedForScanner, BindExport("ScanKeyPressedForScanner"));
    bind(m_pfnScanKeyReleasedForScanner, BindExport("ScanKeyReleasedForScanner"));
    bind(m_pfnFlashScanLED, BindExport("FlashScanLED"));
    bind(m_pfnFlashScanLEDForScanner, BindExport("FlashScanLEDForScanner"));
    bind(m_pfnSetScanBeep, BindExport("SetScanBeep"));
    bind(m_pfnSetScanBeepForScanner, BindExport("SetScanBeepForScanner"));
    bind(m_pfnSetInactivityTimeout, BindExport("SetInactivityTimeout"));
    bind(m_pfnSetInactivityTimeoutForScanner, BindExport("SetInactivityTimeoutForScanner"));
    bind(m_pfnGetScannerFocus, BindExport("GetScannerFocus"));
    bind(m_pfnGetScannerFocusForScanner, BindExport("GetScannerFocusForScanner"));
    bind(m_pfnSetScannerFocus, BindExport("SetScannerFocus"));
    bind(m_pfnSetScannerFocusForScanner, BindExport("SetScannerFocusForScanner"));
    bind(m_pfnShouldRestoreScannerSettings, BindExport("ShouldRestoreScannerSettings"));
    // A negative value means the module has not been asked yet. The answer, 1 or 0, is kept for
    // later loads, and a module without the export counts as 0.
    if (scanner_state.no_thread_version < 0) {
        auto ask = reinterpret_cast<ScnBoolFn>(BindExport("IsNoThreadVersion"));
        scanner_state.no_thread_version = ask && ask() ? 1 : 0;
    }
    // A module that does not say otherwise has its settings restored.
    scanner_state.restore_settings =
        m_pfnShouldRestoreScannerSettings ? m_pfnShouldRestoreScannerSettings() != 0 : true;
    // Each registration replaces the scan-data message just when it returns a nonzero number. When
    // both exports exist and succeed, the second, tied to the main window, wins.
    if (auto reg = reinterpret_cast<ScnRegisterMessageFn>(BindExport("RegisterForScannerWindowsMessage")))
        if (const UINT n = reg()) m_nScanDataMessage = n;
    if (auto reg = reinterpret_cast<ScnRegisterMessageForWindowFn>(BindExport("RegisterForScanDataWindowsMessage")))
        if (const UINT n = reg(Scanner_host().Main_window())) m_nScanDataMessage = n;
    if (auto reg =
            reinterpret_cast<ScnRegisterMessageForWindowFn>(BindExport("RegisterForScanTimeoutWindowsMessage")))
        m_nScanTimeoutMessage = reg(Scanner_host().Main_window());
    bind(m_pfnDisplayingWindow, BindExport("DisplayingWindow"));

    // Published before the thread starts, because Start_scan_interval_thread reads this pointer to
    // learn which window gets the wake-ups. In the other order they would go to the main window,
    // or to that of an earlier scanner.
    g_pScannerExtensionInterface = this;
    Start_scan_interval_thread();
    m_bInitialized = true;
    LogLine(2, SCANNER_LOG_MASK, "Scanner Initialize Succeeded");
    return true;
}

bool CScannerExtensionInterface::IsNoThreadVersion() const { return scanner_state.no_thread_version == 1; }

// 0 also stands for a module without the export. Scanner_report_failure words 0 as a cancelled
// request when the scanner is being enabled, and SetScannerState needs the cancelled number from
// here before it tries another scanner.
DWORD CScannerExtensionInterface::GetLastScanError() { return m_pfnGetLastScanError ? m_pfnGetLastScanError() : 0; }

// A module that cannot tell its state is taken as disabled, so Resume reports failure for it even
// if the request itself went through.
int CScannerExtensionInterface::GetScannerState() {
    if (m_pfnGetScannerStateForScanner) return m_pfnGetScannerStateForScanner(m_nCurrentScanner);
    if (m_pfnGetScannerState) return m_pfnGetScannerState();
    return SCNS_DISABLED;
}

// One bare request to the current scanner, without the hold, the waits or the retries of
// SetScannerState. False also means that the module has no export for it.
bool CScannerExtensionInterface::request_state(int state) {
    if (m_pfnSetScannerStateForScanner) return m_pfnSetScannerStateForScanner(m_nCurrentScanner, state) != 0;
    if (m_pfnSetScannerState) return m_pfnSetScannerState(state) != 0;
    return false;
}

// True once HandleScannerEvent has stamped an event for the current scanner; a scanner that never
// sends events would make each wait run to its limit. The range test also protects
// wait_for_transition, which indexes the event counts without a test of its own.
bool CScannerExtensionInterface::uses_event_ticks() const {
    return m_nCurrentScanner >= 0 && m_nCurrentScanner < SCANNER_EVENT_TICK_COUNT &&
           scanner_state.event_ticks[m_nCurrentScanner] != 0;
}

// Waits until HandleScannerEvent counts another event for the current scanner, the time limit
// passes, or the wrapper is no longer the published one. Call it after uses_event_ticks has said
// yes. It returns nothing: a timeout looks the same to the caller as an event.
void CScannerExtensionInterface::wait_for_transition(int point) {
    LogLine(0, SCANNER_LOG_MASK, "Started waiting for scanner transition -- Point %d.", point);
    // Events are counted as well as stamped: two in the same millisecond
    // leave the tick as it was, but not the count.
    const DWORD before = scanner_state.event_counts[m_nCurrentScanner];
    // The unsigned difference stays right when the tick counter wraps. From a start of 0xFFFFFF00
    // to 0x00000100 it gives 0x200, that is 512 ms.
    const DWORD start = GetTickCount();
    while (scanner_state.event_counts[m_nCurrentScanner] == before && GetTickCount() - start < TRANSITION_WAIT_MS &&
           g_pScannerExtensionInterface == this)
        Scanner_host().Wait_one_ms(m_hHelperWindow);
    LogLine(0, SCANNER_LOG_MASK, "Done waiting for scanner transition -- Point %d.", point);
}

// The single way to change the state with all its rules: the sticky hold, the forward-trigger
// substitute, the waits for scanners that send events, then two fallbacks. A request cancelled on
// a higher scanner is repeated on the next lower one; any other failure gets one last attempt on a
// re-initialised module. True means the module accepted the request or was already there, not that
// the new state was seen.
bool CScannerExtensionInterface::SetScannerState(int state, bool sticky) {
    for (;;) {
        LogLine(0, SCANNER_LOG_MASK, "SetScannerState(%d, %d)", state, sticky ? 1 : 0);
        const bool enabling = state == SCNS_READY_TO_SCAN || state == SCNS_SCANNING;
        // A sticky "off" outranks ordinary "on" requests. After Turn_scanner_off(1),
        // Turn_scanner_on(0) stops here with false, while Turn_scanner_on(1) passes and lifts the
        // hold. The return comes before the request is recorded, so the last requested state stays
        // as it was.
        if (m_nHold && !sticky && enabling && m_nLastRequestedState != SCNS_READY_TO_SCAN &&
            m_nLastRequestedState != SCNS_SCANNING)
            return false;
        if (sticky) {
            // Sticky requests for other states, such as SCNS_PAUSED or SCNS_DISABLED, leave the
            // hold as it is.
            if (state == SCNS_READY_FOR_REQUESTS || state == SCNS_DISABLED_FORWARD_TRIGGER) m_nHold = 1;
            else if (enabling) m_nHold = 0;
        }
        // Recorded before the forward-trigger substitute below, so SwitchScanners can ask the next
        // scanner for what the caller wanted and have the substitute decided anew for that
        // scanner.
        m_nLastRequestedState = state;
        if (state == SCNS_DISABLED_FORWARD_TRIGGER) {
            BYTE forward = 0;
            if (!GetGlobalParameter(PARAMETER_FORWARD_TRIGGER, &forward, 1) || forward == 0) state = SCNS_DISABLED;
        }
        if (!m_pfnSetScannerState && !m_pfnSetScannerStateForScanner) return false;

        bool ok;
        if (uses_event_ticks()) {
            const int current = GetScannerState();
            // Already in the target state, or in SCNS_ANY_DONE, which is accepted for every
            // target. No request is made, because no event might follow it and the wait would run
            // to its limit.
            if (current == state || current == SCNS_ANY_DONE) return true;
            // Scanning and the states up to SCNS_READY_FOR_REQUESTS are not joined directly; the
            // scanner is first taken to SCNS_READY_TO_SCAN. Going from SCNS_SCANNING to
            // SCNS_READY_FOR_REQUESTS thus makes two requests with a wait after each. The test
            // relies on the numeric order of the state constants, so renumbering them changes
            // which moves take the detour.
            const bool across = (state <= SCNS_READY_FOR_REQUESTS && current == SCNS_SCANNING) ||
                                (state == SCNS_SCANNING && current <= SCNS_READY_FOR_REQUESTS);
            if (across && request_state(SCNS_READY_TO_SCAN)) wait_for_transition(1);
            ok = request_state(state);
            if (ok) wait_for_transition(2);
        } else {
            ok = request_state(state);
        }
        if (ok) return true;

        // A cancelled request on scanner 2 is tried on 1, then on 0. The index falls each time and
        // 0 does not enter here, so the loop ends.
        if (m_nCurrentScanner > 0 && GetLastScanError() == SCAN_ERROR_CANCELLED) {
            --m_nCurrentScanner;
            LogLine(0, SCANNER_LOG_MASK, "Extension SetScannerState() trying next scanner (%d)", m_nCurrentScanner);
            // The first pass has already set or cleared the hold, so the repeat must not apply it
            // again.
            sticky = false;
            continue;
        }

        // A last attempt on a fresh initialisation of the module. Its thread
        // is started again, so scans queued later are still released.
        Shutdown();
        m_bInitialized = false;
        if (!initialize_module(false)) return false;
        if (m_pfnInitEventsMultiple || m_pfnInitMultiple) {
            if (m_nCurrentScanner >= m_nScannerCount) m_nCurrentScanner = m_nScannerCount > 0 ? m_nScannerCount - 1 : 0;
            // initialize_module has set the current scanner to 0, so one reported scanner is
            // enough for true. With none, 0 > 0 leaves the wrapper marked as not initialised.
            m_bInitialized = m_nScannerCount > m_nCurrentScanner;
        } else {
            m_bInitialized = true;
        }
        Start_scan_interval_thread();
        // Asked directly, without waiting for events and without another retry, so a module that
        // keeps failing cannot hold the caller in the loop.
        return request_state(state);
    }
}

// The interval thread is joined first, so it posts no wake-up while the module goes down. Scans
// already queued stay for the next thread. The published pointer and m_bInitialized are left to
// the caller.
void CScannerExtensionInterface::Shutdown() {
    Stop_scan_interval_thread();
    if (m_pfnShutdown) m_pfnShutdown();
}

// The text is the module's and may lack its end, so read it through a bounded helper such as
// module_text or narrow. Null when the module exports neither form.
const char16_t* CScannerExtensionInterface::GetScannerDescription() {
    if (m_pfnGetDescriptionForScanner) return m_pfnGetDescriptionForScanner(m_nCurrentScanner);
    if (m_pfnGetDescription) return m_pfnGetDescription();
    return nullptr;
}

// The keys are fetched from the module once per scanner and kept until the current scanner
// changes, so that a key press does not call the module each time. A key list takes precedence
// over the single-key exports.
bool CScannerExtensionInterface::IsScanKey(std::uint32_t key) {
    if (m_pfnGetScanKeyListForScanner || m_pfnGetScanKeyList) {
        if (m_nScanKeyCacheIndex != m_nCurrentScanner) {
            const std::uint32_t* list = m_pfnGetScanKeyListForScanner
                                            ? m_pfnGetScanKeyListForScanner(m_nCurrentScanner)
                                            : m_pfnGetScanKeyList();
            m_nScanKeyCount = 0;
            // The list ends at its first 0: {5, 7, 0} gives two keys. A null list gives none, and
            // that result is kept too. m_ScanKeys must have room for SCAN_KEY_LIST_LIMIT entries.
            for (int i = 0; list && i < SCAN_KEY_LIST_LIMIT && list[i]; ++i) m_ScanKeys[m_nScanKeyCount++] = list[i];
            m_nScanKeyCacheIndex = m_nCurrentScanner;
        }
        for (int i = 0; i < m_nScanKeyCount; ++i)
            if (m_ScanKeys[i] == key) return true;
        return false;
    }
    if (m_pfnGetScanKeyForScanner || m_pfnGetScanKey) {
        if (m_nScanKeyCacheIndex != m_nCurrentScanner) {
            m_nScanKey = m_pfnGetScanKeyForScanner ? m_pfnGetScanKeyForScanner(m_nCurrentScanner) : m_pfnGetScanKey();
            m_nScanKeyCacheIndex = m_nCurrentScanner;
        }
        return m_nScanKey == key;
    }
    return false;
}

// True says that the module has an export for the key press and was called, not that scanning
// began. ScanKeyReleased answers in the same way.
bool CScannerExtensionInterface::ScanKeyPressed() {
    if (m_pfnScanKeyPressedForScanner) m_pfnScanKeyPressedForScanner(m_nCurrentScanner);
    else if (m_pfnScanKeyPressed) m_pfnScanKeyPressed();
    else return false;
    return true;
}

bool CScannerExtensionInterface::ScanKeyReleased() {
    if (m_pfnScanKeyReleasedForScanner) m_pfnScanKeyReleasedForScanner(m_nCurrentScanner);
    else if (m_pfnScanKeyReleased) m_pfnScanKeyReleased();
    else return false;
    return true;
}

// The result comes from the state read back afterwards, not from what SetScannerState returned. A
// scanner already at the target returns early, so a sticky Pause sets no hold in that case.
bool CScannerExtensionInterface::Pause(bool sticky) {
    BYTE pause_state = 0;
    const int target =
        GetGlobalParameter(PARAMETER_PAUSE_STATE, &pause_state, 1) && pause_state ? SCNS_PAUSED : SCNS_READY_FOR_REQUESTS;
    const int current = GetScannerState();
    if (current == target || current == SCNS_ANY_DONE) return true;
    LogLine(0, SCANNER_LOG_MASK, "Extension Pause() setting newState %d", target);
    SetScannerState(target, sticky);
    const int now = GetScannerState();
    return now == target || now == SCNS_ANY_DONE;
}

// A sticky hold can refuse the request; the state read back then shows the scanner still off and
// the result is false. SCNS_SCANNING counts as success because the trigger may already be in use.
bool CScannerExtensionInterface::Resume(bool sticky) {
    LogLine(0, SCANNER_LOG_MASK, "Extension Resume() setting SCNS_READY_TO_SCAN");
    SetScannerState(SCNS_READY_TO_SCAN, sticky);
    // Scans held in the interval queue while the scanner was paused are
    // released again: their wake-up was spent on the pause.
    Wake_scan_interval_thread();
    const int now = GetScannerState();
    return now == SCNS_READY_TO_SCAN || now == SCNS_SCANNING;
}

// False when SetScannerState had to use SCNS_DISABLED in place of the forward-trigger state, even
// though the scanner is then off.
bool CScannerExtensionInterface::PauseForwardTrigger(bool sticky) {
    SetScannerState(SCNS_DISABLED_FORWARD_TRIGGER, sticky);
    return GetScannerState() == SCNS_DISABLED_FORWARD_TRIGGER;
}

// A negative index means the default scanner. The old scanner is parked first, the index is
// changed, and the new scanner gets the state that was last requested. An index at or past the
// count is refused before anything changes.
bool CScannerExtensionInterface::SwitchScanners(int index) {
    if (index == m_nCurrentScanner) return true;
    if (index >= m_nScannerCount) return false;
    // Taken now because each SetScannerState below overwrites the last requested state.
    const int previous = m_nLastRequestedState;
    if (index < 0) {
        if (m_nCurrentScanner == m_nDefaultScanner) {
            Screen().SignalErrorBeep();
            return false;
        }
        Screen().Display_zoq_message("    Switching To    ", "  Default Scanner   ", nullptr, nullptr, 10);
        LogLine(0, SCANNER_LOG_MASK, "Extension SwitchScanners() setting SCNS_DISABLED");
        SetScannerState(SCNS_DISABLED, false);
        index = m_nDefaultScanner;
    }
    LogLine(0, SCANNER_LOG_MASK, "Extension SwitchScanners() setting SCNS_READY_FOR_REQUESTS");
    SetScannerState(SCNS_READY_FOR_REQUESTS, false);
    // Requests go to the current scanner, so the index may change just after the old one has been
    // told to stop. The scan keys follow by themselves: IsScanKey sees the new index and reads
    // them again.
    m_nCurrentScanner = index;
    LogLine(0, SCANNER_LOG_MASK, "Extension SwitchScanners() setting state %d", previous);
    return SetScannerState(previous, false);
}

bool CScannerExtensionInterface::DisplayingWindow() { return m_pfnDisplayingWindow && m_pfnDisplayingWindow(); }

// On false, the caller's string is left untouched. An empty name counts as no sound.
bool CScannerExtensionInterface::GetScanEventSound(int event, std::string* sound) {
    if (!m_pfnGetScanEventSound || !sound) return false;
    void* module = nullptr;
    const char16_t* name = nullptr;
    if (!m_pfnGetScanEventSound(event, &module, &name) || !name) return false;
    // Bounded: a name without its end is cut, never read past.
    constexpr std::size_t SOUND_NAME_LIMIT = 260;
    std::u16string wide;
    for (std::size_t i = 0; i < SOUND_NAME_LIMIT && name[i]; ++i) wide.push_back(name[i]);
    if (wide.empty()) return false;
    *sound = Utf16ToUtf8(wide);
    return true;
}

// Does nothing unless the module accepted the disable trigger at initialisation. The mode is
// recorded as asked for, whatever the module returns.
void CScannerExtensionInterface::UsingDisableTrigger(bool on) {
    if (!m_bDisableTriggerResult || !m_pfnUsingDisableTrigger) return;
    m_pfnUsingDisableTrigger(on ? 1 : 0);
    m_bDisableTriggerMode = on;
}

void CScannerExtensionInterface::FlashScanLED(int a, int b, int c, int d) {
    // The module takes the last three values as 16 bits, so larger ones wrap: 70000 arrives as
    // 4464. The first value is passed whole.
    const auto w = [](int v) { return static_cast<std::uint16_t>(v); };
    if (m_pfnFlashScanLEDForScanner) m_pfnFlashScanLEDForScanner(m_nCurrentScanner, a, w(b), w(c), w(d));
    else if (m_pfnFlashScanLED) m_pfnFlashScanLED(a, w(b), w(c), w(d));
}

void CScannerExtensionInterface::SetScanBeep(bool on, DWORD value1, DWORD value2) {
    if (m_pfnSetScanBeepForScanner) m_pfnSetScanBeepForScanner(m_nCurrentScanner, on ? 1 : 0, value1, value2);
    else if (m_pfnSetScanBeep) m_pfnSetScanBeep(on ? 1 : 0, value1, value2);
}

void CScannerExtensionInterface::SetInactivityTimeout(DWORD value) {
    if (m_pfnSetInactivityTimeoutForScanner) m_pfnSetInactivityTimeoutForScanner(m_nCurrentScanner, value);
    else if (m_pfnSetInactivityTimeout) m_pfnSetInactivityTimeout(value);
}

// 0 when the module has no focus export.
BYTE CScannerExtensionInterface::GetScannerFocus() {
    if (m_pfnGetScannerFocusForScanner) return m_pfnGetScannerFocusForScanner(m_nCurrentScanner);
    if (m_pfnGetScannerFocus) return m_pfnGetScannerFocus();
    return 0;
}

void CScannerExtensionInterface::SetScannerFocus(BYTE value) {
    if (m_pfnSetScannerFocusForScanner) m_pfnSetScannerFocusForScanner(m_nCurrentScanner, value);
    else if (m_pfnSetScannerFocus) m_pfnSetScannerFocus(value);
}

namespace {

// Settings writes are refused while the configuration forbids them, or
// before any configuration is loaded.
bool settings_locked() { return !pConfig || pConfig->ScannerSettingsLocked != 0; }

// Lowers the count, so that a caller walking the list stays within the decoder limit. The result
// is always true and lets the callers return it directly.
bool clamp_list(ScannerDecoderList* list, const char* what) {
    if (list->count > static_cast<std::uint32_t>(SCANNER_DECODER_LIST_LIMIT)) {
        LogLine(3, SCANNER_LOG_MASK, "%s: decoder count %u out of range; using %d.", what,
                static_cast<unsigned>(list->count), SCANNER_DECODER_LIST_LIMIT);
        list->count = SCANNER_DECODER_LIST_LIMIT;
    }
    return true;
}

}  // namespace

// Unlike GetEnabledDecoders, a module without the export is a failure here, and the list is left
// as the caller passed it.
bool CScannerExtensionInterface::GetSupportedDecoders(ScannerDecoderList* list) {
    if (!list) return false;
    bool ok = false;
    if (m_pfnGetSupportedDecodersForScanner) ok = m_pfnGetSupportedDecodersForScanner(m_nCurrentScanner, list) != 0;
    else if (m_pfnGetSupportedDecoders) ok = m_pfnGetSupportedDecoders(list) != 0;
    return ok && clamp_list(list, "GetSupportedDecoders");
}

bool CScannerExtensionInterface::GetEnabledDecoders(ScannerDecoderList* list) {
    if (!list) return false;
    if (m_pfnGetEnabledDecodersForScanner) {
        if (!m_pfnGetEnabledDecodersForScanner(m_nCurrentScanner, list)) return false;
    } else if (m_pfnGetEnabledDecoders) {
        if (!m_pfnGetEnabledDecoders(list)) return false;
    } else {
        // No export means nothing to report: the caller gets success with an empty list.
        list->count = 0;
        return true;
    }
    return clamp_list(list, "GetEnabledDecoders");
}

bool CScannerExtensionInterface::SetEnabledDecoders(ScannerDecoderList* list) {
    if (!list || settings_locked()) return false;
    if (m_pfnSetEnabledDecodersForScanner) return m_pfnSetEnabledDecodersForScanner(m_nCurrentScanner, list) != 0;
    if (m_pfnSetEnabledDecoders) return m_pfnSetEnabledDecoders(list) != 0;
    return false;
}

// Reading is refused as well as writing while the settings are locked or no configuration is
// loaded.
bool CScannerExtensionInterface::GetDecoderParameters(BYTE code, ScannerDecoderParameters* block) {
    if (!block || settings_locked()) return false;
    if (m_pfnGetDecoderParametersForScanner)
        return m_pfnGetDecoderParametersForScanner(m_nCurrentScanner, code, block) != 0;
    if (m_pfnGetDecoderParameters) return m_pfnGetDecoderParameters(code, block) != 0;
    return false;
}

bool CScannerExtensionInterface::SetDecoderParameters(BYTE code, ScannerDecoderParameters* block) {
    if (!block || settings_locked()) return false;
    if (m_pfnSetDecoderParametersForScanner)
        return m_pfnSetDecoderParametersForScanner(m_nCurrentScanner, code, block) != 0;
    if (m_pfnSetDecoderParameters) return m_pfnSetDecoderParameters(code, block) != 0;
    return false;
}

// On false the caller's value is untouched, so callers set it beforehand, as SetScannerState and
// Pause do with 0. The settings lock applies to reading too, which makes those two use their
// fallback states while it is on.
bool CScannerExtensionInterface::GetGlobalParameter(int id, void* value, int width) {
    if (!value || width <= 0 || width > SCANNER_PARAMETER_SCRATCH || settings_locked()) return false;
    // The module writes the width it believes the parameter has: give it
    // room for the widest and keep only the field's width.
    alignas(8) unsigned char scratch[SCANNER_PARAMETER_SCRATCH] = {};
    bool ok = false;
    if (m_pfnGetGlobalParameterForScanner) ok = m_pfnGetGlobalParameterForScanner(m_nCurrentScanner, id, scratch) != 0;
    else if (m_pfnGetGlobalParameter) ok = m_pfnGetGlobalParameter(id, scratch) != 0;
    // Windows stores the low byte first, so a module that writes a four-byte 1 still gives 1 in a
    // one-byte field.
    if (ok) std::memcpy(value, scratch, static_cast<std::size_t>(width));
    return ok;
}

bool CScannerExtensionInterface::SetGlobalParameter(int id, const void* value, int width) {
    if (!value || width <= 0 || width > SCANNER_PARAMETER_SCRATCH) return false;
    // The enable parameter passes the lock, so Update_scanner_enable_state and UnloadScanner can
    // still switch the scanner.
    if (id != PARAMETER_ENABLE && settings_locked()) return false;
    // Zero bytes fill the space beyond the field, so a module that reads more than `width` finds
    // zeros and not stray memory.
    alignas(8) unsigned char scratch[SCANNER_PARAMETER_SCRATCH] = {};
    std::memcpy(scratch, value, static_cast<std::size_t>(width));
    if (m_pfnSetGlobalParameterForScanner) return m_pfnSetGlobalParameterForScanner(m_nCurrentScanner, id, scratch) != 0;
    if (m_pfnSetGlobalParameter) return m_pfnSetGlobalParameter(id, scratch) != 0;
    return false;
}

// The index comes from the caller and not from the current scanner, since a scan may belong to
// another one. The plain form has no index and drops it. The record stays the module's own;
// nothing is copied here.
ScanDataRecord* CScannerExtensionInterface::GetDecodedData(int index, std::uintptr_t wparam, std::intptr_t lparam) {
    ScanDataRecord* record = nullptr;
    if (m_pfnGetDecodedDataForScanner) record = m_pfnGetDecodedDataForScanner(index, wparam, lparam);
    else if (m_pfnGetDecodedData) record = m_pfnGetDecodedData(wparam, lparam);
    if (!record) return nullptr;
    // Missing data is refused when a length claims there is some; null data with length 0 passes,
    // and GetScanData hands it on without queuing. At the limit, 1048576 bytes are accepted and
    // 1048577 refused.
    if ((!record->data && record->length != 0) || record->length > DECODED_DATA_LIMIT) {
        LogLine(2, SCANNER_LOG_MASK, "Scanner data refused (type: %lu, size: %lu, data %s)",
                static_cast<unsigned long>(record->code), static_cast<unsigned long>(record->length),
                record->data ? "present" : "missing");
        Screen().SignalErrorBeep();
        return nullptr;
    }
    LogLine(2, SCANNER_LOG_MASK, "Got Scanner data (type: %lu, size: %lu)", static_cast<unsigned long>(record->code),
            static_cast<unsigned long>(record->length));
    LogScanData(2, SCANNER_LOG_MASK, "Scanner data:", static_cast<int>(record->code & 0xFF), record->length);
    return record;
}

// Passes the event to the module, then counts it for wait_for_transition. This is also what turns
// waiting on for a scanner: after its first counted event, uses_event_ticks is true.
void CScannerExtensionInterface::HandleScannerEvent(int index, std::uintptr_t wparam, std::intptr_t lparam) {
    if (m_pfnHandleScannerEventForScanner) m_pfnHandleScannerEventForScanner(index, wparam, lparam);
    else if (m_pfnHandleScannerEvent) {
        m_pfnHandleScannerEvent(wparam, lparam);
        // The plain form knows a single scanner, so its events count for scanner 0.
        index = 0;
    } else {
        return;
    }
    // With the disable trigger accepted nothing is stamped, so SetScannerState makes its requests
    // without waiting. The range test keeps the index inside the tick arrays.
    if (!m_bDisableTriggerResult && index >= 0 && index < SCANNER_EVENT_TICK_COUNT) {
        DWORD now = GetTickCount();
        // 0 means "no events seen": a tick of 0 is taken as 1.
        scanner_state.event_ticks[index] = now ? now : 1;
        ++scanner_state.event_counts[index];
    }
}

bool CScannerExtensionInterface::IsScannerEventNeedResaveConfig(int index, std::uintptr_t wparam, std::intptr_t lparam) {
    return m_pfnIsScannerEventNeedResaveConfig && m_pfnIsScannerEventNeedResaveConfig(index, wparam, lparam);
}

// ---- Module-level operations ------------------------------------------

void Discard_scanner() {
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    if (!scanner) return;
    // The module is shut down while the wrapper is still published; the pointer is then cleared
    // before removal, so nothing reaches the wrapper while it is being destroyed. Pointers kept
    // elsewhere are invalid after this.
    scanner->Shutdown();
    g_pScannerExtensionInterface = nullptr;
    Scanner_host().Remove_scanner_extensions(scanner);
}

// Brings a loaded scanner to its idle state. If that fails, the scanner is discarded, so callers
// must read g_pScannerExtensionInterface again afterwards.
void Setup_the_scanner() {
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    if (!scanner) return;
    LogLine(0, SCANNER_LOG_MASK, "Extension Setup_the_scanner() setting SCNS_READY_FOR_REQUESTS");
    if (scanner->SetScannerState(SCNS_READY_FOR_REQUESTS, false)) {
        // A paired scanner may have taken the foreground while it connected.
        const char16_t* description = scanner->GetScannerDescription();
        // The prefix is ten units with its space, so a description of just "Bluetooth" does not
        // match.
        if (description && Starts_no_case(module_text(description, BLUETOOTH_PREFIX_LENGTH), "Bluetooth "))
            Scanner_host().Bring_main_window_to_front();
        return;
    }
    // Reported before the discard, because the message takes its error number from the wrapper.
    // During program end the box is left out, but the discard still happens.
    if (!Shutting_down) Scanner_report_failure("Error %X enabling scanner.  Scanner support has been disabled.");
    Discard_scanner();
}

// The format must take exactly one unsigned value. Error 1223 shows as 4C7 with %X. For the
// enabling message an error of 0 means there is no number worth showing, so the text says the
// scanner was cancelled instead.
void Scanner_report_failure(const char* format_with_error) {
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    const DWORD error = scanner ? scanner->GetLastScanError() : 0;
    char text[256];
    if (error == 0 && std::strstr(format_with_error, "enabling scanner.  Scanner support"))
        std::snprintf(text, sizeof text, "Scanner support was cancelled, and has been disabled.");
    else
        std::snprintf(text, sizeof text, format_with_error, static_cast<unsigned>(error));
    Scanner_host().Message_box(Utf8ToUtf16(text).c_str(), u"Scanner Error", SCANNER_BOX_OK);
    Scanner_host().Repaint_main_window();
}

// 0 covers three cases: no scanner, a request the module refused, and a non-sticky request stopped
// by a sticky hold.
int Turn_scanner_on(int sticky) {
    if (!g_pScannerExtensionInterface) return 0;
    LogLine(0, SCANNER_LOG_MASK, "Extension Turn_scanner_on() setting SCNS_READY_TO_SCAN");
    return g_pScannerExtensionInterface->SetScannerState(SCNS_READY_TO_SCAN, sticky != 0) ? 1 : 0;
}

// With sticky set, the scanner stays off until a sticky request turns it on again.
int Turn_scanner_off(int sticky) {
    if (!g_pScannerExtensionInterface) return 0;
    LogLine(0, SCANNER_LOG_MASK, "Extension Turn_scanner_off() setting SCNS_READY_FOR_REQUESTS");
    return g_pScannerExtensionInterface->SetScannerState(SCNS_READY_FOR_REQUESTS, sticky != 0) ? 1 : 0;
}

int Turn_scanner_off_forward_trigger(int sticky) {
    if (!g_pScannerExtensionInterface) return 0;
    return g_pScannerExtensionInterface->SetScannerState(SCNS_DISABLED_FORWARD_TRIGGER, sticky != 0) ? 1 : 0;
}

void SetScannerState(int state, int sticky) {
    if (g_pScannerExtensionInterface) g_pScannerExtensionInterface->SetScannerState(state, sticky != 0);
}

void Switch_to_default_scanner() {
    if (g_pScannerExtensionInterface) g_pScannerExtensionInterface->SwitchScanners(-1);
}

// Brings the scanner in line with the configuration. The requests are not sticky, so a scanner
// held off by a sticky request stays off even when the option is on.
void Update_scanner_enable_state() {
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    if (!scanner) return;
    if (!pConfig) {
        Turn_scanner_off(0);
        return;
    }
    const BYTE enable = pConfig->ScannerEnableOption;
    scanner->SetGlobalParameter(PARAMETER_ENABLE, &enable, 1);
    if (enable) Turn_scanner_on(0);
    else Turn_scanner_off(0);
}

void Flash_scan_led(int a, int b, int c, int d) {
    if (g_pScannerExtensionInterface) g_pScannerExtensionInterface->FlashScanLED(a, b, c, d);
}

// The configuration has no beep values of its own: the module gets 0 for
// both, which leaves its own tone.
void Apply_scan_beep_setting() {
    // The program's sound is assumed first and given up just when a scanner is there to beep
    // itself. This way a good read is not announced twice, and without a scanner the program still
    // makes the sound.
    Set_good_read_sound(true);
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    if (!scanner) return;
    if (pConfig && pConfig->ScannerBeep) {
        scanner->SetScanBeep(true, 0, 0);
        Set_good_read_sound(false);
    } else {
        scanner->SetScanBeep(false, 0, 0);
    }
}

void Apply_scan_beep_setting_scanner_only() {
    // Here the program's sound goes off in either case; the configuration decides whether the
    // module beeps.
    Set_good_read_sound(false);
    if (g_pScannerExtensionInterface) g_pScannerExtensionInterface->SetScanBeep(pConfig && pConfig->ScannerBeep, 0, 0);
}

// Leaves the scanner in the state wanted after exit, then shuts the module down and removes the
// wrapper. It returns true in every case, also when no scanner was loaded.
bool UnloadScanner() {
    LogLine(0, SCANNER_LOG_MASK, "Unloading the Scanner Support.");
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    if (scanner) {
        const bool enable = pConfig && pConfig->ScannerEnableOption;
        const int target = enable ? SCNS_READY_TO_SCAN : SCNS_READY_FOR_REQUESTS;
        LogLine(0, SCANNER_LOG_MASK,
                enable ? "UnloadScanner() setting SCNS_READY_TO_SCAN (bEnableScannerOnExit was true)"
                       : "UnloadScanner() setting SCNS_READY_FOR_REQUESTS");
        const int current = scanner->GetScannerState();
        // A change is requested when the scanner is scanning, or when it is ready and should be
        // idle, or the reverse. Other states, such as disabled or paused, are left alone, which
        // also saves the wait.
        if (current == SCNS_SCANNING || (target == SCNS_READY_FOR_REQUESTS && current == SCNS_READY_TO_SCAN) ||
            (target == SCNS_READY_TO_SCAN && current == SCNS_READY_FOR_REQUESTS)) {
            scanner->SetScannerState(target, false);
            const DWORD start = GetTickCount();
            while (GetTickCount() - start < UNLOAD_WAIT_MS && g_pScannerExtensionInterface == scanner)
                Scanner_host().Wait_one_ms(scanner->HelperWindow());
        }
        // Messages handled during the wait may have removed the scanner. The local pointer is then
        // no longer valid and everything below is skipped.
        if (g_pScannerExtensionInterface == scanner) {
            const BYTE value = enable ? 1 : 0;
            scanner->SetGlobalParameter(PARAMETER_ENABLE, &value, 1);
            LogLine(0, SCANNER_LOG_MASK, "UnloadScanner() shutting down the scanner...");
            scanner->Shutdown();
            g_pScannerExtensionInterface = nullptr;
            LogLine(0, SCANNER_LOG_MASK, "UnloadScanner() unloading the scanner extension...");
            Scanner_host().Remove_scanner_extensions(scanner);
        }
    }
    LogLine(0, SCANNER_LOG_MASK, "UnloadScanner() complete.");
    return true;
}

bool ReloadScanner() {
    LogLine(0, SCANNER_LOG_MASK, "Reloading the Scanner Support.");
    CScannerExtensionInterface* scanner = Scanner_host().Load_scanner_extensions();
    // When nothing new is loaded, a scanner that is already published stays in use and is the one
    // set to idle below. A failure there keeps the scanner, unlike Setup_the_scanner, which
    // discards it.
    if (scanner) g_pScannerExtensionInterface = scanner;
    if (!g_pScannerExtensionInterface) {
        LogLine(3, SCANNER_LOG_MASK, "Scanner Support Not Available.");
        return false;
    }
    LogLine(0, SCANNER_LOG_MASK, "ReloadScanner() setting SCNS_READY_FOR_REQUESTS");
    if (g_pScannerExtensionInterface->SetScannerState(SCNS_READY_FOR_REQUESTS, false)) {
        LogLine(0, SCANNER_LOG_MASK, "Scanner Support Reloaded.");
        return true;
    }
    LogLine(3, SCANNER_LOG_MASK, "Unable to Set the Scanner State.");
    return false;
}

// The scanner is idle while the configuration is read again, and ready afterwards. The last
// request is not sticky, so under a sticky hold the scanner stays off and the result is false.
bool ReapplyScannerSettings() {
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    if (!scanner) return false;
    LogLine(0, SCANNER_LOG_MASK, "ReapplyScannerSettings() setting SCNS_READY_FOR_REQUESTS");
    if (!scanner->SetScannerState(SCNS_READY_FOR_REQUESTS, false)) return false;
    Scanner_host().Reload_session_config();
    // Reloading the configuration can replace or remove the scanner. The pointers are compared
    // before the old one is used again.
    if (g_pScannerExtensionInterface != scanner) return false;
    LogLine(0, SCANNER_LOG_MASK, "ReapplyScannerSettings() setting SCNS_READY_TO_SCAN");
    return scanner->SetScannerState(SCNS_READY_TO_SCAN, false);
}

void Reset_scanner_extension() {
    if (g_pScannerExtensionInterface) {
        CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
        // Cleared first, so code that runs during the shutdown finds no scanner. The wrapper is
        // shut down and detached here, not deleted.
        g_pScannerExtensionInterface = nullptr;
        scanner->Shutdown();
    }
    scanner_state = {};
    g_bScannerPausedInBackground = false;
}

const ScannerWrapperState& Scanner_state() { return scanner_state; }

// Read by select_scanner while a module is being bound, so a new name takes effect at the next
// load and not for the scanner in use. An empty name brings back the question to the user.
void Set_preferred_scanner_name(std::u16string name) {
    if (name.size() > PREFERRED_SCANNER_NAME_LIMIT) name.resize(PREFERRED_SCANNER_NAME_LIMIT);
    scanner_state.preferred_name = std::move(name);
}
