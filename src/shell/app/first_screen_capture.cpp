// The first-screen watch and the screen digest it is fed.
#include "shell/app/first_screen_capture.h"

#include "terminal/terminal_screen.h"

#include <algorithm>
#include <cstdlib>

namespace {

// FNV-1a, 64 bits: enough to tell one screen from the next.
constexpr std::uint64_t FNV_OFFSET = 1469598103934665603ull;
constexpr std::uint64_t FNV_PRIME = 1099511628211ull;

void mix(std::uint64_t& hash, char16_t value) {
    for (int shift = 0; shift < 16; shift += 8) {
        hash ^= (value >> shift) & 0xFFu;
        hash *= FNV_PRIME;
    }
}

}  // namespace

ScreenDigest DigestScreen(const CTerminalScreen& screen) {
    // The character array read as a whole: rows of `columns` cells and a
    // terminator each (the per-cell accessors would drop a pending lead byte
    // of a double-byte character that the host split across two blocks).
    ScreenDigest digest;
    digest.hash = FNV_OFFSET;
    const char16_t* cells = screen.GetCharacterArray();
    if (!cells || screen.GetRows() <= 0 || screen.GetColumns() <= 0) return digest;
    const std::size_t count = std::min(static_cast<std::size_t>(screen.GetRows()) *
                                           (static_cast<std::size_t>(screen.GetColumns()) + 1),
                                       screen.GetCellCapacity());
    for (std::size_t i = 0; i < count; ++i) {
        mix(digest.hash, cells[i]);
        if (cells[i] != u' ' && cells[i] != 0) digest.blank = false;
    }
    return digest;
}

bool CFirstScreenWatch::Observe(DWORD now, bool host_data, const ScreenDigest& screen) {
    if (m_bDone) return false;
    if (!host_data || screen.blank) {
        // Not yet, or the session went away before its screen settled.
        m_bSeen = false;
        return false;
    }
    if (!m_bSeen) {
        m_bSeen = true;
        m_nHash = screen.hash;
        m_nFirstSeen = m_nChanged = now;
        return false;
    }
    if (screen.hash != m_nHash) {
        m_nHash = screen.hash;
        m_nChanged = now;
    }
    if (now - m_nChanged >= FIRST_SCREEN_SETTLE_MS || now - m_nFirstSeen >= FIRST_SCREEN_LIMIT_MS) m_bDone = true;
    return m_bDone;
}

std::string ScreenshotPathFromEnvironment() {
    const char* path = std::getenv(SCREENSHOT_VARIABLE);
    return path ? std::string(path) : std::string();
}
