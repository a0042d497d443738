// Binding of an extension module's exports and the module's lifetime.
#include "foundation/extension_interface.h"

#include "foundation/log.h"

namespace {

// Binds a loaded module's exports by name and ties the module's lifetime to its wrapper. Load
// opens the module, hands it the logger and goes through the virtual Initialize, which stores the
// export pointers; the calling methods then forward to those pointers or give a default answer
// when one is null. An owned module is released through one path, which asks the module first
// whether it may go.
template <typename Fn>
Fn export_of(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

}  // namespace

void HandLoggerToModule(HMODULE module) {
    const auto init = export_of<QVLoggerDLLInitFn>(module, EXPORT_QV_LOGGER_DLL_INIT);
    if (init)
        init(LogSettingsTable[0], LogEntryPoints.write, LogEntryPoints.line, LogEntryPoints.trace,
             LogEntryPoints.hex_dump);
}

void ReleaseExtensionModule(HMODULE module) {
    if (!module) return;
    // Asked of the module itself, so the answer counts even when binding
    // failed before the wrapper looked the export up.
    const auto unload_when_done = export_of<UnloadWhenDoneFn>(module, EXPORT_UNLOAD_WHEN_DONE);
    // A module without this export is released at once; an answer of 0 leaves it loaded, since its
    // code may still be running.
    if (unload_when_done && unload_when_done() == 0) return;
    FreeLibrary(module);
}

CTelnetExtensionInterface::~CTelnetExtensionInterface() {
    // Subclass destructors have already run here, so the module was still loaded while they
    // cleaned up.
    ReleaseOwnedModule();
    // Delete the chain behind this wrapper one by one rather than by
    // recursion through each destructor.
    CTelnetExtensionInterface* next = m_pNext;
    m_pNext = nullptr;
    while (next) {
        CTelnetExtensionInterface* after = next->m_pNext;
        next->m_pNext = nullptr;
        delete next;
        next = after;
    }
}

// A borrowed module is only forgotten, not released. Clearing both fields makes a second call
// harmless.
void CTelnetExtensionInterface::ReleaseOwnedModule() {
    if (m_bOwnsModule && m_hModule) ReleaseExtensionModule(m_hModule);
    m_hModule = nullptr;
    m_bOwnsModule = false;
}

bool CTelnetExtensionInterface::Initialize(HMODULE module, bool owns) {
    m_bBound = false;
    // Binding the same handle again must not release it first, or the lookups below would use an
    // unloaded module.
    if (m_hModule != module) ReleaseOwnedModule();
    // Ownership is recorded before any export is checked, so a failed binding still leaves an
    // owned module for the destructor to release.
    m_bOwnsModule = owns;
    m_hModule = module;
    m_pfnGetTelnetExtensionType = nullptr;
    m_pfnGetExtensionInfo = nullptr;
    m_pfnUnloadWhenDone = nullptr;
    m_pfnGetPropSheetCount = nullptr;
    m_pfnGetPropSheet = nullptr;
    m_pfnGetAboutPropSheet = nullptr;
    if (!module) return false;

    m_pfnGetTelnetExtensionType = export_of<GetTelnetExtensionTypeFn>(module, EXPORT_GET_TELNET_EXTENSION_TYPE);
    m_pfnGetExtensionInfo = export_of<GetExtensionInfoFn>(module, EXPORT_GET_EXTENSION_INFO);
    // These two exports are required; the ones below may be missing.
    if (!m_pfnGetTelnetExtensionType || !m_pfnGetExtensionInfo) return false;
    m_pfnUnloadWhenDone = export_of<UnloadWhenDoneFn>(module, EXPORT_UNLOAD_WHEN_DONE);
    m_pfnGetPropSheetCount = export_of<GetPropSheetCountFn>(module, EXPORT_GET_PROP_SHEET_COUNT);
    m_pfnGetPropSheet = export_of<GetPropSheetFn>(module, EXPORT_GET_PROP_SHEET);
    m_pfnGetAboutPropSheet = export_of<GetAboutPropSheetFn>(module, EXPORT_GET_ABOUT_PROP_SHEET);
    m_bBound = true;
    return true;
}

bool CTelnetExtensionInterface::Load(const char16_t* path) {
    m_bBound = false;
    ReleaseOwnedModule();
    HMODULE module = LoadLibrary(path);
    if (!module) return false;
    HandLoggerToModule(module);
    return Initialize(module, true);
}

void* CTelnetExtensionInterface::BindExport(const char* name) const {
    return GetProcAddress(m_hModule, name);
}

DWORD CTelnetExtensionInterface::GetTelnetExtensionType() {
    // Only a bound wrapper is asked; an unbound one answers no valid type.
    return m_pfnGetTelnetExtensionType ? m_pfnGetTelnetExtensionType() : 0xFFFFFFFFu;
}

std::intptr_t CTelnetExtensionInterface::GetExtensionInfo(std::intptr_t argument) {
    return m_pfnGetExtensionInfo ? m_pfnGetExtensionInfo(argument) : 0;
}

int CTelnetExtensionInterface::GetPropSheetCount() {
    return m_pfnGetPropSheetCount ? m_pfnGetPropSheetCount() : 0;
}

std::intptr_t CTelnetExtensionInterface::GetPropSheet(std::intptr_t a, std::intptr_t b) {
    return m_pfnGetPropSheet ? m_pfnGetPropSheet(a, b) : 0;
}

int CTelnetExtensionInterface::GetAboutPropSheet(PropSheetPage* page) {
    if (!m_pfnGetAboutPropSheet) return 0;
    // A null page only asks whether an About page exists, without calling the module.
    if (page) m_pfnGetAboutPropSheet(page);
    return 1;
}
