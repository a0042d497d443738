// Importing export files and script text files into the loaded scripts, and
// exporting one: clashes renamed (and asked again while the new name is
// taken), equal scripts dropped without a question, a damaged file refused
// whole with its record and offset named, groups of the file kept under the
// new name, several files in the dialog's order, and a failed export.

#include "script_editor/ui/edit_scripts_dialog.h"

#include "dialog_steps.h"
#include "foundation_ui_test_support.h"
#include "platform/ui/file_dialog.h"
#include "script/script_authoring_services.h"
#include "script/script_store.h"
#include "script_editor/script_editor_entries.h"
#include "script_editor/script_export_file.h"
#include "script_editor/script_text_editor.h"
#include "script_editor/script_validation.h"
#include "script_editor/ui/script_group_tree.h"
#include "support/temp_dir.h"

#include <fstream>

namespace {

using namespace dialog_steps;

// Lists the loaded scripts from the head on. The names are copied, so the result can be compared
// after the list has changed.
std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const ScriptRecord* s = Script_store().script_list; s; s = s->next) out.push_back(s->name);
    return out;
}

// The dialog only supplies the tree control and a parent for the boxes; the tests call the import
// and export functions directly.
INT_PTR idle_proc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

// Tests write their input files into dir_, queue the file dialog's answer with choose(), and
// compare the script list, the group records and the recorded boxes afterwards.
class ScriptImport : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_resource_module();
        Reset_script_store();
        Reset_group_trees();
        Reset_script_validation();
        // Gives the same answer for every name, so the results do not depend on the host profiles
        // of the machine that runs the tests.
        Script_editor_hooks().Host_profile_exists = [](const std::string&) { return true; };
        dialog_ = CreateDialogParam(GetResourceModule(), EDIT_SCRIPTS_TEMPLATE, nullptr, idle_proc, 0);
        ASSERT_NE(dialog_, nullptr);
    }
    void TearDown() override {
        // The hooks are cleared first because they may hold references to locals of the finished
        // test.
        File_dialog_hooks().Answer = nullptr;
        SetBoxInterceptor(nullptr);
        if (IsWindow(dialog_)) DestroyWindow(dialog_);
        Reset_group_trees();
        Reset_script_store();
        Reset_script_validation();
        uitest::drain();
    }
    // Appends, while an import puts its scripts at the head. The order in names() therefore shows
    // which scripts came from a file.
    void load(std::initializer_list<const char*> list) {
        for (const char* n : list) Append_script_to_list(New_named_script(Utf8ToUtf16(n)));
    }
    // An export file of a script named `name` with `actions` Return actions
    // (so that scripts of one name can differ), with groups when given.
    std::string exported(const std::string& file, const char* name, int actions, ScriptGroupEntry* groups = nullptr) {
        ScriptRecord* s = New_named_script(Utf8ToUtf16(name));
        // Starts at 1 because a new script already has one action. With actions = 2 the loop runs
        // once and puts a second one of the same type in front.
        for (int i = 1; i < actions; ++i) {
            ScriptAction* a = New_script_action();
            a->type = s->actions->type;
            a->next = s->actions;
            s->actions = a;
        }
        const std::string path = dir_.file(file);
        // A null group list writes the file without groups.
        EXPECT_TRUE(Write_script_export_file(s, Utf8ToUtf16(path), groups != nullptr, groups));
        // The script was never put into the store, so it is freed here. The group list passed in
        // is freed too, and the caller must not use it again.
        Free_script(s, 1);
        Free_group_list(groups);
        return path;
    }
    void choose(const std::vector<std::string>& paths) {
        std::u16string answer;
        // Joins the paths with a null character between them, none before the first: two paths
        // become a, null, b. The string is built with a count because a literal holding just a
        // null would convert to an empty string.
        for (const std::string& p : paths) answer += (answer.empty() ? u"" : std::u16string(1, u'\0')) + Utf8ToUtf16(p);
        // Captures the joined answer by value, since the hook is called after choose() has
        // returned.
        File_dialog_hooks().Answer = [answer](const FileDialogRequest& r) -> std::optional<std::u16string> {
            EXPECT_TRUE(r.open);
            EXPECT_TRUE(r.flags & OFN_ALLOWMULTISELECT);
            return answer;
        };
    }
    // Saves the tree first, so Init_group_tree must have run. The expanded state is left out of
    // the lines because these tests do not look at it.
    std::vector<std::string> saved() {
        Save_group_tree();
        std::vector<std::string> out;
        for (const ScriptGroupEntry* e = Script_store().group_list; e; e = e->next)
            out.push_back(e->text + "|" + std::to_string(e->attributes[0]));
        return out;
    }
    HWND dialog_ = nullptr;
    test_support::TempDir dir_;
};

