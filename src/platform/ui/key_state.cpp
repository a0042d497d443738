// The asynchronous key state: the X server's key map where there is one,
// else what our windows saw.
#include "platform/ui/key_state.h"

#include "platform/seam_table.h"
#include "platform/ui/virtual_keys.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <array>
#include <bitset>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

std::bitset<256> g_window_keys;

// X key symbols of the virtual keys a hot key or a modifier check asks about.
std::vector<std::uint32_t> keysyms_of(int vk) {
    switch (vk) {
    case VK_SHIFT: return {0xFFE1, 0xFFE2};
    case VK_LSHIFT: return {0xFFE1};
    case VK_RSHIFT: return {0xFFE2};
    case VK_CONTROL: return {0xFFE3, 0xFFE4};
    case VK_LCONTROL: return {0xFFE3};
    case VK_RCONTROL: return {0xFFE4};
    case VK_MENU: return {0xFFE9, 0xFFEA, 0xFE03};  // Alt_L, Alt_R, ISO_Level3_Shift (AltGr)
    case VK_LMENU: return {0xFFE9};
    case VK_RMENU: return {0xFFEA, 0xFE03};
    case VK_TAB: return {0xFF09, 0xFE20};  // Tab, ISO_Left_Tab
    case VK_ESCAPE: return {0xFF1B};
    case VK_RETURN: return {0xFF0D, 0xFF8D};
    case VK_CAPITAL: return {0xFFE5};
    default: break;
    }
    if ((vk >= '0' && vk <= '9')) return {static_cast<std::uint32_t>(vk)};
    if (vk >= 'A' && vk <= 'Z') return {static_cast<std::uint32_t>(vk - 'A' + 'a'), static_cast<std::uint32_t>(vk)};
    // F1-F24 (0x70-0x87), compared as a signed key code like vk.
    const int f1 = static_cast<int>(VK_F1);
    if (vk >= f1 && vk <= f1 + 23) return {0xFFBE + static_cast<std::uint32_t>(vk - f1)};
    return {};
}

xcb_connection_t* x11_connection() {
    if (!qGuiApp || QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The server's key codes of each virtual key, fetched once per connection:
// the keyboard mapping is a large reply and the hot key is checked on every
// timer tick. A mapping changed later (xmodmap) is seen by a new connection.
struct KeyCodeCache {
    xcb_connection_t* connection = nullptr;
    std::bitset<256> known;
    std::array<std::vector<xcb_keycode_t>, 256> codes;
};
KeyCodeCache key_code_cache;

// The server's key codes that carry any of the symbols; nothing when the
// server did not answer.
std::optional<std::vector<xcb_keycode_t>> keycodes_of(xcb_connection_t* c, const std::vector<std::uint32_t>& syms) {
    std::vector<xcb_keycode_t> codes;
    if (syms.empty()) return codes;
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (!setup || setup->max_keycode < setup->min_keycode) return codes;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    if (!reply) return std::nullopt;
    const int per = reply->keysyms_per_keycode;
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
    const xcb_keysym_t* map = xcb_get_keyboard_mapping_keysyms(reply);
    for (int code = 0; per > 0 && code < count && (code + 1) * per <= length; ++code)
        for (int i = 0; i < per; ++i)
            for (std::uint32_t s : syms)
                if (map[code * per + i] == s) codes.push_back(static_cast<xcb_keycode_t>(setup->min_keycode + code));
    std::free(reply);
    return codes;
}

const std::vector<xcb_keycode_t>& cached_keycodes(xcb_connection_t* c, int vk) {
    static const std::vector<xcb_keycode_t> none;
    if (vk < 0 || vk >= 256) return none;
    if (key_code_cache.connection != c) {
        key_code_cache.connection = c;
        key_code_cache.known.reset();
    }
    const auto index = static_cast<std::size_t>(vk);
    if (!key_code_cache.known[index]) {
        std::optional<std::vector<xcb_keycode_t>> codes = keycodes_of(c, keysyms_of(vk));
        if (!codes) return none;  // asked again at the next check
        key_code_cache.known[index] = true;
        key_code_cache.codes[index] = std::move(*codes);
    }
    return key_code_cache.codes[index];
}

// One query of the server's key map for all the keys.
void x11_keys_down(xcb_connection_t* c, const int* vks, bool* down, int count) {
    for (int i = 0; i < count; ++i) down[i] = false;
    xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (!reply) return;
    for (int i = 0; i < count; ++i)
        for (xcb_keycode_t code : cached_keycodes(c, vks[i]))
            if (reply->keys[code / 8] & (1u << (code % 8))) down[i] = true;
    std::free(reply);
}

bool window_key_down(int vk) {
    switch (vk) {
    case VK_SHIFT: return g_window_keys[VK_SHIFT] || g_window_keys[VK_LSHIFT] || g_window_keys[VK_RSHIFT];
    case VK_CONTROL: return g_window_keys[VK_CONTROL] || g_window_keys[VK_LCONTROL] || g_window_keys[VK_RCONTROL];
    case VK_MENU: return g_window_keys[VK_MENU] || g_window_keys[VK_LMENU] || g_window_keys[VK_RMENU];
    default: return vk >= 0 && vk < 256 && g_window_keys[static_cast<std::size_t>(vk)];
    }
}

}  // namespace

void GetAsyncKeyStates(const int* vks, bool* down, int count) {
    if (count <= 0) return;
    if (const AsyncKeyQuery query = Key_state_hooks().Async_key_down) {
        for (int i = 0; i < count; ++i) down[i] = query(vks[i]);
    } else if (xcb_connection_t* c = x11_connection()) {
        x11_keys_down(c, vks, down, count);
    } else {
        for (int i = 0; i < count; ++i) down[i] = window_key_down(vks[i]);
    }
}

SHORT GetAsyncKeyState(int vk) {
    bool down = false;
    GetAsyncKeyStates(&vk, &down, 1);
    return down ? static_cast<SHORT>(0x8000) : 0;
}

void NoteWindowKeyState(UINT vk, bool down) {
    if (vk < 256) g_window_keys[vk] = down;
}

void ResetWindowKeyState() { g_window_keys.reset(); }
KeyStateHooks& Key_state_hooks() { return Seam_table<KeyStateHooks>(); }
