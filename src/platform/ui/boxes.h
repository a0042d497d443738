#pragma once
// Message boxes and the one entry point every box passes.
//
// Every box the program shows (message boxes here, the input box of the
// foundation's dialog helpers) goes through RunBox or RunBoxAsync with a
// description of itself. An installed interceptor sees each one first and
// may answer it instead of the user: tests answer boxes headless this way,
// and a remote console can mirror them. Otherwise the caller's presenter
// shows the box on the GUI thread.
//
// Boxes may be asked for from any thread. Qt widgets live on the GUI thread
// only: a modal box asked for on another thread is shown there while the
// asking thread waits for the answer (so the GUI thread must not be waiting
// for that thread meanwhile). Without a Qt application (core programs,
// tests without one) a box that no interceptor answers fails with 0.

#include "platform/message_box.h"
#include "platform/ui/ui_types.h"

#include <functional>
#include <optional>
#include <string>

// Further MessageBox types and answers (MB_OK ... MB_YESNO and IDOK ... IDNO
// are in platform/message_box.h).
constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_RETRYCANCEL = 0x0005;
constexpr UINT MB_TYPEMASK = 0x000F;
constexpr UINT MB_ICONMASK = 0x00F0;
constexpr UINT MB_DEFBUTTON3 = 0x0200;
constexpr UINT MB_DEFMASK = 0x0F00;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;

struct BoxRequest {
    enum class Kind { message, input };
    Kind kind = Kind::message;
    HWND owner = nullptr;
    std::u16string text;     // the message, or the input box's prompt
    std::u16string caption;
    UINT type = MB_OK;       // message boxes: MB_* buttons, icon and default button
    // Input boxes.
    std::u16string initial_text;
    int min_length = 0;
    int max_length = 0;
    DWORD flags = 0;         // the input box's flags (1 masked echo, 2/4/8 edit kind)
    int min_value = 0;
    int max_value = 0;
};

struct BoxAnswer {
    int result = 0;          // the button (IDOK, IDYES, ...); 0 when the box could not be shown
    std::u16string text;     // input boxes: the text entered
};

// Returns an answer to take the box away from the user, nothing to let it
// be shown. Called on the thread that asks for the box; must not show boxes
// itself.
using BoxInterceptor = std::function<std::optional<BoxAnswer>(const BoxRequest&)>;
// Installs (empty: removes) the interceptor; returns the previous one.
BoxInterceptor SetBoxInterceptor(BoxInterceptor interceptor);

// Shows the box modally on the GUI thread and returns the answer.
using BoxPresenter = std::function<BoxAnswer(const BoxRequest&)>;
BoxAnswer RunBox(const BoxRequest& request, const BoxPresenter& presenter);

// Shows the box without waiting (GUI thread; from elsewhere the showing is
// handed to it). The presenter returns the box window and calls `done` once
// with the answer; when it returns null (the box cannot be shown) it must not
// call `done`, and `done` gets result 0 instead. An intercepted box calls
// `done` at once. Returns the box window, null when there is none
// (intercepted, failed, or shown later from another thread).
using BoxDone = std::function<void(const BoxAnswer&)>;
using AsyncBoxPresenter = std::function<HWND(const BoxRequest&, BoxDone done)>;
HWND RunBoxAsync(const BoxRequest& request, const AsyncBoxPresenter& presenter, BoxDone done);

// A message box: text, caption (null: "Error") and the MB_ type. The answer,
// 0 when it could not be shown. The box window's class is "#32770"; its
// buttons have the ids of their answers; Escape and closing answer IDCANCEL
// when there is a Cancel button, IDOK for a box with only OK, and nothing
// otherwise.
int MessageBox(HWND owner, const char16_t* text, const char16_t* caption, UINT type);
// The same without waiting: `done` gets the answer later. Returns the box window.
HWND MessageBoxAsync(HWND owner, const char16_t* text, const char16_t* caption, UINT type,
                     std::function<void(int)> done);

// Makes MessageBox the handler of the boxes raised below the user interface
// (platform/message_box.h): the ones queued so far are shown now, in order.
// GUI thread, once the Qt application exists.
void InstallMessageBoxHandler();
