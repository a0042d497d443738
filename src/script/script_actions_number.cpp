// Number arithmetic and bitwise actions (types 99-104, 171-174). Numbers are
// signed 32-bit and every operation wraps; the one division that cannot wrap
// (-2147483648 by -1, which traps the processor) gives -2147483648 and
// remainder 0, what the wrap gives.

#include "script/script_engine.h"

#include "platform/format.h"

#include <climits>

namespace {

std::int32_t wrap(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// Division by zero: a box, then wait until the user closes it, then end the
// session's scripts.
void division_by_zero(ActionContext& c, bool remainder) {
    PendingPromptRecord*& held = Script_instance_table[c.session].message_box[c.slot];
    if (held && held->action == c.action) {
        if (!held->done) {
            c.code = SCRIPT_RESULT_WAIT;
            return;
        }
        delete held;
        held = nullptr;
        c.code = SCRIPT_RESULT_ABORT_ALL;
        return;
    }
    const std::string text = FormatString(remainder ? "Script \"%s\" had a division (remainder) by 0 error."
                                                    : "Script \"%s\" had a division by 0 error.",
                                          c.instance->script->name);
    Log_instance(c.instance, c.depth,
                 remainder ? "Division (Remainder) by 0 Detected - Aborting!" : "Division by 0 Detected - Aborting!");
    c.code = Show_slot_message_box(c.session, c.slot, c.action, text.c_str(), "Script Error", 0x10)
                 ? SCRIPT_RESULT_WAIT
                 : SCRIPT_RESULT_ABORT_ALL;
}

}  // namespace

bool Perform_number_action(ActionContext& c) {
    const std::uint32_t type = c.action->type;
    const std::int32_t x = c.args[0].number;
    const std::int32_t y = c.args[1].number;
    const std::uint32_t ux = static_cast<std::uint32_t>(x);
    const std::uint32_t uy = static_cast<std::uint32_t>(y);
    std::int32_t r = 0;
    switch (type) {
        case 99: r = x; break;
        case 100: r = wrap(ux + uy); break;
        case 101: r = wrap(ux - uy); break;
        case 102: r = wrap(ux * uy); break;
        case 103:
        case 104:
            if (y == 0) {
                division_by_zero(c, type == 104);
            } else if (x == INT_MIN && y == -1) {
                r = type == 103 ? INT_MIN : 0;
            } else {
                r = type == 103 ? x / y : x % y;
            }
            break;
        case 171: r = wrap(ux & uy); break;
        case 172: r = wrap(ux | uy); break;
        case 173: r = wrap(ux ^ uy); break;
        case 174: r = wrap(~ux); break;
        default: return false;
    }
    c.result->type = SCRIPT_DATA_NUMBER;
    c.result->number = r;
    return true;
}
