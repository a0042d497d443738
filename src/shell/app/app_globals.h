#pragma once
// Process globals of the program's outermost frame: the application object,
// the shutdown flag and exit code, the resource module, the global setting
// strings, the registered window messages and one pointer per extension
// type. All written on the user-interface thread before other threads exist,
// except where said.

#include "platform/dynamic_library.h"
#include "platform/ui/ui_types.h"
#include "session/session_state.h"
#include "session/session_values.h"

#include <string>

class CKelvaraCE;

using HINSTANCE = HMODULE;
class CExtensions;
class CTelnetExtensionInterface;

extern const char* const KELVARA_VERSION;  // "7.3.299"

extern CKelvaraCE* g_pApplication;
extern CExtensions* g_pExtensionManager;
extern int g_bShutdown;
// A key-down that will produce a character was seen: the key-down is left to
// the WM_CHAR that follows; every key-up clears it.
extern bool g_bCharKeySeen;
// Set by other subsystems (scripts, host sequences, the connection layer's
// Program_exit_code is the same variable); used when Run returns 0.
inline int& g_nProgramExitCode = Program_exit_code;
extern HMODULE g_hResInstance;

// One pointer per extension type; null while that extension is not loaded.
extern CTelnetExtensionInterface* g_pDeviceExtension;
extern CTelnetExtensionInterface* g_pScannerExtension;
extern CTelnetExtensionInterface* g_pPrinterExtension;
extern CTelnetExtensionInterface* g_pNetworkExtension;
extern CTelnetExtensionInterface* g_pMsrExtension;
extern CTelnetExtensionInterface* g_pRfidExtension;
extern CTelnetExtensionInterface* g_pSslExtension;
extern CTelnetExtensionInterface* g_pSshExtension;
extern CTelnetExtensionInterface* g_pTextToSpeechExtension;
extern CTelnetExtensionInterface* g_pSpeechToTextExtension;

// The global setting strings (empty when absent).
struct GlobalValueTable {
    std::u16string version;
    std::u16string registry_key;        // resource string 124 + "Telnet"
    std::u16string main_class;          // 142
    std::u16string main_title;          // 143
    std::u16string terminal_class;      // 144
    std::u16string terminal_title;      // 145
    std::u16string install_folder;
    std::u16string install_folder_copy;
    std::u16string config_folder;
    std::u16string flash_folder;
    std::u16string command140_document; // 160
    bool white_background = false;      // resource string 165 reads "WHITE"
};
extern GlobalValueTable GlobalValues;

// The registered messages, in registration order.
enum RegisteredAppMessage {
    REGISTERED_DEVICE_MANAGEMENT = 0,  // "Vantrell-KelvaraCE.exe": end the program
    REGISTERED_DISPLAY_MESSAGE = 1,    // "KelvaraCE.exe Display Message"
    REGISTERED_SCAN_DATA = 2,          // "Tarnwick Telnet Scan Data"
    REGISTERED_EXTERNAL_CONTROL = 3,   // "Tarnwick Telnet CTelnetSupport class"
    REGISTERED_APP_MESSAGE_COUNT = 4,
};
extern const char16_t* const REGISTERED_APP_MESSAGE_NAMES[REGISTERED_APP_MESSAGE_COUNT];
extern UINT g_RegisteredAppMessages[REGISTERED_APP_MESSAGE_COUNT];
void RegisterAppMessages();
// The index (0-3) of a registered message id, -1 for any other message.
int FindRegisteredAppMessage(UINT message);

// Fills GlobalValues from the resource module and the registry; false after
// telling the user (no install folder).
bool InitGlobalValues();
void FreeGlobalValues();

// Narrow (UTF-8) forms of the folders for the core.
std::string GlobalInstallFolder();
std::string GlobalConfigFolder();

// Tests: every global of this file back to its start value.
void ResetAppGlobalsForTesting();
