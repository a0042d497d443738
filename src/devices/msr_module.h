#pragma once
// The entry points of a magnetic-stripe reader module (extension type 4) as
// the program binds them by name, and the two messages the module posts to
// the terminal window. Shared by the wrapper and the modules built for it.
//
// Ownership: the swipe text posted with WM_KELVARACE_MSR_DATA is a
// zero-terminated byte string malloc'ed by the module; from the moment it is
// posted it belongs to the program, whose handler copies what it keeps and
// frees it (also when it refuses it). A module never touches it again.

#include "session/terminal_window_messages.h"  // WM_KELVARACE_MSR_DATA, WM_KELVARACE_MSR_EVENT

#include <cstdint>

// The block handed to Configure: the module's option, the swipe time-out in
// seconds and the trigger key code.
struct MsrConfigureBlock {
    std::uint32_t option;
    std::uint32_t timeout_seconds;
    std::uint32_t trigger_key;
};
static_assert(sizeof(MsrConfigureBlock) == 12, "the module reads 12 bytes");

// Required.
using MsrInitializeFn = std::int32_t (*)(std::uintptr_t window, std::uint32_t data_message,
                                         std::uint32_t event_message);
using MsrConfigureFn = std::int32_t (*)(const MsrConfigureBlock* block);
using MsrVoidFn = void (*)();
// Optional.
using MsrGetLastErrorFn = std::uint32_t (*)();

inline constexpr const char* MSR_EXPORT_INITIALIZE = "MsrInitialize";
inline constexpr const char* MSR_EXPORT_CONFIGURE = "Configure";
inline constexpr const char* MSR_EXPORT_CHECK_FOR_DATA = "CheckForData";
inline constexpr const char* MSR_EXPORT_KEY_PRESSED = "MsrKeyPressed";
inline constexpr const char* MSR_EXPORT_TIMEOUT = "Timeout";
inline constexpr const char* MSR_EXPORT_GET_LAST_ERROR = "GetLastMsrError";
inline constexpr const char* MSR_EXPORT_SHUTDOWN = "Shutdown";
inline constexpr const char* MSR_EXPORT_DO_WORK = "DoWork";
