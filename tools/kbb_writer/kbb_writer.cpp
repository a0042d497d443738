// Writes the default on-screen keyboard files of the install folder
// (EMNONE.KBB, EMNUM.KBB and one per emulation) in the second file format,
// from the layouts below, and reads each back through the program's own
// reader. Run by the build: kbb_writer FOLDER.
//
// Keys are placed in keyboard units (drawn at two pixels a unit at the
// default scale). Character keys send their character; Enter 13, Backspace
// 8, Tab 9, Escape 27, and the arrows the core's cursor-key codes.

#include "shell/onscreen_keyboard.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int UNIT = 11;   // key pitch: 10 units of key and 1 of gap
constexpr int KEY = 10;
constexpr int MARGIN = 1;

constexpr std::uint16_t CODE_ENTER = 13;
constexpr std::uint16_t CODE_BACKSPACE = 8;
constexpr std::uint16_t CODE_TAB = 9;
constexpr std::uint16_t CODE_ESCAPE = 27;
// Cursor keys as the terminal core codes them (scan code in the high byte).
constexpr std::uint16_t CODE_UP = 0x4800;
constexpr std::uint16_t CODE_DOWN = 0x5000;
constexpr std::uint16_t CODE_LEFT = 0x4B00;
constexpr std::uint16_t CODE_RIGHT = 0x4D00;

// Indexes of the keyboards in a full file.
constexpr std::uint16_t KB_UNSHIFTED = 0;
constexpr std::uint16_t KB_CAPSLOCK = 1;
constexpr std::uint16_t KB_SYMBOLS = 2;
constexpr std::uint16_t KB_NUMERIC = 3;

struct Key {
    std::string label;
    int x, y, width, height;  // units
    std::uint8_t type;
    std::uint8_t inverted;
    std::uint16_t code;
};

struct Keyboard {
    std::string name;
    std::uint8_t return_flag = 0;
    std::vector<Key> keys;
};

int col(double c) { return MARGIN + static_cast<int>(c * UNIT); }
int row(int r) { return MARGIN + r * UNIT; }

void char_row(Keyboard& k, const char* chars, int r, double indent) {
    for (int i = 0; chars[i]; ++i)
        k.keys.push_back(Key{std::string(1, chars[i]), col(indent + i), row(r), KEY, KEY, KBB_KEY_CHARACTER, 0,
                             static_cast<std::uint8_t>(chars[i])});
}

// A key of `span` pitches.
Key wide_key(const char* label, double c, int r, double span, std::uint8_t type, std::uint16_t code,
             std::uint8_t inverted = 1) {
    return Key{label, col(c), row(r), static_cast<int>(span * UNIT) - (UNIT - KEY), KEY, type, inverted, code};
}

// The bottom row every letter and symbol keyboard shares.
void bottom_row(Keyboard& k, const char* switch_label, std::uint16_t switch_to) {
    k.keys.push_back(wide_key(switch_label, 0, 4, 2, KBB_KEY_SWITCH, switch_to));
    k.keys.push_back(wide_key("123", 2, 4, 1.5, KBB_KEY_SWITCH, KB_NUMERIC));
    k.keys.push_back(wide_key(" ", 3.5, 4, 4, KBB_KEY_CHARACTER, ' ', 0));
    k.keys.push_back(wide_key("Enter", 7.5, 4, 2.5, KBB_KEY_CHARACTER, CODE_ENTER));
    k.keys.push_back(wide_key("Hide", 10, 4, 1.5, KBB_KEY_HIDE, 0));
}

Keyboard letters(bool caps) {
    Keyboard k;
    k.name = caps ? "CAPSLOCK" : "UNSHIFTED";
    char_row(k, "1234567890", 0, 0);
    k.keys.push_back(wide_key("Bksp", 10, 0, 1.5, KBB_KEY_CHARACTER, CODE_BACKSPACE));
    char_row(k, caps ? "QWERTYUIOP" : "qwertyuiop", 1, 0.5);
    char_row(k, caps ? "ASDFGHJKL" : "asdfghjkl", 2, 0.75);
    k.keys.push_back(wide_key("Tab", 9.75, 2, 1.75, KBB_KEY_CHARACTER, CODE_TAB));
    char_row(k, caps ? "ZXCVBNM,." : "zxcvbnm,.", 3, 1.25);
    k.keys.push_back(wide_key("#+=", 10.25, 3, 1.25, KBB_KEY_SWITCH, KB_SYMBOLS));
    k.keys.push_back(wide_key("Esc", 0, 3, 1.25, KBB_KEY_CHARACTER, CODE_ESCAPE));
    bottom_row(k, caps ? "abc" : "CAPS", caps ? KB_UNSHIFTED : KB_CAPSLOCK);
    return k;
}

// Symbols: one symbol, then the keyboard shown before comes back.
Keyboard symbols() {
    Keyboard k;
    k.name = "SYMBOLS";
    k.return_flag = 1;
    char_row(k, "!@#$%^&*()", 0, 0);
    k.keys.push_back(wide_key("Bksp", 10, 0, 1.5, KBB_KEY_CHARACTER, CODE_BACKSPACE));
    char_row(k, "-_=+[]{}\\|", 1, 0.5);
    char_row(k, ";:'\"<>/?~", 2, 0.75);
    char_row(k, "`,.", 3, 1.25);
    k.keys.push_back(wide_key("Esc", 0, 3, 1.25, KBB_KEY_CHARACTER, CODE_ESCAPE));
    bottom_row(k, "abc", KB_UNSHIFTED);
    return k;
}

