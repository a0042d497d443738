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

// The press of the combination's Tab, Escape or Enter that is being kept
// from the sessions, until its release.
struct HotKeySwallow {
    bool active = false;
    HotKeyPart part = HotKeyPart::tab;
};

// Whether a key message of Tab, Escape or Enter (`part`) belongs to the hot
// key and so never reaches a session: its press while every other key of the
// combination is down, then its repeats and its release, whatever the other
// keys do meanwhile. The check above still sees the key through the key state.
bool Swallow_background_hot_key(std::uint8_t mask, HotKeyPart part, bool press,
                                bool (*key_down)(HotKeyPart part, void* user), void* user, HotKeySwallow* swallow);
