// The Archive program's decisions without its windows: which box reports
// which outcome, and how the selection dialog's boxes become a selection.
#include "archive/app/archive_app.h"
#include "archive/app/archive_dialogs.h"
#include "platform/message_box.h"

#include <gtest/gtest.h>

namespace {

// Caption 102 goes with the information icon and 103 with the warning icon. A cancelled run
// reports zeros in all three fields.
TEST(ArchiveApp, EachOutcomeHasItsBox) {
    const struct {
        ArchiveOutcome outcome;
        UINT caption, text, icon;
    } cases[] = {
        {ArchiveOutcome::exported, 102, 105, MB_ICONINFORMATION},
        {ArchiveOutcome::export_failed, 103, 104, MB_ICONWARNING},
        {ArchiveOutcome::restored, 102, 111, MB_ICONINFORMATION},
        {ArchiveOutcome::restore_failed, 103, 110, MB_ICONWARNING},
        {ArchiveOutcome::other_version, 103, 109, MB_ICONWARNING},
        {ArchiveOutcome::not_an_archive, 103, 108, MB_ICONWARNING},
        {ArchiveOutcome::cancelled, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const ArchiveReport r = ReportForOutcome(c.outcome);
        // The outcome's number is added to each message because the loop has nothing else to tell
        // which row failed.
        EXPECT_EQ(r.caption, c.caption) << static_cast<int>(c.outcome);
        EXPECT_EQ(r.text, c.text) << static_cast<int>(c.outcome);
        EXPECT_EQ(r.icon, c.icon) << static_cast<int>(c.outcome);
    }
}

TEST(ArchiveApp, EveryRunStartsFromTheDefaultSelection) {
    // The global selection is spoiled first, so the test can't pass on its initial contents
    // without the reset doing anything.
    ExportSelection[0] = 7;
    ExportSelection[1] = ARCHIVE_SELECTION_END;
    ResetExportSelection();
    const DWORD expected[] = {0, 1, 2, 3, 6, ARCHIVE_SELECTION_END};
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(ExportSelection[i], expected[i]) << i;
}

TEST(ArchiveApp, CheckedBoxesBecomeTheSelectionInCategoryOrder) {
    // One element more than there are categories, for the end number when every box is checked.
    DWORD selection[ARCHIVE_CATEGORY_COUNT + 1] = {0, 1, 2, 3, 6, ARCHIVE_SELECTION_END};
    const BOOL none[ARCHIVE_CATEGORY_COUNT] = {};
    EXPECT_FALSE(BuildExportSelection(none, selection));
    EXPECT_EQ(selection[4], 6u) << "nothing checked leaves the selection as it was";
    // Boxes 1 and 7 give 1, 7, end. The old 3 and 6 stay behind the end number at indexes 3 and 4,
    // which is why category 6 must be reported as not selected below.
    const BOOL some[ARCHIVE_CATEGORY_COUNT] = {FALSE, TRUE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE};
    ASSERT_TRUE(BuildExportSelection(some, selection));
    EXPECT_EQ(selection[0], 1u);
    EXPECT_EQ(selection[1], 7u);
    EXPECT_EQ(selection[2], ARCHIVE_SELECTION_END);
    EXPECT_TRUE(ArchiveCategoryInSelection(7, selection));
    EXPECT_FALSE(ArchiveCategoryInSelection(6, selection)) << "the old entries after the end number do not count";
    const BOOL all[ARCHIVE_CATEGORY_COUNT] = {TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE};
    ASSERT_TRUE(BuildExportSelection(all, selection));
    // With all boxes checked the end number lands in the very last element.
    EXPECT_EQ(selection[ARCHIVE_CATEGORY_COUNT], ARCHIVE_SELECTION_END);
}

}  // namespace
