#pragma once
// The speech-to-text engine wrapper (extension type 9) with its queue of
// recognition requests and the worker thread that runs them, and the global
// wrappers the rest of the program calls (each does nothing without an
// engine).
//
// A queued request is recognised into buffers the request owns. The worker
// then hands it to the user-interface thread (SttDeliverResults), which
// offers the text to the action-string interpreter and only then writes the
// caller's text, result and done flag (in that order). A caller's memory is
// therefore written on the user-interface thread alone, and
// SttDeleteMemoryReferences never has to wait for a recognition.
//
// Callers are on the user-interface thread, which never blocks on the engine
// mutex: an immediate request pumps messages while the worker listens (the
// worker may be sending it a speak request).

#include "devices/speech/speech_module.h"
#include "foundation/extension_interface.h"

#include <atomic>
#include <memory>
#include <string>

// Longest grammar name (bytes); a longer one is refused.
constexpr std::size_t STT_GRAMMAR_NAME_MAX = 255;
// Room of the engine's byte texts (with the 0).
constexpr int STT_TEXT_BYTES = 2000;
// Room of a request name (with the 0).
constexpr std::size_t STT_REQUEST_NAME_SIZE = 200;
// After each recognition WM_KELVARACE_SPEECH_CONFIDENCE goes to the main window.

struct SttEngineState;

// The caller's side of one request: where its answer goes. Places may be
// null; `text` takes at most `capacity` - 1 units and a 0.
struct SttRequestPlaces {
    char16_t* text = nullptr;
    int capacity = 0;
    char16_t* second = nullptr;
    int second_capacity = 0;
    std::int32_t* confidence = nullptr;
    std::int32_t* extra = nullptr;
    std::atomic<int>* done = nullptr;
    std::atomic<int>* result = nullptr;
};

class CSpeechToTextExtensionInterface : public CTelnetExtensionInterface {
public:
    static CTelnetExtensionInterface* Create();
    CSpeechToTextExtensionInterface();
    ~CSpeechToTextExtensionInterface() override;

    bool Initialize(HMODULE module, bool owns) override;
    bool BindExports();

    // Queued when a done or result place is given (1 queued, 0 not: the
    // places stay untouched); else recognised at once and the result
    // returned. A grammar name over 255 bytes or with a folder part is
    // refused (0).
    int SpeechToTextW(int session, const SttRequestPlaces& places, const char* grammar, int mode,
                      const char* request_name);
    void SpeechToTextCancel(int session, bool all);
    // Forgets the places of queued, running and finished requests that
    // equal a given one (null: not compared); never waits.
    void DeleteMemoryReferences(const std::atomic<int>* done, const std::atomic<int>* result, const char16_t* text);
    void GetErrorDescW(int session, char16_t* buffer, int size);
    void GetErrorDescA(int session, char* buffer, int size);
    // Finished requests handed to their callers; the number delivered.
    int DeliverResults();
    void Shutdown();

    bool Initialised() const;
    int Available(int session);
    // The engine's other calls, under the engine mutex.
    int IsSettingAvailable(int session, const char* name);
    int GetSetting(int session, const char* name);
    int GetSettingMax(int session, const char* name);
    std::string GetSettingValueDesc(int session, const char* name, int value);
    int ChangeSetting(int session, const char* name, int value);
    int FindSettingValue(int session, const char* name, const char* text);
    int FindSettingValueW(int session, const char* name, const char16_t* text);
    std::u16string GetUser(int session);
    int ChangeUser(int session, const char16_t* user);
    void PreloadGrammar(int session, const char* grammar);
    bool CanCalibrateMicrophone() const;
    int DoMicrophoneCalibration(std::uintptr_t window);
    int GetLastConfidenceValue(int session);
    int SetAudioTestFile(int session, const char16_t* file, int a, int b);
    void SetTextToSpeechCallback(SttSpeakCallbackFn callback);

private:
    std::shared_ptr<SttEngineState> m_state;
};

// The loaded engine the wrappers below act on, null without one (the
// application shell sets and clears it with its own pointer).
extern CSpeechToTextExtensionInterface* g_pSttEngine;

// The grammar name as the engine gets it: a final ".bnf" (any case) removed
// from names of 4 characters or more. False (refused) for names over 255
// bytes and names with a folder part or "..".
bool SttGrammarName(const char* grammar, std::string* out);

int SttAvailable(int session);
void SttCancel(int session);
int SttIsSettingAvailable(int session, const char* name);
int SttGetSetting(int session, const char* name);
int SttGetSettingMax(int session, const char* name);
std::string SttGetSettingValueDesc(int session, const char* name, int value);
int SttChangeSetting(int session, const char* name, int value);
int SttFindSettingValue(int session, const char* name, const char* text, int reserved);
int SttFindSettingValueW(int session, const char* name, const char16_t* text, int reserved);
std::u16string SttGetUser(int session);
int SttChangeUser(int session, const char16_t* user);
void SttGetErrorDesc(int session, char* buffer, int size);
void SttGetErrorDescW(int session, char16_t* buffer, int size);
bool SttCanCalibrateMicrophone();
int SttDoMicrophoneCalibration(std::uintptr_t window);
int SttGetLastConfidenceValue(int session);
int SttSetAudioTestFile(int session, const char16_t* file, int a, int b);
void SttPreloadGrammar(int session, const char* grammar);
// A "stt_" settings text: 1 when at least one setting changed; errors in
// boxes. A call while one runs answers 0.
int SttApplySettings(int session, const char16_t* text);
void SttDeleteMemoryReferences(const std::atomic<int>* done, const std::atomic<int>* result, const char16_t* text);
int SttSpeechToText(int session, const SttRequestPlaces& places, const char* grammar, int mode,
                    const char* request_name);
// The user-interface thread's share of the recognitions (see above).
int SttDeliverResults();
