// The input box and the boxes that do not block their caller.
#include "foundation/ui/input_box.h"

#include "foundation/log.h"
#include "foundation/ui/dialog_helpers.h"
#include "foundation/ui/shell_windows.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/resource_module.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Shows an input box in two ways: blocking its caller, or on the GUI thread with the outcome left
// in a record. Both pack their arguments into a BoxRequest, send it through the box entry point
// and share one dialog procedure, which reaches its parameters through a window property. The
// numeric range is checked after the box has closed, so a refused number leads to an error box and
// a new round that starts from the refused text. Message boxes use the same hand-over to the GUI
// thread and the same record.
constexpr int EDIT_IDS[] = {INPUT_BOX_EDIT, INPUT_BOX_EDIT_FLAG2, INPUT_BOX_EDIT_FLAG4, INPUT_BOX_EDIT_FLAG8};
// How long a caller on another thread waits for the box window to appear
// (the search of 20 rounds of 50 ms).
constexpr auto FIND_BOX_TIME = std::chrono::milliseconds(1000);

// A null pointer becomes an empty string, since constructing a std::u16string from null is
// undefined.
std::u16string text_of(const char16_t* s) { return s ? std::u16string(s, WideLength(s)) : std::u16string(); }

// Flag 2 wins over 4, and 4 over 8. Flags 0x2 and 0x8 together therefore pick edit 1228, while
// range_error still checks the number because it tests flag 8 alone.
int chosen_edit(DWORD flags) {
    if (flags & INPUT_BOX_EDIT2) return INPUT_BOX_EDIT_FLAG2;
    if (flags & INPUT_BOX_EDIT4) return INPUT_BOX_EDIT_FLAG4;
    if (flags & INPUT_BOX_NUMBER) return INPUT_BOX_EDIT_FLAG8;
    return INPUT_BOX_EDIT;
}

// At most max_length units, never half of a surrogate pair (max_length <= 0: no limit).
std::u16string cut_to(std::u16string text, int max_length) {
    if (max_length <= 0 || text.size() <= static_cast<std::size_t>(max_length)) return text;
    std::size_t n = static_cast<std::size_t>(max_length);
    // With max_length 3 and the text "ab" plus one emoji (4 units), unit 2 is a high surrogate, so
    // n drops to 2 and the emoji goes as a whole.
    if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    text.resize(n);
    return text;
}

// GetWindowRect answers in screen coordinates but MoveWindow places a child in its parent's client
// coordinates. Only the corner is converted; the size carries over as a difference.
RECT child_rect(HWND dialog, HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    POINT origin{r.left, r.top};
    ScreenToClient(dialog, &origin);
    return RECT{origin.x, origin.y, origin.x + (r.right - r.left), origin.y + (r.bottom - r.top)};
}

// Shifts and grows a control by deltas. A control the template lacks arrives as null and is
// skipped, so callers need not check.
void move_child(HWND dialog, HWND child, int dx, int dy, int dw, int dh) {
    if (!child) return;
    const RECT r = child_rect(dialog, child);
    MoveWindow(child, r.left + dx, r.top + dy, (r.right - r.left) + dw, (r.bottom - r.top) + dh, TRUE);
}

