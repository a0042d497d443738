// Boxes the interpreter shows for a slot without waiting for them: the
// division-by-zero, missing-script, recursion and log-file errors. A box
// lives in a PendingPromptRecord kept in the slot; the run loop skips the
// slot until the record is answered, and a cancel closes the box at once.

#include "script/script_engine.h"

#include "platform/message_box.h"
#include "platform/text.h"

namespace {

// Without a GUI the platform's box handler answers (or queues the box and
// answers OK), so the record is done as soon as it is shown.
bool default_show(PendingPromptRecord* record) {
    record->answer = ShowPlatformMessageBox(record->text, record->caption, record->style);
    record->done = true;
    return true;
}

void default_close(PendingPromptRecord* record) {
    if (!record->done) {
        record->answer = IDCANCEL;
        record->done = true;
    }
}

ScriptBoxPresenter& presenter() {
    static ScriptBoxPresenter p{default_show, default_close};
    return p;
}

}  // namespace

ScriptBoxPresenter& Script_boxes() { return presenter(); }

void Bind_script_boxes(const ScriptBoxPresenter& p) {
    presenter().Show = p.Show ? p.Show : default_show;
    presenter().Close = p.Close ? p.Close : default_close;
}

PendingPromptRecord* Show_slot_message_box(int session, int slot, const ScriptAction* action, const char* text,
                                           const char* caption, UINT style) {
    if (session < 0 || session >= SCRIPT_SESSIONS || slot < 0 || slot >= SCRIPT_SLOTS) return nullptr;
    auto* record = new PendingPromptRecord();
    record->action = action;
    record->text = Utf8ToUtf16(text);
    record->caption = Utf8ToUtf16(caption);
    record->style = style;
    PendingPromptRecord*& held = Script_instance_table[session].message_box[slot];
    if (held) {
        Script_boxes().Close(held);
        delete held;
    }
    held = record;
    if (!Script_boxes().Show(record)) {
        held = nullptr;
        delete record;
        return nullptr;
    }
    return record;
}

void Drop_slot_prompts(int session, int slot) {
    ScriptSessionState& s = Script_instance_table[session];
    for (PendingPromptRecord** held : {&s.message_box[slot], &s.input_box[slot]}) {
        if (!*held) continue;
        if (!(*held)->done) Script_boxes().Close(*held);
        delete *held;
        *held = nullptr;
    }
}

bool Slot_prompt_unanswered(int session, int slot) {
    const ScriptSessionState& s = Script_instance_table[session];
    return (s.message_box[slot] && !s.message_box[slot]->done) || (s.input_box[slot] && !s.input_box[slot]->done);
}
