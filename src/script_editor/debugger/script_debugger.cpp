// The script debugger program's window (see the header). Everything from
// the socket is outside input: frames are split and read by the channel's
// bounded readers, and an unreadable one ends the connection.
#include "script_editor/debugger/script_debugger.h"

#include "script_editor/debugger/debugger_key_script.h"
#include "foundation/log.h"
#include "foundation/ui/resource_module_setup.h"
#include "platform/local_channel.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/device_context.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/icons.h"
#include "platform/ui/menus.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/timers.h"
#include "platform/ui/toolbar.h"
#include "script/script_authoring_services.h"
#include "script/script_debug.h"
#include "script/script_debug_socket.h"
#include "script/script_engine.h"
#include "script/ui/script_boxes_ui.h"
#include "script_editor/script_text_writer.h"
#include "script_editor/ui/script_editor_ui.h"
#include "session/session_state.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPainter>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace ids = script_text_ids;

namespace {

// Turns the script text editor's window into a debugger front end: menu commands become command
// frames on a socket, and reply frames read on a timer set the state (idle, running, stopped) and
// current line that the menus, margin and variables list show. Run_script_debugger connects and
// passes a ScriptDebugger to the window, whose Opened must run before the other hooks because it
// sets editor_, the margin and the timer. Store_built hands a script over and records its name in
// sent_name_; while that is empty, run and step commands are not sent. connection_lost closes the
// socket and returns to idle, leaving the text editable.
constexpr const char16_t* MARGIN_CLASS = u"ScriptDebugMargin";
constexpr int MODIFY_MAX_STRING = 99;  // characters of a string value sent

std::u16string u16(const std::string& s) { return Utf8ToUtf16(s); }
std::string u8(const std::u16string& s) { return Utf16ToUtf8(s); }

// The QImage made here only wraps the local pixels vector, so copy() is needed: without it the
// returned image would point at freed memory. A missing bitmap gives an empty image of width and
// height 0.
QImage marker_image(UINT id) {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    if (!LoadResourceBitmap(GetResourceModule(), id, &width, &height, &pixels)) return {};
    return QImage(reinterpret_cast<const uchar*>(pixels.data()), width, height, width * 4, QImage::Format_ARGB32).copy();
}

// The debugger pointer is stored after the window has been created, so messages that arrive during
// creation find null and take the default handling.
LRESULT margin_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* debugger = reinterpret_cast<ScriptDebugger*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (debugger && message == WM_PAINT) {
        debugger->Paint_margin(hwnd);
        return 0;
    }
    if (debugger && message == WM_LBUTTONDOWN) {
        // The cast to short keeps the sign of the coordinate: a high word of 0xFFFF is -1, not
        // 65535.
        debugger->Margin_click(static_cast<short>(HighWord(static_cast<DWORD>(lparam))));
        return 0;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// The Modify Variable dialogs: 305 for a string or number (the value in
// 1331, a number checked), 304 for a boolean.
struct ModifyRequest {
    std::u16string title;
    // Holds the text shown at first and, after OK, the accepted text; a cancel leaves it as it
    // was. For a boolean it is the word TRUE or FALSE.
    std::u16string value;
    bool number = false;
};

// Serves both templates and tells them apart by whether the MODIFY_VALUE control exists. The
// request belongs to modify_variable's stack and is reached through the window's user data, which
// is null until WM_INITDIALOG stores it.
INT_PTR modify_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* r = reinterpret_cast<ModifyRequest*>(GetWindowLongPtr(dialog, GWLP_USERDATA));
    if (message == WM_INITDIALOG) {
        r = reinterpret_cast<ModifyRequest*>(lparam);
        SetWindowLongPtr(dialog, GWLP_USERDATA, lparam);
        SetWindowText(dialog, r->title.c_str());
        if (GetDlgItem(dialog, ids::MODIFY_VALUE)) {
            SetDlgItemText(dialog, ids::MODIFY_VALUE, r->value.c_str());
            SetFocus(GetDlgItem(dialog, ids::MODIFY_VALUE));
            SendDlgItemMessage(dialog, ids::MODIFY_VALUE, EM_SETSEL, 0, -1);
        } else {
            CheckDlgButton(dialog, script_ids::TRUE_RADIO, r->value == u"TRUE" ? BST_CHECKED : BST_UNCHECKED);
            // A value other than TRUE, an empty one included, selects the FALSE button, so one of
            // the two is checked from the start.
            CheckDlgButton(dialog, script_ids::FALSE_RADIO, r->value == u"TRUE" ? BST_UNCHECKED : BST_CHECKED);
        }
        // FALSE tells the dialog manager to leave the focus alone; TRUE would let it replace the
        // focus set above.
        return FALSE;
    }
    if (message != WM_COMMAND || !r) return FALSE;
    const int id = LowWord(static_cast<DWORD>(wparam));
    if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    if (id != IDOK) return FALSE;
    if (GetDlgItem(dialog, ids::MODIFY_VALUE)) {
        const std::u16string value = GetDlgItemText(dialog, ids::MODIFY_VALUE);
        if (r->number && (value.empty() || !std::all_of(value.begin(), value.end(), [](char16_t c) {
                              return (c >= u'0' && c <= u'9') || c == u'-';
                          }))) {
            MessageBox(dialog, u"Enter a decimal number", u"Invalid number", MB_OK | MB_ICONWARNING);
            // Returning without EndDialog keeps the dialog open with what was typed, so that "12a"
            // or an empty box can be corrected.
            return TRUE;
        }
        r->value = value;
    } else {
        r->value = IsDlgButtonChecked(dialog, script_ids::TRUE_RADIO) == BST_CHECKED ? u"TRUE" : u"FALSE";
    }
    EndDialog(dialog, IDOK);
    return TRUE;
}

void insert_column(HWND list, int index, const char16_t* text, int width) {
    LVCOLUMN c;
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.pszText = text;
    c.cx = width;
    SendMessage(list, LVM_INSERTCOLUMN, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&c));
}

