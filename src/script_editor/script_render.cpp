// The one-line texts of actions and values (script text and list display),
// the compact and expanded list lines, and the variable, parameter and
// script lines of the editors.

#include "script_editor/script_render.h"

#include "script/script_action_table.h"
#include "script/script_key_names.h"
#include "script_editor/script_editor_internal.h"

#include <algorithm>
#include <cstring>

using namespace script_editor_detail;

namespace {

// Length of the valid UTF-8 sequence at text[i] (1-4), or 0 when the byte
// starts none (stray continuation, overlong form, surrogate, past U+10FFFF,
// cut short).
std::size_t utf8_sequence(const std::string& text, std::size_t i, char32_t* code) {
    // Bytes are read as unsigned, because a signed char would make those from 0x80 on negative and
    // break the range tests.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) {
        *code = c;
        return 1;
    }
    std::size_t n;
    char32_t cp;
    // 0xC0 and 0xC1 are left out since they could start overlong forms and nothing else; 0xF5 and
    // above would lie past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to n - 1 bytes behind the first.
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC runs through 0x2 and 0x82 to 0x20AC.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The first byte alone does not rule these out: E0 80 80 is overlong, ED A0 80 is the
    // surrogate 0xD800 and F4 90 80 80 gives 0x110000. *code is not written for them.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *code = cp;
    return n;
}

// Two digits in every case, so a carriage return becomes \0D and the reader knows where the escape
// ends.
void append_hex_byte(std::u16string& out, unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    out.push_back(u'\\');
    out.push_back(static_cast<char16_t>(digits[byte >> 4]));
    out.push_back(static_cast<char16_t>(digits[byte & 15]));
}

