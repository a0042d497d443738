// The script groups tree on the offscreen tree view of the Edit Scripts
// dialog template: building from records, the records written back (as text
// lines "path|script|expanded"), the group name checks, put and move of
// scripts and groups, deleting groups with and without scripts, the merge
// of imported groups with a name conflict, and items that outlive their
// script record.

#include "script_editor/ui/script_group_tree.h"

#include "dialog_steps.h"
#include "foundation_ui_test_support.h"
#include "script/script_authoring_services.h"
#include "script/script_store.h"
#include "script_editor/script_editor_entries.h"
#include "script_editor/ui/script_editor_ui.h"

namespace {

using namespace dialog_steps;

// Passed to CreateDialogParam together with GetResourceModule(). If the module has no dialog of
// this number, SetUp stops at its first ASSERT and the test body does not run.
constexpr UINT EDIT_SCRIPTS_TEMPLATE = 294;
constexpr int TREE = 1392;

// TRUE on WM_INITDIALOG lets the dialog manager set the focus, and FALSE leaves other messages to
// its default handling. No Edit Scripts handler runs, so the tests call the tree functions
// themselves.
INT_PTR idle_proc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

// Makes one group record on the heap: attributes[0] tells a script from a group, attributes[1]
// holds the expanded state. The path uses '\' between levels. The link to the next record is set
// by the caller.
ScriptGroupEntry* record(const std::string& path, bool script, bool expanded) {
    auto* e = new ScriptGroupEntry();
    e->text = path;
    e->attributes[0] = script ? 1 : 0;
    e->attributes[1] = expanded ? 1 : 0;
    return e;
}

// Each test gets its own dialog and goes from records to tree with groups() and Init_group_tree,
// then from tree back to records with saved(). Comparing text lines checks both directions at
// once.
class GroupTree : public ::testing::Test {
protected:
    // The resource module has to be ready before GetResourceModule() is used for the dialog. A
    // failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        uitest::ensure_resource_module();
        Reset_script_store();
        Reset_group_trees();
        dialog_ = CreateDialogParam(GetResourceModule(), EDIT_SCRIPTS_TEMPLATE, nullptr, idle_proc, 0);
        ASSERT_NE(dialog_, nullptr);
        tree_ = GetDlgItem(dialog_, TREE);
        ASSERT_NE(tree_, nullptr);
    }
    // Box interceptors may refer to locals of the test that has just ended, so the interceptor
    // goes first. IsWindow covers a SetUp that failed before there was a dialog.
    void TearDown() override {
        SetBoxInterceptor(nullptr);
        if (IsWindow(dialog_)) DestroyWindow(dialog_);
        Reset_group_trees();
        Reset_script_store();
        uitest::drain();
    }
    // Scripts are loaded in the order given (the first at the head).
    void load(std::initializer_list<const char*> names) {
        // A second call adds behind the scripts already loaded, which the merge test uses to bring
        // in Ship2 later.
        for (const char* n : names) Append_script_to_list(New_named_script(Utf8ToUtf16(n)));
    }
    // Links the records in the order given and hands the list to the store. The test neither frees
    // nor reuses them afterwards.
    void groups(std::initializer_list<ScriptGroupEntry*> records) {
        ScriptGroupEntry* list = nullptr;
        // Points at the link to be filled next: first the list head, then the next field of the
        // record just added. With no records the list stays null.
        ScriptGroupEntry** tail = &list;
        for (ScriptGroupEntry* r : records) {
            *tail = r;
            tail = &r->next;
        }
        Replace_script_groups(list);
    }
    // Writes the tree into the store and then reads the store's list. This has a side effect: the
    // records set by groups() are replaced, so a test that still needs them must set them again.
    std::vector<std::string> saved() {
        Save_group_tree();
        std::vector<std::string> out;
        for (const ScriptGroupEntry* e = Script_store().group_list; e; e = e->next)
            out.push_back(e->text + "|" + std::to_string(e->attributes[0]) + "|" + std::to_string(e->attributes[1]));
        return out;
    }
    // Walks down one path part at a time. For "Main\A\Pick" the parts start at 0, 5 and 7. Returns
    // null as soon as a part has no item at its level.
    HTREEITEM find(const std::string& path) {
        HTREEITEM item = nullptr;
        std::size_t start = 0;
        for (;;) {
            const std::size_t at = path.find('\\', start);
            const std::u16string part = Utf8ToUtf16(path.substr(start, at == std::string::npos ? std::string::npos : at - start));
            // There is no parent item on the first pass, so the search begins at the root items;
            // later passes begin at the first child of the item just matched.
            HTREEITEM c = reinterpret_cast<HTREEITEM>(SendMessage(tree_, TVM_GETNEXTITEM, item ? TVGN_CHILD : TVGN_ROOT,
                                                                  reinterpret_cast<LPARAM>(item)));
            // Compares the whole text of each sibling, with case, and stops at the first match.
            while (c && Group_tree_item_text(c) != part)
                c = reinterpret_cast<HTREEITEM>(SendMessage(tree_, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(c)));
            if (!c) return nullptr;
            item = c;
            // The return must come before start is moved on: npos + 1 wraps to 0 and would begin
            // the path again.
            if (at == std::string::npos) return item;
            start = at + 1;
        }
    }
    // The caret on the first item; the others marked as a multiple selection.
    void select(std::initializer_list<const char*> paths) {
        bool first = true;
        for (const char* p : paths) {
            const HTREEITEM item = find(p);
            // An ASSERT in a helper leaves only the helper. The test goes on with whatever was
            // selected so far, and the failure names the path.
            ASSERT_NE(item, nullptr) << p;
            if (first) {
                SendMessage(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
                first = false;
            } else {
                // Only the fields named by mask are read, so the rest of the structure may stay
                // unset. The stateMask limits the change to the selected bit and leaves the
                // expanded state alone.
                TVITEM tv;
                tv.mask = TVIF_STATE;
                tv.hItem = item;
                tv.state = TVIS_SELECTED;
                tv.stateMask = TVIS_SELECTED;
                SendMessage(tree_, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&tv));
            }
        }
    }
    HWND dialog_ = nullptr;
    // A child of dialog_, so it is destroyed with it and needs no cleanup of its own.
    HWND tree_ = nullptr;
};

