// REFORMAT.BIN: golden bytes written by hand from the format, the round trip
// through the save operations, every proper prefix, corrupt lengths and
// damaged blocks.
#include "reformatter/reformat_file.h"
#include "foundation/log.h"
#include "support/temp_dir.h"

#include "platform/message_box.h"
#include "reformat_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using reformat_test::Bytes;

namespace {

// One group with every item kind in each version, a second group with two
// tests blocks, and a global group; written word by word.
std::string every_tag_and_version() {
    // Builds the image that four tests share: one checks its values, one saves and rereads it, one
    // cuts it at each length and one damages it at random. A group opens with 0xFFF0; its blocks
    // carry a start tag, a version, their contents and an end tag of their own. The golden test
    // picks items by position, so inserting or moving one here shifts the indexes it uses.
    Bytes f;
    // These words precede the first group and leave nothing in the definitions the golden test
    // checks. The save test's image starts directly at 0xFFF0, so the round trip compares
    // definitions and never the saved bytes with this image.
    f.w(0xFFFA).w(0xFFFB);
    f.w(0xFFF0);
    // Name block in version 0; the writer emits version 1, as the save test shows. "Odd" has an
    // odd length on purpose, to exercise the padding.
    f.w(0xFF81).w(0).s("Sign").s("Odd").w(0xFF82);
    // Tests block: the eight kinds.
    f.w(0xFFD1).w(1).w(8);
    // Row 0, column 2 and three cells, stored from zero and described from one as Row 1, Column 3.
    // The letters come first, then one attribute per cell, then the extra flag 2, which announces
    // the combining pairs on the next line. The first pair holds 0x0E01, so the text reads S,
    // U+0E01, i, g and still has length 3.
    f.w(0xFFD3).w(1).w(0).w(2).w(3).w('S').w('i').w('g').w(0x0100).w(0x0100).w(0x0100).w(2);
    f.w(0x0E01).w(0).w(0).w(0).w(0).w(0).w(0xFFD4);  // combining pairs of the three cells
    // The 12 is the size in bytes of the field data that follows: 5, 6 and 7 fill four and the
    // zeros eight. It's also the largest size accepted, since the damage test has 13 refused.
    f.w(0xFFD5).w(1).w(12).b(5).b(6).w(7).raw(std::string(8, '\0')).w(0xFFD6);
    // Start row 1, column 2, then height 3 and width 4. Counted from one, the region begins at Row
    // 2, Column 3 and ends at Row 1+3=4, Column 2+4=6.
    f.w(0xFFD7).w(1).w(1).w(2).w(3).w(4).w(0xFFD8);
    f.w(0xFFD9).w(1).s("HOST").w(0xFFDA);
    // The length is stored apart from the text: "abc" has three characters, yet the test covers 6
    // cells and is described so.
    f.w(0xFFDB).w(1).w(4).w(5).w(6).s("abc").w(0xFFDC);
    f.w(0xFFDD).w(1).w(7).w(8).w(9).w(0xFFDE);
    f.w(0xFF71).w(1).s("Var").s("0xff").w(0xFF72);
    f.w(0xFF79).w(1).w(0xFF7A);
    f.w(0xFFD2);
    // Screen modifications, version 3: every action in every version.
    f.w(0xFFE1).w(3).w(12).w(40).w(14).w(7);
    // 0xFFFD is row -3, as positions are signed. Version 1 ends with the attribute, so the size
    // mode must come out as 0.
    f.w(0xFFE3).w(1).w(0xFFFD).w(1).s("One").d(0x0702).w(0xFFE4);
    // Version 2 adds the size mode after the attribute. Mode 1 doubles the width, so the four
    // characters of "Two!" take 8 cells.
    f.w(0xFFE3).w(2).w(2).w(3).s("Two!").d(0x0703).w(1).w(0xFFE4);
    // Version 3 puts a flag between text and attribute; 1 makes the text the name of a variable
    // instead of fixed text.
    f.w(0xFFE3).w(3).w(4).w(5).s("Name").w(1).d(0x0704).w(2).w(0xFFE4);
    f.w(0xFFE5).w(1).w(1).w(2).w(3).w(4).w(5).w(6).w(0xFFE6);
    // Version 1 of a copy region has just the six numbers. Version 2 appends options and
    // attribute, and version 3 the size mode; what an older version lacks is expected to read as
    // 0.
    f.w(0xFFE5).w(2).w(1).w(2).w(3).w(4).w(5).w(6).d(2).d(0x0705).w(0xFFE6);
    f.w(0xFFE5).w(3).w(0xFFFF).w(2).w(3).w(4).w(5).w(6).d(1).d(0x0706).w(2).w(0xFFE6);
    f.w(0xFFE7).w(1).w(8).w(9).w(10).s("init").w(0xFFE8);
    // The background colour of a version 3 block follows its last action, directly before the end
    // tag. A reader that miscounts the seven actions would take it for part of a tag.
    f.b(5);
    f.w(0xFFE2);
    // Supporting actions in every version.
    f.w(0xFFB1).w(1).w(11);
    // The eleven items are three, two, four and two of their kinds. The golden test reaches the
    // speech items of versions 2 and 4 at indexes 6 and 8, and the first script at 9.
    f.w(0xFFB3).w(1).s("Hi").w(0xFFB4);
    f.w(0xFFB3).w(2).s("Hi").s("p").w(0xFFB4);
    f.w(0xFFB3).w(3).s("Hi").s("p").s("t").w(0xFFB4);
    f.w(0xFFB5).w(1).w(1).w(2).w(3).w(0xFFB6);
    f.w(0xFFB5).w(2).w(1).w(2).w(3).s("p").s("t").w(0xFFB6);
    f.w(0xFFB7).w(1).s("g").w(1).w(2).w(3).w(0xFFB8);
    // The 1 after the three numbers turns verification on, and only then do the question, its
    // answers and the timeout of 9 follow. Versions 3 and 4 below carry 0 there and go straight to
    // the end tag.
    f.w(0xFFB7).w(2).s("g").w(1).w(2).w(3).w(1).s("q?").s("yn").s("yes").s("ok").s("no").w(9).w(0xFFB8);
    f.w(0xFFB7).w(3).s("g").w(1).w(2).w(3).s("set").w(0).w(0xFFB8);
    // Version 4 adds the script's name, arguments and parameters between the settings text and the
    // verification flag.
    f.w(0xFFB7).w(4).s("g").w(1).w(2).w(3).s("set").s("Run").s("a").s("p").w(0).w(0xFFB8);
    // Version 1 holds name and arguments in one text, which the reader splits at the tab into
    // "Script" and "args".
    f.w(0xFFB9).w(1).s("Script\targs").w(1).w(0).w(0xFFBA);
    f.w(0xFFB9).w(2).s("Script").w(0).w(1).w(1).w(0xFFBA);
    f.w(0xFFB2);
    // Closing actions.
    f.w(0xFF61).w(1).w(2);
    f.w(0xFF63).w(1).s("Bye").s("").s("").w(0xFF64);
    f.w(0xFF65).w(1).s("End").w(0).d(1500).w(0xFF66);
    f.w(0xFF62);
    // Result mappings.
    f.w(0xFFA3).w(1).w(1).w(0xFFA3).w(1).s("yes").s("action:enter").w(0xFFA4).w(0xFFA4);
    // A second group: modifications version 1, and two tests blocks.
    f.w(0xFFF0);
    // A version 1 block has no font size and no background colour: 24 rows and 80 columns are
    // followed directly by the action count, 0. The golden test expects the font size to read as
    // 0.
    f.w(0xFFE1).w(1).w(24).w(80).w(0).w(0xFFE2);
    // Two blocks with one test each must give a list of two. If the second block replaced the
    // first, the size check in the golden test would find one.
    f.w(0xFFD1).w(1).w(1).w(0xFF79).w(1).w(0xFF7A).w(0xFFD2);
    f.w(0xFFD1).w(1).w(1).w(0xFFD7).w(1).w(0).w(0).w(1).w(1).w(0xFFD8).w(0xFFD2);
    // The global group.
    f.w(0xFF91);
    // 0xFFA3 opens both the block and the item inside it, and 0xFFA4 closes both, so only the
    // nesting tells them apart.
    f.w(0xFFA3).w(1).w(1).w(0xFFA3).w(1).s("help").s("action:F1").w(0xFFA4).w(0xFFA4);
    // The end tag. An image that stops before it counts as incomplete even when its groups are
    // whole.
    f.w(0x0000);
    return f.data;
}

// The message box queue is shared by the process. It's emptied on both sides of a test so that
// boxes neither arrive from an earlier test nor leak into a later one.
class ReformatFileTest : public ::testing::Test {
protected:
    void SetUp() override { ClearQueuedMessageBoxes(); }
    void TearDown() override { ClearQueuedMessageBoxes(); }
};

}  // namespace