// A long prompt widens the box up to half the screen (at least 400 pixels)
// and then makes it taller; the controls below the prompt move with it.
void fit_prompt(HWND dialog, const std::u16string& prompt) {
    const HWND label = GetDlgItem(dialog, INPUT_BOX_PROMPT);
    if (!label) return;
    RECT box;
    GetWindowRect(dialog, &box);
    const int box_w = box.right - box.left;
    const int box_h = box.bottom - box.top;
    const RECT p = child_rect(dialog, label);
    const int prompt_w = p.right - p.left;
    const int prompt_h = p.bottom - p.top;
    const int widest_box = std::max(GetSystemMetrics(SM_CXSCREEN) / 2, 400);
    // The prompt may grow by what the box may still grow. On a 1920-pixel screen the widest box is
    // 960, so a 300-pixel box with a 280-pixel prompt gives 280 + 660 = 940. If the box is already
    // wider than the limit, the prompt keeps its present width.
    const int room = std::max(prompt_w, prompt_w + (widest_box - box_w));
    int w = 0;
    int h = 0;
    if (!MeasureWrappedText(prompt, label, &w, &h, room)) return;
    // Growth is clamped at zero, so a short prompt does not shrink the box below its template
    // size.
    const int e = std::max(0, w - prompt_w);
    const int f = std::max(0, h - prompt_h);
    if (e == 0 && f == 0) return;
    MoveWindow(dialog, box.left, box.top, box_w + e, box_h + f, TRUE);
    // Both buttons move together, so Cancel stays beside OK.
    move_child(dialog, GetDlgItem(dialog, IDOK), e / 2, f, 0, 0);
    // Half of the added width keeps the pair in the same place relative to the middle: a box 100
    // pixels wider moves both buttons 50 to the right.
    move_child(dialog, GetDlgItem(dialog, IDCANCEL), e / 2, f, 0, 0);
    // Without an edit in the template, the prompt ends at its own grown bottom.
    int edit_top = p.bottom + f;
    for (int id : EDIT_IDS) {
        // The hidden edits are moved and widened too, so the result does not depend on which one
        // the flags chose. The last one found sets edit_top.
        const HWND edit = GetDlgItem(dialog, id);
        if (!edit) continue;
        move_child(dialog, edit, 0, f, e, 0);
        edit_top = child_rect(dialog, edit).top;
    }
    // The label is resized last because its height runs down to the edit's new top. The clamp
    // keeps the height from going negative when the edit sits above the prompt.
    MoveWindow(label, p.left, p.top, prompt_w + e, std::max(0, edit_top - static_cast<int>(p.top)), TRUE);
}

void update_ok_button(HWND dialog, const InputBoxParams& params) {
    // Length counts UTF-16 units, so a character outside the basic plane counts as two. A minimum
    // of zero or less leaves OK enabled on an empty edit.
    const std::size_t length = GetWindowText(params.edit).size();
    EnableWindow(GetDlgItem(dialog, IDOK), length >= static_cast<std::size_t>(std::max(0, params.min_length)));
}

BoxRequest input_request(HWND owner, const std::u16string& prompt, const std::u16string& caption,
                         const std::u16string& text, int min_length, int max_length, DWORD flags, int min_value,
                         int max_value) {
    BoxRequest r;
    r.kind = BoxRequest::Kind::input;
    r.owner = owner;
    r.text = prompt;
    r.caption = caption;
    r.initial_text = text;
    r.min_length = min_length;
    r.max_length = max_length;
    r.flags = flags;
    r.min_value = min_value;
    r.max_value = max_value;
    return r;
}

// What RunInputBox checks after OK; the message to show, empty when the answer stands.
std::u16string range_error(const std::u16string& text, DWORD flags, int min_value, int max_value) {
    if (!(flags & INPUT_BOX_NUMBER)) return {};
    // Text without leading digits reads as 0, so "abc" passes a range of 0 to 10 but is refused
    // when the minimum is 1.
    const int value = WideToInt(text);
    if (value < min_value) return FormatWideString(u"The value cannot be less than %d.", min_value);
    if (value > max_value) return FormatWideString(u"The value cannot be more than %d.", max_value);
    return {};
}

// A negative dialog result means that the box could not be shown and becomes 0. Results other than
// IDOK count as a cancel.
int answer_of(INT_PTR result) { return result == IDOK ? IDOK : result < 0 ? 0 : IDCANCEL; }

BoxAnswer present_input_box(const BoxRequest& r) {
    // The dialog edits this local copy. The pointers in params stay valid because DialogBoxParam
    // returns only after the box has ended.
    std::u16string text = r.initial_text;
    InputBoxParams params;
    params.owner = r.owner;
    params.prompt = r.text.c_str();
    params.caption = r.caption.c_str();
    params.text = &text;
    params.min_length = r.min_length;
    params.max_length = r.max_length;
    params.flags = r.flags;
    params.min_value = r.min_value;
    params.max_value = r.max_value;
    const INT_PTR result = DialogBoxParam(GetResourceModule(), INPUT_BOX_TEMPLATE, r.owner, InputBoxDialogProc,
                                          reinterpret_cast<LPARAM>(&params));
    if (result < 0) LogLine(4, LOG_SHELL, "Input box template %u is not in the resource module", INPUT_BOX_TEMPLATE);
    return BoxAnswer{answer_of(result), text};
}

