// The script text editor window: its opening, menu and toolbar, the two
// panes' keys and clicks, build and report, saving and storing, the line and
// action commands, the sheets and the error-detail dialog. The window-free
// parts (builds, reports, line edits) are in script_editor/script_text_editor.
#include "script_editor/ui/script_text_editor_window.h"

#include "foundation/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/menus.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/timers.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/virtual_keys.h"
#include "script/script_action_table.h"
#include "script/script_engine.h"
#include "script_editor/script_editor_entries.h"
#include "script_editor/script_text_writer.h"
#include "script_editor/ui/script_editor_ui.h"
#include "script_editor/ui/script_editor_ui_internal.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace ids = script_text_ids;
using namespace script_editor_ui;

namespace {

// Window property under which the dialog keeps its ScriptTextEditor. It is set in WM_INITDIALOG
// and removed in WM_DESTROY, and Script_text_editor_of reads it for the dialog and for both panes.
constexpr const char16_t* EDITOR_PROP = u"ScriptTextEditor";
// Minimum tracking size: 250 by 210 dialog units of the dialog font.
constexpr int MIN_WIDTH = 440;
constexpr int MIN_HEIGHT = 400;
constexpr int MARGIN = 4;
constexpr int STATUS_HEIGHT = 22;

std::u16string u16(const std::string& s) { return Utf8ToUtf16(s); }
std::string u8(const std::u16string& s) { return Utf16ToUtf8(s); }

std::u16string window_text(HWND h) { return GetWindowText(h); }

// ---- menu and toolbar

void add_menu_item(HMENU menu, int id, const char16_t* text) { AppendMenu(menu, MF_STRING, static_cast<UINT_PTR>(id), text); }

// The debug form leaves out Save As. Build is put on the bar itself and not in a popup, so a click
// on it sends its command at once.
HMENU build_menu(bool debug) {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    add_menu_item(file, ids::NEW, u"&New");
    add_menu_item(file, ids::OPEN, u"&Open...");
    add_menu_item(file, ids::SAVE, u"&Save");
    if (!debug) add_menu_item(file, ids::SAVE_AS, u"Save &As...");
    add_menu_item(file, ids::CLOSE, u"&Close");
    AppendMenu(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File");
    HMENU edit = CreatePopupMenu();
    add_menu_item(edit, ids::INSERT_ACTION, u"&Insert Action...");
    add_menu_item(edit, ids::EDIT_ACTION, u"&Edit Action...");
    AppendMenu(edit, MF_SEPARATOR, 0, nullptr);
    add_menu_item(edit, ids::DELETE_LINE, u"&Delete Line");
    add_menu_item(edit, ids::MOVE_UP, u"Move Line &Up");
    add_menu_item(edit, ids::MOVE_DOWN, u"Move Line D&own");
    AppendMenu(edit, MF_SEPARATOR, 0, nullptr);
    add_menu_item(edit, ids::VARIABLES_SHEET, u"&Variables...");
    add_menu_item(edit, ids::ACTIVATIONS, u"&Activations...");
    add_menu_item(edit, ids::HOST_PROFILES, u"&Host Profiles...");
    AppendMenu(edit, MF_SEPARATOR, 0, nullptr);
    add_menu_item(edit, ids::FORMAT, u"&Format Script");
    AppendMenu(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), u"&Edit");
    add_menu_item(bar, ids::BUILD, u"&Build");
    return bar;
}

// The texts are literals, so the pointer that WM_NOTIFY stores in the tooltip info stays valid
// after the handler returns. An id not listed here gives null.
const char16_t* tool_tip(int id, bool debug) {
    switch (id) {
    case ids::MOVE_UP: return u"Move Line Up";
    case ids::SAVE: return debug ? u"Save Script" : u"Save Script File";
    case ids::BUILD: return u"Build the script";
    case ids::NEW: return debug ? u"New Script" : u"New Script File";
    case ids::OPEN: return debug ? u"Open Script" : u"Open Script File";
    case ids::INSERT_ACTION: return u"Insert Action";
    case ids::VARIABLES_SHEET: return u"Variables";
    case ids::EDIT_ACTION: return u"Edit Action";
    case ids::MOVE_DOWN: return u"Move Line Down";
    case ids::DELETE_LINE: return u"Delete Line";
    case ids::ACTIVATIONS: return u"Activations";
    case ids::HOST_PROFILES: return u"Host Profiles";
    case ids::FORMAT: return u"Format Script";
    case ids::GO: return u"Go - run the script";
    case ids::BREAK: return u"Break running script";
    case ids::TOGGLE_BREAKPOINT: return u"Toggle Breakpoint";
    case ids::SHOW_NEXT: return u"Show Next Action";
    case ids::SET_NEXT: return u"Set Next Action";
    case ids::RUN_TO_CURSOR: return u"Run To Cursor";
    case ids::STEP_OVER: return u"Step Over";
    case ids::STOP: return u"Stop Debugging";
    default: return nullptr;
    }
}

// Created with no size of its own: TB_AUTOSIZE, here and again in layout, gives it its width and
// height. When the bar can't be created the result is null, and layout then starts the text pane
// at the top margin.
HWND build_toolbar(HWND dialog) {
    const HWND bar = CreateWindowEx(0, TOOLBARCLASSNAME, u"", WS_CHILD | WS_VISIBLE | TBSTYLE_TOOLTIPS | TBSTYLE_FLAT, 0, 0,
                                    0, 0, dialog, ids::TOOLBAR, nullptr);
    if (!bar) return nullptr;
    // The control has to know the size of TBBUTTON before it is given bitmaps or buttons.
    SendMessage(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    TBADDBITMAP standard{HINST_COMMCTRL, IDB_STD_SMALL_COLOR};
    const LRESULT std_first = SendMessage(bar, TB_ADDBITMAP, 0, reinterpret_cast<LPARAM>(&standard));
    TBADDBITMAP own{GetResourceModule(), 302};
    // Adds nine images behind the standard ones and returns the index of the first of them, so the
    // buttons below use o + 0 to o + 8.
    const LRESULT own_first = SendMessage(bar, TB_ADDBITMAP, 9, reinterpret_cast<LPARAM>(&own));
    const auto button = [](int image, int id) {
        TBBUTTON b;
        b.iBitmap = image;
        b.idCommand = id;
        b.fsState = TBSTATE_ENABLED;
        // Id 0 makes a separator, as in button(0, 0) below.
        b.fsStyle = id ? BTNS_BUTTON : BTNS_SEP;
        return b;
    };
    const int s = static_cast<int>(std::max<LRESULT>(std_first, 0));
    // If the window's own bitmap can't be added, -100 keeps these indexes negative (-100 to -92),
    // so they can't land on one of the standard images by mistake.
    const int o = own_first < 0 ? -100 : static_cast<int>(own_first);
    const TBBUTTON buttons[] = {
        button(s + STD_FILENEW, ids::NEW),  button(s + STD_FILEOPEN, ids::OPEN),   button(s + STD_FILESAVE, ids::SAVE),
        button(0, 0),                       button(o + 7, ids::BUILD),              button(o + 0, ids::INSERT_ACTION),
        button(o + 1, ids::EDIT_ACTION),    button(s + STD_DELETE, ids::DELETE_LINE), button(o + 2, ids::MOVE_UP),
        button(o + 3, ids::MOVE_DOWN),      button(o + 4, ids::VARIABLES_SHEET),    button(o + 5, ids::ACTIVATIONS),
        button(o + 6, ids::HOST_PROFILES),  button(o + 8, ids::FORMAT),             button(0, 0),
    };
    SendMessage(bar, TB_ADDBUTTONS, std::size(buttons), reinterpret_cast<LPARAM>(buttons));
    SendMessage(bar, TB_AUTOSIZE, 0, 0);
    return bar;
}

// ---- panes

std::uint32_t output_line_count(const ScriptTextEditor& e) {
    // The next output line: the text ends with a line end, so the last
    // (empty) line is where appended text starts.
    const LRESULT lines = SendMessage(e.output, EM_GETLINECOUNT, 0, 0);
    return lines > 0 ? static_cast<std::uint32_t>(lines - 1) : 0;
}

// Called after keys, clicks and caret moves, so the status text is written just when the line
// differs from the one last shown.
void update_status(ScriptTextEditor& e) {
    const std::uint32_t line = Caret_line(e);
    if (line == e.status_line) return;
    e.status_line = line;
    SetWindowText(e.status, (u"Line " + u16(std::to_string(line))).c_str());
}

// Selects the place a message names: its line, or the caret at its column
// when the compiler knew the column.
void jump_to(ScriptTextEditor& e, const ScriptOutputTarget& t) {
    // Targets count lines from 1 and the control from 0. A line past the end of the text gives -1,
    // and the jump is then dropped.
    const LRESULT start = SendMessage(e.text, EM_LINEINDEX, t.line - 1, 0);
    if (start < 0) return;
    const LRESULT length = SendMessage(e.text, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
    if (t.column > 0) {
        // The column counts from 1 and is held to the end of the line: with the line starting at
        // 100, a length of 12 and column 40, the caret goes to 100 + min(39, 12) = 112.
        const LRESULT at = start + std::min<LRESULT>(t.column - 1, length);
        SendMessage(e.text, EM_SETSEL, static_cast<WPARAM>(at), at);
    } else {
        SendMessage(e.text, EM_SETSEL, static_cast<WPARAM>(start), start + length);
    }
    SendMessage(e.text, EM_SCROLLCARET, 0, 0);
    SetFocus(e.text);
    update_status(e);
}

// The value -1 asks for the line that holds the caret. The result is null when that line of the
// output names no place in the script.
const ScriptOutputTarget* output_target_at_caret(const ScriptTextEditor& e) {
    const LRESULT line = SendMessage(e.output, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0);
    return line < 0 ? nullptr : Find_output_target(e.targets, static_cast<std::uint32_t>(line));
}

void output_jump(ScriptTextEditor& e) {
    if (const ScriptOutputTarget* t = output_target_at_caret(e)) jump_to(e, *t);
}

void output_detail(ScriptTextEditor& e) {
    const ScriptOutputTarget* t = output_target_at_caret(e);
    if (!t || !t->code) return;
    // The target is copied because the dialog below runs its own message loop, and e.targets may
    // be cleared or grow before it returns.
    const ScriptOutputTarget target = *t;
    Show_error_detail(e.dialog, target.code);
    if (IsWindow(e.dialog)) jump_to(e, target);
}

// Stands in front of the text pane's own procedure. It takes Tab, F1 and F9 for itself, and for
// other keys and clicks it asks for a status update and passes the message on.
LRESULT text_pane_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    ScriptTextEditor* e = Script_text_editor_of(GetParent(hwnd));
    // The dialog is told of its destruction before its children are, and it deletes the editor
    // then. Messages that reach the pane after that find neither an editor nor an old procedure to
    // call.
    if (!e) return DefWindowProc(hwnd, message, wparam, lparam);
    if (message == WM_KEYDOWN) {
        // Tab puts in four spaces as a change that can be undone. In a read-only or disabled pane
        // the key is taken but nothing is inserted, and with Ctrl held it goes on to the control.
        if (wparam == VK_TAB && !(GetKeyState(VK_CONTROL) & 0x8000)) {
            if (!(GetWindowLongPtr(hwnd, GWL_STYLE) & ES_READONLY) && IsWindowEnabled(hwnd))
                SendMessage(hwnd, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"    "));
            PostMessage(e->dialog, WM_SCRIPT_TEXT_STATUS, 0, 0);
            return 0;
        }
        if (wparam == VK_F1) {
            // Posted and not called, so the key message is finished before the command opens a
            // modal dialog.
            PostMessage(e->dialog, WM_COMMAND, MakeWParam(ids::EDIT_ACTION, 0), 0);
            return 0;
        }
        if (wparam == VK_F9) {
            // F9 is taken in both modes, but it does something just when a debug mode is attached.
            if (e->debug) e->debug->Toggle_breakpoint_key(*e);
            return 0;
        }
        // Posted so that it is handled after the control has moved the caret. A direct call here
        // would still read the line the caret is leaving.
        PostMessage(e->dialog, WM_SCRIPT_TEXT_STATUS, 0, 0);
    } else if (message == WM_CHAR || message == WM_LBUTTONDOWN) {
        PostMessage(e->dialog, WM_SCRIPT_TEXT_STATUS, 0, 0);
    }
    return CallWindowProc(e->old_text_proc, hwnd, message, wparam, lparam);
}

// Enter jumps to the message's place in the script and F1 opens its error detail. The mouse does
// the same: a double click jumps, and a single click opens the detail once the timer has run out.
LRESULT output_pane_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    ScriptTextEditor* e = Script_text_editor_of(GetParent(hwnd));
    if (!e) return DefWindowProc(hwnd, message, wparam, lparam);
    switch (message) {
    case WM_KEYDOWN:
        if (wparam == VK_RETURN) {
            output_jump(*e);
            return 0;
        }
        if (wparam == VK_F1) {
            output_detail(*e);
            return 0;
        }
        break;
    case WM_CHAR:
        // This is the character of the Enter that WM_KEYDOWN has already handled, so the control
        // must not get it as typing.
        if (wparam == u'\r') return 0;
        break;
    case WM_LBUTTONDOWN:
        // A first click can't be told from the start of a double click, so the detail dialog waits
        // for this timer. WM_TIMER in editor_proc opens it unless a double click stops the timer
        // first.
        SetTimer(e->dialog, SCRIPT_OUTPUT_CLICK_TIMER, SCRIPT_OUTPUT_CLICK_MS, nullptr);
        break;
    case WM_LBUTTONDBLCLK: {
        // Stops the timer the first click started; otherwise the detail dialog would open on top
        // of the jump.
        KillTimer(e->dialog, SCRIPT_OUTPUT_CLICK_TIMER);
        // The control moves the caret for the first click before this one
        // arrives: the line under the pointer is the caret's.
        const LRESULT r = CallWindowProc(e->old_output_proc, hwnd, message, wparam, lparam);
        output_jump(*e);
        return r;
    }
    default:
        break;
    }
    return CallWindowProc(e->old_output_proc, hwnd, message, wparam, lparam);
}