TEST_F(ReformatFileTest, GoldenImageWithEveryTagAndVersionIsRead) {
    ReformatDefinitions d;
    const ReformatReadResult r = Read_reformatter_definitions(every_tag_and_version(), &d);
    ASSERT_TRUE(r.complete) << r.reason << " at " << r.failure_offset;
    EXPECT_TRUE(QueuedMessageBoxes().empty());
    ASSERT_EQ(d.groups.size(), 2u);
    const CScreenGroup& g = *d.groups[0];
    EXPECT_EQ(g.name, u"Sign");
    EXPECT_EQ(g.comment, u"Odd");  // the padding byte ends the text
    ASSERT_TRUE(g.tests);
    // A fatal check, because the code below indexes the list and casts its elements without
    // looking again.
    ASSERT_EQ(g.tests->Tests().size(), 8u);
    std::vector<std::u16string> described;
    for (const auto& t : g.tests->Tests()) described.push_back(t->Describe());
    EXPECT_EQ(described, (std::vector<std::u16string>{
                             u"Row 1, Column 3:  Text is \"S\u0e01ig\" (Length 3)",
                             u"Field at Row 6, Column 7, Length 7",
                             u"Cursor at Row 2, Column 3 to Row 4, Column 6",
                             u"Host Profile: HOST",
                             u"Row 5, Column 6:  Text isn't \"abc\" (Length 6)",
                             u"Row 8, Column 9:  Text didn't change (Length 9)",
                             u"Persistent Variable:  Var = 0xff",
                             u"No Server Updates",
                         }));
    // The static_cast relies on the order in the image, where the text test comes first. The casts
    // further down depend on position in the same way.
    const auto& matches = static_cast<const CVerifyScreenTestTextMatches&>(*g.tests->Tests()[0]);
    EXPECT_EQ(matches.attributes[2], 0x0100);

    ASSERT_TRUE(g.modifications);
    const CScreenModifications& m = *g.modifications;
    EXPECT_EQ(m.m_nRows, 12);
    EXPECT_EQ(m.m_nColumns, 40);
    EXPECT_EQ(m.m_nFontSize, 14);
    EXPECT_EQ(m.m_nBackgroundColour, 5);
    ASSERT_EQ(m.Actions().size(), 7u);
    const auto& one = static_cast<const CReformatActionText&>(*m.Actions()[0]);
    EXPECT_EQ(one.row, -3);  // signed 16-bit
    EXPECT_EQ(one.GetAttribute(), 0x0702u);
    EXPECT_EQ(one.GetSizeMode(), 0);
    const auto& two = static_cast<const CReformatActionText&>(*m.Actions()[1]);
    EXPECT_EQ(two.GetSizeMode(), 1);
    EXPECT_EQ(two.GetCellCount(), 8);
    const auto& three = static_cast<const CReformatActionText&>(*m.Actions()[2]);
    EXPECT_TRUE(three.IsVariable());
    EXPECT_EQ(three.GetText(), "Name");
    EXPECT_EQ(three.GetSizeMode(), 2);
    const auto& copy1 = static_cast<const CReformatActionCopyRegion&>(*m.Actions()[3]);
    EXPECT_EQ(copy1.options, 0u);
    EXPECT_EQ(copy1.size_mode, 0);
    const auto& copy3 = static_cast<const CReformatActionCopyRegion&>(*m.Actions()[5]);
    EXPECT_EQ(copy3.source_row, -1);
    EXPECT_EQ(copy3.options, 1u);
    EXPECT_EQ(copy3.attribute, 0x0706u);
    EXPECT_EQ(copy3.size_mode, 2);
    EXPECT_EQ(m.Actions()[6]->Describe(), u"Field at Row 9, Column 10:  Initial value \"init\"");

    ASSERT_TRUE(g.supporting);
    ASSERT_EQ(g.supporting->Items().size(), 11u);
    const auto& stt2 = static_cast<const CSupportActionSpeechToText&>(*g.supporting->Items()[6]);
    EXPECT_EQ(stt2.verify, 1);
    EXPECT_EQ(stt2.affirmative, u"yes");
    EXPECT_EQ(stt2.answer_timeout_seconds, 9);
    const auto& stt4 = static_cast<const CSupportActionSpeechToText&>(*g.supporting->Items()[8]);
    EXPECT_EQ(stt4.script.name, "Run");
    EXPECT_EQ(stt4.script.parameters, "p");
    const auto& script1 = static_cast<const CSupportActionScript&>(*g.supporting->Items()[9]);
    EXPECT_EQ(script1.script.name, "Script");
    EXPECT_EQ(script1.script.arguments, "args");
    ASSERT_TRUE(g.closing);
    EXPECT_EQ(static_cast<const CClosingActionScript&>(*g.closing->Items()[1]).wait_timeout_ms, 1500u);
    ASSERT_TRUE(g.results);
    EXPECT_EQ(static_cast<const CSpeechToTextResultToAction&>(*g.results->Items()[0]).action, u"action:enter");

    const CScreenGroup& g2 = *d.groups[1];
    ASSERT_TRUE(g2.modifications);
    EXPECT_EQ(g2.modifications->m_nFontSize, 0);
    ASSERT_TRUE(g2.tests);
    EXPECT_EQ(g2.tests->Tests().size(), 2u);  // the second block appended
    ASSERT_TRUE(d.global);
    // The image gives the global group only result mappings, so its tests pointer must stay null
    // rather than become an empty list.
    EXPECT_FALSE(d.global->tests);
    ASSERT_TRUE(d.global->results);
    EXPECT_EQ(static_cast<const CSpeechToTextResultToAction&>(*d.global->results->Items()[0]).result, u"help");
}

