// The box entry point and message boxes. A message box is a dialog built
// from a template made here (icon, text, one row of buttons), so it has a
// window handle, takes Enter and Escape like every dialog and can be found,
// answered or closed by the program.
#include "platform/ui/boxes.h"

#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/ui_internal.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The mutex guards the interceptor, because boxes are asked for on any thread while another may
// replace it.
struct InterceptorSlot {
    std::mutex mutex;
    BoxInterceptor interceptor;
};

// Made at the first call, so it is ready even for a caller that runs during static initialisation.
InterceptorSlot& interceptor_slot() {
    static InterceptorSlot slot;
    return slot;
}

// Copies the interceptor under the lock and calls the copy after releasing it. An interceptor may
// therefore call SetBoxInterceptor without deadlock, but one that was just replaced can still be
// running on another thread.
std::optional<BoxAnswer> intercept(const BoxRequest& request) {
    BoxInterceptor interceptor;
    {
        InterceptorSlot& slot = interceptor_slot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        interceptor = slot.interceptor;
    }
    return interceptor ? interceptor(request) : std::nullopt;
}

// ---- message boxes ----

constexpr int ICON_CONTROL = 20;  // the icon's static control
constexpr int TEXT_CONTROL = 0xFFFF;

// Filled by message_box_template and read by message_box_proc through a raw pointer, so it must
// live as long as the dialog does.
struct BoxState {
    UINT type = MB_OK;
    std::vector<int> buttons;
    int default_button = IDOK;
};

// The order is both the order on screen from left to right and the index that the MB_DEFMASK bits
// select. An unknown type gives a lone OK, so the list is never empty.
std::vector<int> buttons_of(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

const char16_t* button_text(int id) {
    switch (id) {
    case IDOK:
        return u"OK";
    case IDCANCEL:
        return u"Cancel";
    case IDABORT:
        return u"&Abort";
    case IDRETRY:
        return u"&Retry";
    case IDIGNORE:
        return u"&Ignore";
    case IDYES:
        return u"&Yes";
    case IDNO:
        return u"&No";
    default:
        return u"";
    }
}

// When `has_icon` comes back false, the returned pixmap is only a filler and must not be shown.
QStyle::StandardPixmap icon_of(UINT type, bool* has_icon) {
    *has_icon = true;
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        return QStyle::SP_MessageBoxCritical;
    case MB_ICONQUESTION:
        return QStyle::SP_MessageBoxQuestion;
    case MB_ICONWARNING:
        return QStyle::SP_MessageBoxWarning;
    case MB_ICONINFORMATION:
        return QStyle::SP_MessageBoxInformation;
    default:
        *has_icon = false;
        return QStyle::SP_MessageBoxInformation;
    }
}

// Lays the box out in pixels and, on the way, fills `state.buttons` and `state.default_button`,
// which message_box_proc needs; so it has to run before the dialog is created.
DialogTemplate message_box_template(const BoxRequest& r, BoxState& state) {
    constexpr int margin = 16;
    constexpr int icon_size = 32;
    constexpr int button_w = 84;
    constexpr int button_h = 28;
    constexpr int gap = 8;
    constexpr int max_text_width = 420;
    bool has_icon = false;
    icon_of(r.type, &has_icon);
    const QString text = QString::fromUtf16(r.text.data(), static_cast<qsizetype>(r.text.size()));
    // Wraps the text at 420 pixels; the height of 100000 only leaves room for any number of lines.
    const QRect bounds = QFontMetrics(QApplication::font())
                             .boundingRect(QRect(0, 0, max_text_width, 100000), Qt::TextWordWrap, text);
    const int text_x = has_icon ? margin + icon_size + margin : margin;
    // With an icon, a single short line still gets the icon's height, so the buttons stay below
    // both.
    const int text_h = std::max(bounds.height(), has_icon ? icon_size : 0);
    state.buttons = buttons_of(r.type);
    const int count = static_cast<int>(state.buttons.size());
    const int row_w = count * button_w + (count - 1) * gap;
    // The widest of the text, the button row and 220 wins. Yes and No make a row of 2 * 84 + 8 =
    // 176, or 208 with margins; beside a text 100 wide without icon (132), the box is 220 wide and
    // its first button starts at (220 - 176) / 2 = 22.
    const int width = std::max({text_x + bounds.width() + margin, row_w + 2 * margin, 220});
    const int buttons_y = margin + text_h + margin;

    DialogTemplate t;
    t.title = r.caption;
    t.cx = width;
    t.cy = buttons_y + button_h + margin;
    if (has_icon) {
        DialogItemTemplate icon;
        icon.class_name = WC_STATIC;
        icon.id = ICON_CONTROL;
        icon.style = WS_CHILD | WS_VISIBLE | SS_ICON;
        icon.x = margin;
        icon.y = margin;
        icon.cx = icon.cy = icon_size;
        t.items.push_back(icon);
    }
    DialogItemTemplate label;
    label.class_name = WC_STATIC;
    label.id = TEXT_CONTROL;
    label.style = WS_CHILD | WS_VISIBLE;
    label.x = text_x;
    label.y = margin;
    label.cx = width - text_x - margin;
    label.cy = text_h;
    label.text = r.text;
    t.items.push_back(label);
    // MB_DEFBUTTON3 gives index 2; in a box with two buttons it is held to 1, the last one.
    const int default_index = std::min(static_cast<int>((r.type & MB_DEFMASK) >> 8), count - 1);
    state.default_button = state.buttons[static_cast<std::size_t>(default_index)];
    int x = (width - row_w) / 2;
    for (int i = 0; i < count; ++i) {
        DialogItemTemplate b;
        b.class_name = WC_BUTTON;
        // The button's id is the answer itself, so message_box_proc can end the dialog with the id
        // it receives.
        b.id = state.buttons[static_cast<std::size_t>(i)];
        b.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == default_index ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        b.x = x;
        b.y = buttons_y;
        b.cx = button_w;
        b.cy = button_h;
        b.text = button_text(b.id);
        t.items.push_back(b);
        x += button_w + gap;
    }
    return t;
}

