// Scan data offered to the script whose On_Input activation takes it, and
// the queue of scans kept for such a script while all slots were busy. The
// question about a kept scan is a non-blocking box; the run loop settles the
// answered ones.

#include "script/script_engine.h"

#include "platform/format.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "script/script_store.h"
#include "session/device_port.h"

#include <deque>
#include <memory>

namespace {

// One kept scan and the box that asks about it. The entry owns the question record, so erasing the
// entry destroys it. The script pointer is only borrowed from the script list.
struct SavedScanData {
    int session = 0;
    ScriptRecord* script = nullptr;
    std::string data;
    int scan_type = 0;
    std::unique_ptr<PendingPromptRecord> question;
};

std::deque<SavedScanData>& saved_scans() {
    static std::deque<SavedScanData> queue;
    return queue;
}

// The warning about several On_Input scripts is shown once until a later
// scan finds at most one.
bool several_warned = false;

// Both variables are needed, because start_with_scan stores the text in one and the scan type in
// the other.
bool takes_scans(const ScriptRecord* s) { return s->on_input_string && s->on_input_number; }

// The script is started first because the scan goes into the variables of the new instance, not
// into those of the shared record. A negative slot means no instance exists to receive it.
void start_with_scan(ScriptRecord* script, int session, const std::string& data, int scan_type) {
    const int slot = Start_script_in_slot(script, session, false);
    if (slot < 0) return;
    ScriptInstance* in = Script_instance_table[session].instances[slot];
    Set_instance_string_value(Find_instance_string_variable(in, script->on_input_string), data.data(), data.size());
    Set_instance_number_value(Find_instance_number_variable(in, script->on_input_number), scan_type);
    Report_script_slots(session);
}

}  // namespace

// True means a script took the scan or a question about it is now open. False leaves the scan with
// the caller. An empty scan is accepted, and 4299 bytes is the longest one.
bool Dispatch_scan_to_script(int session, const char* data, int length, int scan_type) {
    if (!data || length < 0 || length >= 4300 || session < 0 || session >= SCRIPT_SESSIONS) return false;
    ScriptRecord* target = nullptr;
    int count = 0;
    for (ScriptRecord* r = Script_store().script_list; r; r = r->next) {
        if (takes_scans(r) && Script_allowed_on_session(r, session, true)) {
            ++count;
            // The loop goes on after the first match, since a second match rules out both.
            if (!target) target = r;
        }
    }
    if (count > 1) {
        if (!several_warned) {
            several_warned = true;
            ShowPlatformMessageBox(
                u"More than one script is configured to handle the scan data, so none of them will be used.",
                u"Scripting Error", MB_OK);
        }
        return false;
    }
    several_warned = false;
    if (!target) return false;
    const std::string text(data, static_cast<std::size_t>(length));
    if (Find_free_script_slot(session) >= 0) {
        start_with_scan(target, session, text, scan_type);
        return true;
    }
    SavedScanData saved;
    saved.session = session;
    saved.script = target;
    saved.data = text;
    saved.scan_type = scan_type;
    saved.question = std::make_unique<PendingPromptRecord>();
    saved.question->text = Utf8ToUtf16(FormatString(
        "The script \"%s\" cannot be run to handle the scan data because too many scripts are already running.\n\n"
        "Do you want to save the scan data for the script to use at the next opportunity?",
        target->name));
    saved.question->caption = u"Script Error";
    saved.question->style = 0x3;  // Yes, No, Cancel
    // Moving the entry moves only the owning pointer, not the record, so this raw pointer stays
    // valid once the entry is in the queue.
    PendingPromptRecord* question = saved.question.get();
    saved_scans().push_back(std::move(saved));
    if (!Show_script_prompt(question)) {
        // Without a box nobody could answer, and the entry would wait in the queue for good.
        saved_scans().pop_back();
        return false;
    }
    return true;
}

// Walks the queue from oldest to newest and leaves unanswered entries in place, so a later scan
// can be settled before an earlier one.
void Settle_saved_scans() {
    auto& queue = saved_scans();
    for (auto it = queue.begin(); it != queue.end();) {
        if (!Script_prompt_done(it->question.get())) {
            ++it;
            continue;
        }
        const int answer = it->question->answer;
        if (answer == IDYES) {
            if (!Script_allowed_on_session(it->script, it->session, false)) {
                // The entry stays with its Yes answer, so the next pass tries again without asking
                // twice.
                ++it;
                continue;
            }
            start_with_scan(it->script, it->session, it->data, it->scan_type);
        } else if (answer == IDNO) {
            // Declined: the scan goes back to the devices' dispatch.
            Devices().DispatchScanData(it->data.data(), static_cast<int>(it->data.size()), it->scan_type);
        }
        // Reached after Yes and No, and also after Cancel, which drops the scan.
        it = queue.erase(it);
    }
}

// Open boxes are closed before the queue is cleared, because clearing destroys the records they
// use.
void Free_saved_scans() {
    for (SavedScanData& s : saved_scans())
        if (!s.question->done) Close_script_prompt(s.question.get());
    saved_scans().clear();
    several_warned = false;
}

std::size_t Saved_scan_count() { return saved_scans().size(); }

// ---- Scans into an open input box

namespace {

constexpr DWORD INPUT_KIND_UPPER = 2;
constexpr DWORD INPUT_KIND_LOWER = 4;
constexpr DWORD INPUT_KIND_NUMBER = 8;

}  // namespace

// Only the first line of a scan counts: "123\r\n" becomes "123". The text is changed in place,
// even when the result is false.
bool Prepare_input_box_text(std::u16string* text, DWORD kind) {
    const std::size_t end = text->find_first_of(u"\r\n");
    if (end != std::u16string::npos) text->resize(end);
    // The digit check comes first and returns, so the case bits have no effect on a number box.
    // "-5" and an empty text are refused.
    if (kind & INPUT_KIND_NUMBER) {
        if (text->empty()) return false;
        for (char16_t c : *text)
            if (c < u'0' || c > u'9') return false;
        return true;
    }
    if (kind & INPUT_KIND_UPPER) {
        for (char16_t& c : *text)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
    } else if (kind & INPUT_KIND_LOWER) {
        for (char16_t& c : *text)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
    }
    return true;
}

bool Script_input_box_open(int session) {
    if (session < 0 || session >= SCRIPT_SESSIONS) return false;
    for (const PendingPromptRecord* box : Script_instance_table[session].input_box)
        if (box && !box->done) return true;
    return false;
}

bool Fill_script_input_box(int session, const std::u16string& scanned) {
    if (session < 0 || session >= SCRIPT_SESSIONS) return false;
    for (PendingPromptRecord* box : Script_instance_table[session].input_box) {
        if (!box || box->done || !box->input) continue;
        // Each box gets a fresh copy, because a refused attempt may already have cut the text. A
        // scan of "AB1" passes over a number box and can still fill a later text box.
        std::u16string text = scanned;
        if (!Prepare_input_box_text(&text, box->kind)) continue;
        // The answer is set before the box is closed, so the close keeps it.
        box->entered = std::move(text);
        box->answer = IDOK;
        box->done = true;
        Close_script_prompt(box);
        return true;
    }
    return false;
}