TEST_F(ReformatFileTest, SaveWritesTheLayoutByHand) {
    ReformatDefinitions d;
    auto group = std::make_unique<CScreenGroup>();
    group->name = u"Odd";
    group->tests = std::make_unique<CVerifyScreenTestList>();
    // Height and width are left unset; the expected bytes have 1 and 1 for them, which pins the
    // defaults of a new cursor test.
    auto cursor = std::make_unique<CVerifyScreenTestCursor>(group->tests.get());
    cursor->row = 2;
    cursor->column = 3;
    group->tests->Append(std::move(cursor));
    group->modifications = std::make_unique<CScreenModifications>(5, 10, 0);
    group->modifications->m_nBackgroundColour = 3;
    auto text = std::make_unique<CReformatActionText>(nullptr);
    text->row = -1;
    text->column = 2;
    text->SetFixedText("abc", 0x0701, 0);
    group->modifications->Append(std::move(text));
    group->modifications->AddCopyRegion(1, 2, 3, 4, 5, 6, 2, 0x0702, 1);
    d.groups.push_back(std::move(group));

    // Spelled out by hand instead of being read back, so a mistake that reader and writer share
    // would still show.
    Bytes f;
    f.w(0xFFF0);
    // The empty comment is written too, as an empty string, rather than left out.
    f.w(0xFF81).w(1).s("Odd").s("").w(0xFF82);
    f.w(0xFFD1).w(1).w(1).w(0xFFD7).w(1).w(2).w(3).w(1).w(1).w(0xFFD8).w(0xFFD2);
    f.w(0xFFE1).w(3).w(5).w(10).w(0).w(2);
    // Fixed text is written as version 2, without the variable flag. Row -1 becomes 0xFFFF, and
    // the 0 before the end tag is the size mode.
    f.w(0xFFE3).w(2).w(0xFFFF).w(2).s("abc").d(0x0701).w(0).w(0xFFE4);
    // The arguments of AddCopyRegion appear in the order given: six numbers, then options 2,
    // attribute 0x0702 and size mode 1.
    f.w(0xFFE5).w(3).w(1).w(2).w(3).w(4).w(5).w(6).d(2).d(0x0702).w(1).w(0xFFE6);
    f.b(3).w(0xFFE2);
    f.w(0);
    EXPECT_EQ(Save_reformatter_definitions(d), f.data);
}

