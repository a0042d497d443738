#pragma once
// The entry points of the speech engine modules as the program binds them by
// name: text-to-speech (extension type 8, "TTS_") and speech-to-text (type 9,
// "STT_"). Shared by the wrappers and the modules built for them: C linkage,
// fixed-width integers, UTF-16 text as char16_t, window handles as opaque
// pointer-sized integers, setting names as byte strings.
//
// A text an entry point returns (a setting value's description) belongs to
// the module and stays valid on the calling thread until that thread's next
// call into the module.

#include <cstdint>

// ---- Text-to-speech
using TtsInitializeFn = std::int32_t (*)(std::uintptr_t window, std::int32_t reserved);
using TtsShutdownFn = void (*)();
using TtsAvailableFn = std::int32_t (*)(std::int32_t session);
// Return when the text has been spoken (or cancelled).
using TtsTextToSpeechAFn = std::int32_t (*)(std::int32_t session, const char* text, std::int32_t wait,
                                            std::uint32_t flags);
using TtsTextToSpeechWFn = std::int32_t (*)(std::int32_t session, const char16_t* text, std::int32_t wait,
                                            std::uint32_t flags);
using TtsTextToSpeechCancelFn = std::int32_t (*)(std::int32_t session);
using TtsIsSettingAvailableFn = std::int32_t (*)(std::int32_t session, const char* name);
using TtsGetSettingFn = std::int32_t (*)(std::int32_t session, const char* name);
using TtsGetSettingMaxFn = std::int32_t (*)(std::int32_t session, const char* name);
using TtsGetSettingValueDescAFn = const char* (*)(std::int32_t session, const char* name, std::int32_t value);
using TtsGetSettingValueDescWFn = const char16_t* (*)(std::int32_t session, const char* name, std::int32_t value);
using TtsChangeSettingFn = std::int32_t (*)(std::int32_t session, const char* name, std::int32_t value);
using TtsFindSettingValueAFn = std::int32_t (*)(std::int32_t session, const char* name, const char* text,
                                                std::int32_t reserved);
using TtsFindSettingValueWFn = std::int32_t (*)(std::int32_t session, const char* name, const char16_t* text,
                                                std::int32_t reserved);
using TtsGetErrorDescAFn = void (*)(std::int32_t session, char* buffer, std::int32_t size);
using TtsGetErrorDescWFn = void (*)(std::int32_t session, char16_t* buffer, std::int32_t size);
using TtsDoHeadsetSpeakerCalibrationFn = std::int32_t (*)(std::uintptr_t window);
// Bound for modules that export them, not called by the program.
using SpeechUnusedFn = std::intptr_t (*)();

// ---- Speech-to-text
using SttInitializeFn = std::int32_t (*)(std::uintptr_t window, std::int32_t reserved);
using SttShutdownFn = void (*)();
using SttAvailableFn = std::int32_t (*)(std::int32_t session);
// UTF-8 text into `buffer` (`size` bytes with the 0); the result is non-zero
// when something was recognised.
using SttSpeechToTextAFn = std::int32_t (*)(std::int32_t session, char* buffer, std::int32_t size,
                                            const char* grammar);
using SttSpeechToTextWFn = std::int32_t (*)(std::int32_t session, char16_t* buffer, std::int32_t capacity,
                                            const char* grammar);
using SttSpeechToTextExAFn = std::int32_t (*)(std::int32_t session, char* buffer, std::int32_t size,
                                              const char* grammar, std::int32_t* use_texts, char* second,
                                              std::int32_t second_size, std::int32_t* confidence,
                                              std::int32_t* extra);
using SttSpeechToTextExWFn = std::int32_t (*)(std::int32_t session, char16_t* buffer, std::int32_t capacity,
                                              const char* grammar, std::int32_t* use_texts, char16_t* second,
                                              std::int32_t second_capacity, std::int32_t* confidence,
                                              std::int32_t* extra);
using SttSpeechToTextCancelFn = void (*)(std::int32_t session);
using SttIsSettingAvailableFn = TtsIsSettingAvailableFn;
using SttGetSettingFn = TtsGetSettingFn;
using SttGetSettingMaxFn = TtsGetSettingMaxFn;
using SttGetSettingValueDescAFn = TtsGetSettingValueDescAFn;
using SttChangeSettingFn = TtsChangeSettingFn;
using SttFindSettingValueAFn = TtsFindSettingValueAFn;
using SttFindSettingValueWFn = TtsFindSettingValueWFn;
using SttGetUserWFn = const char16_t* (*)(std::int32_t session);
using SttChangeUserWFn = std::int32_t (*)(std::int32_t session, const char16_t* user);
using SttPreloadGrammarFn = void (*)(std::int32_t session, const char* grammar);
using SttGetErrorDescAFn = void (*)(std::int32_t session, char* buffer, std::int32_t size);
using SttGetErrorDescWFn = void (*)(std::int32_t session, char16_t* buffer, std::int32_t size);
using SttDoMicrophoneCalibrationFn = std::int32_t (*)(std::uintptr_t window);
// The program's speaker for the recogniser's prompts: session, persistent
// settings, temporary settings, text (each may be null), wait flag.
using SttSpeakCallbackFn = std::int32_t (*)(std::int32_t session, const char16_t* persistent,
                                            const char16_t* temporary, const char16_t* text, std::int32_t wait);
using SttSetTextToSpeechCallbackWFn = void (*)(SttSpeakCallbackFn callback);
using SttGetLastConfidenceValueFn = std::int32_t (*)(std::int32_t session);
using SttLogMessageFn = void (*)(std::int32_t session, const char* text, std::int32_t level);
using SttSetAudioTestFileWFn = std::int32_t (*)(std::int32_t session, const char16_t* file, std::int32_t a,
                                                std::int32_t b);
// Where the module finds its grammars: the program's configuration folder
// (UTF-8), handed over before STT_Initialize.
using SttSetConfigFolderFn = void (*)(const char* folder);
inline constexpr const char* STT_EXPORT_SET_CONFIG_FOLDER = "STT_SetConfigFolder";
