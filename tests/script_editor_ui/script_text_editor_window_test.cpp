// The script text editor window in edit mode, worked as a user works it:
// each window or dialog, once shown, runs the next step of the test on its
// own modal loop; boxes are answered by the box interceptor; the clock is a
// fake one, so the build time and the single-click wait are exact.
#include "script_editor/ui/script_text_editor_window.h"

#include "dialog_steps.h"
#include "foundation_ui_test_support.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window_widget_access.h"
#include "script/script_action_table.h"
#include "script/script_engine.h"
#include "script/script_store.h"
#include "script_editor/script_editor_entries.h"
#include "script_editor/script_text_writer.h"
#include "script_editor/script_validation.h"
#include "script_editor/ui/script_editor_ui.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <deque>

namespace {

namespace ids = script_text_ids;

std::u16string W(const std::string& s) { return Utf8ToUtf16(s); }
using dialog_steps::command;
using dialog_steps::picture_path;
using dialog_steps::U;
using uitest::Steps;

HWND pane(HWND editor, int id) { return GetDlgItem(editor, id); }
std::string text_of(HWND window) { return U(GetWindowText(window)); }
std::string title_of(HWND editor) { return U(GetWindowText(editor)); }
std::uint32_t caret_line(HWND editor) {
    return static_cast<std::uint32_t>(SendMessage(pane(editor, ids::TEXT), EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0)) + 1;
}
void caret_to(HWND edit, std::uint32_t line /* 1-based */) {
    const LRESULT at = SendMessage(edit, EM_LINEINDEX, line - 1, 0);
    SendMessage(edit, EM_SETSEL, static_cast<WPARAM>(at), at);
}
QPlainTextEdit* widget_of(HWND control) {
    QWidget* w = WindowWidgetForInput(control);
    return w ? w->findChild<QPlainTextEdit*>() : nullptr;
}
// A real click (press and release, or a double click) on a line of a pane.
void click_line(HWND control, std::uint32_t line /* 0-based */, bool twice) {
    QPlainTextEdit* e = widget_of(control);
    ASSERT_NE(e, nullptr);
    const QRect r = e->cursorRect(QTextCursor(e->document()->findBlockByNumber(static_cast<int>(line))));
    const QPointF at(r.center().x() + 6, r.center().y());
    const QPointF global = e->viewport()->mapToGlobal(at);
    for (int i = 0; i < (twice ? 2 : 1); ++i) {
        QMouseEvent press(i == 0 ? QEvent::MouseButtonPress : QEvent::MouseButtonDblClick, at, global, Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(e->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(e->viewport(), &release);
    }
}
// The 0-based output line holding `needle`.
std::uint32_t output_line_with(HWND editor, const std::string& needle) {
    const std::vector<std::u16string> lines = Split_text_lines(GetWindowText(pane(editor, ids::OUTPUT)));
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (U(lines[i]).find(needle) != std::string::npos) return static_cast<std::uint32_t>(i);
    ADD_FAILURE() << "no output line with " << needle;
    return 0;
}

struct ScriptDeleter {
    void operator()(ScriptRecord* s) const { Free_script(s, 1); }
};

class ScriptTextEditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_resource_module();
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        had_runtime_ = old != nullptr;
        if (old) old_runtime_ = old;
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        Reset_script_validation();
        Reset_script_store();
        Script_editor_hooks().Host_profile_exists = [](const std::string&) { return true; };
        Bind_script_editor_ui();
        folder_ = Script_text_work_folder();
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override {
        Dialog_hooks().Shown = nullptr;
        SetBoxInterceptor(nullptr);
        Reset_script_store();
        Reset_script_validation();
        if (had_runtime_) setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        uitest::drain();
    }
    // A script in the list, compiled from text.
    ScriptRecord* store(const std::string& text) {
        std::vector<CompileDiagnostic> d;
        ScriptRecord* s = Compile_script_text_bytes(text, u"Stored.qvk", d);
        EXPECT_NE(s, nullptr) << (d.empty() ? "" : U(d[0].text));
        if (s) {
            Add_script_to_list(s);
        }
        return s;
    }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = files_.file(name);
        test_support::WriteFileBytes(path, text);
        return path;
    }
    test_support::ScopedKelvaraHome home_;
    test_support::TempDir runtime_;
    test_support::TempDir files_;
    std::string folder_;
    bool had_runtime_ = false;
    std::string old_runtime_;
};

// A stored script is written into the private folder and edited there;
// typing marks the title; Build reports with the fake clock's time; closing
// asks to save, and No stores the last saved state of the file.
TEST_F(ScriptTextEditorWindow, StoredScriptEditedInThePrivateFolder) {
    ScopedFakeClock clock;
    ScriptRecord* stored = store("Script( Pick List )\r\n    Message( \"Pick\", 0 )\r\n    Return\r\n");
    ASSERT_NE(stored, nullptr);
    const std::string path = folder_ + "/Pick List.qvk";
    std::string output, title_before, title_after, status;
    unsigned mode = 0;
    std::size_t message_line = 0;
    Steps steps;
    uitest::BoxRecorder boxes;
    boxes.answers = {IDNO};
    steps.then([&](HWND editor) {
        mode = GetFilePermissions(path).value_or(0);
        const std::vector<std::u16string> lines = Split_text_lines(GetWindowText(pane(editor, ids::TEXT)));
        for (std::size_t i = 0; i < lines.size() && message_line == 0; ++i)
            if (U(lines[i]).find("Message") != std::string::npos) message_line = i + 1;
        title_before = title_of(editor);
        status = text_of(pane(editor, ids::LINE_STATUS));
        const HWND text = pane(editor, ids::TEXT);
        SetFocus(text);
        caret_to(text, static_cast<std::uint32_t>(message_line));
        SimulateTyping(text, u"    Beep( 440, 100, 50 )");
        SimulateKeyPress(text, VK_RETURN);
        title_after = title_of(editor);
        SaveWholeWindowSnapshot(editor, picture_path("script_text_editor.png"));
        command(editor, ids::BUILD);
        output = text_of(pane(editor, ids::OUTPUT));
        // More typing after the build: the close asks, and No keeps the
        // file as Build saved it.
        caret_to(text, 1);
        SimulateTyping(text, u"// ");
        command(editor, ids::CLOSE);
    });
    ScriptTextInfo info;
    info.script = stored;
    EXPECT_EQ(Open_script_text_editor(&info, nullptr), 2);
    EXPECT_TRUE(steps.all_run());
    EXPECT_TRUE(steps.unexpected.empty());
    EXPECT_EQ(mode, 0600u);
    EXPECT_EQ(title_before, "Pick List.qvk");
    EXPECT_EQ(title_after, "Pick List.qvk *");
    ASSERT_GT(message_line, 0u);
    EXPECT_EQ(status, "Line " + std::to_string(message_line));  // the first action's line
    EXPECT_EQ(output,
              "Building...\r\nPick List.qvk - 0 error(s), 0 warning(s)\r\n2026-01-01 00:00:00.000\r\n");
    // Build saved the typed text; No at the close keeps that saved file,
    // which is what the list now holds.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(U(boxes.boxes[0].text), "Save changes to Pick List.qvk?");
    ASSERT_NE(Script_store().script_list, nullptr);
    EXPECT_EQ(std::string(Script_store().script_list->name), "Pick List");
    EXPECT_EQ(Script_store().script_list->next, nullptr);
    int actions = 0;
    for (const ScriptAction* a = Script_store().script_list->actions; a; a = a->next) ++actions;
    EXPECT_EQ(actions, 3) << "Beep, Message, Return";
    EXPECT_NE(stored, Script_store().script_list) << "the caller's record was not edited in place";
    Free_script(info.script == Script_store().script_list ? nullptr : info.script, 1);
}

// A script name with characters other than numbers and letters is told
// about (as the script sheet asks about it) when it comes into the list
// with the close, and the script is stored all the same; a name the list
// already holds, or a plain one, is not.
TEST_F(ScriptTextEditorWindow, ANewNameWithOtherCharactersIsToldAboutAtTheClose) {
    const struct {
        const char* name;
        const char* listed;  // a script already in the list, or null
        const char* text_name;
        bool told;
    } cases[] = {
        {"a new name with a blank", nullptr, "Pick Two", true},
        {"a renamed script", "Pick List", "Pick List 2", true},
        {"the name the list holds", "Pick List", "Pick List", false},
        {"the same name in other case", "Pick List", "pick list", false},
        {"a plain new name", nullptr, "Pick_Two-2.b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_script_store();
        if (c.listed) {
            ASSERT_NE(store(std::string("Script( ") + c.listed + " )\r\n    Return\r\n"), nullptr);
        }
        const std::string path =
            write("named.qvk", std::string("Script( ") + c.text_name + " )\r\n    Beep( 440, 100, 50 )\r\n    Return\r\n");
        uitest::BoxRecorder boxes;
        Steps steps;
        steps.then([&](HWND editor) { command(editor, ids::CLOSE); });
        ScriptTextInfo info;
        info.path = W(path);
        Open_script_text_editor(&info, nullptr);
        EXPECT_TRUE(steps.all_run());
        // (A name the list holds also asks whether to overwrite; OK.)
        std::vector<std::string> warnings;
        for (const auto& box : boxes.boxes)
            if (U(box.caption) == "Script Name Warning") warnings.push_back(U(box.text));
        EXPECT_EQ(warnings, c.told ? std::vector<std::string>{"Using characters other than numbers and letters in the "
                                                              "script name is not recommended."}
                                   : std::vector<std::string>{});
        // Stored whichever way: the text's script heads the list.
        ASSERT_NE(Script_store().script_list, nullptr);
        EXPECT_EQ(std::string(Script_store().script_list->name), c.text_name);
        EXPECT_STREQ(Script_action_names[Script_store().script_list->actions->type].name, "Beep");
        Free_script(info.script == Script_store().script_list ? nullptr : info.script, 1);
    }
}

// The three questions at the close: unsaved text, a name in use by another
// script, a text that does not build.
TEST_F(ScriptTextEditorWindow, CommitQuestions) {
    store("Script( Taken )\r\n    Message( \"other\", 0 )\r\n    Return\r\n");
    const std::string path = write("Taken.qvk", "Script( Taken )\r\n    Message( \"mine\", 0 )\r\n    Return\r\n");
    uitest::BoxRecorder boxes;
    // Save? Yes. Name in use: Cancel (stay). Close again: name in use: OK.
    boxes.answers = {IDYES, IDCANCEL, IDOK};
    Steps steps;
    std::string title;
    steps.then([&](HWND editor) {
        const HWND text = pane(editor, ids::TEXT);
        caret_to(text, 2);
        SendMessage(text, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"    Delay( 5 )\r\n"));
        command(editor, ids::CLOSE);
        title = title_of(editor);  // still open
        command(editor, ids::CLOSE);
    });
    ScriptTextInfo info;
    info.path = W(path);
    EXPECT_EQ(Open_script_text_editor(&info, nullptr), 2);
    ASSERT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(U(boxes.boxes[0].caption), "Save Changes?");
    EXPECT_EQ(U(boxes.boxes[0].text), "Save changes to Taken.qvk?");
    EXPECT_EQ(U(boxes.boxes[1].caption), "Script Name In Use");
    EXPECT_EQ(U(boxes.boxes[2].caption), "Script Name In Use");
    EXPECT_EQ(title, "Taken.qvk");
    ASSERT_NE(Script_store().script_list, nullptr);
    EXPECT_EQ(Script_store().script_list->next, nullptr) << "the other script was replaced";
    EXPECT_STREQ(Script_action_names[Script_store().script_list->actions->type].name, "Delay");
    Free_script(info.script == Script_store().script_list ? nullptr : info.script, 1);

    // A text that does not build: the third question, Cancel keeps it open.
    const std::string bad = write("Bad.qvk", "Script( Bad )\r\n    Mesage( \"x\", 0 )\r\n    Return\r\n");
    uitest::BoxRecorder more;
    more.answers = {IDCANCEL, IDOK};
    Steps again;
    again.then([&](HWND editor) {
        command(editor, ids::CLOSE);
        command(editor, ids::CLOSE);
    });
    ScriptTextInfo bad_info;
    bad_info.path = W(bad);
    EXPECT_EQ(Open_script_text_editor(&bad_info, nullptr), 2);
    ASSERT_EQ(more.boxes.size(), 2u);
    EXPECT_EQ(U(more.boxes[0].caption), "Script Build Error");
    EXPECT_NE(U(more.boxes[0].text).find(bad), std::string::npos);
    EXPECT_EQ(more.boxes[0].type & 0xF00, static_cast<UINT>(MB_DEFBUTTON2));
    EXPECT_EQ(Script_store().script_list->next, nullptr) << "nothing stored";
}

// Enter on an error line jumps to the line the message names, even when the
// file's own name holds a parenthesis; a single click opens the detail after
// 550 ms and then jumps; a double click only jumps.
TEST_F(ScriptTextEditorWindow, OutputNavigationByEnterSingleAndDoubleClick) {
    ScopedFakeClock clock;
    std::string text = "Script( Copy )\r\n";
    for (int i = 2; i < 14; ++i) text += "    Delay( 10 )\r\n";
    text += "    Mesage( \"x\", 0 )\r\n    Return\r\n";
    const std::string path = write("Copy (2).qvk", text);
    Steps steps;
    std::uint32_t after_enter = 0, after_single_early = 0, after_single = 0, after_double = 0;
    std::string detail_code, detail_message;
    std::size_t shown_before_timer = 0;
    steps.then([&](HWND editor) {
            command(editor, ids::BUILD);
            const HWND output = pane(editor, ids::OUTPUT);
            const std::uint32_t error = output_line_with(editor, "error QV2025");
            caret_to(pane(editor, ids::TEXT), 1);
            SetFocus(output);
            caret_to(output, error + 1);
            SimulateKeyPress(output, VK_RETURN);
            after_enter = caret_line(editor);

            caret_to(pane(editor, ids::TEXT), 1);
            click_line(output, error, false);
            clock.clock.Advance(SCRIPT_OUTPUT_CLICK_MS - 1);
            uitest::drain();
            shown_before_timer = steps.shown.size();
            after_single_early = caret_line(editor);
            clock.clock.Advance(1);
            uitest::pump_until([&] { return steps.shown.size() > shown_before_timer && caret_line(editor) == 14; });
            after_single = caret_line(editor);

            caret_to(pane(editor, ids::TEXT), 1);
            click_line(output, error, true);
            clock.clock.Advance(SCRIPT_OUTPUT_CLICK_MS * 2);
            uitest::drain();
            after_double = caret_line(editor);
            SaveWholeWindowSnapshot(editor, picture_path("script_text_editor_errors.png"));
            command(editor, ids::CLOSE);
        })
        .then([&](HWND detail) {
            detail_code = text_of(pane(detail, ids::DETAIL_CODE));
            detail_message = text_of(pane(detail, ids::DETAIL_MESSAGE));
            SaveWholeWindowSnapshot(detail, picture_path("script_error_detail.png"));
            SendMessage(detail, WM_COMMAND, IDOK, 0);
        });
    uitest::BoxRecorder boxes;
    boxes.answers = {IDOK};  // the build-error question at the close
    ScriptTextInfo info;
    info.path = W(path);
    Open_script_text_editor(&info, nullptr);
    EXPECT_TRUE(steps.all_run());
    EXPECT_TRUE(steps.unexpected.empty()) << ::testing::PrintToString(steps.unexpected);
    EXPECT_EQ(after_enter, 14u);
    EXPECT_EQ(after_single_early, 1u);
    EXPECT_EQ(after_single, 14u);
    EXPECT_EQ(after_double, 14u);
    EXPECT_EQ(detail_code, "QV2025:");
    EXPECT_EQ(detail_message, "unknown action");
    EXPECT_EQ(steps.shown, (std::vector<UINT>{SCRIPT_TEXT_EDITOR_TEMPLATE, SCRIPT_ERROR_DETAIL_TEMPLATE}))
        << "the double click opened no detail";
}

// A save that fails leaves the file as it was, says so in the output and
// keeps the text marked unsaved.
TEST_F(ScriptTextEditorWindow, FailedSaveKeepsTheFileAndTheMark) {
    const std::string original = "Script( Keep )\r\n    Return\r\n";
    const std::string path = write("Keep.qvk", original);
    Steps steps;
    std::string output, title;
    steps.then([&](HWND editor) {
        const HWND text = pane(editor, ids::TEXT);
        caret_to(text, 2);
        SendMessage(text, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"    Delay( 1 )\r\n"));
        Script_editor_hooks().Text_file_writer = [](std::string_view, std::string_view, unsigned) { return false; };
        command(editor, ids::SAVE);
        output = text_of(pane(editor, ids::OUTPUT));
        title = title_of(editor);
        Script_editor_hooks().Text_file_writer = WriteFileAtomic;
        EndDialog(editor, 2);
    });
    ScriptTextInfo info;
    info.path = W(path);
    Open_script_text_editor(&info, nullptr);
    EXPECT_EQ(test_support::ReadFileBytes(path), original);
    EXPECT_NE(output.find("Error - could not save file: " + path), std::string::npos) << output;
    EXPECT_EQ(title, "Keep.qvk *");
    Free_script(info.script, 1);
}

