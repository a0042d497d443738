#pragma once
// Dialog services shared by the whole program: placing a dialog over its
// owner inside the work area, dialogs whose messages go to an object, and
// measuring a text wrapped to a width.

#include "platform/ui/dialog.h"
#include "platform/ui/system_metrics.h"

#include <functional>
#include <optional>
#include <string_view>

// Centres the dialog on its owner (null: the dialog's parent for a child
// dialog, else its owner, with the terminal window standing in for the main
// window), kept inside the owner's client area for a child dialog and inside
// the work area otherwise; a hidden or minimised owner counts as none.
// Moves the dialog only (size, stacking and activation unchanged).
void PositionDialog(HWND dialog, HWND owner);

// The placement rule itself: the dialog's top-left corner for a dialog of
// `size` centred on `reference` (the area's centre when none) and then moved
// inside `area` (right and bottom edges first, then left and top).
POINT PlaceDialog(const RECT& area, const std::optional<RECT>& reference, SIZE size);

// The object behind an object dialog: every message of the dialog goes to it.
class CDialogObject {
public:
    virtual ~CDialogObject() = default;
    virtual INT_PTR OnDialogMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) = 0;
};

// Runs template `template_id` of `module` (null: the program's resource
// module) modally with ObjectDialogProc for `object`; the dialog's result.
INT_PTR ShowObjectDialog(HWND owner, UINT template_id, CDialogObject* object, HMODULE module);
// Keeps the object (WM_INITDIALOG's parameter) with the dialog and hands it
// every message from then on; 0 before it is known.
INT_PTR ObjectDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Width and line height of one line of text; nothing when it cannot be measured.
using TextMeasure = std::function<std::optional<SIZE>(std::u16string_view line)>;

// The size of `text` broken into lines at most `max_width` wide: lines break
// after their last blank and at line feeds; a single word wider than the
// width counts as ceil(width / max_width) lines. Width: the widest line, or
// `max_width` when any line had to break; height: the sum of the line
// heights. False when a measurement fails or max_width is not positive.
bool MeasureWrappedTextWith(std::u16string_view text, int max_width, const TextMeasure& measure, int* width,
                            int* height);
// The same in the font of `control`.
bool MeasureWrappedText(std::u16string_view text, HWND control, int* width, int* height, int max_width);