// Taking the next record as an argument lets nested calls build a list in reading order, with the
// outermost call as its head.
ScriptGroupEntry* record(const std::string& path, bool script, ScriptGroupEntry* next = nullptr) {
    auto* e = new ScriptGroupEntry();
    e->text = path;
    e->attributes[0] = script ? 1 : 0;
    e->attributes[1] = 1;
    e->next = next;
    return e;
}

TEST_F(ScriptImport, ClashesAreRenamedUntilFreeAndEqualScriptsAreDropped) {
    load({"Login", "Report"});
    // The tree has to exist before the import, which merges the file's groups into it.
    Init_group_tree(dialog_, GetDlgItem(dialog_, 1392), nullptr);
    // Same name and same single action as the loaded Login, so it counts as equal and no question
    // is asked for it.
    const std::string same = exported("same.qvs", "Login", 1);
    // "login" clashes with the loaded "Login", so names are compared without regard to case. The
    // second action makes the scripts differ, and so the user is asked.
    const std::string other = exported("other.qvs", "login", 2,
                                       record("Main", false, record("Main\\Recv", false, record("Main\\Recv\\login", true))));
    choose({same, other});
    std::vector<std::string> asked;
    // "Report" is taken as well and leads to a second question; "Login2" is free and ends it.
    std::deque<std::u16string> answers{u"Report", u"Login2"};
    SetBoxInterceptor([&](const BoxRequest& r) -> std::optional<BoxAnswer> {
        asked.push_back(U(r.caption) + "|" + U(r.text) + "|" + U(r.initial_text));
        // The group question is answered by its caption, so the queue holds script names only.
        if (r.kind == BoxRequest::Kind::input && r.caption == u"Group Name Conflict") return BoxAnswer{IDOK, u"Imported"};
        const std::u16string a = answers.front();
        answers.pop_front();
        return BoxAnswer{IDOK, a};
    });
    ScriptRecord* added = Import_script_export_files(dialog_);
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->name, "Login2");
    // The imported script stands at the head, before the scripts loaded earlier.
    EXPECT_EQ(names(), (std::vector<std::string>{"Login2", "Login", "Report"}));
    // The second script question starts from the refused answer "Report", while the first starts
    // from the name in the file.
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "Script Name Conflict|Enter a new script name:|login",
                         "Script Name Conflict|Enter a new script name:|Report",
                         "Group Name Conflict|Enter a new group name:|Main",
                     }));
    // The file's group kept, under the new name.
    EXPECT_EQ(saved(), (std::vector<std::string>{"Imported|0", "Imported\\Recv|0", "Imported\\Recv\\Login2|1",
                                                 "Main|0", "Main\\Login|1", "Main\\Report|1"}));
}

