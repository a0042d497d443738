/*
 * Shows the script engine's message and input boxes without waiting and brings each answer back
 * into its PendingPromptRecord. The engine gets three functions: show opens a box, poll collects
 * an input box's answer, and close cancels either kind. A message box answers through a callback
 * that writes to the record, while an input box fills a separate result that poll copies once it
 * is done. Maps keyed by the record's address track the open boxes; they have no lock, so all of
 * this belongs on one thread.
 */
#include "script/ui/script_boxes_ui.h"

#include "foundation/ui/input_box.h"
#include "foundation/ui/shell_windows.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "script/script_engine.h"

#include <algorithm>
#include <memory>
#include <vector>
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

// Input boxes answer into a result of their own, which the box may still
// write after a cancel: it lives on (among the closed ones) until it is done.
std::unordered_map<PendingPromptRecord*, std::shared_ptr<AsyncDialogResult>>& inputs() {
    static std::unordered_map<PendingPromptRecord*, std::shared_ptr<AsyncDialogResult>> map;
    return map;
}
std::vector<std::shared_ptr<AsyncDialogResult>>& closed_inputs() {
    static std::vector<std::shared_ptr<AsyncDialogResult>> list;
    return list;
}
void drop_finished_closed_inputs() {
    auto& list = closed_inputs();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const std::shared_ptr<AsyncDialogResult>& r) {
                                  return r->done.load(std::memory_order_acquire) != 0;
                              }),
               list.end());
}

void poll(PendingPromptRecord* record) {
    const auto it = inputs().find(record);
    if (it == inputs().end()) return;
    AsyncDialogResult& result = *it->second;
    // Text and answer are read only once done is seen set. Until then just the window is passed
    // on, as it may appear after the box was requested.
    if (!result.done.load(std::memory_order_acquire)) {
        record->window = result.window;
        return;
    }
    record->entered = result.text;
    record->window = nullptr;
    record->answer = result.answer ? IDOK : IDCANCEL;
    record->done = true;
    // Erasing comes last because `result` refers into this entry.
    inputs().erase(it);
}

bool show_input(PendingPromptRecord* record) {
    drop_finished_closed_inputs();
    auto result = std::make_shared<AsyncDialogResult>();
    // The box gets only a raw pointer to the result, so the map entry must exist first to keep it
    // alive after this function returns.
    inputs()[record] = result;
    if (!ShowInputBoxInThread(GetTerminalWindowHandle(), record->text.c_str(), record->caption.c_str(),
                              record->entered.c_str(), record->min_length, record->max_length, record->kind,
                              record->min_value, record->max_value, result.get())) {
        inputs().erase(record);
        return false;
    }
    poll(record);
    return true;
}

bool show(PendingPromptRecord* record) {
    if (record->input) return show_input(record);
    auto link = std::make_shared<Link>();
    link->record = record;
    links()[record] = link;
    const HWND box = MessageBoxAsync(nullptr, record->text.c_str(), record->caption.c_str(), record->style,
                                     [link](int answer) {
                                         PendingPromptRecord* r = link->record;
                                         if (!r) return;
                                         // Erasing the entry doesn't destroy the link, since the
                                         // callback holds a shared pointer of its own.
                                         links().erase(r);
                                         link->record = nullptr;
                                         r->window = nullptr;
                                         r->answer = answer;
                                         r->done = true;
                                     });
    // The link is already cut if the callback ran inside MessageBoxAsync; the window must then
    // stay null.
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
    const auto input = inputs().find(record);
    if (input != inputs().end()) {
        if (!input->second->done.load(std::memory_order_acquire)) {
            if (input->second->window) EndDialog(input->second->window, IDCANCEL);
            // The box is still running and may write its result later, so ownership moves here
            // until drop_finished_closed_inputs sees it done.
            closed_inputs().push_back(input->second);
        }
        inputs().erase(input);
        record->window = nullptr;
        if (!record->done) {
            record->answer = IDCANCEL;
            record->done = true;
        }
        return;
    }
    const auto it = links().find(record);
    if (it != links().end()) {
        // Cut the link before EndDialog, so that a callback caused by the closing finds no record
        // and the cancel is written once, below.
        it->second->record = nullptr;
        links().erase(it);
    }
    if (record->window) EndDialog(static_cast<HWND>(record->window), IDCANCEL);
    record->window = nullptr;
    // A record that was answered before the close keeps its answer.
    if (!record->done) {
        record->answer = IDCANCEL;
        record->done = true;
    }
}

}  // namespace

void Bind_script_box_presenter() {
    Bind_script_boxes({show, close, poll});
}