void append_code_point(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and whose lower ten bits 0x200
        // give 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Each byte becomes one character, so this suits table names and formatted numbers; names from a
// script are UTF-8 and go through to_wide.
void append_ascii(std::u16string& out, std::string_view text) {
    for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

std::u16string ascii(std::string_view text) {
    std::u16string out;
    append_ascii(out, text);
    return out;
}

void cut_with_ellipsis(std::u16string& text, std::size_t capacity) {
    if (capacity == SCRIPT_UNLIMITED || text.size() <= capacity) return;
    // The dots count toward the capacity: at 10, a text of 12 characters keeps 7 and gets three
    // dots. At 3 or less nothing but the dots is left.
    std::size_t keep = capacity > 3 ? capacity - 3 : 0;
    // A cut behind the first half of a surrogate pair drops that half too.
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    text.resize(keep);
    text += u"...";
}

bool is_fill_constant(const ScriptValue& v, std::uint8_t fill) {
    // Compares truth values, not the stored bytes, so any non-zero boolean counts as TRUE.
    return v.type == SCRIPT_VALUE_CONSTANT_BOOLEAN && (v.boolean != 0) == (fill != 0);
}

bool is_empty_string(const ScriptValue& v) { return v.type == SCRIPT_VALUE_CONSTANT_STRING && v.text.empty(); }

// How many leading values an action's text shows: the compiler fills the
// rest back (Boolean_And with TRUE, Boolean_Or with FALSE, String_Combine and
// Speech_From_Text with empty texts), so only a trailing run of such values
// may be left out; a value inside the run keeps its place.
int shown_value_count(const ScriptAction* a, int count) {
    const ActionTypes& t = types();
    const int type = static_cast<int>(a->type);
    if (type == t.boolean_and || type == t.boolean_or) {
        const std::uint8_t fill = type == t.boolean_and ? 1 : 0;
        // One value stays in any case. With x, TRUE, y, TRUE in a Boolean_And the last is dropped
        // and y stops the run, so three are shown and the inner TRUE keeps its place.
        int n = count;
        while (n > 1 && is_fill_constant(a->values[n - 1], fill)) --n;
        return n;
    }
    if (type == t.string_combine) {
        // Two values stay even when empty: a, "", "" is shown as a, "".
        int n = count;
        while (n > 2 && is_empty_string(a->values[n - 1])) --n;
        return n;
    }
    // Looks at the third value alone; an unset slot counts like an empty text.
    if (type == t.speech_from_text && count >= 3) {
        const ScriptValue& third = a->values[2];
        if (third.type == SCRIPT_VALUE_EMPTY || is_empty_string(third)) return 2;
    }
    return count;
}

// Declared ahead because action_text and value_text call each other. depth grows where a value
// enters its nested action, and action_text gives up past SCRIPT_NESTING_LIMIT.
std::u16string value_text(const ScriptValue* value, bool display, int depth);

// Tries the special forms one after the other and falls through to "Name( value, value )". Their
// order matters, since a later form relies on the earlier ones having returned. display selects
// the list's wording; without it the result is script text for the compiler.
std::u16string action_text(const ScriptAction* a, bool display, int depth) {
    // The type is checked before it indexes Script_action_names, and the depth limit ends the
    // recursion even if an action contains itself.
    if (!a || a->type >= SCRIPT_ACTION_TYPES || depth > SCRIPT_NESTING_LIMIT) return u"<Invalid Action>";
    const ActionTypes& t = types();
    const int type = static_cast<int>(a->type);
    std::u16string out;
    // Written before the forms are told apart, so each of them can follow an assignment.
    if (a->assigned) {
        out += to_wide(a->assigned->name);
        out += u" = ";
    }
    if (type == t.blank_line) return out;
    // A set action is its value and nothing more: a Number_Set of 5 assigned to x reads "x = 5".
    if (type == t.string_set || type == t.number_set || type == t.boolean_set) {
        out += value_text(&a->values[0], display, depth);
        return out;
    }
    const char* name = Script_action_names[type].name;
    const ScriptValue& first = a->values[0];
    if ((type == t.comment || type == t.go_to || type == t.label) && first.type == SCRIPT_VALUE_CONSTANT_STRING &&
        !first.text.empty()) {
        // Label and comment texts are read back as they stand: nothing is
        // doubled, and a comment keeps its tabs.
        append_ascii(out, name);
        out += u": ";
        out += Script_escape_text(first.text, false, true, type == t.comment, true, SCRIPT_UNLIMITED);
        return out;
    }
    // Reached with an empty text only, as the branch above took the others. No blank follows the
    // colon.
    if (type == t.comment && first.type == SCRIPT_VALUE_CONSTANT_STRING) {
        out += u"Comment:";
        return out;
    }
    const int count = Get_action_signature(a->type, nullptr, nullptr, nullptr);
    if (count == 0) {
        append_ascii(out, name);
        return out;
    }
    // Without a value the parentheses are left out; a Return with a value takes the general form
    // below.
    if (type == t.return_ && first.type == SCRIPT_VALUE_EMPTY) {
        out += u"Return";
        return out;
    }
    // Numbers from 0x10000 on are taken as key codes with the table index in the top byte:
    // 0x12010000 gives 18, which is "HP". Smaller and negative numbers take the general form and
    // appear as plain numbers.
    if (type == t.keypress_key && first.type == SCRIPT_VALUE_CONSTANT_NUMBER && first.number >= 0x10000) {
        const std::uint32_t key = static_cast<std::uint32_t>(first.number);
        const std::uint32_t index = key >> 24;
        const char* terminal = terminal_name_of_table(index);
        out += u"Keypress_Key( ";
        if (!terminal) {
            out += u"<Invalid Emulation>, <Invalid>";
        } else {
            out += u"\"";
            append_ascii(out, terminal);
            out += u"\", ";
            const ScriptKeyName* row = Find_script_key(key);
            // The terminal stays readable when just the key is unknown, because the two are looked
            // up separately.
            if (row) {
                out += u"\"";
                append_ascii(out, row->name);
                out += u"\"";
            } else {
                out += u"<Invalid Key>";
            }
        }
        out += u" )";
        return out;
    }
    if (type == t.call) {
        out += u"Call( ";
        out += value_text(&a->values[0], display, depth);
        // Values kept in the slots (a record from the scripts file) are
        // positional arguments too; the compiler files them as such.
        for (int i = 1; i < SCRIPT_ACTION_VALUES; ++i) {
            if (a->values[i].type == SCRIPT_VALUE_EMPTY) continue;
            out += u", ";
            out += value_text(&a->values[i], display, depth);
        }
        for (const ScriptArgument* arg = a->arguments; arg; arg = arg->next) {
            // Named arguments are skipped here; Render_action_line writes them on lines of their
            // own for script text.
            if (!arg->positional) continue;
            out += u", ";
            out += value_text(&arg->value, display, depth);
        }
        out += u" )";
        return out;
    }
    const int shown = shown_value_count(a, count);
    // The joined form "a AND b" is for the list. Script text keeps the action's name and
    // parentheses.
    if (display && (type == t.boolean_and || type == t.boolean_or)) {
        const char16_t* joint = type == t.boolean_and ? u" AND " : u" OR ";
        for (int i = 0; i < shown; ++i) {
            if (i) out += joint;
            out += value_text(&a->values[i], display, depth);
        }
        return out;
    }
    append_ascii(out, name);
    out += u"( ";
    for (int i = 0; i < shown; ++i) {
        if (i) out += u", ";
        out += value_text(&a->values[i], display, depth);
    }
    out += u" )";
    return out;
}

std::u16string value_text(const ScriptValue* value, bool display, int depth) {
    if (!value) return u"<Invalid Value>";
    switch (value->type) {
    case SCRIPT_VALUE_CONSTANT_STRING: {
        std::u16string out = u"\"";
        // Quotes are doubled in script text alone, so say "hi" is written as "say ""hi""", while
        // the list shows the inner quotes once. Backslashes are doubled in both.
        out += Script_escape_text(value->text, !display, false, false, true, SCRIPT_UNLIMITED);
        out += u"\"";
        return out;
    }
    case SCRIPT_VALUE_CONSTANT_NUMBER:
        // The cast makes -1 appear as 0xFFFFFFFF; at least two digits are written, so 5 is 0x05.
        if (value->number_flag) return ascii(format("0x%02X", static_cast<unsigned>(value->number)));
        return ascii(format("%d", value->number));
    case SCRIPT_VALUE_CONSTANT_BOOLEAN:
        return value->boolean ? u"TRUE" : u"FALSE";
    case SCRIPT_VALUE_STRING_VARIABLE:
    case SCRIPT_VALUE_NUMBER_VARIABLE:
    case SCRIPT_VALUE_BOOLEAN_VARIABLE:
        return value->variable ? to_wide(value->variable->name) : u"<Invalid Variable>";
    case SCRIPT_VALUE_STRING_ACTION:
    case SCRIPT_VALUE_NUMBER_ACTION:
    case SCRIPT_VALUE_BOOLEAN_ACTION:
        return value->action ? action_text(value->action, display, depth + 1) : u"<Invalid Action>";
    default:
        // An empty slot lands here as well, so callers that expect one have to test for it first,
        // as the Call branch does.
        return ascii(format("<Invalid Value Type %d>", static_cast<int>(value->type)));
    }
}

// Four blanks a level. A negative level counts as 0, since converted to size_t it would ask for a
// huge string.
std::u16string indent_text(int levels) { return std::u16string(static_cast<std::size_t>(std::max(levels, 0)) * 4, u' '); }

// The tab separates label and text in the list; without a label there is none, so the line starts
// with its indentation.
std::u16string label_prefix(const std::u16string& label) { return label.empty() ? label : label + u"\t"; }

// Labels are paths: "3" with 2 gives "3.2".
std::u16string sub_label(const std::u16string& label, int n) { return label + u"." + ascii(format("%d", n)); }

}  // namespace

// Walks the text one character at a time and writes what cannot stand as itself as \XX, so even
// bytes that are no valid UTF-8 are kept. With single_backslash set a backslash stays single,
// which suits texts that are read back without unescaping.
std::u16string Script_escape_text(const std::string& text, bool double_quotes, bool single_backslash,
                                  bool keep_tabs, bool line_safe, std::size_t limit) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Stops a long text early. The last piece may run past the limit, so the length is cut
        // once more behind the loop.
        if (out.size() >= limit) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Line breaks fall under this too, so the result stays on one line.
        if (c < 0x20 || c == 0x7F) {
            if (c == '\t' && keep_tabs)
                out.push_back(u'\t');
            else
                append_hex_byte(out, c);
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(text, i, &cp);
        if (n == 0) {
            append_hex_byte(out, c);
            // Just the one bad byte is consumed, so a valid character right behind it is still
            // recognized.
            ++i;
            continue;
        }
        bool escape_bytes = false;
        if (line_safe) {
            // These characters could be taken for a byte order mark. U+FEFF is written as its
            // three UTF-8 bytes, \EF\BB\BF.
            if (cp == 0xFEFF || cp == 0xFFFE) escape_bytes = true;
            // Stored as UTF-16 little-endian, U+BBEF is the bytes EF BB; with a following
            // character whose low byte is BF they form EF BB BF, the UTF-8 byte order mark.
            // Escaping the first of the two breaks that up.
            if (cp == 0xBBEF && i + n < text.size()) {
                char32_t next = 0;
                const std::size_t m = utf8_sequence(text, i + n, &next);
                const unsigned char raw = static_cast<unsigned char>(text[i + n]);
                // Control bytes and stray bytes are written escaped, so only
                // a real character can follow directly.
                if (m != 0 && raw >= 0x20 && raw != 0x7F && (next & 0xFF) == 0xBF) escape_bytes = true;
            }
        }
        if (escape_bytes) {
            for (std::size_t k = 0; k < n; ++k) append_hex_byte(out, static_cast<unsigned char>(text[i + k]));
        } else if (cp == '"' && double_quotes) {
            out += u"\"\"";
        } else if (cp == '\\' && !single_backslash) {
            out += u"\\\\";
        } else {
            append_code_point(out, cp);
        }
        // The whole sequence is passed, whether it was escaped byte by byte or written as one
        // character.
        i += n;
    }
    if (out.size() > limit) {
        std::size_t keep = limit;
        // Dropping half a surrogate pair can leave the result one short of the limit.
        if (keep > 0 && out[keep - 1] >= 0xD800 && out[keep - 1] <= 0xDBFF) --keep;
        out.resize(keep);
    }
    return out;
}