// The parameters of a non-blocking input box, kept until it ends.
struct AsyncInputParams {
    std::u16string prompt;
    std::u16string caption;
    std::u16string text;
    // Points into the three strings above, so the object must stay at one address while the box is
    // open; it is held by shared_ptr and not copied.
    InputBoxParams params;
};

HWND present_input_box_async(const BoxRequest& r, BoxDone done) {
    auto s = std::make_shared<AsyncInputParams>();
    s->prompt = r.text;
    s->caption = r.caption;
    s->text = r.initial_text;
    s->params.owner = r.owner;
    s->params.prompt = s->prompt.c_str();
    s->params.caption = s->caption.c_str();
    s->params.text = &s->text;
    s->params.min_length = r.min_length;
    s->params.max_length = r.max_length;
    s->params.flags = r.flags;
    s->params.min_value = r.min_value;
    s->params.max_value = r.max_value;
    // The completion callback captures s, which keeps the strings and parameters alive after this
    // function returns. Without that capture the open dialog would read freed memory.
    const HWND box = CreateDialogParamAsync(GetResourceModule(), INPUT_BOX_TEMPLATE, r.owner, InputBoxDialogProc,
                                            reinterpret_cast<LPARAM>(&s->params),
                                            [s, done](INT_PTR result) { done(BoxAnswer{answer_of(result), s->text}); });
    if (!box) LogLine(4, LOG_SHELL, "Input box template %u is not in the resource module", INPUT_BOX_TEMPLATE);
    return box;
}

// Hands the box window from the GUI thread to a caller waiting on another.
struct WindowHandOver {
    std::mutex mutex;
    std::condition_variable shown;
    // Remembers a signal that comes before the wait begins; the condition variable alone would
    // lose it.
    bool ready = false;

    void signal() {
        std::lock_guard<std::mutex> lock(mutex);
        ready = true;
        shown.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate absorbs spurious wake-ups. A timeout is not reported: the caller simply
        // goes on, and the record's window may still be null.
        shown.wait_for(lock, FIND_BOX_TIME, [this] { return ready; });
    }
};

// A null record means that the caller does not want the outcome. A null text, as message boxes
// pass, leaves the record's text as it was.
void finish(AsyncDialogResult* result, LONG answer, const std::u16string* text) {
    if (!result) return;
    result->answer = answer;
    if (text) result->text = *text;
    // Must stay the last write: a thread that reads 1 here with acquire ordering also sees the
    // answer and text written above.
    result->done.store(1, std::memory_order_release);
}

// Runs `show` (which returns the box window) on the GUI thread; the window
// goes into the record before anyone can answer the box.
bool start_on_gui_thread(const std::function<HWND()>& show, AsyncDialogResult* result) {
    if (result) {
        // Cleared before the box can exist, so a record used a second time does not look finished
        // from its former box.
        result->done.store(0, std::memory_order_relaxed);
        result->window = nullptr;
    }
    const auto run = [show, result] {
        const HWND box = show();
        // The box may already have been answered inside show(), for instance by an interceptor.
        // The record then belongs to its reader again and must not be written after done.
        if (result && box && !result->done.load(std::memory_order_acquire)) result->window = box;
    };
    // The GUI thread runs the box directly. If it posted and waited, it would block the very
    // thread that has to show the box.
    if (IsGuiThread()) {
        run();
        return true;
    }
    // Shared with the posted task, because that task may signal after the waiting caller has timed
    // out and left.
    auto hand_over = std::make_shared<WindowHandOver>();
    if (!PostToGuiThread([run, hand_over] {
            run();
            hand_over->signal();
        }))
        return false;
    // The window is all the wait is for, so a caller without a record returns at once. True then
    // means that the task was posted, not that the box is visible.
    if (result) hand_over->wait();
    return true;
}

