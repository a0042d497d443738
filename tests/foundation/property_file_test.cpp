/*
 * Checks the property file store: how raw bytes become an ordered list of name and value nodes,
 * how those nodes are written back with escapes, and when a save touches the disk. The parsing
 * tests feed LoadBytes directly and compare the whole node list, while the file tests go through
 * Load and Save in a temporary directory. A load with a null path takes its folder from the
 * registry, so those tests write that value first. The last tests cover small value holders that
 * pair a value with a validity flag, a string kept in wide and byte form, and a font holder that
 * releases what it was given.
 */
#include "foundation/property_file.h"

#include "foundation/property.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using test_support::ReadFileBytes;
using test_support::ScopedKelvaraHome;
using test_support::TempDir;
using test_support::WriteFileBytes;

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// Copies the nodes in store order, so a comparison with the result also checks order, duplicates
// and empty values, which lookups through Find would not show.
Pairs NodesOf(const CPropertyFile& store) {
    Pairs out;
    for (const auto& node : store.Nodes()) out.emplace_back(node.name, node.value);
    return out;
}

// Malformed input is not an error here: LoadBytes returns 0 for each row, and the nodes show what
// was kept. In the bad hex row, the four digits 0, g, 4, z count as 0, 0, 4, 0, which gives
// U+0040. A backslash joins lines only when LF follows it directly. With CR LF the value ends at
// the backslash, so "def" on the next line becomes a name of its own with an empty value.
TEST(PropertyFileParse, Table) {
    const struct {
        const char* name;
        // In the Ctrl-Z row the blank after \x1A also ends the C++ hex escape, which would
        // otherwise take the b as another digit.
        std::string input;
        Pairs expected;
    } cases[] = {
        {"separators, name alone, comment line", "a = 1\nb:2\nc\n# note\n", {{u"a", u"1"}, {u"b", u"2"}, {u"c", u""}}},
        {"comment after a value trims the blank before it", "k=value #more text\n", {{u"k", u"value"}}},
        {"escaped percent sign", "k=50\\%\n", {{u"k", u"50%"}}},
        {"LF continuation drops leading blanks", "k=abc\\\n    def\n", {{u"k", u"abcdef"}}},
        {"CR LF continuation ends at the backslash", "k=abc\\\r\n   def\r\n", {{u"k", u"abc"}, {u"def", u""}}},
        {"unicode escape", "k=\\u00e9\n", {{u"k", u"\u00e9"}}},
        {"raw high byte", "k=\xE9\n", {{u"k", u"\u00e9"}}},
        {"last line without line end", "a=1\nb=2", {{u"a", u"1"}, {u"b", u"2"}}},
        {"control escapes", "k=a\\tb\\nc\\rd\n", {{u"k", u"a\tb\nc\rd"}}},
        {"Ctrl-Z ends the data", "a=1\x1A b=2\n", {{u"a", u"1"}}},
        {"exclamation mark starts a comment", "k=v!c\n! x=y\nz=1\n", {{u"k", u"v"}, {u"z", u"1"}}},
        {"escaped trailing blank is kept", "k=v\\ \n", {{u"k", u"v "}}},
        {"unicode escape cut short ends the parse", "k=ab\\u00", {{u"k", u"ab"}}},
        {"escaped separator in a name", "a\\=b=c\n", {{u"a=b", u"c"}}},
        {"separators before the value are skipped", "k = = :v\n", {{u"k", u"v"}}},
        {"blank lines with CR LF", "\r\n\r\n  a=1\r\n", {{u"a", u"1"}}},
        {"bad hex digits count as 0", "k=\\u0g4z\n", {{u"k", u"\u0040"}}},
        {"empty value", "k=\n", {{u"k", u""}}},
        {"too long a token is dropped with its line", "k=" + std::string(70000, 'x') + "\nb=2\n", {{u"b", u"2"}}},
    };
    // A new store for each row keeps nodes of one input out of the next comparison. The row with
    // 70000 characters also shows that parsing goes on after a dropped line, since b=2 is still
    // found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPropertyFile store;
        EXPECT_EQ(store.LoadBytes(c.input), 0);
        EXPECT_EQ(NodesOf(store), c.expected);
    }
}

