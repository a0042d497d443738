// The form elements of a page: tab stops, the Tab and Shift+Tab order, the
// "same element" test, where a scan goes, and what the monitor sees.
#include "web/browser/form_navigation.h"

#include <gtest/gtest.h>

namespace {

// The source index also goes into the id inside outer_html, so two elements built with different
// indexes differ in both. The shared default parent puts radios of one name into one group. The
// checked flag is not written into the markup.
FormElement input(int source, const std::string& type, int tab = 0, const std::string& name = "",
                  bool checked = false, int parent = 1) {
    FormElement e;
    e.source_index = source;
    e.tag = "input";
    e.type = type;
    e.tab_index = tab;
    e.name = name;
    e.checked = checked;
    e.parent = parent;
    e.outer_html = "<input type=\"" + type + "\" name=\"" + name + "\" id=\"e" + std::to_string(source) + "\">";
    return e;
}

// Tab from each element in turn: the order visited.
std::vector<std::size_t> visit(const std::vector<FormElement>& elements, bool forward, std::size_t steps) {
    // The callback accepts every offer, so each landing becomes the start of the next step. The
    // first step starts from no active element, and the list ends early if there is no tab stop.
    // active points into elements, which must stay unchanged meanwhile.
    std::vector<std::size_t> order;
    const FormElement* active = nullptr;
    for (std::size_t i = 0; i < steps; ++i) {
        const auto next = MoveFocusInTabOrder(elements, active, forward, [](std::size_t) { return true; });
        if (!next) break;
        order.push_back(*next);
        active = &elements[*next];
    }
    return order;
}

TEST(FormNavigation, TabOrderKeys) {
    struct Row {
        int tab;
        int ordinal;
        std::int32_t key;
    };
    // The tab index fills the high 16 bits and the ordinal the low 16: index 5 with ordinal 2
    // gives 5 * 65536 + 2 = 327682. Zero and negative indexes share the high part -1, so -1 with
    // ordinal 7 gives -65536 + 7 = -65529. Indexes above 65279 are held at 65279, and ordinal
    // 0x10004 keeps its low half, 4.
    const Row rows[] = {
        {0, 0, -65536}, {0, 1, -65535}, {-1, 7, -65529}, {5, 2, (5 << 16) | 2},
        {65279, 3, (65279 << 16) | 3}, {65280, 3, (65279 << 16) | 3}, {70000, 0x10004, (65279 << 16) | 4},
    };
    for (const Row& r : rows) EXPECT_EQ(MakeTabOrderKey(r.tab, r.ordinal).sort_key, r.key) << r.tab << "," << r.ordinal;
}

TEST(FormNavigation, TabVisitsByTabIndexThenWraps) {
    // Tab indexes 0, 0, 5, 2: first, second, fourth, third, then the first again.
    const std::vector<FormElement> e = {input(10, "text", 0), input(11, "text", 0), input(12, "text", 5),
                                        input(13, "text", 2)};
    EXPECT_EQ(visit(e, true, 5), (std::vector<std::size_t>{0, 1, 3, 2, 0}));
    // With no active element, Shift+Tab starts at the last stop, the one with tab index 5, and
    // wraps back to it after the first.
    EXPECT_EQ(visit(e, false, 5), (std::vector<std::size_t>{2, 3, 1, 0, 2}));
}

TEST(FormNavigation, NegativeTabIndexAndRadioGroups) {
    std::vector<FormElement> e = {input(1, "text", -1), input(2, "radio", 0, "g"), input(3, "radio", 0, "g"),
                                  input(4, "radio", 0, "g"), input(5, "password")};
    EXPECT_FALSE(IsTabStop(e, 0));
    // While no radio of the group is checked, its first one stands for the whole group, so Tab
    // reaches the group once and goes on to the password field.
    EXPECT_TRUE(IsTabStop(e, 1));
    EXPECT_FALSE(IsTabStop(e, 2));
    EXPECT_FALSE(IsTabStop(e, 3));
    EXPECT_EQ(visit(e, true, 3), (std::vector<std::size_t>{1, 4, 1}));
    // Checking a radio moves the group's single stop to it, away from the first.
    e[2].checked = true;
    EXPECT_FALSE(IsTabStop(e, 1));
    EXPECT_TRUE(IsTabStop(e, 2));
    EXPECT_FALSE(IsTabStop(e, 3));
    // Another parent's radio of the same name is its own group.
    e[3].parent = 2;
    EXPECT_TRUE(IsTabStop(e, 3));
    FormElement unreadable = input(9, "text");
    // The tab index itself is still 0, which would make a stop, so the refusal comes from this
    // flag alone.
    unreadable.tab_index_readable = false;
    EXPECT_FALSE(IsTabStop({unreadable}, 0));
}

TEST(FormNavigation, FailedFocusMovesOnAtMostAHundredSteps) {
    const std::vector<FormElement> e = {input(1, "text"), input(2, "text"), input(3, "text")};
    int tries = 0;
    // The second refuses: Tab from the first lands on the third.
    auto next = MoveFocusInTabOrder(e, &e[0], true, [&](std::size_t i) {
        ++tries;
        return i != 1;
    });
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, 2u);
    // One call for the refused element 1 and one for the accepted element 2.
    EXPECT_EQ(tries, 2);
    tries = 0;
    next = MoveFocusInTabOrder(e, &e[0], true, [&](std::size_t) {
        ++tries;
        return false;
    });
    // When every offer is refused the scan ends without a result instead of circling forever. 100
    // steps over three elements are 33 full rounds with 66 offers, and step 100 lands on element 1
    // for offer 67.
    EXPECT_FALSE(next);
    // The start itself is never offered: 100 steps, two of three elements offered each round.
    EXPECT_EQ(tries, 67);
}

