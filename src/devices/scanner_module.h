#pragma once
// The entry points of a scanner extension module (extension type 0) as the
// program binds them by name, the records it exchanges with them and the
// window messages it hands them. Shared by the wrapper and the modules built
// for it: fixed-width integers, UTF-16 text as char16_t, window handles as
// opaque pointer-sized integers. Texts a module returns stay the module's.

#include "session/main_window_messages.h"  // the scanner's messages, handed to the module

#include <cstdint>

// One decoded scan: as the module returns it from GetDecodedData, as the
// program posts it to itself and as the scan-interval queue hands it out.
struct ScanDataRecord {
    std::uint32_t code = 0;    // symbology code
    std::uint32_t length = 0;  // bytes at data
    const char* data = nullptr;
};

// Decoder list block: a count and up to 72 symbology codes (76 bytes).
constexpr int SCANNER_DECODER_LIST_LIMIT = 72;
struct ScannerDecoderList {
    std::uint32_t count;
    std::uint8_t codes[SCANNER_DECODER_LIST_LIMIT];
};
static_assert(sizeof(ScannerDecoderList) == 76);

// Decoder parameter block: two lengths and eight parameter slots (40 bytes).
struct ScannerDecoderParameters {
    std::uint32_t length1;
    std::uint32_t length2;
    std::uint32_t slots[8];
};
static_assert(sizeof(ScannerDecoderParameters) == 40);

// Scanner states (the module's numbers). 3 is enabled (reached through 2), 5
// means "any request already done", 6 the pause state of modules whose
// global parameter 41 is set.
constexpr int SCNS_DISABLED = 0;
constexpr int SCNS_READY_FOR_REQUESTS = 1;
constexpr int SCNS_READY_TO_SCAN = 2;
constexpr int SCNS_SCANNING = 3;
constexpr int SCNS_DISABLED_FORWARD_TRIGGER = 4;
constexpr int SCNS_ANY_DONE = 5;
constexpr int SCNS_PAUSED = 6;

// The module is asked for at most this many scanners: one message of each
// of the main window's two scanner blocks per scanner.
constexpr int SCANNER_COUNT_LIMIT = 100;
static_assert(SCANNER_COUNT_LIMIT <= static_cast<int>(SCANNER_MESSAGE_BLOCK));

// Global parameters at most this wide are exchanged (parameter 24 is a
// 60-byte block); a read goes into a zeroed scratch of this size, and the
// program keeps only the width of the field it reads into.
constexpr int SCANNER_PARAMETER_SCRATCH = 64;

// The width in bytes of each global parameter as modules exchange it
// (GetGlobalParameter and SetGlobalParameter point at a value this wide).
// 1 byte unless listed: 3, 4, 5, 7, 10, 11, 38 and 40 are 32-bit; 27 and
// 30-32 16-bit; 24 a 60-byte block. Parameters 101-116 (sent from the
// configuration's group 10) are bytes, 103 a zero-terminated text of at most
// 63 characters in the 64-byte block.
constexpr int Scanner_parameter_width(int id) {
    switch (id) {
    case 3: case 4: case 5: case 7: case 10: case 11: case 38: case 40: return 4;
    case 27: case 30: case 31: case 32: return 2;
    case 24: return 60;
    case 103: return SCANNER_PARAMETER_SCRATCH;
    default: return 1;
    }
}

using ScnInitializeEventsMultipleScannersFn = std::int32_t (*)(std::uintptr_t window, std::uint32_t data_message,
                                                               std::uint32_t event_message, const char16_t* folder,
                                                               std::int32_t* count, std::int32_t limit);
using ScnInitializeMultipleScannersFn = std::int32_t (*)(std::uintptr_t window, std::uint32_t data_message,
                                                         const char16_t* folder, std::int32_t* count,
                                                         std::int32_t limit);
using ScnInitializeEventsFn = std::int32_t (*)(std::uintptr_t window, std::uint32_t data_message,
                                               std::uint32_t event_message, const char16_t* folder);
