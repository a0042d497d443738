// Placing dialogs, object dialogs and wrapped-text measuring.
#include "foundation/ui/dialog_helpers.h"

#include "foundation/ui/shell_windows.h"
#include "platform/ui/resource_module.h"

#include <algorithm>

namespace {

// A minimised or hidden window gives no sensible rectangle to centre on, so PositionDialog then
// leaves the reference empty and PlaceDialog falls back to the area.
bool usable_owner(HWND owner) { return owner && IsWindow(owner) && IsWindowVisible(owner) && !IsIconic(owner); }

}  // namespace

POINT PlaceDialog(const RECT& area, const std::optional<RECT>& reference, SIZE size) {
    const RECT& ref = reference ? *reference : area;
    // Centre minus half the size: a reference from 100 to 500 and a dialog 300 wide give 300 - 150
    // = 150.
    LONG x = (ref.left + ref.right) / 2 - size.cx / 2;
    LONG y = (ref.top + ref.bottom) / 2 - size.cy / 2;
    // The left edge is checked last so that it wins when the dialog is wider than the area: 900 in
    // an area from 0 to 800 first gives -100, then 0, and the overhang is on the right.
    if (x + size.cx > area.right) x = area.right - size.cx;
    if (x < area.left) x = area.left;
    if (y + size.cy > area.bottom) y = area.bottom - size.cy;
    if (y < area.top) y = area.top;
    return POINT{x, y};
}

void PositionDialog(HWND dialog, HWND owner) {
    if (!IsWindow(dialog)) return;
    const bool child = (static_cast<DWORD>(GetWindowLongPtr(dialog, GWL_STYLE)) & WS_CHILD) != 0;
    if (!owner) {
        owner = child ? GetParent(dialog) : GetWindow(dialog, GW_OWNER);
        if (owner && owner == GetMainWindowHandle() && GetTerminalWindowHandle()) owner = GetTerminalWindowHandle();
    }
    RECT window;
    if (!GetWindowRect(dialog, &window)) return;
    const SIZE size{window.right - window.left, window.bottom - window.top};
    RECT area;
    std::optional<RECT> reference;
    // A child window is placed in its parent's client coordinates and a top-level one in screen
    // coordinates, so area and reference must both be in the system that SetWindowPos will use.
    if (child) {
        const HWND parent = GetParent(dialog);
        if (!GetClientRect(parent, &area)) return;
        if (usable_owner(owner)) {
            RECT client;
            GetClientRect(owner, &client);
            // The owner's client corner goes through screen coordinates into the parent's; a
            // client rectangle starts at 0,0, so its right and bottom serve as width and height.
            POINT origin{0, 0};
            ClientToScreen(owner, &origin);
            ScreenToClient(parent, &origin);
            reference = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
        }
    } else {
        GetWorkArea(&area);
        RECT owner_rect;
        if (usable_owner(owner) && GetWindowRect(owner, &owner_rect)) reference = owner_rect;
    }
    const POINT at = PlaceDialog(area, reference, size);
    SetWindowPos(dialog, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR ShowObjectDialog(HWND owner, UINT template_id, CDialogObject* object, HMODULE module) {
    return DialogBoxParam(module ? module : GetResourceModule(), template_id, owner, ObjectDialogProc,
                          reinterpret_cast<LPARAM>(object));
}

INT_PTR ObjectDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    // Stored before the lookup below, so that the object already receives WM_INITDIALOG itself.
    // Only the pointer is kept: the object must outlive the dialog.
    if (message == WM_INITDIALOG) SetWindowLongPtr(dialog, GWLP_USERDATA, lparam);
    auto* object = reinterpret_cast<CDialogObject*>(GetWindowLongPtr(dialog, GWLP_USERDATA));
    return object ? object->OnDialogMessage(dialog, message, wparam, lparam) : 0;
}

bool MeasureWrappedTextWith(std::u16string_view text, int max_width, const TextMeasure& measure, int* width,
                            int* height) {
    if (max_width <= 0 || !measure) return false;
    int widest = 0;
    int total = 0;
    bool broke = false;
    std::size_t line_start = 0;
    std::size_t pos = 0;       // where the next word starts
    int line_height = 0;       // height of the part of the line accepted so far
    int line_width = 0;
    const auto close_line = [&](int w, int h) {
        widest = std::max(widest, w);
        total += h;
    };
    // The second condition lets a last line that has been accepted but not closed be counted;
    // empty text skips the loop and measures 0 by 0.
    while (pos < text.size() || line_start < pos) {
        if (pos >= text.size()) {
            // The end closes the line.
            close_line(line_width, line_height);
            line_start = pos;
            break;
        }
        std::size_t word_end = pos;
        while (word_end < text.size() && text[word_end] != u' ' && text[word_end] != u'\n') ++word_end;
        // The whole line up to this word is measured, not the word alone, so the blanks between
        // words count towards the width.
        const auto candidate = measure(text.substr(line_start, word_end - line_start));
        if (!candidate) return false;
        if (candidate->cx <= max_width) {
            line_width = candidate->cx;
            line_height = candidate->cy;
            pos = word_end;
            if (pos < text.size() && text[pos] == u'\n') {
                // The next line starts after the line feed. One at the very end of the text
                // therefore adds no empty line.
                close_line(line_width, line_height);
                ++pos;
                line_start = pos;
                line_width = line_height = 0;
            } else if (pos < text.size()) {
                ++pos;  // the blank stays on the line
            }
            continue;
        }
        if (pos > line_start) {
            // Break after the last blank: the words before it make a line.
            broke = true;
            close_line(line_width, line_height);
            // pos stays where it is, so the same word is measured again, now at the start of a
            // line.
            line_start = pos;
            line_width = line_height = 0;
            continue;
        }
        // One word wider than the line: as many lines as it needs.
        broke = true;
        const auto word = measure(text.substr(pos, word_end - pos));
        if (!word) return false;
        // Rounds up: a word 250 wide in 100 gives 349 / 100 = 3 lines, and one of exactly 200
        // gives 2.
        const int lines = (word->cx + max_width - 1) / max_width;
        total += lines * word->cy;
        widest = std::max(widest, max_width);
        pos = word_end;
        if (pos < text.size()) ++pos;  // the blank or line feed after it
        line_start = pos;
        line_width = line_height = 0;
    }
    // Unbroken lines of 40 and 70 in a limit of 100 give 70; once any line broke, the result is
    // 100.
    if (width) *width = broke ? max_width : widest;
    if (height) *height = total;
    return true;
}

bool MeasureWrappedText(std::u16string_view text, HWND control, int* width, int* height, int max_width) {
    return MeasureWrappedTextWith(
        text, max_width,
        [control](std::u16string_view line) -> std::optional<SIZE> {
            SIZE size;
            if (!GetWindowTextExtent(control, line, &size)) return std::nullopt;
            return size;
        },
        width, height);
}