TEST_F(ReformatFileTest, RoundTripThroughTheSaveOperations) {
    ReformatDefinitions first;
    ASSERT_TRUE(Read_reformatter_definitions(every_tag_and_version(), &first).complete);
    const std::string saved = Save_reformatter_definitions(first);
    ReformatDefinitions second;
    const ReformatReadResult r = Read_reformatter_definitions(saved, &second);
    ASSERT_TRUE(r.complete) << r.reason << " at " << r.failure_offset;
    ASSERT_EQ(second.groups.size(), first.groups.size());
    for (std::size_t i = 0; i < first.groups.size(); ++i) {
        SCOPED_TRACE(i);
        const CScreenGroup& a = *first.groups[i];
        const CScreenGroup& b = *second.groups[i];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.comment, b.comment);
        // Tests and modifications are dereferenced without a null check, which works because both
        // groups of the image have them.
        ASSERT_EQ(a.tests->Tests().size(), b.tests->Tests().size());
        for (std::size_t k = 0; k < a.tests->Tests().size(); ++k)
            EXPECT_TRUE(a.tests->Tests()[k]->IsEqual(*b.tests->Tests()[k])) << k;
        ASSERT_EQ(a.modifications->Actions().size(), b.modifications->Actions().size());
        for (std::size_t k = 0; k < a.modifications->Actions().size(); ++k)
            EXPECT_TRUE(a.modifications->Actions()[k]->IsEqual(*b.modifications->Actions()[k])) << k;
        EXPECT_EQ(a.modifications->m_nBackgroundColour, b.modifications->m_nBackgroundColour);
        // Pointers to members let one loop cover the three optional lists. Presence has to agree
        // on both sides before the contents are compared; the second group has none of the three,
        // so it takes the continue.
        for (auto list : {&CScreenGroup::supporting, &CScreenGroup::closing, &CScreenGroup::results}) {
            ASSERT_EQ(!(a.*list), !(b.*list));
            if (!(a.*list)) continue;
            ASSERT_EQ((a.*list)->Items().size(), (b.*list)->Items().size());
            for (std::size_t k = 0; k < (a.*list)->Items().size(); ++k)
                EXPECT_TRUE((a.*list)->Items()[k]->IsEqual(*(b.*list)->Items()[k])) << k;
        }
    }
    ASSERT_TRUE(second.global && second.global->results);
    // What the writer writes once, it writes again the same.
    EXPECT_EQ(Save_reformatter_definitions(second), saved);
}

