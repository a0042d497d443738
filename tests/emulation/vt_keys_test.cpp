// VT key sequences: the table of key x routine x DECCKM x DECKPAM against
// bytes and force_send, the layer's key entry (locks, typed characters,
// Backspace/Delete swap) and the terminfo descriptions of the VT100 and VT220
// compared key by key with what we send; an XTERM session against xterm's.

#include "emulation/vt/vt_keys.h"
#include "session/host_link_record.h"
#include "session/reformatter_port.h"
#include "support/command_output.h"
#include "vthp_test_support.h"

#include <cctype>
#include <cstdlib>
#include <map>

namespace {

using vthp_test::VthpTest;

std::string hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += FormatString("%s%02X", out.empty() ? "" : " ", c);
    return out;
}

const char* kind_name(VtKeyAction::Kind kind) {
    switch (kind) {
    case VtKeyAction::send: return "send";
    case VtKeyAction::typed: return "typed";
    case VtKeyAction::block_transfer: return "block";
    case VtKeyAction::soft_reset: return "soft reset";
    case VtKeyAction::hard_reset: return "hard reset";
    case VtKeyAction::nothing: return "nothing";
    }
    return "?";
}

// "send <hex> f<force>", or the action's name.
std::string describe(const VtKeyAction& a) {
    if (a.kind != VtKeyAction::send) return kind_name(a.kind);
    return "send " + hex(a.bytes) + (a.force_send ? " f1" : " f0");
}

struct Row {
    const char* name;
    WORD key;
    bool ckm;
    bool kpam;
    const char* vt100;
    const char* vt220_7bit;
    const char* vt220_8bit;
};

// Outside edit mode, newline mode off.
const Row kRows[] = {
    {"Tab", 9, false, false, "send 09 f0", "send 09 f0", "send 09 f0"},
    {"Enter", 13, false, false, "send 0D f0", "send 0D f0", "send 0D f0"},
    {"keypad Enter numeric", 0x1200, false, false, "send 0D f0", "send 0D f0", "send 0D f0"},
    {"keypad Enter application", 0x1200, false, true, "send 1B 4F 4D f1", "send 1B 4F 4D f1", "send 8F 4D f1"},
    {"back tab", 0x0F00, false, false, "send 1B 5B 5A f0", "send 1B 5B 5A f0", "send 9B 5A f0"},
    {"Up normal", 0x4800, false, false, "send 1B 5B 41 f0", "send 1B 5B 41 f0", "send 9B 41 f0"},
    {"Up DECCKM", 0x4800, true, false, "send 1B 4F 41 f0", "send 1B 4F 41 f0", "send 8F 41 f0"},
    {"Down DECCKM", 0x5000, true, true, "send 1B 4F 42 f0", "send 1B 4F 42 f0", "send 8F 42 f0"},
    {"Right normal", 0x4D00, false, true, "send 1B 5B 43 f0", "send 1B 5B 43 f0", "send 9B 43 f0"},
    {"Left DECCKM", 0x4B00, true, false, "send 1B 4F 44 f0", "send 1B 4F 44 f0", "send 8F 44 f0"},
    {"Home", 0x4700, false, false, "typed", "send 1B 5B 31 7E f1", "send 9B 31 7E f1"},
    {"Insert", 0x5200, true, true, "typed", "send 1B 5B 32 7E f1", "send 9B 32 7E f1"},
    {"Delete", 0x5300, false, false, "typed", "send 1B 5B 33 7E f1", "send 9B 33 7E f1"},
    {"End", 0x4F00, false, false, "typed", "send 1B 5B 34 7E f1", "send 9B 34 7E f1"},
    {"Page Up", 0x4900, false, false, "typed", "send 1B 5B 35 7E f1", "send 9B 35 7E f1"},
    {"Page Down", 0x5100, false, false, "typed", "send 1B 5B 36 7E f1", "send 9B 36 7E f1"},
    {"F1", 0x3B00, false, false, "send 1B 4F 50 f1", "send 1B 4F 50 f0", "send 8F 50 f0"},
    {"F4", 0x3E00, false, false, "send 1B 4F 53 f1", "send 1B 4F 53 f0", "send 8F 53 f0"},
    {"F5 outside edit mode", 0x3F00, false, false, "nothing", "nothing", "nothing"},
    {"F6", 0x4000, false, false, "nothing", "send 1B 5B 31 37 7E f0", "send 9B 31 37 7E f0"},
    {"F10", 0x4400, false, false, "nothing", "send 1B 5B 32 31 7E f0", "send 9B 32 31 7E f0"},
    {"F11 (shifted F1)", 0x5400, false, false, "send 1B f0", "send 1B 5B 32 33 7E f0", "send 9B 32 33 7E f0"},
    {"F12 (shifted F2)", 0x5500, false, false, "send 08 f0", "send 1B 5B 32 34 7E f0", "send 9B 32 34 7E f0"},
    {"F13 (shifted F3)", 0x5600, false, false, "send 0A f0", "send 1B 5B 32 35 7E f0", "send 9B 32 35 7E f0"},
    {"F15 (shifted F5)", 0x5800, false, false, "nothing", "send 1B 5B 32 38 7E f0", "send 9B 32 38 7E f0"},
    {"F17 (shifted F7)", 0x5A00, false, false, "nothing", "send 1B 5B 33 31 7E f0", "send 9B 33 31 7E f0"},
    {"F20 (shifted F10)", 0x5D00, false, false, "nothing", "send 1B 5B 33 34 7E f0", "send 9B 33 34 7E f0"},
    {"keypad 0 numeric", 0x5230, false, false, "send 30 f0", "send 30 f0", "send 30 f0"},
    {"keypad - numeric", 0x4A2D, true, false, "send 2D f0", "send 2D f0", "send 2D f0"},
    {"keypad 0 application", 0x5230, false, true, "send 1B 4F 70 f1", "send 1B 4F 70 f1", "send 8F 70 f1"},
    {"keypad 9 application", 0x4939, true, true, "send 1B 4F 79 f1", "send 1B 4F 79 f1", "send 8F 79 f1"},
    {"keypad . application", 0x532E, false, true, "send 1B 4F 6E f1", "send 1B 4F 6E f1", "send 8F 6E f1"},
    {"keypad - application", 0x4A2D, false, true, "send 1B 4F 6D f1", "send 1B 4F 6D f1", "send 8F 6D f1"},
    {"keypad + application", 0x4E2B, false, true, "send 1B 4F 6C f1", "send 1B 4F 6C f1", "send 8F 6C f1"},
    {"soft reset key", 0x1F00, false, false, "soft reset", "soft reset", "soft reset"},
    {"hard reset key", 0x2300, false, false, "hard reset", "hard reset", "hard reset"},
    {"letter", 'a', true, true, "typed", "typed", "typed"},
    {"Ctrl+Space NUL", 0xCE32, false, false, "typed", "typed", "typed"},
};

