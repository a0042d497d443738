// The extension-module manager: folder scan, type-driven loading, the list of
// wrappers and the About pages.
#include "foundation/extensions.h"

#include "foundation/host_translation.h"
#include "foundation/log.h"
#include "platform/files.h"
#include "platform/seam_table.h"
#include "platform/text.h"
#include "platform/text_kit.h"

#include <new>
#include <string>

// Finds, loads and keeps the extension modules. A scan filters files by name, then by whether a
// creation function is registered and the type is still free; only then is a module opened, asked
// for its own type and bound to a new wrapper, which joins the end of one linked list. Lookup,
// removal and the About pages all walk that list. The wrappers own their modules, so deleting a
// wrapper also releases its module, unless the module asks to stay.
CExtensions* g_pExtensions = nullptr;

// Matched as endings in this order, the first match winning. "network.dll" needs its own entry
// because it does not end in "net.dll", and likewise "printer.dll" beside "print.dll".
const ExtensionNameEnding EXTENSION_NAME_ENDINGS[10] = {
    {u"dev.dll", EXTENSION_DEVICE},      {u"msr.dll", EXTENSION_MSR},
    {u"net.dll", EXTENSION_NETWORK},     {u"network.dll", EXTENSION_NETWORK},
    {u"print.dll", EXTENSION_PRINTER},   {u"printer.dll", EXTENSION_PRINTER},
    {u"rfid.dll", EXTENSION_RFID},       {u"scan.dll", EXTENSION_SCANNER},
    {u"tunvex.dll", EXTENSION_SSH},      {u"corvex.dll", EXTENSION_SSL},
};

const ExtensionNameEnding EXTENSION_SPEECH_NAMES[3] = {
    {u"Sayburn.dll", EXTENSION_TTS}, {u"Sayburn2.dll", EXTENSION_TTS}, {u"Harkwell.dll", EXTENSION_STT}};