TEST_F(ReformatFileTest, EveryProperPrefixIsRefusedCleanly) {
    const std::string image = every_tag_and_version();
    // Runs from the empty image up to one byte short of the whole, so the last prefix is cut in
    // the middle of the end tag.
    for (std::size_t n = 0; n < image.size(); ++n) {
        SCOPED_TRACE(n);
        ReformatDefinitions d;
        // An exact-size heap copy, so the sanitizer sees any read past its end.
        std::vector<char> copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n));
        const ReformatReadResult r = Read_reformatter_definitions(std::string_view(copy.data(), n), &d);
        EXPECT_FALSE(r.complete);
        EXPECT_LE(d.groups.size(), 2u);
        // No group with a half-read block survives: every kept group's
        // blocks are whole, so the first group is kept only once complete.
        if (!d.groups.empty() && d.groups[0]->results) {
            // The mappings are the first group's last block and hold one item. If the list exists
            // at all, it has to be complete; a cut inside it must not leave it empty.
            EXPECT_EQ(d.groups[0]->results->Items().size(), 1u);
        }
    }
}

TEST_F(ReformatFileTest, DamageKeepsTheGroupsBeforeItAndDropsTheDamagedGroup) {
    // The good group has one test and one screen, the two parts the loop checks at its end to see
    // that damage further on left the group alone.
    const auto group_with_cursor = [](Bytes& f) {
        f.w(0xFFF0).w(0xFFD1).w(1).w(1).w(0xFFD7).w(1).w(0).w(0).w(1).w(1).w(0xFFD8).w(0xFFD2);
        f.w(0xFFE1).w(1).w(24).w(80).w(0).w(0xFFE2);
    };
    struct Case {
        const char* name;
        std::string tail;  // after one good group
        std::size_t groups;
        bool complete;
        const char* reason;
    };
    // Turns a builder lambda into the bytes it writes, which lets a table row describe its damage
    // inline.
    const auto tail = [](auto build) {
        Bytes f;
        build(f);
        return f.data;
    };
    // Several tails stop right at the offending number, such as the length 134 with no cells after
    // it. The expected reason then shows that the limit is checked before the data is asked for;
    // otherwise the refusal would be about the end of the data.
    const Case cases[] = {
        {"a file of only the end tag", tail([](Bytes&) {}), 1, true, ""},
        {"no end tag", "", 1, false, "ends without"},
        {"unknown top-level tag", tail([](Bytes& f) { f.w(0x1234); }), 1, false, "unknown tag"},
        {"name block in global mode", tail([](Bytes& f) { f.w(0xFF91).w(0xFF81).w(0).s("x").s("").w(0xFF82); }), 1,
         false, "global"},
        {"wrong block end tag drops the group",
         tail([](Bytes& f) { f.w(0xFFF0).w(0xFFD1).w(1).w(0).w(0xFFD3); }), 1, false, "end tag"},
        {"wrong item end tag", tail([](Bytes& f) { f.w(0xFFF0).w(0xFFD1).w(1).w(1).w(0xFF79).w(1).w(0xFF7B); }), 1,
         false, "end tag"},
        {"tests block of a newer version",
         tail([](Bytes& f) { f.w(0xFFF0).w(0xFFD1).w(2).w(0).w(0xFFD2); }), 1, false, "newer"},
        {"text test longer than 133 cells",
         tail([](Bytes& f) { f.w(0xFFF0).w(0xFFD1).w(1).w(1).w(0xFFD3).w(1).w(0).w(0).w(134); }), 1, false, "133"},
        {"text test with an unknown extra flag",
         tail([](Bytes& f) { f.w(0xFFF0).w(0xFFD1).w(1).w(1).w(0xFFD3).w(1).w(0).w(0).w(1).w('A').w(0).w(3); }), 1,
         false, "extra flag"},
        {"field test larger than 12 bytes",
         tail([](Bytes& f) { f.w(0xFFF0).w(0xFFD1).w(1).w(1).w(0xFFD5).w(1).w(13); }), 1, false, "12 bytes"},
        {"host profile name at its bound",
         tail([](Bytes& f) { f.w(0xFFF0).w(0xFFD1).w(1).w(1).w(0xFFD9).w(1).s(std::string(100, 'h')); }), 1, false,
         "longer than its field"},
        {"screen of 256 rows", tail([](Bytes& f) { f.w(0xFFF0).w(0xFFE1).w(1).w(256).w(80).w(0); }), 1, false,
         "255"},
        {"screen of 65535 columns", tail([](Bytes& f) { f.w(0xFFF0).w(0xFFE1).w(1).w(24).w(0xFFFF).w(0); }), 1,
         false, "255"},
        {"action count beyond the block", tail([](Bytes& f) { f.w(0xFFF0).w(0xFFE1).w(1).w(24).w(80).w(0xFFFF); }), 1,
         false, "count"},
        {"test count beyond the block", tail([](Bytes& f) { f.w(0xFFF0).w(0xFFD1).w(1).w(5000).w(0xFF79); }), 1,
         false, "count"},
        {"unknown action", tail([](Bytes& f) { f.w(0xFFF0).w(0xFFE1).w(1).w(24).w(80).w(1).w(0xFFE9).w(1).w(0); }), 1,
         false, "unknown"},
        {"text action of 1197 bytes",
         tail([](Bytes& f) {
             f.w(0xFFF0).w(0xFFE1).w(1).w(24).w(80).w(1).w(0xFFE3).w(1).w(0).w(0).s(std::string(1197, 'x'));
         }),
         1, false, "longer than its field"},
        {"unknown supporting item",
         tail([](Bytes& f) { f.w(0xFFF0).w(0xFFB1).w(1).w(1).w(0xFFBB).w(1).w(0xFFBC).w(0xFFB2); }), 1, false,
         "unknown"},
        {"damaged global group", tail([](Bytes& f) { f.w(0xFF91).w(0xFFA3).w(1).w(1).w(0xFFA3).w(2).w(0xFFA4).w(0xFFA4); }), 1, false,
         "newer"},
        {"a second good group, then damage in a third",
         tail([&](Bytes& f) {
             // The second group is whole and kept, giving two. The third has an item closed by
             // 0xFF7B where 0xFF7A belongs, so it's dropped without touching the others.
             group_with_cursor(f);
             f.w(0xFFF0).w(0xFFD1).w(1).w(1).w(0xFF79).w(1).w(0xFF7B);
         }),
         2, false, "end tag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearQueuedMessageBoxes();
        Bytes f;
        group_with_cursor(f);
        f.raw(c.tail);
        // Only the complete case gets the end tag here. The "no end tag" case has an empty tail,
        // so its image stops right after the good group.
        if (c.complete) f.w(0);
        ReformatDefinitions d;
        const ReformatReadResult r = Read_reformatter_definitions(f.data, &d);
        EXPECT_EQ(r.complete, c.complete);
        EXPECT_EQ(d.groups.size(), c.groups);
        // An empty expected reason is found at position 0 of any string, so this check passes by
        // itself for the complete case.
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        EXPECT_FALSE(d.global) << "a damaged global group is dropped";
        // The groups kept are whole: the first has its test and its screen.
        ASSERT_FALSE(d.groups.empty());
        EXPECT_TRUE(d.groups[0]->tests && d.groups[0]->modifications);
    }
}

TEST_F(ReformatFileTest, NewerVersionsShowTheFileErrorBox) {
    Bytes f;
    // The block has the known version 1, but the cursor test inside it says 2. The refusal
    // therefore comes from the item, and the box names the cursor and not the block.
    f.w(0xFFF0).w(0xFFD1).w(1).w(1).w(0xFFD7).w(2).w(0).w(0).w(0).w(0).w(0xFFD8).w(0xFFD2);
    ReformatDefinitions d;
    EXPECT_FALSE(Read_reformatter_definitions(f.data, &d).complete);
    const auto boxes = QueuedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"File Error");
    EXPECT_EQ(boxes[0].text, u"The verify cursor was created with a newer version of Screen Reformatter.\n"
                             u"You need an updated version of this application.");
}