// Names are compared with regard to case, so k and K are two names, and the later k=3 stays hidden
// behind k=1. An unknown name and a null name both give null.
TEST(PropertyFileParse, FindReturnsTheFirstOfDuplicateNames) {
    CPropertyFile store;
    store.LoadBytes("k=1\nK=2\nk=3\n");
    // Wrapping the result in a string compares the text; comparing the bare pointers would compare
    // addresses.
    EXPECT_EQ(std::u16string(store.Find(u"k")), u"1");
    EXPECT_EQ(std::u16string(store.Find(u"K")), u"2");
    EXPECT_EQ(store.Find(u"x"), nullptr);
    EXPECT_EQ(store.Find(nullptr), nullptr);
}

TEST(PropertyFileParse, RandomBytesDoNotCrash) {
    // The seed is fixed and mt19937 yields the same sequence everywhere, so a failing round can be
    // repeated.
    std::mt19937 random(20261214);
    // These are the characters the parser treats specially, together with u, 0 and F so that
    // unicode escapes turn up, whole or cut short. The "- 1" where a character is picked leaves
    // out the literal's terminating zero.
    const char alphabet[] = "ab=: \t\r\n\\#!u0F\x1A\xE9";
    for (int round = 0; round < 2000; ++round) {
        std::string data(random() % 200, '\0');
        for (auto& c : data)
            c = (random() % 4 == 0) ? static_cast<char>(random()) : alphabet[random() % (sizeof(alphabet) - 1)];
        CPropertyFile store;
        EXPECT_EQ(store.LoadBytes(data), 0);
        // An input byte yields at most one character and an escape shrinks several bytes to one,
        // so a node can never hold more characters than the input had bytes. A larger sum would
        // mean text was read from elsewhere or used twice.
        for (const auto& node : store.Nodes()) EXPECT_LE(node.name.size() + node.value.size(), data.size());
    }
}

TEST(PropertyFileSave, WritesHeaderAndEscapes) {
    CPropertyFile store;
    store.SetValue(u"name", u"two words");
    store.SetValue(u"accent", u"caf\u00e9");
    store.SetValue(u"marks", u"a!b#c:d=e\\f\tg\nh\ri\x01");
    EXPECT_EQ(store.SaveBytes(),
              "# Tarnwick property file.\n\n"
              "name=two\\ words\n"
              "accent=caf\\u00E9\n"
              "marks=a\\!b\\#c\\:d\\=e\\\\f\\tg\\nh\\ri\\u0001\n");
}

TEST(PropertyFileSave, RoundTripThroughAFile) {
    TempDir dir;
    const std::u16string path = Utf8ToUtf16(dir.file("_DEVPROP.PRF"));
    // Each pair would come back changed if written raw: blanks at the start would be skipped,
    // separators would split the name, and \x1A would end the data. U+1F600 takes two UTF-16
    // units, which must both survive.
    const Pairs values = {
        {u"DeviceID", u"  leading and trailing  "},
        {u"e.guid", u"{1234-abcd}"},
        {u"odd name: = !#", u"x"},
        {u"empty", u""},
        {u"unicode", u"\u00e9\u4e2d\U0001F600"},
        {u"controls", u"\t\r\n\x1A"},
        {u"back\\slash", u"ends with \\"},
    };
    CPropertyFile store;
    for (const auto& [name, value] : values) ASSERT_EQ(store.SetValue(name.c_str(), value.c_str()), 0);
    ASSERT_EQ(store.Save(path.c_str()), 0);
    // A successful save clears the changed mark, and a load does not set it, as the second store
    // shows.
    EXPECT_FALSE(store.IsChanged());

    CPropertyFile again;
    ASSERT_EQ(again.Load(path.c_str(), false), 0);
    EXPECT_EQ(NodesOf(again), values);
    EXPECT_FALSE(again.IsChanged());
}

