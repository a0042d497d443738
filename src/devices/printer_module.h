#pragma once
// The entry points of a printer extension module (extension type 1) as the
// program binds them by name, shared by the wrapper and the modules built for
// it: fixed-width integers, the terminal window as an opaque pointer-sized
// integer. Non-zero results mean success.

#include <cstdint>

// (terminal window, 0) → non-zero when initialised.
using PrinterInitializeFn = std::int32_t (*)(std::uintptr_t window, std::int32_t reserved);
using PrinterShutdownFn = void (*)();
using PrinterConnectFn = std::int32_t (*)();
using PrinterIsConnectedFn = std::int32_t (*)();
using PrinterDisconnectFn = void (*)();
using PrinterSendFn = std::int32_t (*)(const std::uint8_t* data, std::uint32_t count);
using PrinterSendWakeupStringFn = std::int32_t (*)();
// Non-zero when everything handed to Send was printed.
using PrinterFlushFn = std::int32_t (*)();
// The failure in the print jobs' code space (1 connect error, 2 output error,
// 7 not available, 8 not ready; 0 none).
using PrinterGetGenericErrorFn = std::int32_t (*)();
using PrinterGetDeviceSpecificErrorFn = std::uint32_t (*)();
// Writes at most `size` bytes, terminated within them; non-zero when a text
// was written.
using PrinterGetDeviceSpecificErrorStringFn = std::int32_t (*)(char* buffer, std::int32_t size);

// The exports in binding order; the first eight are required.
inline constexpr const char* PRINTER_EXPORTS[] = {
    "PRINTER_Initialize", "PRINTER_Shutdown", "PRINTER_Connect", "PRINTER_IsConnected",
    "PRINTER_Disconnect", "PRINTER_Send", "PRINTER_SendWakeupString", "PRINTER_Flush",
    "PRINTER_GetGenericError", "PRINTER_GetDeviceSpecificError", "PRINTER_GetDeviceSpecificErrorString"};
inline constexpr int PRINTER_REQUIRED_EXPORTS = 8;