// All cases build into the same tree control, so the expected lines also check that
// Init_group_tree keeps no items of the case before.
TEST_F(GroupTree, BuildingFromRecords) {
    // One character past the longest group name; exactly_50 is the longest one that is accepted.
    const std::string long_name(51, 'x');
    const std::string exactly_50(50, 'y');
    // Grows by 41 characters a round, from 4 to 250 after six rounds and 291 after seven. Each
    // part is only 40 long, so the total length alone is what rules the path out.
    std::string over_260 = "Main";
    while (over_260.size() <= 260) over_260 += "\\" + std::string(40, 'z');
    const struct {
        const char* name;
        std::vector<std::tuple<std::string, bool, bool>> records;
        // Scripts without a usable record appear under Main, as Alpha does. A group that is only
        // implied by a script's path, as Other is, gets a line of its own.
        std::vector<std::string> expected;
    } cases[] = {
        {"no records: Main holds every script", {}, {"Main|0|1", "Main\\Alpha|1|0", "Main\\Pick|1|0"}},
        {"a script in a group under Main",
         {{"Main\\A", false, true}, {"Main\\A\\Pick", true, false}},
         {"Main|0|1", "Main\\A|0|1", "Main\\A\\Pick|1|0", "Main\\Alpha|1|0"}},
        {"a record of a script that is gone is dropped",
         {{"Main\\Gone", true, false}, {"Other\\Pick", true, false}},
         // Every insertion expands the new item's parent.
         {"Main|0|1", "Main\\Alpha|1|0", "Other|0|1", "Other\\Pick|1|0"}},
        {"paths no group can have are dropped",
         {{"Main\\\\Pick", true, false}, {"Main\\" + long_name, false, false}, {over_260, false, false},
          {"\\Lead", false, false}, {"Main\\" + exactly_50, false, false}},
         {"Main|0|1", "Main\\Alpha|1|0", "Main\\Pick|1|0", "Main\\" + exactly_50 + "|0|0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_script_store();
        // Loaded out of alphabetical order, so the expected Alpha before Pick comes from the
        // sorting in the tree and not from the script list.
        load({"Pick", "Alpha"});
        ScriptGroupEntry* list = nullptr;
        ScriptGroupEntry** tail = &list;
        for (const auto& [path, script, expanded] : c.records) {
            *tail = record(path, script, expanded);
            tail = &(*tail)->next;
        }
        Replace_script_groups(list);
        // With no script given to select, the caret ends on Main, which the checks below confirm.
        Init_group_tree(dialog_, tree_, nullptr);
        EXPECT_EQ(saved(), c.expected);
        EXPECT_TRUE(Script_group_selected());
        EXPECT_EQ(Group_tree_item_text(reinterpret_cast<HTREEITEM>(SendMessage(tree_, TVM_GETNEXTITEM, TVGN_CARET, 0))),
                  u"Main");
    }
    // A trailing separator leaves an empty last part, which no group can have as its name.
    EXPECT_FALSE(Group_path_acceptable(u"Main\\"));
    EXPECT_TRUE(Group_path_acceptable(u"Main"));
}

TEST_F(GroupTree, AddGroupChecksTheName) {
    load({"Pick"});
    groups({record("Main\\A", false, true)});
    Init_group_tree(dialog_, tree_, nullptr);
    // The selected group becomes the parent of the group that the dialog adds.
    select({"Main\\A"});
    uitest::BoxRecorder boxes;
    Steps steps;
    const std::u16string fifty(50, u'n');
    // The step is queued before the dialog opens and runs inside it. Each refused name leaves the
    // dialog open, so one step can try all three and then type a valid one.
    steps.then([&](HWND d) {
        picture(d, "group_name_dialog_335.png");
        EXPECT_FALSE(IsDlgButtonChecked(d, group_ids::AT_ROOT));
        // Too long, empty, and with a separator. The order matches the three box texts checked
        // below.
        for (const std::u16string& bad : {std::u16string(51, u'n'), std::u16string(), std::u16string(u"a\\b")}) {
            type_text(d, group_ids::NAME, bad);
            command(d, IDOK);
        }
        type_text(d, group_ids::NAME, fifty);
        command(d, IDOK);
    });
    // The last argument chooses the mode: false adds a group under the selection, true renames the
    // selected group.
    ASSERT_TRUE(Show_group_name_dialog(dialog_, false));
    ASSERT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(U(boxes.boxes[0].text), "The group name is too long (51). The maximum length is 50 characters.");
    EXPECT_EQ(U(boxes.boxes[1].text), "The group name cannot be empty.");
    EXPECT_EQ(U(boxes.boxes[2].text), "The group name cannot contain the '\\' character.");
    for (const auto& b : boxes.boxes) EXPECT_EQ(U(b.caption), "Add Group");
    // The same name again under the same group changes nothing.
    steps.then([&](HWND d) {
        type_text(d, group_ids::NAME, fifty);
        command(d, IDOK);
    });
    // Picks A again so that the name is tried under the same parent as before.
    select({"Main\\A"});
    ASSERT_TRUE(Show_group_name_dialog(dialog_, false));
    EXPECT_EQ(saved(), (std::vector<std::string>{"Main|0|1", "Main\\A|0|1", "Main\\A\\" + U(fifty) + "|0|1",
                                                 "Main\\Pick|1|0"}));
    // Renaming re-sorts the siblings.
    select({"Main\\A"});
    steps.then([&](HWND d) {
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, group_ids::AT_ROOT)));
        type_text(d, group_ids::NAME, u"Zulu");
        command(d, IDOK);
    });
    ASSERT_TRUE(Show_group_name_dialog(dialog_, true));
    // Pick comes before Zulu, so scripts and groups are sorted together by name. The subgroup
    // moves along with its renamed parent.
    EXPECT_EQ(saved(), (std::vector<std::string>{"Main|0|1", "Main\\Pick|1|0", "Main\\Zulu|0|1",
                                                 "Main\\Zulu\\" + U(fifty) + "|0|1"}));
    EXPECT_TRUE(steps.unexpected.empty());
}

