// Shared helpers of script authoring: trimming, exact comparison with a
// byte name, formatting and the action-name lookup.

#include "script_editor/script_editor_internal.h"

#include "platform/text.h"
#include "script/script_action_table.h"
#include "script/script_engine.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace script_editor_detail {

// Trims, compares, converts and cuts pieces of script text, and turns action names into indexes of
// Script_action_names. The trimming functions return views into the caller's text, so that text
// must outlive the result. Names and line texts are cut by their UTF-8 bytes and then trimmed
// again at the cut. lookup_action_name and types() each build a static table from
// Script_action_names on first use, and later calls share it.
std::u16string_view trim_leading(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    return text.substr(i);
}

std::u16string_view trim_trailing(std::u16string_view text) {
    std::size_t n = text.size();
    while (n > 0 && is_space(text[n - 1])) --n;
    return text.substr(0, n);
}

std::u16string_view trim(std::u16string_view text) { return trim_trailing(trim_leading(text)); }

// Blanks and semicolons are dropped in any mix, so "Return ; ;" gives "Return"; those before the
// last other character stay.
std::u16string_view trim_statement_end(std::u16string_view text) {
    std::size_t n = text.size();
    while (n > 0 && (is_space(text[n - 1]) || text[n - 1] == u';')) --n;
    return text.substr(0, n);
}

namespace {
// Upper case, the form the action-name table is keyed by.
char16_t fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
}  // namespace

bool equal_exact(std::u16string_view a, const char* ascii) {
    const std::size_t n = std::strlen(ascii);
    // The lengths must agree before the loop, which indexes both texts up to n. Case matters here,
    // unlike in lookup_action_name.
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != static_cast<char16_t>(static_cast<unsigned char>(ascii[i]))) return false;
    return true;
}

std::string vformat(const char* fmt, std::va_list args) {
    std::va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets the copy; args stays unread for
    // the second pass.
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    // A formatting error gives an empty string.
    if (n < 0) return {};
    // n leaves out the terminator: 511 bytes still fit the buffer, 512 need the second pass.
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    // One byte more than the text, for the terminator vsnprintf writes; the resize below drops it
    // again.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string format(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    std::string out = vformat(fmt, args);
    va_end(args);
    return out;
}

std::string to_utf8(std::u16string_view text) { return Utf16ToUtf8(text); }
std::u16string to_wide(std::string_view text) { return Utf8ToUtf16(text); }

namespace {
void drop_trailing(std::string& text, bool semicolons) {
    std::size_t n = text.size();
    // Comparing single bytes cannot split a character, because the bytes of a longer UTF-8
    // sequence are all 0x80 or above.
    while (n > 0 && ((text[n - 1] >= 0x09 && text[n - 1] <= 0x0D) || text[n - 1] == ' ' || (semicolons && text[n - 1] == ';')))
        --n;
    text.resize(n);
}
}  // namespace

std::string name_to_utf8(std::u16string_view text) {
    std::string out = Utf16ToUtf8(text);
    Cut_utf8_text(out, SCRIPT_NAME_MAX);
    // A name is read trimmed: a cut must not leave it ending in a blank.
    drop_trailing(out, false);
    return out;
}

void cut_line_text(std::string& text, std::size_t max) {
    // A text within the limit keeps its trailing blanks and semicolons; trimming follows a cut and
    // nothing else.
    if (text.size() <= max) return;
    Cut_utf8_text(text, max);
    // The text ends its line, which is read without trailing blanks and
    // semicolons: a cut must not leave it ending in one.
    drop_trailing(text, true);
}

