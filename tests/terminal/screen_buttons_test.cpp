// On-screen buttons: identifiers in the terminal window's command range,
// captions, placement, the session switch, removal, and bitmaps read from a
// RESOURCE.BIN built by the test.
#include "core_test_support.h"
#include "screen_test_support.h"

#include "platform/pe_resources.h"
#include "session/session_values.h"
#include "support/temp_dir.h"
#include "terminal/host_services.h"
#include "terminal/screen_buttons.h"
#include "terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using core_test::CoreTest;

// Button windows as lines of text; every caption is 6 pixels a character
// and 14 high.
struct RecordingButtonWindows : ScreenButtonWindows {
    // The calls in order, one line each, so tests can compare both the sequence and the
    // coordinates.
    std::vector<std::string> lines;
    std::map<std::uintptr_t, std::u16string> texts;
    // Starts at 1 because 0 is the answer for a window that could not be created.
    std::uintptr_t next = 1;
    bool refuse_bitmaps = false;

    // Cuts each UTF-16 unit down to one char, which keeps the text only for ASCII captions such as
    // those used here.
    static std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
    std::uintptr_t CreateButton(int session, int identifier, const std::u16string& text, bool owner_drawn,
                                const std::u16string& bitmap, int x, int y, const ScreenFontDescription*) override {
        // Refuses before anything is recorded, so the failed attempt leaves no line and uses up no
        // handle.
        if (owner_drawn && refuse_bitmaps) return 0;
        lines.push_back("create " + std::to_string(identifier) + " s" + std::to_string(session) + " '" + narrow(text) +
                        "'" + (owner_drawn ? " bitmap " + narrow(bitmap) : "") + " at " + std::to_string(x) + "," +
                        std::to_string(y));
        texts[next] = text;
        return next++;
    }
    bool MeasureText(std::uintptr_t, const std::u16string& text, int* width, int* height) override {
        *width = 6 * static_cast<int>(text.size());
        *height = 14;
        return true;
    }
    // A negative width stands for a move without a new size, and the line then carries the
    // position only.
    void PlaceButton(std::uintptr_t b, int x, int y, int width, int height) override {
        lines.push_back("place " + std::to_string(b) + " " + std::to_string(x) + "," + std::to_string(y) +
                        (width < 0 ? "" : " " + std::to_string(width) + "x" + std::to_string(height)));
    }
    void ShowButton(std::uintptr_t b, bool show) override {
        lines.push_back((show ? "show " : "hide ") + std::to_string(b));
    }
    bool IsButtonVisible(std::uintptr_t) override { return true; }
    void RepaintButton(std::uintptr_t b) override { lines.push_back("repaint " + std::to_string(b)); }
    void DestroyButton(std::uintptr_t b) override {
        // Forgetting the text with the window means that a lookup by an old handle finds nothing.
        texts.erase(b);
        lines.push_back("destroy " + std::to_string(b));
    }
};

class ScreenButtonTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        make_sessions(2);
        Current_session = 0;
        window.client = ScreenRect{0, 0, 640, 400};
        // The screen keeps working with the fixture's own window, metrics and canvas, so these
        // members have to outlive it.
        screen = std::make_unique<CTerminalScreen>(&window, &metrics, &canvas);
        screen->SetButtonWindows(&windows);
        // Lets free functions such as CreateScreenButton reach the screen that the test looks
        // into.
        SetTerminalScreen(screen.get());
    }
    void TearDown() override {
        // Unregistered before it is destroyed, so the global pointer does not refer to a deleted
        // screen.
        SetTerminalScreen(nullptr);
        screen.reset();
        CoreTest::TearDown();
    }
    FakeScreenWindow window;
    FakeFontMetrics metrics;
    RecordingCanvas canvas;
    RecordingButtonWindows windows;
    std::unique_ptr<CTerminalScreen> screen;
};