TEST(PropertyFileLoad, FifosDevicesAndHugeFilesAreRefusedAtOnce) {
    // The statistics poll reads _DEVPROP.PRF on the window's thread: a FIFO
    // blocked it in open(), /dev/zero was read without end.
    TempDir dir;
    const std::string fifo = dir.file("_DEVPROP.PRF");
    // No one opens the FIFO for writing, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir.file("huge.prf");
    {
        std::FILE* f = std::fopen(huge.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(::ftruncate(::fileno(f), 200 * 1024 * 1024), 0);  // sparse: no disk used
        std::fclose(f);
    }
    for (const std::string& path : {fifo, std::string("/dev/zero"), huge}) {
        SCOPED_TRACE(path);
        // The accept_missing flag forgives only a file that is not there. A file that exists but
        // is refused gives an error with either setting, and the store stays empty.
        for (bool accept_missing : {false, true}) {
            CPropertyFile store;
            EXPECT_NE(store.Load(Utf8ToUtf16(path).c_str(), accept_missing), 0);
            EXPECT_TRUE(NodesOf(store).empty());
        }
    }
}

// Save with a null path goes back to the path remembered from Load. It writes if the store has
// changed or the file is gone, and otherwise returns 0 without touching the file.
TEST(PropertyFileSave, WithoutPathWritesOnlyWhenChangedOrMissing) {
    TempDir dir;
    const std::string file = dir.file("agent.prf");
    WriteFileBytes(file, "a=1\n");
    CPropertyFile store;
    ASSERT_EQ(store.Load(Utf8ToUtf16(file).c_str(), false), 0);

    // The file is altered behind the store's back, so that an unneeded write would show by
    // replacing this text.
    WriteFileBytes(file, "changed=elsewhere\n");
    EXPECT_EQ(store.Save(nullptr), 0);
    EXPECT_EQ(ReadFileBytes(file), "changed=elsewhere\n");

    EXPECT_EQ(store.SetValue(u"a", u"1"), 0);  // the value it already has
    EXPECT_FALSE(store.IsChanged());
    EXPECT_EQ(store.Save(nullptr), 0);
    EXPECT_EQ(ReadFileBytes(file), "changed=elsewhere\n");

    // The store is still unchanged here, so the missing file alone brings about the write. The
    // text comes from the nodes in memory.
    DeleteFilePath(file);
    EXPECT_EQ(store.Save(nullptr), 0);
    EXPECT_EQ(ReadFileBytes(file), "# Tarnwick property file.\n\na=1\n");

    EXPECT_EQ(store.SetValue(u"a", u"2"), 0);
    EXPECT_TRUE(store.IsChanged());
    EXPECT_EQ(store.Save(nullptr), 0);
    EXPECT_EQ(ReadFileBytes(file), "# Tarnwick property file.\n\na=2\n");

    // A store that was never loaded or saved has no path to fall back on.
    CPropertyFile unnamed;
    EXPECT_EQ(unnamed.Save(nullptr), E_INVALIDARG);
}

TEST(PropertyFileSave, UnwritableTargetGivesASystemError) {
    CPropertyFile store;
    store.SetValue(u"a", u"1");
    const HRESULT result = store.Save(u"/nonexistent-folder-kelvara/x.prf");
    // The mask drops the low 16 bits, which hold the system's own error number, and checks just
    // the part that marks a failed system call. Error 2, for instance, would give 0x80070002.
    EXPECT_EQ(static_cast<DWORD>(result) & 0xFFFF0000u, 0x80070000u);
}

// Replacing b keeps its place, the new name d goes to the end, and a null value removes a.
// Removing a name that is not there still succeeds, but a null name is refused.
TEST(PropertyFileSetValue, ReplacesInPlaceAndDeletesWithNull) {
    CPropertyFile store;
    store.LoadBytes("a=1\nb=2\nc=3\n");
    EXPECT_FALSE(store.IsChanged());
    EXPECT_EQ(store.SetValue(u"b", u"20"), 0);
    EXPECT_EQ(store.SetValue(u"d", u"4"), 0);
    EXPECT_EQ(store.SetValue(u"a", nullptr), 0);
    EXPECT_EQ(store.SetValue(u"missing", nullptr), 0);
    EXPECT_EQ(NodesOf(store), (Pairs{{u"b", u"20"}, {u"c", u"3"}, {u"d", u"4"}}));
    EXPECT_TRUE(store.IsChanged());
    EXPECT_EQ(store.SetValue(nullptr, u"x"), E_INVALIDARG);
    EXPECT_EQ(store.Clear(), 0);
    EXPECT_TRUE(store.Nodes().empty());
}

TEST(PropertyFileLoad, AgentFolderFromTheRegistry) {
    ScopedKelvaraHome home;
    CPropertyFile store;
    // Without a folder in the registry there is no path to try, so the load fails even though a
    // missing file would be accepted.
    EXPECT_EQ(store.Load(nullptr, true), E_FAIL);

    TempDir agent;
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, VANTRELL_KEY, VANTRELL_FOLDER_VALUE,
                                    Utf8ToUtf16(agent.path())));
    EXPECT_EQ(store.Load(nullptr, true), 0);
    EXPECT_TRUE(store.Nodes().empty());
    // The same missing file is now an error: 2 is the system's number for a file that does not
    // exist.
    EXPECT_EQ(store.Load(nullptr, false), HResultFromSystemError(2));

    // The file name is found whatever its case.
    WriteFileBytes(agent.file("_devprop.prf"), "RealTimeStatsInterval=30\n");
    ASSERT_EQ(store.Load(nullptr, false), 0);
    EXPECT_EQ(std::u16string(store.Find(u"RealTimeStatsInterval")), u"30");
    // Path reports the fixed upper-case name joined with a backslash, not the lower-case spelling
    // that was found on disk.
    EXPECT_EQ(store.Path(), Utf8ToUtf16(agent.path()) + u"\\_DEVPROP.PRF");

    char16_t buffer[260];
    // The size is passed in bytes, 520 here, not in characters.
    ASSERT_TRUE(ReadVantrellFolder(buffer, sizeof(buffer)));
    EXPECT_EQ(std::u16string(buffer), Utf8ToUtf16(agent.path()));
    // Four units have room for three characters and a terminator. A folder that does not fit is
    // refused, not cut short.
    char16_t small[4];
    EXPECT_FALSE(ReadVantrellFolder(small, sizeof(small)));
}