TEST_F(GroupTree, PutAndMoveScriptsAndGroups) {
    load({"Pick", "Ship"});
    groups({record("Main\\A", false, true), record("Main\\A\\Pick", true, false), record("Main\\B", false, true),
            record("Main\\B\\Ship", true, false)});
    Init_group_tree(dialog_, tree_, nullptr);
    uitest::BoxRecorder boxes;
    Steps steps;
    // Move Pick from A, its only group, into B: nothing is asked.
    select({"Main\\A\\Pick"});
    steps.then([&](HWND d) {
        picture(d, "put_dialog_336.png");
        EXPECT_EQ(U(GetWindowText(d)), "Move Script");
        // Groups below Main are indented by four spaces. The rows are Main, A and B, so index 2
        // picks B.
        EXPECT_EQ(lines_of(d, group_ids::TARGETS), (std::vector<std::string>{"Main", "    A", "    B"}));
        SendDlgItemMessage(d, group_ids::TARGETS, LB_SETCURSEL, 2, 0);
        command(d, IDOK);
    });
    // The second argument chooses put (true) or move (false), the third a script (true) or a group
    // (false). The window titles in the steps confirm this.
    ASSERT_TRUE(Show_put_dialog(dialog_, false, true));
    EXPECT_TRUE(boxes.boxes.empty());
    // A stays as an empty group after its only script has left.
    EXPECT_EQ(saved(), (std::vector<std::string>{"Main|0|1", "Main\\A|0|1", "Main\\B|0|1", "Main\\B\\Pick|1|0",
                                                 "Main\\B\\Ship|1|0"}));
    // Put (copy) Ship into A as well.
    select({"Main\\B\\Ship"});
    steps.then([&](HWND d) {
        EXPECT_EQ(U(GetWindowText(d)), "Put Script");
        SendDlgItemMessage(d, group_ids::TARGETS, LB_SETCURSEL, 1, 0);
        command(d, IDOK);
    });
    ASSERT_TRUE(Show_put_dialog(dialog_, true, true));
    // Ship now stands in two groups, so one script can have several records.
    EXPECT_EQ(saved(), (std::vector<std::string>{"Main|0|1", "Main\\A|0|1", "Main\\A\\Ship|1|0", "Main\\B|0|1",
                                                 "Main\\B\\Pick|1|0", "Main\\B\\Ship|1|0"}));
    // Move group A into B: the targets leave out A itself and its parent.
    select({"Main\\A"});
    steps.then([&](HWND d) {
        EXPECT_EQ(U(GetWindowText(d)), "Move Group");
        // B keeps its indent although Main is not listed, and it is now row 0.
        EXPECT_EQ(lines_of(d, group_ids::TARGETS), (std::vector<std::string>{"    B"}));
        SendDlgItemMessage(d, group_ids::TARGETS, LB_SETCURSEL, 0, 0);
        command(d, IDOK);
    });
    ASSERT_TRUE(Show_put_dialog(dialog_, false, false));
    EXPECT_EQ(saved(), (std::vector<std::string>{"Main|0|1", "Main\\B|0|1", "Main\\B\\A|0|1", "Main\\B\\A\\Ship|1|0",
                                                 "Main\\B\\Pick|1|0", "Main\\B\\Ship|1|0"}));
    std::vector<HTREEITEM> targets;
    // All other groups lie below Main, and a group cannot be moved into its own subtree, so
    // nothing is left to offer.
    Get_target_groups(find("Main"), &targets);
    EXPECT_TRUE(targets.empty());
    EXPECT_TRUE(steps.unexpected.empty());
}