TEST_F(ReformatFileTest, LoadShowsTheReadErrorBoxAndKeepsWhatWasRead) {
    // LoadReformatterFile fills definitions shared by the process, so they are reset here and
    // again at the end to keep other tests apart.
    Reset_reformatter_runtime();
    const std::string path = ::testing::TempDir() + "/REFORMAT.BIN";
    Bytes f;
    f.w(0xFFF0).w(0xFFD1).w(1).w(1).w(0xFF79).w(1).w(0xFF7A).w(0xFFD2);  // no end tag
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(out);
        std::fwrite(f.data.data(), 1, f.data.size(), out);
        std::fclose(out);
    }
    // Returns 1 although the data ends early: the one group was whole by then and is kept, and the
    // box reports that something may be lacking. A path that doesn't exist returns 0 instead.
    EXPECT_EQ(LoadReformatterFile(path), 1);
    EXPECT_EQ(Reformatter_definitions().groups.size(), 1u);
    const auto boxes = QueuedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Screen Reformatter Error");
    EXPECT_EQ(boxes[0].text, u"An error occurred while reading the file.  Some information may not have been loaded.");
    EXPECT_EQ(LoadReformatterFile(path + ".missing"), 0);
    Reset_reformatter_runtime();
    std::remove(path.c_str());
}