std::u16string Render_value_text(const ScriptValue* value, std::size_t capacity, bool display) {
    std::u16string out = value_text(value, display, 0);
    cut_with_ellipsis(out, capacity);
    return out;
}

std::u16string Render_action_text(const ScriptAction* action, std::size_t capacity, bool display) {
    std::u16string out = action_text(action, display, 0);
    cut_with_ellipsis(out, capacity);
    return out;
}

int Script_list_add_line(ScriptListSink* sink, std::u16string* buffer, std::size_t capacity,
                         const std::u16string& line, const ScriptListItem& item) {
    // A sink takes precedence over the buffer, and just a sink gives a line index; for a buffer,
    // or neither, the result is -1.
    if (sink) return sink->Add_line(line, item);
    if (buffer) {
        // The capacity bounds the buffer as a whole, not the line: at 10 with 8 already held, a
        // line of 5 characters adds its first 2. A full buffer takes nothing more.
        if (capacity == SCRIPT_UNLIMITED || buffer->size() + line.size() <= capacity)
            *buffer += line;
        else if (buffer->size() < capacity)
            buffer->append(line, 0, capacity - buffer->size());
    }
    return -1;
}

namespace {

std::u16string arrow_of(const ScriptArgument* argument) { return argument->exchange ? u"<-->" : u"<---"; }

// The expanded lines of a value: "label\t<indent>Name -> value", a nested
// action continuing with its own lines one level deeper.
int expanded_value_lines(const ScriptValue* value, const char* argument_name, const std::u16string& label,
                         int indentation, ScriptListSink* sink, int depth);

// Adds the action's own line, then the lines of its values, then those of its named arguments, and
// returns the index of the first, by which a caller finds the action again. The sink is used
// untested and must not be null.
int expanded_action_lines(const ScriptAction* a, const std::u16string& label, int indentation, bool last,
                          ScriptListSink* sink, int depth) {
    const ActionTypes& t = types();
    std::u16string line = label_prefix(label) + indent_text(indentation);
    const ScriptListItem item{ScriptListItemKind::Action, a};
    if (!a || a->type >= SCRIPT_ACTION_TYPES || depth > SCRIPT_NESTING_LIMIT)
        return sink->Add_line(line + u"<Invalid Action>", item);
    const int type = static_cast<int>(a->type);
    if (a->assigned) line += to_wide(a->assigned->name) + u" = ";
    const bool logic = type == t.boolean_and || type == t.boolean_or;
    // Set actions and the two logic actions are shown by their argument names alone; the logic
    // ones are joined with AND or OR.
    const bool show_name =
        type != t.blank_line && type != t.string_set && type != t.number_set && type != t.boolean_set && !logic;
    if (show_name) append_ascii(line, Script_action_names[type].name);
    const int count = Get_action_signature(a->type, nullptr, nullptr, nullptr);
    const ScriptValue& first = a->values[0];
    if (count == 0) return sink->Add_line(line, item);
    if ((type == t.comment || type == t.go_to || type == t.label) && first.type == SCRIPT_VALUE_CONSTANT_STRING &&
        !first.text.empty()) {
        line += u": ";
        // Made for the list alone: line_safe is off and backslashes are doubled, unlike in the
        // script text of the same action.
        line += Script_escape_text(first.text, false, false, type == t.comment, false);
        return sink->Add_line(line, item);
    }
    // A Call shows just its first value here; its named arguments follow in the loop at the end.
    const int shown = type == t.call ? 1 : shown_value_count(a, count);
    if (show_name) line += u"( ";
    for (int i = 0; i < shown; ++i) {
        if (i) line += logic ? (type == t.boolean_and ? u" AND " : u" OR ") : u", ";
        // This line holds the argument names from the table; the values follow on lines of their
        // own.
        const char* arg = Script_action_names[type].arguments[i];
        append_ascii(line, arg ? arg : "");
    }
    if (show_name) line += u" )";
    const int first_index = sink->Add_line(line, item);
    // Values stand one level deeper under the last action of a list and two levels under the
    // others.
    const int value_indent = indentation + (last ? 1 : 2);
    for (int i = 0; i < shown; ++i) {
        const char* arg = Script_action_names[type].arguments[i];
        // The value of a Call is numbered count + 1, while its arguments below take the numbers
        // from 1.
        const int position = type == t.call ? count + 1 : i + 1;
        // The same threshold as in action_text, so both views agree on which numbers are keys.
        if (type == t.keypress_key && i == 0 && first.type == SCRIPT_VALUE_CONSTANT_NUMBER &&
            first.number >= 0x10000) {
            const ScriptKeyName* row = Find_script_key(static_cast<std::uint32_t>(first.number));
            std::u16string key_line = label_prefix(sub_label(label, 1)) + indent_text(value_indent) + u"Key -> ";
            if (row)
                key_line += u"\"" + ascii(row->name) + u"\"";
            else
                key_line += u"<Invalid Key>";
            sink->Add_line(key_line, ScriptListItem{ScriptListItemKind::Value, &first});
            continue;
        }
        expanded_value_lines(&a->values[i], arg ? arg : "", sub_label(label, position), value_indent, sink, depth);
    }
    int n = 0;
    for (const ScriptArgument* arg = a->arguments; arg; arg = arg->next) {
        // Counted before positional arguments are skipped, so the number is the place in the
        // argument list: a named argument behind a positional one is 2. action_uses counts the
        // same way.
        ++n;
        if (arg->positional) continue;
        std::u16string head = label_prefix(sub_label(label, n)) + indent_text(indentation + 1);
        if (arg->kind != SCRIPT_KIND_ARGUMENT) {
            sink->Add_line(head + u"<Invalid Optional>", ScriptListItem{ScriptListItemKind::Argument, arg});
            continue;
        }
        head += to_wide(arg->name) + u"  " + arrow_of(arg) + u"  Value:";
        sink->Add_line(head, ScriptListItem{ScriptListItemKind::Argument, arg});
        // The value hangs under its argument's label: for argument 3.2 it is 3.2.1.
        expanded_value_lines(&arg->value, "Value", sub_label(sub_label(label, n), 1), indentation + 2, sink, depth);
    }
    return first_index;
}

int expanded_value_lines(const ScriptValue* value, const char* argument_name, const std::u16string& label,
                         int indentation, ScriptListSink* sink, int depth) {
    std::u16string line = label_prefix(label) + indent_text(indentation) + ascii(argument_name) + u" -> ";
    const ScriptListItem item{ScriptListItemKind::Value, value};
    if (!value) return sink->Add_line(line + u"<Invalid Value>", item);
    switch (value->type) {
    case SCRIPT_VALUE_CONSTANT_STRING:
        return sink->Add_line(line + u"\"" + Script_escape_text(value->text, false, false, false, false) + u"\"",
                              item);
    case SCRIPT_VALUE_CONSTANT_NUMBER:
    case SCRIPT_VALUE_CONSTANT_BOOLEAN:
        // Goes through value_text with display on, so numbers and booleans look as in the compact
        // list.
        return sink->Add_line(line + value_text(value, true, depth), item);
    case SCRIPT_VALUE_STRING_VARIABLE:
    case SCRIPT_VALUE_NUMBER_VARIABLE:
    case SCRIPT_VALUE_BOOLEAN_VARIABLE:
        return sink->Add_line(
            line + (value->variable ? u"Variable: " + to_wide(value->variable->name) : u"<Invalid Variable>"), item);
    case SCRIPT_VALUE_STRING_ACTION:
    case SCRIPT_VALUE_NUMBER_ACTION:
    case SCRIPT_VALUE_BOOLEAN_ACTION: {
        // Refuses one step earlier than expanded_action_lines does, so the value's own line
        // carries the message and no further line is added.
        if (!value->action || depth >= SCRIPT_NESTING_LIMIT) return sink->Add_line(line + u"<Invalid Action>", item);
        const int first = sink->Add_line(line + u"Action: ", item);
        // Passed as last, because a nested action has no successor here; its values stand one
        // level below it. With the value labelled 1.2 the action is 1.2.1 and its first value
        // 1.2.1.1.
        expanded_action_lines(value->action, sub_label(label, 1), indentation + 1, true, sink, depth + 1);
        return first;
    }
    default:
        return sink->Add_line(line + ascii(format("<Invalid Value Type %d>", static_cast<int>(value->type))), item);
    }
}

std::u16string compact_argument_line(const ScriptArgument* arg, bool display, std::size_t value_capacity) {
    if (!arg || arg->kind != SCRIPT_KIND_ARGUMENT) return u"<Invalid Optional>";
    // The capacity limits the value alone; name and arrow are written in full.
    return to_wide(arg->name) + u"  " + arrow_of(arg) + u"  " + Render_value_text(&arg->value, value_capacity, display);
}

}  // namespace

