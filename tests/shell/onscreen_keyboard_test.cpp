// The keyboard file reader and the keyboard model: golden files of both
// formats written by hand, the format's edge cases, every cut of a valid
// file, damaged counts, offsets and lengths, random bytes, and pictures
// written by ImageMagick decoding to the pixels Qt's own reader sees.
#include "shell/onscreen_keyboard.h"

#include "foundation/config_command.h"
#include "foundation/terminal_config.h"
#include "platform/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v));
    put16(b, static_cast<std::uint16_t>(v >> 16));
}
void field(Bytes& b, const std::string& text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) b.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

// Format 1 written by hand from the tables: two keyboards.
//   0: "UNSHIFTED", 2 keys, no return flag: "a" at (10,5) 20x10 code 'a';
//      a switch key "ABC" at (30,5) 10x10 to keyboard 1, inverted.
//   1: "CAPSLOCK", 1 key, return flag: "A" at (0,0) 10x10 code 'A'.
Bytes golden_format1() {
    Bytes b;
    b.push_back(2);          // count
    put16(b, 5);             // offset of keyboard 0
    put16(b, 5 + 22 + 40);   // offset of keyboard 1 (67)
    field(b, "UNSHIFTED", 20);
    b.push_back(2);          // keys
    b.push_back(0);          // return flag
    field(b, "a", 12); b.insert(b.end(), {10, 5, 20, 10, 0, 0}); put16(b, 'a');
    field(b, "ABC", 12); b.insert(b.end(), {30, 5, 10, 10, 1, 1}); put16(b, 1);
    field(b, "CAPSLOCK", 20);
    b.push_back(1);
    b.push_back(1);
    field(b, "A", 12); b.insert(b.end(), {0, 0, 10, 10, 0, 0}); put16(b, 'A');
    return b;
}

// Format 2 by hand: three keyboards, the second with a font-face item
// pointing at the end of the file, x of 300 (beyond a byte).
Bytes golden_format2() {
    Bytes b = {0, 2, 0x12, 0x34, 3};
    const std::uint16_t k0 = 11, k1 = k0 + 22 + 24, k2 = k1 + 22 + 24 + 5;
    put16(b, k0); put16(b, k1); put16(b, k2);
    field(b, "UNSHIFTED", 20); b.push_back(1); b.push_back(0);
    field(b, "x", 12); put16(b, 300); put16(b, 2); put16(b, 12); put16(b, 8); b.push_back(0); b.push_back(0); put16(b, 'x');
    field(b, "SYMBOLS", 20); b.push_back(1); b.push_back(1);
    field(b, "\\26", 12); put16(b, 0); put16(b, 0); put16(b, 10); put16(b, 10); b.push_back(0); b.push_back(0); put16(b, 0x4D00);
    const std::size_t face_item = b.size();
    b.push_back(3); put32(b, 0);  // offset patched below
    field(b, "NUMERIC", 20); b.push_back(1); b.push_back(0);
    field(b, "Hide", 12); put16(b, 0); put16(b, 0); put16(b, 40); put16(b, 20); b.push_back(2); b.push_back(1); put16(b, 0);
    const auto face_at = static_cast<std::uint32_t>(b.size());
    field(b, "Liberation Sans", 32);
    b[face_item + 1] = static_cast<std::uint8_t>(face_at);
    b[face_item + 2] = static_cast<std::uint8_t>(face_at >> 8);
    return b;
}

class KeyboardFileTest : public ::testing::Test {
protected:
    void SetUp() override { ResetKeyboardModel(); }
    void TearDown() override {
        ResetKeyboardModel();
        pConfig = nullptr;
    }
    std::string write(const Bytes& bytes, const std::string& name = "Test.KBB") {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(WriteFileAtomic(path, std::string(bytes.begin(), bytes.end())));
        return path;
    }
    test_support::TempDir dir_;
};