// New texts take the first free ScriptN.qvk in the private folder with the
// name selected; line commands move and delete lines as one undoable change.
TEST_F(ScriptTextEditorWindow, NewTextAndLineCommands) {
    test_support::WriteFileBytes(folder_ + "/Script1.qvk", "x");
    Steps steps;
    std::string title, text_after_new, selected, output, after_moves, after_delete, after_undo, after_tab;
    bool tab_kept_focus = false;
    steps.then([&](HWND editor) {
        const HWND text = pane(editor, ids::TEXT);
        title = title_of(editor);
        text_after_new = text_of(text);
        DWORD start = 0, end = 0;
        SendMessage(text, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        selected = U(GetWindowText(text).substr(start, end - start));
        output = text_of(pane(editor, ids::OUTPUT));
        SetWindowText(text, u"a\r\nb\r\nc");
        caret_to(text, 1);
        command(editor, ids::MOVE_DOWN);
        command(editor, ids::MOVE_DOWN);
        after_moves = text_of(text);
        command(editor, ids::DELETE_LINE);
        after_delete = text_of(text);
        SendMessage(text, EM_UNDO, 0, 0);
        after_undo = text_of(text);
        // Tab indents by four spaces instead of leaving the pane.
        SetFocus(text);
        caret_to(text, 2);
        SimulateKeyPress(text, VK_TAB);
        after_tab = text_of(text);
        tab_kept_focus = GetFocus() == text;
        EndDialog(editor, 2);
    });
    ScriptTextInfo info;
    Open_script_text_editor(&info, nullptr);
    EXPECT_EQ(title, "Script2.qvk *");
    EXPECT_EQ(text_after_new, "Script( Script2 )\r\n\r\n    Return");
    EXPECT_EQ(selected, "Script2");
    EXPECT_EQ(output, "New file: Script2.qvk\r\n");
    EXPECT_EQ(after_moves, "b\r\nc\r\na");
    EXPECT_EQ(after_delete, "b\r\nc");
    EXPECT_EQ(after_undo, "b\r\nc\r\na");
    EXPECT_EQ(after_tab, "b\r\n    c\r\na");
    EXPECT_TRUE(tab_kept_focus);
}

// Insert Action on an If adds its End_If; cancelling the Action Editor
// leaves the text as it was. Format Script rewrites the text in the
// writer's layout.
TEST_F(ScriptTextEditorWindow, InsertActionOnIfAndFormat) {
    const std::string path =
        write("Ifs.qvk", "Script( Ifs )\r\nBoolean( b )\r\n\r\n    Message( \"x\", 0 )\r\nReturn\r\n");
    Steps steps;
    std::string after_insert, after_cancel, after_format;
    steps
        .then([&](HWND editor) {
            caret_to(pane(editor, ids::TEXT), 4);
            command(editor, ids::INSERT_ACTION);
            after_insert = text_of(pane(editor, ids::TEXT));
            caret_to(pane(editor, ids::TEXT), 4);
            command(editor, ids::INSERT_ACTION);
            after_cancel = text_of(pane(editor, ids::TEXT));
            SendMessage(pane(editor, ids::TEXT), EM_SETSEL, 0, -1);
            SendMessage(pane(editor, ids::TEXT), EM_REPLACESEL, TRUE,
                        reinterpret_cast<LPARAM>(u"Script( Ifs )\r\nBoolean( b )\r\n  Message(\"x\",0)\r\nReturn\r\n"));
            command(editor, ids::FORMAT);
            after_format = text_of(pane(editor, ids::TEXT));
            EndDialog(editor, 2);
        })
        .then([&](HWND sheet) {
            const HWND action = reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
            const LRESULT at = SendDlgItemMessage(action, script_ids::ACTION_COMBO, CB_FINDSTRINGEXACT,
                                                  static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"If"));
            ASSERT_NE(at, CB_ERR);
            SendDlgItemMessage(action, script_ids::ACTION_COMBO, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
            SendMessage(action, WM_COMMAND, MakeWParam(script_ids::ACTION_COMBO, CBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(GetDlgItem(action, script_ids::ACTION_COMBO)));
            uitest::drain();
            SendMessage(sheet, PSM_SETCURSEL, 1, 0);
            const HWND value = reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
            SendDlgItemMessage(value, script_ids::VARIABLE_RADIO, BM_CLICK, 0, 0);
            const LRESULT b = SendDlgItemMessage(value, script_ids::VARIABLE_COMBO, CB_FINDSTRINGEXACT,
                                                 static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"b"));
            SendDlgItemMessage(value, script_ids::VARIABLE_COMBO, CB_SETCURSEL, static_cast<WPARAM>(b), 0);
            SendMessage(value, WM_COMMAND, MakeWParam(script_ids::VARIABLE_COMBO, CBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(GetDlgItem(value, script_ids::VARIABLE_COMBO)));
            SendMessage(sheet, WM_COMMAND, IDOK, 0);
        })
        .then([&](HWND sheet) { SendMessage(sheet, WM_COMMAND, IDCANCEL, 0); });
    uitest::BoxRecorder boxes;
    ScriptTextInfo info;
    info.path = W(path);
    Open_script_text_editor(&info, nullptr);
    EXPECT_TRUE(steps.all_run());
    EXPECT_TRUE(steps.unexpected.empty()) << ::testing::PrintToString(steps.unexpected);
    for (const BoxRequest& r : boxes.boxes) ADD_FAILURE() << U(r.caption) << ": " << U(r.text);
    // The new action follows the one on the caret's line.
    EXPECT_NE(after_insert.find("    Message( \"x\", 0 )\r\n    If( b )\r\n    End_If\r\n"), std::string::npos) << after_insert;
    EXPECT_EQ(after_cancel, after_insert);
    EXPECT_NE(after_format.find("\r\n    Message( \"x\", 0 )\r\n"), std::string::npos) << after_format;
    Free_script(info.script, 1);
}

// New and Open store the text they leave in the list (the record then
// belongs to the list) and go on with a new text or the chosen file.
TEST_F(ScriptTextEditorWindow, NewAndOpenStoreTheTextTheyLeave) {
    const std::string first = write("First.qvk", "Script( First )\r\n    Return\r\n");
    const std::string second = write("Second.qvk", "Script( Second )\r\n    Return\r\n");
    File_dialog_hooks().Answer = [&](const FileDialogRequest& r) -> std::optional<std::u16string> {
        EXPECT_EQ(U(r.title), "Select the Script File");
        return W(second);
    };
    Steps steps;
    std::string title_after_new, title_after_open, text_after_open;
    steps.then([&](HWND editor) {
        command(editor, ids::NEW);
        title_after_new = title_of(editor);
        SetWindowText(pane(editor, ids::TEXT), u"Script( Fresh )\r\n    Return\r\n");
        command(editor, ids::OPEN);  // the new text: Save? Yes; it builds and is stored
        title_after_open = title_of(editor);
        text_after_open = text_of(pane(editor, ids::TEXT));
        command(editor, ids::CLOSE);
    });
    uitest::BoxRecorder boxes;
    boxes.answers = {IDYES};
    ScriptTextInfo info;
    info.path = W(first);
    EXPECT_EQ(Open_script_text_editor(&info, nullptr), 2);
    File_dialog_hooks().Answer = nullptr;
    EXPECT_EQ(title_after_new, "Script1.qvk *");
    EXPECT_EQ(title_after_open, "Second.qvk");
    EXPECT_EQ(text_after_open, "Script( Second )\r\n    Return\r\n");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(U(boxes.boxes[0].text), "Save changes to Script1.qvk?");
    std::vector<std::string> names;
    for (const ScriptRecord* r = Script_store().script_list; r; r = r->next) names.push_back(r->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Fresh", "Second"}));
}

// The three sheets over the built script: their titles and pages; Cancel
// leaves the text as it was, and Edit Action on a declaration line opens the
// Variables sheet.
TEST_F(ScriptTextEditorWindow, VariablesActivationsAndHostProfilesSheets) {
    const std::string path = write("Sheets.qvk", "Script( Sheets )\r\nNumber( n )\r\n\r\n    Return\r\n");
    Steps steps;
    std::vector<std::string> sheets;
    std::string before, after;
    const auto record = [&](HWND sheet) {
        sheets.push_back(U(GetWindowText(sheet)) + " " +
                         std::to_string(SendMessage(sheet, PSM_GETPAGECOUNT, 0, 0)));
        SendMessage(sheet, WM_COMMAND, IDCANCEL, 0);
    };
    steps
        .then([&](HWND editor) {
            before = text_of(pane(editor, ids::TEXT));
            command(editor, ids::VARIABLES_SHEET);
            command(editor, ids::ACTIVATIONS);
            command(editor, ids::HOST_PROFILES);
            caret_to(pane(editor, ids::TEXT), 2);
            command(editor, ids::EDIT_ACTION);
            after = text_of(pane(editor, ids::TEXT));
            EndDialog(editor, 2);
        })
        .then(record)
        .then(record)
        .then(record)
        .then(record);
    ScriptTextInfo info;
    info.path = W(path);
    Open_script_text_editor(&info, nullptr);
    EXPECT_TRUE(steps.all_run());
    EXPECT_EQ(sheets, (std::vector<std::string>{"Script Editor 3", "Activations 4", "Script Editor 1", "Script Editor 3"}));
    EXPECT_EQ(after, before);
    Free_script(info.script, 1);
}

// The toolbar's tips and the error detail of an unknown code.
TEST_F(ScriptTextEditorWindow, ToolTipsAndUnknownDetail) {
    Steps steps;
    std::vector<std::string> tips;
    std::string unknown;
    steps
        .then([&](HWND editor) {
            const HWND bar = pane(editor, ids::TOOLBAR);
            for (int id : {ids::NEW, ids::OPEN, ids::SAVE, ids::BUILD, ids::MOVE_UP, ids::FORMAT})
                tips.push_back(U(ToolbarButtonTip(bar, id)));
            Show_error_detail(editor, 9999);
            EndDialog(editor, 2);
        })
        .then([&](HWND detail) {
            unknown = text_of(pane(detail, ids::DETAIL_MESSAGE)) + "|" + text_of(pane(detail, ids::DETAIL_FIX));
            SendMessage(detail, WM_COMMAND, ids::CLOSE, 0);
        });
    ScriptTextInfo info;
    Open_script_text_editor(&info, nullptr);
    EXPECT_EQ(tips, (std::vector<std::string>{"New Script File", "Open Script File", "Save Script File",
                                              "Build the script", "Move Line Up", "Format Script"}));
    EXPECT_EQ(unknown, "Unknown error.|");
}

}  // namespace