namespace {

// Libraries of the program itself and of the system that share the folder
// with the extension modules and must never be loaded as one.
const char16_t* const EXCLUDED_FILES[] = {
    u"UVXNDIS.DLL",  u"UVXNDISC.DLL", u"QVKNOID.DLL",  u"QVKNOIDC.DLL", u"ICUDT30.DLL",
    u"ICUUC30.DLL",  u"QVAPPLNK.DLL", u"QVKBAPI.DLL",  u"QVKBMGR.DLL",  u"QVKBSVC.DLL",
    u"mfc80u.dll",   u"msvcp80.dll",  u"msvcr80.dll",  u"KDMSR.DLL",    u"KDSCAN.DLL",
    // The program's own browser host, loaded by the web sessions, not an extension.
    u"kvweb.dll",
};

constexpr UINT WM_INITDIALOG_MESSAGE = 0x0110;
constexpr UINT WM_COMMAND_MESSAGE = 0x0111;
constexpr std::intptr_t DIALOG_OK = 1;
constexpr std::intptr_t DIALOG_CANCEL = 2;

DialogOperations& dialog_operations() { return Seam_table<DialogOperations>(); }

// Names are written with ".dll"; the modules here end in ".so".
std::u16string module_name(std::u16string_view name) {
    return Utf8ToUtf16(ModuleFileName(Utf16ToUtf8(name)));
}

std::u16string file_name_of(std::u16string_view path) {
    const std::size_t slash = path.find_last_of(u"\\/");
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Both sides of each comparison go through module_name, so the tables can keep their ".dll"
// spelling on every platform. Speech modules must match by whole name, the others by ending:
// "C:\x\MyScan.dll" is cut to "MyScan.dll", ends in "scan.dll" and gives EXTENSION_SCANNER, which
// is 0. Callers must therefore test for a negative result, not for zero.
int ExtensionTypeFromName(std::u16string_view path) {
    const std::u16string name = module_name(file_name_of(path));
    for (const auto& entry : EXTENSION_SPEECH_NAMES)
        if (Equal_no_case(name, module_name(entry.ending))) return static_cast<int>(entry.type);
    for (const auto& entry : EXTENSION_NAME_ENDINGS)
        if (Ends_no_case(name, module_name(entry.ending))) return static_cast<int>(entry.type);
    return -1;
}

bool IsExcludedExtensionFile(std::u16string_view file_name) {
    const std::u16string name = module_name(file_name);
    for (const char16_t* excluded : EXCLUDED_FILES)
        if (Equal_no_case(name, module_name(excluded))) return true;
    // The first three characters may be anything here; the size test keeps substr(3) from being
    // taken of a shorter name.
    if (name.size() > 3 && Equal_no_case(std::u16string_view(name).substr(3), module_name(u"Pendrass.dll")))
        return true;
    // A prefix test: whatever follows "Resource" in the name does not matter.
    if (name.size() >= 8 && Equal_no_case(std::u16string_view(name).substr(0, 8), u"Resource")) return true;
    return false;
}

bool FolderHoldsModuleOfType(const std::string& folder, int type) {
    for (const std::string& file : ListModuleFiles(folder)) {
        const std::u16string name = Utf8ToUtf16(file);
        if (!IsExcludedExtensionFile(name) && ExtensionTypeFromName(name) == type) return true;
    }
    return false;
}

void SetDialogOperations(const DialogOperations& operations) { dialog_operations() = operations; }

std::intptr_t LanguagePageDialogProc(void* dialog, UINT message, std::uintptr_t wparam, std::intptr_t lparam) {
    switch (message) {
    case WM_INITDIALOG_MESSAGE: {
        // As a property page, the dialog is given its page description.
        const auto* page = reinterpret_cast<const PropSheetPage*>(lparam);
        // The page's lParam carries the text pointer that BuildAboutPages stored there, so that
        // text must still exist when the page opens.
        if (page && dialog_operations().set_item_text)
            dialog_operations().set_item_text(dialog, LANGUAGE_PAGE_EDIT,
                                            reinterpret_cast<const char16_t*>(page->lParam));
        return 1;
    }
    case WM_COMMAND_MESSAGE: {
        // The low 16 bits hold the control's identifier; the high bits hold the notification code
        // and would spoil the comparison.
        const auto command = static_cast<std::intptr_t>(wparam & 0xFFFF);
        if (command == DIALOG_OK || command == DIALOG_CANCEL) {
            if (dialog_operations().end_dialog) dialog_operations().end_dialog(dialog, command == DIALOG_OK ? DIALOG_OK : 0);
            return 1;
        }
        return 0;
    }
    default: return 0;
    }
}

CExtensions::CExtensions() = default;

CExtensions::~CExtensions() { FreeHead(); }

// The bound check protects the array index. Registering null is how a type is cleared again.
bool CExtensions::SetFactory(DWORD type, ExtensionFactory factory) {
    if (type >= EXTENSION_TYPE_COUNT) return false;
    m_Factories[type] = factory;
    return true;
}

bool CExtensions::ClearFactory(DWORD type) { return SetFactory(type, nullptr); }

bool CExtensions::TypeIsLoaded(DWORD type) { return FindExtension(type, 0) != nullptr; }

int CExtensions::LoadExtensionDlls(const char16_t* folder) {
    // A null or empty folder both mean the module folder.
    const std::string scan_folder = (folder && *folder) ? NormalizePath(Utf16ToUtf8(folder)) : GetModuleFolder();
    const std::u16string wide_folder = Utf8ToUtf16(scan_folder);
    int loaded = 0;
    for (const std::string& file : ListModuleFiles(scan_folder)) {
        const std::u16string name = Utf8ToUtf16(file);
        if (IsExcludedExtensionFile(name)) continue;
        const std::u16string path = wide_folder + u"/" + name;
        const int type = ExtensionTypeFromName(name);
        if (type < 0) {
            LogLine(3, LOG_EXTENSIONS, "Extension DLL not loaded, no known type in its name:  %ls", path.c_str());
            continue;
        }
        // Not even opened unless a caller asked for the type and has none yet.
        if (!m_Factories[type] || TypeIsLoaded(static_cast<DWORD>(type))) continue;
        if (LoadExtensionDll(path.c_str())) {
            LogLine(0, LOG_EXTENSIONS, "Extension DLL Loaded:  %ls", path.c_str());
            ++loaded;
        } else {
            LogLine(3, LOG_EXTENSIONS, "Unable to load Extension DLL:  %ls", path.c_str());
        }
    }
    return loaded;
}

// The name only decides whether the file may be opened. After that the type the module itself
// reports picks the creation function, and it may differ from the one the name announced.
bool CExtensions::LoadExtensionDll(const char16_t* path) {
    if (!path) return false;
    if (ExtensionTypeFromName(path) < 0) {
        LogLine(3, LOG_EXTENSIONS, "Extension DLL not loaded, no known type in its name:  %ls", path);
        return false;
    }
    HMODULE module = LoadLibrary(path);
    if (!module) {
        LogLine(3, LOG_EXTENSIONS, "LoadLibrary failed with error 0x%08X: %ls", GetLastLibraryError(), path);
        LogLine(3, LOG_EXTENSIONS, "%s", GetLastLibraryErrorText().c_str());
        return false;
    }
    // Done before the module's other exports are called, so that it can already log from them.
    HandLoggerToModule(module);

    bool module_released = false;
    const auto get_type =
        reinterpret_cast<GetTelnetExtensionTypeFn>(GetProcAddress(module, EXPORT_GET_TELNET_EXTENSION_TYPE));
    if (get_type) {
        const DWORD type = get_type();
        // The range test must come first, as the reported number indexes m_Factories. A second
        // module of a type already in the list is turned away.
        if (type < EXTENSION_TYPE_COUNT && m_Factories[type] && !TypeIsLoaded(type)) {
            CTelnetExtensionInterface* wrapper = m_Factories[type]();
            if (wrapper) {
                if (wrapper->Initialize(module, true)) {
                    LogLine(0, LOG_EXTENSIONS, "Extension DLL type %lu loaded: %ls", type, path);
                    // From here the list owns the wrapper, and the wrapper owns the module.
                    Append(wrapper);
                    return true;
                }
                LogLine(3, LOG_EXTENSIONS, "Extension DLL type %lu Initialize() failed: %ls", type, path);
                // A wrapper that took the module releases it itself; it must
                // not be released a second time below.
                module_released = wrapper->OwnsModule() && wrapper->GetModule() == module;
                delete wrapper;
            }
        }
    }
    // Reached when the type export is missing, the type is refused, no wrapper was made, or a
    // failed wrapper did not take the module.
    if (!module_released) ReleaseExtensionModule(module);
    return false;
}

CTelnetExtensionInterface* CExtensions::FindExtension(DWORD type, int n) {
    if (n < 0) return nullptr;
    for (CTelnetExtensionInterface* wrapper = m_pFirst; wrapper; wrapper = wrapper->m_pNext) {
        if (!wrapper->IsBound() || wrapper->GetTelnetExtensionType() != type) continue;
        // The count drops only on a match: with n = 1 the first match lowers it to 0 and the
        // second is returned.
        if (n-- == 0) return wrapper;
    }
    return nullptr;
}

bool CExtensions::RemoveExtensions(DWORD type) {
    bool removed = false;
    CTelnetExtensionInterface** link = &m_pFirst;
    // The link points at the pointer that leads to the current wrapper, so removing the head needs
    // no special case. After a removal the link stays put, because it already leads to the next
    // wrapper.
    while (CTelnetExtensionInterface* wrapper = *link) {
        if (wrapper->IsBound() && wrapper->GetTelnetExtensionType() == type) {
            // Unlink before deleting: a wrapper deletes whatever follows it.
            *link = wrapper->m_pNext;
            wrapper->m_pNext = nullptr;
            delete wrapper;
            removed = true;
        } else {
            link = &wrapper->m_pNext;
        }
    }
    return removed;
}

void CExtensions::Append(CTelnetExtensionInterface* wrapper) {
    if (!wrapper) return;
    CTelnetExtensionInterface** link = &m_pFirst;
    while (*link) link = &(*link)->m_pNext;
    *link = wrapper;
}

// Counts by the same test BuildAboutPages uses, so an array of this size holds every page: two
// wrappers with About pages give 3.
int CExtensions::CountAboutPages() {
    int count = 1;  // the Language page
    for (CTelnetExtensionInterface* wrapper = m_pFirst; wrapper; wrapper = wrapper->m_pNext)
        if (wrapper->IsBound() && wrapper->GetAboutPropSheet(nullptr)) ++count;
    return count;
}

int CExtensions::BuildAboutPages(PropSheetPage* pages, std::size_t capacity) {
    if (!pages) return 0;
    std::size_t filled = 0;
    for (CTelnetExtensionInterface* wrapper = m_pFirst; wrapper && filled < capacity; wrapper = wrapper->m_pNext) {
        if (!wrapper->IsBound() || !wrapper->GetAboutPropSheet(nullptr)) continue;
        // Reset first, so that fields the module leaves alone hold their defaults, including
        // dwSize.
        pages[filled] = PropSheetPage{};
        wrapper->GetAboutPropSheet(&pages[filled]);
        ++filled;
    }
    // The Language page comes last and only if room is left: with three module pages and a
    // capacity of 3 it is dropped.
    if (filled < capacity) {
        PropSheetPage& page = pages[filled++];
        page = PropSheetPage{};
        page.dwFlags = PSP_USETITLE;
        page.hInstance = nullptr;
        page.nTemplateId = LANGUAGE_PAGE_TEMPLATE;
        page.pszTitle = LANGUAGE_PAGE_TITLE;
        page.pfnDlgProc = &LanguagePageDialogProc;
        page.lParam = reinterpret_cast<std::intptr_t>(GetIcuNoticeText());
    }
    return static_cast<int>(filled);
}

void CExtensions::FreeHead() {
    CTelnetExtensionInterface* head = m_pFirst;
    // The list is emptied before the delete, so it already reads as empty while modules are being
    // released. Deleting the head takes the whole chain with it.
    m_pFirst = nullptr;
    delete head;
}