TEST(VtKeyTable, KeyByRoutineAndModes) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        VtScreen screen{};
        screen.cursor_keys_app = row.ckm;
        screen.keypad_app = row.kpam;
        EXPECT_EQ(describe(Vt_key_action(screen, VtKeyForm::vt100, row.key)), row.vt100);
        EXPECT_EQ(describe(Vt_key_action(screen, VtKeyForm::vt200_7bit, row.key)), row.vt220_7bit);
        EXPECT_EQ(describe(Vt_key_action(screen, VtKeyForm::vt200_8bit, row.key)), row.vt220_8bit);
    }
}

TEST(VtKeyTable, EditModeAndNewlineMode) {
    VtScreen screen{};
    screen.newline_mode = 1;
    EXPECT_EQ(describe(Vt_key_action(screen, VtKeyForm::vt200_7bit, 13)), "send 0D 0A f0");
    screen.newline_mode = 0;
    screen.edit_mode = 1;
    screen.block_terminator = 0x03;
    // Enter in edit mode: the block transfer on level 2, CR on a VT100.
    EXPECT_EQ(describe(Vt_key_action(screen, VtKeyForm::vt200_7bit, 13)), "block");
    EXPECT_EQ(describe(Vt_key_action(screen, VtKeyForm::vt200_8bit, 13)), "block");
    EXPECT_EQ(describe(Vt_key_action(screen, VtKeyForm::vt100, 13)), "send 0D f0");
    EXPECT_TRUE(Vt_key_action(screen, VtKeyForm::vt200_7bit, 13).notes_screen_change);
    // Function keys in edit mode: 7-bit forced, 8-bit forced with the terminator.
    EXPECT_EQ(describe(Vt_key_action(screen, VtKeyForm::vt200_7bit, 0x3F00)), "send 1B 4F 54 f1");
    EXPECT_EQ(describe(Vt_key_action(screen, VtKeyForm::vt200_7bit, 0x4000)), "send 1B 5B 31 37 7E f1");
    EXPECT_EQ(describe(Vt_key_action(screen, VtKeyForm::vt200_8bit, 0x3F00)), "send 8F 54 03 f1");
    EXPECT_EQ(describe(Vt_key_action(screen, VtKeyForm::vt200_8bit, 0x5D00)), "send 9B 33 34 7E 03 f1");
    screen.block_terminator = 0;
    EXPECT_EQ(describe(Vt_key_action(screen, VtKeyForm::vt200_8bit, 0x3B00)), "send 8F 50 f1");
}

TEST(VtKeyTable, FormFollowsLevelAndReplyForm) {
    VtScreen screen{};
    screen.settings.vt_level = 1;
    screen.settings.c1_8bit = 1;
    EXPECT_EQ(Vt_key_form(screen), VtKeyForm::vt100);
    screen.settings.vt_level = 2;
    EXPECT_EQ(Vt_key_form(screen), VtKeyForm::vt200_8bit);
    screen.settings.c1_8bit = 0;
    EXPECT_EQ(Vt_key_form(screen), VtKeyForm::vt200_7bit);
}

