#pragma once
// The input box (template 3005 of the resource module: a prompt, one edit
// line, OK and Cancel) with length limits, a masked echo and a numeric
// range, and message and input boxes that do not block their caller.
//
// Every showing of an input box passes the box entry point (boxes.h), so an
// interceptor can answer it like any message box.

#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"

#include <atomic>
#include <string>

constexpr UINT INPUT_BOX_TEMPLATE = 3005;
constexpr int INPUT_BOX_PROMPT = 1160;
constexpr int INPUT_BOX_EDIT = 1161;
constexpr int INPUT_BOX_EDIT_FLAG2 = 1228;
constexpr int INPUT_BOX_EDIT_FLAG4 = 1229;
constexpr int INPUT_BOX_EDIT_FLAG8 = 1230;

// Input box flags.
constexpr DWORD INPUT_BOX_PASSWORD = 0x1;  // every character shows as "*"
constexpr DWORD INPUT_BOX_EDIT2 = 0x2;     // use edit 1228
constexpr DWORD INPUT_BOX_EDIT4 = 0x4;     // use edit 1229 (without flag 2)
constexpr DWORD INPUT_BOX_NUMBER = 0x8;    // use edit 1230 (without 2 and 4); the answer must be in the range

// The window property that holds the box's parameters while it is open.
inline constexpr const char16_t* INPUT_BOX_PROPERTY = u"InputDlgData";

struct InputBoxParams {
    HWND owner = nullptr;
    const char16_t* prompt = nullptr;
    const char16_t* caption = nullptr;
    std::u16string* text = nullptr;  // the initial text on entry, the answer on exit
    int min_length = 0;
    int max_length = 0;
    DWORD flags = 0;
    int min_value = 0;
    int max_value = 0;
    HWND edit = nullptr;             // the edit in use, set by the dialog
};

// Minimum length 1, no flags, range 0 to 2147483647. True on OK.
bool InputBox(HWND owner, const char16_t* prompt, const char16_t* caption, std::u16string& text, int max_length);
bool InputBoxEx(HWND owner, const char16_t* prompt, const char16_t* caption, std::u16string& text, int min_length,
                int max_length, DWORD flags);
// Shows the box until it is ended with something other than OK (false) or,
// with INPUT_BOX_NUMBER, until the answer is a number in the range (each
// number outside it is refused in an "Error" box and asked again).
bool RunInputBox(const char16_t* caption, DWORD flags, HWND owner, const char16_t* prompt, std::u16string& text,
                 int min_length, int max_length, int min_value, int max_value);
INT_PTR InputBoxDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// The number at the start of a text as C's wide atoi reads it: blanks, a
// sign, digits; 0 when there is none; saturated at the int range.
int WideToInt(const std::u16string& text);

// The record of a box that does not block its caller, owned by the caller
// (it must outlive the box). The answer, text and window are written before
// `done` is set; `done` is set last, with release ordering.
struct AsyncDialogResult {
    std::atomic<LONG> done{0};
    LONG answer = 0;             // the message box's answer, or 1/0 for an input box
    HWND window = nullptr;       // the box, when it was found in time
    std::u16string text;         // input boxes: the answer text
};

// Shows the box on the GUI thread and returns at once (within about a second
// when called from another thread, while the box is found). False when the
// box cannot be handed to the GUI thread; the record then stays not done.
bool ShowMessageBoxInThread(HWND owner, const char16_t* text, const char16_t* caption, UINT type,
                            AsyncDialogResult* result);
bool ShowInputBoxInThread(HWND owner, const char16_t* prompt, const char16_t* caption, const char16_t* initial_text,
                          int min_length, int max_length, DWORD flags, int min_value, int max_value,
                          AsyncDialogResult* result);