TEST_F(ScriptImport, ADamagedFileIsRefusedWholeWithItsRecordAndOffset) {
    load({"Login"});
    Init_group_tree(dialog_, GetDlgItem(dialog_, 1392), nullptr);
    const std::string good = exported("good.qvs", "First", 1);
    const std::string second = exported("second.qvs", "Second", 1);
    // Two scripts in one file, the second cut short.
    std::string bytes;
    {
        // Binary mode keeps the bytes as written; the sizes and the offset checked below depend on
        // that.
        std::ifstream a(good, std::ios::binary), b(second, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(a), {});
        const std::string tail(std::istreambuf_iterator<char>(b), {});
        // Leaves out the 16 bytes at the start, which the joined file already has from the first
        // one, and the last 2 bytes. From a file of 100 bytes, the 82 from 16 to 97 are kept.
        bytes += tail.substr(16, tail.size() - 16 - 2);
    }
    const std::string damaged = dir_.file("damaged.qvs");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the import reads it.
    std::ofstream(damaged, std::ios::binary) << bytes;
    const std::string foreign = dir_.file("foreign.qvs");
    std::ofstream(foreign, std::ios::binary) << "not an export file";
    // The good file comes last, so its import shows that a refused file does not stop the ones
    // after it.
    choose({damaged, foreign, good});
    uitest::BoxRecorder boxes;
    ScriptRecord* added = Import_script_export_files(dialog_);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"First", "Login"}));
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(U(boxes.boxes[0].caption), "Import Error");
    // The second record runs into the end of the file, so the reported offset is the size of the
    // whole file.
    EXPECT_EQ(U(boxes.boxes[0].text), "An error occurred while importing the file.\r\n\r\n" + damaged +
                                          "\r\n\r\nRecord 2 is damaged at offset " + std::to_string(bytes.size()) +
                                          ": the file ends inside a record.");
    // A file that is no export file at all gets just its path, with no record or offset.
    EXPECT_EQ(U(boxes.boxes[1].text), "An error occurred while importing the file.\r\n\r\n" + foreign);
}

// An export file cut to its magic holds no script: the import says so in
// the box, as it does for a damaged file, and adds nothing.
TEST_F(ScriptImport, AFileCutToItsMagicIsRefusedInABox) {
    load({"Login"});
    Init_group_tree(dialog_, GetDlgItem(dialog_, 1392), nullptr);
    const std::string good = exported("good.qvs", "First", 1);
    std::string magic;
    {
        std::ifstream a(good, std::ios::binary);
        magic.assign(std::istreambuf_iterator<char>(a), {});
        // Keeps just the first 16 bytes, where the first record would otherwise follow.
        magic.resize(16);
    }
    const std::string cut = dir_.file("cut.qvs");
    std::ofstream(cut, std::ios::binary) << magic;
    choose({cut});
    uitest::BoxRecorder boxes;
    // Null is the result when no script was added.
    EXPECT_EQ(Import_script_export_files(dialog_), nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"Login"}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(U(boxes.boxes[0].caption), "Import Error");
    // Offset 16 is the end of the cut file, the place where record 1 should start.
    EXPECT_EQ(U(boxes.boxes[0].text), "An error occurred while importing the file.\r\n\r\n" + cut +
                                          "\r\n\r\nRecord 1 is damaged at offset 16: the file holds no script.");
}