// ---- Through the layer's key entry

class VtKeyEntryTest : public VthpTest {};

TEST_F(VtKeyEntryTest, KeysReachTheHostByLevel) {
    VtScreen* vt220 = session(0, 2);
    VtScreen* vt100 = session(1, 1);
    ASSERT_TRUE(vt220 && vt100);
    Handle_vthp_key(0, 0x4800);
    Handle_vthp_key(0, 0x4700);
    Handle_vthp_key(1, 0x4700);  // VT100 Home: typed path, above 0xFF, nothing
    Handle_vthp_key(1, 'x');
    Handle_vthp_key(0, 0xCE32);
    EXPECT_EQ(vthp_test::sends(), (std::vector<std::string>{"send 0 <1B>[A", "send 0 <1B>[1~", "send 1 x", "send 0 <00>"}));
    EXPECT_EQ(Key_in_progress, 0);
}

TEST_F(VtKeyEntryTest, ModesSetByTheHostChooseTheSequences) {
    session(0, 2);
    feed(0, "\x1b[?1h\x1b=");
    Handle_vthp_key(0, 0x4B00);
    Handle_vthp_key(0, 0x4939);
    Handle_vthp_key(0, 0x1200);
    feed(0, "\x1b[?1l\x1b>");
    Handle_vthp_key(0, 0x4B00);
    Handle_vthp_key(0, 0x4939);
    Handle_vthp_key(0, 0x1200);
    EXPECT_EQ(vthp_test::sends(), (std::vector<std::string>{"send 0 <1B>OD", "send 0 <1B>Oy", "send 0 <1B>OM",
                                                             "send 0 <1B>[D", "send 0 9", "send 0 <0D>"}));
}

TEST_F(VtKeyEntryTest, BackarrowSwapsBackspaceAndDelete) {
    VtScreen* screen = session(0, 2);
    screen->settings.backarrow_del = 1;
    Handle_vthp_key(0, 8);
    Handle_vthp_key(0, 0x7F);
    screen->settings.backarrow_del = 0;
    Handle_vthp_key(0, 8);
    EXPECT_EQ(vthp_test::sends(), (std::vector<std::string>{"send 0 <7F>", "send 0 <08>", "send 0 <08>"}));
}

TEST_F(VtKeyEntryTest, LockedAndDisabledKeyboardsRefuseKeys) {
    VtScreen* screen = session(0, 2);
    screen->keyboard_locked = 1;
    Handle_vthp_key(0, 'a');
    EXPECT_TRUE(vthp_test::sends().empty());
    EXPECT_NE(std::find(vthp_test::calls.begin(), vthp_test::calls.end(), "error beep"), vthp_test::calls.end());
    // The hard-reset key passes a locked keyboard (and unlocks it).
    Handle_vthp_key(0, 0x2300);
    EXPECT_EQ(screen->keyboard_locked, 0);
    screen->keyboard_disabled = 1;
    vthp_test::calls.clear();
    Handle_vthp_key(0, 'a');
    Handle_vthp_key(0, 0x2300);
    EXPECT_TRUE(vthp_test::sends().empty());
}

// Return is one transaction and tells the reformatter a new screen is
// coming; a refused Return is neither, and other keys count nothing.
TEST_F(VtKeyEntryTest, ReturnCountsATransactionAndNotesTheReformatter) {
    static std::vector<std::string> seen;
    seen.clear();
    Host_link().StatsCountTransaction = [](int session) { seen.push_back(FormatString("transaction %d", session)); };
    Reformatter().Note_reformatted_screen_change = [](int session) {
        seen.push_back(FormatString("screen change %d", session));
        return session;
    };
    VtScreen* vt100 = session(1, 1);
    VtScreen* vt220 = session(0, 2);
    ASSERT_TRUE(vt100 && vt220);
    Handle_vthp_key(0, 13);
    Handle_vthp_key(1, 13);
    Handle_vthp_key(0, 'a');
    vt220->keyboard_locked = 1;
    Handle_vthp_key(0, 13);
    EXPECT_EQ(seen, (std::vector<std::string>{"transaction 0", "screen change 0", "transaction 1", "screen change 1"}));
    EXPECT_EQ(vthp_test::sends(), (std::vector<std::string>{"send 0 <0D>", "send 1 <0D>", "send 0 a"}));
}