// Has three forms: many lines in an expanded list, one line in a compact list, and script text for
// a buffer. expanded has no effect without a sink.
int Render_action_line(const ScriptAction* action, const std::u16string& label, int indentation, bool expanded,
                       ScriptListSink* sink, std::u16string* buffer, std::size_t capacity) {
    if (expanded && sink) return expanded_action_lines(action, label, indentation, !action || !action->next, sink, 0);
    // The sink decides wording and length together: a list line is cut at SCRIPT_LIST_LINE_MAX,
    // while script text must stay whole to be compiled again.
    const bool display = sink != nullptr;
    std::u16string line = label_prefix(label) + indent_text(indentation) +
                          Render_action_text(action, display ? SCRIPT_LIST_LINE_MAX : SCRIPT_UNLIMITED, display);
    const int first = Script_list_add_line(sink, buffer, capacity, line, ScriptListItem{ScriptListItemKind::Action, action});
    // A compact list keeps one line per action (its index is the action's);
    // script text gives a Call's named arguments lines of their own.
    if (!action || sink) return first;
    for (const ScriptArgument* arg = action->arguments; arg; arg = arg->next) {
        // Valid positional arguments already stand inside the parentheses. One of a wrong kind is
        // not skipped, so its "<Invalid Optional>" line shows.
        if (arg->positional && arg->kind == SCRIPT_KIND_ARGUMENT) continue;
        // The line break comes first, so the text ends without one and the caller decides what
        // follows.
        Script_list_add_line(nullptr, buffer, capacity,
                             u"\r\n" + indent_text(indentation + 1) + compact_argument_line(arg, false, SCRIPT_UNLIMITED));
    }
    return first;
}

