/*
 * Supplies the main-window port with message and input boxes that are polled for their answer
 * instead of waited on. A show call hands the foundation a raw pointer to a shared result and
 * wraps that result in a box object, whose Answered gives false until the done flag is set.
 * Destroying the object before then parks the result in a process-wide list, which the next show
 * call sweeps.
 */
#include "shell/app/modeless_boxes.h"

#include "foundation/ui/input_box.h"
#include "foundation/ui/shell_windows.h"
#include "session/main_window_port.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A box writes into its result until it is answered; a result whose owner
// went first stays here until then.
std::vector<std::shared_ptr<AsyncDialogResult>>& orphans() {
    static std::vector<std::shared_ptr<AsyncDialogResult>> list;
    return list;
}

void drop_answered_orphans() {
    auto& list = orphans();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const std::shared_ptr<AsyncDialogResult>& r) {
                                  return r->done.load(std::memory_order_acquire) != 0;
                              }),
               list.end());
}

class Box final : public ModelessBox {
public:
    explicit Box(std::shared_ptr<AsyncDialogResult> result) : result_(std::move(result)) {}
    ~Box() override {
        // An answered result is not parked and goes with this object. The move happens only here,
        // so Answered can rely on a non-null result_.
        if (!result_->done.load(std::memory_order_acquire)) orphans().push_back(std::move(result_));
    }
    bool Answered(int* answer, std::u16string* text) override {
        // The acquire load of done comes before answer and text are read, so they are not touched
        // while the box may still be writing them.
        if (!result_->done.load(std::memory_order_acquire)) return false;
        // Either pointer may be null, and nothing is consumed, so asking again gives the same
        // answer.
        if (answer) *answer = result_->answer;
        if (text) *text = result_->text;
        return true;
    }

private:
    std::shared_ptr<AsyncDialogResult> result_;
};

std::unique_ptr<ModelessBox> show_message_box(const std::u16string& text, const std::u16string& caption,
                                              UINT style) {
    drop_answered_orphans();
    auto result = std::make_shared<AsyncDialogResult>();
    // Only the raw pointer is passed on, so the shared result has to be kept alive by the Box made
    // below.
    if (!ShowMessageBoxInThread(GetTerminalWindowHandle(), text.c_str(), caption.c_str(), style, result.get()))
        return nullptr;
    // A box that could not come up has neither a window nor an answer.
    if (!result->window && !result->done.load(std::memory_order_acquire)) return nullptr;
    return std::make_unique<Box>(std::move(result));
}

std::unique_ptr<ModelessBox> show_input_box(const std::u16string& prompt, const std::u16string& caption,
                                            const std::u16string& initial, int min_length, int max_length,
                                            DWORD flags, int min_value, int max_value) {
    drop_answered_orphans();
    auto result = std::make_shared<AsyncDialogResult>();
    if (!ShowInputBoxInThread(GetTerminalWindowHandle(), prompt.c_str(), caption.c_str(), initial.c_str(),
                              min_length, max_length, flags, min_value, max_value, result.get()))
        return nullptr;
    // An answer that is already in counts even when the window is null.
    if (!result->window && !result->done.load(std::memory_order_acquire)) return nullptr;
    return std::make_unique<Box>(std::move(result));
}

}  // namespace

void Bind_modeless_boxes() {
    Main_window().Show_modeless_message_box = show_message_box;
    Main_window().Show_modeless_input_box = show_input_box;
}

void Unbind_modeless_boxes() {
    // The default is taken from a freshly built port, not from whatever was bound earlier.
    Main_window().Show_modeless_message_box = MainWindowPort{}.Show_modeless_message_box;
    Main_window().Show_modeless_input_box = MainWindowPort{}.Show_modeless_input_box;
}
