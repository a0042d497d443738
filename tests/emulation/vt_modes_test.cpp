// VT modes, rendition and character writing: SGR with and without a bold
// colour, DECSCA with the selective erases, DECSC/DECRC, the ANSI and DEC
// private modes, DECSCL, DECSTR and RIS, and the writer's autowrap, insert
// mode, double-width rows, masked and protected cells, drawing at once and
// Thai clusters. Each case feeds a stream to a fresh VT220 session and reads
// the screen, the cells' attribute words and the calls that left the layer.

#include "vthp_test_support.h"

#include "devices/core_device_services.h"
#include "emulation/vt/vt_internal.h"
#include "emulation/vt/vt_services.h"
#include "foundation/code_page_session.h"
#include "terminal/host_services.h"
#include "terminal/pending_input.h"
#include "session/device_port.h"

#include <algorithm>
#include <array>
#include <random>

// The device view the private sequences read (the VT layer's own).
extern BYTE Vt_device_view_rows;
extern BYTE Vt_device_view_columns;

using vthp_test::VthpTest;

namespace {

// The palette entry nearest to a colour by the weighted distance, found by
// searching the screen's sixteen colours (ties to the lower entry).
int nearest_by_search(int r, int g, int b) {
    static constexpr int palette[16][3] = {
        {0, 0, 0},       {255, 0, 0},     {0, 255, 0},     {255, 255, 0},   {0, 0, 255},     {255, 0, 255},
        {0, 255, 255},   {192, 192, 192}, {128, 128, 128}, {255, 128, 128}, {128, 255, 128}, {255, 255, 128},
        {128, 128, 255}, {255, 128, 255}, {128, 255, 255}, {255, 255, 255},
    };
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < 16; ++i) {
        const long dr = r - palette[i][0], dg = g - palette[i][1], db = b - palette[i][2];
        const long distance = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (best_distance < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}


// The session's default colour byte in these tests: foreground 7 on 0.
constexpr int DEFAULT_FOREGROUND_SETTING = 8;

// A stream and the screen it leaves: rows of text (as wide as the first
// expected row), then the cursor.
struct PictureCase {
    const char* name;
    std::string stream;
    std::vector<std::string> expected;
};

class VtModesTest : public VthpTest {
protected:
    void SetUp() override {
        VthpTest::SetUp();
        Reset_pending_input();
        Reset_core_device_services();
        pConfig->VtForeground = DEFAULT_FOREGROUND_SETTING;
        ScreenPort& s = Screen();
        s.PutScreenCharAttr = [](BYTE character, DWORD attribute) {
            vthp_test::record("draw %s %04X", vthp_test::shown(&character, 1).c_str(), static_cast<unsigned>(attribute));
        };
        s.UpdateSessionScreenSize = [](int session) {
            vthp_test::record("screen size %d", session);
            return true;
        };
        s.RequestSessionScreenSize = [](int session) {
            vthp_test::record("screen size asked %d", session);
            return true;
        };
        s.GetScreenView = [](BYTE*, BYTE*, BYTE* columns, BYTE* rows) {
            vthp_test::record("screen view");
            if (columns) *columns = 40;
            if (rows) *rows = 16;
        };
    }
    void TearDown() override {
        Key_in_progress = 0;
        Reset_pending_input();
        Reset_core_device_services();
        VthpTest::TearDown();
    }

    // A fresh VT220 session 0 (the session on the screen) fed `stream`.
    VtScreen* fresh(const std::string& stream, int level = 2) {
        Shutdown_vthp_session(0);
        VtScreen* screen = session(0, level);
        feed(0, stream);
        return screen;
    }

    // The same, fed a byte at a time: every sequence cut at every byte.
    VtScreen* fresh_byte_by_byte(const std::string& stream, int level = 2) {
        Shutdown_vthp_session(0);
        VtScreen* screen = session(0, level);
        for (const char byte : stream) feed(0, std::string(1, byte));
        return screen;
    }

    // A cell as its character and attribute word (colour byte high,
    // attribute byte low).
    static std::string cell(const VtScreen* screen, int row, int column) {
        const int index = row * screen->columns + column;
        const unsigned word = static_cast<unsigned>(screen->colours[index] << 8 | screen->cells[2 * index + 1]);
        return vthp_test::shown(&screen->cells[2 * index], 1) + FormatString(" %04X", word);
    }
    static std::string protection(const VtScreen* screen, int row, int width) {
        std::string flags;
        for (int c = 0; c < width; ++c) flags += (screen->cell_flags[row * screen->columns + c] & 0x01) ? 'P' : '-';
        return flags;
    }
    void check_pictures(const std::vector<PictureCase>& cases) {
        for (const PictureCase& c : cases) {
            SCOPED_TRACE(c.name);
            VtScreen* screen = fresh(c.stream);
            const int rows = static_cast<int>(c.expected.size()) - 1;
            const int width = rows > 0 ? static_cast<int>(c.expected[0].size()) : 0;
            EXPECT_EQ(picture(screen, rows, width), c.expected);
        }
    }
    // The typed-key path: the key is sent and, with local echo, written.
    static void type(int index, char key) { Handle_vthp_key(index, static_cast<BYTE>(key)); }
};

// ---- Graphic rendition

struct RenditionCase {
    const char* name;
    std::string sgr;
    std::string expected;  // the written "x": character, attribute word, then the rendition byte
};

TEST_F(VtModesTest, EverySelectGraphicRenditionParameter) {
    const std::vector<RenditionCase> cases = {
        {"nothing set", "", "x 0700 R00"},
        {"0 clears all", "\x1b[1;4;5;7;9;31;44m\x1b[0m", "x 0700 R00"},
        {"an empty list is 0", "\x1b[1;4m\x1b[m", "x 0700 R00"},
        {"1 bold", "\x1b[1m", "x 0701 R02"},
        {"2 faint ends bold", "\x1b[1;2m", "x 0780 R00"},
        {"1 ends faint", "\x1b[2;1m", "x 0701 R02"},
        {"3 italic", "\x1b[3m", "x 0720 R00"},
        {"4 underline", "\x1b[4m", "x 0704 R04"},
        {"5 blink", "\x1b[5m", "x 0702 R08"},
        {"7 reverse", "\x1b[7m", "x 0708 R10"},
        {"8 invisible", "\x1b[8m", "  0700 R20"},
        {"9 crossed out", "\x1b[9m", "x 0740 R00"},
        {"22 ends bold", "\x1b[1m\x1b[22m", "x 0700 R00"},
        {"22 ends faint", "\x1b[2m\x1b[22m", "x 0700 R00"},
        {"23 ends italic", "\x1b[3m\x1b[23m", "x 0700 R00"},
        {"24 ends underline", "\x1b[4;24m", "x 0700 R00"},
        {"25 ends blink", "\x1b[5;25m", "x 0700 R00"},
        {"27 ends reverse", "\x1b[7;27m", "x 0700 R00"},
        {"28 ends invisible", "\x1b[8;28m", "x 0700 R00"},
        {"29 ends crossed out", "\x1b[9;29m", "x 0700 R00"},
        {"30 black foreground", "\x1b[30m", "x 0000 R00"},
        {"31 red foreground", "\x1b[31m", "x 0100 R00"},
        {"37 white foreground", "\x1b[37m", "x 0700 R00"},
        {"39 default foreground", "\x1b[32;39m", "x 0700 R00"},
        {"40 black background", "\x1b[40m", "x 0700 R00"},
        {"44 blue background", "\x1b[44m", "x 4700 R00"},
        {"47 white background", "\x1b[47m", "x 7700 R00"},
        {"49 default background", "\x1b[44;49m", "x 0700 R00"},
        {"90 bright black", "\x1b[90m", "x 0800 R00"},
        {"97 bright white", "\x1b[97m", "x 0F00 R00"},
        {"100 bright black background", "\x1b[100m", "x 8700 R00"},
        {"107 bright white background", "\x1b[107m", "x F700 R00"},
        {"1;31;44 bold red on blue", "\x1b[1;31;44m", "x 4101 R02"},
        {"22 keeps the colours without a bold colour", "\x1b[1;31;44m\x1b[22m", "x 4100 R00"},
        {"unknown parameters are skipped one by one", "\x1b[6;4;99;108;9999m", "x 0704 R04"},
        {"colour bits accumulate", "\x1b[1;4;5;7;3;9m", "x 076F R1E"},
    };
    for (const RenditionCase& c : cases) {
        SCOPED_TRACE(c.name);
        VtScreen* screen = fresh(c.sgr + "x");
        EXPECT_EQ(cell(screen, 0, 0) + FormatString(" R%02X", screen->rendition), c.expected);
    }
}

// 38 and 48 take their sub-parameters with them: read one by one, the 8 of
// 38;5;8 hid the text, 5 made it blink and 30-47 changed the colours.
TEST_F(VtModesTest, ExtendedColoursTakeTheirSubParameters) {
    const std::vector<RenditionCase> cases = {
        {"38;5;1 indexed red", "\x1b[38;5;1m", "x 0100 R00"},
        {"38;5;8 is dark grey, not invisible", "\x1b[38;5;8m", "x 0800 R00"},
        {"48;5;5 is a magenta background, not blink", "\x1b[48;5;5m", "x 5700 R00"},
        {"38;5;15 bright white", "\x1b[38;5;15m", "x 0F00 R00"},
        {"38;5;196 cube red is red", "\x1b[38;5;196m", "x 0100 R00"},
        {"38;5;21 cube blue is blue", "\x1b[38;5;21m", "x 0400 R00"},
        {"38;5;46 cube green is green", "\x1b[38;5;46m", "x 0200 R00"},
        {"38;5;231 cube white is white", "\x1b[38;5;231m", "x 0F00 R00"},
        {"38;5;16 cube black is black", "\x1b[38;5;16m", "x 0000 R00"},
        {"38;5;244 mid grey is dark grey", "\x1b[38;5;244m", "x 0800 R00"},
        {"38;5;250 light grey is light grey", "\x1b[38;5;250m", "x 0700 R00"},
        {"48;5;30 dark teal is nearest dark grey, 38;5;37 teal cyan", "\x1b[48;5;30;38;5;37m", "x 8600 R00"},
        {"38;2 direct colour", "\x1b[38;2;250;10;10m", "x 0100 R00"},
        {"48;2 direct colour, then underline", "\x1b[48;2;0;0;200;4m", "x 4704 R04"},
        {"renditions around an extended colour", "\x1b[1;38;5;2;7m", "x 0209 R12"},
        {"an index past 255 is ignored, what follows applies", "\x1b[38;5;300;4m", "x 0704 R04"},
        {"38;5 with its index missing changes nothing", "\x1b[38;5m", "x 0700 R00"},
        {"38;2 cut short changes nothing", "\x1b[38;2;1;2m", "x 0700 R00"},
        {"an unknown colour form takes its selector only", "\x1b[38;9;4m", "x 0704 R04"},
        {"a lone 38 at the end", "\x1b[4;38m", "x 0704 R04"},
        {"38:5:196 colon form", "\x1b[38:5:196m", "x 0100 R00"},
        {"48:5:5 colon form", "\x1b[48:5:5m", "x 5700 R00"},
        {"38:2:r:g:b colon form", "\x1b[38:2:250:10:10m", "x 0100 R00"},
        {"38:2::r:g:b with an empty colour space", "\x1b[38:2::250:10:10m", "x 0100 R00"},
        {"48:2:0:r:g:b with a colour space, then underline", "\x1b[48:2:0:0:0:200;4m", "x 4704 R04"},
        {"colon colour among plain parameters", "\x1b[1;38:5:2;7m", "x 0209 R12"},
        {"a colon index past 255 is ignored, what follows applies", "\x1b[38:5:300;4m", "x 0704 R04"},
        {"sub-parameters of another rendition are ignored", "\x1b[4:3;1m", "x 0701 R02"},
        {"too many sub-parameters are ignored", "\x1b[38:2:0:1:2:3:4:5;4m", "x 0704 R04"},
        {"a foreign byte ends a colon list, keeping what came before", "\x1b[4;38:5:1<5m", "x 0704 R04"},
        {"a colon list keeps sixteen parameters, as a plain one does",
         "\x1b[4;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;0;38:5:1m", "x 0705 R06"},
    };
    for (const RenditionCase& c : cases) {
        SCOPED_TRACE(c.name);
        VtScreen* screen = fresh(c.sgr + "x");
        EXPECT_EQ(cell(screen, 0, 0) + FormatString(" R%02X", screen->rendition), c.expected);
    }
}

// Every index of the 256-colour table shows as a visible character with no
// rendition of its own; the grey ramp stays grey.
TEST_F(VtModesTest, EveryIndexedColourShowsTheTextInAPaletteColour) {
    std::string stream = "\x1b[?7h";
    for (int index = 0; index < 256; ++index) stream += "\x1b[38;5;" + std::to_string(index) + "mx";
    VtScreen* screen = fresh(stream);
    for (int index = 0; index < 256; ++index) {
        SCOPED_TRACE(index);
        const int cell_index = index;  // 256 characters from home, wrapping row by row
        EXPECT_EQ('x', screen->cells[2 * cell_index]);
        EXPECT_EQ(0, screen->cells[2 * cell_index + 1]);
        const int foreground = screen->colours[cell_index] & 0x0F;
        if (index < 16) {
            EXPECT_EQ(index, foreground);
        }
        if (index >= 232) {
            EXPECT_TRUE(foreground == 0 || foreground == 7 || foreground == 8 || foreground == 15);
        }
    }
    EXPECT_EQ(0, screen->rendition);
}

// The extended colours of colour-themed output are read on a quick path when
// the whole sequence is in the block; split byte by byte, the same bytes go
// through the list reader. Both must leave the same cell and state, for the
// forms the quick path takes and for those it must leave alone.
TEST_F(VtModesTest, QuickExtendedColoursAgreeWithTheListReader) {
    const std::vector<std::string> sgrs = {
        "\x1b[38;5;196;48;5;21m", "\x1b[48;5;7;38;5;0m",     "\x1b[38;5;255m",          "\x1b[38;5;256m",
        "\x1b[38;5;0009m",        "\x1b[38;5;09m",           "\x1b[38;5;1;1m",          "\x1b[38;5;1;48;5;2;1m",
        "\x1b[38;5;1;48;5;2;7m",  "\x1b[38;5;m",             "\x1b[38;5;12;m",          "\x1b[38;6;1m",
        "\x1b[39;5;1m",           "\x1b[38;5;1\x1b[2Jm",     "\x1b[38;5;3;38;5;4m",     "\x1b[48;5;999;38;5;1m",
        "\x1b[38;2;255;255;255;48;2;0;0;0m", "\x1b[48;2;128;200;191;38;2;127;128;192m", "\x1b[38;2;1;2m",
        "\x1b[38;2;300;0;0m",     "\x1b[38;2;1;2;3;4m",      "\x1b[38;2;;2;3m",         "\x1b[38;5;5:1m",
        // More parameters than are kept, then a colon: the cut list is rebuilt
        // without the dropped values.
        "\x1b[8;2;2;2;2;2;2;2;2;2;2;2;2;2;2;2;2;2;14:;15m",
        // The three channels read from one look at their bytes: every width,
        // leading zeros, a fourth digit or a value past 255 in each place, a
        // channel missing, a separator that is not one, a third number that
        // runs past the bytes looked at.
        "\x1b[38;2;1;22;255m", "\x1b[48;2;255;1;22m", "\x1b[38;2;22;255;1;48;2;9;99;199m",
        "\x1b[38;2;010;020;030m", "\x1b[38;2;000;00;0m", "\x1b[38;2;1000;2;3m", "\x1b[38;2;1;2000;3m",
        "\x1b[38;2;1;2;3000m", "\x1b[38;2;256;2;3m", "\x1b[38;2;1;256;3m", "\x1b[38;2;1;2;256m",
        "\x1b[38;2;1;2;999;4m", "\x1b[38;2;1;;3m", "\x1b[38;2;1;2;m", "\x1b[38;2;1:2;3m", "\x1b[38;2;1;2:3m",
        "\x1b[38;2;1;2;3:4m", "\x1b[38;2;1\xff" "2;3m", "\x1b[38;2;1;2;3<m", "\x1b[38;2;255;255;25555555555m",
        "\x1b[38;2;1;2;3\x1b[2Jm", "\x1b[38;2;1;2;3;38;5;4m", "\x1b[38;2;1;2;3;1m",
    };
    const std::string padding(40, 'y');
    // With text after the sequence, and with the sequence and its character
    // ending the block, where the look at sixteen bytes does not fit.
    for (const std::string& sgr : sgrs) {
        for (const std::string& after : {padding, std::string()}) {
            SCOPED_TRACE(FormatString("%s%s", sgr.c_str() + 1, after.empty() ? ", at the block's end" : ""));
            const std::string stream = "\x1b[1;4m" + sgr + "x" + after;
            VtScreen* whole = fresh(stream);
            const std::string whole_cell = cell(whole, 0, 0);
            const WORD whole_attribute = whole->attribute;
            const BYTE whole_rendition = whole->rendition;
            const int whole_column = whole->cursor_column;
            VtScreen* split = fresh_byte_by_byte(stream);
            EXPECT_EQ(cell(split, 0, 0), whole_cell);
            EXPECT_EQ(split->attribute, whole_attribute);
            EXPECT_EQ(split->rendition, whole_rendition);
            EXPECT_EQ(split->cursor_column, whole_column);
        }
    }
}

// Random lists of direct and indexed colours, mostly well formed, some with a
// digit too many, a value past 255, a part missing or a stray byte, read
// whole (the quick path where it applies) and byte by byte (the list
// reader): every cell's colour and attribute, and the state, the same.
TEST_F(VtModesTest, RandomColourListsReadTheSameWholeAndByteByByte) {
    std::mt19937 random(7272);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto number = [&]() -> std::string {
        switch (pick(12)) {
        case 0: return "";
        case 1: return std::to_string(256 + pick(800));
        case 2: return "0" + std::to_string(pick(100));
        case 3: return std::to_string(1000 + pick(9000));
        default: return std::to_string(pick(256));
        }
    };
    const char strays[] = {':', '<', '\xb0', '/', 'x'};
    for (int screenful = 0; screenful < 40; ++screenful) {
        SCOPED_TRACE(screenful);
        std::string stream = "\x1b[?7h";
        for (int k = 0; k < 60; ++k) {
            std::string list;
            for (int part = 0, parts = 1 + pick(2); part < parts; ++part) {
                if (part) list += ';';
                list += pick(2) ? "38" : "48";
                if (pick(4) == 0) {
                    list += ";5;" + number();
                } else {
                    list += ";2;" + number() + ";" + number();
                    if (pick(16)) list += ";" + number();
                }
            }
            if (pick(16) == 0) {
                const auto where = static_cast<std::size_t>(pick(static_cast<int>(list.size()) + 1));
                list.insert(where, 1, strays[pick(5)]);
            }
            stream += "\x1b[" + list + "m" + static_cast<char>('a' + pick(26));
        }
        VtScreen* whole = fresh(stream);
        std::vector<std::string> whole_cells;
        for (int c = 0; c < 24 * 80; ++c) whole_cells.push_back(cell(whole, c / 80, c % 80));
        const WORD whole_attribute = whole->attribute;
        const int whole_row = whole->cursor_row;
        const int whole_column = whole->cursor_column;
        VtScreen* split = fresh_byte_by_byte(stream);
        for (int c = 0; c < 24 * 80; ++c) ASSERT_EQ(whole_cells[c], cell(split, c / 80, c % 80)) << "cell " << c;
        EXPECT_EQ(whole_attribute, split->attribute);
        EXPECT_EQ(whole_row, split->cursor_row);
        EXPECT_EQ(whole_column, split->cursor_column);
    }
}

// Direct colours go through a closed form, not a search; whatever the form, each
// must show in the palette entry nearest to it by the weighted distance, in
// the semicolon and the colon forms, at box edges and elsewhere.
TEST_F(VtModesTest, DirectColoursShowInTheNearestPaletteEntry) {
    std::vector<std::array<int, 3>> colours;
    // The levels either side of box edges and of the palette's own levels.
    const int levels[] = {0, 15, 16, 63, 64, 95, 96, 127, 128, 159, 160, 191, 192, 223, 224, 239, 240, 255};
    for (int r : levels)
        for (int g : levels)
            for (int b : levels) colours.push_back({r, g, b});
    std::mt19937 random(72);
    std::uniform_int_distribution<int> channel(0, 255);
    for (int k = 0; k < 6000; ++k) colours.push_back({channel(random), channel(random), channel(random)});
    // A screen's worth at a time, one cell each.
    const std::size_t per_screen = 24 * 80 - 1;
    for (int colon = 0; colon < 2; ++colon) {
        for (std::size_t first = 0; first < colours.size(); first += per_screen) {
            const std::size_t last = std::min(colours.size(), first + per_screen);
            std::string stream = "\x1b[?7h";
            for (std::size_t k = first; k < last; ++k) {
                const auto& c = colours[k];
                stream += colon ? FormatString("\x1b[38:2::%d:%d:%dmx", c[0], c[1], c[2])
                                : FormatString("\x1b[38;2;%d;%d;%dmx", c[0], c[1], c[2]);
            }
            VtScreen* screen = fresh(stream);
            for (std::size_t k = first; k < last; ++k) {
                const auto& c = colours[k];
                const int index = static_cast<int>(k - first);
                ASSERT_EQ(nearest_by_search(c[0], c[1], c[2]), screen->colours[index] & 0x0F)
                    << FormatString("%s form, colour %d,%d,%d", colon ? "colon" : "semicolon", c[0], c[1], c[2]);
            }
        }
    }
}

// The closed form the direct colours take agrees with the search on every
// red and green level, with blue at and beside each level that decides.
TEST(VtDirectColour, ClosedFormAgreesWithTheSearch) {
    const int blues[] = {0, 1, 63, 64, 65, 95, 96, 127, 128, 129, 159, 160, 161, 191, 192, 193, 223, 224, 254, 255};
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b : blues)
                ASSERT_EQ(nearest_by_search(r, g, b), Vt_nearest_palette_colour(r, g, b)) << r << "," << g << "," << b;
}

struct BoldColourCase {
    const char* name;
    int bold_foreground;  // setting: 0 not set, else colour + 1
    int bold_background;
    std::string sgr;
    std::string expected;
};

TEST_F(VtModesTest, ABoldColourFollowsTheBoldBit) {
    const std::vector<BoldColourCase> cases = {
        {"1 alone takes the bold foreground", 13, 0, "\x1b[1m", "x 0C01"},
        {"1 takes the bold background", 0, 6, "\x1b[1m", "x 5701"},
        {"1 takes both", 13, 6, "\x1b[1m", "x 5C01"},
        {"1;31;44 bold red on blue", 13, 6, "\x1b[1;31;44m", "x 4101"},
        {"22 then restores the default colours", 13, 6, "\x1b[1;31;44m\x1b[22m", "x 0700"},
        {"22 restores only the configured one", 13, 0, "\x1b[1;31;44m\x1b[22m", "x 4700"},
        {"bold set after a colour replaces it", 13, 0, "\x1b[31;1m", "x 0C01"},
        {"bold again changes nothing", 13, 0, "\x1b[1;31m\x1b[1m", "x 0101"},
        {"2 ends bold and restores", 13, 0, "\x1b[1m\x1b[2m", "x 0780"},
        {"0 ends bold and restores", 13, 6, "\x1b[1m\x1b[0m", "x 0700"},
        {"without bold nothing changes", 13, 6, "\x1b[31;44m\x1b[22m", "x 4100"},
    };
    for (const BoldColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        pConfig->VtColourOption69 = static_cast<std::uint8_t>(c.bold_foreground);
        pConfig->VtColourOption70 = static_cast<std::uint8_t>(c.bold_background);
        VtScreen* screen = fresh(c.sgr + "x");
        EXPECT_EQ(cell(screen, 0, 0), c.expected);
    }
}

TEST_F(VtModesTest, InvisibleAndMaskedCharactersAreNotShown) {
    VtScreen* screen = fresh("\x1b[8mab\x1b[0mcd");
    EXPECT_EQ(row(screen, 0, 5), "  cd ");
    // Characters written while invisible stay blank when the rendition ends.
    feed(0, "\x1b[28m\x1b[1;1H\x1b[C");
    EXPECT_EQ(row(screen, 0, 5), "  cd ");

    // A masked-input area rendition writes "*".
    screen->rendition = 0x40;
    feed(0, "\x1b[2;1Hpw");
    EXPECT_EQ(row(screen, 1, 3), "** ");

    // A masked cell keeps the real character behind its "*".
    screen->rendition = 0;
    screen->cell_flags[2 * screen->columns + 1] = 0x10;
    feed(0, "\x1b[3;1Hsecret");
    EXPECT_EQ(row(screen, 2, 7), "s*cret ");
    EXPECT_EQ(screen->masked_chars[2 * screen->columns + 1], 'e');
}

// ---- Writing characters

TEST_F(VtModesTest, AutowrapAtTheLastColumn) {
    const std::string eighty(80, 'a');
    const std::string rows = "\x1b[2;1HB\x1b[3;1HC\x1b[4;1HD\x1b[5;1HE";
    const std::vector<PictureCase> cases = {
        {"80 characters leave the cursor one past the end", "\x1b[?7h" + eighty, {"aaa", "   ", "cursor 0,80"}},
        {"the 81st goes to the next row", "\x1b[?7h" + eighty + "b", {"aaa", "b  ", "cursor 1,1"}},
        {"without autowrap the 81st overwrites column 79", "\x1b[?7l" + eighty + "b", {"aaa", "   ", "cursor 0,79"}},
        {"autowrap is off after a reset", eighty + "b", {"aaa", "   ", "cursor 0,79"}},
        {"a pending wrap ended by autowrap off writes the last column", "\x1b[?7h" + eighty + "\x1b[?7lz",
         {"aaa", "   ", "cursor 0,79"}},
        {"CR after a pending wrap", "\x1b[?7h" + eighty + "\rz", {"zaa", "   ", "cursor 0,1"}},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        VtScreen* screen = fresh(c.stream);
        EXPECT_EQ(picture(screen, 2, 3), c.expected);
    }
    VtScreen* screen = fresh("\x1b[?7l" + eighty + "b");
    EXPECT_EQ(row(screen, 0, 80).substr(77), "aab");

    // At the bottom margin the region scrolls; rows outside it stay.
    screen = fresh("A" + rows + "\x1b[2;4r\x1b[?7h\x1b[4;1H" + std::string(80, 'd') + "z");
    EXPECT_EQ(picture(screen, 5, 2), (std::vector<std::string>{"A ", "C ", "dd", "z ", "E ", "cursor 3,1"}));
    // Below the region on the last row the cursor stays on that row.
    screen = fresh("A" + rows + "\x1b[2;4r\x1b[?7h\x1b[24;1H" + std::string(80, 'e') + "z");
    EXPECT_EQ(picture(screen, 5, 2), (std::vector<std::string>{"A ", "B ", "C ", "D ", "E ", "cursor 23,1"}));
    EXPECT_EQ(row(screen, 23, 2), "ze");
    // Below the region elsewhere it moves down a row without scrolling.
    screen = fresh("A" + rows + "\x1b[2;4r\x1b[?7h\x1b[5;1H" + std::string(80, 'e') + "z");
    EXPECT_EQ(picture(screen, 6, 2), (std::vector<std::string>{"A ", "B ", "C ", "D ", "ee", "z ", "cursor 5,1"}));
}

TEST_F(VtModesTest, InsertModeShiftsTheRow) {
    check_pictures({
        {"IRM set inserts", "abcdef\x1b[1;3H\x1b[4hXY", {"abXYcdef  ", "cursor 0,4"}},
        {"IRM reset replaces", "abcdef\x1b[1;3H\x1b[4hXY\x1b[4lZ", {"abXYZdef  ", "cursor 0,5"}},
    });
    VtScreen* screen = fresh("\x1b[1;78Hxyz\x1b[1;78H\x1b[4hQ");
    EXPECT_EQ(row(screen, 0, 80).substr(76), " Qxy");
}

TEST_F(VtModesTest, DoubleWidthRowsTakeTwoColumnsPerCharacter) {
    check_pictures({
        {"two letters from column 3", "\x1b#6\x1b[1;4Hab", {"    a b   ", "cursor 0,8"}},
        {"from an even column", "\x1b#6\x1b[1;3Hab", {"  a b     ", "cursor 0,6"}},
        {"double height rows too", "\x1b#3\x1b[1;2Hab", {"  a b     ", "cursor 0,6"}},
    });
    // At the row's end without autowrap the last but one column is rewritten.
    VtScreen* screen = fresh("\x1b#6\x1b[1;80Hxy");
    EXPECT_EQ(row(screen, 0, 80).substr(76), "  y ");
    EXPECT_EQ(screen->cursor_column, 78);
    // With autowrap the next character goes to the next row.
    screen = fresh("\x1b[?7h\x1b#6\x1b[1;79Hxy");
    EXPECT_EQ(row(screen, 0, 80).substr(76), "  x ");
    EXPECT_EQ(picture(screen, 2, 2), (std::vector<std::string>{"  ", "y ", "cursor 1,1"}));
}

TEST_F(VtModesTest, SaveAndRestoreCursorRenditionAndCharacterSet) {
    Vt_charset_tables[0]['q'] = 0xC4;  // line drawing: a horizontal line
    VtScreen* screen = fresh("\x1b[3;5H\x1b[4m\x1b" "7\x1b[10;10H\x1b[1m\x1b(0q\x1b" "8q");
    // Between the two the designation and the rendition were in force.
    EXPECT_EQ(cell(screen, 9, 9), "<C4> 0705");
    EXPECT_EQ(cell(screen, 2, 4), "q 0704");
    EXPECT_EQ(picture(screen, 0), (std::vector<std::string>{"cursor 2,5"}));
    EXPECT_EQ(screen->rendition, 0x04);
    EXPECT_EQ(screen->g_sets[0], 0);

    // Origin mode and autowrap are not saved; a saved pending wrap comes back
    // on the last column.
    screen = fresh("\x1b[?7h\x1b[1;80Hx\x1b" "7\x1b[?7l\x1b[5;1H\x1b" "8");
    EXPECT_EQ(picture(screen, 0), (std::vector<std::string>{"cursor 0,79"}));
    EXPECT_EQ(screen->autowrap, 0);
    // A restore without a save goes home with the reset rendition.
    screen = fresh("\x1b[1m\x1b[5;5H\x1b" "8x");
    EXPECT_EQ(cell(screen, 0, 0), "x 0700");
}

TEST_F(VtModesTest, ProtectedCellsSurviveSelectiveErase) {
    const std::string protect = "\x1b[1\"qAB\x1b[0\"qcd\x1b[2\"q";
    const std::vector<PictureCase> cases = {
        {"DECSCA marks the cells it writes", protect, {"ABcd  ", "PP----", "cursor 0,4"}},
        {"selective EL spares them", protect + "\x1b[1;1H\x1b[?K", {"AB    ", "PP----", "cursor 0,0"}},
        {"selective ED spares them", protect + "\x1b[?2J", {"AB    ", "PP----", "cursor 0,4"}},
        {"EL with erasure mode on clears them", protect + "\x1b[1;1H\x1b[K", {"      ", "------", "cursor 0,0"}},
        {"EL with erasure mode off spares them", protect + "\x1b[6l\x1b[1;1H\x1b[K", {"AB    ", "PP----", "cursor 0,0"}},
        {"ED with erasure mode off spares them", protect + "\x1b[6l\x1b[2J", {"AB    ", "PP----", "cursor 0,4"}},
        {"ERM set again", protect + "\x1b[6l\x1b[6h\x1b[2J", {"      ", "------", "cursor 0,4"}},
        {"DECSCA 2 ends the protection", "\x1b[1\"qA\x1b[2\"qB\x1b[?2J", {"A     ", "P-----", "cursor 0,2"}},
        {"DECSCA 3 changes nothing", "\x1b[1\"q\x1b[3\"qA\x1b[?2J", {"A     ", "P-----", "cursor 0,1"}},
        {"writing over a protected cell unprotects it", protect + "\x1b[1;1Hx\x1b[?2J", {" B    ", "-P----", "cursor 0,1"}},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        VtScreen* screen = fresh(c.stream);
        EXPECT_EQ((std::vector<std::string>{row(screen, 0, 6), protection(screen, 0, 6),
                                            FormatString("cursor %d,%d", screen->cursor_row, screen->cursor_column)}),
                  c.expected);
    }
}

TEST_F(VtModesTest, ATypistNeverWritesIntoAProtectedCell) {
    // SRM reset: local echo, so a typed key is written where the cursor is.
    VtScreen* screen = fresh("\x1b[1\"qP\x1b[0\"q\x1b[1;1H\x1b[12l");
    type(0, 'z');
    type(0, 'y');
    EXPECT_EQ(picture(screen, 1, 3), (std::vector<std::string>{"Py ", "cursor 0,2"}));
    EXPECT_EQ(protection(screen, 0, 3), "P--");
    EXPECT_EQ(vthp_test::sends(), (std::vector<std::string>{"send 0 z", "send 0 y"}));

    // In edit mode a typed character goes to the next field; with none it
    // is dropped.
    screen = fresh("\x1b[?10h");
    type(0, 'k');
    EXPECT_EQ(picture(screen, 1, 3), (std::vector<std::string>{"   ", "cursor 0,0"}));
}

TEST_F(VtModesTest, TheSessionOnTheScreenIsDrawnAtOnce) {
    VtScreen* screen = fresh("\x1b[12l\x1b[31m");
    vthp_test::calls.clear();
    Redisplay_needed = 0;
    type(0, 'k');
    EXPECT_EQ(vthp_test::calls,
              (std::vector<std::string>{"send 0 k", "report cursor 0", "draw k 0100", "report cursor 0"}));
    EXPECT_EQ(cell(screen, 0, 0), "k 0100");

    // Not while a repaint is due, not with the cursor out of view, not for
    // a session in the background.
    vthp_test::calls.clear();
    Redisplay_needed = 1;
    type(0, 'l');
    Redisplay_needed = 0;
    vthp_test::cursor_in_view = false;
    type(0, 'm');
    EXPECT_EQ(vthp_test::calls, (std::vector<std::string>{"send 0 l", "send 0 m"}));
    EXPECT_EQ(row(screen, 0, 4), "klm ");
    vthp_test::cursor_in_view = true;
    VtScreen* other = session(1);
    feed(1, "\x1b[12l");
    vthp_test::calls.clear();
    Redisplay_needed = 0;
    type(1, 'n');
    EXPECT_EQ(vthp_test::calls, (std::vector<std::string>{"send 1 n"}));
    EXPECT_EQ(row(other, 0, 2), "n ");
}

// ---- ANSI modes

std::string ansi_modes(const VtScreen* screen) {
    return FormatString("kam %d irm %d erm %d echo %d edit %d lnm %d gatm %d satm %d matm %d ttm %d sep %02X end %02X",
                        screen->keyboard_locked, screen->insert_mode, screen->erase_all, screen->settings.local_echo,
                        screen->edit_mode, screen->newline_mode, screen->gatm, screen->satm, screen->matm, screen->ttm,
                        screen->field_separator, screen->block_terminator);
}

struct ModeCase {
    const char* name;
    std::string stream;
    std::string expected;
};

TEST_F(VtModesTest, AnsiModesSetAndReset) {
    const std::string reset = "kam 0 irm 0 erm 1 echo 0 edit 0 lnm 0 gatm 1 satm 1 matm 1 ttm 1 sep 0D end 00";
    const std::vector<ModeCase> cases = {
        {"after a reset", "", reset},
        {"KAM", "\x1b[2h", "kam 1 irm 0 erm 1 echo 0 edit 0 lnm 0 gatm 1 satm 1 matm 1 ttm 1 sep 0D end 00"},
        {"IRM and LNM in one list", "\x1b[4;20h", "kam 0 irm 1 erm 1 echo 0 edit 0 lnm 1 gatm 1 satm 1 matm 1 ttm 1 sep 0D end 00"},
        {"ERM reset", "\x1b[6l", "kam 0 irm 0 erm 0 echo 0 edit 0 lnm 0 gatm 1 satm 1 matm 1 ttm 1 sep 0D end 00"},
        {"SRM reset", "\x1b[12l", "kam 0 irm 0 erm 1 echo 1 edit 0 lnm 0 gatm 0 satm 0 matm 0 ttm 1 sep 0D end 00"},
        {"SRM set", "\x1b[12l\x1b[?10h\x1b[12h", "kam 0 irm 0 erm 1 echo 0 edit 0 lnm 0 gatm 0 satm 0 matm 0 ttm 1 sep 0D end 00"},
        {"GATM MATM TTM SATM reset", "\x1b[1;15;16;17l", "kam 0 irm 0 erm 1 echo 0 edit 0 lnm 0 gatm 0 satm 0 matm 0 ttm 0 sep 0D end 00"},
        {"GATM MATM TTM SATM set", "\x1b[1;15;16;17l\x1b[1;15;16;17h", reset},
        {"unknown modes are skipped", "\x1b[3;99;4;9999h", "kam 0 irm 1 erm 1 echo 0 edit 0 lnm 0 gatm 1 satm 1 matm 1 ttm 1 sep 0D end 00"},
        {"SGR parameters are not modes", "\x1b[4;20m", reset},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        VtScreen* screen = fresh(c.stream);
        EXPECT_EQ(ansi_modes(screen), c.expected);
    }
    // With block mode on SRM, SRM reset enters edit mode with TAB and CR.
    pConfig->VtHpOption21 = 1;
    VtScreen* screen = fresh("\x1b[12l");
    EXPECT_EQ(ansi_modes(screen), "kam 0 irm 0 erm 1 echo 1 edit 1 lnm 0 gatm 0 satm 1 matm 0 ttm 1 sep 09 end 0D");
    feed(0, "\x1b[12h");
    EXPECT_EQ(screen->edit_mode, 0);
    EXPECT_EQ(screen->mark_row, -1);
}

TEST_F(VtModesTest, NewLineModeReturnsTheCarriage) {
    check_pictures({
        {"LNM set", "ab\x1b[20h\ncd", {"ab        ", "cd        ", "cursor 1,2"}},
        {"LNM reset", "ab\x1b[20h\x1b[20l\ncd", {"ab        ", "  cd      ", "cursor 1,4"}},
    });
}

TEST_F(VtModesTest, KeyboardActionModeLocksKeysAndTheScanner) {
    static int requested_scanner_state = 0;
    Devices().Turn_scanner_on = [](int) { requested_scanner_state = 2; };
    Devices().Turn_scanner_off = [](int) { requested_scanner_state = 1; };
    VtScreen* screen = fresh("\x1b[2h");
    EXPECT_TRUE(Vthp_keyboard_locked(screen));
    EXPECT_EQ(requested_scanner_state, 1);
    // Keys typed while locked are dropped when the host unlocks.
    Append_key('a', INPUT_KEY, 0);
    const BYTE scan[] = {'1', '2', '3'};
    Append_key_sequence(3, scan, INPUT_SCAN, 0);
    feed(0, "\x1b[2l");
    EXPECT_FALSE(Vthp_keyboard_locked(screen));
    EXPECT_FALSE(Key_available());
    EXPECT_EQ(requested_scanner_state, 2);

    // A session in the background keeps the queue.
    VtScreen* other = session(1);
    feed(1, "\x1b[2h");
    Append_key('b', INPUT_KEY, 0);
    feed(1, "\x1b[2l");
    EXPECT_FALSE(Vthp_keyboard_locked(other));
    EXPECT_TRUE(Key_available());
}

// ---- DEC private modes

std::string dec_modes(const VtScreen* screen) {
    return FormatString("ckm %d om %d awm %d edit %d lt %d 13 %d tx %d 53 %d bkm %d lock %d cursor %d", screen->cursor_keys_app,
                        screen->origin_mode, screen->autowrap, screen->edit_mode, screen->line_transmit, screen->dec13,
                        screen->transmit_now, screen->dec53, screen->settings.backarrow_del, screen->deccolm_locked,
                        screen->cursor_visible);
}

TEST_F(VtModesTest, DecPrivateModesSetAndReset) {
    const std::string reset = "ckm 0 om 0 awm 0 edit 0 lt 0 13 0 tx 1 53 1 bkm 0 lock 0 cursor 1";
    const std::vector<ModeCase> cases = {
        {"after a reset", "", reset},
        {"DECCKM", "\x1b[?1h", "ckm 1 om 0 awm 0 edit 0 lt 0 13 0 tx 1 53 1 bkm 0 lock 0 cursor 1"},
        {"DECOM", "\x1b[?6h", "ckm 0 om 1 awm 0 edit 0 lt 0 13 0 tx 1 53 1 bkm 0 lock 0 cursor 1"},
        {"DECAWM", "\x1b[?7h", "ckm 0 om 0 awm 1 edit 0 lt 0 13 0 tx 1 53 1 bkm 0 lock 0 cursor 1"},
        {"edit, line transmit and 13", "\x1b[?10h\x1b[?11h\x1b[?13h",
         "ckm 0 om 0 awm 0 edit 1 lt 1 13 1 tx 1 53 1 bkm 0 lock 0 cursor 1"},
        {"transmit execution and 53 reset", "\x1b[?14l\x1b[?53l",
         "ckm 0 om 0 awm 0 edit 0 lt 0 13 0 tx 0 53 0 bkm 0 lock 0 cursor 1"},
        {"DECTCEM reset", "\x1b[?25l", "ckm 0 om 0 awm 0 edit 0 lt 0 13 0 tx 1 53 1 bkm 0 lock 0 cursor 0"},
        {"column switching locked", "\x1b[?40l", "ckm 0 om 0 awm 0 edit 0 lt 0 13 0 tx 1 53 1 bkm 0 lock 1 cursor 1"},
        {"DECBKM reset", "\x1b[?67l", "ckm 0 om 0 awm 0 edit 0 lt 0 13 0 tx 1 53 1 bkm 1 lock 0 cursor 1"},
        {"set and reset again", "\x1b[?1h\x1b[?7h\x1b[?25l\x1b[?40l\x1b[?67l\x1b[?1l\x1b[?7l\x1b[?25h\x1b[?40h\x1b[?67h",
         reset},
        {"only the first parameter counts", "\x1b[?1;7h", "ckm 1 om 0 awm 0 edit 0 lt 0 13 0 tx 1 53 1 bkm 0 lock 0 cursor 1"},
        {"unknown modes do nothing", "\x1b[?2h\x1b[?9999h\x1b[?h", reset},
        {"a foreign byte ends nothing", "\x1b[?7$h", reset},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        VtScreen* screen = fresh(c.stream);
        EXPECT_EQ(dec_modes(screen), c.expected);
    }
}

TEST_F(VtModesTest, CursorVisibilityReachesTheScreen) {
    fresh("");
    feed(0, "\x1b[?25l\x1b[?25h");
    EXPECT_EQ(vthp_test::calls, (std::vector<std::string>{"hide cursor", "show cursor"}));
}

TEST_F(VtModesTest, OriginModeHomesToTheTopMargin) {
    check_pictures({
        {"set goes to the top margin", "\x1b[5;10r\x1b[3;3H\x1b[?6h", {"cursor 4,0"}},
        {"positions count from the margin", "\x1b[5;10r\x1b[?6h\x1b[2;3H", {"cursor 5,2"}},
        {"and stop at the bottom margin", "\x1b[5;10r\x1b[?6h\x1b[99;3H", {"cursor 9,2"}},
        {"reset goes home", "\x1b[5;10r\x1b[?6h\x1b[3;3H\x1b[?6l", {"cursor 0,0"}},
        {"positions count from the screen again", "\x1b[5;10r\x1b[?6h\x1b[?6l\x1b[2;3H", {"cursor 1,2"}},
    });
}

TEST_F(VtModesTest, ColumnModeSwitchesTheSessionWidthAndClearsTheScreen) {
    VtScreen* screen = fresh("abc\x1b[5;5Hxyz\x1b[?3h");
    EXPECT_EQ(screen->columns, 132);
    EXPECT_EQ(GetSessionColumns(0), 132);
    EXPECT_EQ(vthp_test::calls, (std::vector<std::string>{"screen size asked 0"}));
    EXPECT_EQ(picture(screen, 5, 4), (std::vector<std::string>{"    ", "    ", "    ", "    ", "    ", "cursor 0,0"}));
    feed(0, "\x1b[1;132Hq");
    EXPECT_EQ(row(screen, 0, 132).substr(130), " q");

    // Locked: the width stays, but the cursor goes home and the screen is
    // cleared all the same.
    vthp_test::calls.clear();
    feed(0, "\x1b[?40l\x1b[3;3Hxyz\x1b[?3l");
    EXPECT_EQ(screen->columns, 132);
    EXPECT_EQ(vthp_test::calls, (std::vector<std::string>{}));
    EXPECT_EQ(picture(screen, 3, 132)[2], std::string(132, ' '));
    EXPECT_EQ(picture(screen, 0).back(), "cursor 0,0");

    // Unlocked again: back to 80.
    vthp_test::calls.clear();
    feed(0, "\x1b[?40h\x1b[?3l");
    EXPECT_EQ(screen->columns, 80);
    EXPECT_EQ(vthp_test::calls, (std::vector<std::string>{"screen size asked 0"}));

    // With origin mode on and a region the whole screen is cleared, not
    // only the region.
    screen = fresh("top\x1b[5;10r\x1b[?6h\x1b[?3h");
    EXPECT_EQ(row(screen, 0, 4), "    ");
    EXPECT_EQ(picture(screen, 0).back(), "cursor 4,0");
}

TEST_F(VtModesTest, AFloodOfColumnSwitchesLaysTheWindowOutOnceWhenTheViewIsWanted) {
    // Each switch only asks for the new width; the layout and the view read
    // that follow it wait until a sequence needs the view (here a fixed
    // view), and then happen once.
    std::string flood;
    for (int i = 0; i < 50; ++i) flood += "\x1b[?3h\x1b[?3l";
    flood += "\x1b[?3h";
    VtScreen* screen = fresh(flood);
    EXPECT_EQ(screen->columns, 132);
    EXPECT_EQ(vthp_test::calls, std::vector<std::string>(101, "screen size asked 0"));
    vthp_test::calls.clear();
    feed(0, "\x1b%3;5F");
    EXPECT_EQ(vthp_test::calls, (std::vector<std::string>{"screen size 0", "screen view"}));
    EXPECT_EQ(Vt_device_view_columns, 40);
    EXPECT_EQ(Vt_device_view_rows, 16);
    vthp_test::calls.clear();
    feed(0, "\x1b%3;5F");
    EXPECT_EQ(vthp_test::calls, (std::vector<std::string>{})) << "read once per switch, not per use";
}

// ---- Operating level

struct LevelCase {
    const char* name;
    std::string stream;
    std::vector<std::string> sends;
    std::string cells;
};

TEST_F(VtModesTest, ConformanceLevelSetsTheLevelAndTheReplyForm) {
    const std::vector<LevelCase> cases = {
        {"VT220: 0x9B is CSI", "\x9b" "5n", {"send 0 <1B>[0n"}, "   "},
        {"61: 0x9B is a graphic byte", "\x1b[61\"p\x9b" "5n", {}, "<9B>5n"},
        {"61: replies stay 7-bit", "\x1b[62\"p\x1b[61\"p\x1b[5n", {"send 0 <1B>[0n"}, "   "},
        {"62: 8-bit replies", "\x1b[62\"p\x1b[5n", {"send 0 <9B>0n"}, "   "},
        {"62;0: 8-bit replies", "\x1b[62;0\"p\x1b[5n", {"send 0 <9B>0n"}, "   "},
        {"62;2: 8-bit replies", "\x1b[62;2\"p\x1b[5n", {"send 0 <9B>0n"}, "   "},
        {"62;1: 7-bit replies", "\x1b[62;1\"p\x1b[5n", {"send 0 <1B>[0n"}, "   "},
        {"63 is ignored", "\x1b[63\"p\x1b[5n", {"send 0 <1B>[0n"}, "   "},
        {"without the quotation mark nothing", "\x1b[62p\x1b[5n", {"send 0 <1B>[0n"}, "   "},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        VtScreen* screen = fresh(c.stream);
        EXPECT_EQ(vthp_test::sends(), c.sends);
        EXPECT_EQ(vthp_test::shown(screen->cells, 1) + vthp_test::shown(screen->cells + 2, 1) +
                      vthp_test::shown(screen->cells + 4, 1),
                  c.cells);
    }
    VtScreen* screen = fresh("\x1b[61\"p");
    EXPECT_EQ(screen->settings.vt_level, 1);
    feed(0, "\x1b[62\"p");
    EXPECT_EQ(screen->settings.vt_level, 2);
}

// ---- Resets

std::vector<std::string> reset_state(const VtScreen* screen) {
    std::string tabs;
    for (int c = 0; c < 40; ++c) tabs += screen->tab_stops[c] ? 'T' : '.';
    return {
        FormatString("margins %d-%d cursor %d,%d", screen->top_margin, screen->bottom_margin, screen->cursor_row,
                     screen->cursor_column),
        FormatString("om %d awm %d irm %d erm %d edit %d kam %d disabled %d cursor %d", screen->origin_mode, screen->autowrap,
                     screen->insert_mode, screen->erase_all, screen->edit_mode, screen->keyboard_locked,
                     screen->keyboard_disabled, screen->cursor_visible),
        FormatString("gatm %d satm %d matm %d ttm %d 13 %d lt %d 53 %d tx %d sep %02X end %02X mark %d,%d", screen->gatm,
                     screen->satm, screen->matm, screen->ttm, screen->dec13, screen->line_transmit, screen->dec53,
                     screen->transmit_now, screen->field_separator, screen->block_terminator, screen->mark_enabled,
                     screen->mark_row),
        FormatString("R %02X A %04X G %d %d %d %d ss %d", screen->rendition, screen->attribute, screen->g_sets[0],
                     screen->g_sets[1], screen->g_sets[2], screen->g_sets[3], screen->single_shift),
        FormatString("lnm %d ckm %d kpam %d line0 %d", screen->newline_mode, screen->cursor_keys_app, screen->keypad_app,
                     screen->line_attributes[0]),
        tabs,
    };
}

// Everything a reset puts back, changed.
const std::string disorder =
    "text\x1b#6\x1b[5;10r\x1b[?6h\x1b[?7h\x1b[4h\x1b[6l\x1b[?10h\x1b[1;15;16;17l\x1b[?13h\x1b[?11h\x1b[?53l\x1b[?14l"
    "\x1b[1;4;31m\x1b[8m\x1b(0\x1b)B\x1b*0\x1bN\x1b[2h\x1b[?25l\x1b[20h\x1b[?1h\x1b=\x1b[3g\x1b[3;3H";

TEST_F(VtModesTest, SoftResetPutsTheModesBack) {
    VtScreen* screen = fresh(disorder);
    screen->keyboard_disabled = 1;
    feed(0, "\x1b[!p");
    EXPECT_EQ(reset_state(screen), (std::vector<std::string>{
                                       "margins 0-23 cursor 0,0",
                                       "om 0 awm 0 irm 0 erm 1 edit 0 kam 0 disabled 0 cursor 1",
                                       "gatm 1 satm 1 matm 1 ttm 1 13 0 lt 0 53 1 tx 1 sep 0D end 00 mark 0,-1",
                                       "R 00 A 0700 G 0 15 2 2 ss 0",
                                       "lnm 1 ckm 1 kpam 1 line0 1",
                                       "........................................",
                                   }));
    // The screen stays, and a restore goes to the reset state.
    EXPECT_EQ(row(screen, 0, 8), "t e x t ");
    feed(0, "\x1b[9;9H\x1b[1m\x1b" "8");
    EXPECT_EQ(reset_state(screen)[0], "margins 0-23 cursor 0,0");
    EXPECT_EQ(reset_state(screen)[3], "R 00 A 0700 G 0 15 2 2 ss 0");
    // DECSTR is a VT200 function.
    screen = fresh(disorder + "\x1b[!p", 1);
    EXPECT_EQ(screen->autowrap, 1);
}

TEST_F(VtModesTest, HardResetPutsEverythingBackAndClearsTheScreen) {
    VtScreen* screen = fresh(disorder);
    screen->keyboard_disabled = 1;
    vthp_test::calls.clear();
    feed(0, "\x1b" "c");
    EXPECT_EQ(reset_state(screen), (std::vector<std::string>{
                                       "margins 0-23 cursor 0,0",
                                       "om 0 awm 0 irm 0 erm 1 edit 0 kam 0 disabled 0 cursor 1",
                                       "gatm 1 satm 1 matm 1 ttm 1 13 0 lt 0 53 1 tx 1 sep 0D end 00 mark 0,-1",
                                       "R 00 A 0700 G 0 15 2 2 ss 0",
                                       "lnm 0 ckm 0 kpam 0 line0 0",
                                       "........T.......T.......T.......T.......",
                                   }));
    EXPECT_EQ(picture(screen, 2, 8), (std::vector<std::string>{"        ", "        ", "cursor 0,0"}));
    std::vector<std::string> calls;
    for (const std::string& call : vthp_test::calls) {
        if (call.rfind("caps lock", 0) != 0) calls.push_back(call);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"show cursor", "message beep"}));
    // Protected cells go too.
    screen = fresh("\x1b[1\"qAB\x1b[6l\x1b" "c");
    EXPECT_EQ(row(screen, 0, 3), "   ");
    EXPECT_EQ(protection(screen, 0, 3), "---");
    // A background session's reset does not beep.
    session(1);
    feed(1, "\x1b" "c");
    EXPECT_TRUE(std::find(vthp_test::calls.begin(), vthp_test::calls.end(), "message beep") == vthp_test::calls.end());
}