int Render_value_line(const ScriptValue* value, const char* argument_name, const std::u16string& label,
                      int indentation, ScriptListSink* sink) {
    if (!sink) return -1;
    return expanded_value_lines(value, argument_name ? argument_name : "", label, indentation, sink, 0);
}

int Render_optional_argument_line(const ScriptArgument* argument, const std::u16string& label, int indentation,
                                  bool expanded, ScriptListSink* sink, std::u16string* buffer,
                                  std::size_t capacity) {
    const ScriptListItem item{ScriptListItemKind::Argument, argument};
    if (expanded && sink) {
        std::u16string head = label_prefix(label) + indent_text(indentation);
        if (!argument || argument->kind != SCRIPT_KIND_ARGUMENT) return sink->Add_line(head + u"<Invalid Optional>", item);
        const int first = sink->Add_line(head + to_wide(argument->name) + u"  " + arrow_of(argument) + u"  Value:", item);
        // The value is labelled as child 1 of the argument, as in expanded_action_lines.
        expanded_value_lines(&argument->value, "Value", sub_label(label, 1), indentation + 1, sink, 0);
        return first;
    }
    // Here the value is cut at SCRIPT_OPTIONAL_VALUE_MAX even for a buffer, unlike the argument
    // lines Render_action_line writes.
    return Script_list_add_line(sink, buffer, capacity,
                                label_prefix(label) + indent_text(indentation) +
                                    compact_argument_line(argument, sink != nullptr, SCRIPT_OPTIONAL_VALUE_MAX),
                                item);
}

