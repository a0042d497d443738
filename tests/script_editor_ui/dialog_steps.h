#pragma once
// The script editor's window tests drive modal windows and dialogs as a user
// would: each one, once shown, runs the next step of the test on its own
// modal loop. A dialog nobody expected is cancelled and its template id
// recorded. Pictures of windows go to the build's screenshots folder.

#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/system_metrics.h"
#include "platform_ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace uitest {

class Steps {
public:
    using Step = std::function<void(HWND)>;
    Steps() {
        Dialog_hooks().Shown = [this](HWND dialog, UINT id) {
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
        };
    }
    ~Steps() { Dialog_hooks().Shown = nullptr; }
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

// Short forms for the dialog tests' controls and pictures.
namespace dialog_steps {

using uitest::Steps;

inline std::string U(const std::u16string& s) { return Utf16ToUtf8(s); }
inline void click(HWND dialog, int id) { SendDlgItemMessage(dialog, id, BM_CLICK, 0, 0); }
inline void command(HWND dialog, int id) { SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id), 0); }
inline bool enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
inline void type_text(HWND dialog, int id, const std::u16string& text) { SetDlgItemText(dialog, id, text.c_str()); }
inline std::vector<std::string> lines_of(HWND dialog, int list) {
    std::vector<std::string> rows;
    const LRESULT count = SendDlgItemMessage(dialog, list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        char16_t buffer[600] = {};
        SendDlgItemMessage(dialog, list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
        rows.push_back(U(buffer));
    }
    return rows;
}
inline std::string picture_path(const std::string& name) {
    const std::string folder = JoinPath(GetExecutableFolder(), "../screenshots");
    ::mkdir(folder.c_str(), 0755);
    return JoinPath(folder, name);
}
inline void picture(HWND window, const std::string& name) {
    EXPECT_TRUE(SaveWindowSnapshot(window, picture_path(name))) << name;
}

}  // namespace dialog_steps
