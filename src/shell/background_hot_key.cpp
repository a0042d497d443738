// The background hot key's check.
#include "shell/background_hot_key.h"

#include "shell/shell_settings.h"

// Works in two passes over the mask, first the modifiers with their latches, then Tab, Escape and
// Enter, which must be down right now. For Ctrl+Tab, Ctrl seen down at one tick and released
// before the next still completes the combination if Tab is down at that next tick.
HotKeyCheck Check_background_hot_key(std::uint8_t mask, bool (*key_down)(HotKeyPart part, void* user), void* user,
                                     bool in_foreground, HotKeyLatches* latches) {
    HotKeyCheck result;
    if (mask == 0 || !key_down || !latches) return result;
    struct Modifier {
        std::uint8_t bit;
        HotKeyPart part;
        bool* latch;
        bool down = false;
    } modifiers[] = {
        {HOT_KEY_SHIFT, HotKeyPart::shift, &latches->shift},
        {HOT_KEY_CTRL, HotKeyPart::ctrl, &latches->ctrl},
        {HOT_KEY_ALT, HotKeyPart::alt, &latches->alt},
    };
    bool complete = true;
    for (Modifier& m : modifiers) {
        if (!(mask & m.bit)) continue;
        m.down = key_down(m.part, user);
        if (m.down) *m.latch = true;
        if (!m.down && !*m.latch) complete = false;
    }
    const struct {
        std::uint8_t bit;
        HotKeyPart part;
    } others[] = {{HOT_KEY_TAB, HotKeyPart::tab}, {HOT_KEY_ESCAPE, HotKeyPart::escape}, {HOT_KEY_ENTER, HotKeyPart::enter}};
    for (const auto& o : others)
        if ((mask & o.bit) && !key_down(o.part, user)) complete = false;
    if (!complete) {
        // A modifier let go while the combination is incomplete no longer counts.
        for (Modifier& m : modifiers)
            if ((mask & m.bit) && !m.down) *m.latch = false;
        // Only an incomplete check rearms the action, so holding the combination over many ticks
        // switches once.
        latches->handled = false;
        return result;
    }
    result.pressed = true;
    // A completed combination uses up the latches: from the next tick on, each modifier must
    // really be down again to count.
    latches->shift = latches->ctrl = latches->alt = false;
    if (!latches->handled) {
        latches->handled = true;
        result.action = in_foreground ? HotKeyAction::to_background : HotKeyAction::to_foreground;
    }
    return result;
}

bool Swallow_background_hot_key(std::uint8_t mask, HotKeyPart part, bool press,
                                bool (*key_down)(HotKeyPart part, void* user), void* user, HotKeySwallow* swallow) {
    if (!swallow || !key_down) return false;
    // A key already being kept is handled before the mask is looked at, so its release is
    // swallowed even if the hot key was switched off meanwhile.
    if (swallow->active && swallow->part == part) {
        if (!press) swallow->active = false;
        return true;
    }
    if (!press || mask == 0) return false;
    const struct {
        std::uint8_t bit;
        HotKeyPart part;
    } parts[] = {{HOT_KEY_SHIFT, HotKeyPart::shift}, {HOT_KEY_CTRL, HotKeyPart::ctrl},
                 {HOT_KEY_ALT, HotKeyPart::alt},     {HOT_KEY_TAB, HotKeyPart::tab},
                 {HOT_KEY_ESCAPE, HotKeyPart::escape}, {HOT_KEY_ENTER, HotKeyPart::enter}};
    bool configured = false;
    for (const auto& p : parts) {
        if (!(mask & p.bit)) continue;
        if (p.part == part) {
            configured = true;
            continue;
        }
        // The other keys must be down at this moment; the latches of the timer check play no part
        // here.
        if (!key_down(p.part, user)) return false;
    }
    if (!configured) return false;
    swallow->active = true;
    swallow->part = part;
    return true;
}
