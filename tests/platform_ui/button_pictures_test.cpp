// The bitmap resources of RESOURCE.BIN: resource-only DLLs built here with
// the cross binutils from pictures of each bit count, read back through the
// bounds-checked resource reader and the picture decoder, and compared with
// Qt's own reading of the same .bmp files. Cut and damaged files are refused.
#include "platform/dib_image.h"
#include "platform/pe_resources.h"
#include "support/resource_dll.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace test_support;

// Builds RESOURCE.BIN anew for each test in that test's own temporary directory and keeps its
// bytes in image_, so the tests can read it either by path or from memory, and damage copies of
// it.
class ButtonPicturesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "button_pictures_test";
        static char* argv[] = {name, nullptr};
        // The application object is created once and left alive for the whole process. Qt keeps a
        // reference to argc and uses argv for as long as that object lives, which is why both are
        // static.
        if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
    }
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so without the cross tools
        // no test runs on an empty image.
        ASSERT_TRUE(build_resource_dll(dir_.path()))
            << "x86_64-w64-mingw32-windres and -ld (binutils-mingw-w64-x86-64) are needed";
        image_ = read_file(dir_.file("RESOURCE.BIN"));
        ASSERT_GT(image_.size(), 512u);
    }
    test_support::TempDir dir_;
    std::vector<std::uint8_t> image_;
};

TEST_F(ButtonPicturesTest, PixelsEqualQtsReadingOfTheSameFile) {
    for (const Picture& p : PICTURES) {
        SCOPED_TRACE(p.name);
        std::vector<std::uint8_t> bytes;
        std::string error;
        // "#2" is the number form of the resource type, and 2 is RT_BITMAP. The name is widened
        // one char at a time, which is right for ASCII names only.
        ASSERT_TRUE(FindPeResource(dir_.file("RESOURCE.BIN"), u"#2",
                                   std::u16string(p.name, p.name + std::char_traits<char>::length(p.name)), &bytes,
                                   &error))
            << error;
        DibImage decoded;
        ASSERT_TRUE(DecodeDib(bytes.data(), bytes.size(), &decoded, &error)) << error;
        QImage reference(QString::fromStdString(dir_.file(std::string(p.name) + ".bmp")));
        ASSERT_FALSE(reference.isNull());
        reference = reference.convertToFormat(QImage::Format_ARGB32);
        // The sizes are asserted before the pixels because the loop below indexes both pictures
        // with the decoder's width and height.
        ASSERT_EQ(decoded.width, reference.width());
        ASSERT_EQ(decoded.height, reference.height());
        // The decoder's pixels are packed rows of 0xAARRGGBB with the top row first and no
        // padding. Its alpha has to be 0xFF, so the reference's alpha is forced to opaque before
        // the comparison.
        for (int y = 0; y < decoded.height; ++y)
            for (int x = 0; x < decoded.width; ++x)
                ASSERT_EQ(decoded.pixels[static_cast<std::size_t>(y * decoded.width + x)],
                          reference.pixel(x, y) | 0xFF000000u)
                    << x << "," << y;
    }
}

TEST_F(ButtonPicturesTest, NamesAreFoundWithoutRegardToCaseAndAMissingNameIsNoError) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(FindPeResourceInImage(image_.data(), image_.size(), u"#2", u"mono", &bytes, &error));
    // A false result has two meanings: with an empty error the name is absent, with a filled one
    // the image is damaged. EachCorruptOffsetIsRefused checks the other half.
    EXPECT_FALSE(FindPeResourceInImage(image_.data(), image_.size(), u"#2", u"ABSENT", &bytes, &error));
    EXPECT_TRUE(error.empty());
}

TEST_F(ButtonPicturesTest, EveryProperPrefixIsRefused) {
    // Runs from an empty input up to an image that lacks only its last byte. Even that last one
    // has to be refused.
    for (std::size_t cut = 0; cut < image_.size(); ++cut) {
        // An exact-size copy: the sanitizer sees any read past the cut.
        std::vector<std::uint8_t> prefix(image_.begin(), image_.begin() + static_cast<std::ptrdiff_t>(cut));
        std::vector<std::uint8_t> out;
        std::string error;
        ASSERT_FALSE(FindPeResourceInImage(prefix.data(), prefix.size(), u"#2", u"TRUECOLOUR", &out, &error)) << cut;
    }
}

