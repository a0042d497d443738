#pragma once
// Base class of every extension-module wrapper (device, scanner, printer,
// network, magnetic-stripe, RFID, SSL, SSH, speech), and the C entry points a
// module exports.
//
// A wrapper binds a loaded module's exports by name. The wrappers form the
// extension manager's list through their own `m_pNext`; deleting a wrapper
// deletes the rest of the chain behind it, so the manager unlinks a wrapper
// before deleting it alone. User-interface thread only.

#include "foundation/log.h"
#include "platform/dynamic_library.h"
#include "platform/win_types.h"

#include <cstdint>

// Numbers a module reports from GetTelnetExtensionType.
enum ExtensionType : DWORD {
    EXTENSION_SCANNER = 0,
    EXTENSION_PRINTER = 1,
    EXTENSION_DEVICE = 2,
    EXTENSION_NETWORK = 3,
    EXTENSION_MSR = 4,
    EXTENSION_SSL = 5,
    EXTENSION_RFID = 6,
    EXTENSION_SSH = 7,
    EXTENSION_TTS = 8,
    EXTENSION_STT = 9,
};
constexpr DWORD EXTENSION_TYPE_COUNT = 10;

// One property-sheet page as the About box takes it. A module fills one
// through its GetAboutPropSheet export; the Language page comes from the
// program's own resources.
using PropSheetDialogProc = std::intptr_t (*)(void* dialog, UINT message, std::uintptr_t wparam,
                                              std::intptr_t lparam);
struct PropSheetPage {
    DWORD dwSize = sizeof(PropSheetPage);
    DWORD dwFlags = 0;
    void* hInstance = nullptr;     // resource module of the template; null: the program's own
    UINT nTemplateId = 0;
    const char16_t* pszTitle = nullptr;  // replaces the template's caption when set
    PropSheetDialogProc pfnDlgProc = nullptr;
    std::intptr_t lParam = 0;
};
constexpr DWORD PSP_USETITLE = 0x0008;

// Signatures of the module exports (C linkage in the module), looked up by
// these names.
using GetTelnetExtensionTypeFn = DWORD (*)();
using GetExtensionInfoFn = std::intptr_t (*)(std::intptr_t argument);
using UnloadWhenDoneFn = BOOL (*)();
using GetPropSheetCountFn = int (*)();
using GetPropSheetFn = std::intptr_t (*)(std::intptr_t a, std::intptr_t b);
using GetAboutPropSheetFn = void (*)(PropSheetPage* page);

// The logging entry points handed to a module right after it is loaded: the
// live level (first entry of LogSettingsTable), then LogWrite, LogLine,
// LogTrace, LogHexDump (types from log.h).
using QVLoggerDLLInitFn = void (*)(void* level, LogWriteFunction log_write, LogLineFunction log_line,
                                   LogTraceFunction log_trace, LogHexDumpFunction log_hex_dump);

inline constexpr const char* EXPORT_GET_TELNET_EXTENSION_TYPE = "GetTelnetExtensionType";
inline constexpr const char* EXPORT_GET_EXTENSION_INFO = "GetExtensionInfo";
inline constexpr const char* EXPORT_UNLOAD_WHEN_DONE = "UnloadWhenDone";
inline constexpr const char* EXPORT_GET_PROP_SHEET_COUNT = "GetPropSheetCount";
inline constexpr const char* EXPORT_GET_PROP_SHEET = "GetPropSheet";
inline constexpr const char* EXPORT_GET_ABOUT_PROP_SHEET = "GetAboutPropSheet";
inline constexpr const char* EXPORT_QV_LOGGER_DLL_INIT = "QVLoggerDLLInit";

// Calls the module's QVLoggerDLLInit, when it has one, with the program's
// logging entry points.
void HandLoggerToModule(HMODULE module);
// Releases a module unless its UnloadWhenDone export answers 0 (a module may
// keep threads or callbacks alive and ask to stay).
void ReleaseExtensionModule(HMODULE module);

class CTelnetExtensionInterface {
public:
    CTelnetExtensionInterface() = default;
    CTelnetExtensionInterface(const CTelnetExtensionInterface&) = delete;
    CTelnetExtensionInterface& operator=(const CTelnetExtensionInterface&) = delete;
    // Releases an owned module (subject to UnloadWhenDone), then deletes the
    // wrappers chained behind this one.
    virtual ~CTelnetExtensionInterface();

    // Binds the exports of a loaded module; `owns` makes the wrapper release
    // it. Subclasses call this first, then bind their own exports.
    virtual bool Initialize(HMODULE module, bool owns);
    // Loads the module itself (from the module folder) and binds it through
    // the virtual Initialize.
    virtual bool Load(const char16_t* path);

    virtual DWORD GetTelnetExtensionType();
    virtual std::intptr_t GetExtensionInfo(std::intptr_t argument);
    virtual int GetPropSheetCount();
    virtual std::intptr_t GetPropSheet(std::intptr_t a, std::intptr_t b);
    // 0 when the module has no About page, else 1 (after filling `page`
    // when one is given).
    virtual int GetAboutPropSheet(PropSheetPage* page);

    bool IsBound() const { return m_bBound; }
    bool OwnsModule() const { return m_bOwnsModule; }
    HMODULE GetModule() const { return m_hModule; }

    // The manager's chain.
    CTelnetExtensionInterface* m_pNext = nullptr;

protected:
    // Address of an export of the bound module, null when absent.
    void* BindExport(const char* name) const;

private:
    void ReleaseOwnedModule();

    HMODULE m_hModule = nullptr;
    bool m_bBound = false;
    bool m_bOwnsModule = false;
    GetTelnetExtensionTypeFn m_pfnGetTelnetExtensionType = nullptr;
    GetExtensionInfoFn m_pfnGetExtensionInfo = nullptr;
    UnloadWhenDoneFn m_pfnUnloadWhenDone = nullptr;
    GetPropSheetCountFn m_pfnGetPropSheetCount = nullptr;
    GetPropSheetFn m_pfnGetPropSheet = nullptr;
    GetAboutPropSheetFn m_pfnGetAboutPropSheet = nullptr;
};