// Works from the bottom up: the status row, then the output at its fixed height, then the text
// pane in what remains. With a client height of 500 and an output height of 100, the status row is
// at 500 - 22 - 2 = 476, the output at 476 - 4 - 100 = 372, and the text ends at 368.
void layout(ScriptTextEditor& e) {
    RECT client{};
    GetClientRect(e.dialog, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    int top = MARGIN;
    if (e.toolbar) {
        // The bar has to fit itself to the new width before its height is read, since the text
        // pane starts below it.
        SendMessage(e.toolbar, TB_AUTOSIZE, 0, 0);
        RECT bar{};
        GetClientRect(e.toolbar, &bar);
        top = bar.bottom + MARGIN;
    }
    const int status_top = height - STATUS_HEIGHT - MARGIN / 2;
    const int output_top = status_top - MARGIN - e.output_height;
    MoveWindow(e.output, MARGIN, output_top, width - 2 * MARGIN, e.output_height, TRUE);
    // The variables pane takes the same rectangle as the output, and Show_output_pane hides the
    // one when it shows the other. A dialog without this control or the two buttons below skips
    // them.
    if (const HWND v = GetDlgItem(e.dialog, ids::VARIABLES))
        MoveWindow(v, MARGIN, output_top, width - 2 * MARGIN, e.output_height, TRUE);
    if (const HWND b = GetDlgItem(e.dialog, ids::SHOW_OUTPUT)) MoveWindow(b, MARGIN, status_top, 90, STATUS_HEIGHT, TRUE);
    if (const HWND b = GetDlgItem(e.dialog, ids::SHOW_VARIABLES))
        MoveWindow(b, MARGIN + 94, status_top, 90, STATUS_HEIGHT, TRUE);
    MoveWindow(e.status, width - 140 - MARGIN, status_top, 140, STATUS_HEIGHT, TRUE);
    RECT text{MARGIN, top, width - MARGIN, output_top - MARGIN};
    // The debug mode gets the rectangle that is left and returns the one the text pane will have,
    // so it can keep some of the space for itself.
    if (e.debug) text = e.debug->Text_rect(e, text);
    MoveWindow(e.text, text.left, text.top, text.right - text.left, std::max(0L, static_cast<long>(text.bottom - text.top)), TRUE);
}

// ---- the sheets over a built script

enum class SheetKind { Variables, Activations, HostProfiles };

// Shows the pages for one kind of sheet: Activations has the General page and the three variable
// pages, Variables has just the three, and Host Profiles has a single page. True means the sheet
// was accepted; script_sheet treats any other result as a cancel.
bool show_script_sheet(ScriptTextEditor& e, ScriptRecord* script, SheetKind kind) {
    struct PageSpec {
        UINT template_id;
        DLGPROC proc;
        std::uint32_t kind;
        const char16_t* title;
    };
    std::vector<PageSpec> specs;
    const char16_t* caption = u"Script Editor";
    if (kind == SheetKind::Activations) {
        caption = u"Activations";
        specs.push_back({GENERAL_PAGE_TEMPLATE, general_page_proc, 0, u"General"});
    }
    if (kind == SheetKind::HostProfiles) {
        specs.push_back({HOST_PROFILES_PAGE_TEMPLATE, host_profiles_page_proc, 0, u"Host Profiles"});
    } else {
        specs.push_back({VARIABLES_PAGE_TEMPLATE, variables_page_proc, SCRIPT_KIND_BOOLEAN_VARIABLE, u"Boolean Variables"});
        specs.push_back({VARIABLES_PAGE_TEMPLATE, variables_page_proc, SCRIPT_KIND_NUMBER_VARIABLE, u"Number Variables"});
        specs.push_back({VARIABLES_PAGE_TEMPLATE, variables_page_proc, SCRIPT_KIND_STRING_VARIABLE, u"String Variables"});
    }
    PROPSHEETHEADER header;
    header.flags = PSH_NOAPPLYNOW | PSH_USECALLBACK;
    header.owner = e.dialog;
    header.caption = caption;
    header.callback = Resizable_sheet_callback;
    // The pages keep raw pointers to these blocks until PropertySheet returns. Each block is
    // allocated by itself, so its address holds while the vector grows.
    std::vector<std::unique_ptr<ScriptPageBlock>> blocks;
    for (const PageSpec& s : specs) {
        blocks.push_back(std::make_unique<ScriptPageBlock>(ScriptPageBlock{script, s.kind}));
        header.pages.push_back(make_page(s.template_id, s.proc, reinterpret_cast<LPARAM>(blocks.back().get()), s.title));
    }
    return PropertySheet(header) == 1;
}

// Writes the built script as text over the file and rebuilds it into the
// panes (the end of Insert Action, Edit Action, Format Script and the
// sheets).
bool rewrite_and_rebuild(ScriptTextEditor& e, const ScriptRecord* script) {
    ScriptCompileState state;
    // The file is written before a pane is touched: when this fails, the text pane and the info's
    // script are still as they were, and just the message is added.
    if (!Write_script_text(state, script, e.info->path)) {
        Append_output_text(e, Get_last_diagnostic_text(state) + u"\r\n");
        return false;
    }
    Set_output_text(e, u"");
    Set_pane_text(e, u"");
    e.text_changed = false;
    // Loads the new file into the pane and replaces e.info->script. The callers pass that same
    // record as `script`, so it may be freed here, and neither this function nor its callers may
    // read it afterwards.
    const bool built = Build_and_report(e, true, false);
    if (!built) {
        // A rewritten text that doesn't build counts as changed, so the next build saves the pane
        // again and closing the window asks about it.
        e.text_changed = true;
    } else if (e.debug) {
        e.debug->Store_built(e, 0, true);
    }
    Set_editor_title(e);
    // Once the rewritten text has built and counts as unchanged, commit no longer asks about
    // another script with the same name.
    if (!e.text_changed) e.check_overwrite = false;
    return built;
}

// The caret on the action's line (0-based `line_offset` further), with the
// first visible line as it was.
void caret_to_line(ScriptTextEditor& e, std::uint32_t line, LRESULT first_visible) {
    // Lines count from 1 here, and 0 is taken as the first line.
    const LRESULT start = SendMessage(e.text, EM_LINEINDEX, line ? line - 1 : 0, 0);
    if (start >= 0) SendMessage(e.text, EM_SETSEL, static_cast<WPARAM>(start), start);
    const LRESULT now = SendMessage(e.text, EM_GETFIRSTVISIBLELINE, 0, 0);
    SendMessage(e.text, EM_LINESCROLL, 0, first_visible - now);
    SendMessage(e.text, EM_SCROLLCARET, 0, 0);
    update_status(e);
}

// Works on the built record and not on the text: build, add or change an action in the list, write
// the list back as text, build again, then find the action's new line. A build that fails at the
// start ends it with nothing changed in the list.
void insert_or_edit_action(ScriptTextEditor& e, bool insert) {
    if (!Build_script_and_store(e, true, 0, true) || !e.info->script) return;
    ScriptRecord* script = e.info->script;
    const std::uint32_t line = Caret_line(e);
    const LRESULT first_visible = SendMessage(e.text, EM_GETFIRSTVISIBLELINE, 0, 0);
    ScriptAction* action = nullptr;
    ScriptAction* inserted = nullptr;
    if (insert) {
        ScriptAction* found = Action_at_or_after_line(script, line);
        inserted = New_script_action();
        if (!inserted) return;
        // Above the first action the new one heads the list; else it
        // follows the found action.
        if (!found || line < First_action_line(script)) {
            inserted->next = script->actions;
            script->actions = inserted;
        } else {
            inserted->next = found->next;
            found->next = inserted;
        }
        action = inserted;
    } else {
        action = Action_on_line(script, line);
        if (!action) {
            const LRESULT start = SendMessage(e.text, EM_LINEINDEX, line - 1, 0);
            const std::vector<std::u16string> lines = Split_text_lines(window_text(e.text));
            const std::u16string text = start >= 0 && line - 1 < lines.size() ? lines[line - 1] : std::u16string();
            // On a line without an action, Edit Action opens the sheet that fits the line's text.
            // The sheets are reached as commands, so a debug mode gets to see them first, just as
            // it does when they are chosen in the menu.
            switch (Sheet_for_script_line(text)) {
            case ScriptLineSheet::HostProfiles: SendMessage(e.dialog, WM_COMMAND, ids::HOST_PROFILES, 0); break;
            case ScriptLineSheet::Activations: SendMessage(e.dialog, WM_COMMAND, ids::ACTIVATIONS, 0); break;
            case ScriptLineSheet::Variables: SendMessage(e.dialog, WM_COMMAND, ids::VARIABLES_SHEET, 0); break;
            case ScriptLineSheet::None: break;
            }
            return;
        }
    }
    // The new action is already in the list while it is being edited. After a cancel it has to
    // come out again, or the record would no longer match the text.
    if (!Edit_action(script, action, e.dialog, false, true)) {
        if (inserted) {
            // Walks the links and not the actions, so taking out the head of the list needs no
            // case of its own.
            ScriptAction** link = &script->actions;
            while (*link && *link != inserted) link = &(*link)->next;
            if (*link) *link = inserted->next;
            Free_script_action(inserted, 1);
        }
        return;
    }
    if (inserted) {
        // The type is known only now that Edit_action has returned. A block opener gets its
        // closing action right behind it: a new action of type 9 is followed by one of type 12,
        // and 13 by 15, so the block starts out empty but closed.
        const std::uint32_t closing = inserted->type == 9 || inserted->type == 10    ? 12u   // If, If_Not: End_If
                                      : inserted->type == 13 || inserted->type == 14 ? 15u   // While, While_Not: End_While
                                                                                     : 0u;
        if (closing) {
            ScriptAction* end = New_script_action();
            if (end) {
                end->type = closing;
                end->next = inserted->next;
                inserted->next = end;
            }
        }
    }
    // The action's position in the list finds its line in the new text.
    std::size_t index = 0;
    // Counted before the rebuild, which replaces the records: the pointer `action` is of no use
    // afterwards, but its position in the list still is.
    for (ScriptAction* a = script->actions; a && a != action; a = a->next) ++index;
    if (!rewrite_and_rebuild(e, script)) return;
    std::uint32_t target = line;
    if (e.info->script) {
        ScriptAction* a = e.info->script->actions;
        for (std::size_t i = 0; a && i < index; ++i) a = a->next;
        if (a) target = a->source_line + (insert ? 1 : 0);
    }
    caret_to_line(e, target, first_visible);
}

// Formatting is a build followed by writing the record back as text. The caret returns to the same
// line number, which may hold other text if lines have moved.
void format_script(ScriptTextEditor& e) {
    if (!Build_script_and_store(e, true, 0, true) || !e.info->script) return;
    const LRESULT first_visible = SendMessage(e.text, EM_GETFIRSTVISIBLELINE, 0, 0);
    const std::uint32_t line = Caret_line(e);
    if (rewrite_and_rebuild(e, e.info->script)) caret_to_line(e, line, first_visible);
}

// The sheet works on the built record itself, so a copy is taken first. Accepting writes the
// record out as text, and cancelling puts the copy back if something differs. Unlike Insert Action
// and Format Script, it refuses a script that has build errors.
void script_sheet(ScriptTextEditor& e, SheetKind kind) {
    if (!Build_script_and_store(e, true, 0, false) || !e.info->script) return;
    ScriptRecord* script = e.info->script;
    ScriptRecord* saved = New_script();
    if (!saved) return;
    Copy_script(saved, script);
    if (show_script_sheet(e, script, kind)) {
        rewrite_and_rebuild(e, script);
    } else if (!Compare_scripts(saved, script)) {
        // The record's own link is kept across the copy, so restoring the contents can't change
        // its place in a list.
        ScriptRecord* link = script->next;
        Copy_script(script, saved);
        script->next = link;
    }
    Free_script(saved, 1);
}

// ---- commit, new, open, save

// The info lets go of its script: a record a commit stored belongs to the
// script list, anything else is freed.
void drop_info_script(ScriptTextEditor& e) {
    // Compared by address and not by name: a listed script that merely has the same name doesn't
    // keep this record from being freed.
    for (const ScriptRecord* r = Script_store().script_list; r; r = r->next)
        if (r == e.info->script) {
            e.info->script = nullptr;
            return;
        }
    Free_script(e.info->script, 1);
    e.info->script = nullptr;
}

std::u16string file_name(const ScriptTextEditor& e) { return Script_text_file_name(e.info->path); }

// On failure the change flag and the title mark stay, and the output pane is brought up with the
// error. With `report` false a successful save leaves the output as it is.
bool save_text(ScriptTextEditor& e, bool report) {
    if (!Save_script_text_file(e.info->path, window_text(e.text))) {
        LogLine(2, LOG_SCRIPTS, "Script text editor: %s could not be saved.", u8(e.info->path).c_str());
        Append_output_text(e, u"Error - could not save file: " + e.info->path + u"\r\n");
        Show_output_pane(e);
        return false;
    }
    e.text_changed = false;
    Set_change_mark(e, false);
    if (report) Set_output_text(e, u"Saved: " + file_name(e) + u"\r\n");
    return true;
}

// Puts the text's script into the script list before the window closes or moves on to another
// text. The results follow the message box values: 2 (IDCANCEL) means stay in this window, and the
// callers go on with anything else.
int commit(ScriptTextEditor& e) {
    if (e.text_changed) {
        const std::u16string question = u"Save changes to " + file_name(e) + u"?";
        const int answer = MessageBox(e.dialog, question.c_str(), u"Save Changes?", MB_YESNOCANCEL | MB_ICONWARNING);
        if (answer == IDCANCEL) return 2;
        // After No the pane's changes are left out, but the commit goes on: the build below reads
        // the file, so the script as last saved is the one that is stored.
        if (answer == IDYES) save_text(e, false);
    }
    // Without a file there is nothing to build, so the info just lets go of its script and the
    // caller may go on.
    if (e.info->path.empty() || GetPathKind(u8(e.info->path)) != PathKind::regular) {
        drop_info_script(e);
        return 1;
    }
    // The names the list holds before this commit (a previous commit's
    // record included): a name new to it is told about below.
    std::vector<std::string> listed;
    for (const ScriptRecord* s = Script_store().script_list; s; s = s->next) listed.emplace_back(s->name);
    // The record a previous commit stored stands for this text in the list:
    // it goes, and the build below puts the text's script in its place.
    if (Remove_script_from_list(e.info->script)) e.info->script = nullptr;
    // Releases a script that was built but not stored. If the line above took the record out of
    // the list, the info is already empty.
    drop_info_script(e);
    ScriptTextBuild b;
    if (Build_script_text_file(e.info->path, false, b)) {
        e.info->script = b.script;
        // Set for a text that is new, opened from a file or saved under another name, and cleared
        // by rewrite_and_rebuild.
        if (e.check_overwrite && b.script) {
            for (ScriptRecord* s = Script_store().script_list; s; s = s->next) {
                // A listed script of the same name with the same contents is no conflict. The
                // first one that differs is asked about, and after OK the rest aren't looked at.
                if (!Script_names_equal(s->name, b.script->name) || Compare_scripts(s, b.script)) continue;
                if (MessageBox(e.dialog,
                               u"The script name is already in use by another script.\r\n\r\nSelect OK to overwrite the "
                               u"existing script\r\nor select Cancel and change the name of the script.",
                               u"Script Name In Use", MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDCANCEL)
                    return 2;
                break;
            }
        }
        // The script sheet asks about such a name; here the name is told
        // about once, when it comes into the list (a new script or a
        // renamed one), without stopping the save: the text language takes
        // blanks in a script name, but a "Call: name" line does not.
        if (b.script && Script_name_has_special_chars(b.script->name) &&
            std::none_of(listed.begin(), listed.end(),
                         [&](const std::string& n) { return Script_names_equal(n.c_str(), b.script->name); }))
            MessageBox(e.dialog, u"Using characters other than numbers and letters in the script name is not recommended.",
                       u"Script Name Warning", MB_OK | MB_ICONWARNING);
        // The store gets a copy with a clean link, and the built record is freed. From here
        // e.info->script is the stored record, which is why drop_info_script looks in the list
        // before it frees.
        ScriptRecord* copy = New_script();
        if (copy && b.script) {
            Copy_script(copy, b.script);
            copy->next = nullptr;
            if (!Save_script_to_file(copy)) LogLine(2, LOG_SCRIPTS, "Script text editor: the scripts file was not written.");
            Free_script(e.info->script, 1);
            e.info->script = copy;
        }
        return 1;
    }
    // The folder is not shown apart: the path is already whole.
    const std::u16string text =
        u"The script does not build correctly.\r\n\r\nThe script is saved to a file but will not be available in the "
        u"Script Editor list.\r\n    " +
        e.info->path + u"\r\n\r\nTo make it available in the Script Editor list, select Cancel and correct the errors.";
    // OK is 1 and lets the caller go on without a stored script; Cancel is 2 and keeps the window
    // open. Cancel is the default button, so a quick Enter doesn't leave the errors behind.
    return MessageBox(e.dialog, text.c_str(), u"Script Build Error", MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
}

// The present text is committed before the file is chosen. If the chooser is then cancelled, the
// path and both panes stay as they are.
void open_file(ScriptTextEditor& e) {
    if (commit(e) == 2) return;
    drop_info_script(e);
    std::u16string chosen(1024, u'\0');
    OPENFILENAME ofn;
    ofn.hwndOwner = e.dialog;
    ofn.lpstrFilter = u"Script Text Files (*.qvk;*.txt)\0*.qvk;*.txt\0\0";
    ofn.lpstrFile = chosen.data();
    ofn.nMaxFile = static_cast<DWORD>(chosen.size());
    ofn.lpstrTitle = u"Select the Script File";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    if (!GetOpenFileName(&ofn)) return;
    // Cuts the buffer at its terminator; otherwise the path would keep zeros up to its 1024
    // characters.
    chosen.resize(WideLength(chosen.c_str()));
    e.info->path = chosen;
    Set_output_text(e, u"");
    Set_pane_text(e, u"");
    e.text_changed = false;
    e.check_overwrite = true;
    // Loads the chosen file into the pane as well as building it, so a file with errors still
    // appears, with its messages in the output.
    Build_and_report(e, true, false);
    Set_editor_title(e);
}

void save_as(ScriptTextEditor& e) {
    std::u16string chosen = file_name(e);
    // The buffer starts with the present file name, which the dialog offers, and is filled up with
    // zeros to the size given in nMaxFile.
    chosen.resize(1024, u'\0');
    OPENFILENAME ofn;
    ofn.hwndOwner = e.dialog;
    ofn.lpstrFilter = u"Script Text Files (*.qvk)\0*.qvk\0\0";
    ofn.lpstrFile = chosen.data();
    ofn.nMaxFile = static_cast<DWORD>(chosen.size());
    ofn.lpstrTitle = u"Save the Script File";
    ofn.lpstrDefExt = u"qvk";
    ofn.Flags = OFN_OVERWRITEPROMPT;
    if (!GetSaveFileName(&ofn)) return;
    chosen.resize(WideLength(chosen.c_str()));
    // Set before the save, since save_text writes to e.info->path.
    e.info->path = chosen;
    save_text(e, true);
    Set_editor_title(e);
    e.check_overwrite = true;
}

// In debug mode a changed text must build and be stored first, and a failure leaves it in the
// pane. Otherwise the text is committed, where the user can still cancel, and the info starts over
// with an empty record.
void new_text(ScriptTextEditor& e) {
    if (e.debug) {
        if (e.text_changed && !Build_script_and_store(e, true, 0, false)) return;
    } else {
        if (commit(e) == 2) return;
        drop_info_script(e);
        e.info->script = New_script();
    }
    Set_output_text(e, u"");
    Set_pane_text(e, u"");
    Start_new_script_text(e);
}

// The helpers work out one replacement on the whole text: a range, its new text and the place for
// the caret. Applied as a single EM_REPLACESEL, it can be undone in one step. When they report
// nothing to do, the pane isn't touched.
void line_command(ScriptTextEditor& e, int id) {
    const std::u16string text = window_text(e.text);
    const std::uint32_t line = Caret_line(e) - 1;
    ScriptTextReplacement r;
    const bool ok = id == ids::DELETE_LINE ? Delete_text_line(text, line, r)
                                           : Move_text_line(text, line, id == ids::MOVE_UP, r);
    if (!ok) return;
    SendMessage(e.text, EM_SETSEL, r.start, static_cast<LPARAM>(r.end));
    SendMessage(e.text, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(r.text.c_str()));
    SendMessage(e.text, EM_SETSEL, r.caret, static_cast<LPARAM>(r.caret));
    SendMessage(e.text, EM_SCROLLCARET, 0, 0);
    e.text_changed = true;
    Set_change_mark(e, true);
    SetFocus(e.text);
    update_status(e);
}

// True lets the dialog end. In debug mode that mode decides; otherwise just a cancelled commit
// keeps the window open.
bool close_window(ScriptTextEditor& e) {
    if (e.debug) return e.debug->Close(e);
    return commit(e) != 2;
}

// ---- the dialog

struct OpenParams {
    ScriptTextInfo* info;
    ScriptTextDebugMode* debug;
};

void open_window(ScriptTextEditor& e) {
    e.menu = build_menu(e.debug != nullptr);
    SetMenu(e.dialog, e.menu);
    e.toolbar = build_toolbar(e.dialog);
    e.text = GetDlgItem(e.dialog, ids::TEXT);
    e.output = GetDlgItem(e.dialog, ids::OUTPUT);
    e.status = GetDlgItem(e.dialog, ids::LINE_STATUS);
    RECT r{};
    GetClientRect(e.output, &r);
    // The output keeps the height it has in the dialog template, but at least 60, at every window
    // size.
    e.output_height = std::max(60L, static_cast<long>(r.bottom - r.top));
    SetWindowMinimumTrackSize(e.dialog, MIN_WIDTH, MIN_HEIGHT);
    // The editor must already be in the dialog's property here, because the new procedures look it
    // up through their parent as soon as a message arrives.
    e.old_text_proc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtr(e.text, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(text_pane_proc)));
    e.old_output_proc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtr(e.output, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(output_pane_proc)));
    // Changes aren't watched until the first text is in the pane, so filling it doesn't mark it as
    // changed.
    e.text_changed = e.check_changes = e.check_overwrite = false;
    e.folder = Script_text_work_folder();
    if (e.folder.empty()) LogLine(3, LOG_SCRIPTS, "Script text editor: no private folder for script texts.");
    layout(e);
    // The debug mode does the rest of the opening itself, after the controls are placed.
    if (e.debug) {
        e.debug->Opened(e);
        return;
    }
    if (e.info->script) {
        // A stored script is edited as a text file of its own in the
        // private folder.
        if (e.info->path.empty() && !e.folder.empty()) e.info->path = Stored_script_text_path(e.folder, e.info->script);
        ScriptCompileState state;
        if (!Write_script_text(state, e.info->script, e.info->path))
            Append_output_text(e, Get_last_diagnostic_text(state) + u"\r\n");
        // The window takes over the record it was given: it is freed here, and the build below
        // puts one made from the text in its place. A caller must not hold on to its old pointer.
        Free_script(e.info->script, 1);
        e.info->script = nullptr;
        Build_and_report(e, true, false);
        Set_editor_title(e);
    } else if (!e.info->path.empty()) {
        e.check_overwrite = true;
        Build_and_report(e, true, false);
        Set_editor_title(e);
    } else {
        e.text_changed = true;
        Start_new_script_text(e);
    }
    SetFocus(e.text);
    // Puts the caret on the first action, past the lines that come before it in the text.
    if (e.info->script && e.info->script->actions) {
        const std::uint32_t line = First_action_line(e.info->script);
        const LRESULT start = SendMessage(e.text, EM_LINEINDEX, line ? line - 1 : 0, 0);
        if (start >= 0) SendMessage(e.text, EM_SETSEL, static_cast<WPARAM>(start), start);
        SendMessage(e.text, EM_SCROLLCARET, 0, 0);
    }
    update_status(e);
}

INT_PTR editor_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        const auto* p = reinterpret_cast<const OpenParams*>(lparam);
        auto* e = new ScriptTextEditor;
        e->dialog = dialog;
        e->info = p->info;
        e->debug = p->debug;
        SetProp(dialog, EDITOR_PROP, e);
        open_window(*e);
        return FALSE;  // the focus is set
    }
    ScriptTextEditor* e = Script_text_editor_of(dialog);
    // Messages that come before WM_INITDIALOG or after WM_DESTROY find no editor and get the
    // default handling.
    if (!e) return FALSE;
    // With a debug mode attached, it sees the message first and can end its handling with a result
    // of its own.
    if (e->debug) {
        INT_PTR result = 0;
        if (e->debug->Message(*e, message, wparam, lparam, &result)) return result;
    }
    switch (message) {
    case WM_COMMAND: {
        const int id = LowWord(static_cast<DWORD>(wparam));
        const int code = HighWord(static_cast<DWORD>(wparam));
        if (id == ids::TEXT) {
            // The first edit sets the flag and the mark; later ones have nothing to add. Text put
            // in by Set_pane_text doesn't count, because it turns check_changes off while it
            // works.
            if ((code == EN_UPDATE || code == EN_CHANGE) && e->check_changes && !e->text_changed) {
                e->text_changed = true;
                Set_change_mark(*e, true);
            }
            return TRUE;
        }
        if (id == ids::OUTPUT || id == ids::LINE_STATUS) return TRUE;
        // Commands reach the debug mode before the editor's own cases, so it can replace one of
        // them as well as add its own.
        if (e->debug && e->debug->Command(*e, id)) return TRUE;
        switch (id) {
        case ids::NEW: new_text(*e); break;
        case ids::OPEN: open_file(*e); break;
        case ids::SAVE: save_text(*e, true); break;
        case ids::SAVE_AS: save_as(*e); break;
        case ids::CLOSE:
        case IDOK:
        case IDCANCEL:
            // Ends with 2 however the window was closed; what the caller gets back is in the info.
            if (close_window(*e)) EndDialog(dialog, 2);
            break;
        // Building from the menu shows its errors in the output pane without a message box.
        case ids::BUILD: Build_script_and_store(*e, false, 0, false); break;
        case ids::MOVE_UP:
        case ids::MOVE_DOWN:
        case ids::DELETE_LINE: line_command(*e, id); break;
        case ids::INSERT_ACTION: insert_or_edit_action(*e, true); break;
        case ids::EDIT_ACTION: insert_or_edit_action(*e, false); break;
        case ids::FORMAT: format_script(*e); break;
        case ids::VARIABLES_SHEET: script_sheet(*e, SheetKind::Variables); break;
        case ids::ACTIVATIONS: script_sheet(*e, SheetKind::Activations); break;
        case ids::HOST_PROFILES: script_sheet(*e, SheetKind::HostProfiles); break;
        default: return FALSE;
        }
        return TRUE;
    }
    case WM_NOTIFY: {
        auto* info = reinterpret_cast<NMTTDISPINFO*>(lparam);
        if (info && info->hdr.code == TTN_GETDISPINFO) {
            info->lpszText = tool_tip(static_cast<int>(info->hdr.idFrom), e->debug != nullptr);
            return TRUE;
        }
        return FALSE;
    }
    case WM_TIMER:
        if (wparam == SCRIPT_OUTPUT_CLICK_TIMER) {
            // A window timer repeats until it is stopped, and one click should open the detail
            // once.
            KillTimer(dialog, SCRIPT_OUTPUT_CLICK_TIMER);
            output_detail(*e);
            return TRUE;
        }
        return FALSE;
    case WM_SCRIPT_TEXT_STATUS:
        update_status(*e);
        return TRUE;
    case WM_SIZE:
        layout(*e);
        return TRUE;
    case WM_DESTROY:
        KillTimer(dialog, SCRIPT_OUTPUT_CLICK_TIMER);
        // Removed before the delete, so that later messages to the dialog or its panes find no
        // editor instead of a freed one.
        RemoveProp(dialog, EDITOR_PROP);
        delete e;
        return FALSE;
    default:
        return FALSE;
    }
}

