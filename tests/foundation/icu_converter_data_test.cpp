// Loading ICU's converter data, the lead-byte cache and the ICU wrappers.

#include "foundation/icu_converter_data.h"
#include "foundation/icu_wrappers.h"

#include "platform/message_box.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A minimal valid ICU common-data image (format "CmnD" 1, no items) whose
// header lies at `offset`, with `header_size` as its first 16 bits.
std::string data_image(std::size_t offset, unsigned header_size = 0x90, std::size_t total = 0) {
    std::string image(offset, '\x11');
    std::string header(header_size, '\0');
    // Stores the size low byte first, so the default 0x90 becomes the bytes 90 00. The header
    // string must be at least 17 bytes long, because index 16 is written below; the smallest size
    // the tests pass is 0x40.
    header[0] = static_cast<char>(header_size & 0xFF);
    header[1] = static_cast<char>(header_size >> 8);
    header[2] = '\xDA';
    header[3] = '\x27';
    header[4] = 20;  // UDataInfo size
    header[8] = 0;   // little-endian
    header[9] = 0;   // ASCII family
    header[10] = 2;  // sizeof(UChar)
    header[12] = 'C';
    header[13] = 'm';
    header[14] = 'n';
    header[15] = 'D';
    header[16] = 1;  // format version 1
    image += header;
    image += std::string(4, '\0');  // table of contents: no items
    // Padding only lengthens the image. The default total of 0 leaves it at offset, header and
    // four table bytes.
    if (image.size() < total) image += std::string(total - image.size(), '\x22');
    return image;
}

// Stands in for the hand-over to ICU: it records each pointer and replies with a result the test
// picks. The members are static, so `hand` can be passed without an object, and what they hold
// outlives a test until SetUp clears it.
struct FakeIcu {
    static std::vector<const void*> handed;
    static UErrorCode answer;
    static UErrorCode hand(const void* data) {
        handed.push_back(data);
        return answer;
    }
};
std::vector<const void*> FakeIcu::handed;
UErrorCode FakeIcu::answer = U_ZERO_ERROR;

class ConverterDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearQueuedMessageBoxes();
        FakeIcu::handed.clear();
        FakeIcu::answer = U_ZERO_ERROR;
    }
    void TearDown() override { ClearQueuedMessageBoxes(); }

    // Options under which only the file can supply data, as the built-in data are turned off. With
    // `handler_keeps_image` false the store may free the image at the last Release, which is what
    // the tests that count image releases depend on.
    CConverterDataStore::Options fake_options(const std::string& file) {
        CConverterDataStore::Options options;
        options.data_file = file;
        options.builtin_data = false;
        options.hand_to_icu = FakeIcu::hand;
        options.handler_keeps_image = false;
        return options;
    }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.file(name);
        test_support::WriteFileBytes(path, bytes);
        return path;
    }

    test_support::TempDir dir_;
};