TEST_F(ButtonPicturesTest, EachCorruptOffsetIsRefused) {
    // Where the offsets are in this image.
    const std::size_t pe = get32(image_, 0x3C);
    // The PE signature takes 4 bytes and the COFF header 20, so the optional header starts 24
    // bytes after the signature.
    const std::size_t optional = pe + 24;
    ASSERT_EQ(image_[optional] | (image_[optional + 1] << 8), 0x20B);  // PE32+
    // The data directories of a PE32+ header start at 112 and take 8 bytes each, and the resource
    // directory has index 2, which gives optional + 128. The assertion above guards this, since a
    // PE32 header has them elsewhere.
    const std::size_t resource_rva_at = optional + 112 + 8 * 2;
    const std::uint32_t resource_rva = get32(image_, resource_rva_at);
    // The section table follows the optional header, whose size is the 16-bit field at pe + 20.
    const std::size_t sections = optional + (image_[pe + 20] | (image_[pe + 21] << 8));
    const unsigned count = image_[pe + 6] | (image_[pe + 7] << 8);
    std::size_t section = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t s = sections + 40 * i;
        // Finds the section that holds the resource address: +12 is its virtual address and +16
        // its size in the file. The first comparison keeps the unsigned subtraction from wrapping
        // round.
        if (resource_rva >= get32(image_, s + 12) && resource_rva - get32(image_, s + 12) < get32(image_, s + 16))
            section = s;
    }
    // Offset 0 is the DOS header and can never be a section header, so 0 serves as "not found".
    ASSERT_NE(section, 0u);
    // Turns the virtual address into a file offset: the section's file position (+20) plus the
    // distance into the section.
    const std::size_t root = get32(image_, section + 20) + (resource_rva - get32(image_, section + 12));
    // The bitmap type's entry, its first name's entry, that name's language entry, the data entry.
    const std::size_t type_entry = root + 16;
    // A resource directory has a 16-byte header followed by 8-byte entries, each with its offset
    // at +4. The top bit of that offset marks a subdirectory and is masked off; the rest counts
    // from the root.
    const std::size_t names = root + (get32(image_, type_entry + 4) & 0x7FFFFFFFu);
    const std::size_t name_entry = names + 16;
    const std::size_t languages = root + (get32(image_, name_entry + 4) & 0x7FFFFFFFu);
    const std::size_t language_entry = languages + 16;
    // No mask here: the language entry points to a data entry, so its top bit is clear. The data
    // entry holds the address at +0 and the size at +4.
    const std::size_t data_entry = root + get32(image_, language_entry + 4);
    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    } const cases[] = {
        {"PE header offset", 0x3C, 0x7FFFFFF0u},
        {"resource directory address", resource_rva_at, 0x7FFFFFF0u},
        {"section's file offset", section + 20, 0x7FFFFFF0u},
        {"section's file size", section + 16, 0x7FFFFFF0u},
        {"type entry's directory", type_entry + 4, 0xFFFFFFF0u},
        {"type entry made a leaf", type_entry + 4, get32(image_, type_entry + 4) & 0x7FFFFFFFu},
        {"name entry's directory", name_entry + 4, 0xFFFFFFF0u},
        {"language entry's data entry", language_entry + 4, 0x7FFFFFF0u},
        {"language entry made a directory (a loop back to the root)", language_entry + 4, 0x80000000u},
        {"data address", data_entry, 0x7FFFFFF0u},
        {"data size", data_entry + 4, 0x7FFFFFF0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the intact image, so only one field is wrong at a time. The intact
        // image is looked up first to show that the refusal comes from that field.
        std::vector<std::uint8_t> damaged = image_;
        set32(damaged, c.at, c.value);
        std::vector<std::uint8_t> out;
        std::string error;
        // The names are sorted: MONO's entries are the first ones.
        ASSERT_TRUE(FindPeResourceInImage(image_.data(), image_.size(), u"#2", u"MONO", &out, &error));
        EXPECT_FALSE(FindPeResourceInImage(damaged.data(), damaged.size(), u"#2", u"MONO", &out, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(DibDecoderTest, DamagedHeadersAreRefused) {
    const auto good = make_dib(8, 4, 4, 1);
    // The offsets are those of BITMAPINFOHEADER: size at 0, width at 4, height at 8, compression
    // at 16, colours used at 32. The picture has 8 bits, so 257 colours is one more than its
    // palette can hold.
    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        int width16;  // 0: a 32-bit field
    } const cases[] = {
        {"header size past the data", 0, 100000, 0},
        {"header size too small", 0, 12, 0},
        {"width zero", 4, 0, 0},
        {"width negative", 4, 0xFFFFFFFFu, 0},
        {"width huge", 4, 0x7FFFFFFFu, 0},
        {"height huge", 8, 0x7FFFFFFFu, 0},
        {"height most negative", 8, 0x80000000u, 0},
        {"compressed", 16, 1, 0},
        {"more colours than 2^bits", 32, 257, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> damaged = good;
        set32(damaged, c.at, c.value);
        DibImage image;
        std::string error;
        EXPECT_FALSE(DecodeDib(damaged.data(), damaged.size(), &image, &error));
        EXPECT_FALSE(error.empty());
    }
    for (const std::uint16_t bits : {0, 2, 7, 33}) {
        std::vector<std::uint8_t> damaged = good;
        // The bit count is a 16-bit field at 14. It is written as two bytes because a 32-bit write
        // would run into the compression field at 16.
        damaged[14] = static_cast<std::uint8_t>(bits);
        damaged[15] = 0;
        DibImage image;
        std::string error;
        EXPECT_FALSE(DecodeDib(damaged.data(), damaged.size(), &image, &error)) << bits;
    }
}

TEST(DibDecoderTest, EveryProperPrefixIsRefusedAndTopDownIsFlipped) {
    for (const int bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        // A width of 5 makes the rows need padding at every depth but 32: at 24 bits a row has 15
        // bytes and is stored in 16.
        const auto good = make_dib(bits, 5, 3, static_cast<unsigned>(bits));
        DibImage whole;
        std::string error;
        ASSERT_TRUE(DecodeDib(good.data(), good.size(), &whole, &error)) << error;
        for (std::size_t cut = 0; cut < good.size(); ++cut) {
            std::vector<std::uint8_t> prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
            DibImage image;
            ASSERT_FALSE(DecodeDib(prefix.data(), prefix.size(), &image, &error)) << cut;
        }
        // The same rows stored top-down give the same picture.
        std::vector<std::uint8_t> top_down = good;
        // A negative height marks rows stored from the top down.
        set32(top_down, 8, static_cast<std::uint32_t>(-3));
        const std::uint32_t colours = bits <= 8 ? (1u << bits) : 0;
        const std::size_t pixels = 40 + 4 * colours;
        // Rows are rounded up to 4 bytes. For 8 bits the palette has 256 entries, the pixels start
        // at 40 + 1024 = 1064, and the stride is (40 + 31) / 32 * 4 = 8.
        const std::size_t stride = ((5 * static_cast<std::size_t>(bits) + 31) / 32) * 4;
        // Row 0 of the copy takes row 2 of the original, row 1 stays, and row 2 takes row 0.
        for (std::size_t row = 0; row < 3; ++row)
            std::copy(good.begin() + static_cast<std::ptrdiff_t>(pixels + stride * (2 - row)),
                      good.begin() + static_cast<std::ptrdiff_t>(pixels + stride * (3 - row)),
                      top_down.begin() + static_cast<std::ptrdiff_t>(pixels + stride * row));
        DibImage flipped;
        ASSERT_TRUE(DecodeDib(top_down.data(), top_down.size(), &flipped, &error)) << error;
        EXPECT_EQ(flipped.pixels, whole.pixels);
    }
}

TEST(DibDecoderTest, RandomBytesNeverCrash) {
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937 random(5407);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> bytes = make_dib(8, 3, 3, static_cast<unsigned>(round));
        const int flips = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        // The + 1 lets the full length come up as well as zero, so some rounds change bytes
        // without cutting.
        bytes.resize(random() % (bytes.size() + 1));
        DibImage image;
        std::string error;
        // Either answer is accepted for damaged input, but a picture that is returned must have
        // exactly width times height pixels.
        if (DecodeDib(bytes.data(), bytes.size(), &image, &error)) {
            ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
        }
    }
}

}  // namespace