TEST(PropertyFileLoad, FolderValueMustBeAString) {
    ScopedKelvaraHome home;
    // The value exists under the right name but has the wrong type, so ReadVantrellFolder has to
    // check the type as well as the presence.
    ASSERT_TRUE(RegistryWriteDword(HKEY_LOCAL_MACHINE, VANTRELL_KEY, VANTRELL_FOLDER_VALUE, 7));
    char16_t buffer[260];
    EXPECT_FALSE(ReadVantrellFolder(buffer, sizeof(buffer)));
}

TEST(PropertyFileInterface, NullStoresAreRefused) {
    EXPECT_EQ(PropertyFileLoad(nullptr, nullptr, true), E_INVALIDARG);
    EXPECT_EQ(PropertyFileGetValue(nullptr, u"a"), nullptr);
    EXPECT_EQ(PropertyFileDestroy(nullptr), E_INVALIDARG);

    TempDir dir;
    WriteFileBytes(dir.file("p.prf"), "DeviceID=42\n");
    // A store made by PropertyFileCreate belongs to the caller until PropertyFileDestroy takes it
    // back.
    CPropertyFile* store = PropertyFileCreate();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(PropertyFileLoad(store, Utf8ToUtf16(dir.file("p.prf")).c_str(), false), 0);
    EXPECT_EQ(std::u16string(PropertyFileGetValue(store, u"DeviceID")), u"42");
    EXPECT_EQ(PropertyFileDestroy(store), 0);
}