TEST_F(ReformatFileTest, RandomDamageNeverCrashesAndKeepsWholeGroups) {
    const std::string image = every_tag_and_version();
    // The fixed seed gives the same 3000 damaged images in each run, so a failing round can be
    // repeated.
    std::uint32_t seed = 0x5eed1234u;
    const auto next = [&seed] {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The lowest bits of
        // such a sequence repeat after short periods, so the shift discards eight of them before
        // the callers take remainders.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = image;
        const int flips = 1 + static_cast<int>(next() % 4);
        // Overwrites one to four bytes with random values. A value can equal the old one, or fall
        // inside a text, so a round may well leave a readable image; that is why r.complete isn't
        // checked.
        for (int i = 0; i < flips; ++i) damaged[next() % damaged.size()] = static_cast<char>(next());
        // About one round in four is also cut, to a length from 0 to one less than the full size.
        if (next() % 4 == 0) damaged.resize(next() % damaged.size());
        // Shrinking the string leaves its storage as large as before, so a read beyond the cut
        // would go unnoticed there. The copy has exactly the remaining size.
        std::vector<char> copy(damaged.begin(), damaged.end());
        ReformatDefinitions d;
        const ReformatReadResult r = Read_reformatter_definitions(std::string_view(copy.data(), copy.size()), &d);
        ASSERT_LE(r.failure_offset, copy.size());
        for (const auto& group : d.groups) {
            if (!group->modifications) continue;
            // Whatever the damage did to the sizes, a screen that was kept must lie within the
            // limits.
            ASSERT_LE(group->modifications->m_nRows, RF_MAX_SCREEN_ROWS);
            ASSERT_LE(group->modifications->m_nColumns, RF_MAX_SCREEN_COLUMNS);
        }
    }
    ClearQueuedMessageBoxes();
}