std::string key_text(const CKeyboard& k, int i) {
    std::string label;
    WORD code = 0;
    BYTE type = 0;
    int inverted = 0;
    KeyRect r;
    if (!k.GetKeyLabel(i, &label) || !k.GetKeyCode(i, &code) || !k.GetKeyType(i, &type) ||
        !k.GetKeyInverted(i, &inverted) || !k.GetKeyRect(i, &r))
        return "none";
    char text[120];
    std::snprintf(text, sizeof text, "%s %d,%d-%d,%d type %d inv %d code %04X", label.c_str(), r.left, r.top, r.right,
                  r.bottom, type, inverted, code);
    return text;
}

}  // namespace

TEST_F(KeyboardFileTest, GoldenFormatOneReadsAsWritten) {
    CKeyboardSet set;
    ASSERT_EQ(set.Load(write(golden_format1()), dir_.path(), nullptr), 2);
    const CKeyboard* k0 = set.GetKeyboard(0);
    const CKeyboard* k1 = set.GetKeyboard(1);
    ASSERT_TRUE(k0 && k1);
    EXPECT_EQ(k0->GetName(), u"UNSHIFTED");
    EXPECT_EQ(k0->GetFormat(), 0);
    EXPECT_EQ(k0->GetReturnFlag(), 0u);
    // A key at x 10, y 5, 20 x 10 covers (20,10)-(60,30) at the loaded scale.
    EXPECT_EQ(key_text(*k0, 0), "a 20,10-60,30 type 0 inv 0 code 0061");
    EXPECT_EQ(key_text(*k0, 1), "ABC 60,10-80,30 type 1 inv 1 code 0001");
    EXPECT_EQ(key_text(*k0, 2), "none");
    EXPECT_EQ(k1->GetName(), u"CAPSLOCK");
    EXPECT_EQ(k1->GetReturnFlag(), 1u);
    EXPECT_EQ(key_text(*k1, 0), "A 0,0-20,20 type 0 inv 0 code 0041");
    EXPECT_EQ(set.GetNaturalWidth(), 40);
    EXPECT_EQ(set.GetNaturalHeight(), 15);
    EXPECT_EQ(set.GetScaledSize(), (KeyboardSize{80, 30}));
    // The caps state starts at 0: the unshifted keyboard is shown.
    EXPECT_EQ(set.GetCurrent(), 0);
}

TEST_F(KeyboardFileTest, GoldenFormatTwoReadsAsWritten) {
    CKeyboardSet set;
    ASSERT_EQ(set.Load(write(golden_format2()), dir_.path(), nullptr), 3);
    EXPECT_EQ(key_text(*set.GetKeyboard(0), 0), "x 600,4-624,20 type 0 inv 0 code 0078");
    EXPECT_EQ(key_text(*set.GetKeyboard(1), 0), "\\26 0,0-20,20 type 0 inv 0 code 4D00");
    EXPECT_EQ(key_text(*set.GetKeyboard(2), 0), "Hide 0,0-80,40 type 2 inv 1 code 0000");
    EXPECT_EQ(std::u16string(set.GetKeyboard(1)->GetFontFace()), u"Liberation Sans");
    EXPECT_EQ(std::u16string(set.GetKeyboard(0)->GetFontFace()), u"");
    EXPECT_EQ(set.GetKeyboard(1)->GetReturnFlag(), 1u);
    EXPECT_EQ(set.GetNaturalWidth(), 312);
    EXPECT_EQ(KeyboardArrowLabel("\\26", 3), 26);
}

