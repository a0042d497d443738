#pragma once
// The entry points of an RFID reader module (extension type 6) as the
// program binds them by name, the records it exchanges with them and the two
// messages the module posts to the terminal window. Shared by the wrapper
// and the modules built for it.
//
// Ownership: a tag record posted with WM_KELVARACE_RFID_TAG is malloc'ed by
// the module, exactly RFID_TAG_USER_DATA + its user-data length bytes (or
// more); from the moment it is posted it belongs to the program, whose
// handler copies what it keeps and frees it (also when it refuses it).
// RFID_ClearAllEntries, RFID_CloseDevice and RFID_Shutdown therefore never
// free a posted record: the program may still hold it in its message queue.

#include "session/terminal_window_messages.h"  // WM_KELVARACE_RFID_TAG, WM_KELVARACE_RFID_STATUS

#include <cstddef>
#include <cstdint>

// Tag record layout: byte 0 unused; byte 1 the identifier's length (0: no
// tag); the identifier from byte 2 (at most 17 bytes); byte 19 the user
// data's length; the user data from byte 20.
constexpr std::size_t RFID_TAG_ID_LENGTH = 1;
constexpr std::size_t RFID_TAG_ID = 2;
constexpr std::size_t RFID_TAG_ID_LIMIT = 17;
constexpr std::size_t RFID_TAG_USER_LENGTH = 19;
constexpr std::size_t RFID_TAG_USER_DATA = 20;

// The block handed to RFID_Configure (16 bytes, little-endian as laid out).
struct RfidConfigureBlock {
    std::uint16_t size;  // 16
    std::uint16_t zero;
    std::uint32_t config1;
    std::uint16_t max_tags;
    std::uint16_t value_a;
    std::uint16_t user_data;
    std::uint16_t value_s;
};
static_assert(sizeof(RfidConfigureBlock) == 16, "the module reads 16 bytes");

// The filter mask handed to RFID_BeginScanningWithMask: its length in bits,
// the start position, and the mask bytes (unused ones 0).
constexpr std::size_t RFID_MASK_BYTES = 16;
struct RfidFilterMask {
    std::uint8_t length_bits;
    std::uint8_t start;
    std::uint8_t bytes[RFID_MASK_BYTES];
};
static_assert(sizeof(RfidFilterMask) == 18, "the module reads 18 bytes");

using RfidInitializeFn = std::int32_t (*)(std::uintptr_t window, std::uint32_t tag_message,
                                          std::uint32_t status_message);
using RfidVoidFn = void (*)();
using RfidBoolFn = std::int32_t (*)();
using RfidConfigureFn = std::int32_t (*)(const RfidConfigureBlock* block);
using RfidBeginWithMaskFn = std::int32_t (*)(const RfidFilterMask* mask);
// A zero-terminated list of key codes the module keeps (it stays valid while
// the module is loaded), or null.
using RfidGetTriggerKeyListFn = const std::uint32_t* (*)();
using RfidUnusedFn = std::intptr_t (*)();

inline constexpr const char* RFID_EXPORT_INITIALIZE = "RFID_Initialize";
inline constexpr const char* RFID_EXPORT_SHUTDOWN = "RFID_Shutdown";
inline constexpr const char* RFID_EXPORT_CONFIGURE = "RFID_Configure";
inline constexpr const char* RFID_EXPORT_IS_DEVICE_AVAILABLE = "RFID_IsDeviceAvailable";
inline constexpr const char* RFID_EXPORT_IS_DEVICE_REMOVEABLE = "RFID_IsDeviceRemoveable";
inline constexpr const char* RFID_EXPORT_OPEN_DEVICE = "RFID_OpenDevice";
inline constexpr const char* RFID_EXPORT_CLOSE_DEVICE = "RFID_CloseDevice";
inline constexpr const char* RFID_EXPORT_BEGIN_SCANNING = "RFID_BeginScanning";
inline constexpr const char* RFID_EXPORT_BEGIN_SCANNING_WITH_MASK = "RFID_BeginScanningWithMask";
inline constexpr const char* RFID_EXPORT_END_SCANNING = "RFID_EndScanning";
inline constexpr const char* RFID_EXPORT_CLEAR_ALL_ENTRIES = "RFID_ClearAllEntries";
inline constexpr const char* RFID_EXPORT_IS_TRIGGER_ACTIVE = "RFID_IsTriggerActive";
inline constexpr const char* RFID_EXPORT_GET_TRIGGER_KEY_LIST = "RFID_GetTriggerKeyList";
inline constexpr const char* RFID_EXPORT_GET_LAST_ERROR = "RFID_GetLastError";
inline constexpr const char* RFID_EXPORT_GET_ERROR_MESSAGE = "RFID_GetErrorMessage";
inline constexpr const char* RFID_EXPORT_DO_WORK = "RFID_DoWork";