// A numeric pad with the cursor keys; `back` is the keyboard its "abc" key
// shows (none for a file of this keyboard alone).
Keyboard numeric(bool back) {
    Keyboard k;
    k.name = "NUMERIC";
    const char* pad[4] = {"789", "456", "123", "0.-"};
    for (int r = 0; r < 4; ++r) char_row(k, pad[r], r, 0);
    k.keys.push_back(wide_key("Bksp", 3.25, 0, 2, KBB_KEY_CHARACTER, CODE_BACKSPACE));
    k.keys.push_back(wide_key("Tab", 3.25, 1, 2, KBB_KEY_CHARACTER, CODE_TAB));
    k.keys.push_back(wide_key("Enter", 3.25, 2, 2, KBB_KEY_CHARACTER, CODE_ENTER));
    // Arrows: labels "\24" to "\27" are drawn as arrows.
    k.keys.push_back(Key{"\\24", col(6.25), row(1), KEY, KEY, KBB_KEY_CHARACTER, 0, CODE_UP});
    k.keys.push_back(Key{"\\27", col(5.25), row(2), KEY, KEY, KBB_KEY_CHARACTER, 0, CODE_LEFT});
    k.keys.push_back(Key{"\\25", col(6.25), row(2), KEY, KEY, KBB_KEY_CHARACTER, 0, CODE_DOWN});
    k.keys.push_back(Key{"\\26", col(7.25), row(2), KEY, KEY, KBB_KEY_CHARACTER, 0, CODE_RIGHT});
    if (back) k.keys.push_back(wide_key("abc", 3.25, 3, 2, KBB_KEY_SWITCH, KB_UNSHIFTED));
    k.keys.push_back(wide_key("Hide", back ? 5.25 : 3.25, 3, back ? 2 : 4, KBB_KEY_HIDE, 0));
    return k;
}

void put16(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}

// Format 2: header 0, 2, two unused bytes, the count, the 16-bit offsets;
// each record its 20-byte name, key count, return flag and 24-byte keys.
std::string encode(const std::vector<Keyboard>& keyboards) {
    std::string out(KBB_FORMAT2_HEADER + 2 * keyboards.size(), '\0');
    out[1] = static_cast<char>(KBB_FORMAT2_NUMBER);
    out[4] = static_cast<char>(keyboards.size());
    for (std::size_t i = 0; i < keyboards.size(); ++i) {
        const Keyboard& k = keyboards[i];
        put16(out, KBB_FORMAT2_HEADER + 2 * i, static_cast<std::uint16_t>(out.size()));
        std::string record(KBB_RECORD_HEADER + k.keys.size() * KBB_KEY2_SIZE, '\0');
        std::memcpy(record.data(), k.name.data(), std::min(k.name.size(), KBB_NAME_SIZE - 1));
        record[20] = static_cast<char>(k.keys.size());
        record[21] = static_cast<char>(k.return_flag);
        for (std::size_t j = 0; j < k.keys.size(); ++j) {
            const Key& key = k.keys[j];
            const std::size_t at = KBB_RECORD_HEADER + j * KBB_KEY2_SIZE;
            std::memcpy(record.data() + at, key.label.data(), std::min(key.label.size(), KBB_LABEL_SIZE - 1));
            put16(record, at + 12, static_cast<std::uint16_t>(key.x));
            put16(record, at + 14, static_cast<std::uint16_t>(key.y));
            put16(record, at + 16, static_cast<std::uint16_t>(key.width));
            put16(record, at + 18, static_cast<std::uint16_t>(key.height));
            record[at + 20] = static_cast<char>(key.type);
            record[at + 21] = static_cast<char>(key.inverted);
            put16(record, at + 22, key.code);
        }
        out += record;
    }
    return out;
}

struct DefaultFile {
    const char* name;
    bool numeric_only;
};

constexpr DefaultFile FILES[] = {
    {"EMNONE.KBB", false}, {"EMNUM.KBB", true}, {"EM5250.KBB", false}, {"EM3270.KBB", false},
    {"EMVT.KBB", false},   {"EMHP.KBB", false}, {"EMWEB.KBB", false},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    for (const DefaultFile& file : FILES) {
        std::vector<Keyboard> keyboards;
        if (file.numeric_only) {
            keyboards.push_back(numeric(false));
        } else {
            keyboards = {letters(false), letters(true), symbols(), numeric(true)};
        }
        const std::string path = JoinPath(folder, file.name);
        if (!WriteFileAtomic(path, encode(keyboards))) {
            std::fprintf(stderr, "kbb_writer: cannot write %s\n", path.c_str());
            return 1;
        }
        // Read back as the program reads it.
        CKeyboardSet set;
        if (set.Load(path, folder, nullptr) != static_cast<int>(keyboards.size())) {
            std::fprintf(stderr, "kbb_writer: %s does not read back\n", path.c_str());
            return 1;
        }
        for (int i = 0; i < set.GetCount(); ++i) {
            if (set.GetKeyboard(i)->GetKeyCount() != keyboards[static_cast<std::size_t>(i)].keys.size()) {
                std::fprintf(stderr, "kbb_writer: %s keyboard %d reads back wrong\n", path.c_str(), i);
                return 1;
            }
        }
    }
    return 0;
}