TEST_F(GroupTree, DeletingGroups) {
    // Full has no record of its own and comes from the path of Inner. The list also serves as the
    // expected result of the cancelled case.
    const std::vector<std::string> before{"Main|0|1", "Main\\Empty|0|1", "Main\\Full|0|1", "Main\\Full\\Inner|0|1",
                                          "Main\\Full\\Inner\\Pick|1|0", "Main\\Ship|1|0"};
    const struct {
        const char* name;
        std::vector<const char*> selected;
        std::vector<int> answers;
        std::size_t asked;
        // Deleting Full removes just that level: Main\Full\Inner\Pick becomes Main\Inner\Pick,
        // with Inner kept as a group.
        std::vector<std::string> after;
    } cases[] = {
        {"a group with scripts, cancelled", {"Main\\Full"}, {IDCANCEL}, 1, before},
        {"a group with scripts: they go to Main", {"Main\\Full"}, {IDOK}, 1,
         {"Main|0|1", "Main\\Empty|0|1", "Main\\Inner|0|1", "Main\\Inner\\Pick|1|0", "Main\\Ship|1|0"}},
        {"a group without scripts: nothing is asked", {"Main\\Empty"}, {}, 0,
         {"Main|0|1", "Main\\Full|0|1", "Main\\Full\\Inner|0|1", "Main\\Full\\Inner\\Pick|1|0", "Main\\Ship|1|0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_script_store();
        Reset_group_trees();
        load({"Pick", "Ship"});
        groups({record("Main\\Full\\Inner", false, true), record("Main\\Empty", false, true),
                record("Main\\Full\\Inner\\Pick", true, false)});
        Init_group_tree(dialog_, tree_, nullptr);
        ASSERT_EQ(saved(), before);
        // The saved() call above has replaced the records, so they are set again. The tree is not
        // rebuilt and keeps its items.
        groups({record("Main\\Full\\Inner", false, true), record("Main\\Empty", false, true),
                record("Main\\Full\\Inner\\Pick", true, false)});
        uitest::BoxRecorder boxes;
        // Handed out to the boxes in order. The case without a question needs none.
        boxes.answers.assign(c.answers.begin(), c.answers.end());
        for (const char* p : c.selected) select({p});
        // Takes no window or item: it works on the current selection of the tree set up by
        // Init_group_tree.
        Delete_selected_script_groups();
        EXPECT_EQ(boxes.boxes.size(), c.asked);
        if (c.asked) {
            EXPECT_EQ(U(boxes.boxes[0].text), "Scripts will be moved to the Main group.");
            EXPECT_EQ(U(boxes.boxes[0].caption), "Delete Group");
        }
        // The stored records follow before the tree is saved.
        if (std::string(c.name) == "a group without scripts: nothing is asked") {
            // A list written from the tree would start with Main, so this head shows that the
            // deletion worked on the records themselves. The condition compares the case's name,
            // so both texts must change together.
            ASSERT_NE(Script_store().group_list, nullptr);
            EXPECT_EQ(Script_store().group_list->text, "Main\\Full\\Inner");
        }
        EXPECT_EQ(saved(), c.after);
    }
}

TEST_F(GroupTree, MergeOfImportedGroupsWithAConflict) {
    load({"Pick"});
    groups({record("Main\\Recv", false, true), record("Main\\Recv\\Pick", true, false)});
    Init_group_tree(dialog_, tree_, nullptr);
    // The import has put the script into the list.
    load({"Ship2"});
    // An export file from another device placed Ship in Main\Out; Ship was
    // renamed Ship2 on import.
    ScriptGroupEntry* imported = record("Main", false, true);
    imported->next = record("Main\\Out", false, true);
    imported->next->next = record("Main\\Out\\Ship", true, false);
    uitest::BoxRecorder boxes;
    std::vector<std::string> asked;
    // One answer for each expected question. Recv is refused too, although it lies below Main and
    // not at the top level.
    std::deque<std::u16string> names{u"Main", u"Recv", u"Imported"};
    SetBoxInterceptor([&](const BoxRequest& r) -> std::optional<BoxAnswer> {
        // The initial text is recorded as well: it stays "Main" in each question and does not turn
        // into the refused answer.
        asked.push_back(U(r.caption) + "|" + U(r.text) + "|" + U(r.initial_text));
        const std::u16string answer = names.front();
        names.pop_front();
        return BoxAnswer{IDOK, answer};
    });
    // The pairs map a script's name in the file to its name in the list, so the record for Ship
    // finds Ship2. The merge leaves the imported list to the caller, who frees it next.
    Merge_imported_groups(dialog_, imported, {{"Ship", "Ship2"}});
    Free_group_list(imported);
    // "Main" and "Recv" are groups already: asked again until a free name.
    EXPECT_EQ(asked, (std::vector<std::string>{"Group Name Conflict|Enter a new group name:|Main",
                                               "Group Name Conflict|Enter a new group name:|Main",
                                               "Group Name Conflict|Enter a new group name:|Main"}));
    EXPECT_EQ(saved(), (std::vector<std::string>{"Imported|0|1", "Imported\\Out|0|1", "Imported\\Out\\Ship2|1|0",
                                                 "Main|0|1", "Main\\Recv|0|1", "Main\\Recv\\Pick|1|0"}));
}

TEST_F(GroupTree, ItemsFollowReplacedRecordsAndDropGoneOnes) {
    load({"Pick", "Ship"});
    // The third argument is the script to select, here Pick at the head of the list.
    Init_group_tree(dialog_, tree_, Script_store().script_list);
    ScriptRecord* old = Get_selected_script();
    ASSERT_EQ(old, Script_store().script_list);
    // The text editor's commit replaces Pick's record; Ship is deleted.
    ScriptRecord* replacement = New_named_script(u"Pick");
    // The new list holds a different record with the same name and no Ship, which covers a
    // replaced script and a deleted one together.
    Replace_script_list(replacement);
    // Before the rebind the item's record is already never used.
    EXPECT_EQ(Get_selected_script(), replacement);
    // Points Pick's item at the new record and removes the item of Ship, as the saved lines show.
    Rebind_script_items();
    EXPECT_EQ(Get_selected_script(), replacement);
    EXPECT_EQ(saved(), (std::vector<std::string>{"Main|0|1", "Main\\Pick|1|0"}));
    std::vector<ScriptRecord*> chosen;
    select({"Main"});
    // A selected group stands for the scripts in it, so selecting Main yields the replacement.
    Get_selected_scripts(&chosen);
    EXPECT_EQ(chosen, (std::vector<ScriptRecord*>{replacement}));
}

}  // namespace