// Runs the window modally, so `none` and `params` on this stack outlive it. With an info from the
// caller, its path and script are left there for the caller; without one, the script is settled
// here.
int run_window(ScriptTextInfo* info, ScriptTextDebugMode* debug, HWND owner) {
    ScriptTextInfo none;
    OpenParams params{info ? info : &none, debug};
    std::optional<DialogTemplate> t = LoadDialogTemplate(GetResourceModule(), SCRIPT_TEXT_EDITOR_TEMPLATE);
    if (!t) {
        LogLine(3, LOG_SCRIPTS, "Script text editor: template %u is missing.", SCRIPT_TEXT_EDITOR_TEMPLATE);
        // The same value as the normal end of the window, which is also 2.
        return IDCANCEL;
    }
    t->style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    const INT_PTR result = DialogBoxIndirectParam(*t, owner, editor_proc, reinterpret_cast<LPARAM>(&params));
    if (!info) {
        // A committed script stays in the list; only one of our own is freed.
        bool listed = false;
        for (const ScriptRecord* s = Script_store().script_list; s && !listed; s = s->next) listed = s == none.script;
        if (!listed) Free_script(none.script, 1);
    }
    return static_cast<int>(result);
}

// ---- the detail dialog

INT_PTR detail_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto code = static_cast<std::uint32_t>(lparam);
        char head[24];
        std::snprintf(head, sizeof head, "QV%u:", code);
        SetDlgItemText(dialog, ids::DETAIL_CODE, u16(head).c_str());
        // A code without a row still opens the dialog, with a general message and the other fields
        // empty.
        const ScriptErrorDetail* row = Find_error_detail_row(code);
        SetDlgItemText(dialog, ids::DETAIL_MESSAGE, row ? row->message : u"Unknown error.");
        SetDlgItemText(dialog, ids::DETAIL_DESCRIPTION, row ? row->description : u"");
        SetDlgItemText(dialog, ids::DETAIL_FIX, row ? row->fix : u"");
        SetDlgItemText(dialog, ids::DETAIL_EXAMPLE, row ? row->example : u"");
        SetDlgItemText(dialog, ids::DETAIL_CORRECTED, row ? row->corrected : u"");
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LowWord(static_cast<DWORD>(wparam));
        if (id == IDOK || id == IDCANCEL || id == ids::CLOSE) EndDialog(dialog, id);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

}  // namespace