int Render_variable_line(const ScriptVariable* variable, const std::u16string& label, int indentation,
                         ScriptListSink* sink, std::u16string* buffer, std::size_t capacity, bool show_persistent) {
    std::u16string line = label_prefix(label) + indent_text(indentation);
    // A variable without a name is treated like a missing one.
    if (!variable || !variable->name[0]) {
        line += u"<Invalid Variable>";
    } else {
        line += to_wide(variable->name);
        if (show_persistent && variable->persistent) line += u" (Persistent)";
    }
    return Script_list_add_line(sink, buffer, capacity, line, ScriptListItem{ScriptListItemKind::Variable, variable});
}

int Render_parameter_line(const ScriptParameter* parameter, int number, ScriptListSink* sink) {
    // The number and tab stand where other lines have their label.
    std::u16string line = ascii(format("%d\t", number));
    if (!parameter || !parameter->name[0]) {
        line += u"<Invalid Parameter>";
    } else {
        line += to_wide(parameter->name);
        // Any character other than these two is shown as Boolean.
        line += parameter->type_character == '!'  ? u"  (String)"
                : parameter->type_character == '"' ? u"  (Number)"
                                                   : u"  (Boolean)";
    }
    // No buffer is given, so without a sink nothing is written and the result is -1.
    return Script_list_add_line(sink, nullptr, 0, line, ScriptListItem{ScriptListItemKind::Parameter, parameter});
}

