/*
 * Runs a magnetic stripe reader module: binds its entry points, starts or stops it as the
 * configuration says, and turns its posted events and swipes into popups and scan data. A trigger
 * key arms a deadline in msr_state and tells the module; MsrDoIdleWork later polls the module and
 * reports a timeout if no swipe has cleared that deadline. Swipe text reaches MsrHandleData, which
 * takes over the block and passes the tracks to ProcessScanData.
 */
#include "devices/msr_extension.h"

#include "devices/device_extension.h"
#include "devices/scan_entry.h"
#include "devices/scanner_extension.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "session/terminal_window_messages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <string>

CMsrExtensionInterface* g_pMsrExtensionInterface = nullptr;

namespace {

constexpr DWORD MSR_LOG_MASK = LOG_EXTENSIONS;
// The module's work routine runs at most every 50 ms.
constexpr DWORD WORK_INTERVAL_MS = 50;
// The trigger key gives the reader its time-out and this much more.
constexpr DWORD TRIGGER_GRACE_MS = 5000;

// Start and length are stored instead of an end time, so the unsigned difference stays right when
// the tick count wraps: start 0xFFFFFF00 and now 0x00000100 give 0x200, or 512 ms.
struct Deadline {
    DWORD start = 0;
    DWORD span = 0;  // 0: not armed
};
// The swipe's deadline and the work pass's timer; Reset_msr_extension puts
// them back whole.
struct MsrState {
    Deadline swipe;
    bool work_armed = false;
    DWORD work_start = 0;
};
MsrState msr_state;

void arm_swipe(DWORD span) {
    msr_state.swipe.start = GetTickCount();
    msr_state.swipe.span = span;
}

// A true answer also proves that pConfig is not null; Configure and MsrCheckKey read through it on
// that ground.
bool reader_enabled() { return pConfig && pConfig->MsrEnabled; }

template <typename Fn>
void bind(Fn& slot, void* address) {
    slot = reinterpret_cast<Fn>(address);
}

}  // namespace

CTelnetExtensionInterface* CMsrExtensionInterface::Create() { return new (std::nothrow) CMsrExtensionInterface(); }

CMsrExtensionInterface::~CMsrExtensionInterface() {
    // The module is shut down while its function pointers and the base part of this object still
    // exist.
    shutdown_module();
    if (g_pMsrExtensionInterface == this) g_pMsrExtensionInterface = nullptr;
}

bool CMsrExtensionInterface::Initialize(HMODULE module, bool owns) {
    if (!CTelnetExtensionInterface::Initialize(module, owns)) return false;
    return bind_msr();
}

bool CMsrExtensionInterface::Load(const char16_t* path) {
    if (!CTelnetExtensionInterface::Load(path)) return false;
    return bind_msr();
}

bool CMsrExtensionInterface::bind_msr() {
    bind(m_pfnInitialize, BindExport(MSR_EXPORT_INITIALIZE));
    bind(m_pfnConfigure, BindExport(MSR_EXPORT_CONFIGURE));
    bind(m_pfnCheckForData, BindExport(MSR_EXPORT_CHECK_FOR_DATA));
    bind(m_pfnKeyPressed, BindExport(MSR_EXPORT_KEY_PRESSED));
    bind(m_pfnTimeout, BindExport(MSR_EXPORT_TIMEOUT));
    bind(m_pfnGetLastError, BindExport(MSR_EXPORT_GET_LAST_ERROR));
    bind(m_pfnShutdown, BindExport(MSR_EXPORT_SHUTDOWN));
    bind(m_pfnDoWork, BindExport(MSR_EXPORT_DO_WORK));
    // Shutdown, DoWork and GetLastError may be missing, so the first two are tested before each
    // call. The five checked here are required.
    if (!m_pfnInitialize || !m_pfnConfigure || !m_pfnCheckForData || !m_pfnKeyPressed || !m_pfnTimeout) {
        LogLine(3, MSR_LOG_MASK, "Magnetic stripe reader module lacks a required entry point");
        return false;
    }
    Hand_host_services_to_module(GetModule());
    // Published even when the reader is disabled, so that Apply_msr_config can find the object and
    // start the module once the configuration enables it.
    g_pMsrExtensionInterface = this;
    if (!reader_enabled()) return true;
    if (initialize_module()) {
        Configure();
        return true;
    }
    shutdown_module();
    if (g_pMsrExtensionInterface == this) g_pMsrExtensionInterface = nullptr;
    return false;
}

// Repeated calls return true without starting the module again, which lets both bind_msr and
// Configure call it freely. A failed start leaves m_bInitialized false, so the next Configure
// tries again.
bool CMsrExtensionInterface::initialize_module() {
    if (m_bInitialized) return true;
    const std::uintptr_t window = Scanner_host().Terminal_window();
    if (!m_pfnInitialize(window, WM_KELVARACE_MSR_DATA, WM_KELVARACE_MSR_EVENT)) {
        LogLine(3, MSR_LOG_MASK, "Magnetic stripe reader failed to initialize");
        return false;
    }
    m_bInitialized = true;
    return true;
}

void CMsrExtensionInterface::shutdown_module() {
    if (!m_bInitialized) return;
    if (m_pfnShutdown) m_pfnShutdown();
    m_bInitialized = false;
}

// Also the on/off switch: a disabled reader is shut down and counts as success, an enabled one is
// started first if needed.
bool CMsrExtensionInterface::Configure() {
    if (!reader_enabled()) {
        shutdown_module();
        return true;
    }
    if (!initialize_module()) return false;
    // A time-out of zero means no deadline, so one armed under the old setting is dropped before
    // it can fire.
    if (pConfig->MsrTimeoutSeconds == 0) msr_state.swipe.span = 0;
    // The block lives on the stack for this call only; a module has to copy what it wants to keep.
    const MsrConfigureBlock block{pConfig->MsrOption, pConfig->MsrTimeoutSeconds, pConfig->MsrTriggerKey};
    return m_pfnConfigure(&block) != 0;
}

