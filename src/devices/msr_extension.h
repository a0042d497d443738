#pragma once
// The wrapper of the magnetic-stripe reader module: binding, configuring
// (and shutting the module down when the reader is disabled), the trigger
// key with its swipe deadline, the idle work, and the two messages the
// module posts: reader events shown as message screens, and swipes handed
// to scan dispatch with symbology code 245.
//
// User-interface thread only; the module reaches the program only by
// posting its messages (msr_module.h says who owns what they carry).

#include "devices/msr_module.h"
#include "foundation/extension_interface.h"

#include <cstddef>
#include <cstdint>

// The symbology code of swiped data.
constexpr int MSR_SCAN_SYMBOLOGY = 245;
// Longest swipe taken; a longer text is refused (a real card's tracks hold
// a few hundred bytes).
constexpr std::size_t MSR_SWIPE_LIMIT = 4096;

class CMsrExtensionInterface : public CTelnetExtensionInterface {
public:
    // Factory of extension type 4.
    static CTelnetExtensionInterface* Create();
    // Shuts the module down when it was initialised.
    ~CMsrExtensionInterface() override;

    bool Initialize(HMODULE module, bool owns) override;
    bool Load(const char16_t* path) override;

    // Shuts the module down when the reader is disabled (true), else
    // initialises it when needed and hands it the configure block: the
    // module's answer.
    bool Configure();
    void KeyPressed();
    void Timeout();
    void DoWork();
    bool IsInitialized() const { return m_bInitialized; }

private:
    bool bind_msr();
    bool initialize_module();
    void shutdown_module();

    bool m_bInitialized = false;
    MsrInitializeFn m_pfnInitialize = nullptr;
    MsrConfigureFn m_pfnConfigure = nullptr;
    MsrVoidFn m_pfnCheckForData = nullptr;
    MsrVoidFn m_pfnKeyPressed = nullptr;
    MsrVoidFn m_pfnTimeout = nullptr;
    MsrGetLastErrorFn m_pfnGetLastError = nullptr;
    MsrVoidFn m_pfnShutdown = nullptr;
    MsrVoidFn m_pfnDoWork = nullptr;
};

// The loaded reader, null while none is.
extern CMsrExtensionInterface* g_pMsrExtensionInterface;

// The trigger key (a configured 10 also takes 13): true when it is the
// trigger and the reader is enabled (the key is then consumed).
bool MsrCheckKey(WORD key);
// The idle routine: 0 without a reader or with the reader disabled, else 1.
int MsrDoIdleWork();
// WM_KELVARACE_MSR_EVENT.
void MsrHandleEvent(std::uintptr_t event);
// WM_KELVARACE_MSR_DATA: takes the module's malloc'ed text and frees it.
void MsrHandleData(std::intptr_t text);
// ApplyMsrConfig: the loaded reader configured again.
void Apply_msr_config();

// Tests: the deadlines disarmed.
void Reset_msr_extension();