TEST_F(VtModesTest, HardResetSetsTabStopsAcrossA132ColumnScreen) {
    VtScreen* screen = fresh("\x1b[?3h\x1b" "c");
    for (int column = 0; column < 132; ++column) {
        EXPECT_EQ(screen->tab_stops[column], column > 0 && column % 8 == 0 ? 1 : 0) << column;
    }
    EXPECT_EQ(screen->tab_stops[132], 0);
}

// The reset used to set stops up to the current width only: after a reset on
// 80 columns and a switch to 132, a tab stopped at the last column.
TEST_F(VtModesTest, HardResetOn80ColumnsKeepsTabStopsFor132) {
    VtScreen* screen = fresh("\x1b" "c\x1b[?3h");
    ASSERT_EQ(132, screen->columns);
    for (int column = 0; column < 132; ++column) {
        EXPECT_EQ(screen->tab_stops[column], column > 0 && column % 8 == 0 ? 1 : 0) << column;
    }
    feed(0, "\x1b[1;81H\tx\tx");
    EXPECT_EQ(97, screen->cursor_column);
    EXPECT_EQ("x", row(screen, 0, 89).substr(88));
    EXPECT_EQ("x", row(screen, 0, 97).substr(96));
}

// ---- Thai clusters

class VtThaiTest : public VtModesTest {
protected:
    void SetUp() override {
        VtModesTest::SetUp();
        previous_ = g_SessionTranslators[0].GetDisplayCodePage();
        ASSERT_TRUE(g_SessionTranslators[0].SetDisplayCodePage(874));
        // GR holds the supplemental set: let it pass the Thai bytes as they are.
        for (std::size_t i = 0; i < CHARSET_TABLE_SIZE; ++i) Vt_charset_tables[1][i] = static_cast<BYTE>(0x80 + i);
    }
    void TearDown() override {
        g_SessionTranslators[0].SetDisplayCodePage(previous_ ? previous_ : 1252);
        VtModesTest::TearDown();
    }
    static std::string combining(const VtScreen* screen, int column) {
        return FormatString("%02X %02X", screen->combining[2 * column], screen->combining[2 * column + 1]);
    }
    DWORD previous_ = 0;
};