TEST_F(ScriptImport, TextFilesInTheDialogsOrderAndALoadedNameNeverImportedDirectly) {
    load({"Taken"});
    // Writes the body behind a UTF-8 byte order mark and returns the path for choose().
    const auto text_file = [&](const std::string& file, const std::string& body) {
        const std::string path = dir_.file(file);
        std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF" << body;
        return path;
    };
    const std::string a = text_file("a.qvk", "Script( One )\nReturn\n");
    const std::string b = text_file("b.qvk", "Script( Two )\nReturn\n");
    const std::string taken = text_file("taken.qvk", "Script( Taken )\nReturn\n");
    const std::string c = text_file("c.qvk", "Script( Three )\nReturn\n");
    choose({a, b, taken, c});
    uitest::BoxRecorder boxes;
    // Declines the offer to edit taken.qvk. That file is left out and the import goes on with
    // c.qvk.
    boxes.answers = {IDNO};
    std::vector<ScriptRecord*> imported;
    Import_script_text_files(dialog_, &imported);
    // An ASSERT, because the elements are indexed next.
    ASSERT_EQ(imported.size(), 3u);
    EXPECT_STREQ(imported[0]->name, "One");
    EXPECT_STREQ(imported[1]->name, "Two");
    EXPECT_STREQ(imported[2]->name, "Three");
    // Each script goes in at the head, so the list shows the files in reverse, while the imported
    // vector keeps their order.
    EXPECT_EQ(names(), (std::vector<std::string>{"Three", "Two", "One", "Taken"}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(U(boxes.boxes[0].caption), "Script Text Warning");
    EXPECT_EQ(U(boxes.boxes[0].text),
              "The script name must be changed in order to import the script.\r\nEdit the script text?\r\n\r\ntaken.qvk");
}

TEST_F(ScriptImport, ExportWritesOneScriptAndAFailureIsShown) {
    // The name holds '/' and ':', which the suggested file name below replaces with '-'.
    load({"Daily/Report:", "Other"});
    std::vector<FileDialogRequest> seen;
    const std::string target = dir_.file("out.qvs");
    // Keeps a copy of each request so that the suggested name, title and extension can be checked
    // after the call.
    File_dialog_hooks().Answer = [&](const FileDialogRequest& r) -> std::optional<std::u16string> {
        seen.push_back(r);
        return Utf8ToUtf16(target);
    };
    ASSERT_TRUE(Export_script(Script_store().script_list, dialog_, false));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(U(seen[0].initial_name), "Daily-Report-.qvs");
    EXPECT_EQ(U(seen[0].title), "Create the Script File");
    EXPECT_EQ(U(seen[0].default_extension), "qvs");
    ScriptRecord* back = nullptr;
    ASSERT_EQ(Read_script_export_file(Utf8ToUtf16(target), &back, nullptr, nullptr, nullptr), ScriptExportStatus::Loaded);
    ASSERT_NE(back, nullptr);
    // The exported record has "Other" behind it in the list, so a null next here shows that the
    // export wrote one script and did not follow the link.
    EXPECT_EQ(back->next, nullptr);
    EXPECT_TRUE(Compare_scripts(back, Script_store().script_list));
    // The script read back never enters the store and belongs to the test.
    Free_script(back, 1);
    // A folder in place of the file cannot be replaced.
    const std::string folder = dir_.file("folder.qvs");
    ::mkdir(folder.c_str(), 0700);
    // Sends the second export to the path where the folder now stands.
    File_dialog_hooks().Answer = [&](const FileDialogRequest&) -> std::optional<std::u16string> { return Utf8ToUtf16(folder); };
    uitest::BoxRecorder boxes;
    EXPECT_FALSE(Export_script(Script_store().script_list, dialog_, false));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(U(boxes.boxes[0].text), "An error occurred while exporting the script.");
    EXPECT_EQ(U(boxes.boxes[0].caption), "Export Error");
}

TEST_F(ScriptImport, ATextThatDoesNotBuildIsOfferedToTheEditorWithItsPath) {
    const std::string bad = dir_.file("bad.qvk");
    std::ofstream(bad, std::ios::binary) << "\xEF\xBB\xBF" << "Script( Bad )\nNo_Such_Action( 1 )\nReturn\n";
    choose({bad});
    uitest::BoxRecorder boxes;
    boxes.answers = {IDYES};
    // Static, so that the lambda can reach it without a capture. It keeps its value if the test is
    // repeated in one process and is cleared for that reason.
    static std::vector<std::string> opened;
    opened.clear();
    // TearDown does not restore this entry, so the test has to put the previous editor back
    // itself.
    const auto previous = Script_dialogs().Text_editor;
    Script_dialogs().Text_editor = [](ScriptTextInfo* info, void*) {
        // The text did not build, so the editor gets the path and no script.
        EXPECT_EQ(info->script, nullptr);
        opened.push_back(U(info->path));
        // Stands for a user who closes the editor without storing anything, so both the result and
        // the script list stay empty.
        return IDCANCEL;
    };
    std::vector<ScriptRecord*> imported;
    Import_script_text_files(dialog_, &imported);
    Script_dialogs().Text_editor = previous;
    EXPECT_TRUE(imported.empty());
    EXPECT_EQ(Script_store().script_list, nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(U(boxes.boxes[0].caption), "Script Text Error");
    // The refusal names the line and the error, as the editor's build does.
    const std::string text = U(boxes.boxes[0].text);
    const std::string head = "The script text contains errors that must be fixed in order to import the "
                             "script.\r\nEdit the script text?\r\n\r\nbad.qvk\r\n\r\n";
    // Only the fixed beginning is compared in full; the build message after it is searched for the
    // line, the start of the error code and the action's name.
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_NE(text.find("bad.qvk(2) : error QV"), std::string::npos) << text;
    EXPECT_NE(text.find("No_Such_Action"), std::string::npos) << text;
    EXPECT_EQ(opened, (std::vector<std::string>{bad}));
    // The property is set on the dialog even though the editor was cancelled and no script was
    // added.
    EXPECT_NE(GetProp(dialog_, u"Changed"), nullptr);
}

// Texts the script text editor builds ("0 error(s), 0 warning(s)") are taken
// whole, in every encoding its reader reads: without a closing Return (the
// build adds it), with trailing blank lines, in UTF-16 with its mark.
TEST_F(ScriptImport, ATextTheEditorBuildsIsImported) {
    const std::string four_lines = "Script( Hello )\r\nActivate( From_Menu )\r\n\r\n    Keypress_String( \"hi\" )\r\n";
    std::string utf16 = "\xFF\xFE";
    // A zero byte after each character gives little-endian UTF-16, matching the FF FE mark. This
    // works because the text is plain ASCII.
    for (const char c : four_lines) utf16 += std::string{c, '\0'};
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"ASCII, no Return", four_lines},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + four_lines},
        {"UTF-16 with its mark", utf16},
        {"a Message last and blank lines after it", "Script( Hello )\nMessage( \"x\", 5 )\n\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case imports a script named Hello, and the one from the case before would otherwise
        // be a name conflict.
        Reset_script_store();
        const std::string path = dir_.file("hello.qvk");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        // The editor's own build takes it.
        ScriptTextBuild build;
        // Checks the premise first: if the text did not build, a refused import would prove
        // nothing.
        ASSERT_TRUE(Build_script_text_file(Utf8ToUtf16(path), false, build));
        // The build hands over a script outside the list, so it is freed before the import makes
        // its own.
        Free_script(build.script, 1);
        choose({path});
        uitest::BoxRecorder boxes;
        std::vector<ScriptRecord*> imported;
        Import_script_text_files(dialog_, &imported);
        // When a box did appear, its text is printed with the failure and gives the reason for the
        // refusal.
        EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : U(boxes.boxes[0].text));
        ASSERT_EQ(imported.size(), 1u);
        EXPECT_STREQ(imported[0]->name, "Hello");
        EXPECT_EQ(names(), (std::vector<std::string>{"Hello"}));
    }
}