// A box for the program comes up over the program: when the active window is
// none of ours (neither the main window, the owner nor one of their
// children), the owner is brought forward first.
void bring_owner_forward(HWND owner) {
    if (!owner || !IsWindow(owner)) return;
    const HWND active = GetForegroundWindow();
    const HWND main_window = GetMainWindowHandle();
    // No foreground window at all counts as not ours, so the owner is brought forward in that case
    // too.
    const bool ours = active && (active == main_window || active == owner || IsChild(main_window, active) ||
                                 IsChild(owner, active));
    if (!ours) SetForegroundWindow(owner);
}

// One non-blocking input box with all its rounds. Each pending callback holds a shared_ptr to the
// run, which keeps it alive between rounds, so it must be created with make_shared for
// shared_from_this to work.
struct AsyncInputRun : std::enable_shared_from_this<AsyncInputRun> {
    BoxRequest request;
    std::u16string text;
    AsyncDialogResult* result = nullptr;

    HWND round() {
        BoxRequest r = request;
        // The first round starts with the caller's text, later ones with the number that was
        // refused.
        r.initial_text = text;
        auto self = shared_from_this();
        return RunBoxAsync(r, present_input_box_async, [self](const BoxAnswer& a) { self->answered(a); });
    }

    void answered(const BoxAnswer& a) {
        if (a.result != IDOK) {
            // On cancel the record gets the text the last round started with, not what was typed
            // in the cancelled box.
            finish(result, 0, &text);
            return;
        }
        text = a.text;
        const std::u16string error = range_error(text, request.flags, request.min_value, request.max_value);
        if (error.empty()) {
            finish(result, 1, &text);
            return;
        }
        auto self = shared_from_this();
        // The next round starts from the error box's callback, so the two are not open together
        // and the GUI thread is not blocked between them.
        MessageBoxAsync(request.owner, error.c_str(), u"Error", MB_OK, [self](int) { self->round(); });
    }
};

}  // namespace