TEST_F(VtThaiTest, CombiningBytesJoinTheirBase) {
    VtScreen* screen = fresh("\xA1\xD4\xE8x");
    ASSERT_EQ(screen->has_combining, 1);
    EXPECT_EQ(picture(screen, 1, 3), (std::vector<std::string>{"\xA1x ", "cursor 0,2"}));
    EXPECT_EQ(combining(screen, 0), "D4 E8");
    // An above and a below vowel do not go together: the second takes a cell.
    screen = fresh("\xA1\xD4\xD8");
    EXPECT_EQ(picture(screen, 1, 3), (std::vector<std::string>{"\xA1\xD8 ", "cursor 0,2"}));
    EXPECT_EQ(combining(screen, 0), "D4 00");
    // A mark at column 0 or after a non-base character takes a cell.
    screen = fresh("\xE8x\xE8");
    EXPECT_EQ(picture(screen, 1, 3), (std::vector<std::string>{"\xE8x\xE8", "cursor 0,3"}));
    // A base with two marks takes no third.
    screen = fresh("\xA1\xD4\xE8\xE8");
    EXPECT_EQ(row(screen, 0, 2), "\xA1\xE8");
    // Rewriting the base cell drops its marks.
    feed(0, "\x1b[1;1H\xA2");
    EXPECT_EQ(combining(screen, 0), "00 00");
}