TEST_F(VtKeyEntryTest, RefusedKeyShowsKeyboardLockedOnTheSessionOnShow) {
    // VT and HP keep their locks in different members; both refuse with the
    // beep and the message line. A session in the background is refused
    // silently: the overlay and the beep belong to the screen on show.
    const struct {
        const char* name;
        int level;
        int index;
        int shown;  // the session on the screen
        std::vector<std::string> calls;
    } cases[] = {
        {"VT220 on show", 2, 0, 0, {"error beep", "message [  Keyboard Locked|-|-|-] mode 2"}},
        {"HP on show", 0, 2, 2, {"error beep", "message [  Keyboard Locked|-|-|-] mode 2"}},
        {"VT100 in the background", 1, 1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Current_session = c.shown;
        VtScreen* screen = session(c.index, c.level);
        screen->settings.beep_enabled = 1;
        if (c.level == 0) screen->hp_keyboard_locked = 1;
        else screen->keyboard_locked = 1;
        Handle_vthp_key(c.index, 'a');
        Handle_vthp_key(c.index, 0x4800);
        std::vector<std::string> expected;
        for (int twice = 0; twice < 2; ++twice) expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(vthp_test::calls, expected);
        // The soft-reset key passes: no keyboard-locked message for it (an HP
        // soft reset's own message beep is not one).
        vthp_test::calls.clear();
        Handle_vthp_key(c.index, 0x1F00);
        for (const std::string& call : vthp_test::calls) EXPECT_EQ(call.rfind("message [", 0), std::string::npos) << call;
    }
}

TEST_F(VtKeyEntryTest, HpSessionsUseCapsModeAndRemoteMode) {
    VtScreen* screen = session(0, 0);
    screen->remote_mode = 1;
    screen->caps_mode = 1;
    Handle_vthp_key(0, 'a');
    Handle_vthp_key(0, '{');
    Handle_vthp_key(0, '~');
    Handle_vthp_key(0, 0x1200);
    EXPECT_EQ(vthp_test::sends(), (std::vector<std::string>{"send 0 A", "send 0 [", "send 0 <0D>"}));
}

// ---- The terminfo descriptions, key by key

// \E, ^X, \r, \n, \t, \b, \s, \^, \\, \, and \ooo of terminfo strings.
std::string unescape_terminfo(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '^' && i + 1 < text.size()) {
            const char n = text[++i];
            out += n == '?' ? '\x7f' : static_cast<char>(n & 0x1F);
        } else if (c == '\\' && i + 1 < text.size()) {
            const char n = text[++i];
            switch (n) {
            case 'E': case 'e': out += '\x1b'; break;
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 's': out += ' '; break;
            default:
                if (n >= '0' && n <= '7' && i + 2 < text.size()) {
                    out += static_cast<char>(std::stoi(text.substr(i, 3), nullptr, 8));
                    i += 2;
                } else {
                    out += n;
                }
            }
        } else {
            out += c;
        }
    }
    return out;
}

// With `extended` the description's extended capabilities too (infocmp -x:
// xterm's modified cursor and editing keys).
std::map<std::string, std::string> terminfo(const char* name, bool extended = false) {
    const auto r = test_support::RunCommand(std::string("infocmp -1 ") + (extended ? "-x " : "") + name + " 2>/dev/null");
    std::map<std::string, std::string> caps;
    std::size_t start = 0;
    while (start < r.out.size()) {
        std::size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[0] == '#') continue;
        line = line.substr(first);
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || line.back() != ',') continue;
        caps[line.substr(0, eq)] = unescape_terminfo(line.substr(eq + 1, line.size() - eq - 2));
    }
    return caps;
}

// Key capabilities to our key codes (vt100's kf0 and kf5-kf10 are keypad keys).
const std::map<std::string, WORD> kCommonCaps = {
    {"kbs", 8}, {"kcub1", 0x4B00}, {"kcud1", 0x5000}, {"kcuf1", 0x4D00}, {"kcuu1", 0x4800},
    {"kf1", 0x3B00}, {"kf2", 0x3C00}, {"kf3", 0x3D00}, {"kf4", 0x3E00}, {"kent", 0x1200},
};
const std::map<std::string, WORD> kVt100Caps = {
    {"kf0", 0x4939}, {"kf5", 0x4B34}, {"kf6", 0x4C35}, {"kf7", 0x4D36}, {"kf8", 0x4E2B}, {"kf9", 0x4737},
    {"kf10", 0x4838}, {"ka1", 0x4F31}, {"ka3", 0x5133}, {"kb2", 0x5032}, {"kc1", 0x5230}, {"kc3", 0x532E},
};
const std::map<std::string, WORD> kVt220Caps = {
    {"kf6", 0x4000}, {"kf7", 0x4100}, {"kf8", 0x4200}, {"kf9", 0x4300}, {"kf10", 0x4400}, {"kf11", 0x5400},
    {"kf12", 0x5500}, {"kf13", 0x5600}, {"kf14", 0x5700}, {"khlp", 0x5800}, {"krdo", 0x5900}, {"kf17", 0x5A00},
    {"kf18", 0x5B00}, {"kf19", 0x5C00}, {"kf20", 0x5D00}, {"kfnd", 0x4700}, {"kich1", 0x5200},
    {"kdch1", 0x5300}, {"kslt", 0x4F00}, {"kpp", 0x4900}, {"knp", 0x5100},
};

