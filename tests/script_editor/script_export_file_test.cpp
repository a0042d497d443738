// Script export files: golden bytes written by hand, the round trip of a
// script that holds every kind of content, the magic checked over all 16
// bytes, every proper prefix and corrupt lengths refused whole, the default
// file name, and the atomic write that keeps an older file on failure.

#include "script_editor_support.h"

#include "platform/files.h"
#include "platform/message_box.h"
#include "script/script_authoring_services.h"
#include "script_editor/script_editor_entries.h"
#include "script_editor/script_export_file.h"
#include "support/file_size_limit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>

using namespace script_editor_test;

namespace {

// Sole owner of a list of scripts, so a failed ASSERT that leaves the test early still frees them.
// The readers fill s directly through its address. The successor is fetched before Free_script,
// because the node is gone afterwards.
struct Owned {
    ScriptRecord* s;
    explicit Owned(ScriptRecord* p = nullptr) : s(p) {}
    ~Owned() {
        while (s) {
            ScriptRecord* next = s->next;
            Free_script(s, 1);
            s = next;
        }
    }
};

struct OwnedGroups {
    ScriptGroupEntry* g = nullptr;
    ~OwnedGroups() { Free_group_list(g); }
};

// Puts the new entry in front of next, so nested calls read in list order: group("Main", 0, 1,
// group("Main\\A", 1, 0)) gives Main, then Main\A. The caller owns the result, normally through
// OwnedGroups.
ScriptGroupEntry* group(const std::string& path, std::uint8_t is_script, std::uint8_t expanded,
                        ScriptGroupEntry* next = nullptr) {
    auto* e = new ScriptGroupEntry();
    e->attributes[0] = is_script;
    e->attributes[1] = expanded;
    e->text = path;
    e->next = next;
    return e;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ScriptRecord* all_statements() {
    const std::string text = read_file(std::string(KELVARA_GOLDEN_DIR) + "/script_editor/all_statements.txt");
    // The diagnostics are dropped; a caller can judge the compile only by the script it gets. The
    // three bytes in front of the text are the UTF-8 byte order mark.
    std::vector<CompileDiagnostic> d;
    return Compile_script_text_bytes("\xEF\xBB\xBF" + text, u"all_statements.qvk", d);
}

class ScriptExportFile : public ScriptEditorTest {
protected:
    void SetUp() override {
        ScriptEditorTest::SetUp();
        // Process id and test name keep tests that run in parallel out of each other's folder.
        // Removing it first clears what an earlier process with the same id may have left, which
        // matters to the test that counts directory entries.
        folder_ = std::filesystem::temp_directory_path() /
                  ("kelvara_export_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        // The overloads taking an error code do not throw on file system errors, so a failed
        // cleanup still lets the base class reset its state.
        std::error_code ec;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(folder_, ec);
        ScriptEditorTest::TearDown();
    }
    std::filesystem::path folder_;
};

TEST_F(ScriptExportFile, GoldenBytesOfOneScriptAndAGroupSection) {
    Owned s(New_named_script(u"A"));
    ASSERT_NE(s.s, nullptr);
    OwnedGroups groups;
    groups.g = group("Main", 0, 1, group("Main\\A", 1, 0));
    std::string image;
    ASSERT_TRUE(Build_script_export_image(s.s, true, groups.g, &image));
    // The explicit lengths are needed because the literals hold zero bytes, at which a plain
    // conversion would stop. "A" stands apart from "\x01" because it is a hex digit and would
    // otherwise become part of the escape.
    const std::string expected = std::string("QV_Macro Export\0", 16) +
                                 // version, name "A", Return, end
                                 std::string("\x08\x01\x01" "A" "\x06\x04\x00" "\x00", 8) +
                                 // group section: version, two entries, end
                                 std::string("\x08" "\x10\x00\x01\x04\x00" "Main"
                                             "\x10\x01\x00\x06\x00" "Main\\A" "\x00", 22);
    EXPECT_EQ(image, expected);

    std::string without;
    // The flag decides, not the pointer: groups are passed here and still left out. 24 is the 16
    // bytes of magic plus the 8 of the script.
    ASSERT_TRUE(Build_script_export_image(s.s, false, groups.g, &without));
    EXPECT_EQ(without, expected.substr(0, 24));

    Owned back;
    OwnedGroups back_groups;
    ScriptsImageProblem problem;
    // Reads the handwritten bytes rather than the built image, so a mistake shared by writer and
    // reader cannot hide itself.
    ASSERT_EQ(Read_script_export_image(expected, &back.s, &back_groups.g, &problem, nullptr),
              ScriptExportStatus::Loaded);
    ASSERT_NE(back.s, nullptr);
    EXPECT_STREQ(back.s->name, "A");
    EXPECT_EQ(back.s->next, nullptr);
    ASSERT_NE(back_groups.g, nullptr);
    EXPECT_EQ(back_groups.g->text, "Main");
    EXPECT_EQ(back_groups.g->attributes[1], 1);
    ASSERT_NE(back_groups.g->next, nullptr);
    EXPECT_EQ(back_groups.g->next->text, "Main\\A");
    EXPECT_EQ(back_groups.g->next->attributes[0], 1);
}

TEST_F(ScriptExportFile, EveryKindOfContentComesBackEqual) {
    Owned s(all_statements());
    ASSERT_NE(s.s, nullptr);
    // The fixture holds what the round trip is meant to carry.
    ASSERT_NE(s.s->parameters, nullptr);
    ASSERT_NE(s.s->on_key_key, 0);
    ASSERT_NE(s.s->on_input_string, nullptr);
    bool persistent = false;
    // One persistent string variable is enough; the flag gathers over the whole list.
    for (const ScriptVariable* v = s.s->string_variables; v; v = v->next) persistent |= v->persistent != 0;
    ASSERT_TRUE(persistent);

    const std::u16string path = W((folder_ / "All Statements.qvs").string());
    ASSERT_TRUE(Write_script_export_file(s.s, path, false, nullptr));
    struct stat st{};
    ASSERT_EQ(::stat(U(path).c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Owned back;
    OwnedGroups groups;
    ASSERT_EQ(Read_script_export_file(path, &back.s, &groups.g, nullptr, nullptr), ScriptExportStatus::Loaded);
    ASSERT_NE(back.s, nullptr);
    EXPECT_EQ(back.s->next, nullptr);
    EXPECT_EQ(groups.g, nullptr);
    EXPECT_TRUE(Compare_scripts(s.s, back.s));
}

TEST_F(ScriptExportFile, TheMagicIsComparedOverAllSixteenBytes) {
    Owned s(New_named_script(u"A"));
    std::string image;
    ASSERT_TRUE(Build_script_export_image(s.s, false, nullptr, &image));
    // Changing byte 15 catches a comparison that ends with the 15 visible characters. The other
    // two change only the case of a letter, at both ends of the text, and catch a comparison that
    // ignores case.
    const struct {
        const char* name;
        std::size_t at;
        char byte;
    } cases[] = {{"byte 15 not zero", 15, ' '}, {"first letter", 0, 'q'}, {"last letter", 14, 'T'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = image;
        bad[c.at] = c.byte;
        Owned back;
        EXPECT_EQ(Read_script_export_image(bad, &back.s, nullptr, nullptr, nullptr), ScriptExportStatus::NotExport);
        EXPECT_EQ(back.s, nullptr);
    }
    // A scripts file is no export file.
    EXPECT_EQ(Read_script_export_image(image.substr(16), nullptr, nullptr, nullptr, nullptr),
              ScriptExportStatus::NotExport);
}

TEST_F(ScriptExportFile, EveryProperPrefixIsRefusedWhole) {
    Owned s(all_statements());
    OwnedGroups groups;
    groups.g = group("Main\\Receiving", 0, 1, group("Main\\Receiving\\All Statements", 1, 0));
    std::string image;
    ASSERT_TRUE(Build_script_export_image(s.s, true, groups.g, &image));
    // The length without groups is the offset at which the group section starts in the full image.
    // The lambda uses EXPECT because ASSERT returns without a value and so cannot stand in a
    // function that returns one.
    const std::size_t script_end = [&] {
        std::string without;
        EXPECT_TRUE(Build_script_export_image(s.s, false, nullptr, &without));
        return without.size();
    }();
    for (std::size_t n = 0; n < image.size(); ++n) {
        SCOPED_TRACE(n);
        Owned back;
        OwnedGroups back_groups;
        ScriptsImageProblem problem;
        const ScriptExportStatus status =
            Read_script_export_image(image.substr(0, n), &back.s, &back_groups.g, &problem, nullptr);
        if (n < 16) {
            EXPECT_EQ(status, ScriptExportStatus::NotExport);
        } else if (n == 16 || n == script_end) {
            // Cut at a record boundary: what is there is whole (the magic
            // alone holds nothing; the script without its groups is the
            // form the dialog exports).
            EXPECT_EQ(status, ScriptExportStatus::Loaded);
            EXPECT_EQ(back.s != nullptr, n == script_end);
        } else {
            ASSERT_EQ(status, ScriptExportStatus::Damaged);
            EXPECT_EQ(back.s, nullptr);
            EXPECT_EQ(back_groups.g, nullptr);
            // Records count from 1: the script is the first, the group section the second. A cut
            // exactly at script_end was dealt with above, so the comparison needs no third case.
            EXPECT_EQ(problem.record, n < script_end ? 1 : 2);
            EXPECT_LE(problem.offset, n);
        }
    }
}

TEST_F(ScriptExportFile, CorruptLengthsRefuseTheFileAndNameTheRecord) {
    Owned first(New_named_script(u"First"));
    Owned second(New_named_script(u"Second"));
    std::string a, b;
    ASSERT_TRUE(Build_script_export_image(first.s, false, nullptr, &a));
    ASSERT_TRUE(Build_script_export_image(second.s, false, nullptr, &b));
    // Two scripts one after the other, then a group section.
    const std::string two = a + b.substr(16);
    // Version, tag, two attribute bytes, a two-byte length with the low byte first, "Main", end:
    // 11 bytes in all.
    const std::string groups = std::string("\x08\x10\x00\x01\x04\x00Main\x00", 11);
    // The second script starts at a.size() with its version and the name tag, so its length byte
    // is two further on.
    const std::size_t second_name_length = a.size() + 2;
    // Version, tag and two attributes take offsets 0 to 3 of the section, which puts the low
    // length byte at 4.
    const std::size_t group_length = two.size() + 4;
    // Each case damages one place and gives the record and offset to be reported. 1041 is 0x0411,
    // stored as 0x11, 4. A length of 9 is reported where the text starts, two bytes on, since only
    // 5 bytes are left there. The unknown tag sits at +9: version, tag and length are 3 bytes and
    // "Second" is 6.
    const struct {
        const char* name;
        std::string image;
        int record;
        std::size_t offset;
    } cases[] = {
        {"second name length 0", [&] { auto x = two + groups; x[second_name_length] = 0; return x; }(), 2,
         second_name_length},
        {"second name length 200", [&] { auto x = two + groups; x[second_name_length] = char(200); return x; }(), 2,
         second_name_length},
        {"group length 0", [&] { auto x = two + groups; x[group_length] = 0; return x; }(), 3, group_length},
        {"group length 1041", [&] { auto x = two + groups; x[group_length] = 0x11; x[group_length + 1] = 4; return x; }(),
         3, group_length},
        {"group length past the end", [&] { auto x = two + groups; x[group_length] = 9; return x; }(), 3,
         group_length + 2},
        {"unknown tag in the second script", [&] { auto x = two + groups; x[a.size() + 9] = 0x55; return x; }(), 2,
         a.size() + 9},
        {"bytes after the end of the groups", two + groups + std::string("\x08\x00\x01", 3), 4, two.size() + groups.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owned back;
        OwnedGroups back_groups;
        ScriptsImageProblem problem;
        EXPECT_EQ(Read_script_export_image(c.image, &back.s, &back_groups.g, &problem, nullptr),
                  ScriptExportStatus::Damaged);
        // The first script came before the damage; it is not handed out either.
        EXPECT_EQ(back.s, nullptr);
        EXPECT_EQ(back_groups.g, nullptr);
        EXPECT_EQ(problem.record, c.record);
        EXPECT_EQ(problem.offset, c.offset);
        EXPECT_FALSE(problem.reason.empty());
    }
    // The undamaged bytes must load, otherwise the refusals above could come from a badly built
    // image.
    Owned back;
    OwnedGroups back_groups;
    ASSERT_EQ(Read_script_export_image(two + groups, &back.s, &back_groups.g, nullptr, nullptr),
              ScriptExportStatus::Loaded);
    ASSERT_NE(back.s, nullptr);
    ASSERT_NE(back.s->next, nullptr);
    EXPECT_STREQ(back.s->name, "First");
    EXPECT_STREQ(back.s->next->name, "Second");
}

TEST_F(ScriptExportFile, ANewerVersionDeclinedAddsNothing) {
    Owned s(New_named_script(u"A"));
    std::string image;
    ASSERT_TRUE(Build_script_export_image(s.s, false, nullptr, &image));
    // Byte 16 is the first after the magic and holds the version, which is 8 in the golden bytes.
    image[16] = 9;
    ScriptReadState state;
    // Gives the answer to the newer-version question in advance.
    state.newer_version_answer = IDNO;
    Owned back;
    EXPECT_EQ(Read_script_export_image(image, &back.s, nullptr, nullptr, &state), ScriptExportStatus::Declined);
    EXPECT_EQ(back.s, nullptr);
}

TEST_F(ScriptExportFile, AFailedWriteLeavesTheOlderFile) {
    Owned s(New_named_script(u"A"));
    const std::string path = (folder_ / "A.qvs").string();
    ASSERT_TRUE(Write_script_export_file(s.s, W(path), false, nullptr));
    const std::string before = read_file(path);
    Owned other(New_named_script(u"Other"));
    {
        // The new file is written short.
        ScopedFileSizeLimit limit(20);
        // The limit of 20 falls inside the records: "A" takes 24 bytes and "Other" has four
        // letters more, so the image needs 28. The limit is lifted at the end of the block, before
        // the folder is looked at.
        EXPECT_FALSE(Write_script_export_file(other.s, W(path), false, nullptr));
    }
    EXPECT_EQ(read_file(path), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder_)) ++entries;
    EXPECT_EQ(entries, 1u) << "a partly written file was left behind";
    // A script that cannot be encoded writes nothing at all.
    Owned blank(New_script());
    EXPECT_FALSE(Write_script_export_file(blank.s, W(path), false, nullptr));
    EXPECT_EQ(read_file(path), before);
}

TEST_F(ScriptExportFile, AMissingOrOversizedFileIsNoExportFile) {
    EXPECT_EQ(Read_script_export_file(W((folder_ / "none.qvs").string()), nullptr, nullptr, nullptr, nullptr),
              ScriptExportStatus::NotExport);
    const std::string big = (folder_ / "big.qvs").string();
    {
        std::ofstream out(big, std::ios::binary);
        out << std::string("QV_Macro Export\0", 16);
        // Writing one byte at the maximum plus 1 makes the file two bytes too long without filling
        // the gap. The magic in front is correct, so only the size can be the reason for the
        // refusal.
        out.seekp(static_cast<std::streamoff>(SCRIPTS_FILE_MAX_SIZE) + 1);
        out.put('\0');
    }
    EXPECT_EQ(Read_script_export_file(W(big), nullptr, nullptr, nullptr, nullptr), ScriptExportStatus::NotExport);
}

TEST_F(ScriptExportFile, TheDefaultFileNameReplacesWhatPathsCannotHold) {
    // Each character that is replaced becomes one hyphen, even at the end of the name. The two
    // names together cover slash, colon, quote, both angle brackets, backslash and bar.
    Owned a(New_named_script(u"Daily/Report:"));
    EXPECT_EQ(U(Script_default_file_name(a.s, u".qvs")), "Daily-Report-.qvs");
    Owned b(New_named_script(u"a\"b<c>d\\e|f"));
    EXPECT_EQ(U(Script_default_file_name(b.s, u".qvs")), "a-b-c-d-e-f.qvs");
}

TEST_F(ScriptExportFile, RandomDamageNeverHandsOutPartOfAFile) {
    Owned s(all_statements());
    OwnedGroups groups;
    groups.g = group("Main\\Receiving", 0, 1, group("Main\\Receiving\\All Statements", 1, 0));
    std::string image;
    ASSERT_TRUE(Build_script_export_image(s.s, true, groups.g, &image));
    // A fixed seed, used with plain remainders instead of library distributions, gives the same
    // 2000 rounds on every platform.
    std::mt19937 random(90);
    int loaded = 0, refused = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string bad = image;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            // Leave the magic alone most of the time, so the records are reached.
            const std::size_t at = 16 + random() % (bad.size() - 16);
            bad[at] = static_cast<char>(random() & 0xFF);
        }
        // The new size runs from 16 to one less than the full size, so the magic survives the cut
        // too.
        if (random() % 5 == 0) bad.resize(16 + random() % (bad.size() - 16));
        Owned back;
        OwnedGroups back_groups;
        ScriptsImageProblem problem;
        ScriptReadState state;
        state.newer_version_answer = IDNO;
        const ScriptExportStatus status = Read_script_export_image(bad, &back.s, &back_groups.g, &problem, &state);
        if (status == ScriptExportStatus::Loaded) {
            ++loaded;
            continue;
        }
        // Declined counts as refused along with Damaged: a changed version byte can raise the
        // newer-version question, which the state answers with IDNO. It must hand out nothing
        // either.
        ++refused;
        EXPECT_EQ(back.s, nullptr);
        EXPECT_EQ(back_groups.g, nullptr);
        EXPECT_LE(problem.offset, bad.size());
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(loaded + refused, 2000);
}

}  // namespace
