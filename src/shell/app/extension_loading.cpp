// Extension modules in their start-up order.
#include "shell/app/extension_loading.h"

#include "connection/ssh_extension.h"
#include "connection/ssl_extension.h"
#include "devices/printer_extension.h"
#include "devices/speech/speech_to_text.h"
#include "devices/speech/text_to_speech.h"
#include "foundation/log.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/folder_watch.h"
#include "platform/registry.h"
#include "platform/text.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"

ExtensionFactory g_ExtensionFactories[EXTENSION_TYPE_COUNT] = {};

namespace {

// Longest module path a registry value may give (520 bytes of UTF-16).
constexpr std::size_t EXTENSION_PATH_LIMIT = 260;

// Registers the type's creation function, runs `load`, takes the first
// object of the type and clears the function again.
template <typename Load>
void load_type(CExtensions& manager, DWORD type, CTelnetExtensionInterface*& target, Load load) {
    const ExtensionFactory factory = g_ExtensionFactories[type];
    if (!factory || target) return;
    manager.SetFactory(type, factory);
    load();
    target = manager.FindExtension(type, 0);
    manager.ClearFactory(type);
}

void load_from_registry(CExtensions& manager, const char16_t* key, DWORD type, CTelnetExtensionInterface*& target) {
    const auto path = RegistryReadString(HKEY_LOCAL_MACHINE, key, u"ExtensionDllPath");
    if (!path || path->empty() || path->size() > EXTENSION_PATH_LIMIT) return;
    load_type(manager, type, target, [&] { manager.LoadExtensionDll(path->c_str()); });
}

}  // namespace

void LoadDeviceExtension(CExtensions& manager, const std::u16string& folder) {
    load_type(manager, EXTENSION_DEVICE, g_pDeviceExtension, [&] { manager.LoadExtensionDlls(folder.c_str()); });
}

void LoadCommunicationExtensions(CExtensions& manager, const std::u16string& folder, bool network_extension) {
    load_from_registry(manager, u"SOFTWARE\\Tarnwick\\SSL", EXTENSION_SSL, g_pSslExtension);
    load_from_registry(manager, u"SOFTWARE\\Tarnwick\\SSH", EXTENSION_SSH, g_pSshExtension);
    if (!g_pSslExtension || !g_pSshExtension) {
        bool scanned = false;
        for (const DWORD type : {EXTENSION_SSL, EXTENSION_SSH})
            if (g_ExtensionFactories[type]) manager.SetFactory(type, g_ExtensionFactories[type]);
        if (g_ExtensionFactories[EXTENSION_SSL] || g_ExtensionFactories[EXTENSION_SSH]) {
            manager.LoadExtensionDlls(folder.c_str());
            scanned = true;
        }
        if (scanned) {
            if (!g_pSslExtension) g_pSslExtension = manager.FindExtension(EXTENSION_SSL, 0);
            if (!g_pSshExtension) g_pSshExtension = manager.FindExtension(EXTENSION_SSH, 0);
        }
        manager.ClearFactory(EXTENSION_SSL);
        manager.ClearFactory(EXTENSION_SSH);
    }

    struct Slot {
        DWORD type;
        CTelnetExtensionInterface** target;
    };
    const Slot slots[] = {{EXTENSION_SCANNER, &g_pScannerExtension},
                          {EXTENSION_NETWORK, &g_pNetworkExtension},
                          {EXTENSION_MSR, &g_pMsrExtension},
                          {EXTENSION_PRINTER, &g_pPrinterExtension},
                          {EXTENSION_RFID, &g_pRfidExtension}};
    bool any = false;
    for (const Slot& s : slots) {
        if (s.type == EXTENSION_NETWORK && !network_extension) continue;
        if (g_ExtensionFactories[s.type]) {
            manager.SetFactory(s.type, g_ExtensionFactories[s.type]);
            any = true;
        }
    }
    if (any) manager.LoadExtensionDlls(folder.c_str());
    for (const Slot& s : slots) {
        if (s.type == EXTENSION_NETWORK && !network_extension) continue;
        if (g_ExtensionFactories[s.type]) *s.target = manager.FindExtension(s.type, 0);
        manager.ClearFactory(s.type);
    }
    // The integrated printer reaches its module through the print jobs' port.
    Printer_extension = dynamic_cast<CPrinterExtensionInterface*>(g_pPrinterExtension);
    LogLine(0, SHELL_LOG_MASK, "Extensions: scanner %d, network %d, msr %d, printer %d, rfid %d, ssl %d, ssh %d",
            g_pScannerExtension != nullptr, g_pNetworkExtension != nullptr, g_pMsrExtension != nullptr,
            g_pPrinterExtension != nullptr, g_pRfidExtension != nullptr, g_pSslExtension != nullptr,
            g_pSshExtension != nullptr);
}

bool RetryNetworkExtension(CExtensions& manager, const std::u16string& folder) {
    // A folder that held no network module when last listed cannot give one
    // until something in it changes: it is listed again (and the scan run)
    // only after the kernel reports a change there.
    static std::unique_ptr<FolderChangeWatch> watch;
    static std::string watched;
    static bool module_there = false;
    const std::string scan_folder = folder.empty() ? GetModuleFolder() : NormalizePath(Utf16ToUtf8(folder));
    if (!watch || watched != scan_folder) {
        watch = std::make_unique<FolderChangeWatch>(scan_folder);
        watched = scan_folder;
        module_there = FolderHoldsModuleOfType(scan_folder, EXTENSION_NETWORK);
    } else if (watch->TakeChanged()) {
        module_there = FolderHoldsModuleOfType(scan_folder, EXTENSION_NETWORK);
    }
    if (module_there)
        load_type(manager, EXTENSION_NETWORK, g_pNetworkExtension, [&] { manager.LoadExtensionDlls(folder.c_str()); });
    return g_pNetworkExtension != nullptr;
}

