/*
 * Carries the integrated printer's operations over to a loaded module through function pointers.
 * The pointers are filled once every required export has been found, and the module is then
 * started with the terminal window. From there each operation is a thin call that turns the
 * module's non-zero answer into true, and a null pointer into false or 0. TerminalWindow must hold
 * its value before binding, because it is read at that moment.
 */
#include "devices/printer_extension.h"

#include <algorithm>
#include <limits>
#include <new>

std::uintptr_t CPrinterExtensionInterface::TerminalWindow = 0;

namespace {

constexpr DWORD PRINTER_EXTENSION_LOG = LOG_EXTENSIONS;

}  // namespace

CTelnetExtensionInterface* CPrinterExtensionInterface::Create() {
    return new (std::nothrow) CPrinterExtensionInterface();
}

// Shutdown needs the pointers and so comes first; the shared pointer is cleared only if it still
// names this object, so another wrapper put there stays.
CPrinterExtensionInterface::~CPrinterExtensionInterface() {
    Shutdown();
    if (Printer_extension == this) Printer_extension = nullptr;
}

bool CPrinterExtensionInterface::Initialize(HMODULE module, bool owns) {
    if (!CTelnetExtensionInterface::Initialize(module, owns)) return false;
    return bind_printer();
}

bool CPrinterExtensionInterface::Load(const char16_t* path) { return CTelnetExtensionInterface::Load(path); }

bool CPrinterExtensionInterface::bind_printer() {
    void* found[sizeof PRINTER_EXPORTS / sizeof PRINTER_EXPORTS[0]] = {};
    for (std::size_t i = 0; i < sizeof PRINTER_EXPORTS / sizeof PRINTER_EXPORTS[0]; ++i) {
        found[i] = BindExport(PRINTER_EXPORTS[i]);
        // Indexes 0 to 7 are required and 8 to 10, the error queries, may be null. A failure here
        // leaves the member pointers as they were, since they are assigned after the loop.
        if (!found[i] && static_cast<int>(i) < PRINTER_REQUIRED_EXPORTS) {
            LogLine(2, PRINTER_EXTENSION_LOG, "Printer extension lacks %s", PRINTER_EXPORTS[i]);
            return false;
        }
    }
    // The indexes follow the order of PRINTER_EXPORTS, so a change to that table must be made here
    // too.
    m_pfnInitialize = reinterpret_cast<PrinterInitializeFn>(found[0]);
    m_pfnShutdown = reinterpret_cast<PrinterShutdownFn>(found[1]);
    m_pfnConnect = reinterpret_cast<PrinterConnectFn>(found[2]);
    m_pfnIsConnected = reinterpret_cast<PrinterIsConnectedFn>(found[3]);
    m_pfnDisconnect = reinterpret_cast<PrinterDisconnectFn>(found[4]);
    m_pfnSend = reinterpret_cast<PrinterSendFn>(found[5]);
    m_pfnSendWakeupString = reinterpret_cast<PrinterSendWakeupStringFn>(found[6]);
    m_pfnFlush = reinterpret_cast<PrinterFlushFn>(found[7]);
    m_pfnGetGenericError = reinterpret_cast<PrinterGetGenericErrorFn>(found[8]);
    m_pfnGetDeviceSpecificError = reinterpret_cast<PrinterGetDeviceSpecificErrorFn>(found[9]);
    m_pfnGetDeviceSpecificErrorString = reinterpret_cast<PrinterGetDeviceSpecificErrorStringFn>(found[10]);
    // The check for 0 keeps a repeated bind from initialising a running module twice.
    if (m_pfnInitialize && m_nInitialised == 0) m_nInitialised = m_pfnInitialize(TerminalWindow, 0);
    LogLine(0, PRINTER_EXTENSION_LOG, "Printer extension bound (initialised %d)", m_nInitialised);
    return true;
}

void CPrinterExtensionInterface::Shutdown() {
    if (!m_pfnShutdown || m_nInitialised == 0) return;
    m_pfnShutdown();
    // Clearing the result makes a second call, such as the destructor's after an explicit one, do
    // nothing.
    m_nInitialised = 0;
}

bool CPrinterExtensionInterface::Connect() { return m_pfnConnect && m_pfnConnect() != 0; }

bool CPrinterExtensionInterface::IsConnected() { return m_pfnIsConnected && m_pfnIsConnected() != 0; }

void CPrinterExtensionInterface::Disconnect() {
    if (m_pfnDisconnect) m_pfnDisconnect();
}

bool CPrinterExtensionInterface::SendWakeupString() { return m_pfnSendWakeupString && m_pfnSendWakeupString() != 0; }

bool CPrinterExtensionInterface::Send(const BYTE* data, std::size_t length) {
    if (!m_pfnSend) return false;
    // The module takes 32-bit counts: a longer block goes in pieces.
    constexpr std::size_t piece = std::numeric_limits<std::int32_t>::max();
    // A length of 0 still makes one call, with a count of 0. A block of 3,000,000,000 bytes goes
    // as 2,147,483,647 and then 852,516,353; if the second piece fails, the first has already been
    // handed over.
    do {
        const std::size_t n = std::min(length, piece);
        if (m_pfnSend(data, static_cast<std::uint32_t>(n)) == 0) return false;
        data += n;
        length -= n;
    } while (length > 0);
    return true;
}

bool CPrinterExtensionInterface::Flush() { return m_pfnFlush && m_pfnFlush() != 0; }

BYTE CPrinterExtensionInterface::GetGenericError() {
    return m_pfnGetGenericError ? static_cast<BYTE>(m_pfnGetGenericError()) : 0;
}

DWORD CPrinterExtensionInterface::GetDeviceSpecificError() {
    return m_pfnGetDeviceSpecificError ? m_pfnGetDeviceSpecificError() : 0;
}

bool CPrinterExtensionInterface::GetDeviceSpecificErrorString(char* buffer, std::size_t size) {
    if (!m_pfnGetDeviceSpecificErrorString || !buffer || size == 0) return false;
    // The module takes a signed 32-bit size, so a larger buffer is announced as 2,147,483,647
    // bytes and not as a negative number.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(size, std::numeric_limits<std::int32_t>::max()));
    return m_pfnGetDeviceSpecificErrorString(buffer, n) != 0;
}
