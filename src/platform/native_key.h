#pragma once
// The native side of the last key event the window layer saw: the toolkit's
// key name, the X11 keysym and the hardware scan code. The window layer
// writes it on every key-down before it translates the key; the Windows
// keyboard test of the diagnostics shows it beside the virtual-key code, so
// a support engineer can tell a wrong translation from a wrong key.
// User-interface thread only.

#include <cstdint>
#include <string>

struct NativeKeyRecord {
    bool present = false;   // false until the first key event
    std::string key_name;   // the toolkit's portable name ("F1", "Q", "Return"), at most 31 bytes
    std::uint32_t keysym = 0;
    std::uint32_t scan_code = 0;
};

// Keeps the key; a longer name is cut to 31 bytes.
void Note_native_key(const std::string& key_name, std::uint32_t keysym, std::uint32_t scan_code);
const NativeKeyRecord& Last_native_key();
// Tests: no key seen yet.
void Reset_native_key();