// A text mended in the editor is stored there; the import hands its name
// back so that Edit Scripts shows it at once.
TEST_F(ScriptImport, AScriptTheEditorStoresIsHandedBackByName) {
    const std::string bad = dir_.file("mend.qvk");
    std::ofstream(bad, std::ios::binary) << "Script( Mended )\nNo_Such_Action( 1 )\n";
    choose({bad});
    uitest::BoxRecorder boxes;
    boxes.answers = {IDYES};
    const auto previous = Script_dialogs().Text_editor;
    // Stores the script and still returns IDCANCEL, so the import has to learn of it from
    // info->script and not from the return value.
    Script_dialogs().Text_editor = [](ScriptTextInfo* info, void*) {
        // What the editor's commit does: the script goes into the list.
        ScriptRecord* stored = New_named_script(u"Mended");
        Add_script_to_list(stored);
        info->script = stored;
        return IDCANCEL;
    };
    std::vector<ScriptRecord*> imported;
    std::vector<std::string> stored;
    // The third argument is optional and receives the names of scripts that the editor stored.
    Import_script_text_files(dialog_, &imported, &stored);
    Script_dialogs().Text_editor = previous;
    // A script stored by the editor is reported in stored and not here. It is also in the list
    // just once, so the import does not add it again.
    EXPECT_TRUE(imported.empty());
    EXPECT_EQ(stored, (std::vector<std::string>{"Mended"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"Mended"}));
}

}  // namespace