void CMsrExtensionInterface::KeyPressed() {
    if (m_pfnKeyPressed) m_pfnKeyPressed();
}

void CMsrExtensionInterface::Timeout() {
    if (m_pfnTimeout) m_pfnTimeout();
}

void CMsrExtensionInterface::DoWork() {
    if (m_pfnDoWork) m_pfnDoWork();
}

bool MsrCheckKey(WORD key) {
    if (!reader_enabled()) return false;
    const WORD trigger = pConfig->MsrTriggerKey;
    // A trigger of 10 also accepts key 13, but a trigger of 13 does not accept key 10.
    if (key != trigger && !(trigger == 10 && key == 13)) return false;
    CMsrExtensionInterface* reader = g_pMsrExtensionInterface;
    if (pConfig->MsrTimeoutSeconds != 0 && reader) {
        // With a 30 second time-out the deadline is 30 * 1000 + 5000 = 35000 ms. Arming comes
        // before KeyPressed, so the deadline already runs when the module is told.
        arm_swipe(pConfig->MsrTimeoutSeconds * 1000u + TRIGGER_GRACE_MS);
        reader->KeyPressed();
    }
    // True means the key is the trigger, even when no reader is loaded or the time-out is zero and
    // nothing was started.
    return true;
}

int MsrDoIdleWork() {
    CMsrExtensionInterface* reader = g_pMsrExtensionInterface;
    if (!reader || !reader_enabled()) return 0;
    const DWORD now = GetTickCount();
    // One pass arms the timer and a later one runs the work. With passes at 0, 30 and 60 ms, the
    // first arms, the second does nothing, and the third calls DoWork and disarms; the next pass
    // arms again.
    if (!msr_state.work_armed) {
        msr_state.work_armed = true;
        msr_state.work_start = now;
    } else if (now - msr_state.work_start > WORK_INTERVAL_MS) {
        msr_state.work_armed = false;
        reader->DoWork();
    }
    if (msr_state.swipe.span != 0 && now - msr_state.swipe.start > msr_state.swipe.span) {
        // Cleared before the call, so each deadline reports once and a deadline armed during
        // Timeout is not wiped out.
        msr_state.swipe.span = 0;
        reader->Timeout();
    }
    return 1;
}

void MsrHandleEvent(std::uintptr_t event) {
    TerminalPort& t = Terminal();
    switch (event) {
    case 0: t.Display_popup_message(51); break;
    case 1: t.Display_popup_message(52); break;
    case 2: t.Display_popup_message(50); break;
    case 3:
        t.Display_popup_message(16);
        // Event 3 restarts the deadline without the extra grace: 30 seconds give 30000 ms here,
        // against 35000 after the trigger key.
        if (pConfig && pConfig->MsrTimeoutSeconds != 0) arm_swipe(pConfig->MsrTimeoutSeconds * 1000u);
        break;
    case 4: t.Display_popup_message(17); break;
    default: break;
    }
}

// Owns the posted block from here on: both the refusal and the normal path free it, and neither
// may touch it afterwards.
void MsrHandleData(std::intptr_t lparam) {
    char* posted = reinterpret_cast<char*>(lparam);
    if (!posted) return;
    // The text is the module's malloc'ed block (msr_module.h): its end is
    // looked for within the block only.
    const std::size_t block = malloc_usable_size(posted);
    const std::size_t length = strnlen(posted, std::min(block, MSR_SWIPE_LIMIT + 1));
    // A length equal to the block size means no terminator was found: 24 usable bytes without a
    // zero give 24 and are refused. The extra byte in the search limit lets a text one past the
    // limit be noticed.
    if (length == block || length > MSR_SWIPE_LIMIT) {
        LogLine(3, MSR_LOG_MASK, "Swipe refused: longer than %u bytes or not terminated",
                static_cast<unsigned>(MSR_SWIPE_LIMIT));
        std::free(posted);
        return;
    }
    std::string text(posted, length);
    std::free(posted);
    // The swipe has arrived, so the idle pass must no longer report a timeout for it.
    msr_state.swipe.span = 0;
    if (pConfig && pConfig->MsrDataOption) Screen().PlayScanBeep();
    LogScanData(1, MSR_LOG_MASK, "Swipe received:", MSR_SCAN_SYMBOLOGY, text.size());
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    // Without an emulation the text goes on as one scan, with the carriage returns between tracks
    // still inside.
    if (Session_emulation_type(Current_session) == EMULATION_NONE) {
        ProcessScanData(text.data(), static_cast<int>(text.size()), MSR_SCAN_SYMBOLOGY);
        return;
    }
    // Each track (ended by a carriage return) is a scan of its own.
    std::size_t start = 0;
    // "A\rB\r" was trimmed to "A\rB", so the loop sends "A" and the call after it sends "B". Two
    // carriage returns in a row give an empty scan between them.
    for (std::size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', start)) {
        ProcessScanData(text.data() + start, static_cast<int>(cr - start), MSR_SCAN_SYMBOLOGY);
        start = cr + 1;
    }
    // Trimming removed the last track's ending, so the loop cannot send it. An empty swipe also
    // comes through here, as one scan of length 0.
    ProcessScanData(text.data() + start, static_cast<int>(text.size() - start), MSR_SCAN_SYMBOLOGY);
}

void Apply_msr_config() {
    if (CMsrExtensionInterface* reader = g_pMsrExtensionInterface) reader->Configure();
}

// Clears only the deadline and the work timer; a loaded reader stays loaded and initialized.
void Reset_msr_extension() {
    msr_state = {};
}