// Scrolls skip the combining plane on sessions without clusters; on a Thai
// session the marks must go with their row, up and down, region or not.
TEST_F(VtThaiTest, CombiningBytesScrollWithTheirRow) {
    VtScreen* screen = fresh("\x1b[2;1H\xA1\xD4\xE8\x1b[24;1H\n");
    EXPECT_EQ(row(screen, 0, 2), "\xA1 ");
    EXPECT_EQ(combining(screen, 0), "D4 E8");
    EXPECT_EQ(combining(screen, 80), "00 00");
    feed(0, "\x1b[1;1H\x1bM");
    EXPECT_EQ(combining(screen, 0), "00 00");
    EXPECT_EQ(combining(screen, 80), "D4 E8");
    // Within a region of rows 2-5: the bottom margin's line feed moves it up.
    feed(0, "\x1b[2;5r\x1b[5;1H\n");
    EXPECT_EQ(combining(screen, 80), "00 00");
    EXPECT_EQ(combining(screen, 0), "00 00");
    screen = fresh("\x1b[2;5r\x1b[3;1H\xA1\xD4\xE8\x1b[5;1H\n");
    EXPECT_EQ(combining(screen, 80), "D4 E8");
    EXPECT_EQ(combining(screen, 160), "00 00");
}

TEST_F(VtThaiTest, ThaiSpacingRestoresTheColumnsTheMarksTook) {
    // Host-padded text: a field of 6 columns holding a cluster and spaces.
    const std::string padded = "\xA1\xE8\xA2\xD4   |";
    VtScreen* screen = fresh(padded);
    EXPECT_EQ(row(screen, 0, 7), "\xA1\xA2   | ");
    pConfig->VtHpOption4 = 1;
    screen = fresh(padded);
    EXPECT_EQ(row(screen, 0, 8), "\xA1\xA2     |");
    EXPECT_EQ(picture(screen, 0).back(), "cursor 0,8");
    // A single space is not padding; nor are spaces on another row.
    screen = fresh("\xA1\xE8 |");
    EXPECT_EQ(row(screen, 0, 4), "\xA1 | ");
    screen = fresh("\xA1\xE8\r\n  |");
    EXPECT_EQ(row(screen, 1, 4), "  | ");
    // Not in insert mode.
    screen = fresh("\x1b[4h\xA1\xE8  |");
    EXPECT_EQ(row(screen, 0, 5), "\xA1  | ");
}