// Null for a null dialog, and for one whose editor isn't set yet or is already gone. Callers test
// for it before they use the editor.
ScriptTextEditor* Script_text_editor_of(HWND dialog) {
    return dialog ? static_cast<ScriptTextEditor*>(GetProp(dialog, EDITOR_PROP)) : nullptr;
}

// Counts from 1, while the control counts from 0. With a selection it is the line where the
// selection starts, and if the control gives no line it is 1.
std::uint32_t Caret_line(const ScriptTextEditor& e) {
    const LRESULT line = SendMessage(e.text, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0);
    return line < 0 ? 1u : static_cast<std::uint32_t>(line) + 1;
}

void Set_output_text(ScriptTextEditor& e, const std::u16string& text) {
    SetWindowText(e.output, text.c_str());
    // Targets name lines of the output by number, so once the pane is emptied they would fit the
    // wrong lines of the next report.
    if (text.empty()) e.targets.clear();
}

// Moves the selection to the end first, so the text is added there wherever the user had clicked.
// The addition can't be undone.
void Append_output_text(ScriptTextEditor& e, const std::u16string& text) {
    const LRESULT end = static_cast<LRESULT>(window_text(e.output).size());
    SendMessage(e.output, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessage(e.output, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void Set_pane_text(ScriptTextEditor& e, const std::u16string& text) {
    // Puts back the former value and doesn't simply turn it on, because Build_and_report calls
    // this while it has the watching off itself.
    const bool watching = e.check_changes;
    e.check_changes = false;
    SetWindowText(e.text, text.c_str());
    // Without this, an undo could bring the previous text back into a pane that now stands for
    // another file.
    SendMessage(e.text, EM_EMPTYUNDOBUFFER, 0, 0);
    e.check_changes = watching;
}

void Show_output_pane(ScriptTextEditor& e) {
    ShowWindow(e.output, SW_SHOW);
    if (const HWND v = GetDlgItem(e.dialog, ids::VARIABLES)) ShowWindow(v, SW_HIDE);
}

// Builds the file and not the pane, so unsaved text has to be saved first. The old script is let
// go before the build, the new one ends up in e.info->script, and the watching for changes is on
// when this returns.
bool Build_and_report(ScriptTextEditor& e, bool load_text, bool keep_on_error) {
    e.check_changes = false;
    ScriptTextBuild b;
    drop_info_script(e);
    bool built = Build_script_text_file(e.info->path, keep_on_error, b);
    if (load_text) {
        std::u16string text;
        if (Load_script_text_file(e.info->path, text)) Set_pane_text(e, text);
    }
    if (built || !b.messages.empty()) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        // The report names the file, in debug mode without its ending: Test.qvk appears as Test.
        const std::u16string shown =
            e.debug && e.info->path.size() > 4 && e.info->path.ends_with(u".qvk")
                ? Script_text_file_name(e.info->path.substr(0, e.info->path.size() - 4))
                : Script_text_file_name(e.info->path);
        const ScriptBuildReport report = Script_build_report(b.messages, shown, now, output_line_count(e));
        Append_output_text(e, report.text);
        e.targets.insert(e.targets.end(), report.targets.begin(), report.targets.end());
        // A script that was built but has errors counts as failed and is freed, unless the caller
        // asked to keep it with keep_on_error.
        if (report.errors > 0 && !keep_on_error && built) {
            Free_script(b.script, 1);
            b.script = nullptr;
            built = false;
        }
    }
    e.info->script = b.script;
    e.check_changes = true;
    // Told after the info holds the new script, so the debug mode can read it there.
    if (built && e.debug) e.debug->Built(e);
    return built;
}

// Saves changed text first, since the build reads the file. Storing happens here just in debug
// mode; otherwise the script waits in the info until commit puts it into the list.
bool Build_script_and_store(ScriptTextEditor& e, bool show_message, UINT reply, bool keep_on_error) {
    const bool changed = e.text_changed;
    if (changed) save_text(e, false);
    Set_output_text(e, u"");
    if (!Build_and_report(e, false, keep_on_error)) {
        if (show_message)
            MessageBox(e.dialog, u"Fix the build error(s), then try again.", u"Script Build Errors", MB_OK | MB_ICONWARNING);
        if (changed) {
            // The save above cleared the flag. It is set again because the text isn't usable yet,
            // so a later build saves it and closing asks about it.
            e.text_changed = true;
            Set_change_mark(e, true);
        }
        Show_output_pane(e);
        return false;
    }
    if (e.debug) return e.debug->Store_built(e, reply, changed);
    return true;
}

void Set_editor_title(ScriptTextEditor& e) {
    e.title = e.debug ? e.debug->Title(e) : Script_text_file_name(e.info->path);
    e.title = Script_text_title_with_mark(e.title, e.text_changed);
    SetWindowText(e.dialog, e.title.c_str());
}

// Works on the title the window shows now, so it changes the mark without asking for the file name
// or the debug title again.
void Set_change_mark(ScriptTextEditor& e, bool changed) {
    e.title = Script_text_title_with_mark(window_text(e.dialog), changed);
    SetWindowText(e.dialog, e.title.c_str());
}

void Start_new_script_text(ScriptTextEditor& e) {
    // Without a private folder the new text has no path, and it needs Save As before it has a
    // file.
    e.info->path = e.folder.empty() ? std::u16string() : New_script_text_path(e.folder);
    e.text_changed = true;
    e.check_overwrite = true;
    Set_editor_title(e);
    Set_change_mark(e, true);
    const std::u16string name = Script_text_file_name(e.info->path);
    Set_output_text(e, u"New file: " + name + u"\r\n");
    std::size_t start = 0, end = 0;
    // Gives back the range of the new text to select, which is applied below once the text is in
    // the pane.
    Set_pane_text(e, New_script_text(name, e.debug != nullptr, &start, &end));
    e.check_changes = true;
    SendMessage(e.text, EM_SETSEL, start, static_cast<LPARAM>(end));
    SetFocus(e.text);
}

// The button and the menu item share one id, so both are switched together. Either the bar or the
// menu may be missing.
void Enable_editor_command(ScriptTextEditor& e, int id, bool enable) {
    if (e.toolbar) SendMessage(e.toolbar, TB_ENABLEBUTTON, static_cast<WPARAM>(id), enable ? TRUE : FALSE);
    if (e.menu) EnableMenuItem(e.menu, static_cast<UINT>(id), MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}

// The code travels as the dialog's start parameter, and detail_proc looks up its row from it.
void Show_error_detail(HWND owner, std::uint32_t code) {
    DialogBoxParam(GetResourceModule(), SCRIPT_ERROR_DETAIL_TEMPLATE, owner, detail_proc, static_cast<LPARAM>(code));
}

int Script_text_editor_window(ScriptTextInfo* info, HWND owner) { return run_window(info, nullptr, owner); }

// The same window as the plain editor: the debug pointer alone decides which menu, title and
// command handling it gets.
int Script_debugger_window(ScriptTextDebugMode* debug, ScriptTextInfo* info, HWND owner) {
    return run_window(info, debug, owner);
}
