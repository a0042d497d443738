/*
 * Checks the keyed list and the graphic record built on it. Changes to the record go out as
 * numbered notices to its listeners in the order they were added, and the tests read them from one
 * shared text log. The cases cover which changes are told, what the record stores, and how
 * listeners come and go, including during a notice and when the record is destroyed.
 */
#include "terminal/session_graphic_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The log belongs to the test and is shared by several listeners, so it shows their order as well
// as the notices. Each entry is name, code and argument, such as "first 2 0".
struct RecordingListener : CGraphicListener {
    std::vector<std::string>* log;
    std::string name;
    RecordingListener(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    void OnGraphicEvent(int code, std::intptr_t argument) override {
        log->push_back(name + " " + std::to_string(code) + " " + std::to_string(argument));
    }
};

TEST(CollectionTest, KeyedListInOrder) {
    CCollection list;
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(list.First(), nullptr);
    ASSERT_TRUE(list.Add(10, &a));
    ASSERT_TRUE(list.Add(20, &b));
    ASSERT_TRUE(list.Add(30, &c));
    EXPECT_EQ(list.First(), &a);
    EXPECT_EQ(list.NextAfter(&a), &b);
    EXPECT_EQ(list.NextAfter(&c), nullptr);   // the last one
    int absent = 0;
    // An item that is not in the list gives the same null as the last item, so the result does not
    // tell the two apart.
    EXPECT_EQ(list.NextAfter(&absent), nullptr);

    void* removed = nullptr;
    EXPECT_TRUE(list.Remove(20, &removed));
    EXPECT_EQ(removed, &b);
    // With the middle node gone, the first must lead straight to the third.
    EXPECT_EQ(list.NextAfter(&a), &c);
    EXPECT_FALSE(list.Remove(20, nullptr));
    EXPECT_FALSE(list.Remove(-1, nullptr));  // the sentinel is never removed
    EXPECT_EQ(list.Count(), 2);
}

TEST(SessionGraphicInfoTest, FontChangesNotifyOnlyWhenTheFontDiffers) {
    std::vector<std::string> log;
    RecordingListener first(&log, "first"), second(&log, "second");
    CSessionGraphicInfo info;
    ASSERT_TRUE(info.AddListener(&first));
    ASSERT_TRUE(info.AddListener(&second));
    info.SetFont(7);
    // The same font again is no change and must add nothing to the log.
    info.SetFont(7);
    info.SetViewOrigin(3, 4);
    // Four entries from three calls: the first SetFont tells both listeners with code 0, the
    // second is silent, and the view origin tells both with code 2.
    EXPECT_EQ(log, (std::vector<std::string>{"first 0 0", "second 0 0", "first 2 0", "second 2 0"}));
    EXPECT_EQ(info.m_ViewColumn.value, 3);
    EXPECT_EQ(info.m_ViewRow.value, 4);
    EXPECT_TRUE(info.m_ViewRow.valid);

    ASSERT_TRUE(info.RemoveListener(&first));
    log.clear();
    // Going from 7 to 0 is a change like any other, so the remaining listener is told.
    info.SetFont(0);
    EXPECT_EQ(log, (std::vector<std::string>{"second 0 0"}));
}

TEST(SessionGraphicInfoTest, StartsEmptyAndStoresWhatTheScreenTellsIt) {
    CSessionGraphicInfo info;
    EXPECT_EQ(info.m_hScreenFont, 0u);
    EXPECT_FALSE(info.m_LeftMargin.valid);
    EXPECT_FALSE(info.m_VariablePitchFont.has_value());
    EXPECT_EQ(info.m_Listeners.First(), nullptr);

    info.SetMargins(5, 6);
    EXPECT_TRUE(info.m_LeftMargin.valid);
    EXPECT_EQ(info.m_TopMargin.value, 6);
    info.SetFrameRect({1, 2, 3, 4});
    EXPECT_EQ(info.m_FrameRect, (ScreenRect{1, 2, 3, 4}));
    ScreenTextMetrics metrics{18, 14, 4, 9, 9, true};
    info.SetTextMetrics(metrics);
    EXPECT_EQ(info.m_TextMetrics, metrics);

    ScreenFontDescription description;
    description.height = -16;
    description.width = 8;
    description.face = u"Courier New";
    info.MakeVariablePitchFont(description);
    EXPECT_EQ(info.m_FontDescription, description);
    ASSERT_TRUE(info.m_VariablePitchFont.has_value());
    EXPECT_TRUE(info.m_VariablePitchFont->variable_pitch);
    // The given description is kept with its width of 8; the variable-pitch one gets width 0,
    // which lets the font's own proportions set the widths.
    EXPECT_EQ(info.m_VariablePitchFont->width, 0);
    EXPECT_EQ(info.m_VariablePitchFont->face, u"Courier New");
}

TEST(SessionGraphicInfoTest, DestroyingARecordWithListenersRemovesEveryNode) {
    std::vector<std::string> log;
    RecordingListener a(&log, "a"), b(&log, "b");
    auto info = std::make_unique<CSessionGraphicInfo>();
    info->AddListener(&a);
    info->AddListener(&b);
    EXPECT_EQ(info->m_Listeners.Count(), 2);
    info.reset();  // under the leak checker, a node left behind fails the run
    // Destroying the record sends no last notice to its listeners.
    EXPECT_TRUE(log.empty());
}

// The first notice reaches both listeners, and the first of them removes itself during the call;
// the second notice reaches only the other. The walk must therefore not depend on the node of the
// listener it has just told.
TEST(SessionGraphicInfoTest, ListenerMayRemoveItselfWhileTold) {
    CSessionGraphicInfo info;
    std::vector<std::string> log;
    struct SelfRemoving : CGraphicListener {
        CSessionGraphicInfo* info;
        std::vector<std::string>* log;
        void OnGraphicEvent(int, std::intptr_t) override {
            log->push_back("self");
            info->RemoveListener(this);
        }
    } self;
    self.info = &info;
    self.log = &log;
    RecordingListener after(&log, "after");
    info.AddListener(&self);
    info.AddListener(&after);
    info.NotifyListeners(GRAPHIC_EVENT_FONT);
    info.NotifyListeners(GRAPHIC_EVENT_FONT);
    EXPECT_EQ(log, (std::vector<std::string>{"self", "after 0 0", "after 0 0"}));
}

}  // namespace