// ---- Random input

// Printable runs are written a row at a time; the per-character writer (taken
// while a typist's key is written, which changes nothing here: no edit mode,
// no protected cells) must leave the same screen for the same bytes.
TEST_F(VtModesTest, RunsWrittenAtOnceLeaveTheScreenTheCharacterWriterLeaves) {
    std::mt19937 random(2026);
    static const char* pieces[] = {
        "abcdefghij", "xyz", "0123456789012345678901234567890123456789", "\r", "\n", "\b", "\t", "\x1b[?7h",
        "\x1b[?7l", "\x1b[1;31m", "\x1b[0m", "\x1b[38;5;200m", "\x1b[7;44m", "\x1b(A", "\x1b(B", "\x1b(0",
        "\x1b)K", "\x0e", "\x0f", "\x1bN", "\x1b[5;70H", "\x1b[24;75H", "\x1b[2;20r", "\x1b[r", "\x1b[4h",
        "\x1b[4l", "\x1b#6", "\x1b#5", "\x1b[8m", "\x1b[28m", "~#{}", "\x7f",
    };
    std::string stream;
    for (int i = 0; i < 6000; ++i) stream += pieces[random() % (sizeof pieces / sizeof pieces[0])];
    auto screen_of = [&](bool one_at_a_time) {
        Key_in_progress = one_at_a_time ? 1 : 0;
        VtScreen* screen = fresh("");
        for (std::size_t at = 0; at < stream.size(); at += 1000) feed(0, stream.substr(at, 1000));
        Key_in_progress = 0;
        std::string image(reinterpret_cast<const char*>(screen->cells), 2 * 24 * 80);
        image.append(reinterpret_cast<const char*>(screen->colours), 24 * 80);
        image.append(reinterpret_cast<const char*>(screen->cell_flags), 24 * 80);
        image += FormatString("cursor %d,%d", screen->cursor_row, screen->cursor_column);
        return image;
    };
    const std::string by_runs = screen_of(false);
    const std::string by_characters = screen_of(true);
    EXPECT_EQ(by_runs.substr(by_runs.size() - 12), by_characters.substr(by_characters.size() - 12));
    EXPECT_TRUE(by_runs == by_characters);
}

