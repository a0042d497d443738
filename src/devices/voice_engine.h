#pragma once
// The outside voice engine's entry points as the voice bridge calls them and
// the callbacks it hands the engine: C functions of three shared objects,
// the runtime ("MeroSPEECH_Runtime/MeroSPEECHW2K.so"), the terminal-emulation
// interface ("MVDesktopTEInterface.so") and the optional voice application
// ("MeroSPEECH_SDK/TAP/TEVAP.so"). Wide texts are UTF-16 and zero-ended.
//
// The engine calls the program's request callbacks (MVAppCallbacks) on its
// own threads; the program hands them over with MVTERegisterAppCallbacks
// right after binding the interface (a shared object here cannot find the
// program's own functions by name as the engine did).

#include <cstdint>

extern "C" {

// Callbacks the program hands to the engine.
using MVScreenCallback = std::int32_t (*)(const char16_t* text, std::int32_t column, std::int32_t row);
using MVSemanticCallback = std::int32_t (*)(std::uint32_t request, const char16_t* const* parameters,
                                            std::uint32_t count);
struct MVAppCallbacks {
    void (*AppSetCursor)(std::int32_t column, std::int32_t row);
    void (*AppClearField)(std::int32_t column, std::int32_t row, std::int32_t length);
    void (*AppSetText)(const char16_t* text);
    void (*AppPressKey)(std::uint32_t code);
    // A malloc'ed text the caller frees (free); null when none.
    char16_t* (*AppGetDataAtLocation)(std::int32_t column, std::int32_t row, std::int32_t length);
};

// Runtime.
using MVFocusChangeFn = void (*)(std::uint32_t value);
using MVSayStringWFn = void (*)(const char16_t* text);
using MVCopyStringFn = void (*)(const char16_t* text);
// Interface.
using MVTEInitFn = std::uint32_t (*)(const char16_t* xml_path);
using MVTECloseFn = std::uint32_t (*)();
using MVTEFindScreenFn = std::uint32_t (*)(MVScreenCallback callback);
using MVTEFindFieldFn = std::uint32_t (*)(std::int32_t column, std::int32_t row);
using MVTEGetFieldLocFn = std::uint32_t (*)(std::int32_t field, std::int32_t* column, std::int32_t* row,
                                            std::int32_t* length);
using MVTERegisterSemanticCallbackWFn = std::uint32_t (*)(MVSemanticCallback callback);
using MVTESessionFn = std::uint32_t (*)(std::int32_t session, std::int32_t operation);
using MVTERegisterAppCallbacksFn = void (*)(const MVAppCallbacks* callbacks);
// Voice application.
using LoadAppWFn = std::int32_t (*)();
using CloseAppFn = void (*)();
using NotifyLoadMeroSpeechFn = void (*)(std::int32_t loaded);

}  // extern "C"

// MVTESession operations.
constexpr std::int32_t MV_SESSION_OPEN = 0;
constexpr std::int32_t MV_SESSION_CLOSE = 1;
constexpr std::int32_t MV_SESSION_ACTIVATE = 2;
// MVFocusChange around a scan handed to the engine.
constexpr std::uint32_t MV_FOCUS_BEFORE_SCAN = 0x23DE1A80;
constexpr std::uint32_t MV_FOCUS_AFTER_SCAN = 0x021D1F40;
// Engine status: a file change is still pending.
constexpr std::uint32_t MV_STATUS_PENDING = 12;