TEST_F(ScreenButtonTest, IdentifiersStayInTheWindowsCommandRange) {
    EXPECT_EQ(screen->NextButtonId(), 43000);
    CScreenButton* first = screen->AddButton(0, 0, 0);
    CScreenButton* second = screen->AddButton(0, 0, 0);
    CScreenButton* third = screen->AddButton(0, 0, 0);
    EXPECT_EQ(first->m_nId, 43000);
    EXPECT_EQ(second->m_nId, 43001);
    EXPECT_EQ(third->m_nId, 43002);
    // Removing the newest frees its identifier; one below the largest is not reused.
    ASSERT_TRUE(screen->RemoveButton(third));
    // The next identifier is the largest in use plus one: 43001 is left, so 43002 comes again.
    EXPECT_EQ(screen->NextButtonId(), 43002);
    ASSERT_TRUE(screen->RemoveButton(first));
    // Removing the first leaves a gap at 43000, but the largest is still 43001 and the gap is not
    // filled yet.
    EXPECT_EQ(screen->NextButtonId(), 43002);
    // After 43999 comes the lowest free identifier, never 44000.
    second->m_nId = 43999;
    // The largest is now 43999, so the search turns to gaps and finds 43000, free since the first
    // button was removed.
    EXPECT_EQ(screen->NextButtonId(), 43000);
}

