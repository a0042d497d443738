#pragma once
// Action strings: short text commands from scanned bar codes and recognised
// speech that type text or keys, start scripts, drive the web session,
// change speech settings, beep, or steer the reformatter's own speech
// recognition. Every action works on the session on display.
//
// User-interface thread.

#include <string>

// Modes: 0 scan data, 1 a script's recognition, 2 the reformatter's
// recognition (its phrases are first translated through the result
// mappings), 3 its verification answer. True when the text was taken as an
// action; the caller then does nothing else with it.
bool Perform_action_string(int session, const char16_t* text, int mode);
// Scan data after their action prefix (bytes, UTF-8): Perform_action_string
// in mode 0.
bool Run_action_string_a(int session, const char* text, int length);

// Starts the script a link names ("name(arguments)", URL-encoded) on the
// session through the web layer's script links (queued for its idle pass
// while it runs): a missing script and one started by screen updates are
// refused with a box. `started` receives the script's name. False when
// refused.
bool Run_script_link(int session, const std::string& link, std::string* started);
