#pragma once
// The save-file and open-file dialogs over Qt's own file dialog (not the desktop's, so it
// looks and behaves the same everywhere and works offscreen), with a hook
// that answers it headless.
//
// GUI thread only. Texts are UTF-16.

#include "platform/ui/ui_types.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
// Several files may be chosen (open dialog). With more than one, lpstrFile
// holds the folder, then each file name, each ended by a 0, and a final 0;
// with one, its full path as usual.
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

struct OPENFILENAME {
    HWND hwndOwner = nullptr;
    // Pairs of texts, each ended by a 0, the list ended by another 0:
    // "Text Files (*.txt)\0*.txt\0All Files (*.*)\0*.*\0\0". Patterns of a
    // pair are separated by ';'.
    const char16_t* lpstrFilter = nullptr;
    DWORD nFilterIndex = 1;     // from 1
    char16_t* lpstrFile = nullptr;  // in: the default name; out: the chosen path
    DWORD nMaxFile = 0;         // room in lpstrFile, in units with the 0
    const char16_t* lpstrTitle = nullptr;
    const char16_t* lpstrDefExt = nullptr;  // added when the name has no extension
    DWORD Flags = 0;
};

// False when the user cancelled, the chosen path does not fit nMaxFile, or
// with OFN_PATHMUSTEXIST the chosen folder does not exist.
BOOL GetSaveFileName(OPENFILENAME* ofn);
// The same for a file to read: false also when, with OFN_FILEMUSTEXIST, the
// chosen file does not exist (Qt's dialog offers existing files only).
BOOL GetOpenFileName(OPENFILENAME* ofn);

// The full paths of an open dialog's answer in lpstrFile: one path, or the
// folder and the names of a multiple selection joined to it (a trailing
// separator of the folder is not doubled). Empty for an empty buffer.
std::vector<std::u16string> OpenFileNames(const char16_t* buffer, std::size_t size);

// What a hook sees of a request.
struct FileDialogRequest {
    std::u16string title;
    std::u16string initial_name;
    std::u16string default_extension;
    std::vector<std::pair<std::u16string, std::u16string>> filters;  // (text, patterns)
    DWORD flags = 0;
    bool open = false;  // an open dialog, else a save dialog
};
using FileDialogHook = std::function<std::optional<std::u16string>(const FileDialogRequest&)>;
struct FileDialogHooks {
    // An answer (a path; empty: cancelled) instead of the user; nothing (and
    // an empty entry, the default) lets the dialog show. With
    // OFN_ALLOWMULTISELECT an answer may hold several full paths of one
    // folder, separated by 0 characters.
    FileDialogHook Answer;
};
FileDialogHooks& File_dialog_hooks();