using ScnInitializeFn = std::int32_t (*)(std::uintptr_t window, std::uint32_t data_message, const char16_t* folder);
using ScnShutdownFn = void (*)();
using ScnGetLastScanErrorFn = std::uint32_t (*)();
using ScnUsingDisableTriggerFn = std::int32_t (*)(std::int32_t on);
// The module's sound for a scanner event (0 a good read): non-zero with
// *sound set to the wave file to play (UTF-16, the module's own text; a
// relative name is taken from the program's folder). *module is the module
// that holds a sound resource where there is one; a shared object holds
// none, so the program plays the file the name gives.
using ScnGetScanEventSoundFn = std::int32_t (*)(std::int32_t event, void** module, const char16_t** sound);
using ScnSupportsSwitchingFn = std::int32_t (*)(std::uintptr_t window, std::uint32_t message, std::int32_t* index);
using ScnGetScannerDescriptionFn = const char16_t* (*)();
using ScnGetScannerDescriptionForScannerFn = const char16_t* (*)(std::int32_t index);
using ScnSetScannerStateFn = std::int32_t (*)(std::int32_t state);
using ScnSetScannerStateForScannerFn = std::int32_t (*)(std::int32_t index, std::int32_t state);
using ScnGetScannerStateFn = std::int32_t (*)();
using ScnGetScannerStateForScannerFn = std::int32_t (*)(std::int32_t index);
using ScnDecodersFn = std::int32_t (*)(ScannerDecoderList* list);
using ScnDecodersForScannerFn = std::int32_t (*)(std::int32_t index, ScannerDecoderList* list);
using ScnDecoderParametersFn = std::int32_t (*)(std::uint8_t code, ScannerDecoderParameters* block);
using ScnDecoderParametersForScannerFn = std::int32_t (*)(std::int32_t index, std::uint8_t code,
                                                          ScannerDecoderParameters* block);
using ScnGlobalParameterFn = std::int32_t (*)(std::int32_t id, void* value);
using ScnGlobalParameterForScannerFn = std::int32_t (*)(std::int32_t index, std::int32_t id, void* value);
using ScnGetDecodedDataFn = ScanDataRecord* (*)(std::uintptr_t wparam, std::intptr_t lparam);
using ScnGetDecodedDataForScannerFn = ScanDataRecord* (*)(std::int32_t index, std::uintptr_t wparam,
                                                          std::intptr_t lparam);
using ScnHandleScannerEventFn = std::int32_t (*)(std::uintptr_t wparam, std::intptr_t lparam);
using ScnHandleScannerEventForScannerFn = std::int32_t (*)(std::int32_t index, std::uintptr_t wparam,
                                                           std::intptr_t lparam);
using ScnIsScannerEventNeedResaveConfigFn = std::int32_t (*)(std::int32_t index, std::uintptr_t wparam,
                                                             std::intptr_t lparam);
using ScnGetScanKeyFn = std::uint32_t (*)();
using ScnGetScanKeyForScannerFn = std::uint32_t (*)(std::int32_t index);
// A zero-terminated list of key codes, the module's.
using ScnGetScanKeyListFn = const std::uint32_t* (*)();
using ScnGetScanKeyListForScannerFn = const std::uint32_t* (*)(std::int32_t index);
using ScnVoidFn = void (*)();
using ScnVoidForScannerFn = void (*)(std::int32_t index);
using ScnFlashScanLEDFn = void (*)(std::int32_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d);
using ScnFlashScanLEDForScannerFn = void (*)(std::int32_t index, std::int32_t a, std::uint16_t b, std::uint16_t c,
                                             std::uint16_t d);
using ScnSetScanBeepFn = void (*)(std::int32_t on, std::uint32_t value1, std::uint32_t value2);
using ScnSetScanBeepForScannerFn = void (*)(std::int32_t index, std::int32_t on, std::uint32_t value1,
                                            std::uint32_t value2);
using ScnSetValueFn = void (*)(std::uint32_t value);
using ScnSetValueForScannerFn = void (*)(std::int32_t index, std::uint32_t value);
using ScnGetFocusFn = std::uint8_t (*)();
using ScnGetFocusForScannerFn = std::uint8_t (*)(std::int32_t index);
using ScnBoolFn = std::int32_t (*)();
using ScnRegisterMessageFn = std::uint32_t (*)();
using ScnRegisterMessageForWindowFn = std::uint32_t (*)(std::uintptr_t window);