// The run writer translates through a table of the invoked GL and GR sets;
// every set in either place, bytes from 0x80 up and the table contents must
// give what the per-character translation gives, at VT220 level (8-bit
// controls on) and VT100 level (off).
TEST_F(VtModesTest, RunsThroughEverySetInGlAndGrLeaveTheScreenTheCharacterWriterLeaves) {
    // Tables unlike the identity, with a DEL among them.
    for (int t = 0; t < 4; ++t) {
        for (std::size_t i = 0; i < CHARSET_TABLE_SIZE; ++i) {
            Vt_charset_tables[t][i] = static_cast<BYTE>(0x21 + (i * 7 + static_cast<std::size_t>(t) * 13) % 0xDE);
        }
        Vt_charset_tables[t][0x60 + t] = 0x7F;
    }
    static const char* pieces[] = {
        "abc#@[]{}~'", "\x5e_`|", "\xa0\xa1\xb0\xe9\xfe\xff", "\x80\x85\x9b" "1C", "\x7f", "\r\n", "\x1b(0",
        "\x1b(B", "\x1b(A", "\x1b(K", "\x1b(R", "\x1b(=", "\x1b(3", "\x1b)0", "\x1b)<", "\x1b*0", "\x1b+A",
        "\x0e", "\x0f", "\x1bn", "\x1bo", "\x1b~", "\x1b}", "\x1b|", "\x1bN", "\x1bO", "\x1b[5;10H", "\x1b[m",
        "\x1b[1;32m", "\x1b" "7", "\x1b" "8", "\x1b[61\"p", "\x1b[62\"p",
    };
    for (int level : {2, 1}) {
        SCOPED_TRACE(FormatString("level %d", level));
        std::mt19937 random(117 + level);
        std::string stream;
        for (int i = 0; i < 4000; ++i) stream += pieces[random() % std::size(pieces)];
        auto screen_of = [&](bool one_at_a_time) {
            Key_in_progress = one_at_a_time ? 1 : 0;
            VtScreen* screen = fresh("", level);
            for (std::size_t at = 0; at < stream.size(); at += 700) feed(0, stream.substr(at, 700));
            Key_in_progress = 0;
            std::string image(reinterpret_cast<const char*>(screen->cells), 2 * 24 * 80);
            image.append(reinterpret_cast<const char*>(screen->colours), 24 * 80);
            image += FormatString("cursor %d,%d", screen->cursor_row, screen->cursor_column);
            return image;
        };
        const std::string by_runs = screen_of(false);
        const std::string by_characters = screen_of(true);
        EXPECT_EQ(by_runs.substr(by_runs.size() - 12), by_characters.substr(by_characters.size() - 12));
        EXPECT_TRUE(by_runs == by_characters);
    }
}

