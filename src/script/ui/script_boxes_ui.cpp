#include "script/ui/script_boxes_ui.h"

#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "script/script_engine.h"

#include <memory>
#include <unordered_map>

namespace {

// The box's answer reaches its record through a link that a cancel cuts
// first, so a box that reports after its record was freed writes nothing.
struct Link {
    PendingPromptRecord* record = nullptr;
};

std::unordered_map<PendingPromptRecord*, std::shared_ptr<Link>>& links() {
    static std::unordered_map<PendingPromptRecord*, std::shared_ptr<Link>> map;
    return map;
}

bool show(PendingPromptRecord* record) {
    auto link = std::make_shared<Link>();
    link->record = record;
    links()[record] = link;
    const HWND box = MessageBoxAsync(nullptr, record->text.c_str(), record->caption.c_str(), record->style,
                                     [link](int answer) {
                                         PendingPromptRecord* r = link->record;
                                         if (!r) return;
                                         links().erase(r);
                                         link->record = nullptr;
                                         r->window = nullptr;
                                         r->answer = answer;
                                         r->done = true;
                                     });
    if (link->record) record->window = box;
    // An intercepted box has answered already; one that could not be shown
    // never will.
    if (!box && !record->done) {
        links().erase(record);
        return false;
    }
    return true;
}

void close(PendingPromptRecord* record) {
    const auto it = links().find(record);
    if (it != links().end()) {
        it->second->record = nullptr;
        links().erase(it);
    }
    if (record->window) EndDialog(static_cast<HWND>(record->window), IDCANCEL);
    record->window = nullptr;
    if (!record->done) {
        record->answer = IDCANCEL;
        record->done = true;
    }
}

}  // namespace

void Bind_script_box_presenter() { Bind_script_boxes({show, close}); }
