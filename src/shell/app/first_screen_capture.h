#pragma once
// A testing aid: with KELVARA_SCREENSHOT=<file.png> in the environment the
// program writes a picture of its main window once the first host screen has
// arrived and has stayed the same for a moment (`make run` without a display
// shows what it got this way). The picture is written whole to
// "<file.png>.part" and then renamed, so a reader never sees half a file.
//
// CFirstScreenWatch decides when: it is fed the state of the shown session
// and a digest of the screen's cells on every check, with the tick count of
// the check, and has no clock or timer of its own. User-interface thread.

#include "platform/win_types.h"

#include <cstdint>
#include <string>

class CTerminalScreen;

// The environment variable that names the picture.
inline constexpr const char* SCREENSHOT_VARIABLE = "KELVARA_SCREENSHOT";

// A screen unchanged this long is taken as drawn: the host has finished its
// first screen (a program that redraws every few seconds, such as top, is
// quiet for longer than this between two screens).
constexpr DWORD FIRST_SCREEN_SETTLE_MS = 1000;
// A screen that never stays still is taken this long after it first showed.
constexpr DWORD FIRST_SCREEN_LIMIT_MS = 10000;

// The cells of a screen as the watch sees them.
struct ScreenDigest {
    std::uint64_t hash = 0;  // over every cell's character
    bool blank = true;       // no cell shows a character other than a space
};
ScreenDigest DigestScreen(const CTerminalScreen& screen);

class CFirstScreenWatch {
public:
    // `host_data`: the shown session is connected and its host has sent
    // data. True exactly once: at the first check where a host screen that
    // is not blank has stayed unchanged for FIRST_SCREEN_SETTLE_MS, or has
    // kept changing for FIRST_SCREEN_LIMIT_MS. Tick counts may wrap.
    bool Observe(DWORD now, bool host_data, const ScreenDigest& screen);
    bool Done() const { return m_bDone; }

private:
    bool m_bSeen = false;  // a host screen is showing
    bool m_bDone = false;
    std::uint64_t m_nHash = 0;
    DWORD m_nFirstSeen = 0;
    DWORD m_nChanged = 0;
};

// The path KELVARA_SCREENSHOT names, empty when it is unset or empty.
std::string ScreenshotPathFromEnvironment();