int WideToInt(const std::u16string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    // Either sign is stepped over, but only a minus sets the flag. A second sign ends the number,
    // so "--5" gives 0.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Stops once the value is past 2147483648, long before a long long could overflow. That
        // bound is one above INT_MAX so that "-2147483648" is read exactly; "99999999999" stops
        // after ten digits and is clamped to 2147483647.
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool InputBox(HWND owner, const char16_t* prompt, const char16_t* caption, std::u16string& text, int max_length) {
    return RunInputBox(caption, 0, owner, prompt, text, 1, max_length, 0, 0x7FFFFFFF);
}

// The range is fixed at 0 to 2147483647, so with INPUT_BOX_NUMBER an answer of "-5" is refused.
bool InputBoxEx(HWND owner, const char16_t* prompt, const char16_t* caption, std::u16string& text, int min_length,
                int max_length, DWORD flags) {
    return RunInputBox(caption, flags, owner, prompt, text, min_length, max_length, 0, 0x7FFFFFFF);
}

bool RunInputBox(const char16_t* caption, DWORD flags, HWND owner, const char16_t* prompt, std::u16string& text,
                 int min_length, int max_length, int min_value, int max_value) {
    for (;;) {
        const BoxRequest request = input_request(owner, text_of(prompt), text_of(caption), text, min_length,
                                                 max_length, flags, min_value, max_value);
        const BoxAnswer answer = RunBox(request, present_input_box);
        if (answer.result != IDOK) return false;
        // Stored before the range check so that the next round shows the refused number. A cancel
        // after a refusal therefore returns false with that number in text, while a cancel in the
        // first round leaves text unchanged.
        text = answer.text;
        const std::u16string error = range_error(text, flags, min_value, max_value);
        if (error.empty()) return true;
        MessageBox(owner, error.c_str(), u"Error", MB_OK);
    }
}

INT_PTR InputBoxDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        auto* params = reinterpret_cast<InputBoxParams*>(lparam);
        if (!params || !params->text) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        // Set before the controls are filled, because changing the edit's text can send WM_COMMAND
        // back here, and that branch needs the property.
        SetProp(dialog, INPUT_BOX_PROPERTY, params);
        const int id = chosen_edit(params->flags);
        const HWND plain = GetDlgItem(dialog, INPUT_BOX_EDIT);
        HWND edit = GetDlgItem(dialog, id);
        if (id != INPUT_BOX_EDIT && edit) {
            ShowWindow(edit, SW_SHOW);
            if (plain) ShowWindow(plain, SW_HIDE);
        } else {
            // Falls back to the plain edit when the template lacks the one the flags ask for.
            edit = plain;
        }
        // update_ok_button reads this field, so it must be set before the edit's text changes.
        params->edit = edit;
        if (!edit) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        if (params->flags & INPUT_BOX_PASSWORD) SendMessage(edit, EM_SETPASSWORDCHAR, u'*', 0);
        const std::u16string prompt = text_of(params->prompt);
        SetDlgItemText(dialog, INPUT_BOX_PROMPT, prompt.c_str());
        SetWindowText(dialog, params->caption ? params->caption : u"");
        if (!params->text->empty()) SetWindowText(edit, params->text->c_str());
        update_ok_button(dialog, *params);
        // Limits typing but does not shorten text already in the edit; cut_to does that on OK.
        // Zero asks the edit for its default limit.
        SendMessage(edit, EM_LIMITTEXT, static_cast<WPARAM>(std::max(0, params->max_length)), 0);
        // Resizing comes before PositionDialog so that the box is placed by its final size.
        if (!prompt.empty()) fit_prompt(dialog, prompt);
        PositionDialog(dialog, nullptr);
        SetFocus(edit);
        SendMessage(edit, EM_SETSEL, 0, -1);
        // FALSE tells the dialog manager to keep the focus set above instead of choosing a control
        // itself.
        return FALSE;
    }
    case WM_COMMAND: {
        auto* params = reinterpret_cast<InputBoxParams*>(GetProp(dialog, INPUT_BOX_PROPERTY));
        if (!params) return FALSE;
        // The low word is the control's id. The notification code in the high word is ignored, so
        // any notification from an edit refreshes the OK button.
        const int id = LowWord(static_cast<DWORD>(wparam));
        if (id == IDOK) {
            *params->text = cut_to(GetWindowText(params->edit), params->max_length);
            // Checked again on the text as cut, whatever state the OK button is in. With a minimum
            // of 1, an empty answer ends the box as a cancel.
            const bool long_enough = params->text->size() >= static_cast<std::size_t>(std::max(0, params->min_length));
            EndDialog(dialog, long_enough ? IDOK : IDCANCEL);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        if (std::find(std::begin(EDIT_IDS), std::end(EDIT_IDS), id) != std::end(EDIT_IDS)) {
            update_ok_button(dialog, *params);
            return TRUE;
        }
        return FALSE;
    }
    case WM_DESTROY:
        // Drops only the pointer; the parameters belong to whoever opened the box.
        RemoveProp(dialog, INPUT_BOX_PROPERTY);
        return FALSE;
    default:
        return FALSE;
    }
}

bool ShowMessageBoxInThread(HWND owner, const char16_t* text, const char16_t* caption, UINT type,
                            AsyncDialogResult* result) {
    // The strings are copied because the lambda may run on the GUI thread after this call has
    // returned and the caller's buffers are gone.
    const std::u16string message = text_of(text);
    // Only a null caption becomes "Error"; an empty one stays empty.
    const std::u16string title = caption ? text_of(caption) : std::u16string(u"Error");
    return start_on_gui_thread(
        [owner, message, title, type, result] {
            bring_owner_forward(owner);
            return MessageBoxAsync(owner, message.c_str(), title.c_str(), type,
                                   [result](int answer) { finish(result, answer, nullptr); });
        },
        result);
}

bool ShowInputBoxInThread(HWND owner, const char16_t* prompt, const char16_t* caption, const char16_t* initial_text,
                          int min_length, int max_length, DWORD flags, int min_value, int max_value,
                          AsyncDialogResult* result) {
    auto run = std::make_shared<AsyncInputRun>();
    run->request = input_request(owner, text_of(prompt), text_of(caption), text_of(initial_text), min_length,
                                 max_length, flags, min_value, max_value);
    // This is the text the first round shows, since round() overwrites the request's initial text
    // with it.
    run->text = text_of(initial_text);
    run->result = result;
    return start_on_gui_thread(
        [run, owner] {
            bring_owner_forward(owner);
            return run->round();
        },
        result);
}