int Render_script_line(int indentation, const std::u16string& label, const ScriptRecord* script,
                       ScriptListSink* sink) {
    std::u16string line = label_prefix(label) + indent_text(indentation);
    line += script && script->name[0] ? to_wide(script->name) : u"<Invalid Script>";
    return Script_list_add_line(sink, nullptr, 0, line, ScriptListItem{ScriptListItemKind::Script, script});
}

void Script_list_set_extent(ScriptListSink* sink) {
    if (!sink) return;
    // An empty list sets the extent to 0, which clears the width left from earlier lines.
    int widest = 0;
    for (int i = 0; i < sink->Line_count(); ++i) {
        const std::u16string& line = sink->Line(i);
        // A line with a tab is laid out with tab stops the width measure
        // does not see: leave room for them.
        const int extra = sink->Average_character_width() * (line.find(u'\t') != std::u16string::npos ? 15 : 1);
        widest = std::max(widest, sink->Text_width(line) + extra);
    }
    sink->Set_horizontal_extent(widest);
}

namespace {

// Searches along with action_uses, each calling the other. On a hit path holds the way down from
// this value; for the variable itself it stays empty.
bool value_uses(const ScriptValue* value, const ScriptVariable* variable, std::string& path, int depth);

// Looks at the assigned variable, then the value slots, then the arguments, and stops at the first
// hit.
bool action_uses(const ScriptAction* a, const ScriptVariable* variable, const ScriptRecord* script, std::string& path,
                 int depth) {
    if (!a || depth > SCRIPT_NESTING_LIMIT) return false;
    // Variables are compared by address, so the caller must pass the object from the script's own
    // list, not a copy. path stays empty, as the action itself is the place.
    if (a->assigned == variable) return true;
    for (int i = 0; i < SCRIPT_ACTION_VALUES; ++i) {
        std::string sub;
        if (value_uses(&a->values[i], variable, sub, depth)) {
            // The path grows from the inside out: for a variable in value 1 of an action nested in
            // value 2, the inner call returns ".1" and this makes it ".2.1".
            path = format(".%d", i + 1) + sub;
            return true;
        }
    }
    int n = 0;
    for (const ScriptArgument* arg = a->arguments; arg; arg = arg->next) {
        ++n;
        std::string sub;
        if (value_uses(&arg->value, variable, sub, depth)) {
            path = format(".%d", n) + sub;
            return true;
        }
        // A Call of the script itself hands the value to this variable.
        if (script && static_cast<int>(a->type) == types().call && !arg->positional &&
            a->values[0].type == SCRIPT_VALUE_CONSTANT_STRING && a->values[0].text == script->name &&
            std::strcmp(arg->name, variable->name) == 0) {
            // The argument's name is the use, not its value, so the path ends at the argument's
            // number.
            path = format(".%d", n);
            return true;
        }
    }
    return false;
}

bool value_uses(const ScriptValue* value, const ScriptVariable* variable, std::string& path, int depth) {
    if (!value) return false;
    // The upper four bits tell what the value holds: 0x20 is read through variable, 0x40 through
    // action. The data type in the lower bits does not matter here.
    if ((value->type & 0xF0) == 0x20) return value->variable == variable;
    if ((value->type & 0xF0) == 0x40 && value->action) {
        std::string sub;
        if (!action_uses(value->action, variable, nullptr, sub, depth + 1)) return false;
        path = sub;
        return true;
    }
    return false;
}

}  // namespace