TEST_F(KeyboardFileTest, EdgeCasesOfTheFormat) {
    struct Case {
        const char* name;
        Bytes bytes;
        int keyboards;
        bool no_faces;
    };
    Bytes three = golden_format2();
    Bytes zero_three = three;
    zero_three[1] = 3;
    // A format-1 file may carry a face item: it is not read.
    Bytes face_in_format1 = golden_format1();
    face_in_format1.push_back(3);
    put32(face_in_format1, 0);
    // A keyboard with no keys: its size comes from the picture only (none here: 0).
    Bytes no_keys = {1};
    put16(no_keys, 3);
    field(no_keys, "EMPTY", 20);
    no_keys.push_back(0);
    no_keys.push_back(0);
    const Case cases[] = {
        {"format 2 with count 3", three, 3, false},
        {"first bytes 0 and 3: no keyboards", zero_three, 0, true},
        {"face item in format 1", face_in_format1, 2, true},
        {"keyboard without keys", no_keys, 1, true},
        {"three bytes only", Bytes{1, 3, 0}, 0, true},
        {"empty file", Bytes{}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetKeyboardModel();
        CKeyboardSet set;
        EXPECT_EQ(set.Load(write(c.bytes), dir_.path(), nullptr), c.keyboards);
        if (c.no_faces) {
            for (int i = 0; i < c.keyboards; ++i) EXPECT_EQ(std::u16string(set.GetKeyboard(i)->GetFontFace()), u"");
        }
    }
}

TEST_F(KeyboardFileTest, ScalesTruncateAndKeepTheMinimum) {
    CKeyboardSet set;
    ASSERT_EQ(set.Load(write(golden_format1()), dir_.path(), nullptr), 2);
    CKeyboard* k = set.GetKeyboard(1);
    KeyRect r;
    // Scale 15: an edge at 3 units... the "A" key's right edge of 10 units lies at 15.
    k->SetKeyRect(0, KeyRect{3, 3, 10, 10});
    k->SetScale(15, 15);
    ASSERT_TRUE(k->GetKeyRect(0, &r));
    EXPECT_EQ(r.left, 4);
    EXPECT_EQ(r.right, 15);
    // (9, 9) changes nothing; (10, 9) applies both values.
    EXPECT_EQ(set.SetScale(9, 9), (KeyboardSize{}));
    EXPECT_EQ(set.GetKeyboard(0)->GetScaleX(), 20);
    set.SetScale(10, 9);
    EXPECT_EQ(set.GetKeyboard(0)->GetScaleX(), 10);
    EXPECT_EQ(set.GetKeyboard(0)->GetScaleY(), 9);
    // A small window never scales below 20 x the minimum-scale setting.
    TerminalConfig config{};
    config.KeyboardRowHeightUnits = 1;
    pConfig = &config;
    EXPECT_EQ(set.ScaleForSize(5, 5), (KeyboardSize{80, 30}));
    config.KeyboardRowHeightUnits = 2;
    EXPECT_EQ(set.ScaleForSize(5, 5), (KeyboardSize{160, 60}));
    EXPECT_EQ(set.ScaleForSize(400, 300), (KeyboardSize{400, 300}));
}

TEST_F(KeyboardFileTest, HugeFieldValuesAreCutToWhatAScreenCanShow) {
    // The numeric keyboard with key 0's height at 0x800A units, and a
    // row-height setting of 255: once a window and a label font of tens of
    // thousands of pixels (a frozen window, hundreds of MB).
    Bytes b = {0, 2, 0, 0, 1};
    put16(b, 7);
    field(b, "NUMERIC", 20);
    b.push_back(2);
    b.push_back(0);
    field(b, "7", 12); put16(b, 0); put16(b, 1); put16(b, 10); put16(b, 0x800A); b.push_back(0); b.push_back(0); put16(b, '7');
    field(b, "8", 12); put16(b, 0xFFFF); put16(b, 0xFFFF); put16(b, 0xFFFF); put16(b, 10); b.push_back(0); b.push_back(0); put16(b, '8');
    ASSERT_EQ(b[48], 0x80);
    CKeyboardSet set;
    ASSERT_EQ(set.Load(write(b), dir_.path(), nullptr), 1);
    const CKeyboard* k = set.GetKeyboard(0);
    EXPECT_LE(k->GetNaturalWidth(), KBB_UNITS_MAX);
    EXPECT_LE(k->GetNaturalHeight(), KBB_UNITS_MAX);

    int measured = 0;
    KeyboardTextMeasure measure;
    measure.text_width = [&measured](const std::u16string&, int height, const std::u16string& text) {
        ++measured;
        return height * static_cast<int>(text.size());
    };
    KeyboardFont font;
    ASSERT_TRUE(k->FitFont(measure, 0, &font));
    EXPECT_LE(font.height, KBB_LABEL_HEIGHT_MAX);
    EXPECT_LE(measured, 2 * KBB_LABEL_HEIGHT_MAX);

    TerminalConfig config{};
    config.KeyboardRowHeightUnits = 255;
    pConfig = &config;
    const KeyboardSize size = set.ScaleForSize(100, 100);
    EXPECT_GT(size.cx, 0);
    EXPECT_LE(size.cx, KBB_PIXELS_MAX);
    EXPECT_LE(size.cy, KBB_PIXELS_MAX);
}

// TERMCFG.BIN with group 9 command 175 (row height) = 255 asked for every
// keyboard of the set drawn at 16384 pixels square (about 950 MB, a start of
// half a minute); the setting now scales a keyboard up to a large screen.
TEST_F(KeyboardFileTest, RowHeightSettingScalesNoFurtherThanALargeScreen) {
    const std::string area{'\x09', '\x01', '\xAF', '\xFF'};  // group 9, length 1, command 175
    WriteFileAtomic(dir_.file("TERMCFG.BIN"), TerminalConfigFileHeader(area.size()) + area);
    TerminalConfig config{};
    ResetTerminalConfig(&config);
    LoadTerminalConfigFile(&config, dir_.file("TERMCFG.BIN").c_str());
    ASSERT_EQ(config.KeyboardRowHeightUnits, 255);
    pConfig = &config;

    CKeyboardSet set;
    ASSERT_EQ(set.Load(write(golden_format1()), dir_.path(), nullptr), 2);
    const KeyboardSize size = set.ScaleForSize(100, 100);
    EXPECT_LE(size.cx, KBB_MINIMUM_SCALE_WIDTH_MAX);
    EXPECT_LE(size.cy, KBB_MINIMUM_SCALE_HEIGHT_MAX);
    // As large as the setting allows: one side reaches the screen's.
    EXPECT_TRUE(size.cx > KBB_MINIMUM_SCALE_WIDTH_MAX * 9 / 10 || size.cy > KBB_MINIMUM_SCALE_HEIGHT_MAX * 9 / 10)
        << size.cx << "x" << size.cy;
    // The keys keep their shape: both sides take the same scale.
    const CKeyboard* k = set.GetKeyboard(0);
    EXPECT_EQ(k->GetScaleX(), k->GetScaleY());
    // A window larger than the minimum still sets the size.
    const KeyboardSize wide = set.ScaleForSize(5000, 3000);
    EXPECT_GT(wide.cx, KBB_MINIMUM_SCALE_WIDTH_MAX);
    EXPECT_LE(wide.cx, 5000);
}

TEST_F(KeyboardFileTest, NamesPickTheCapsState) {
    CKeyboardSet set;
    ASSERT_EQ(set.Load(write(golden_format1()), dir_.path(), nullptr), 2);
    EXPECT_EQ(set.FindKeyboardByName(u"CAPSLOCK"), 1);
    EXPECT_EQ(set.GetCapsState(), 1);
    // Case counts: "capslock" is another name, the first keyboard is shown.
    EXPECT_EQ(set.FindKeyboardByName(u"capslock"), 0);
    EXPECT_EQ(set.GetCapsState(), 2);
    EXPECT_TRUE(set.SetCurrent(1));
    EXPECT_EQ(set.GetCapsState(), 1);
    EXPECT_TRUE(set.SetCurrent(7));  // outside: stays
    EXPECT_EQ(set.GetCurrent(), 1);
    // The caps state survives a reload: the new file starts on CAPSLOCK.
    ASSERT_EQ(set.Load(write(golden_format1(), "Other.kbb"), dir_.path(), nullptr), 2);
    EXPECT_EQ(set.GetCurrent(), 1);
}

TEST_F(KeyboardFileTest, NamesOfTheInstallFolderAreFoundWithoutRegardToCase) {
    write(golden_format1(), "DEFAULT.KBB");
    CKeyboardSet set;
    // No name: Default.kbb of the install folder, not of the root folder.
    EXPECT_EQ(set.Load("", dir_.path(), nullptr), 2);
    EXPECT_EQ(set.Load("\\Default.kbb", dir_.path(), nullptr), 2);
    EXPECT_EQ(set.Load(dir_.path() + "\\default.KBB", "/nonexistent", nullptr), 2);
    EXPECT_EQ(set.Load("\\Missing.kbb", dir_.path(), nullptr), 0);
    EXPECT_EQ(g_szKeyboardMessage, KBB_OPEN_ERROR);
}

TEST_F(KeyboardFileTest, EveryCutOfAValidFileIsRefused) {
    for (const Bytes& whole : {golden_format1(), golden_format2()}) {
        // The format-2 file's face block lies after the last record's room:
        // cutting only into it leaves a file that loads without the face.
        const std::size_t records_end = whole == golden_format1() ? whole.size() : whole.size() - 32;
        for (std::size_t n = 0; n < whole.size(); ++n) {
            SCOPED_TRACE(n);
            ResetKeyboardModel();
            // An exact-size heap copy, so the sanitizer sees any over-read.
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            CKeyboardSet set;
            const int loaded = set.Load(write(cut), dir_.path(), nullptr);
            if (n < records_end) {
                EXPECT_EQ(loaded, 0);
                if (n > 3) {
                    EXPECT_EQ(g_szKeyboardMessage, KBB_READ_ERROR);
                }
            } else {
                EXPECT_EQ(loaded, 3);
                EXPECT_EQ(std::u16string(set.GetKeyboard(1)->GetFontFace()).size() < 32, true);
            }
        }
    }
}

TEST_F(KeyboardFileTest, DamagedCountsOffsetsAndLengthsAreRefusedOrCut) {
    struct Case {
        const char* name;
        Bytes bytes;
        int keyboards;
        const char16_t* message;
    };
    Bytes first_outside = golden_format1();
    first_outside[1] = 0xF0;  // keyboard 0 at 0x00F0, past the end
    Bytes key_count_high = golden_format1();
    key_count_high[5 + 20] = 200;  // keyboard 0 claims 200 keys; the image is sized from keyboard 1
    Bytes count_high = golden_format1();
    count_high[0] = 255;  // 255 offsets: the header runs past the file
    Bytes last_outside = golden_format2();
    last_outside[9] = 0xFF;  // the last offset's low byte
    last_outside[10] = 0xFF;
    Bytes face_outside = golden_format2();
    face_outside[face_outside.size() - 32 - 22 - 24 - 5 + 1 + 3] = 0x7F;  // the face offset's high byte
    const Case cases[] = {
        {"first keyboard outside", first_outside, 0, KBB_READ_ERROR},
        {"key count beyond the image", key_count_high, 0, KBB_READ_ERROR},
        {"header longer than the file", count_high, 0, KBB_READ_ERROR},
        {"last keyboard outside", last_outside, 0, KBB_READ_ERROR},
        {"face far outside: skipped", face_outside, 3, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetKeyboardModel();
        CKeyboardSet set;
        EXPECT_EQ(set.Load(write(c.bytes), dir_.path(), nullptr), c.keyboards);
        EXPECT_EQ(g_szKeyboardMessage, c.message);
    }
}

TEST_F(KeyboardFileTest, OffsetTableLongerThanTheLastRecordIsReadWhole) {
    // 22 keyboards, all at offset 0 with no keys: the last record ends at
    // byte 42, inside the 45-byte offset table, which the image must still
    // hold. Once read past a 42-byte image before the window appeared.
    Bytes b(50, 0);
    b[0] = 0x16;
    std::vector<std::uint8_t> image;
    KeyboardSize size;
    ASSERT_TRUE(ReadKeyboardFile(write(b, "EmNone.KBB"), dir_.path(), &image, &size, nullptr));
    EXPECT_GE(image.size(), 45u);
    CKeyboardSet set;
    EXPECT_EQ(set.Load(write(b, "EmNone.KBB"), dir_.path(), nullptr), 22);
}

TEST_F(KeyboardFileTest, HeaderOfManyKeyboardsIsReadWhole) {
    // 255 keyboards: the header runs to byte 515, past the first 500, and the
    // last record's offset lies beyond them.
    Bytes b = {0, 2, 0, 0, 255};
    const std::uint16_t first = 5 + 2 * 255;
    for (int i = 0; i < 255; ++i) put16(b, static_cast<std::uint16_t>(first + 22 * i));
    for (int i = 0; i < 255; ++i) {
        field(b, "K" + std::to_string(i), 20);
        b.push_back(0);
        b.push_back(0);
    }
    CKeyboardSet set;
    EXPECT_EQ(set.Load(write(b), dir_.path(), nullptr), KBB_MAX_KEYBOARDS);
    EXPECT_EQ(set.GetKeyboard(99)->GetName(), u"K99");
}

TEST_F(KeyboardFileTest, FieldsWithoutTheirZeroEndAtTheirSize) {
    // A name of 20 letters, a label of 12 and a face of 32, none ending in 0.
    Bytes b = {0, 2, 0, 0, 1};
    put16(b, 7);
    field(b, "ABCDEFGHIJKLMNOPQRST", 20);
    b.push_back(1);
    b.push_back(0);
    field(b, "abcdefghijkl", 12);
    put16(b, 0); put16(b, 0); put16(b, 10); put16(b, 10); b.push_back(0); b.push_back(0); put16(b, 'a');
    b.push_back(KBB_ITEM_FACE);
    put32(b, static_cast<std::uint32_t>(b.size() + 4));
    field(b, "FACEFACEFACEFACEFACEFACEFACEFACE", 32);
    CKeyboardSet set;
    ASSERT_EQ(set.Load(write(b), dir_.path(), nullptr), 1);
    EXPECT_EQ(set.GetKeyboard(0)->GetName(), u"ABCDEFGHIJKLMNOPQRST");
    std::string label;
    ASSERT_TRUE(set.GetKeyboard(0)->GetKeyLabel(0, &label));
    EXPECT_EQ(label, "abcdefghijkl");
    // The face keeps 31 characters.
    EXPECT_EQ(std::u16string(set.GetKeyboard(0)->GetFontFace()), u"FACEFACEFACEFACEFACEFACEFACEFAC");
}

TEST_F(KeyboardFileTest, PictureLengthIsCappedByTheFile) {
    // A picture item whose block claims 4 GiB: refused without allocating it.
    Bytes b = golden_format1();
    b[0] = 1;
    b.resize(5 + 22 + 40);
    b.push_back(KBB_ITEM_PICTURE);
    put32(b, static_cast<std::uint32_t>(b.size() + 4 + 5));
    b.push_back(KBB_ITEM_PICTURE_SIZE);
    put16(b, 100);
    put16(b, 100);
    put32(b, 0xFFFFFFF0u);
    b.insert(b.end(), {'B', 'M', 0, 0});
    CKeyboardSet set;
    EXPECT_EQ(set.Load(write(b), dir_.path(), nullptr), 1);
    ASSERT_EQ(g_nKeyboardPictures, 1);
    EXPECT_EQ(g_phKeyboardPictures[0], nullptr);
    // Without a picture the size item counts for nothing.
    EXPECT_EQ(set.GetNaturalWidth(), 40);
}

TEST_F(KeyboardFileTest, PictureHeadersOutOfRangeGiveNoPicture) {
    // A BMP block: 1-bit, 8 x 2, with a used-colours count of 1000 (more than
    // a 256-colour table), an image-size field of 1 GiB and a pixel offset
    // past the block.
    auto bmp = [](std::uint32_t used, std::uint32_t pixel_offset, std::uint32_t image_size) {
        Bytes b = {'B', 'M'};
        put32(b, 0);
        put32(b, 0);
        put32(b, pixel_offset);
        put32(b, 40); put32(b, 8); put32(b, 2); put16(b, 1); put16(b, 1); put32(b, 0); put32(b, image_size);
        put32(b, 0); put32(b, 0); put32(b, used); put32(b, 0);
        put32(b, 0x000000); put32(b, 0xFFFFFF);
        for (int i = 0; i < 8; ++i) b.push_back(i % 2 ? 0xFF : 0x0F);
        return b;
    };
    const Bytes good = bmp(0, 62, 0);
    auto image = LoadKeyboardPicture(good.data(), good.size());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 8);
    // Both rows start with 0x0F: four black pixels, then four white.
    EXPECT_EQ(image->pixels[0], 0xFF000000u);
    EXPECT_EQ(image->pixels[4], 0xFFFFFFFFu);
    EXPECT_EQ(image->pixels[12], 0xFFFFFFFFu);
    const Bytes too_many = bmp(1000, 62, 1u << 30);
    EXPECT_NE(LoadKeyboardPicture(too_many.data(), too_many.size()), nullptr);
    const Bytes offset_out = bmp(0, 60000, 0);
    EXPECT_EQ(LoadKeyboardPicture(offset_out.data(), offset_out.size()), nullptr);
    for (std::size_t n = 0; n < good.size(); ++n) {
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(LoadKeyboardPicture(cut.data(), cut.size()), nullptr) << n;
    }
}

TEST_F(KeyboardFileTest, FitFontLowersUntilLabelsFitAndNeedsAKey) {
    CKeyboardSet set;
    ASSERT_EQ(set.Load(write(golden_format1()), dir_.path(), nullptr), 2);
    KeyboardTextMeasure measure;
    measure.dots_per_inch = 72;  // a point is a pixel
    // Each character is as wide as the font is high.
    measure.text_width = [](const std::u16string&, int height, const std::u16string& text) {
        return height * static_cast<int>(text.size());
    };
    KeyboardFont font;
    // Key 0 is 20 pixels high: 18; "a" in 38 pixels fits; "ABC" in 18 needs 5.
    ASSERT_TRUE(set.GetKeyboard(0)->FitFont(measure, 0, &font));
    EXPECT_EQ(font.height, 5);
    EXPECT_EQ(font.weight, 300);
    // Without keys there is no key 0 and no font.
    Bytes no_keys = {1};
    put16(no_keys, 3);
    field(no_keys, "EMPTY", 20);
    no_keys.push_back(0);
    no_keys.push_back(0);
    ASSERT_EQ(set.Load(write(no_keys), dir_.path(), nullptr), 1);
    ASSERT_TRUE(set.GetKeyboard(0)->FitFont(measure, 0, &font));
    EXPECT_EQ(font.height, 0);
}

TEST_F(KeyboardFileTest, RandomBytesNeverCrashTheReader) {
    std::mt19937 random(5512);
    const Bytes seeds[] = {golden_format1(), golden_format2()};
    for (int round = 0; round < 400; ++round) {
        Bytes b = seeds[round % 2];
        // Mutate a few bytes, sometimes cut or grow the file.
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) b[random() % b.size()] = static_cast<std::uint8_t>(random());
        if (random() % 4 == 0) b.resize(random() % (b.size() + 1));
        if (random() % 8 == 0)
            for (int i = 0; i < 64; ++i) b.push_back(static_cast<std::uint8_t>(random()));
        ResetKeyboardModel();
        CKeyboardSet set;
        const int n = set.Load(write(b), dir_.path(), nullptr);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, KBB_MAX_KEYBOARDS);
        for (int i = 0; i < n; ++i) {
            const CKeyboard* k = set.GetKeyboard(i);
            ASSERT_NE(k, nullptr);
            for (DWORD j = 0; j < k->GetKeyCount(); ++j) {
                std::string label;
                ASSERT_TRUE(k->GetKeyLabel(static_cast<int>(j), &label));
                ASSERT_LE(label.size(), KBB_LABEL_SIZE);
            }
            ASSERT_LT(k->GetName().size(), KBB_NAME_SIZE + 1);
        }
        ASSERT_TRUE(set.GetCurrent() >= -1 && set.GetCurrent() < std::max(n, 1));
    }
}