int lookup_action_name(std::u16string_view name) {
    // Keyed by the upper-case ASCII name; a name with other characters is
    // no action.
    static const std::unordered_map<std::string, int> table = [] {
        std::unordered_map<std::string, int> t;
        for (int i = 0; i < SCRIPT_ACTION_TYPES; ++i) {
            std::string key = Script_action_names[i].name;
            for (char& c : key)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            // emplace keeps the entry already there, so of two equal names the lower index wins,
            // as in action_type.
            t.emplace(std::move(key), i);
        }
        return t;
    }();
    if (name.empty() || name.size() > 64) return -1;
    std::string key;
    key.reserve(name.size());
    for (char16_t c : name) {
        // Without this test the narrowing below would drop the high byte: U+0141 would become "A"
        // and could match an action.
        if (c >= 0x80) return -1;
        key.push_back(static_cast<char>(fold(c)));
    }
    const auto it = table.find(key);
    return it == table.end() ? -1 : it->second;
}

// Compares with case and walks the table on each call; types() keeps the results so that rendering
// does not repeat the walk.
int action_type(const char* name) {
    for (int i = 0; i < SCRIPT_ACTION_TYPES; ++i)
        if (std::strcmp(Script_action_names[i].name, name) == 0) return i;
    return -1;
}

const char* type_name_of_bits(std::uint32_t bits) {
    // The order decides when several bits are set: a mask of 6 gives "Number".
    if (bits & SCRIPT_DATA_STRING) return "String";
    if (bits & SCRIPT_DATA_NUMBER) return "Number";
    if (bits & SCRIPT_DATA_BOOLEAN) return "Boolean";
    return "None";
}

const char* type_name_of_kind(std::uint32_t kind) {
    switch (kind) {
    case SCRIPT_KIND_STRING_VARIABLE:
        return "String";
    case SCRIPT_KIND_NUMBER_VARIABLE:
        return "Number";
    case SCRIPT_KIND_BOOLEAN_VARIABLE:
        return "Boolean";
    default:
        return "None";
    }
}

// A name the table lacks leaves its field at -1, which is no index of the table.
const ActionTypes& types() {
    static const ActionTypes t = [] {
        ActionTypes a{};
        a.blank_line = action_type("Blank_Line");
        a.comment = action_type("Comment");
        a.go_to = action_type("Goto");
        a.label = action_type("Label");
        a.return_ = action_type("Return");
        a.abort = action_type("Abort");
        a.if_ = action_type("If");
        a.if_not = action_type("If_Not");
        a.else_ = action_type("Else");
        a.end_if = action_type("End_If");
        a.while_ = action_type("While");
        a.while_not = action_type("While_Not");
        a.end_while = action_type("End_While");
        a.continue_ = action_type("Continue");
        a.brk = action_type("Break");
        a.keypress_key = action_type("Keypress_Key");
        a.call = action_type("Call");
        a.boolean_set = action_type("Boolean_Set");
        a.boolean_and = action_type("Boolean_And");
        a.boolean_or = action_type("Boolean_Or");
        a.string_set = action_type("String_Set");
        a.string_combine = action_type("String_Combine");
        a.number_set = action_type("Number_Set");
        a.number_divide = action_type("Number_Divide");
        a.number_divide_remainder = action_type("Number_Divide_Remainder");
        a.speech_from_text = action_type("Speech_From_Text");
        a.switch_ = action_type("Switch");
        a.case_ = action_type("Case");
        a.default_ = action_type("Default");
        a.end_switch = action_type("End_Switch");
        return a;
    }();
    return t;
}

ScriptVariable* find_any_variable(const ScriptRecord* script, const char* name) {
    if (!script) return nullptr;
    if (ScriptVariable* v = Find_script_variable(script->string_variables, name)) return v;
    if (ScriptVariable* v = Find_script_variable(script->number_variables, name)) return v;
    return Find_script_variable(script->boolean_variables, name);
}

const char* terminal_name_of_table(std::uint32_t index) {
    if (index <= 9) return "5250";
    if (index <= 17) return "3270";
    // The single indexes are tested before the last range because 21 lies inside it: 20 gives
    // "VT220", 21 gives "VT100". From 27 on the result is null, which the caller has to handle.
    if (index == 18) return "HP";
    if (index == 21) return "VT100";
    if (index == 26) return "WEB";
    if (index <= 25) return "VT220";
    return nullptr;
}

}  // namespace script_editor_detail