// What stands in REFORMAT.BIN's place but is no file it can read (a FIFO,
// a folder, a link to /dev/zero, a file over the size limit) is refused at
// once: a log line with the file and the reason, and the read error box.
TEST_F(ReformatFileTest, AFileThatCannotBeReadIsRefusedWithALogLineAndTheBox) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("reformat.log");
    SetLogSettings(3, 0xFFFFFFFF, log_file.c_str(), 1 << 20, 0);
    const std::string fifo = dir.file("fifo.bin");
    const std::string folder = dir.file("folder.bin");
    const std::string zero = dir.file("zero.bin");
    const std::string large = dir.file("large.bin");
    // Opening a FIFO for reading normally blocks until a writer appears, and this one never gets
    // any. A loader that didn't look at the file type first could hang the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // /dev/zero has no end, so reading it to the end would never finish. The link also shows that
    // the type is judged by the target, not by the link itself.
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    {
        FILE* out = std::fopen(large.c_str(), "wb");
        ASSERT_TRUE(out);
        // Extends the empty file to one byte over the limit without writing data, so the test
        // stays quick whatever the limit is.
        ASSERT_EQ(::ftruncate(::fileno(out), static_cast<off_t>(REFORMAT_FILE_MAX_SIZE + 1)), 0);
        std::fclose(out);
    }
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {fifo, "not a regular file"},
        {folder, "a folder, not a file"},
        {zero, "not a regular file"},
        {large, "larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ClearQueuedMessageBoxes();
        // Nothing was read, so the result is 0, unlike the file that merely ended early and
        // returned 1.
        EXPECT_EQ(LoadReformatterFile(c.path), 0);
        const auto boxes = QueuedMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, u"Screen Reformatter Error");
        // The box has the same caption for each of these, so the reason can only be told from the
        // log. The log grows from case to case, and the path in the searched text ties the line to
        // this case.
        EXPECT_NE(test_support::ReadFileBytes(log_file).find("REFORMAT.BIN: " + c.path + " refused: " + c.reason),
                  std::string::npos)
            << test_support::ReadFileBytes(log_file);
    }
    // A missing file is no reformatting, and nothing to say.
    ClearQueuedMessageBoxes();
    // The result is the same 0 as for a refused file; only the lack of a box tells the two apart.
    EXPECT_EQ(LoadReformatterFile(dir.file("missing.bin")), 0);
    EXPECT_TRUE(QueuedMessageBoxes().empty());
    // Log settings outlast the test, so logging is switched off before it ends instead of staying
    // pointed at a file in the temporary folder.
    SetLogSettings(LOG_LEVEL_OFF, 0xFFFFFFFF, "", 1024, 0);
}
