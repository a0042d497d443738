#pragma once
// The wrapper of the printer extension module, the integrated printer's only
// way to its device: binds the module's PRINTER_ exports and forwards the
// printer's operations to them. One instance at most; the shell keeps it in
// its printer-extension slot and hands it to the print jobs as their
// Printer_extension. User-interface thread only.

#include "devices/print_jobs.h"
#include "devices/printer_module.h"
#include "foundation/extension_interface.h"

#include <cstdint>

class CPrinterExtensionInterface : public CTelnetExtensionInterface, public PrinterExtensionPort {
public:
    // Factory of extension type 1: null when memory is short.
    static CTelnetExtensionInterface* Create();
    // The terminal window the module is initialised with (set by the shell
    // before the modules are loaded).
    static std::uintptr_t TerminalWindow;

    // Shuts the module down (once) when it was initialised.
    ~CPrinterExtensionInterface() override;

    // Each binds the base, then the PRINTER_ exports: false on a missing
    // required export (the manager then drops the module). A module whose
    // PRINTER_Initialize answered 0 stays bound, not initialised.
    bool Initialize(HMODULE module, bool owns) override;
    bool Load(const char16_t* path) override;

    // Calls PRINTER_Shutdown when the module was initialised.
    void Shutdown();
    std::int32_t Initialised() const { return m_nInitialised; }

    // The printer's operations; false or 0 when the export is missing.
    bool Connect() override;
    bool IsConnected() override;
    void Disconnect() override;
    bool SendWakeupString() override;
    bool Send(const BYTE* data, std::size_t length) override;
    bool Flush() override;
    BYTE GetGenericError() override;
    DWORD GetDeviceSpecificError() override;
    bool GetDeviceSpecificErrorString(char* buffer, std::size_t size) override;

private:
    bool bind_printer();

    std::int32_t m_nInitialised = 0;
    PrinterInitializeFn m_pfnInitialize = nullptr;
    PrinterShutdownFn m_pfnShutdown = nullptr;
    PrinterConnectFn m_pfnConnect = nullptr;
    PrinterIsConnectedFn m_pfnIsConnected = nullptr;
    PrinterDisconnectFn m_pfnDisconnect = nullptr;
    PrinterSendFn m_pfnSend = nullptr;
    PrinterSendWakeupStringFn m_pfnSendWakeupString = nullptr;
    PrinterFlushFn m_pfnFlush = nullptr;
    PrinterGetGenericErrorFn m_pfnGetGenericError = nullptr;
    PrinterGetDeviceSpecificErrorFn m_pfnGetDeviceSpecificError = nullptr;
    PrinterGetDeviceSpecificErrorStringFn m_pfnGetDeviceSpecificErrorString = nullptr;
};
