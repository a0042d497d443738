#pragma once
// What a web page's keys and pointer become, without the engine: the
// terminal core's key codes as key strokes for the page (virtual key,
// modifier, character), the steps a browser plays them in, the function-key
// conversion of the console pages, and the long press that opens the web
// menu. The browser host plays the steps as real key events; everything it
// decides is here so it can be tested alone.

#include "platform/win_types.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int WEB_VK_SHIFT = 16;
constexpr int WEB_VK_CONTROL = 17;
// The page gets this long after an Enter before the next key: time to start
// the navigation the Enter asked for.
constexpr int WEB_ENTER_DELAY_MS = 200;

struct WebKeyStroke {
    int virtual_key = 0;      // 0: none (a character only)
    int modifier = 0;         // 0, WEB_VK_SHIFT or WEB_VK_CONTROL
    char16_t character = 0;   // 0: none
    std::uint32_t flags = 0;  // the key messages' flags (repeat count, extended bit)
};

// The stroke of a terminal key code; a code without translation gives
// neither a virtual key nor a character (it is consumed without effect).
WebKeyStroke TranslateWebKey(DWORD key);

// The console pages take F1-F10 as Ctrl+1..Ctrl+0: always in mode 2, in
// mode 1 only on those pages (the URL's end, any case).
DWORD ConvertWebFunctionKey(DWORD key, int mode, const std::string& main_url);

enum class WebInputKind {
    KeyDown,    // virtual key (with the modifiers held at that point)
    KeyUp,
    Character,  // a typed character; with a virtual key it belongs to that key's press
    MarkEnter,  // the Enter time is stamped
    Pause,      // milliseconds before the next step
};

struct WebInputStep {
    WebInputKind kind;
    int virtual_key = 0;
    char16_t character = 0;
    int modifier = 0;  // the modifier held while this step plays
    int milliseconds = 0;
    bool operator==(const WebInputStep&) const = default;
};

// The steps of one stroke. type_as_characters: printable characters are
// typed as characters alone (the setting, or the password-typing setting
// while a password field is active).
std::vector<WebInputStep> PlanWebKeyInput(const WebKeyStroke& stroke, bool type_as_characters);

// A long press of the left button: 1 s without moving more than 10 pixels
// opens the web menu 3 pixels right and below the press.
class LongPress {
public:
    static constexpr std::uint64_t HOLD_MS = 1000;
    static constexpr int SLOP_SQUARED = 100;
    static constexpr int MENU_OFFSET = 3;

    void Press(int x, int y, std::uint64_t now_ms);
    // A move with or without the left button: false when it cancelled.
    bool Move(int x, int y, bool left_button);
    void Release() { armed_ = false; }
    // At a timer tick (or any event) with the pointer at (x, y): true once
    // when the hold is long enough; *menu_x and *menu_y give the menu's place.
    bool Poll(int x, int y, std::uint64_t now_ms, int* menu_x, int* menu_y);
    bool Armed() const { return armed_; }
    // The press belongs to something else holding the pointer (a scroll bar
    // drag): it ends without a menu.
    void Suppress() { suppressed_ = true; }

private:
    bool armed_ = false;
    bool suppressed_ = false;
    int x_ = 0;
    int y_ = 0;
    std::uint64_t start_ = 0;
};

// What a log line shows of a key while a password field is active.
std::string WebKeyLogText(DWORD key, bool password_active);
