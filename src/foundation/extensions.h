#pragma once
// The extension-module manager: finds modules in a folder, loads those whose
// type a caller asked for, wraps each in the wrapper its type's creation
// function makes, and keeps the wrappers in one list.
//
// Callers register the creation function of one type, scan the program folder
// (or load one configured module), take the wrapper with FindExtension(type, 0)
// and clear the creation function again, so a scan only ever loads the types
// its caller asked for. Only files whose names end in a known type ending are
// loaded: a module runs code the moment it is loaded, so an unknown file in
// the folder is never opened. User-interface thread only.

#include "foundation/extension_interface.h"

#include <cstddef>
#include <string>
#include <string_view>

using ExtensionFactory = CTelnetExtensionInterface* (*)();

// Name endings that say which type a module serves (compared without regard
// to case).
struct ExtensionNameEnding {
    const char16_t* ending;
    DWORD type;
};
extern const ExtensionNameEnding EXTENSION_NAME_ENDINGS[10];
// The speech engines' modules, known by their whole names (compared without
// regard to case): the text-to-speech engines of both kinds and the
// recogniser.
extern const ExtensionNameEnding EXTENSION_SPEECH_NAMES[3];

// The type a module's file name announces, or -1 when it matches no ending.
int ExtensionTypeFromName(std::u16string_view path);
// True for the program's own libraries and other files a folder scan skips.
bool IsExcludedExtensionFile(std::u16string_view file_name);
// Whether a scan of `folder` (LoadExtensionDlls) would find a module whose
// name announces `type`: without one, a scan cannot load that type.
bool FolderHoldsModuleOfType(const std::string& folder, int type);

// The About box's Language page: template 261 of the program's resources,
// one read-only multi-line edit control.
constexpr UINT LANGUAGE_PAGE_TEMPLATE = 261;
constexpr int LANGUAGE_PAGE_EDIT = 1235;
inline constexpr const char16_t* LANGUAGE_PAGE_TITLE = u"Language";

// The dialog operations the Language page needs, installed by the
// user-interface layer (the core holds no window code).
struct DialogOperations {
    void (*set_item_text)(void* dialog, int control, const char16_t* text) = nullptr;
    void (*end_dialog)(void* dialog, std::intptr_t result) = nullptr;
};
void SetDialogOperations(const DialogOperations& operations);

// Shows the page parameter's text in control 1235 when the page opens; OK
// ends the dialog with OK, Cancel with 0.
std::intptr_t LanguagePageDialogProc(void* dialog, UINT message, std::uintptr_t wparam, std::intptr_t lparam);

class CExtensions {
public:
    CExtensions();
    CExtensions(const CExtensions&) = delete;
    CExtensions& operator=(const CExtensions&) = delete;
    virtual ~CExtensions();

    // False for a type above 9.
    bool SetFactory(DWORD type, ExtensionFactory factory);
    bool ClearFactory(DWORD type);

    // Scans `folder` (null: the module folder) and returns how many modules
    // were loaded.
    int LoadExtensionDlls(const char16_t* folder);
    bool LoadExtensionDll(const char16_t* path);

    // The n-th (from 0) bound wrapper of the type in list order, or null.
    CTelnetExtensionInterface* FindExtension(DWORD type, int n);
    // Unlinks and deletes every wrapper of the type; true when any was removed.
    bool RemoveExtensions(DWORD type);
    void Append(CTelnetExtensionInterface* wrapper);

    // One page per bound wrapper with an About page, plus the Language page.
    int CountAboutPages();
    // Fills at most `capacity` pages; returns the number filled.
    int BuildAboutPages(PropSheetPage* pages, std::size_t capacity);

    // Deletes the whole list.
    void FreeHead();

    CTelnetExtensionInterface* GetHead() const { return m_pFirst; }

private:
    bool TypeIsLoaded(DWORD type);

    CTelnetExtensionInterface* m_pFirst = nullptr;
    ExtensionFactory m_Factories[EXTENSION_TYPE_COUNT] = {};
};

// The program's one manager, which its users go through while the
// application runs (the application main keeps it).
extern CExtensions* g_pExtensions;