// Serves modal and asynchronous boxes alike. It ends the dialog only with the id of a button the
// box has, so callers need no translation of the result.
INT_PTR message_box_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        auto* state = reinterpret_cast<BoxState*>(lparam);
        // Kept with the window, because later messages do not bring the pointer again.
        SetWindowLongPtr(hwnd, GWLP_USERDATA, lparam);
        bool has_icon = false;
        const QStyle::StandardPixmap which = icon_of(state->type, &has_icon);
        if (has_icon) {
            // The template gives the icon control no picture; the pixmap is set on the Qt label
            // inside it once the window exists. If no label is found, the box appears without its
            // icon.
            const auto rec = find_window(GetDlgItem(hwnd, ICON_CONTROL));
            if (rec && rec->widget)
                if (auto* label = qobject_cast<QLabel*>(rec->widget->Content()))
                    label->setPixmap(QApplication::style()->standardIcon(which).pixmap(32, 32));
        }
        fix_box_frame(hwnd);
        SetFocus(GetDlgItem(hwnd, state->default_button));
        // FALSE tells the dialog code that the focus has been set here and must not be moved to
        // the first control.
        return FALSE;
    }
    case WM_COMMAND: {
        const auto* state = reinterpret_cast<const BoxState*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
        // A command that arrives before WM_INITDIALOG has stored the state is left alone.
        if (!state) return FALSE;
        const int id = LowWord(static_cast<DWORD>(wparam));
        // Buttons of the box come first, so a real Cancel answers IDCANCEL, and only a box without
        // one reaches the substitutes below. Abort, Retry, Ignore has neither a lone OK nor a No,
        // so there Escape leaves the box open.
        if (std::find(state->buttons.begin(), state->buttons.end(), id) != state->buttons.end()) {
            EndDialog(hwnd, id);
        } else if (id == IDCANCEL && state->buttons.size() == 1 && state->buttons[0] == IDOK) {
            // Escape or closing a box that only informs is its OK.
            EndDialog(hwnd, IDOK);
        } else if (id == IDCANCEL && std::find(state->buttons.begin(), state->buttons.end(), IDNO) != state->buttons.end()) {
            // Escape or closing a question without Cancel is its No.
            EndDialog(hwnd, IDNO);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// The state can live on the stack because the modal call returns only after the dialog has ended.
BoxAnswer present_message_box(const BoxRequest& request) {
    BoxState state;
    state.type = request.type;
    const DialogTemplate t = message_box_template(request, state);
    const INT_PTR result = DialogBoxIndirectParam(t, request.owner, message_box_proc, reinterpret_cast<LPARAM>(&state));
    BoxAnswer answer;
    // A negative result means the dialog failed, which callers see as 0.
    answer.result = result < 0 ? 0 : static_cast<int>(result);
    return answer;
}

// This function returns while the box is still open, so the state is shared: the dialog gets the
// raw pointer, and the completion callback holds a reference that keeps it alive.
HWND present_message_box_async(const BoxRequest& request, BoxDone done) {
    auto state = std::make_shared<BoxState>();
    state->type = request.type;
    const DialogTemplate t = message_box_template(request, *state);
    return CreateDialogAsync(t, request.owner, message_box_proc, reinterpret_cast<LPARAM>(state.get()),
                             [state, done](INT_PTR result) {
                                 BoxAnswer answer;
                                 answer.result = result < 0 ? 0 : static_cast<int>(result);
                                 done(answer);
                             });
}

// Copies both texts into the request, so it can be handed to another thread without depending on
// the caller's pointers.
BoxRequest message_request(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
    BoxRequest r;
    r.kind = BoxRequest::Kind::message;
    r.owner = owner;
    if (text) r.text.assign(text, WideLength(text));
    r.caption = caption ? std::u16string(caption, WideLength(caption)) : std::u16string(u"Error");
    r.type = type;
    return r;
}

}  // namespace

// Handing back the old interceptor lets a caller put it back when done.
BoxInterceptor SetBoxInterceptor(BoxInterceptor interceptor) {
    InterceptorSlot& slot = interceptor_slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    BoxInterceptor old = std::move(slot.interceptor);
    slot.interceptor = std::move(interceptor);
    return old;
}

BoxAnswer RunBox(const BoxRequest& request, const BoxPresenter& presenter) {
    // Asked before the test for an application, so an interceptor can answer even where Qt is not
    // running.
    if (auto answer = intercept(request)) return *answer;
    if (!presenter || !QCoreApplication::instance()) return {};
    // Posting and then waiting here would block the very thread that has to show the box.
    if (IsGuiThread()) return presenter(request);

    // Another thread: the GUI thread shows the box, this one waits.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        BoxAnswer answer;
    };
    // Shared, not on the stack: the wait below can give up while the posted call is still queued
    // or running, and that call must still find a valid Waiter.
    auto waiter = std::make_shared<Waiter>();
    const bool posted = PostToGuiThread([waiter, request, presenter] {
        // The presenter runs before the lock is taken; otherwise the asking thread could not wake
        // and look at the application while the box is open.
        BoxAnswer answer = presenter(request);
        std::lock_guard<std::mutex> lock(waiter->mutex);
        waiter->answer = std::move(answer);
        waiter->done = true;
        waiter->answered.notify_all();
    });
    if (!posted) return {};
    std::unique_lock<std::mutex> lock(waiter->mutex);
    // The loop tests the flag, not the wake-up, so a spurious wake or an answer given before the
    // wait began is handled correctly.
    while (!waiter->done) {
        // Give up only when the application itself is gone.
        waiter->answered.wait_for(lock, std::chrono::milliseconds(500));
        // The flag is looked at first, so an answer that is already there is not lost when the
        // application goes away.
        if (!waiter->done && !QCoreApplication::instance()) return {};
    }
    return waiter->answer;
}