class VtKeyTerminfoTest : public VthpTest {
protected:
    // Every key capability of the description that we map, sent through the
    // key entry one at a time; returns how many were compared.
    int compare(const char* name, int level, const std::map<std::string, WORD>& own, bool keypad_transmit) {
        const auto caps = terminfo(name);
        EXPECT_FALSE(caps.empty()) << "infocmp gave nothing for " << name;
        session(0, level);
        if (keypad_transmit) {
            EXPECT_TRUE(caps.count("smkx"));
            if (caps.count("smkx")) feed(0, caps.at("smkx"));
        }
        int compared = 0;
        for (const auto* table : {&kCommonCaps, &own}) {
            for (const auto& [cap, key] : *table) {
                if (!caps.count(cap)) continue;
                SCOPED_TRACE(std::string(name) + " " + cap);
                vthp_test::calls.clear();
                Handle_vthp_key(0, key);
                EXPECT_EQ(vthp_test::sends(),
                          std::vector<std::string>{"send 0 " + vthp_test::shown(caps.at(cap).data(), static_cast<int>(caps.at(cap).size()))});
                ++compared;
            }
        }
        // Every key capability of the description is one we compared.
        for (const auto& [cap, value] : caps) {
            if (cap.size() < 2 || cap[0] != 'k' || cap == "km") continue;
            EXPECT_TRUE(kCommonCaps.count(cap) || own.count(cap)) << name << " has " << cap << " that we do not compare";
        }
        return compared;
    }
};

TEST_F(VtKeyTerminfoTest, Vt100InKeypadTransmitModeMatchesItsDescription) {
    EXPECT_EQ(compare("vt100", 1, kVt100Caps, true), 22);
}

TEST_F(VtKeyTerminfoTest, Vt220MatchesItsDescription) {
    EXPECT_GE(compare("vt220", 2, kVt220Caps, false), 28);
}

// ---- An XTERM session

// xterm's key capabilities whose bytes follow the cursor-key and keypad modes,
// with the key of ours that sends them.
const std::map<std::string, WORD> kXtermCaps = {
    {"kcub1", 0x4B00}, {"kcud1", 0x5000}, {"kcuf1", 0x4D00}, {"kcuu1", 0x4800}, {"khome", 0x4700},
    {"kend", 0x4F00},  {"kich1", 0x5200}, {"kdch1", 0x5300}, {"kpp", 0x4900},   {"knp", 0x5100},
    {"kcbt", 0x0F00},  {"kent", 0x1200},  {"ka1", 0x4737},   {"ka3", 0x4939},   {"kb2", 0x4C35},
    {"kc1", 0x4F31},   {"kc3", 0x5133},   {"kf1", 0x3B00},   {"kf2", 0x3C00},   {"kf3", 0x3D00},
    {"kf4", 0x3E00},   {"kf5", 0x3F00},   {"kf6", 0x4000},   {"kf7", 0x4100},   {"kf8", 0x4200},
    {"kf9", 0x4300},   {"kf10", 0x4400},  {"kf11", 0x5400},  {"kf12", 0x5500},  {"kf15", 0x5600},
    {"kf16", 0x5700},  {"kf17", 0x5800},  {"kf18", 0x5900},  {"kf19", 0x5A00},  {"kf20", 0x5B00},
    {"kf21", 0x5C00},  {"kf22", 0x5D00},
};

// xterm's key capabilities that send the same bytes in every mode: Backspace,
// and the keys with one modifier as the VT key tables give them (Shift with
// a key the tables leave unassigned is 0xCB00 + the virtual key; Ctrl and Alt
// with the cursor keys their BIOS codes; Ctrl+F1-F10 0x5E00-0x6700, Alt+F1-F10
// 0x6800-0x7100; Shift+F1 and F2 0xCB70 and 0xCB71, apart from F11 and F12).
const std::map<std::string, WORD> kXtermModeFreeCaps = {
    {"kbs", 8},
    // Shift (xterm's modifier 2)
    {"kLFT", 0xCB25},  {"kRIT", 0xCB27},  {"kUP", 0xCB26},   {"kri", 0xCB26},   {"kDN", 0xCB28},
    {"kind", 0xCB28},  {"kHOM", 0xCB24},  {"kEND", 0xCB23},  {"kIC", 0xCB2D},   {"kDC", 0xCB2E},
    {"kPRV", 0xCB21},  {"kNXT", 0xCB22},  {"kf13", 0xCB70},  {"kf14", 0xCB71},  {"kf23", 0xCB7A},
    {"kf24", 0xCB7B},
    // Alt (3)
    {"kLFT3", 0x9B00}, {"kRIT3", 0x9D00}, {"kUP3", 0x9800},  {"kDN3", 0xA000},  {"kHOM3", 0xCA24},
    {"kEND3", 0xCA23}, {"kIC3", 0xA200},  {"kDC3", 0xCA2E},  {"kPRV3", 0xCA21}, {"kNXT3", 0xCA22},
    {"kf49", 0x6800},  {"kf50", 0x6900},  {"kf51", 0x6A00},  {"kf52", 0x6B00},  {"kf53", 0x6C00},
    {"kf54", 0x6D00},  {"kf55", 0x6E00},  {"kf56", 0x6F00},  {"kf57", 0x7000},  {"kf58", 0x7100},
    {"kf59", 0xCA7A},  {"kf60", 0xCA7B},
    // Ctrl (5)
    {"kLFT5", 0x7300}, {"kRIT5", 0x7400}, {"kUP5", 0x8D00},  {"kDN5", 0x9100},  {"kHOM5", 0x7700},
    {"kEND5", 0x7500}, {"kIC5", 0x9200},  {"kDC5", 0x9300},  {"kPRV5", 0x8400}, {"kNXT5", 0x7600},
    {"kf25", 0x5E00},  {"kf26", 0x5F00},  {"kf27", 0x6000},  {"kf28", 0x6100},  {"kf29", 0x6200},
    {"kf30", 0x6300},  {"kf31", 0x6400},  {"kf32", 0x6500},  {"kf33", 0x6600},  {"kf34", 0x6700},
    {"kf35", 0xCC7A},  {"kf36", 0xCC7B},
};