// Writing column 0 inserts a new row and the other columns change an existing one, so a row must
// get its column 0 first and rows must be added in ascending order.
void set_cell(HWND list, int row, int column, const std::u16string& text) {
    LVITEM item;
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    // pszText takes a pointer to writable characters, hence a copy that lives until SendMessage
    // has returned.
    std::u16string copy = text;
    item.pszText = copy.data();
    SendMessage(list, column == 0 ? LVM_INSERTITEM : LVM_SETITEMTEXT, static_cast<WPARAM>(row),
                reinterpret_cast<LPARAM>(&item));
}

std::u16string cell(HWND list, int row, int column) {
    // Room for 4399 characters and the terminator; longer cell text comes back cut. The zero fill
    // makes a failed read an empty string.
    char16_t buffer[4400] = {};
    LVITEM item;
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = static_cast<int>(std::size(buffer));
    SendMessage(list, LVM_GETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return buffer;
}

// Kinds other than string and number are shown as Boolean.
const char16_t* type_text(std::uint32_t kind) {
    return kind == SCRIPT_KIND_STRING_VARIABLE ? u"String" : kind == SCRIPT_KIND_NUMBER_VARIABLE ? u"Number" : u"Boolean";
}

}  // namespace

ScriptDebugger::ScriptDebugger(int fd) : fd_(fd) {}

// connection_lost sets fd_ to -1 when it closes the socket, so the descriptor is not closed a
// second time here.
ScriptDebugger::~ScriptDebugger() {
    if (fd_ >= 0) LocalChannelCloseConnection(fd_);
}

// Takes ownership of the command and frees it even when nothing can be sent. A failed send ends in
// connection_lost, so after this call fd_ may be -1 and the state idle; a caller that depends on
// the connection has to look at fd_ again, as Store_built does.
void ScriptDebugger::send(DebugCommand* command) {
    if (!command) return;
    const std::string frame = Write_debug_command_frame(*command);
    Free_debug_command(command);
    if (fd_ < 0 || frame.empty()) return;
    if (!LocalChannelSend(fd_, frame.data(), frame.size(), 5000) && editor_) connection_lost(*editor_, "a command could not be sent");
}

std::uint32_t ScriptDebugger::first_action_line(const ScriptTextEditor& e) const {
    return First_action_line(e.info->script);
}