TEST(FormNavigation, SameElement) {
    FormElement a = input(4, "text");
    // A copy at another address: the test compares contents, not pointers.
    FormElement b = a;
    FormElement moved = a;
    moved.source_index = 5;
    FormElement changed = a;
    // One added blank is enough to make it another element, even with the same source index.
    changed.outer_html += " ";
    struct Row {
        const FormElement* x;
        const FormElement* y;
        bool same;
    };
    // Two null pointers count as the same, while null against an element does not, in either
    // order.
    const Row rows[] = {{nullptr, nullptr, true}, {&a, nullptr, false}, {nullptr, &a, false}, {&a, &a, true},
                        {&a, &b, true},           {&a, &moved, false}, {&a, &changed, false}};
    for (const Row& r : rows) EXPECT_EQ(IsSameElement(r.x, r.y), r.same);
}

TEST(FormNavigation, ScanGoesToTheNextTextField) {
    FormElement button;
    button.tag = "input";
    button.type = "button";
    button.source_index = 3;
    button.outer_html = "<input type=\"button\">";
    FormElement area;
    area.tag = "textarea";
    area.source_index = 9;
    const std::vector<FormElement> e = {input(1, "text"), input(2, "checkbox"), button, input(4, "radio"), area};
    // The search begins after the given element, passes over the radio and accepts the textarea.
    // From the last element, or from none, it comes to index 0.
    EXPECT_EQ(NextTextField(e, &e[2]), 4u);
    EXPECT_EQ(NextTextField(e, &e[4]), 0u);
    EXPECT_EQ(NextTextField(e, nullptr), 0u);
    EXPECT_FALSE(NextTextField({button}, &button));
    // The flag chooses between appending to the old text and replacing it.
    EXPECT_EQ(ElementTextAfterInsert("12", "34", true), "1234");
    EXPECT_EQ(ElementTextAfterInsert("12", "34", false), "34");
    // Uncut, the text would have 4998 + 2 = 5000 characters.
    EXPECT_EQ(ElementTextAfterInsert(std::string(4998, 'x'), "yz", true).size(), ELEMENT_TEXT_MAX);
}

TEST(FormNavigation, MonitorSeesNoPassword) {
    FormElement pw = input(1, "password");
    pw.value = "s3cret";
    // Mixed case and an unquoted type must not keep the value from being blanked. The quotes stay
    // and only what is between them goes.
    pw.outer_html = "<INPUT Type=password value=\"s3cret\" name=pw>";
    EXPECT_EQ(MonitorElementValue(pw), "******");
    EXPECT_EQ(ElementStartTag(pw), "<INPUT Type=password value=\"\" name=pw>");
    // Blanks around the '=' and a value without quotes: everything up to the '>' is removed.
    pw.outer_html = "<input type=password VALUE = s3cret>";
    EXPECT_EQ(ElementStartTag(pw), "<input type=password VALUE = >");
    FormElement text = input(2, "text");
    text.value = "open";
    // The start tag ends at its own '>', so the following <b> is dropped, and a text field keeps
    // its value.
    text.outer_html = "<input value=\"open\"><b>";
    EXPECT_EQ(MonitorElementValue(text), "open");
    EXPECT_EQ(ElementStartTag(text), "<input value=\"open\">");
    // A checkbox reports its checked state, not its value, which is unset here.
    FormElement box = input(3, "checkbox", 0, "", true);
    EXPECT_EQ(MonitorElementValue(box), "1");
}

}  // namespace

namespace {

TEST(FormNavigation, ElementsFoundByTheirStartTag) {
    FormElement qty = input(1, "text", 0, "qty");
    qty.outer_html = "<input type=\"text\" name=\"qty\" value=\"5\" maxlength=4>";
    FormElement other = input(2, "text", 0, "qty");
    other.outer_html = "<input type=\"text\" name=\"qty\" value=\"7\">";
    // Same tag and name as the first element, so the frame path has to tell them apart.
    other.frame_path = "S0";
    FormElement area;
    area.tag = "textarea";
    area.outer_html = "<TEXTAREA name=notes rows=3></textarea>";
    const std::vector<FormElement> e = {qty, other, area};
    // Letter case and quotes do not matter when tags are compared.
    EXPECT_EQ(FindElementByTag(e, "", "<INPUT TYPE=TEXT NAME=QTY VALUE=5 MAXLENGTH=4>"), 0u);
    // The value changed since: found without values.
    EXPECT_EQ(FindElementByTag(e, "", "<input type=text name=qty value=9 maxlength=4>"), 0u);
    // The result is an index into the whole list, not a position within the frame.
    EXPECT_EQ(FindElementByTag(e, "S0", "<input type=text name=qty value=7>"), 1u);
    EXPECT_EQ(FindElementByTag(e, "", "<textarea name=notes rows=3>"), 2u);
    // Only the value attribute may differ: rows=4 against rows=3 is no match.
    EXPECT_FALSE(FindElementByTag(e, "", "<textarea name=notes rows=4>"));
    EXPECT_FALSE(FindElementByTag(e, "", "<input type=text name=other>"));
    EXPECT_FALSE(FindElementByTag(e, "S1", "<input type=text name=qty value=7>"));
    // An empty tag finds nothing rather than the first element.
    EXPECT_FALSE(FindElementByTag(e, "", ""));
}

}  // namespace