#ifdef IMAGEMAGICK_CONVERT
// Pictures from an outside writer: the file's own BMP block decodes to the
// pixels Qt's BMP reader gives for the same file.
TEST_F(KeyboardFileTest, ImageMagickPicturesDecodeAsQtReadsThem) {
    const std::string source = dir_.file("source.ppm");
    // A 13 x 7 picture of 91 colours (odd sizes exercise the row padding).
    std::string ppm = "P6\n13 7\n255\n";
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            ppm += static_cast<char>(x * 19);
            ppm += static_cast<char>(y * 36);
            ppm += static_cast<char>((x * y * 7) % 256);
        }
    ASSERT_TRUE(WriteFileAtomic(source, ppm));
    struct Depth {
        const char* name;
        const char* options;
        int bits;
    };
    const Depth depths[] = {
        {"1 bit", "-monochrome -compress none", 1},
        {"4 bits", "-colors 8 -type palette -compress none", 4},
        {"8 bits", "-type palette -compress none", 8},
        {"24 bits", "-type truecolor -compress none", 24},
        // Run-length pictures are not taken: the keyboard loads without it.
        {"8 bits, run-length", "-type palette -compress RLE", -8},
    };
    for (const Depth& d : depths) {
        SCOPED_TRACE(d.name);
        const std::string bmp_path = dir_.file("picture.bmp");
        const std::string command =
            std::string(IMAGEMAGICK_CONVERT) + " " + source + " " + d.options + " BMP3:" + bmp_path;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const auto file = ReadFileToString(bmp_path);
        ASSERT_TRUE(file.has_value());
        const Bytes block(file->begin(), file->end());
        ASSERT_GT(block.size(), 30u);
        EXPECT_EQ(block[28], d.bits < 0 ? -d.bits : d.bits);
        // Inside a keyboard file: one keyboard whose picture block follows it.
        Bytes kbb = {1};
        put16(kbb, 3);
        field(kbb, "PICTURE", 20);
        kbb.push_back(0);
        kbb.push_back(0);
        kbb.push_back(KBB_ITEM_PICTURE);
        put32(kbb, static_cast<std::uint32_t>(kbb.size() + 4 + 5 + 20));
        kbb.push_back(KBB_ITEM_PICTURE_SIZE);
        put16(kbb, 13);
        put16(kbb, 7);
        kbb.resize(kbb.size() + 20);
        put32(kbb, static_cast<std::uint32_t>(block.size()));
        kbb.insert(kbb.end(), block.begin(), block.end());
        ResetKeyboardModel();
        CKeyboardSet set;
        ASSERT_EQ(set.Load(write(kbb), dir_.path(), nullptr), 1);
        ASSERT_EQ(g_nKeyboardPictures, 1);
        if (d.bits < 0) {
            EXPECT_EQ(g_phKeyboardPictures[0], nullptr);
            EXPECT_EQ(set.GetNaturalWidth(), 0);
            continue;
        }
        EXPECT_EQ(set.GetNaturalWidth(), 13);
        const DibImage* ours = g_phKeyboardPictures[0].get();
        ASSERT_NE(ours, nullptr);
        QImage theirs;
        ASSERT_TRUE(theirs.load(QString::fromStdString(bmp_path), "BMP"));
        theirs = theirs.convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(ours->width, theirs.width());
        ASSERT_EQ(ours->height, theirs.height());
        for (int y = 0; y < ours->height; ++y)
            for (int x = 0; x < ours->width; ++x)
                ASSERT_EQ(ours->pixels[static_cast<std::size_t>(y * ours->width + x)] | 0xFF000000u,
                          theirs.pixel(x, y) | 0xFF000000u)
                    << x << "," << y;
    }
}
#else
TEST_F(KeyboardFileTest, ImageMagickPicturesDecodeAsQtReadsThem) {
    GTEST_SKIP() << "ImageMagick's convert was not found when the build was configured (scripts/setup-deps)";
}
#endif
