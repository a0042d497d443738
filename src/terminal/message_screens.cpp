#include "terminal/message_screens.h"

#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "terminal/host_services.h"
#include "terminal/idle_loop.h"
#include "terminal/pending_input.h"
#include "terminal/session_table.h"
#include "terminal/terminal_screen.h"

bool Message_screen_showing = false;
std::vector<std::string> Message_screen_lines;
DWORD Message_screen_timeout = 0;
std::int64_t Message_screen_shown_at = 0;
bool Message_screen_redisplay_after_close = false;

bool Display_overlay_lines(const char* line1, const char* line2, const char* line3, const char* line4,
                           const char* line5, const char* line6, bool) {
    if (Message_screen_showing) Close_message_screen();
    Message_screen_lines.clear();
    for (const char* line : {line1, line2, line3, line4, line5, line6}) {
        if (!line) continue;
        std::string text(line);
        if (text.size() > MESSAGE_SCREEN_WIDTH) text.resize(MESSAGE_SCREEN_WIDTH);
        Message_screen_lines.push_back(text);
    }
    if (Message_screen_lines.empty()) return false;
    Message_screen_showing = true;
    Message_screen_redisplay_after_close = false;
    return true;
}

void Show_message_lines(bool redisplay_after_close) {
    if (Message_screen_lines.empty()) return;
    Message_screen_showing = true;
    Message_screen_redisplay_after_close = redisplay_after_close;
}

void Close_message_screen() {
    Message_screen_showing = false;
    Message_screen_lines.clear();
    Message_screen_timeout = 0;
    Redisplay_needed = 1;
}

bool Message_screen_keep() {
    if (!Message_screen_showing) return false;
    if (Message_screen_timeout != 0) return true;
    return !Host_screen_changed && Input_is_inhibited(Current_session);
}

void Message_screen_tick() {
    if (!Message_screen_showing) return;
    if (Key_available()) {
        const bool held = pConfig && pConfig->HoldInputWhileInhibited;
        if (!Input_is_inhibited(Current_session) || !held) {
            Close_message_screen();
            return;
        }
    }
    if (Message_screen_timeout == 0) return;
    // The low 32 bits of the calendar times, so a wrap changes nothing.
    const DWORD shown = static_cast<DWORD>(Message_screen_shown_at);
    const DWORD now = static_cast<DWORD>(GetEpochSeconds());
    if (now - shown >= Message_screen_timeout) Close_message_screen();
}

void Clear_terminal_screen() {
    if (Message_screen_showing) Close_message_screen();
    if (CTerminalScreen* screen = GetTerminalScreen()) screen->Clear();
}

void Reset_message_screens() {
    Message_screen_showing = false;
    Message_screen_lines.clear();
    Message_screen_timeout = 0;
    Message_screen_shown_at = 0;
    Message_screen_redisplay_after_close = false;
}