// xterm's key capabilities with no key of ours: two or three modifiers at
// once (the key tables carry one), the keypad's own keys a PC keypad lacks or
// gives as characters, the meta flag and the mouse.
bool xterm_cap_without_key(const std::string& cap) {
    static const char* const kNone[] = {"km", "kmous", "kbeg", "ka2", "kb1", "kb3", "kc2", "kp5", "kpADD",
                                        "kpCMA", "kpDIV", "kpDOT", "kpMUL", "kpSUB", "kpZRO"};
    for (const char* none : kNone) {
        if (cap == none) return true;
    }
    // Modifiers 4 (Shift+Alt), 6 (Shift+Ctrl), 7 (Alt+Ctrl) on the named keys,
    // and Shift+Ctrl+F1-F12 (kf37-kf48) and Shift+Alt+F1-F3 (kf61-kf63).
    const char last = cap.back();
    if ((last == '4' || last == '6' || last == '7') && cap.size() > 2 && std::isupper(static_cast<unsigned char>(cap[1])))
        return true;
    if (cap.size() > 2 && cap[1] == 'f') {
        const int number = std::atoi(cap.c_str() + 2);
        return (number >= 37 && number <= 48) || number >= 61;
    }
    return false;
}

// The cursor keys and Home and End that terminfo gives in keypad-transmit
// mode ("ESC O x") are "ESC [ x" outside it.
std::string outside_keypad_transmit(const std::string& cap, const std::string& value) {
    static const char* const kFollowing[] = {"kcub1", "kcud1", "kcuf1", "kcuu1", "khome", "kend"};
    for (const char* name : kFollowing) {
        if (cap == name && value.size() == 3 && value.compare(0, 2, "\x1bO") == 0) return std::string("\x1b[") + value[2];
    }
    return value;
}

class VtXtermKeyTest : public VtKeyTerminfoTest {
protected:
    void SetUp() override {
        VtKeyTerminfoTest::SetUp();
        telnet_.term_type = TERM_TYPE_XTERM;
        Telnet_sessions[0] = &telnet_;
    }
    void TearDown() override {
        Telnet_sessions[0] = nullptr;
        VtKeyTerminfoTest::TearDown();
    }
    // Every capability of the table through the key entry, in one session at
    // the level given: after the description's keypad-transmit sequence, then
    // after its reset.
    void compare_xterm(int level) {
        const auto caps = terminfo("xterm", true);
        ASSERT_FALSE(caps.empty()) << "infocmp gave nothing for xterm";
        // Every key capability of the description is compared below, or has
        // no key of ours for a stated reason.
        for (const auto& [cap, value] : caps) {
            if (cap.size() < 2 || cap[0] != 'k') continue;
            EXPECT_TRUE(kXtermCaps.count(cap) || kXtermModeFreeCaps.count(cap) || xterm_cap_without_key(cap))
                << "xterm has " << cap << " that we do not compare";
        }
        session(0, level);
        ASSERT_EQ(Vt_key_form(*Vt_screens[0]), VtKeyForm::xterm);
        ASSERT_TRUE(caps.count("smkx") && caps.count("rmkx"));
        for (bool keypad_transmit : {true, false}) {
            feed(0, caps.at(keypad_transmit ? "smkx" : "rmkx"));
            for (const auto& [cap, key] : kXtermModeFreeCaps) {
                SCOPED_TRACE(std::string("xterm ") + cap + (keypad_transmit ? " smkx" : " rmkx"));
                ASSERT_TRUE(caps.count(cap));
                const std::string& expected = caps.at(cap);
                vthp_test::calls.clear();
                Handle_vthp_key(0, key);
                EXPECT_EQ(vthp_test::sends(),
                          std::vector<std::string>{"send 0 " + vthp_test::shown(expected.data(),
                                                                                 static_cast<int>(expected.size()))});
            }
            for (const auto& [cap, key] : kXtermCaps) {
                SCOPED_TRACE(std::string("xterm ") + cap + (keypad_transmit ? " smkx" : " rmkx"));
                ASSERT_TRUE(caps.count(cap));
                // Outside keypad-transmit mode the keypad keys are its digits
                // and keypad Enter is Return.
                std::string expected = caps.at(cap);
                if (!keypad_transmit) {
                    if (cap == "kent") expected = "\r";
                    else if ((key & 0xFF) != 0) expected = std::string(1, static_cast<char>(key & 0xFF));
                    else expected = outside_keypad_transmit(cap, expected);
                }
                vthp_test::calls.clear();
                Handle_vthp_key(0, key);
                EXPECT_EQ(vthp_test::sends(),
                          std::vector<std::string>{"send 0 " + vthp_test::shown(expected.data(),
                                                                                 static_cast<int>(expected.size()))});
            }
        }
    }
    TelnetSession telnet_;
};