void ScriptDebugger::Opened(ScriptTextEditor& e) {
    // Set before anything else because send, Paint_margin and Margin_click do their work through
    // it.
    editor_ = &e;
    state_ = DEBUG_STATE_IDLE;
    // The Debug menu after Build, the view buttons and the variables columns.
    HMENU debug = CreatePopupMenu();
    AppendMenu(debug, MF_STRING, ids::GO, u"&Go");
    AppendMenu(debug, MF_STRING, ids::BREAK, u"&Break");
    AppendMenu(debug, MF_SEPARATOR, 0, nullptr);
    AppendMenu(debug, MF_STRING, ids::TOGGLE_BREAKPOINT, u"&Toggle Breakpoint\tF9");
    AppendMenu(debug, MF_STRING, ids::SHOW_NEXT, u"Show &Next Action");
    AppendMenu(debug, MF_STRING, ids::SET_NEXT, u"Set Next &Action");
    AppendMenu(debug, MF_STRING, ids::RUN_TO_CURSOR, u"Run To &Cursor");
    AppendMenu(debug, MF_SEPARATOR, 0, nullptr);
    AppendMenu(debug, MF_STRING, ids::STEP_OVER, u"Step &Over");
    AppendMenu(debug, MF_SEPARATOR, 0, nullptr);
    AppendMenu(debug, MF_STRING, ids::STOP, u"&Stop Debugging");
    AppendMenu(e.menu, MF_POPUP, reinterpret_cast<UINT_PTR>(debug), u"&Debug");
    DrawMenuBar(e.dialog);
    const HWND variables = GetDlgItem(e.dialog, ids::VARIABLES);
    SendMessage(variables, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    insert_column(variables, 0, u"Variable Name", 150);
    insert_column(variables, 1, u"Type", 80);
    insert_column(variables, 2, u"Value", 200);
    ShowWindow(GetDlgItem(e.dialog, ids::SHOW_OUTPUT), SW_SHOW);
    ShowWindow(GetDlgItem(e.dialog, ids::SHOW_VARIABLES), SW_SHOW);
    if (e.toolbar) {
        TBADDBITMAP own{GetResourceModule(), 303};
        const LRESULT first = SendMessage(e.toolbar, TB_ADDBITMAP, 11, reinterpret_cast<LPARAM>(&own));
        // If the bitmap cannot be added, the base of -100 keeps the image indexes negative (the
        // last is -100 + 9 = -91), so the buttons do not pick up pictures the toolbar already had.
        const int f = first < 0 ? -100 : static_cast<int>(first);
        const auto button = [](int image, int id) {
            TBBUTTON b;
            b.iBitmap = image;
            b.idCommand = id;
            b.fsState = TBSTATE_ENABLED;
            return b;
        };
        const TBBUTTON buttons[] = {button(f + 0, ids::GO),          button(f + 1, ids::BREAK),
                                    button(f + 2, ids::TOGGLE_BREAKPOINT), button(f + 3, ids::SHOW_NEXT),
                                    button(f + 4, ids::SET_NEXT),    button(f + 5, ids::RUN_TO_CURSOR),
                                    button(f + 7, ids::STEP_OVER),   button(f + 9, ids::STOP)};
        SendMessage(e.toolbar, TB_ADDBUTTONS, std::size(buttons), reinterpret_cast<LPARAM>(buttons));
    }
    // The margin: as wide as the widest marker and 2 pixels.
    for (UINT id : {MARKER_BREAKPOINT_CURRENT, MARKER_BREAKPOINT, MARKER_CURRENT}) {
        const QImage image = marker_image(id);
        // Markers are drawn at x = 1, so the 2 extra pixels leave one free on each side: a
        // 12-pixel marker makes the margin at least 14 wide.
        margin_width_ = std::max(margin_width_, image.width() + 2);
        marker_height_ = std::max(marker_height_, image.height());
    }
    WNDCLASS existing;
    // The window class belongs to the process, so it is registered only when an earlier window has
    // not done so.
    if (!GetClassInfo(MARGIN_CLASS, &existing)) {
        WNDCLASS wc;
        wc.lpfnWndProc = margin_proc;
        wc.lpszClassName = MARGIN_CLASS;
        RegisterClass(&wc);
    }
    // The height of 10 is provisional; Text_rect gives the margin its place and height when the
    // window is laid out.
    margin_ = CreateWindowEx(0, MARGIN_CLASS, u"", WS_CHILD | WS_VISIBLE, 0, 0, margin_width_, 10, e.dialog, 0, nullptr);
    SetWindowLongPtr(margin_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SendMessage(e.dialog, WM_SIZE, 0, 0);
    SetWindowText(e.dialog, u"Debug Script");
    apply_command_states(e);
    if (fd_ >= 0) {
        SetTimer(e.dialog, DEBUGGER_SOCKET_TIMER, DEBUGGER_SOCKET_POLL_MS, nullptr);
        ArmTimerSocketWake(e.dialog, DEBUGGER_SOCKET_TIMER, fd_);
        // Set before the send because a failed send runs connection_lost, which clears it. Setting
        // it afterwards would leave a later choose message waiting for a list that cannot come.
        list_requested_ = true;
        send(New_debug_command(DEBUG_GET_SCRIPT_LIST, ""));
    } else {
        connection_lost(e, "no connection");
    }
    // Posted, not called, so that Opened finishes first. If the list is still on its way by then,
    // the request is remembered until it arrives.
    PostMessage(e.dialog, WM_COMMAND, ids::OPEN, 0);
}

// Lays the margin along the left edge and returns what is left for the text: with left 0 and a
// margin of 14 the text starts at 14. The height is held at 0 or more for a window too small to
// hold it.
RECT ScriptDebugger::Text_rect(ScriptTextEditor&, RECT available) {
    if (margin_)
        MoveWindow(margin_, available.left, available.top, margin_width_,
                   std::max(0L, static_cast<long>(available.bottom - available.top)), TRUE);
    available.left += margin_width_;
    return available;
}

// Asks the text control for the position of each marked line at every paint instead of storing
// coordinates. Scrolling or resizing therefore needs no more than an invalidated margin.
void ScriptDebugger::Paint_margin(HWND margin) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(margin, &ps);
    QPainter* p = GetDeviceContextPainter(dc);
    if (p && editor_) {
        RECT client{};
        GetClientRect(margin, &client);
        p->fillRect(QRect(0, 0, client.right, client.bottom), QApplication::palette().color(QPalette::Button));
        const HWND text = editor_->text;
        const auto line_y = [&](std::uint32_t line) -> int {
            // Lines are counted from 1 here and from 0 in the edit control. A breakpoint beyond
            // the end of the text has no start index, gets -1 and is not drawn.
            const LRESULT start = SendMessage(text, EM_LINEINDEX, line - 1, 0);
            if (start < 0) return -1;
            const LRESULT at = SendMessage(text, EM_POSFROMCHAR, static_cast<WPARAM>(start), 0);
            if (at == -1) return -1;
            // The signed high word matters for lines scrolled out above the top: their y is
            // negative, and visible then rejects them.
            return static_cast<short>(HighWord(static_cast<DWORD>(at))) + 2;
        };
        // Accepts markers that fit in whole: with a 12-pixel marker and a margin 100 high, y may
        // be 0 to 88.
        const auto visible = [&](int y) { return y >= 0 && y + marker_height_ <= client.bottom; };
        const QImage breakpoint = marker_image(MARKER_BREAKPOINT);
        for (std::uint32_t line : breakpoints_) {
            const int y = line_y(line);
            if (visible(y)) p->drawImage(1, y, breakpoint);
        }
        // Drawn after the breakpoints, so on a line that has both the combined image covers the
        // plain breakpoint.
        if (state_ == DEBUG_STATE_STOPPED && current_line_ > 0) {
            const int y = line_y(current_line_);
            const bool on_breakpoint =
                std::find(breakpoints_.begin(), breakpoints_.end(), current_line_) != breakpoints_.end();
            if (visible(y)) p->drawImage(1, y, marker_image(on_breakpoint ? MARKER_BREAKPOINT_CURRENT : MARKER_CURRENT));
        }
    }
    EndPaint(margin, &ps);
}

void ScriptDebugger::Margin_click(int y) {
    if (!editor_) return;
    const LRESULT hit = SendMessage(editor_->text, EM_CHARFROMPOS, 0, MakeLParam(0, y));
    Toggle_breakpoint(*editor_, static_cast<std::uint32_t>(HighWord(static_cast<DWORD>(hit))) + 1);
}

void ScriptDebugger::Toggle_breakpoint_key(ScriptTextEditor& e) { Toggle_breakpoint(e, Caret_line(e)); }

void ScriptDebugger::Toggle_breakpoint(ScriptTextEditor& e, std::uint32_t line) {
    if (line < first_action_line(e) || first_action_line(e) == 0) return;
    const auto it = std::find(breakpoints_.begin(), breakpoints_.end(), line);
    const bool added = it == breakpoints_.end();
    if (added) breakpoints_.insert(breakpoints_.begin(), line);
    else breakpoints_.erase(it);
    // Before the first hand-over there is no script in the program to receive this. The line stays
    // in breakpoints_, and Store_built sends it along with the script.
    if (!sent_name_.empty()) send(New_debug_breakpoint(name(), line, added ? 1 : 0));
    if (margin_) InvalidateRect(margin_, nullptr, TRUE);
}

void ScriptDebugger::Built(ScriptTextEditor& e) {
    const std::uint32_t first = first_action_line(e);
    breakpoints_.erase(std::remove_if(breakpoints_.begin(), breakpoints_.end(),
                                      [first](std::uint32_t line) { return line < first; }),
                       breakpoints_.end());
    if (margin_) InvalidateRect(margin_, nullptr, TRUE);
}

// Hands the built script to the program. True means that it was sent and the connection survived;
// no script, a refused overwrite, no connection or a failed send give false. reply is a window
// message to post once the program accepts the script, or 0 for none.
bool ScriptDebugger::Store_built(ScriptTextEditor& e, UINT reply, bool text_changed) {
    ScriptRecord* s = e.info->script;
    if (!s) return false;
    // A script that keeps the name last handed over replaces itself and needs no question, unless
    // check_overwrite asks for one.
    if (e.check_overwrite || (!sent_name_.empty() && !Script_names_equal(sent_name_.c_str(), s->name))) {
        for (ScriptRecord* r = Script_store().script_list; r; r = r->next) {
            // An entry counts as a clash when the names are equal and Compare_scripts returns
            // false. One question is enough, so the search stops after OK.
            if (!Script_names_equal(r->name, s->name) || Compare_scripts(r, s)) continue;
            if (MessageBox(e.dialog,
                           u"The script name is already in use by another script.\r\n\r\nSelect OK to overwrite the "
                           u"existing script\r\nor select Cancel and change the name of the script.",
                           u"Script Name In Use", MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDCANCEL) {
                // Marks the text as changed again, because the cancelled script has not been
                // stored and must not pass for saved.
                e.text_changed = true;
                Set_change_mark(e, true);
                return false;
            }
            break;
        }
    }
    if (fd_ < 0) {
        Append_output_text(e, u"Not connected: the script was built but not handed to the program.\r\n");
        return false;
    }
    e.check_overwrite = false;
    // Set only once a connection is known to exist. From here the commands that are held back
    // while this is empty apply to this script.
    sent_name_ = s->name;
    // Carries the margin's breakpoints over to the actions by source line, so those toggled before
    // the script was handed over are not lost.
    for (ScriptAction* a = s->actions; a; a = a->next)
        a->breakpoint = std::find(breakpoints_.begin(), breakpoints_.end(), a->source_line) != breakpoints_.end() ? 1 : 0;
    Set_editor_title(e);
    // An unchanged text keeps the values of the last stop or end in view.
    if (text_changed) show_declared_variables(e);
    show_variables_view(e, false);
    // Results carry no reply number, so they are matched by order and even a 0 is queued. After
    // hand-overs with 0 and then WM_SCRIPT_DEBUG_CHOOSE, the first result takes the 0 and posts
    // nothing, the second posts the choose message.
    replies_.push_back(reply);
    send(New_debug_set_global_macro(name(), s, static_cast<std::uint16_t>(reply)));
    // The send above may have lost the connection.
    return fd_ >= 0;
}

// False keeps the window open: a cancelled question, a file that could not be written, or changed
// text that could not be built and stored. True also stops the socket timer, so the caller is
// expected to end the dialog.
bool ScriptDebugger::Close(ScriptTextEditor& e) {
    if (fd_ < 0) {
        // Without the program the text can only be kept as a file.
        if (e.text_changed) {
            const std::u16string question = u"Save changes to " + Script_text_file_name(e.info->path) + u"?";
            const int answer = MessageBox(e.dialog, question.c_str(), u"Save Changes?", MB_YESNOCANCEL | MB_ICONWARNING);
            if (answer == IDCANCEL) return false;
            if (answer == IDYES && !Save_script_text_file(e.info->path, GetWindowText(e.text))) return false;
        }
        return true;
    }
    if (e.text_changed && !Build_script_and_store(e, true, 0, false)) return false;
    if ((state_ == DEBUG_STATE_RUNNING || state_ == DEBUG_STATE_STOPPED) && !sent_name_.empty())
        send(New_debug_command(DEBUG_STOP, name()));
    KillTimer(e.dialog, DEBUGGER_SOCKET_TIMER);
    // Cleared after the stop command, which needs the name; no further command goes out for this
    // script.
    sent_name_.clear();
    return true;
}

// The name handed over wins over the one in the text, because the state shown after it belongs to
// that script: "Login (Running)" stays even if the editor's script is called something else.
std::u16string ScriptDebugger::Title(ScriptTextEditor& e) {
    std::u16string title = !sent_name_.empty() ? u16(sent_name_)
                           : e.info->script   ? u16(e.info->script->name)
                                              : u"Debug Script";
    if (state_ == DEBUG_STATE_STOPPED) title += u" (Debugging)";
    if (state_ == DEBUG_STATE_RUNNING) title += u" (Running)";
    return title;
}

// True means the command was dealt with here, even if it had no effect; false leaves it to the
// caller.
bool ScriptDebugger::Command(ScriptTextEditor& e, int id) {
    const bool can_run = e.info->script != nullptr;
    switch (id) {
    case ids::OPEN:
        if (e.text_changed) {
            // With changed text the choose message goes to the build instead of being posted at
            // once, so the choice waits until the changed script has been accepted.
            Build_script_and_store(e, true, WM_SCRIPT_DEBUG_CHOOSE, false);
        } else {
            PostMessage(e.dialog, WM_SCRIPT_DEBUG_CHOOSE, 0, 0);
        }
        return true;
    case ids::NEW:
        // What was being debugged is handed on first; the new text has no
        // script in the program yet.
        if (e.text_changed && fd_ >= 0 && !Build_script_and_store(e, true, 0, false)) return true;
        // Go, Break, the steps and breakpoint messages are held back until the new text has been
        // built and handed over.
        sent_name_.clear();
        // The program holds its own copy of what was built.
        Free_script(e.info->script, 1);
        // Cleared at once, since Title, first_action_line and show_declared_variables read this
        // pointer and must not meet the freed script.
        e.info->script = nullptr;
        Set_output_text(e, u"");
        Set_pane_text(e, u"");
        Start_new_script_text(e);
        return true;
    case ids::SAVE:
        if (fd_ < 0) return false;  // the file only
        Build_script_and_store(e, true, 0, false);
        return true;
    case ids::GO:
    case ids::RUN_TO_CURSOR: {
        std::uint32_t line = 0;
        if (id == ids::RUN_TO_CURSOR) {
            line = Caret_line(e);
            if (line < first_action_line(e)) return true;
        }
        // Only an idle debugger with changed text builds first, and a failed build ends the
        // command. Out of idle, Go continues the script the program already holds; the text is
        // read-only then, so it cannot have moved on.
        if (!(state_ != DEBUG_STATE_IDLE || !e.text_changed || Build_script_and_store(e, true, 0, false))) return true;
        if (sent_name_.empty() || !can_run) return true;
        send(id == ids::GO ? New_debug_command(DEBUG_GO, name())
                           : New_debug_command_with_value(DEBUG_RUN_TO_CURSOR, name(), line));
        return true;
    }
    case ids::BREAK:
        // Here and below only the name is tested. That Break needs a running script and Step Over
        // a stopped one is kept by apply_command_states, which disables the commands.
        if (!sent_name_.empty()) send(New_debug_command(DEBUG_BREAK, name()));
        return true;
    case ids::STEP_OVER:
        if (!sent_name_.empty()) send(New_debug_command(DEBUG_STEP_OVER, name()));
        return true;
    case ids::STOP:
        if (!sent_name_.empty()) send(New_debug_command(DEBUG_STOP, name()));
        return true;
    case ids::SET_NEXT: {
        const std::uint32_t line = Caret_line(e);
        if (line >= first_action_line(e) && !sent_name_.empty())
            send(New_debug_command_with_value(DEBUG_SET_NEXT_ACTION, name(), line));
        return true;
    }
    case ids::TOGGLE_BREAKPOINT:
        Toggle_breakpoint(e, Caret_line(e));
        return true;
    case ids::SHOW_NEXT:
        if (state_ == DEBUG_STATE_STOPPED && current_line_ > 0) {
            const LRESULT start = SendMessage(e.text, EM_LINEINDEX, current_line_ - 1, 0);
            // EM_LINELENGTH takes a character index, not a line number, so the line's start is
            // passed. A start of 120 and a length of 18 select characters 120 to 138.
            const LRESULT length = SendMessage(e.text, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
            SendMessage(e.text, EM_SETSEL, static_cast<WPARAM>(start), start + length);
            SendMessage(e.text, EM_SCROLLCARET, 0, 0);
            SetFocus(e.text);
        }
        return true;
    case ids::SHOW_OUTPUT:
        show_variables_view(e, false);
        return true;
    case ids::SHOW_VARIABLES:
        show_variables_view(e, true);
        return true;
    default:
        return false;
    }
}

// True means handled, with the answer in *result; false lets the editor process the message as
// well.
bool ScriptDebugger::Message(ScriptTextEditor& e, UINT message, WPARAM wparam, LPARAM lparam, INT_PTR* result) {
    switch (message) {
    case WM_TIMER:
        if (wparam != DEBUGGER_SOCKET_TIMER) return false;
        read_socket(e);
        // Reading can end the connection, so fd_ is tested again before the wake is armed for the
        // next data.
        if (fd_ >= 0) ArmTimerSocketWake(e.dialog, DEBUGGER_SOCKET_TIMER, fd_);
        *result = TRUE;
        return true;
    case WM_SCRIPT_DEBUG_CHOOSE:
        // While a list is on its way the choice is put off; handle posts this message again when
        // the list has come, so the user does not choose from an outdated one.
        if (list_requested_) choose_after_list_ = true;
        else choose_script(e);
        *result = TRUE;
        return true;
    case WM_COMMAND:
        // Scrolling the text moves the markers with it; the edit mode still
        // sees the notice.
        if (LowWord(static_cast<DWORD>(wparam)) == ids::TEXT && HighWord(static_cast<DWORD>(wparam)) == EN_VSCROLL &&
            margin_)
            InvalidateRect(margin_, nullptr, TRUE);
        return false;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lparam);
        if (hdr && hdr->idFrom == static_cast<UINT_PTR>(ids::VARIABLES) && hdr->code == NM_CLICK) {
            const auto* item = reinterpret_cast<const NMITEMACTIVATE*>(lparam);
            // Values can be changed only while the script is stopped. A click beside the rows has
            // an item of -1.
            if (state_ == DEBUG_STATE_STOPPED && item->iItem >= 0) modify_variable(e, item->iItem);
            *result = TRUE;
            return true;
        }
        return false;
    }
    case WM_SIZE:
        if (margin_) InvalidateRect(margin_, nullptr, TRUE);
        return false;
    default:
        return false;
    }
}

// Collects what the socket holds now, then handles every complete frame in it. An incomplete frame
// stays in in_ until a later call brings the rest. A closed socket or an unreadable frame goes to
// connection_lost.
void ScriptDebugger::read_socket(ScriptTextEditor& e) {
    char buffer[16384];
    for (;;) {
        if (fd_ < 0) return;
        const long n = LocalChannelReadSome(fd_, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            connection_lost(e, "the program closed it");
            return;
        }
        in_.append(buffer, static_cast<std::size_t>(n));
    }
    bool view = false;
    // Counts the bytes of handled frames. body points into in_, so the buffer is left alone during
    // the loop and shortened once after it.
    std::size_t used = 0;
    for (;;) {
        std::string_view body;
        std::size_t size = 0;
        const DebugFrameStatus status = Split_debug_frame(std::string_view(in_).substr(used), &body, &size);
        if (status == DebugFrameStatus::Incomplete) break;
        DebugReplyFrame frame;
        if (status == DebugFrameStatus::Refused || !Read_debug_reply_frame(body, &frame)) {
            LogLine(3, LOG_SCRIPTS, "Script debugger: an unreadable reply frame.");
            connection_lost(e, "an unreadable reply");
            return;
        }
        used += size;
        const std::uint32_t before = state_;
        handle(e, frame);
        // handle may send a command, and a failed send closes the connection. connection_lost has
        // then already updated the window, and the remaining frames are given up.
        if (fd_ < 0) return;
        // A script list that leaves the state as it was does not count as a change, so refreshing
        // the list does not switch the user to the variables view.
        view = view || frame.kind != DEBUG_REPLY_SCRIPT_LIST || before != state_;
    }
    // With 100 bytes buffered and frames of 40 and 35 handled, used is 75 and 25 bytes stay for
    // the next read.
    in_.erase(0, used);
    apply_command_states(e);
    if (view) view_changed(e);
}

// Applies one reply to the state, the current line and the variables list. It does not redraw the
// margin or the menus; read_socket does that once after the whole batch.
void ScriptDebugger::handle(ScriptTextEditor& e, const DebugReplyFrame& f) {
    switch (f.kind) {
    case DEBUG_REPLY_RESULT:
        if (f.command_type == SET_GLOBAL_MACRO) {
            const UINT reply = replies_.empty() ? 0 : replies_.front();
            // Taken off before the result code is looked at, so a refused script does not pass its
            // reply message on to the next hand-over.
            if (!replies_.empty()) replies_.pop_front();
            if (f.code != 0) return;
            // The program has the script now: the list changed, and the
            // reply message waits for the new list.
            list_requested_ = true;
            send(New_debug_command(DEBUG_GET_SCRIPT_LIST, ""));
            if (reply) PostMessage(e.dialog, reply, 0, 0);
            return;
        }
        if (f.code != 0) return;
        if (f.command_type == DEBUG_GO || f.command_type == DEBUG_STEP_OVER) state_ = DEBUG_STATE_RUNNING;
        if (f.command_type == DEBUG_STOP) state_ = DEBUG_STATE_IDLE;
        if (f.command_type == DEBUG_GO || f.command_type == DEBUG_STEP_OVER || f.command_type == DEBUG_STOP ||
            f.command_type == DEBUG_SET_NEXT_ACTION) {
            // The program's own state replaces the one assumed above. A number beyond
            // DEBUG_STATE_STOPPED is not taken over, and the assumed state stands: running after
            // Go or Step Over, idle after Stop.
            state_ = f.state <= DEBUG_STATE_STOPPED ? f.state : state_;
            current_line_ = f.current_line;
        }
        return;
    case DEBUG_REPLY_STOPPED:
        state_ = DEBUG_STATE_STOPPED;
        current_line_ = f.line;
        // A stop without variables leaves the earlier rows in view; the end of a script replaces
        // them in any case.
        if (!f.variables.empty()) show_variables(e, f.variables);
        come_forward(e);
        return;
    case DEBUG_REPLY_ENDED:
        // The end of a script other than the one handed over does not make the debugger idle.
        if (Script_names_equal(f.script_name.c_str(), sent_name_.c_str())) state_ = DEBUG_STATE_IDLE;
        show_variables(e, f.variables);
        come_forward(e);
        return;
    case DEBUG_REPLY_BRING_TO_FRONT:
        come_forward(e);
        return;
    case DEBUG_REPLY_SCRIPT_LIST:
        adopt_script_list(f);
        list_requested_ = false;
        if (choose_after_list_) {
            choose_after_list_ = false;
            PostMessage(e.dialog, WM_SCRIPT_DEBUG_CHOOSE, 0, 0);
        }
        return;
    default:
        return;
    }
}

// Builds a linked chain of copies in the order of the reply and puts it in place of the shared
// list. The received entries are kept in scripts_ for their on_menu marks, which choose_script
// matches to the chain by position, so both must keep the same order.
void ScriptDebugger::adopt_script_list(const DebugReplyFrame& f) {
    // This process's list stands for the program's: the Call page, the
    // select dialog and the name check read it.
    ScriptRecord* copies = nullptr;
    ScriptRecord** tail = &copies;
    scripts_ = f.scripts;
    for (const auto& s : f.scripts) {
        ScriptRecord* copy = New_script();
        // Running out of records ends the chain early. Positions still agree with scripts_, as
        // only the end is missing.
        if (!copy) break;
        Copy_script(copy, s.script.get());
        // Ends the chain at the newest copy; the following round, if there is one, links its copy
        // here through tail.
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
    Replace_script_list(copies);
}

// Picks a script, writes it out as text and builds that text. With no script on the menu the
// window closes; a cancelled choice closes it only when the editor is empty, otherwise the user
// returns to the text.
void ScriptDebugger::choose_script(ScriptTextEditor& e) {
    std::vector<ScriptRecord*> menu;
    std::size_t index = 0;
    // index runs in step with the chain built by adopt_script_list; the bound keeps records
    // without an entry in scripts_ off the menu.
    for (ScriptRecord* r = Script_store().script_list; r; r = r->next, ++index)
        if (index < scripts_.size() && scripts_[index].on_menu) menu.push_back(r);
    const bool has_text = !GetWindowText(e.text).empty();
    if (menu.empty()) {
        MessageBox(e.dialog, u"No scripts are currently available.", u"Script-Open", MB_OK | MB_ICONINFORMATION);
        if (Close(e)) EndDialog(e.dialog, 2);
        return;
    }
    const auto select = Script_dialogs().Select_dialog;
    // A single script is taken without asking. Without a bound select dialog nothing is chosen, as
    // after a cancel.
    ScriptRecord* chosen = menu.size() == 1 ? menu[0]
                           : select         ? select(Current_session, menu, nullptr)
                                            : nullptr;
    if (!chosen) {
        if (!has_text && Close(e)) EndDialog(e.dialog, 2);
        return;
    }
    if (e.folder.empty()) return;
    e.info->path = Stored_script_text_path(e.folder, chosen);
    ScriptCompileState state;
    if (!Write_script_text(state, chosen, e.info->path)) {
        Append_output_text(e, Get_last_diagnostic_text(state) + u"\r\n");
        return;
    }
    Set_output_text(e, u"");
    Set_pane_text(e, u"");
    e.text_changed = false;
    e.check_overwrite = false;
    // Copied as a string, so the name no longer depends on a record in the shared list, which the
    // next script list replaces.
    const std::string name = chosen->name;
    const bool built = Build_and_report(e, true, false);
    if (built) {
        // The script came from the program's list, so its name can be used for commands at once,
        // without handing it over again.
        sent_name_ = name;
        show_declared_variables(e);
    }
    Set_editor_title(e);
    SetFocus(e.text);
}

// Sets every command from the state and the connection; to be called after either changes. Editing
// is limited to idle, which keeps the text's line numbers in agreement with the breakpoints and
// current line of the script being run.
void ScriptDebugger::apply_command_states(ScriptTextEditor& e) {
    const bool idle = state_ == DEBUG_STATE_IDLE;
    const bool running = state_ == DEBUG_STATE_RUNNING;
    const bool stopped = state_ == DEBUG_STATE_STOPPED;
    const bool on = fd_ >= 0;
    Enable_editor_command(e, ids::GO, on && (idle || stopped));
    Enable_editor_command(e, ids::BREAK, on && running);
    for (int id : {ids::STEP_OVER, ids::SHOW_NEXT, ids::SET_NEXT}) Enable_editor_command(e, id, on && stopped);
    Enable_editor_command(e, ids::RUN_TO_CURSOR, on && (idle || stopped));
    Enable_editor_command(e, ids::STOP, on && (running || stopped));
    for (int id : {ids::NEW, ids::OPEN, ids::SAVE, ids::BUILD, ids::INSERT_ACTION, ids::EDIT_ACTION, ids::DELETE_LINE,
                   ids::MOVE_UP, ids::MOVE_DOWN, ids::VARIABLES_SHEET, ids::ACTIVATIONS, ids::HOST_PROFILES, ids::FORMAT})
        Enable_editor_command(e, id, idle);
    // Open needs the program's list; the file commands stay for a lost one.
    if (!on) Enable_editor_command(e, ids::OPEN, false);
    // Breakpoints are kept in this window, so they can be toggled in any state and without a
    // connection.
    Enable_editor_command(e, ids::TOGGLE_BREAKPOINT, true);
    SendMessage(e.text, EM_SETREADONLY, idle ? FALSE : TRUE, 0);
    DrawMenuBar(e.dialog);
}

void ScriptDebugger::view_changed(ScriptTextEditor& e) {
    if (margin_) InvalidateRect(margin_, nullptr, TRUE);
    Set_editor_title(e);
    // Going idle does not switch views: the last values, or the output, stay where the user has
    // them.
    if (state_ != DEBUG_STATE_IDLE) show_variables_view(e, true);
}

void ScriptDebugger::come_forward(ScriptTextEditor& e) {
    ShowWindow(e.dialog, SW_RESTORE);
    ShowWindow(e.dialog, SW_SHOW);
    SetFocus(e.text);
}

// Shows one of the variables list and the output pane and hides the other.
void ScriptDebugger::show_variables_view(ScriptTextEditor& e, bool variables) {
    ShowWindow(GetDlgItem(e.dialog, ids::VARIABLES), variables ? SW_SHOW : SW_HIDE);
    ShowWindow(e.output, variables ? SW_HIDE : SW_SHOW);
}

// Fills in names and types and leaves the value column empty, as no values are known before the
// script has run. Without a script the list is just emptied.
void ScriptDebugger::show_declared_variables(ScriptTextEditor& e) {
    const HWND list = GetDlgItem(e.dialog, ids::VARIABLES);
    SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
    row_kinds_.clear();
    const ScriptRecord* s = e.info->script;
    if (!s) return;
    int row = 0;
    // row runs on through the three lists: after two booleans in rows 0 and 1 the first number
    // goes to row 2. row_kinds_ gets one entry per row in the same order, which modify_variable
    // relies on.
    for (const ScriptVariable* const* head : {&s->boolean_variables, &s->number_variables, &s->string_variables})
        for (const ScriptVariable* v = *head; v; v = v->next, ++row) {
            set_cell(list, row, 0, u16(v->name));
            set_cell(list, row, 1, type_text(v->kind));
            row_kinds_.push_back(v->kind);
        }
}

// Replaces all rows with the values from a reply. The kind is derived from the value's type, with
// anything but a string or number treated as a boolean, and row_kinds_ is rebuilt to match the
// rows.
void ScriptDebugger::show_variables(ScriptTextEditor& e, const std::vector<DebugReplyFrame::Variable>& variables) {
    const HWND list = GetDlgItem(e.dialog, ids::VARIABLES);
    SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
    row_kinds_.clear();
    int row = 0;
    for (const DebugReplyFrame::Variable& v : variables) {
        std::u16string value;
        std::uint32_t kind = SCRIPT_KIND_STRING_VARIABLE;
        if (v.value_type == SNAPSHOT_STRING) {
            value = u16(v.text);
        } else if (v.value_type == SNAPSHOT_NUMBER) {
            kind = SCRIPT_KIND_NUMBER_VARIABLE;
            value = u16(std::to_string(v.number));
        } else {
            kind = SCRIPT_KIND_BOOLEAN_VARIABLE;
            value = v.boolean ? u"TRUE" : u"FALSE";
        }
        set_cell(list, row, 0, u16(v.name));
        set_cell(list, row, 1, type_text(kind));
        set_cell(list, row, 2, value);
        row_kinds_.push_back(kind);
        ++row;
    }
}

// Takes the variable's name and value from the list's own cells and its kind from row_kinds_. A
// row without a kind or a debugger without a handed-over script is ignored.
void ScriptDebugger::modify_variable(ScriptTextEditor& e, int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= row_kinds_.size() || sent_name_.empty()) return;
    const HWND list = GetDlgItem(e.dialog, ids::VARIABLES);
    const std::uint32_t kind = row_kinds_[static_cast<std::size_t>(row)];
    const std::u16string variable = cell(list, row, 0);
    ModifyRequest request;
    request.title = u"Modify Variable: " + variable;
    request.value = cell(list, row, 2);
    request.number = kind == SCRIPT_KIND_NUMBER_VARIABLE;
    const UINT templ = kind == SCRIPT_KIND_BOOLEAN_VARIABLE ? MODIFY_BOOLEAN_TEMPLATE : MODIFY_VALUE_TEMPLATE;
    if (DialogBoxParam(GetResourceModule(), templ, e.dialog, modify_proc, reinterpret_cast<LPARAM>(&request)) != IDOK)
        return;
    // Shown at once, without waiting for the program's answer; the next stop that brings variables
    // rewrites the rows.
    set_cell(list, row, 2, request.value);
    ScriptVariable definition;
    definition.kind = kind;
    const std::string name_bytes = u8(variable);
    Set_script_name(definition.name, name_bytes.data(), name_bytes.size());
    ScriptValue value;
    if (kind == SCRIPT_KIND_STRING_VARIABLE) {
        value.type = SCRIPT_VALUE_CONSTANT_STRING;
        // Cut in UTF-16 units before the conversion to UTF-8: of 120 characters typed the first 99
        // are sent.
        value.text = u8(request.value.substr(0, MODIFY_MAX_STRING));
    } else if (kind == SCRIPT_KIND_NUMBER_VARIABLE) {
        value.type = SCRIPT_VALUE_CONSTANT_NUMBER;
        value.number = static_cast<std::int32_t>(std::strtoll(u8(request.value).c_str(), nullptr, 10));
    } else {
        value.type = SCRIPT_VALUE_CONSTANT_BOOLEAN;
        value.boolean = request.value != u"FALSE";
    }
    send(New_debug_set_variable(name(), &definition, &value, kind, 0));
}

// The one way out of a connection, also used when there was none to begin with. fd_ becomes -1
// first, so that nothing below can send; then polling stops and the state falls back to idle,
// which makes the text editable again. why goes to both the log and the output pane.
void ScriptDebugger::connection_lost(ScriptTextEditor& e, const char* why) {
    if (fd_ >= 0) {
        LocalChannelCloseConnection(fd_);
        fd_ = -1;
    }
    KillTimer(e.dialog, DEBUGGER_SOCKET_TIMER);
    LogLine(2, LOG_SCRIPTS, "Script debugger: the connection ended (%s).", why);
    state_ = DEBUG_STATE_IDLE;
    // No list will come any more, so a later choose message must not wait for one.
    list_requested_ = false;
    Append_output_text(e, u"The connection to the program was closed (" + u16(why) +
                              u"); the script text can still be saved.\r\n");
    Show_output_pane(e);
    apply_command_states(e);
    if (margin_) InvalidateRect(margin_, nullptr, TRUE);
}

// Returns a descriptor that the caller has to close, or -1. A peer with another user id, or one
// whose id does not match for any other reason, is disconnected here.
int Connect_script_debugger(const std::string& folder) {
    const int fd = LocalChannelConnect(folder, SCRIPT_DEBUGGER_SOCKET_NAME);
    if (fd < 0) return -1;
    // The other end must be this user's program.
    if (LocalChannelPeerUid(fd) != static_cast<long>(::getuid())) {
        LocalChannelCloseConnection(fd);
        return -1;
    }
    return fd;
}

// The resource module comes first because icons, templates and bitmaps are loaded from it, and its
// absence is the only failure that ends the program here. The dialogs are bound before the window
// opens, since its first act is to offer a choice of scripts.
int Run_script_debugger(const std::string& folder) {
    if (!GetResourceModule() && !OpenResourceModuleBesideProgram()) {
        std::fprintf(stderr, "script_debugger: the resource module cannot be read\n");
        return 1;
    }
    InitGuiThreadInvoker();
    // Icon 110 at 32 and 16 pixels, as the program's own windows have it.
    SetProgramWindowIcon(GetProgramResources(), 110);
    Bind_script_editor_ui();
    Bind_script_select_dialog();
    const int fd = Connect_script_debugger(folder);
    if (fd < 0) LogLine(3, LOG_SCRIPTS, "Script debugger: no connection in %s.", folder.c_str());
    // Takes over fd, which may be -1: the window still opens, and Opened reports the missing
    // connection in it. The object must outlive the window, which holds a pointer to it.
    ScriptDebugger debugger(fd);
    // Started before the window call so that it can play while the window is open. The result is
    // not needed, as the debugger runs the same without a key script.
    StartDebuggerKeyScript();
    Script_debugger_window(&debugger, nullptr, nullptr);
    StopDebuggerKeyScript();
    return 0;
}