// Each path leads to one call of `done`: with the interceptor's answer, with result 0 on failure,
// or from the presenter once it has returned a window.
HWND RunBoxAsync(const BoxRequest& request, const AsyncBoxPresenter& presenter, BoxDone done) {
    if (auto answer = intercept(request)) {
        if (done) done(*answer);
        return nullptr;
    }
    // An empty callback is replaced, so the code below and the presenter can call it untested.
    if (!done) done = [](const BoxAnswer&) {};
    if (!presenter || !QCoreApplication::instance()) {
        done(BoxAnswer{});
        return nullptr;
    }
    // Captures copies, because on another thread this function returns before the GUI thread runs
    // the call.
    const auto show = [request, presenter, done]() -> HWND {
        const HWND box = presenter(request, done);
        if (!box) done(BoxAnswer{});
        return box;
    };
    if (IsGuiThread()) return show();
    // The window is made later on the GUI thread, so its handle cannot be returned; a failed post
    // is still answered with 0.
    if (!PostToGuiThread([show] { show(); })) done(BoxAnswer{});
    return nullptr;
}

int MessageBox(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
    return RunBox(message_request(owner, text, caption, type), present_message_box).result;
}

HWND MessageBoxAsync(HWND owner, const char16_t* text, const char16_t* caption, UINT type,
                     std::function<void(int)> done) {
    // The inner callback is never empty, so RunBoxAsync keeps it; the caller's own may be and is
    // tested when the answer comes.
    return RunBoxAsync(message_request(owner, text, caption, type), present_message_box_async,
                       [done](const BoxAnswer& answer) {
                           if (done) done(answer.result);
                       });
}

void InstallMessageBoxHandler() {
    // Comes before the handler is set, as the boxes queued so far are shown at that moment and
    // pass through RunBox, which relies on the GUI thread calls.
    InitGuiThreadInvoker();
    SetMessageBoxHandler([](const PlatformMessageBox& box) {
        return MessageBox(nullptr, box.text.c_str(), box.caption.c_str(), box.flags);
    });
}