bool have_infocmp() { return test_support::RunCommand("command -v infocmp >/dev/null 2>&1").status == 0; }

TEST_F(VtXtermKeyTest, KeysMatchXtermsDescriptionInBothCursorKeyModes) {
    if (!have_infocmp()) GTEST_SKIP() << "infocmp is not installed (package ncurses-bin)";
    compare_xterm(2);
}

TEST_F(VtXtermKeyTest, AVt100LevelSettingKeepsXtermsKeys) {
    if (!have_infocmp()) GTEST_SKIP() << "infocmp is not installed (package ncurses-bin)";
    compare_xterm(1);
}

// Alt with a letter sends ESC and the letter; the three Alt letters whose
// codes are the keypad Enter and reset keys stay those keys.
TEST_F(VtXtermKeyTest, AltLetterSendsEscapeAndTheLetter) {
    VtScreen* screen = session(0, 2);
    const struct {
        const char* name;
        WORD key;
        const char* expected;
    } rows[] = {
        {"Alt+A", 0x1E00, "send 1B 61 f0"},
        {"Alt+B", 0x3000, "send 1B 62 f0"},
        {"Alt+F", 0x2100, "send 1B 66 f0"},
        {"Alt+X", 0x2D00, "send 1B 78 f0"},
        {"Alt+Z", 0x2C00, "send 1B 7A f0"},
        {"Alt+E is keypad Enter", 0x1200, "send 0D f0"},
        {"Alt+S is the soft reset key", 0x1F00, "soft reset"},
        {"Alt+H is the hard reset key", 0x2300, "hard reset"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(describe(Vt_key_action(*screen, VtKeyForm::xterm, row.key)), row.expected);
    }
    // A VT220 session sends nothing of its own for them (the typed path
    // drops codes above 0xFF), as before.
    EXPECT_EQ(describe(Vt_key_action(*screen, VtKeyForm::vt200_7bit, 0x1E00)), "typed");
}

// Shift+F1 and Shift+F2 have codes of their own, apart from F11 and F12: xterm
// tells them apart, a VT100 and a VT220 send them as their shifted F1 and F2.
TEST_F(VtXtermKeyTest, ShiftF1AndF2DifferFromF11AndF12OnlyForXterm) {
    VtScreen* screen = session(0, 2);
    EXPECT_EQ(describe(Vt_key_action(*screen, VtKeyForm::xterm, VT_KEY_SHIFT_F1_OWN)), "send 1B 5B 31 3B 32 50 f0");
    EXPECT_EQ(describe(Vt_key_action(*screen, VtKeyForm::xterm, VT_KEY_SHIFT_F2_OWN)), "send 1B 5B 31 3B 32 51 f0");
    EXPECT_EQ(describe(Vt_key_action(*screen, VtKeyForm::xterm, VT_KEY_SHIFT_F1)), "send 1B 5B 32 33 7E f0");
    for (VtKeyForm form : {VtKeyForm::vt100, VtKeyForm::vt200_7bit, VtKeyForm::vt200_8bit}) {
        SCOPED_TRACE(static_cast<int>(form));
        EXPECT_EQ(describe(Vt_key_action(*screen, form, VT_KEY_SHIFT_F1_OWN)),
                  describe(Vt_key_action(*screen, form, VT_KEY_SHIFT_F1)));
        EXPECT_EQ(describe(Vt_key_action(*screen, form, VT_KEY_SHIFT_F2_OWN)),
                  describe(Vt_key_action(*screen, form, VT_KEY_SHIFT_F1 + 0x0100)));
    }
}

// The Backspace key of an XTERM session sends DEL (kbs=^?) from set-up on;
// the host's DECBKM set (CSI ? 67 h) makes it BS, and a hard reset brings
// xterm's DEL back. A VT220 session keeps BS.
TEST_F(VtXtermKeyTest, BackspaceSendsDeleteUntilTheHostAsksForBackspace) {
    session(0, 2);
    Handle_vthp_key(0, 8);
    EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{"send 0 <7F>"});
    feed(0, "\x1b[?67h");
    vthp_test::calls.clear();
    Handle_vthp_key(0, 8);
    EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{"send 0 <08>"});
    feed(0, "\x1b" "c");
    vthp_test::calls.clear();
    Handle_vthp_key(0, 8);
    EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{"send 0 <7F>"});

    Shutdown_vthp_session(0);
    telnet_.term_type = TERM_TYPE_VT220;  // VT220
    session(0, 2);
    Handle_vthp_key(0, 8);
    EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{"send 0 <08>"});
}

