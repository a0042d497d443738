// Boxes the interpreter shows for a slot without waiting for them: the
// division-by-zero, missing-script, recursion and log-file errors. A box
// lives in a PendingPromptRecord kept in the slot; the run loop skips the
// slot until the record is answered, and a cancel closes the box at once.

#include "script/script_engine.h"

#include "platform/message_box.h"
#include "platform/seam_table.h"
#include "session/host_link_port.h"
#include "platform/text.h"

#include <algorithm>

bool Show_script_box_at_once(PendingPromptRecord* record) {
    // An input box has no answer without a GUI: it is cancelled, so the
    // action goes on with its default.
    record->answer = record->input ? IDCANCEL : ShowPlatformMessageBox(record->text, record->caption, record->style);
    record->done = true;
    return true;
}

void Close_script_box_at_once(PendingPromptRecord* record) {
    if (!record->done) {
        record->answer = IDCANCEL;
        record->done = true;
    }
}

ScriptBoxPresenter& Script_boxes() { return Seam_table<ScriptBoxPresenter>(); }

void Bind_script_boxes(const ScriptBoxPresenter& p) {
    const ScriptBoxPresenter defaults;
    Script_boxes() = {p.Show ? p.Show : defaults.Show, p.Close ? p.Close : defaults.Close, p.Poll};
}

bool Show_script_prompt(PendingPromptRecord* record) {
    // Local keys are refused while a console has remote control, so only the
    // console can answer the box.
    HostLinkPort& link = Host_link();
    if (link.SM_is_remote_control_active()) {
        record->mirror_id =
            record->input ? link.SM_send_input_box(record->text.c_str(), record->caption.c_str(),
                                                   record->entered.c_str(), record->min_length, record->max_length,
                                                   record->kind, record->min_value, record->max_value,
                                                   &record->mirror)
                          : link.SM_send_message_box(record->text.c_str(), record->caption.c_str(), record->style,
                                                     &record->mirror);
        if (record->mirror_id != 0) return true;
    }
    return Script_boxes().Show(record);
}

void Close_script_prompt(PendingPromptRecord* record) {
    if (record->mirror_id != 0) {
        Host_link().SM_withdraw_box(record->mirror_id);
        record->mirror_id = 0;
        if (!record->done) {
            record->answer = IDCANCEL;
            record->done = true;
        }
        return;
    }
    Script_boxes().Close(record);
}

namespace {

// A mirrored box's answer taken into the record; a console that left remote
// control (or went) before answering hands the box to the local presenter.
void poll_mirror(PendingPromptRecord* record) {
    if (record->mirror.done) {
        record->mirror_id = 0;
        if (record->input) {
            record->answer = record->mirror.accepted ? IDOK : IDCANCEL;
            if (record->mirror.accepted) record->entered = record->mirror.text;
            std::fill(record->mirror.text.begin(), record->mirror.text.end(), u'\0');
        } else {
            record->answer = int(record->mirror.answer);
        }
        record->done = true;
        return;
    }
    if (Host_link().SM_box_waiting(record->mirror_id)) return;
    Host_link().SM_withdraw_box(record->mirror_id);
    record->mirror_id = 0;
    // Shown here now; one that cannot be shown is answered with a cancel, so
    // the script is not left waiting for a box no one sees.
    if (!Script_boxes().Show(record) && !record->done) {
        record->answer = IDCANCEL;
        record->done = true;
    }
}

}  // namespace

bool Script_prompt_done(PendingPromptRecord* record) {
    if (!record) return true;
    if (!record->done && record->mirror_id != 0) poll_mirror(record);
    if (!record->done && record->mirror_id == 0 && Script_boxes().Poll) Script_boxes().Poll(record);
    return record->done;
}

namespace {

// The slot's box is replaced by `record` (an open one closed first) and
// shown; null, and nothing held, when it cannot be shown.
PendingPromptRecord* hold_and_show(PendingPromptRecord*& held, PendingPromptRecord* record) {
    if (held) {
        Close_script_prompt(held);
        delete held;
    }
    held = record;
    if (!Show_script_prompt(record)) {
        held = nullptr;
        delete record;
        return nullptr;
    }
    return record;
}

}  // namespace

PendingPromptRecord* Show_slot_message_box(int session, int slot, const ScriptAction* action, const char* text,
                                           const char* caption, UINT style) {
    if (session < 0 || session >= SCRIPT_SESSIONS || slot < 0 || slot >= SCRIPT_SLOTS) return nullptr;
    auto* record = new PendingPromptRecord();
    record->action = action;
    record->text = Utf8ToUtf16(text);
    record->caption = Utf8ToUtf16(caption);
    record->style = style;
    return hold_and_show(Script_instance_table[session].message_box[slot], record);
}

PendingPromptRecord* Show_slot_input_box(int session, int slot, const ScriptAction* action, const char* prompt,
                                         const char* title, const char* initial_text, int min_length,
                                         int max_length, DWORD kind, int min_value, int max_value) {
    if (session < 0 || session >= SCRIPT_SESSIONS || slot < 0 || slot >= SCRIPT_SLOTS) return nullptr;
    // Input-box texts are limited as the box's own buffers are.
    constexpr std::size_t INPUT_TEXT_MAX = 8597;
    auto* record = new PendingPromptRecord();
    record->action = action;
    record->input = true;
    record->text = Utf8ToUtf16(prompt ? prompt : "");
    record->caption = Utf8ToUtf16(title ? title : "");
    record->entered = Utf8ToUtf16(initial_text ? initial_text : "");
    Cut_wide_text(record->text, INPUT_TEXT_MAX);
    Cut_wide_text(record->caption, INPUT_TEXT_MAX);
    Cut_wide_text(record->entered, INPUT_TEXT_MAX);
    record->min_length = min_length;
    record->max_length = max_length;
    record->kind = kind;
    record->min_value = min_value;
    record->max_value = max_value;
    return hold_and_show(Script_instance_table[session].input_box[slot], record);
}

void Drop_slot_prompts(int session, int slot) {
    ScriptSessionState& s = Script_instance_table[session];
    for (PendingPromptRecord** held : {&s.message_box[slot], &s.input_box[slot]}) {
        if (!*held) continue;
        if (!(*held)->done) Close_script_prompt(*held);
        delete *held;
        *held = nullptr;
    }
}

bool Slot_prompt_unanswered(int session, int slot) {
    ScriptSessionState& s = Script_instance_table[session];
    return (s.message_box[slot] && !Script_prompt_done(s.message_box[slot])) ||
           (s.input_box[slot] && !Script_prompt_done(s.input_box[slot]));
}
