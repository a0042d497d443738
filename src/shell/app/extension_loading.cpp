// Extension modules in their start-up order.
#include "shell/app/extension_loading.h"

#include "connection/ssh_extension.h"
#include "connection/ssl_extension.h"
#include "foundation/log.h"
#include "platform/registry.h"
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
    LogLine(0, SHELL_LOG_MASK, "Extensions: scanner %d, network %d, msr %d, printer %d, rfid %d, ssl %d, ssh %d",
            g_pScannerExtension != nullptr, g_pNetworkExtension != nullptr, g_pMsrExtension != nullptr,
            g_pPrinterExtension != nullptr, g_pRfidExtension != nullptr, g_pSslExtension != nullptr,
            g_pSshExtension != nullptr);
}

bool RetryNetworkExtension(CExtensions& manager, const std::u16string& folder) {
    load_type(manager, EXTENSION_NETWORK, g_pNetworkExtension, [&] { manager.LoadExtensionDlls(folder.c_str()); });
    return g_pNetworkExtension != nullptr;
}

void ClearExtensionPointers() {
    // The SSL module frees its contexts while it is still loaded.
    if (CSslExtensionInterface* ssl = Ssl_extension()) ssl->Shutdown();
    if (CSshExtensionInterface* ssh = Ssh_extension()) ssh->Shutdown();
    // The shutdown order: speech-to-text, text-to-speech, magnetic-stripe
    // reader, network, scanner, RFID, SSL, SSH, printer. The objects
    // themselves belong to the extension manager, which deletes them.
    for (CTelnetExtensionInterface** p :
         {&g_pSpeechToTextExtension, &g_pTextToSpeechExtension, &g_pMsrExtension, &g_pNetworkExtension,
          &g_pScannerExtension, &g_pRfidExtension, &g_pSslExtension, &g_pSshExtension, &g_pPrinterExtension})
        *p = nullptr;
    g_pDeviceExtension = nullptr;
}