// Ctrl+H has its own code in the VT key tables: an XTERM session sends BS for
// it whatever Backspace sends (DEL by default, BS after DECBKM set); a VT220
// takes it as its Backspace key, as before.
TEST_F(VtXtermKeyTest, CtrlHSendsBackspaceWhileBackspaceSendsDelete) {
    const struct {
        const char* name;
        bool xterm;
        const char* host;  // what the host sends first
        WORD key;
        const char* sent;
    } rows[] = {
        {"XTERM Ctrl+H", true, "", VT_KEY_CTRL_H_OWN, "send 0 <08>"},
        {"XTERM Backspace", true, "", 8, "send 0 <7F>"},
        {"XTERM Ctrl+H after DECBKM set", true, "\x1b[?67h", VT_KEY_CTRL_H_OWN, "send 0 <08>"},
        {"XTERM Ctrl+_", true, "", 0x1F, "send 0 <1F>"},
        {"XTERM Ctrl+?", true, "", VT_KEY_CTRL_QUESTION_OWN, "send 0 <7F>"},
        {"XTERM Ctrl+Backspace", true, "", 0x7F, "send 0 <08>"},
        {"VT220 Ctrl+H is its Backspace", false, "", VT_KEY_CTRL_H_OWN, "send 0 <08>"},
        {"VT220 Ctrl+H with the backarrow swap", false, "\x1b[?67l", VT_KEY_CTRL_H_OWN, "send 0 <7F>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        telnet_.term_type = row.xterm ? TERM_TYPE_XTERM : TERM_TYPE_VT220;
        session(0, 2);
        feed(0, row.host);
        vthp_test::calls.clear();
        Handle_vthp_key(0, row.key);
        EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{row.sent});
        Shutdown_vthp_session(0);
    }
}

// With VtBackspaceMode set the user's Backspace settings stand: the
// configured key (VtBackspaceKey) is Backspace, and the Backspace/Delete swap
// is the configured one (4/8), not xterm's default.
TEST_F(VtXtermKeyTest, ConfiguredBackspaceModeOverridesXtermsDefault) {
    const struct {
        const char* name;
        BYTE swap;     // the configuration's 4/8
        WORD key;      // the key pressed
        const char* sent;
    } rows[] = {
        {"Backspace, no swap configured", 0, 8, "send 0 <08>"},
        {"Backspace, swap configured", 1, 8, "send 0 <7F>"},
        {"the configured key becomes Backspace", 0, 27, "send 0 <08>"},
        {"the configured key with the swap", 1, 27, "send 0 <7F>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pConfig->VtBackspaceMode = 1;
        pConfig->VtBackspaceKey = 27;
        pConfig->VtHpOption8 = row.swap;
        session(0, 2);
        Handle_vthp_key(0, row.key);
        EXPECT_EQ(vthp_test::sends(), std::vector<std::string>{row.sent});
        Shutdown_vthp_session(0);
    }
}

TEST_F(VtXtermKeyTest, EightBitRepliesLeaveTheKeysSevenBit) {
    VtScreen* screen = session(0, 2);
    screen->settings.c1_8bit = 1;
    EXPECT_EQ(Vt_key_form(*screen), VtKeyForm::xterm);
    EXPECT_EQ(describe(Vt_key_action(*screen, VtKeyForm::xterm, 0x4700)), "send 1B 5B 48 f0");
    EXPECT_EQ(describe(Vt_key_action(*screen, VtKeyForm::xterm, 0x3F00)), "send 1B 5B 31 35 7E f0");
    screen->cursor_keys_app = 1;
    EXPECT_EQ(describe(Vt_key_action(*screen, VtKeyForm::xterm, 0x4F00)), "send 1B 4F 46 f0");
    // Another terminal type keeps the VT220's keys.
    telnet_.term_type = TERM_TYPE_VT220;
    EXPECT_EQ(Vt_key_form(*screen), VtKeyForm::vt200_8bit);
}

}  // namespace
