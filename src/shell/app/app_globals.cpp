// Globals of the program's frame and the global setting strings.
#include "shell/app/app_globals.h"

#include "foundation/utilities.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "platform/ui/boxes.h"
#include "platform/ui/message_queue.h"
#include "shell/install_folder.h"

const char* const KELVARA_VERSION = "7.3.299";

CKelvaraCE* g_pApplication = nullptr;
CExtensions* g_pExtensionManager = nullptr;
int g_bShutdown = 0;
bool g_bCharKeySeen = false;
HMODULE g_hResInstance = nullptr;

CTelnetExtensionInterface* g_pDeviceExtension = nullptr;
CTelnetExtensionInterface* g_pScannerExtension = nullptr;
CTelnetExtensionInterface* g_pPrinterExtension = nullptr;
CTelnetExtensionInterface* g_pNetworkExtension = nullptr;
CTelnetExtensionInterface* g_pMsrExtension = nullptr;
CTelnetExtensionInterface* g_pRfidExtension = nullptr;
CTelnetExtensionInterface* g_pSslExtension = nullptr;
CTelnetExtensionInterface* g_pSshExtension = nullptr;
CTelnetExtensionInterface* g_pTextToSpeechExtension = nullptr;
CTelnetExtensionInterface* g_pSpeechToTextExtension = nullptr;

GlobalValueTable GlobalValues;

// The order must match the RegisteredAppMessage enum, because its values index both this array and
// the ids.
const char16_t* const REGISTERED_APP_MESSAGE_NAMES[REGISTERED_APP_MESSAGE_COUNT] = {
    u"Vantrell-KelvaraCE.exe",
    u"KelvaraCE.exe Display Message",
    u"Tarnwick Telnet Scan Data",
    u"Tarnwick Telnet CTelnetSupport class",
};
// Zero marks a message not yet registered.
UINT g_RegisteredAppMessages[REGISTERED_APP_MESSAGE_COUNT] = {};

void RegisterAppMessages() {
    for (int i = 0; i < REGISTERED_APP_MESSAGE_COUNT; ++i)
        g_RegisteredAppMessages[i] = RegisterWindowMessage(REGISTERED_APP_MESSAGE_NAMES[i]);
}

// The result can be compared directly with the RegisteredAppMessage values, as ids are stored at
// the index of their names.
int FindRegisteredAppMessage(UINT message) {
    // Unregistered slots hold 0, so without this check message 0 would match the first of them.
    if (message == 0) return -1;
    for (int i = 0; i < REGISTERED_APP_MESSAGE_COUNT; ++i)
        if (g_RegisteredAppMessages[i] == message) return i;
    return -1;
}

namespace {

// A stored folder names an existing folder.
bool folder_exists(const std::u16string& folder) { return !folder.empty() && DirectoryExists(Utf16ToUtf8(folder)); }

}  // namespace

// Starts from an empty table, then takes names from the resources and folders from the registry.
// The install folder is settled first because the config folder can be derived from it; without
// one, start-up fails.
bool InitGlobalValues() {
    FreeGlobalValues();
    GlobalValues.version = Utf8ToUtf16(KELVARA_VERSION);
    LoadResourceString(124, GlobalValues.registry_key);
    GlobalValues.registry_key += u"Telnet";
    g_ProgramKeyPath = GlobalValues.registry_key;
    SetStringFromResource(GlobalValues.main_class, 142u);
    SetStringFromResource(GlobalValues.main_title, 143u);
    SetStringFromResource(GlobalValues.terminal_class, 144u);
    SetStringFromResource(GlobalValues.terminal_title, 145u);

    std::u16string install, config, flash;
    ReadProgramRegistryString(nullptr, u"InstallDir", install);
    ReadProgramRegistryString(nullptr, u"ConfigDir", config);
    ReadProgramRegistryString(nullptr, u"FlashDir", flash);
    // Keeps the registry value as read, since install may be cleared or replaced by the search
    // below; the flash folder falls back to this one.
    const std::u16string install_setting = install;

    // A stored folder that no longer exists is treated like a missing setting, so the search gets
    // its chance.
    if (!install.empty() && !folder_exists(install)) install.clear();
    if (install.empty()) {
        std::string found;
        if (FindInstallFolder(found)) install = Utf8ToUtf16(found);
    }
    if (install.empty()) {
        MessageBox(nullptr, u"Unable to determine install folder.", u"Init Error", MB_OK);
        // Empties the table again so that a failed start leaves no half-filled settings;
        // g_ProgramKeyPath keeps its value.
        FreeGlobalValues();
        return false;
    }
    GlobalValues.install_folder = install;
    // Only a flash folder that was set but does not exist is replaced; an unset one stays empty.
    if (!flash.empty() && !folder_exists(flash)) flash = install_setting;
    GlobalValues.flash_folder = flash;
    // Configuration is kept apart from the install folder itself: with install "/opt/example", a
    // config setting that is empty or "/OPT/Example" becomes "/opt/example/Config". Any other
    // value is taken without checking that it exists.
    if (config.empty() || Equal_no_case(config, install)) config = install + u"/Config";
    GlobalValues.config_folder = config;
    GlobalValues.install_folder_copy = install;
    SetStringFromResource(GlobalValues.command140_document, 160u);

    std::u16string brush;
    LoadResourceString(165, brush);
    // Letter case does not matter; any other text, or none, leaves the flag false.
    GlobalValues.white_background = Equal_no_case(brush, u"WHITE");
    return true;
}

void FreeGlobalValues() { GlobalValues = GlobalValueTable{}; }

std::string GlobalInstallFolder() { return Utf16ToUtf8(GlobalValues.install_folder); }
std::string GlobalConfigFolder() { return Utf16ToUtf8(GlobalValues.config_folder); }

// Only clears the pointers and deletes nothing, so a test must free its own objects.
void ResetAppGlobalsForTesting() {
    g_pApplication = nullptr;
    g_pExtensionManager = nullptr;
    g_bShutdown = 0;
    g_nProgramExitCode = 0;
    g_hResInstance = nullptr;
    for (CTelnetExtensionInterface** p :
         {&g_pDeviceExtension, &g_pScannerExtension, &g_pPrinterExtension, &g_pNetworkExtension, &g_pMsrExtension,
          &g_pRfidExtension, &g_pSslExtension, &g_pSshExtension, &g_pTextToSpeechExtension,
          &g_pSpeechToTextExtension})
        *p = nullptr;
    FreeGlobalValues();
    // Back to the unregistered state, in which FindRegisteredAppMessage answers -1 for every id.
    for (UINT& id : g_RegisteredAppMessages) id = 0;
}
