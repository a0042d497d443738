// Boolean logic and the string and number comparisons (action types 35-53).
// Arguments arrive evaluated; every result is a boolean.

#include "script/script_engine.h"

namespace {

// Orders two texts by the numeric value of their UTF-16 units, not by locale, and returns -1, 0 or
// 1. A max_length of 0 or less sets no limit.
int compare_units(const std::u16string& a, const std::u16string& b, int max_length, bool ignore_case) {
    const std::size_t limit = max_length >= 1 ? static_cast<std::size_t>(max_length) : SIZE_MAX;
    for (std::size_t i = 0; i < limit; ++i) {
        const bool end_a = i >= a.size();
        const bool end_b = i >= b.size();
        // A text that ends first sorts lower: "AB" against "ABC" gives -1 at index 2, but with
        // max_length 2 the loop stops before that and the result is 0.
        if (end_a || end_b) return end_a && end_b ? 0 : (end_a ? -1 : 1);
        char16_t x = a[i];
        char16_t y = b[i];
        if (ignore_case) {
            x = Script_lower(x);
            y = Script_lower(y);
        }
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace

// Returns false with the result untouched for a type outside 35 to 53.
bool Perform_boolean_action(ActionContext& c) {
    const std::uint32_t type = c.action->type;
    if (type < 35 || type > 53) return false;
    const EvaluatedValue* a = c.args;
    bool r = false;
    switch (type) {
        case 35: r = a[0].boolean != 0; break;
        case 36: r = a[0].boolean == 0; break;
        // All five slots are read, so an argument left unset still takes part with the value its
        // slot holds.
        case 37: r = a[0].boolean && a[1].boolean && a[2].boolean && a[3].boolean && a[4].boolean; break;
        case 38: r = a[0].boolean || a[1].boolean || a[2].boolean || a[3].boolean || a[4].boolean; break;
        // Comparing with 0 first makes two different nonzero values count as equal.
        case 39: r = (a[0].boolean != 0) == (a[1].boolean != 0); break;
        case 40: r = (a[0].boolean != 0) != (a[1].boolean != 0); break;
        case 41: r = a[0].text.empty(); break;
        case 42: case 43: case 44: case 45: case 46: case 47: {
            const int d = compare_units(Script_to_wide(a[0].text), Script_to_wide(a[1].text), a[2].number,
                                        a[3].boolean != 0);
            // The order must follow types 42 to 47, since type - 42 is the index: type 45 picks
            // entry 3, x >= 0.
            static constexpr bool (*tests[])(int) = {
                [](int x) { return x < 0; },  [](int x) { return x <= 0; }, [](int x) { return x == 0; },
                [](int x) { return x >= 0; }, [](int x) { return x > 0; },  [](int x) { return x != 0; }};
            r = tests[type - 42](d);
            break;
        }
        case 48: r = a[0].number < a[1].number; break;
        case 49: r = a[0].number <= a[1].number; break;
        case 50: r = a[0].number == a[1].number; break;
        case 51: r = a[0].number >= a[1].number; break;
        case 52: r = a[0].number > a[1].number; break;
        case 53: r = a[0].number != a[1].number; break;
        default: return false;
    }
    c.result->type = SCRIPT_DATA_BOOLEAN;
    c.result->boolean = r ? 1 : 0;
    return true;
}