TEST(HeaderSearchTest, Offsets) {
    // The offsets test one limit each. 65552 is 65536 + 16, a multiple of 16, so only the search
    // limit rules it out; 40 is 2 * 16 + 8, so only its alignment does. Header size 0x80 is the
    // smallest accepted here, while 0x40 is refused.
    struct Case {
        const char* name;
        std::string image;
        std::int64_t expected;
    } cases[] = {
        {"at the start", data_image(0), 0},
        {"at 48, found by the scan", data_image(48), 48},
        {"at 1024", data_image(1024), 1024},
        {"at 4096", data_image(4096), 4096},
        {"header size 128 as older data wrote it", data_image(16, 0x80), 16},
        {"only beyond 65536", data_image(65552), -1},
        {"header size below 128", data_image(0, 0x40), -1},
        {"not on a multiple of 16", data_image(40), -1},
        {"too short for a header", std::string("\x90\x00\xDA", 3), -1},
        {"empty", std::string(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected,
                  FindIcuCommonDataHeader(reinterpret_cast<const BYTE*>(c.image.data()), c.image.size()));
    }
    // 4096 is looked at before anything else.
    std::string both = data_image(0, 0x90, 4096) + data_image(0);
    // Both headers are valid: the first image is padded to 4096 bytes and the second begins right
    // after it. A plain scan from the start would answer 0.
    EXPECT_EQ(4096, FindIcuCommonDataHeader(reinterpret_cast<const BYTE*>(both.data()), both.size()));
    EXPECT_EQ(-1, FindIcuCommonDataHeader(nullptr, 100));
}

TEST(HeaderSearchTest, RandomImagesDoNotCrash) {
    unsigned seed = 99;
    for (int round = 0; round < 100; ++round) {
        // Round 0 gives an empty image, round 51 one of 4947 bytes, and round 52 wraps round to
        // 44, so short and long inputs alternate.
        std::vector<BYTE> image(static_cast<std::size_t>(round * 97 % 5000));
        for (BYTE& b : image) {
            seed = seed * 1103515245u + 12345u;
            // Takes bits 16 to 23, since the low bits of such a generator repeat after a short
            // period. The fixed seed makes a failure repeatable.
            b = static_cast<BYTE>(seed >> 16);
        }
        const std::int64_t offset = FindIcuCommonDataHeader(image.data(), image.size());
        // Random bytes may happen to form a header, so an offset is allowed as long as at least
        // four bytes of the image follow it.
        ASSERT_TRUE(offset == -1 || (offset >= 0 && static_cast<std::size_t>(offset) + 4 <= image.size()));
    }
}

TEST_F(ConverterDataTest, FileIsReadOnceAndFreedOnce) {
    const std::string path = write("icudt.dat", data_image(1024));
    CConverterDataStore store(fake_options(path));
    EXPECT_FALSE(store.HasData());
    // The first Load reads the file and hands it to ICU; the second only adds a reference. The
    // image therefore has to survive the first Release and go with the second.
    store.Load();
    store.Load();
    EXPECT_EQ(2, store.References());
    EXPECT_EQ(1, store.FileReads());
    EXPECT_TRUE(store.HasData());
    ASSERT_EQ(1u, FakeIcu::handed.size());
    store.Release();
    EXPECT_TRUE(store.HasImage());
    EXPECT_EQ(0, store.ImageReleases());
    store.Release();
    EXPECT_FALSE(store.HasImage());
    EXPECT_EQ(1, store.ImageReleases());
    EXPECT_TRUE(QueuedMessageBoxes().empty());
}

TEST_F(ConverterDataTest, TranslatorSupportTakesAndDropsAReference) {
    const std::string path = write("icudt.dat", data_image(48));
    // The store is declared outside the inner block because both support objects refer to it and
    // drop their references in their destructors. Leaving the block takes the count from 2 to 0,
    // which frees the image once.
    CConverterDataStore store(fake_options(path));
    {
        CConverterSupport first(store);
        CConverterSupport second(store);
        EXPECT_EQ(2, store.References());
        EXPECT_EQ(1, store.FileReads());
    }
    EXPECT_EQ(0, store.References());
    EXPECT_EQ(1, store.ImageReleases());
}

TEST_F(ConverterDataTest, DamagedFilesAreReported) {
    struct Case {
        const char* name;
        std::string bytes;
        UErrorCode icu_answer;
    } cases[] = {
        {"no header", std::string(5000, 'x'), U_ZERO_ERROR},
        {"header only beyond 65536", data_image(65552), U_ZERO_ERROR},
        {"ICU refuses the data", data_image(0), U_INVALID_FORMAT_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes queue up across the cases, so without this the count of one below would hold for
        // the first case only.
        ClearQueuedMessageBoxes();
        FakeIcu::answer = c.icu_answer;
        CConverterDataStore store(fake_options(write("bad.dat", c.bytes)));
        store.Load();
        EXPECT_FALSE(store.HasData());
        EXPECT_FALSE(store.HasImage());
        const std::vector<PlatformMessageBox> boxes = QueuedMessageBoxes();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(u"The language support data is corrupted.", boxes[0].text);
        EXPECT_EQ(u"Language Error", boxes[0].caption);
        // The mask 0xF0 picks the icon bits out of the flags, so button or modality bits do not
        // matter here.
        EXPECT_EQ(MB_ICONWARNING, boxes[0].flags & 0xF0);
        // A failed Load is still paired with a Release.
        store.Release();
    }
}

TEST_F(ConverterDataTest, MissingOrEmptyFileIsSilent) {
    // The first path is only a name and no file is made for it; the second is a real file of zero
    // bytes. Both must stop before the hand-over to ICU and without a message box, unlike a file
    // with damaged contents.
    for (const std::string& path : {dir_.file("absent.dat"), write("empty.dat", "")}) {
        SCOPED_TRACE(path);
        CConverterDataStore store(fake_options(path));
        store.Load();
        EXPECT_FALSE(store.HasData());
        EXPECT_TRUE(FakeIcu::handed.empty());
        store.Release();
    }
    EXPECT_TRUE(QueuedMessageBoxes().empty());

    // The same missing file, but now HasData is true without any image having been read.
    CConverterDataStore::Options builtin = fake_options(dir_.file("absent.dat"));
    builtin.builtin_data = true;
    CConverterDataStore store(builtin);
    store.Load();
    EXPECT_TRUE(store.HasData()) << "ICU's built-in data serve";
    store.Release();
}

TEST_F(ConverterDataTest, ValidDataIsHandedToIcuAndKept) {
    // `hand_to_icu` and `handler_keeps_image` stay at their defaults here, so the image goes
    // through the real hand-over and the last Release must not free it.
    CConverterDataStore::Options options;
    options.data_file = write("icudt.dat", data_image(1024));
    options.builtin_data = false;
    CConverterDataStore store(options);
    store.Load();
    EXPECT_TRUE(store.HasImage());
    EXPECT_TRUE(store.HasData());
    store.Release();
    EXPECT_EQ(0, store.ImageReleases()) << "ICU keeps reading the image";
    EXPECT_TRUE(QueuedMessageBoxes().empty());
    // ICU still converts with its own data afterwards.
    UConverter* converter = nullptr;
    ASSERT_EQ(U_ZERO_ERROR, IcuOpenConverter(&converter, "ibm-37"));
    IcuCloseConverter(converter);
}

TEST(LeadByteCacheTest, TableOfTheConverterAsked) {
    CConverterDataStore store(CConverterDataStore::Options{});
    CConverterSupport support(store);
    UConverter* sjis = nullptr;
    UConverter* utf8 = nullptr;
    ASSERT_TRUE(U_SUCCESS(IcuOpenConverter(&sjis, "windows-932")));
    ASSERT_TRUE(U_SUCCESS(IcuOpenConverter(&utf8, "UTF-8")));
    // In windows-932 the byte 0x81 opens a two-byte character, while 0x41 is the single byte "A".
    EXPECT_TRUE(support.IsLeadByte(sjis, 0x81));
    EXPECT_FALSE(support.IsLeadByte(sjis, 0x41));
    // ICU answers no starter-byte query for UTF-8: no byte is a lead byte.
    EXPECT_FALSE(support.GetLeadByteTable(utf8));
    // Asking about UTF-8 between two questions about windows-932 makes the cache change
    // converters. A table left over from the earlier one would show 0x81 as a lead byte here.
    for (int b = 0; b < 256; ++b) ASSERT_FALSE(support.IsLeadByte(utf8, static_cast<BYTE>(b)));
    EXPECT_TRUE(support.IsLeadByte(sjis, 0x81)) << "the cache follows the converter asked";
    EXPECT_FALSE(support.GetLeadByteTable(nullptr));
    // The support object is told to forget the converter while the pointer is still valid, before
    // it is closed.
    support.ForgetConverter(sjis);
    IcuCloseConverter(sjis);
    IcuCloseConverter(utf8);
}

TEST(IcuWrappersTest, ConvertAndRefuseBadArguments) {
    UConverter* cp37 = nullptr;
    UConverter* cp1252 = nullptr;
    ASSERT_TRUE(U_SUCCESS(IcuOpenConverter(&cp37, "cp37")));
    ASSERT_TRUE(U_SUCCESS(IcuOpenConverter(&cp1252, "windows-1252")));
    char out[8];
    int count = 8;
    // A length of -1 means the text ends at its null. `count` holds the room on entry and the
    // bytes written on return: "Az" becomes C1 A9 in code page 37, so 8 turns into 2.
    EXPECT_TRUE(U_SUCCESS(IcuConvert(cp37, cp1252, out, &count, "Az", -1)));
    ASSERT_EQ(2, count);
    EXPECT_EQ('\xC1', out[0]);
    EXPECT_EQ('\xA9', out[1]);
    // Two bytes do not fit into one, and the count comes back as 0 rather than as the length
    // needed.
    count = 1;
    EXPECT_EQ(U_BUFFER_OVERFLOW_ERROR, IcuConvert(cp37, cp1252, out, &count, "Az", 2));
    EXPECT_EQ(0, count);
    EXPECT_EQ(U_ILLEGAL_ARGUMENT_ERROR, IcuConvert(nullptr, cp1252, out, &count, "A", 1));

    char16_t wide[8];
    int units = 8;
    // Code page 37 has "A" at 0xC1 and "!" at 0x5A, so the second unit shows that the bytes were
    // mapped and not just widened.
    EXPECT_TRUE(U_SUCCESS(IcuToWide(cp37, wide, &units, "\xC1\x5A", 2)));
    EXPECT_EQ(2, units);
    EXPECT_EQ(u'!', wide[1]);
    int length = 8;
    EXPECT_TRUE(U_SUCCESS(IcuFromWide(cp37, out, &length, u"a", 1)));
    EXPECT_EQ(1, length);
    EXPECT_EQ('\x81', out[0]);

    UConverter* none = nullptr;
    // ICU's failure codes are above U_ZERO_ERROR and its warnings below it, so greater-than
    // accepts any failure but no warning.
    EXPECT_GT(IcuOpenConverter(&none, "no-such-converter"), U_ZERO_ERROR);
    EXPECT_EQ(nullptr, none);
    IcuCloseConverter(nullptr);
    IcuCloseConverter(cp37);
    IcuCloseConverter(cp1252);
}

TEST(ConvertToWideTest, SystemConversionIntoTheBuffer) {
    // The "#" marks tell an untouched buffer from an emptied one: a null text must leave them,
    // whereas a failed conversion sets the first unit to 0.
    char16_t buffer[16] = {u'#', u'#'};
    EXPECT_EQ(nullptr, ConvertToWide(buffer, nullptr, 16, 1252));
    EXPECT_EQ(u'#', buffer[0]) << "a null text leaves the buffer untouched";
    EXPECT_EQ(nullptr, ConvertToWide(nullptr, "x", 16, 1252));

    EXPECT_EQ(buffer, ConvertToWide(buffer, "caf\xE9", 16, 1252));
    EXPECT_EQ(std::u16string(u"caf\u00E9"), std::u16string(buffer));

    EXPECT_EQ(nullptr, ConvertToWide(buffer, "abc", 16, 20000)) << "a page the system does not convert";
    EXPECT_EQ(0, buffer[0]);
    // Twelve characters and a terminator do not fit into four units; the call fails instead of
    // giving a shortened text.
    EXPECT_EQ(nullptr, ConvertToWide(buffer, "far too long", 4, 1252));
    EXPECT_EQ(0, buffer[0]);
}

}  // namespace