TEST_F(ScreenButtonTest, AThousandAndFirstButtonIsRefused) {
    // Identifiers 43000 to 43999 give exactly 1000 buttons, counted over all sessions together.
    for (int i = 0; i < 1000; ++i) ASSERT_NE(screen->AddButton(0, 0, 0), nullptr) << i;
    EXPECT_EQ(screen->FindButton(43999)->m_nId, 43999);
    // 0 says that no identifier is left; AddButton answers with null in that case.
    EXPECT_EQ(screen->NextButtonId(), 0);
    EXPECT_EQ(screen->AddButton(0, 0, 0), nullptr);
    EXPECT_EQ(screen->CountButtons(-1), 1000);
    // Through the host services: 0 and nothing added.
    EXPECT_EQ(CreateScreenButton(0, 0, 0, "More", 1, 1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(CountScreenButtons(), 1000);
    // One removed: its identifier is used again.
    screen->RemoveButton(screen->FindButton(43500));
    // 43999 is still in use, so the number comes from the search for gaps, and 43500 is the only
    // one.
    EXPECT_EQ(CreateScreenButton(0, 0, 0, "More", 1, 1, 0, nullptr, nullptr), 43500);
}

TEST_F(ScreenButtonTest, AmpersandsShowThemselves) {
    struct Case {
        std::string caption;
        // Characters stored in the caption, at most 99. The caption keeps single ampersands; they
        // are doubled only in the window text, because a button would take a single one as a
        // shortcut mark.
        std::size_t kept;
        std::string window_text;
    } cases[] = {
        {"&&&", 3, "&&&&&&"},
        {"Save & Exit", 11, "Save && Exit"},
        {std::string(120, '&'), 99, std::string(198, '&')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        CScreenButton* button = screen->AddButton(0, 0, 0);
        button->SetCaption(c.caption.c_str());
        EXPECT_EQ(button->m_Caption.size(), c.kept);
        const std::u16string text = button->WindowText();
        EXPECT_EQ(std::string(text.begin(), text.end()), c.window_text);
    }
}

TEST_F(ScreenButtonTest, PlacementRelativeAbsoluteAndWidthInColumns) {
    // 8 x 16 cells, 80 x 25 in the 640 x 400 client: no margins.
    const int relative = CreateScreenButton(0, 0, 0, "Go", 2, 10, 0, nullptr, nullptr);
    const int wide = CreateScreenButton(0, 0, 0, "Go", 3, 10, 10, nullptr, nullptr);
    // The third argument selects the placement. With 1 or 2 the column is used without the
    // half-cell shift: 5 * 8 = 40. Here y = 400 - 2 * 16 - 2 * 4 = 360.
    const int bottom = CreateScreenButton(0, 0, 1, "Go", 998, 5, 0, nullptr, nullptr);
    // With placement 2, row 3 gives y = 3 * 16 = 48, while placement 0 shifts the same row up to
    // 44.
    const int top = CreateScreenButton(0, 0, 2, "Go", 3, 5, 0, nullptr, nullptr);
    EXPECT_EQ(windows.lines, (std::vector<std::string>{
                                 // x = 80 - 4 (half a cell), y = 32 - 4
                                 "create 43000 s0 'Go' at 76,28", "place 1 76,28 20x22", "show 1",
                                 // 10 columns: 80 pixels plus both margins, whatever the caption
                                 "create 43001 s0 'Go' at 76,44", "place 2 76,44 88x22", "show 2",
                                 // row 998: two cells above the bottom, less twice the margin
                                 "create 43002 s0 'Go' at 40,360", "place 3 40,360 20x22", "show 3",
                                 "create 43003 s0 'Go' at 40,48", "place 4 40,48 20x22", "show 4",
                             }));
    EXPECT_NE(relative, wide);
    EXPECT_EQ(bottom, 43002);
    EXPECT_EQ(top, 43003);
}

TEST_F(ScreenButtonTest, ASessionSwitchHidesAndReturnsTheButtons) {
    const int mine = CreateScreenButton(0, 0, 0, "Mine", 1, 1, 0, nullptr, nullptr);
    const int other = CreateScreenButton(1, 0, 0, "Other", 1, 1, 0, nullptr, nullptr);
    ASSERT_NE(mine, 0);
    ASSERT_NE(other, 0);
    EXPECT_NE(screen->FindButton(mine)->m_hWnd, 0u);
    // Session 0 is shown, so the button of session 1 exists with an identifier but has no window
    // yet.
    EXPECT_EQ(screen->FindButton(other)->m_hWnd, 0u);
    // Dropped here so that the search below can only find the window created again on the way
    // back, not the first one.
    windows.lines.clear();
    Current_session = 1;
    screen->SetShownSession(1, EMULATION_VTHP);
    // Hiding destroys the window and sets the handle to 0; the button and its identifier stay.
    EXPECT_EQ(screen->FindButton(mine)->m_hWnd, 0u);
    ASSERT_NE(screen->FindButton(other)->m_hWnd, 0u);
    Current_session = 0;
    screen->SetShownSession(0, EMULATION_VTHP);
    EXPECT_EQ(screen->FindButton(other)->m_hWnd, 0u);
    ASSERT_NE(screen->FindButton(mine)->m_hWnd, 0u);
    // Back at its place.
    EXPECT_NE(std::find(windows.lines.begin(), windows.lines.end(), "create " + std::to_string(mine) + " s0 'Mine' at 4,12"),
              windows.lines.end());
    EXPECT_EQ(screen->CountButtons(0), 1);
    EXPECT_EQ(screen->CountButtons(-1), 2);
}

TEST_F(ScreenButtonTest, RemoveButtonsOfEverySessionByOrigin) {
    CreateScreenButton(0, 0, 0, "a", 1, 1, 0, nullptr, nullptr);
    CreateScreenButton(0, 1, 0, "b", 1, 1, 0, nullptr, nullptr);
    CreateScreenButton(1, 1, 0, "c", 1, 1, 0, nullptr, nullptr);
    CreateScreenButton(1, 0, 0, "d", 1, 1, 0, nullptr, nullptr);
    // -1 takes in every session and 1 is the origin, the second argument of CreateScreenButton, so
    // "b" and "c" go.
    screen->RemoveButtons(-1, 1);
    std::vector<std::string> left;
    for (CScreenButton* b = screen->GetFirstButton(); b; b = b->m_pNext)
        left.push_back(std::string(b->m_Caption.begin(), b->m_Caption.end()));
    // New buttons go to the front of the list, so "d" comes before "a".
    EXPECT_EQ(left, (std::vector<std::string>{"d", "a"}));
    // The shown one of origin 1 lost its window.
    EXPECT_NE(std::find(windows.lines.begin(), windows.lines.end(), "destroy 2"), windows.lines.end());
}

TEST_F(ScreenButtonTest, FindByTextIgnoresCase) {
    const int id = CreateScreenButton(0, 0, 0, "Send", 1, 1, 0, nullptr, nullptr);
    EXPECT_EQ(screen->FindButtonByText(u"sEND", 0, 0)->m_nId, id);
    // The text alone is not enough; both numbers after it have to match as well.
    EXPECT_EQ(screen->FindButtonByText(u"sEND", 1, 0), nullptr);
    EXPECT_EQ(screen->FindButtonByText(u"sEND", 0, 1), nullptr);
    char text[8];
    ASSERT_TRUE(GetScreenButtonText(id, text, sizeof text));
    EXPECT_STREQ(text, "Send");
    // A buffer of 3 holds two characters and the terminator, so the text is cut to "Se".
    ASSERT_TRUE(GetScreenButtonText(id, text, 3));
    EXPECT_STREQ(text, "Se");
}

// ---- Bitmaps of RESOURCE.BIN

void put16(std::string& s, unsigned v) {
    // Low byte first, as PE files and bitmaps store numbers, whatever the byte order of the
    // machine running the test.
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A PE32 image with one resource section: type 2 (bitmaps) -> name `name`
// -> language 1033 -> `payload`.
std::string bitmap_module(const std::u16string& name, const std::string& payload) {
    // Where the section is loaded, as opposed to where it lies in the file. The data entry uses
    // the loaded address, the directories use offsets from the section start, and a reader has to
    // convert between them.
    constexpr std::uint32_t SECTION_RVA = 0x1000;
    constexpr std::uint32_t SECTION_OFFSET = 0x200;
    std::string res;
    // A directory header of 16 bytes. One 8-byte entry follows each, which gives the step of 24
    // between the directories.
    auto dir = [&](unsigned named, unsigned ids) {
        put32(res, 0);
        put32(res, 0);
        put16(res, 0);
        put16(res, 0);
        put16(res, named);
        put16(res, ids);
    };
    // root at 0, name directory at 24, language directory at 48, data entry
    // at 72, the name string at 88, the payload after it.
    const std::uint32_t name_string = 88;
    // Rounded up to a multiple of 4 after the length word and the name. For "LOGO" the string ends
    // at 88 + 2 + 8 = 98, so the payload starts at 100.
    const std::uint32_t payload_at = (name_string + 2 + 2 * static_cast<std::uint32_t>(name.size()) + 3) & ~3u;
    dir(0, 1);
    put32(res, 2);
    // The high bit marks an offset to another directory. The language entry below has it clear,
    // because 72 points to the data entry.
    put32(res, 0x80000000u | 24);
    dir(1, 0);
    // In the first field the high bit means that the entry is found by name, with the offset of
    // the string in the other bits.
    put32(res, 0x80000000u | name_string);
    put32(res, 0x80000000u | 48);
    dir(0, 1);
    put32(res, 1033);
    put32(res, 72);
    // For "LOGO" this is 0x1000 + 100 = 0x1064.
    put32(res, SECTION_RVA + payload_at);
    put32(res, static_cast<std::uint32_t>(payload.size()));
    put32(res, 0);
    put32(res, 0);
    // The name is stored with its length in characters and has no terminator.
    put16(res, static_cast<unsigned>(name.size()));
    for (char16_t c : name) put16(res, c);
    res.resize(payload_at, '\0');
    res += payload;

    std::string out(0x40, '\0');
    out[0] = 'M';
    out[1] = 'Z';
    // Offset of the PE signature, which follows directly after this 64-byte DOS header.
    out[0x3C] = 0x40;
    out += "PE";
    // Appended separately because a literal with embedded zeros would be cut at the first one.
    out += std::string(2, '\0');
    put16(out, 0x14C);
    put16(out, 1);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put16(out, 224);
    put16(out, 0x2102);
    std::string optional(224, '\0');
    optional[0] = 0x0B;
    optional[1] = 0x01;
    // Number of data directories: 96 bytes of fixed fields and 16 entries of 8 bytes make the 224
    // bytes declared above.
    optional[92] = 16;
    auto set32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) optional[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // The resource table is data directory 2, so its address goes to offset 112 and its size to
    // 116.
    set32(96 + 8 * 2, SECTION_RVA);
    set32(96 + 8 * 2 + 4, static_cast<std::uint32_t>(res.size()));
    out += optional;
    std::string section(".rsrc\0\0\0", 8);
    put32(section, static_cast<std::uint32_t>(res.size()));
    put32(section, SECTION_RVA);
    put32(section, static_cast<std::uint32_t>(res.size()));
    put32(section, SECTION_OFFSET);
    section.resize(40, '\0');
    out += section;
    // The headers take 64 + 24 + 224 + 40 = 352 bytes; zeros fill the rest up to 0x200, where the
    // section table says the data starts.
    out.resize(SECTION_OFFSET, '\0');
    return out + res;
}

// A BITMAPINFOHEADER of a 1-bit bitmap and its bits.
std::string dib(std::int32_t width, std::int32_t height) {
    std::string d;
    put32(d, 40);
    put32(d, static_cast<std::uint32_t>(width));
    // A negative height means rows stored from the top. The cast keeps its two's complement bits,
    // so -16 is written as 0xFFFFFFF0.
    put32(d, static_cast<std::uint32_t>(height));
    put16(d, 1);
    put16(d, 1);
    // Header, two palette entries of 4 bytes and 256 bytes of bits. A 24-pixel row takes 4 bytes,
    // so 16 rows need only 64 of them.
    d.resize(40 + 8 + 4 * 64, '\0');
    return d;
}

void write_file(const std::string& path, const std::string& bytes) {
    // Binary mode keeps the bytes as they are, and the stream closes on return, so the file is
    // complete when it is read.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST_F(ScreenButtonTest, BitmapsAreReadFromTheResourceFile) {
    test_support::TempDir folder;
    const std::string path = folder.file("RESOURCE.BIN");
    struct Case {
        const char* name;
        std::string file;
        bool found;
        // Expected size. The height is positive for top-down bitmaps too, and both values stay 0
        // when nothing is found.
        int width, height;
    } cases[] = {
        {"bottom-up bitmap", bitmap_module(u"LOGO", dib(24, 16)), true, 24, 16},
        {"top-down bitmap", bitmap_module(u"LOGO", dib(24, -16)), true, 24, 16},
        {"other name", bitmap_module(u"OTHER", dib(24, 16)), false, 0, 0},
        {"header cut short", bitmap_module(u"LOGO", dib(24, 16).substr(0, 20)), false, 0, 0},
        {"absurd size", bitmap_module(u"LOGO", dib(100000, 16)), false, 0, 0},
        {"zero width", bitmap_module(u"LOGO", dib(0, 16)), false, 0, 0},
        {"not a PE file", "hello", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.file);
        int width = 0, height = 0;
        EXPECT_EQ(Find_button_bitmap_in(path, u"LOGO", &width, &height), c.found);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
    // Every proper prefix of the file is refused without a read past its end.
    const std::string whole = bitmap_module(u"LOGO", dib(24, 16));
    // Takes every seventh length. For the 916-byte file the last cut is 910, so even a bitmap that
    // lacks only its final six bytes is refused.
    for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
        write_file(path, whole.substr(0, cut));
        int width = 0, height = 0;
        EXPECT_FALSE(Find_button_bitmap_in(path, u"LOGO", &width, &height)) << cut;
    }
}

TEST_F(ScreenButtonTest, BitmapButtonsTakeTheBitmapOrFallBackToText) {
    test_support::TempDir folder;
    Install_folder = folder.path();
    // No RESOURCE.BIN: a text button with the name as its caption.
    const int plain = CreateScreenBitmapButton(0, 0, 0, "logo", 1, 1, nullptr, nullptr);
    ASSERT_NE(plain, 0);
    EXPECT_FALSE(screen->FindButton(plain)->m_bBitmap);
    // The fallback keeps the name as it was given, whereas a bitmap that is found gives the
    // upper-case "LOGO".
    EXPECT_EQ(screen->FindButton(plain)->m_Caption, u"logo");

    write_file(folder.file("RESOURCE.BIN"), bitmap_module(u"LOGO", dib(24, 16)));
    windows.lines.clear();
    const int picture = CreateScreenBitmapButton(0, 0, 0, "logo", 1, 1, nullptr, nullptr);
    CScreenButton* button = screen->FindButton(picture);
    ASSERT_TRUE(button->m_bBitmap);
    EXPECT_EQ(button->m_Caption, u"LOGO");
    EXPECT_EQ(windows.lines.back(), "show " + std::to_string(button->m_hWnd));
    // The 24 x 16 bitmap gets one pixel on each side, so 26 x 18, not the margin of 4 used around
    // text.
    EXPECT_NE(std::find(windows.lines.begin(), windows.lines.end(),
                        "place " + std::to_string(button->m_hWnd) + " 4,12 26x18"),
              windows.lines.end());

    // A window system that cannot draw the bitmap gets a text button.
    windows.refuse_bitmaps = true;
    // Hidden first, so that Show has to create the window again and meets the refusal.
    button->Hide();
    ASSERT_TRUE(button->Show(0));
    // Creation as a bitmap button returned 0, so this handle belongs to a second attempt with
    // plain text.
    EXPECT_EQ(windows.texts[button->m_hWnd], u"LOGO");
    Install_folder.clear();
}

}  // namespace