TEST_F(VtModesTest, GraphicsInGrAndANationalSetInGlAreWrittenThroughTheirTables) {
    Vt_charset_tables[0]['q'] = 0xAD;
    // G1 special graphics into GR, German into G0: Ä, two graphics through
    // GR, Ü, and the apostrophe as it stands.
    VtScreen* screen = fresh("\x1b)0\x1b~\x1b(K[\xf1\xf1]'x");
    EXPECT_EQ("\xC4\xAD\xAD\xDC'x", row(screen, 0, 6));
    EXPECT_EQ(6, screen->cursor_column);
}

TEST_F(VtModesTest, RandomModeAndWritingSequencesStayInsideTheScreen) {
    std::mt19937 random(122);
    static const char* pieces[] = {
        "\x1b[", "\x1b[?", ";", "h", "l", "m", "\"p", "\"q", "J", "K", "r", "H", "\x1b" "7", "\x1b" "8", "\x1b#6",
        "\x1b#5", "\x1b" "c", "\x1b[!p", "\n", "\r", "\t", "\x9b", "\xA1", "\xE8", "x", "abcdefghij", "\x1b(0",
    };
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        VtScreen* screen = fresh("", level);
        for (int i = 0; i < 3000; ++i) {
            std::string stream;
            for (int n = static_cast<int>(random() % 12); n > 0; --n) {
                if (random() % 3 == 0) stream += std::to_string(random() % (random() % 2 ? 10 : 10000));
                else stream += pieces[random() % std::size(pieces)];
            }
            if (random() % 50 == 0) stream += std::string(200, 'w');
            feed(0, stream);
            const int rows = GetSessionRows(0);
            ASSERT_TRUE(screen->columns == 80 || screen->columns == 132);
            ASSERT_LT(screen->cursor_row, rows);
            ASSERT_LE(screen->cursor_column, screen->columns);
            ASSERT_LE(screen->top_margin, screen->bottom_margin);
            ASSERT_LT(screen->bottom_margin, rows);
        }
    }
}

}  // namespace
