// The prompt actions: message boxes (Ask_OK and its Yes/No/Cancel kin) and
// input boxes (the Ask_String family and Ask_Number). None blocks: the
// first execution shows the box in the slot's record and gives "wait"; the
// run loop holds the instance until the box is answered and executes the
// action again, which then takes the answer and frees the record.
//
// User-interface thread. A password box's answer carries the secret mark,
// so the log shows "****" wherever the value goes.

#include "script/script_engine.h"

#include "platform/format.h"
#include "platform/message_box.h"

#include <algorithm>
#include <climits>

namespace {

constexpr std::uint32_t ASK_OK = 18;
constexpr std::uint32_t ASK_OK_CANCEL = 54;
constexpr std::uint32_t ASK_YES_NO = 55;
constexpr std::uint32_t ASK_YES_NO_CANCEL = 95;
constexpr std::uint32_t ASK_STRING = 82;
constexpr std::uint32_t ASK_STRING_PASSWORD = 83;
constexpr std::uint32_t ASK_STRING_UPPERCASE = 84;
constexpr std::uint32_t ASK_STRING_LOWERCASE = 85;
constexpr std::uint32_t ASK_NUMBER = 109;

// Input box kinds.
constexpr DWORD KIND_PASSWORD = 1;
constexpr DWORD KIND_UPPER = 2;
constexpr DWORD KIND_LOWER = 4;
constexpr DWORD KIND_NUMBER = 8;

constexpr UINT MB_YESNOCANCEL_STYLE = 0x0003;
constexpr UINT SECOND_BUTTON_DEFAULT = 0x0100;

// Message boxes keep their texts within this many UTF-16 units.
constexpr std::size_t MESSAGE_TEXT_MAX = 4398;

// The slot's record of this action: answered (taken out of the slot, the
// caller frees it), still open (wait), or none.
enum class Held { none, open, answered };
Held take_answer(PendingPromptRecord*& slot_record, const ScriptAction* action, PendingPromptRecord** out) {
    if (!slot_record || slot_record->action != action) return Held::none;
    if (!Script_prompt_done(slot_record)) return Held::open;
    *out = slot_record;
    slot_record = nullptr;
    return Held::answered;
}

void set_boolean(ActionContext& c, bool b) {
    c.result->type = SCRIPT_DATA_BOOLEAN;
    c.result->boolean = b ? 1 : 0;
}

bool message_prompt(ActionContext& c, UINT style) {
    PendingPromptRecord*& slot_record = Script_instance_table[c.session].message_box[c.slot];
    PendingPromptRecord* answered = nullptr;
    switch (take_answer(slot_record, c.action, &answered)) {
        case Held::open: c.code = SCRIPT_RESULT_WAIT; return true;
        case Held::answered: {
            const int answer = answered->answer;
            delete answered;
            switch (c.action->type) {
                case ASK_OK_CANCEL: set_boolean(c, answer == IDOK); break;
                case ASK_YES_NO: set_boolean(c, answer == IDYES); break;
                case ASK_YES_NO_CANCEL:
                    c.result->type = SCRIPT_DATA_NUMBER;
                    c.result->number = answer == IDYES ? 2 : answer == IDNO ? 1 : 0;
                    break;
                default: break;
            }
            return true;
        }
        case Held::none: break;
    }
    std::u16string text = Script_to_wide(c.args[0].text);
    std::u16string caption = Script_to_wide(c.args[1].text);
    Cut_wide_text(text, MESSAGE_TEXT_MAX);
    Cut_wide_text(caption, MESSAGE_TEXT_MAX);
    // A box that cannot be shown now is tried again on the next execution.
    Show_slot_message_box(c.session, c.slot, c.action, Script_from_wide(text).c_str(),
                          Script_from_wide(caption).c_str(), style);
    c.code = SCRIPT_RESULT_WAIT;
    return true;
}

// The decimal value at the start of a text: blanks, a sign, digits;
// saturated to the 32-bit range, 0 without digits.
std::int32_t decimal_value(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool input_prompt(ActionContext& c) {
    const std::uint32_t type = c.action->type;
    PendingPromptRecord*& slot_record = Script_instance_table[c.session].input_box[c.slot];
    PendingPromptRecord* answered = nullptr;
    switch (take_answer(slot_record, c.action, &answered)) {
        case Held::open: c.code = SCRIPT_RESULT_WAIT; return true;
        case Held::answered: {
            const bool confirmed = answered->answer == IDOK;
            const std::u16string entered = answered->entered;
            delete answered;
            if (type == ASK_NUMBER) {
                c.result->type = SCRIPT_DATA_NUMBER;
                c.result->number = confirmed ? decimal_value(Script_from_wide(entered)) : c.args[4].number;
                return true;
            }
            c.result->type = SCRIPT_DATA_STRING;
            if (confirmed) {
                c.result->text = Script_from_wide(entered);
                c.result->secret = type == ASK_STRING_PASSWORD;
            } else {
                // Cancelled: the default as it stands, even when the user typed.
                c.result->text = c.args[4].text;
                c.result->secret = c.args[4].secret;
            }
            return true;
        }
        case Held::none: break;
    }
    if (type == ASK_NUMBER) {
        const std::string initial = FormatString("%d", c.args[4].number);
        const std::string largest = FormatString("%d", c.args[3].number);
        Show_slot_input_box(c.session, c.slot, c.action, c.args[0].text.c_str(), c.args[1].text.c_str(),
                            initial.c_str(), 1, static_cast<int>(largest.size()), KIND_NUMBER, c.args[2].number,
                            c.args[3].number);
    } else {
        const int min_length = std::clamp<std::int32_t>(c.args[2].number, 0, static_cast<int>(SCRIPT_VALUE_TEXT_MAX));
        int max_length = c.args[3].number;
        if (max_length < min_length || max_length < 1) max_length = static_cast<int>(SCRIPT_VALUE_TEXT_MAX);
        const DWORD kind = type == ASK_STRING_PASSWORD    ? KIND_PASSWORD
                           : type == ASK_STRING_UPPERCASE ? KIND_UPPER
                           : type == ASK_STRING_LOWERCASE ? KIND_LOWER
                                                          : 0;
        Show_slot_input_box(c.session, c.slot, c.action, c.args[0].text.c_str(), c.args[1].text.c_str(),
                            c.args[4].text.c_str(), min_length, max_length, kind, 0, 0x7FFFFFFF);
    }
    c.code = SCRIPT_RESULT_WAIT;
    return true;
}

}  // namespace

bool Perform_prompt_action(ActionContext& c) {
    if (c.session < 0 || c.session >= SCRIPT_SESSIONS || c.slot < 0 || c.slot >= SCRIPT_SLOTS) return false;
    const bool second_default = c.args[2].boolean != 0;
    switch (c.action->type) {
        case ASK_OK: return message_prompt(c, MB_OK);
        case ASK_OK_CANCEL: return message_prompt(c, MB_OKCANCEL | (second_default ? SECOND_BUTTON_DEFAULT : 0));
        case ASK_YES_NO: return message_prompt(c, MB_YESNO | (second_default ? SECOND_BUTTON_DEFAULT : 0));
        case ASK_YES_NO_CANCEL:
            return message_prompt(c, MB_YESNOCANCEL_STYLE | (second_default ? SECOND_BUTTON_DEFAULT : 0));
        case ASK_STRING: case ASK_STRING_PASSWORD: case ASK_STRING_UPPERCASE: case ASK_STRING_LOWERCASE:
        case ASK_NUMBER:
            return input_prompt(c);
        default: return false;
    }
}
