#pragma once
// Choosing a host profile for the current session: the host-profile editor
// is offered when there is none, the only one is taken, and otherwise the
// user picks one in a list of letter icons (dialog 45000) or a plain list
// (dialog 106).

#include "platform/ui/icons.h"
#include "platform/ui/ui_types.h"

#include <cstdint>
#include <string_view>

constexpr UINT PROFILE_ICONS_DIALOG = 45000;
constexpr int PROFILE_ICONS_LIST = 44000;  // also the dialog's result when an item is activated
constexpr UINT PROFILE_LIST_DIALOG = 106;
constexpr int PROFILE_LIST_BOX = 1009;
constexpr int PROFILE_LIST_OK = 1013;

// The chosen profile index (stored as the current session's
// SessionProfileIndex), or -1 when none was chosen or none exists.
// `preselect` -1 keeps the session's index (cleared when out of range); another
// value in range is stored first. `use_list_view` picks the icon dialog.
int SelectHostProfile(HWND parent, int preselect, bool use_list_view);

using CurrentSessionFunction = int (*)();
struct HostProfileSelectionHooks {
    // The session whose profile is chosen (0-3); null: the current session
    // of the configuration services, which the terminal core binds.
    CurrentSessionFunction Current_session = nullptr;
};
HostProfileSelectionHooks& Host_profile_selection_hooks();

// The look of a profile's icon, decided from its alias alone.
struct ProfileIconStyle {
    bool has_letter = false;
    char32_t letter = 0;          // the alias's first character
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool white_letter = false;
};
ProfileIconStyle GetProfileIconStyle(std::u16string_view alias);
// The icon of that style, `size` pixels square and opaque; null on failure.
HICON CreateProfileIcon(std::u16string_view alias, int size);