TEST(PropertyFileErrors, SystemErrorsFoldIntoHresults) {
    EXPECT_EQ(HResultFromSystemError(2), static_cast<HRESULT>(0x80070002));
    // Only the low 16 bits of the error survive: 0x12345 becomes 0x2345, which is joined to
    // 0x80070000. Zero and negative values pass through unchanged, so a result that is already an
    // HRESULT is not folded twice.
    EXPECT_EQ(HResultFromSystemError(0x12345), static_cast<HRESULT>(0x80072345));
    EXPECT_EQ(HResultFromSystemError(0), 0);
    EXPECT_EQ(HResultFromSystemError(-5), -5);
}

TEST(Property, NewValuesAreUnsetAndSetStoresBoth) {
    CProperty_INT number;
    EXPECT_EQ(number.IsValid(), 0);
    EXPECT_EQ(number.Get(), 0);
    EXPECT_TRUE(number.Text().IsEmpty());
    number.Set(-7, 1);
    EXPECT_EQ(number.Get(), -7);
    EXPECT_EQ(number.IsValid(), 1);
    // The validity flag can be changed on its own, without a new value.
    number.SetValid(0);
    EXPECT_EQ(number.IsValid(), 0);

    CProperty_DWORD word;
    word.Set(0xFFFFFFFF, 1);
    EXPECT_EQ(word.Get(), 0xFFFFFFFFu);

    CProperty_PTCHAR text;
    EXPECT_EQ(text.Get(), nullptr);
    text.Set(u"Courier New", 1);
    EXPECT_EQ(std::u16string(text.Get()), u"Courier New");
    EXPECT_STREQ(text.Text().GetBytes(), "Courier New");
    text.Set(nullptr, 0);
    EXPECT_EQ(text.Get(), nullptr);
}

TEST(Property, SimpleStringKeepsBothForms) {
    CQVSimpleString text;
    text.SetBytes("caf\xC3\xA9");
    EXPECT_EQ(std::u16string(text.GetWide()), u"caf\u00e9");
    // The copy has its own text, so clearing the source must not empty it. The bytes C3 A9 are the
    // UTF-8 form of U+00E9.
    CQVSimpleString copy = text;
    text.Clear();
    EXPECT_EQ(text.GetWide(), nullptr);
    EXPECT_EQ(text.GetBytes(), nullptr);
    EXPECT_STREQ(copy.GetBytes(), "caf\xC3\xA9");
    copy.Set(u"");
    EXPECT_TRUE(copy.IsEmpty());
}

// This has to live outside the test body, because the deleters are lambdas without captures and
// could not reach a local vector. The test clears it first, so a repeated run starts empty.
std::vector<std::string> font_events;

TEST(Property, UserFontDeletesItsFontFirst) {
    font_events.clear();
    // Both integers are declared outside the inner scope, as the deleters read them and the second
    // one runs when the font holder is destroyed.
    int font_a = 1, font_b = 2;
    {
        CUserFont font;
        font.m_FaceName.Set(u"Courier New", 1);
        font.SetFont(&font_a, [](void* f) { font_events.push_back("delete " + std::to_string(*static_cast<int*>(f))); });
        // Setting a second font deletes the first at once. The second is deleted at the end of the
        // scope, which is why the events are compared after it.
        font.SetFont(&font_b, [](void* f) { font_events.push_back("delete " + std::to_string(*static_cast<int*>(f))); });
        EXPECT_EQ(font.GetFont(), &font_b);
    }
    EXPECT_EQ(font_events, (std::vector<std::string>{"delete 1", "delete 2"}));
}

}  // namespace
