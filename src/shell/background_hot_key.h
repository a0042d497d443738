#pragma once
// The background hot key: a configured combination of Shift, Ctrl, Alt,
// Tab, Escape and Enter that switches the program between the foreground
// and the background. It is checked on every main-window timer tick, so a
// quick press may fall between two checks: a configured Shift, Ctrl or Alt
// seen down at an earlier check still counts until it is found up while the
// combination is incomplete. Pure logic; the caller asks the key state.

#include <cstdint>

// The keys of the mask, in the mask's bit order.
enum class HotKeyPart { shift, ctrl, alt, tab, escape, enter };

struct HotKeyLatches {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    // The combination was acted on and has not been let go since.
    bool handled = false;
};

enum class HotKeyAction { none, to_background, to_foreground };

struct HotKeyCheck {
    bool pressed = false;  // every configured key counts as down
    HotKeyAction action = HotKeyAction::none;
};

// mask: HOT_KEY_* bits (0: no hot key). key_down answers for one part now.
HotKeyCheck Check_background_hot_key(std::uint8_t mask, bool (*key_down)(HotKeyPart part, void* user), void* user,
                                     bool in_foreground, HotKeyLatches* latches);
