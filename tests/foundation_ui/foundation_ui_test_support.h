#pragma once
// Shared by the foundation UI tests: the Qt application (from the window
// layer's test support), the program's resource module, and a recorder of
// the boxes that an interceptor answers.

#include "foundation/ui/resource_module_setup.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gui_thread.h"
#include "platform_ui/ui_test_support.h"

#include <deque>
#include <optional>

namespace uitest {

inline void ensure_resource_module() {
    if (!GetResourceModule()) {
        ASSERT_NE(OpenResourceModuleBesideProgram(), nullptr);
    }
    ASSERT_TRUE(InitGuiThreadInvoker());
}

// Answers message boxes from a list of answers (IDOK once it runs out) and
// records them; input boxes are let through to be shown.
class BoxRecorder {
public:
    BoxRecorder() {
        SetBoxInterceptor([this](const BoxRequest& r) -> std::optional<BoxAnswer> {
            if (r.kind != BoxRequest::Kind::message) return std::nullopt;
            boxes.push_back(r);
            int answer = IDOK;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            return BoxAnswer{answer, {}};
        });
    }
    ~BoxRecorder() { SetBoxInterceptor(nullptr); }
    std::vector<BoxRequest> boxes;
    std::deque<int> answers;
};

}  // namespace uitest
