#pragma once
// The text-to-speech engine wrapper (extension type 8) with its queue of
// speech items and the worker thread that speaks them one after another, the
// global wrappers the rest of the program calls (each does nothing without
// an engine), the settings texts and the speak requests of the recogniser
// and the screen reformatter.
//
// The engine's state lives in a block the worker shares: a worker that does
// not end at shutdown keeps it, and its module stays mapped, so nothing is
// freed under it. Callers are on the user-interface thread, which never
// blocks on the engine mutex (it pumps messages while it waits for it).

#include "devices/speech/speech_module.h"
#include "devices/speech/speech_settings.h"
#include "foundation/extension_interface.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

// Room of an item's texts (characters, with the 0) and its setting name.
constexpr std::size_t TTS_TEXT_SIZE = 4300;
constexpr std::size_t TTS_SETTING_NAME_SIZE = 100;

// One queued unit of work: a setting change, a text, or both (the setting
// first).
class CTextToSpeechItem {
public:
    virtual ~CTextToSpeechItem() = default;
    int session = 0;
    std::string text;            // at most 4,299 bytes; empty: none
    std::u16string wide_text;    // at most 4,299 units; used before `text`
    std::string setting_name;    // at most 99 bytes; empty: no change
    int setting_value = 0;
    std::uint32_t flags = 0;
    CTextToSpeechItem* next = nullptr;
};

struct TtsEngineState;

class CTextToSpeechExtensionInterface : public CTelnetExtensionInterface {
public:
    static CTelnetExtensionInterface* Create();
    CTextToSpeechExtensionInterface();
    ~CTextToSpeechExtensionInterface() override;

    bool Initialize(HMODULE module, bool owns) override;
    bool BindExports();

    int TextToSpeechA(int session, const char* text, int wait, std::uint32_t flags);
    int TextToSpeechW(int session, const char16_t* text, int wait, std::uint32_t flags, const char* settings);
    int AddSettingToQueue(int session, const char* name, int value);
    int TextToSpeechCancel(int session);
    bool TextToSpeechAllComplete();
    // Texts not spoken for a reason other than a cancel, since loading.
    unsigned FailureCount() const;
    void GetErrorDesc(int session, char* buffer, int size);
    void Shutdown();

    bool Initialised() const;
    // The engine's setting calls under the engine mutex (the worker may be
    // speaking).
    int Available(int session);
    int IsSettingAvailable(int session, const char* name);
    int GetSetting(int session, const char* name);
    int GetSettingMax(int session, const char* name);
    std::string GetSettingValueDesc(int session, const char* name, int value);
    int ChangeSetting(int session, const char* name, int value);
    int FindSettingValue(int session, const char* name, const char* text);
    int FindSettingValueW(int session, const char* name, const char16_t* text);
    bool CanCalibrateSpeaker() const;
    int DoSpeakerCalibration(std::uintptr_t window);

private:
    std::shared_ptr<TtsEngineState> m_state;
};

// The loaded engine the wrappers below act on, null without one (the
// application shell sets and clears it with its own pointer).
extern CTextToSpeechExtensionInterface* g_pTtsEngine;

int TtsAvailable(int session);
int TtsCancel(int session);
int TtsIsSettingAvailable(int session, const char* name);
int TtsGetSetting(int session, const char* name);
int TtsGetSettingMax(int session, const char* name);
std::string TtsGetSettingValueDesc(int session, const char* name, int value);
int TtsChangeSetting(int session, const char* name, int value);
int TtsFindSettingValue(int session, const char* name, const char* text, int reserved);
int TtsFindSettingValueW(int session, const char* name, const char16_t* text, int reserved);
int TtsAllComplete();
// How many texts the engine failed to speak so far (cancels aside); a
// caller compares it before and after its own text. 0 without an engine.
unsigned TtsFailureCount();
void TtsGetErrorDesc(int session, char* buffer, int size);
bool TtsCanCalibrateSpeaker();
int TtsDoSpeakerCalibration(std::uintptr_t window);
int TtsAddSetting(int session, const char* name, int value);
int TtsTextToSpeechA(int session, const char* text, int wait, std::uint32_t flags);
int TtsTextToSpeechW(int session, const char16_t* text, int wait, std::uint32_t flags);
int TtsTextToSpeechWithSettings(int session, const char16_t* text, int wait, std::uint32_t flags,
                                const char16_t* settings);
// A "tts_" settings text: 1 when at least one setting changed. With
// `restore`, the old values of changed settings are kept (at most
// `capacity`); errors are shown in boxes when asked for. A call while one
// runs answers 0.
int TtsApplySettings(int session, const char16_t* text, std::vector<SpeechSettingRestore>* restore,
                     std::size_t capacity, bool show_errors);

// The recogniser's (and the reformatter's) speak request, sent to the main
// window as WM_KELVARACE_SPEAK_REQUEST with its address in lParam.
struct SpeakRequest {
    int session = 0;
    const char16_t* persistent = nullptr;  // settings text kept after the request
    const char16_t* temporary = nullptr;   // settings text for this text only
    const char16_t* text = nullptr;
    int wait = 0;
};
// 1 when every step succeeded, else 0.
int TtsPlayRequest(const SpeakRequest& request);
// Handed to the recogniser: sends the request to the main window (any
// thread) and answers the handler's result.
std::int32_t SttSpeakCallback(std::int32_t session, const char16_t* persistent, const char16_t* temporary,
                              const char16_t* text, std::int32_t wait);