namespace {

// A module path from the registry value, when it names an existing file (the
// loader then refuses one outside the program folder).
std::optional<std::u16string> registry_module(const char16_t* key, const char16_t* value) {
    const auto path = RegistryReadString(HKEY_LOCAL_MACHINE, key, value);
    if (!path || path->empty() || path->size() > EXTENSION_PATH_LIMIT) return std::nullopt;
    if (!FileExists(Utf16ToUtf8(*path))) return std::nullopt;
    return path;
}

// The registry's module, else the alternative value, else the given names in
// the program folder, until one loads as the type.
void load_speech_engine(CExtensions& manager, DWORD type, CTelnetExtensionInterface*& target, const char16_t* key,
                        std::initializer_list<const char16_t*> names) {
    load_type(manager, type, target, [&] {
        for (const char16_t* value : {u"ExtensionDllPath", u"ExtensionDllPathAlt"})
            if (const auto path = registry_module(key, value)) {
                if (manager.LoadExtensionDll(path->c_str())) return;
                break;
            }
        for (const char16_t* name : names)
            if (manager.LoadExtensionDll(name)) return;
    });
}

}  // namespace

void LoadSpeechExtensions(CExtensions& manager) {
    g_ExtensionFactories[EXTENSION_TTS] = CTextToSpeechExtensionInterface::Create;
    g_ExtensionFactories[EXTENSION_STT] = CSpeechToTextExtensionInterface::Create;
    load_speech_engine(manager, EXTENSION_TTS, g_pTextToSpeechExtension, u"SOFTWARE\\Tarnwick\\TextToSpeech",
                       {u"Sayburn.dll"});
    if (!g_pTextToSpeechExtension)
        load_speech_engine(manager, EXTENSION_TTS, g_pTextToSpeechExtension, u"SOFTWARE\\Tarnwick\\TextToSpeechVoc",
                           {u"Sayburn2.dll"});
    HKEY v2 = nullptr;
    const bool has_v2 = RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tarnwick\\SpeechToText_v2", 0, KEY_READ, &v2) == ERROR_SUCCESS;
    if (has_v2) RegCloseKey(v2);
    const char16_t* stt_key = has_v2 ? u"SOFTWARE\\Tarnwick\\SpeechToText_v2" : u"SOFTWARE\\Tarnwick\\SpeechToText";
    load_speech_engine(manager, EXTENSION_STT, g_pSpeechToTextExtension, stt_key, {u"Harkwell.dll"});

    auto* tts = static_cast<CTextToSpeechExtensionInterface*>(g_pTextToSpeechExtension);
    if (tts && !tts->Available(0)) {
        LogLine(2, SHELL_LOG_MASK, "Text-to-speech engine not available; unloaded.");
        tts->Shutdown();
        manager.RemoveExtensions(EXTENSION_TTS);
        tts = nullptr;
    }
    auto* stt = static_cast<CSpeechToTextExtensionInterface*>(g_pSpeechToTextExtension);
    if (stt && (!stt->Initialised() || !stt->Available(0))) {
        LogLine(2, SHELL_LOG_MASK, "Speech-to-text engine not available; unloaded.");
        stt->Shutdown();
        manager.RemoveExtensions(EXTENSION_STT);
        stt = nullptr;
    }
    g_pTextToSpeechExtension = g_pTtsEngine = tts;
    g_pSpeechToTextExtension = g_pSttEngine = stt;
    if (tts && stt) stt->SetTextToSpeechCallback(SttSpeakCallback);
    LogLine(0, SHELL_LOG_MASK, "Extensions: text-to-speech %d, speech-to-text %d", tts != nullptr, stt != nullptr);
}

void ClearExtensionPointers() {
    // The SSL module frees its contexts while it is still loaded.
    if (CSslExtensionInterface* ssl = Ssl_extension()) ssl->Shutdown();
    if (CSshExtensionInterface* ssh = Ssh_extension()) ssh->Shutdown();
    // The speech workers end (or are left with their engines) before any
    // module goes.
    if (g_pSttEngine) g_pSttEngine->Shutdown();
    if (g_pTtsEngine) g_pTtsEngine->Shutdown();
    g_pSttEngine = nullptr;
    g_pTtsEngine = nullptr;
    // The printer module lets its connection go while it is still loaded.
    if (auto* printer = dynamic_cast<CPrinterExtensionInterface*>(g_pPrinterExtension)) printer->Shutdown();
    Printer_extension = nullptr;
    // The shutdown order: speech-to-text, text-to-speech, magnetic-stripe
    // reader, network, scanner, RFID, SSL, SSH, printer. The objects
    // themselves belong to the extension manager, which deletes them.
    for (CTelnetExtensionInterface** p :
         {&g_pSpeechToTextExtension, &g_pTextToSpeechExtension, &g_pMsrExtension, &g_pNetworkExtension,
          &g_pScannerExtension, &g_pRfidExtension, &g_pSslExtension, &g_pSshExtension, &g_pPrinterExtension})
        *p = nullptr;
    g_pDeviceExtension = nullptr;
}
