#pragma once
// The script editor's window tests drive modal windows and dialogs: each
// one, once shown, runs the next step of the test on its own modal loop.
// A dialog nobody expected is cancelled and recorded.

#include "platform/ui/dialog.h"
#include "platform/ui/gui_thread.h"
#include "platform_ui/ui_test_support.h"

#include <deque>
#include <functional>
#include <vector>

namespace uitest {

class Steps {
public:
    using Step = std::function<void(HWND)>;
    Steps() {
        SetDialogShownHook([this](HWND dialog, UINT id) {
            shown.push_back(id);
            if (queue_.empty()) {
                unexpected.push_back(id);
                PostToGuiThread([dialog] { SendMessage(dialog, WM_COMMAND, IDCANCEL, 0); });
                return;
            }
            Step step = std::move(queue_.front());
            queue_.pop_front();
            // What the dialog posted to itself while it started (an action
            // page builds its value pages so) is done before the step.
            PostToGuiThread([step, dialog] {
                drain();
                step(dialog);
            });
        });
    }
    ~Steps() { SetDialogShownHook(nullptr); }
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;
    Steps& then(Step step) {
        queue_.push_back(std::move(step));
        return *this;
    }
    bool all_run() const { return queue_.empty(); }
    std::vector<UINT> unexpected;
    std::vector<UINT> shown;  // the templates shown, in order

private:
    std::deque<Step> queue_;
};

}  // namespace uitest