// Reports the first use alone, as a label in the style of the expanded list: "4.2.1" is action 4,
// value 2, and value 1 of the action nested there. Blank lines and comments count as actions. No
// result means no use was found, or an argument was null.
std::optional<std::string> Find_variable_use_line(const ScriptRecord* script, const ScriptVariable* variable) {
    if (!script || !variable) return std::nullopt;
    int number = 0;
    for (const ScriptAction* a = script->actions; a; a = a->next) {
        ++number;
        std::string path;
        if (action_uses(a, variable, script, path, 0)) return format("%d", number) + path;
    }
    return std::nullopt;
}

// Must be called once for each action in script order, because the indentation follows from the
// blocks opened so far. level_ is the depth of the current body and base_ the depth without an
// open Case; level_ above base_ means a Case body is open. With both at 1, an If raises them to 2
// and returns 1, its body gets 2, and End_If brings them back and returns 1.
int ScriptIndenter::Next(const ScriptAction* action) {
    const ActionTypes& t = types();
    const int type = action ? static_cast<int>(action->type) : -1;
    // Blocks nested deeper than SLOTS share the last slot, so kinds_ is not indexed outside its
    // bounds.
    const auto slot = [](int level) { return std::clamp(level, 0, SLOTS - 1); };
    bool opens = false;
    bool case_break = false;
    if (type == t.if_ || type == t.if_not || type == t.while_ || type == t.while_not) {
        ++base_;
        ++level_;
        kinds_[slot(level_)] = static_cast<std::uint32_t>(type);
        opens = true;
    } else if (type == t.end_if || type == t.end_while) {
        --level_;
        --base_;
    } else if (type == t.case_ || type == t.default_) {
        opens = true;
        // A Case that follows another without a Break finds level_ already raised and leaves it,
        // so both stand at the same depth.
        if (level_ == base_) {
            ++level_;
            kinds_[slot(level_)] = static_cast<std::uint32_t>(type);
        }
    } else if (type == t.brk) {
        const int kind = static_cast<int>(kinds_[slot(level_)]);
        // The kind is needed too: a While inside a Case raises level_ and base_ alike, so level_
        // is still above base_, and only the kind shows that this Break ends the loop and not the
        // Case.
        if (level_ > base_ && (kind == t.case_ || kind == t.default_)) {
            case_break = true;
            // Closes the Case body at once, so what follows stands outside it. The Break itself
            // still belongs to the body and gets level_ + 1 below.
            --level_;
        }
    } else if (type == t.switch_) {
        ++switch_depth_;
        // A Switch inside a Case body starts with level_ 2 and base_ 1; raising base_ to 2 makes
        // them equal, so the first inner Case opens a level of its own.
        if (switch_depth_ >= 2) ++base_;
    } else if (type == t.end_switch) {
        // Closes a last Case that had no Break. This must precede the change of base_: once base_
        // is lowered, the outer Case would look like an open inner one and lose its level.
        if (level_ > base_) --level_;
        --switch_depth_;
        // Undoes the raise made for a nested Switch; the outermost one made none.
        if (switch_depth_ >= 1) --base_;
    }
    // End actions without an opening one cannot push the level below 1.
    if (level_ < 1) level_ = 1;
    // These stand at the left margin whatever the depth, and the level is kept for the next
    // action.
    if (type == t.blank_line || type == t.label) return 0;
    // An opening action has already raised the level, so it is set back to stand outside its body;
    // Else lines up with its If without changing the level.
    if (opens || type == t.else_) return level_ - 1;
    if (case_break) return level_ + 1;
    return level_;
}
