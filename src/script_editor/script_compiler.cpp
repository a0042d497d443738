// The script-text compiler: statements, argument lists, literals and
// assignments, and the compile state's diagnostics.

#include "script_editor/script_compiler.h"

#include "platform/text_kit.h"
#include "script/script_action_table.h"
#include "script/script_engine.h"
#include "script/script_key_names.h"
#include "script_editor/script_editor_internal.h"
#include "script_editor/script_validation.h"
#include "platform/files.h"

#include <cstring>

using namespace script_editor_detail;

namespace {

// A U+FEFF at the head of a stream marks its byte order, and 0xFFFE is the same mark with its two
// bytes swapped. Line::Compile refuses both wherever they stand in a line, so a mark that the
// reader did not consume gives error 2013 and does not become part of a word.
constexpr char16_t UTF16_BOM = 0xFEFF;
constexpr char16_t UTF16_NONCHARACTER = 0xFFFE;
// The UTF-8 byte-order mark read as UTF-16 (EF BB then BF): a file saved in
// one encoding and read in the other.
constexpr char16_t MISREAD_BOM = 0xBBEF;

// Points the tails at the list heads of the current script, or at nothing when there is none.
// Heads are enough even for a script that already holds nodes, because append_at walks on to the
// end. The order of variable_tail has to match the variable kinds, as new_variable indexes it with
// kind - 1.
void reset_tails(ScriptCompileState& s) {
    if (!s.script) {
        s.profile_tail = nullptr;
        s.variable_tail[0] = s.variable_tail[1] = s.variable_tail[2] = nullptr;
        s.action_tail = nullptr;
        s.parameter_tail = nullptr;
        return;
    }
    s.profile_tail = &s.script->host_profiles;
    s.variable_tail[0] = &s.script->string_variables;
    s.variable_tail[1] = &s.script->number_variables;
    s.variable_tail[2] = &s.script->boolean_variables;
    s.action_tail = &s.script->actions;
    s.parameter_tail = &s.script->parameters;
}

// Links a node at the end of a list and moves the tail to the new node's own link, so the next
// append normally finds the end at once. The loop covers a tail that lags behind, as it does after
// reset_tails. The tail itself must not be null, which means that a script must exist.
template <typename Node>
void append_at(Node**& tail, Node* node) {
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    tail = &node->next;
}

// Shortens a text to SCRIPT_DIAGNOSTIC_TEXT_MAX units without splitting a surrogate pair. When the
// last unit that would stay is a high surrogate (0xD800 to 0xDBFF), its partner would be cut off,
// so that unit goes too and the result is one unit shorter.
void cut_diagnostic(std::u16string& text) {
    if (text.size() <= SCRIPT_DIAGNOSTIC_TEXT_MAX) return;
    std::size_t keep = SCRIPT_DIAGNOSTIC_TEXT_MAX;
    if (text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    text.resize(keep);
}

std::string utf8_of_char(char16_t c) { return to_utf8(std::u16string_view(&c, 1)); }

// Moves a value without copying its text or nested action.
void move_value(ScriptValue& target, ScriptValue& source) {
    target.type = source.type;
    target.text = std::move(source.text);
    target.number = source.number;
    target.boolean = source.boolean;
    target.variable = source.variable;
    // The nested action changes hands here. An action that the target already held would not be
    // released, so the target must be an empty value.
    target.action = source.action;
    target.number_flag = source.number_flag;
    // The source is emptied so that just one value refers to the nested action. In
    // move_call_positionals the source stays behind as a slot of the call, and clearing that slot
    // later must not reach the action a second time.
    source.type = SCRIPT_VALUE_EMPTY;
    source.text.clear();
    source.action = nullptr;
    source.variable = nullptr;
    source.number = 0;
    source.boolean = 0;
    source.number_flag = 0;
}

// Maps a variable's kind to the type bit used in values, argument masks and action results, so the
// three can be compared with a simple AND. An unknown kind gives 0, which matches no type.
std::uint32_t data_bit_of_kind(std::uint32_t kind) {
    return kind == SCRIPT_KIND_STRING_VARIABLE   ? SCRIPT_DATA_STRING
           : kind == SCRIPT_KIND_NUMBER_VARIABLE ? SCRIPT_DATA_NUMBER
           : kind == SCRIPT_KIND_BOOLEAN_VARIABLE ? SCRIPT_DATA_BOOLEAN
                                                  : 0;
}

// A value's type has two halves: the high four bits tell where the value comes from (0x20 a
// variable, 0x40 a nested action) and the low four bits tell its data type. The value keeps a
// pointer to the variable, so the variable has to live as long as the script that uses it.
void set_variable_value(ScriptValue& value, ScriptVariable* variable) {
    value.type = 0x20 | data_bit_of_kind(variable->kind);
    value.variable = variable;
}

void set_string_value(ScriptValue& value, std::string text) {
    value.type = SCRIPT_VALUE_CONSTANT_STRING;
    value.text = std::move(text);
}

// The result type may carry high bits of its own, so it is masked to the low four before 0x40 is
// added. The value takes over the action, and the caller must not free it afterwards.
void set_nested_value(ScriptValue& value, ScriptAction* action, std::uint32_t result) {
    value.type = 0x40 | (result & 0x0F);
    value.action = action;
}

// Holds the outcome of parse_number. The hex flag travels on into number_flag, since the 32-bit
// pattern alone cannot tell whether the number was written in decimal or hexadecimal.
struct Number {
    std::int32_t value = 0;
    bool hex = false;
};

// Decimal with an optional sign (clamped to the signed 32-bit range), or
// "0x" and hexadecimal digits (clamped to 0xFFFFFFFF, kept as that bit
// pattern and shown in hexadecimal).
bool parse_number(std::u16string_view word, Number& out) {
    // At least one digit must follow the prefix. A bare "0x" therefore falls through to the
    // decimal branch, where the x is refused.
    if (word.size() > 2 && word[0] == u'0' && (word[1] == u'x' || word[1] == u'X')) {
        std::uint64_t v = 0;
        for (std::size_t i = 2; i < word.size(); ++i) {
            if (!Is_hex_digit(word[i])) return false;
            v = v * 16 + static_cast<std::uint64_t>(Hex_value(word[i]));
            // One step past the range is kept as a marker for "too large". The next digit
            // multiplies it to 0x1000000000 at most plus 15, which still fits 64 bits, and it is
            // pinned again, so no count of digits can wrap round. "0x1FFFFFFFF" ends here as
            // 0x100000000 and is then stored as 0xFFFFFFFF, which reads as -1 in the signed field.
            if (v > 0xFFFFFFFFu) v = 0x100000000u;
        }
        out.value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v > 0xFFFFFFFFu ? 0xFFFFFFFFu : v));
        out.hex = true;
        return true;
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == u'+' || word[i] == u'-')) negative = word[i++] == u'-';
    // A sign with nothing after it, or an empty word, is no number.
    if (i >= word.size()) return false;
    std::int64_t v = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < u'0' || word[i] > u'9') return false;
        // Accumulation stops once the value is past 2147483648, yet the remaining characters are
        // still checked for being digits. For "99999999999" ten digits give 9999999999, the
        // eleventh is only checked, and the result is clamped to 2147483647.
        if (v <= 0x80000000LL) v = v * 10 + (word[i] - u'0');
    }
    if (negative) v = -v;
    if (v > 0x7FFFFFFFLL) v = 0x7FFFFFFFLL;
    // The limit in the loop is one above the positive maximum for the sake of this side:
    // "-2147483648" gathers 2147483648, is negated, and is kept exactly.
    if (v < -0x80000000LL) v = -0x80000000LL;
    out.value = static_cast<std::int32_t>(v);
    out.hex = false;
    return true;
}

enum class LiteralResult { Ok, Invalid };

// Where the closing quote of the literal opening at `open` is (a doubled
// quote stands for one), or npos.
std::size_t closing_quote(std::u16string_view t, std::size_t open) {
    // The text at `open` is taken to be a quote without a check. In "a""b" (quotes at 0, 2, 3 and
    // 5) the pair at 2 and 3 is stepped over and 5 is returned.
    for (std::size_t i = open + 1; i < t.size(); ++i) {
        if (t[i] != u'"') continue;
        if (i + 1 < t.size() && t[i + 1] == u'"') {
            ++i;
            continue;
        }
        return i;
    }
    return std::u16string_view::npos;
}

const char* const DECLARATION_KEYWORDS[] = {"Comment", "Script", "Profile", "String", "Boolean", "Number", "Activate"};

// Tells whether a name would collide with a declaration word. single_name asks without regard to
// case. variable_statement asks for the exact spelling, so there "Script" is refused while
// "script" passes.
bool is_declaration_keyword(std::u16string_view word, bool ignore_case) {
    for (const char* k : DECLARATION_KEYWORDS)
        if (ignore_case ? Equal_no_case(word, k) : equal_exact(word, k)) return true;
    return false;
}

// Ends the first word of a line. The colon is here for "Name:text" statements, and '<' so that an
// exchange line written without a blank, such as "name<---value", still splits after the name.
bool is_word_delimiter(char16_t c) {
    return c == u' ' || c == u'(' || c == u'=' || c == u',' || c == u':' || c == u'\t' || c == u'\n' || c == u'<';
}

// Ends a word inside an argument list. Unlike the delimiters of a line's first word it includes
// ')', which closes the list, and leaves out ':' and '<', which stay part of the argument and are
// judged with it.
bool is_token_end(char16_t c) {
    return c == u' ' || c == u'\t' || c == u',' || c == u'(' || c == u')' || c == u'=';
}

// The compile of one trimmed line.
class Line {
public:
    // The text must not be empty, as Compile reads its first character. It must also be a view
    // into a longer buffer in which the `lead` skipped characters still stand directly before it,
    // because Compile steps back over them. The line's buffer has to outlive this object.
    Line(ScriptCompileState& s, std::u16string_view text, std::size_t lead) : s_(s), t_(text), lead_(lead) {}

    bool Compile();

private:
    ScriptCompileState& s_;
    std::u16string_view t_;
    std::size_t lead_;  // characters of leading white space before t_
    // The first word of the line, as UTF-16 for comparing and as UTF-8 for messages. Compile sets
    // both together with word_end_, the position of the delimiter after the word, before it hands
    // over to a statement method. Those methods start their own scan from word_end_.
    std::u16string word_;
    std::string word8_;
    std::size_t word_end_ = 0;

    // Turns a position in the trimmed text into the 1-based column of the line as typed: with four
    // leading blanks, position 0 is column 5.
    std::uint32_t column(std::size_t pos) const { return static_cast<std::uint32_t>(lead_ + pos + 1); }
    // Returns false so that a caller can report and leave in one statement. Without a position the
    // column is given as 0, which stands for "no column" because real columns start at 1.
    bool fail(std::uint32_t code, std::size_t pos, const std::string& message) {
        Report_compile_diagnostic(s_, code, true, pos == std::u16string_view::npos ? 0 : column(pos), message);
        return false;
    }
    // Differs from fail in that the line goes on compiling. Whether the text reads "warning" or
    // "error" depends on the code alone, with 2000 as the border. The state keeps one diagnostic,
    // so an error later in the same line replaces the warning.
    void warn(std::uint32_t code, std::size_t pos, const std::string& message) {
        Report_compile_diagnostic(s_, code, true, pos == std::u16string_view::npos ? 0 : column(pos), message);
    }
    static constexpr std::size_t NO_COLUMN = std::u16string_view::npos;

    void skip_blanks(std::size_t& pos) const {
        while (pos < t_.size() && is_blank(t_[pos])) ++pos;
    }
    // Reads up to a token end and leaves pos on it. The result is empty when pos already stands on
    // such a character or at the end of the line, so callers have to test for that.
    std::u16string_view token(std::size_t& pos) const {
        const std::size_t start = pos;
        while (pos < t_.size() && !is_token_end(t_[pos])) ++pos;
        return t_.substr(start, pos - start);
    }
    bool only_line_blanks_after(std::size_t pos) const {
        for (; pos < t_.size(); ++pos)
            if (!is_blank(t_[pos]) && t_[pos] != u'\n') return false;
        return true;
    }

    // Looks a name up among the variables declared so far, so a declaration must stand above its
    // first use. The limit counts UTF-8 bytes, and a longer name finds nothing; it is not
    // shortened to fit.
    ScriptVariable* variable_named(std::u16string_view name) const {
        if (name.empty()) return nullptr;
        const std::string n = to_utf8(name);
        if (n.size() > SCRIPT_NAME_MAX) return nullptr;
        return find_any_variable(s_.script, n.c_str());
    }

    // Stamps the line number on the action and gives it to the script, which owns it from here on.
    // Nested actions do not pass through here, so code that nests one sets its source_line itself.
    void append_action(ScriptAction* a) {
        a->source_line = s_.line;
        append_at(s_.action_tail, a);
    }

    // Asked by the declarations, by Activate and by Keypress_Key. Comments, blank lines and other
    // actions do not ask, so a file may open with comments above its Script line.
    bool need_script_seen() {
        if (s_.script_seen) return true;
        return fail(2003, NO_COLUMN, "keyword Script must be the first statement");
    }
    // Sets pos afresh from the end of the first word, so the caller need not initialise it, and on
    // success leaves it just after the parenthesis. The text in `what` goes into the message.
    bool open_paren(std::size_t& pos, const char* what) {
        pos = word_end_;
        skip_blanks(pos);
        if (pos >= t_.size() || t_[pos] != u'(')
            return fail(2004, pos < t_.size() ? pos : NO_COLUMN, format("missing '(' after %s '%s'", what, word8_.c_str()));
        ++pos;
        return true;
    }

    bool comment(std::u16string_view text);
    bool script_statement();
    bool profile_statement();
    bool single_name(std::size_t pos, std::u16string& name);
    bool variable_statement(std::uint32_t kind);
    bool parameter_statement();
    bool activate_statement();
    bool keypress_key_statement();
    bool action_statement(int type);
    bool assignment_statement();
    bool argument_list(ScriptAction* action, std::size_t& pos, int depth);
    bool plain_argument(ScriptAction* action, int n, std::uint32_t mask, std::u16string_view prefix,
                        std::u16string_view word, std::size_t at);
    bool close_outermost(std::size_t pos);
    bool string_literal(std::u16string_view literal, std::string& out, std::size_t at, bool& invalid);
    bool new_variable(std::u16string_view name, std::uint32_t kind, bool persistent, bool parameter, std::size_t at);
    bool duplicate_name(const std::string& name, std::size_t at);
    void move_call_positionals(ScriptAction* call);
    bool action_value(std::u16string_view name_text, int type, std::size_t after_name, std::size_t paren,
                      ScriptAction*& out);
};

// Returns true when the name is free. The three kinds share one set of names: a number variable
// cannot take the name of a string variable, which is why each list is searched and has its own
// error code.
bool Line::duplicate_name(const std::string& name, std::size_t at) {
    if (Find_script_variable(s_.script->string_variables, name.c_str()))
        return fail(2009, at, format("The variable name '%s' is already in use by a string variable", name.c_str()));
    if (Find_script_variable(s_.script->number_variables, name.c_str()))
        return fail(2010, at, format("The variable name '%s' is already in use by a number variable", name.c_str()));
    if (Find_script_variable(s_.script->boolean_variables, name.c_str()))
        return fail(2011, at, format("The variable name '%s' is already in use by a boolean variable", name.c_str()));
    return true;
}

// Declares a variable at the end of the list of its kind. The name is brought to its kept length
// before the search for duplicates, so two long names that agree in the kept part clash here. The
// kind must be that of a string, number or boolean variable, since it picks the tail.
bool Line::new_variable(std::u16string_view name, std::uint32_t kind, bool persistent, bool parameter, std::size_t at) {
    const std::string n = name_to_utf8(name);
    if (!duplicate_name(n, at)) return false;
    auto* v = new (std::nothrow) ScriptVariable();
    if (!v) return fail(2037, NO_COLUMN, "Memory allocation failed for a variable, 112 bytes");
    v->kind = kind;
    Set_script_name(v->name, n.data(), n.size());
    v->persistent = persistent ? 1 : 0;
    v->parameter = parameter ? 1 : 0;
    append_at(s_.variable_tail[kind - 1], v);
    return true;
}

// Keeps the comment as an action in the list, so its place among the other statements is not lost.
// It leaves after_call and statement_seen alone: a comment may stand between a call and its
// exchange lines, or above the Script line.
bool Line::comment(std::u16string_view text) {
    std::string utf8 = to_utf8(trim_leading(text));
    cut_line_text(utf8, SCRIPT_CONSTANT_TEXT_MAX);
    ScriptAction* a = New_script_action();
    if (!a) return fail(2037, NO_COLUMN, "Memory allocation failed for a comment, 112 bytes");
    a->type = static_cast<std::uint32_t>(types().comment);
    set_string_value(a->values[0], std::move(utf8));
    append_action(a);
    return true;
}

// Reads the one name between the parentheses of Script and Profile, with pos just after the
// opening one. The first ')' ends the name, so a name cannot contain one. Blanks inside the name
// are kept and those at its ends are dropped.
bool Line::single_name(std::size_t pos, std::u16string& name) {
    skip_blanks(pos);
    const std::size_t close = t_.find(u')', pos);
    if (close == std::u16string_view::npos)
        return fail(2007, NO_COLUMN, format("missing ')' after parameter to keyword '%s'", word8_.c_str()));
    if (!only_line_blanks_after(close + 1))
        return fail(2008, close + 1, format("extra character(s) after parameter for keyword '%s'", word8_.c_str()));
    if (trim_trailing(t_.substr(pos, close - pos)).empty())
        return fail(2005, pos, format("missing parameter for keyword '%s'", word8_.c_str()));
    // The name as it is kept (cut to a name's length), so what is written
    // back reads the same.
    const std::string n8 = name_to_utf8(trim_trailing(t_.substr(pos, close - pos)));
    const std::u16string n = to_wide(n8);
    if (lookup_action_name(n) >= 0)
        return fail(2021, pos,
                    format("the value '%s' is an action, which is not allowed in the script text editor.", n8.c_str()));
    if (is_declaration_keyword(n, true))
        return fail(2021, pos,
                    format("the value '%s' is a keyword, which is not allowed in the script text editor.", n8.c_str()));
    name.assign(n);
    return true;
}

bool Line::script_statement() {
    const bool second = s_.script_seen;
    // Set before the checks below, so a Script line that fails still counts as seen. Otherwise
    // each declaration after it would add its own error 2003 to the list.
    s_.script_seen = true;
    if (second) return fail(2002, NO_COLUMN, "keyword Script already used");
    if (s_.statement_seen) return fail(2003, NO_COLUMN, "keyword Script must be the first statement");
    std::size_t pos;
    if (!open_paren(pos, "keyword")) return false;
    std::u16string name;
    if (!single_name(pos, name)) return false;
    const std::string n = name_to_utf8(name);
    Set_script_name(s_.script->name, n.data(), n.size());
    return true;
}

// May be used several times in a script. Each line adds one profile after the earlier ones, and
// equal names are not looked for.
bool Line::profile_statement() {
    if (!need_script_seen()) return false;
    s_.statement_seen = true;
    std::size_t pos;
    if (!open_paren(pos, "keyword")) return false;
    std::u16string name;
    if (!single_name(pos, name)) return false;
    auto* p = new (std::nothrow) ScriptHostProfile();
    if (!p) return fail(2037, NO_COLUMN, "Memory allocation failed for a profile, 108 bytes");
    const std::string n = name_to_utf8(name);
    Set_script_name(p->name, n.data(), n.size());
    append_at(s_.profile_tail, p);
    return true;
}

// Handles "String( name )" and "String( name, True )", and the same for Number and Boolean. The
// optional second parameter sets whether the variable is persistent, and it counts as False when
// left out. The layout of the line is checked first and the name last, so a line with both kinds
// of mistake reports the layout.
bool Line::variable_statement(std::uint32_t kind) {
    if (!need_script_seen()) return false;
    s_.statement_seen = true;
    std::size_t pos;
    if (!open_paren(pos, "keyword")) return false;
    skip_blanks(pos);
    const std::size_t name_start = pos;
    std::size_t end = pos;
    while (end < t_.size() && t_[end] != u',' && t_[end] != u')') ++end;
    if (end >= t_.size()) return fail(2007, NO_COLUMN, format("missing ')' after parameter to keyword '%s'", word8_.c_str()));
    const std::u16string_view name = trim_trailing(t_.substr(name_start, end - name_start));
    if (name.empty()) return fail(2005, end, format("missing parameter for keyword '%s'", word8_.c_str()));
    bool persistent = false;
    pos = end;
    if (t_[pos] == u',') {
        ++pos;
        skip_blanks(pos);
        const std::u16string_view rest = t_.substr(pos);
        // Just the first four characters are compared, and the check for ')' below settles the
        // rest: "Truex)" passes here and then fails with error 2007 at the x.
        if (rest.size() >= 4 && Equal_no_case(rest.substr(0, 4), "TRUE")) {
            persistent = true;
            pos += 4;
        } else if (rest.size() >= 5 && Equal_no_case(rest.substr(0, 5), "FALSE")) {
            pos += 5;
        } else if (!rest.empty() && rest[0] == u')') {
            return fail(2005, pos, format("missing second parameter for keyword '%s'", word8_.c_str()));
        } else {
            return fail(2006, pos, format("second parameter for keyword '%s' must be True or False", word8_.c_str()));
        }
        skip_blanks(pos);
        if (pos >= t_.size() || t_[pos] != u')')
            return fail(2007, pos < t_.size() ? pos : NO_COLUMN,
                        format("missing ')' after parameter to keyword '%s'", word8_.c_str()));
    }
    if (!only_line_blanks_after(pos + 1))
        return fail(2008, pos + 1, format("extra character(s) after parameter for keyword '%s'", word8_.c_str()));
    const std::string n8 = to_utf8(name);
    // Searches for the blank by position so that the error column points at the blank itself and
    // not at the start of the name.
    for (std::size_t i = 0; i < name.size(); ++i)
        if (is_blank(name[i]))
            return fail(2021, name_start + i, format("no spaces or tabs are allowed in variable names '%s'", n8.c_str()));
    if (lookup_action_name(name) >= 0)
        return fail(2021, name_start,
                    format("the value '%s' is an action, which is not allowed in the script text editor.", n8.c_str()));
    if (is_declaration_keyword(name, false))
        return fail(2021, name_start,
                    format("the value '%s' is a keyword, which is not allowed in the script text editor.", n8.c_str()));
    return new_variable(name, kind, persistent, false, name_start);
}

// Handles "Parameter( type, name )". One line creates two records under the same name: an ordinary
// variable flagged as a parameter, which the statements use, and an entry in the script's
// parameter list, which keeps the order of the lines.
bool Line::parameter_statement() {
    if (!need_script_seen()) return false;
    // The character after the word is skipped whatever it is.
    const std::size_t start = std::min(word_end_ + 1, t_.size());
    const std::u16string_view rest = trim(t_.substr(start));
    // The distance between the two views is the number of characters trimmed at the front, so base
    // turns a position in rest into one in the whole line. For "Parameter( String, x )" the scan
    // starts at 10, one blank is skipped, and base is 11, where the S stands.
    const std::size_t base = start + static_cast<std::size_t>(trim_leading(t_.substr(start)).data() - t_.substr(start).data());
    const std::size_t comma = rest.find(u',');
    if (comma == std::u16string_view::npos)
        return fail(2005, NO_COLUMN, format("missing comma in line containing keyword '%s'", word8_.c_str()));
    // Searched from the comma on, so a ')' before the comma does not count as the end of the list.
    const std::size_t close = rest.find(u')', comma);
    if (close == std::u16string_view::npos)
        return fail(2007, NO_COLUMN, format("missing ')' in line containing keyword '%s'", word8_.c_str()));
    const std::size_t second = rest.find(u',', comma + 1);
    if (second != std::u16string_view::npos && second < close)
        return fail(2008, base + second, format("extra ',' in line containing keyword '%s'", word8_.c_str()));
    for (std::size_t i = close + 1; i < rest.size(); ++i)
        if (!is_space(rest[i]))
            return fail(2008, base + i, format("extra character(s) in line containing keyword '%s'", word8_.c_str()));
    const std::u16string_view type_text = trim(rest.substr(0, comma));
    std::uint32_t kind;
    char type_character;
    if (equal_exact(type_text, "String")) {
        kind = SCRIPT_KIND_STRING_VARIABLE;
        type_character = '!';
    } else if (equal_exact(type_text, "Number")) {
        kind = SCRIPT_KIND_NUMBER_VARIABLE;
        type_character = '"';
    } else if (equal_exact(type_text, "Boolean")) {
        kind = SCRIPT_KIND_BOOLEAN_VARIABLE;
        type_character = '$';
    } else {
        return fail(2006, base, format("invalid parameter type '%s'", to_utf8(type_text).c_str()));
    }
    // Counted anew on each Parameter line, so the limit also holds for a script that was set from
    // outside with parameters in it.
    int count = 0;
    for (const ScriptParameter* p = s_.script->parameters; p; p = p->next) ++count;
    if (count >= SCRIPT_MAX_PARAMETERS) return fail(2016, NO_COLUMN, format("too many Parameters; maximum is %d", SCRIPT_MAX_PARAMETERS));
    s_.statement_seen = true;
    const std::u16string_view name = trim(rest.substr(comma + 1, close - comma - 1));
    const std::string n8 = name_to_utf8(name);
    // Checked before the parameter record is allocated. new_variable repeats the check when it
    // creates the variable.
    if (!duplicate_name(n8, base + comma + 1)) return false;
    auto* p = new (std::nothrow) ScriptParameter();
    if (!p) return fail(2037, NO_COLUMN, "Memory allocation failed for a parameter, 112 bytes");
    p->type_character = static_cast<std::uint32_t>(type_character);
    p->variable_kind = kind;
    Set_script_name(p->name, n8.data(), n8.size());
    // The variable comes first and the parameter is linked only after it succeeded, so the two
    // lists stay in step. On failure the record is not in a list yet and has to be deleted here.
    if (!new_variable(name, kind, false, true, base + comma + 1)) {
        delete p;
        return false;
    }
    append_at(s_.parameter_tail, p);
    // A script that takes parameters gets the same flag as one that states
    // Activate(From_Other_Script), so that line is not needed beside a Parameter line.
    s_.script->from_other_script = 1;
    return true;
}

// Sets how a script may be started. The text between the parentheses is split into at most three
// parts, the first of which names the method; the number and meaning of the others depend on it.
// Several Activate lines add up for the simple flags, while a later On_Key or On_Input replaces
// the values of an earlier one.
bool Line::activate_statement() {
    if (!need_script_seen()) return false;
    s_.statement_seen = true;
    std::size_t pos;
    if (!open_paren(pos, "keyword")) return false;
    skip_blanks(pos);
    const std::size_t close = t_.find(u')', pos);
    if (close == std::u16string_view::npos)
        return fail(2007, NO_COLUMN, format("missing ')' after parameter to keyword '%s'", word8_.c_str()));
    if (close + 1 < t_.size())
        return fail(2008, close + 1, format("extra character(s) after parameter for keyword '%s'", word8_.c_str()));
    const std::u16string_view inner = t_.substr(pos, close - pos);
    if (inner.empty()) return fail(2005, pos, format("missing parameter for keyword '%s'", word8_.c_str()));
    if (inner.size() <= 2) return fail(2006, pos, format("invalid parameter for keyword '%s'", word8_.c_str()));
    std::u16string_view parts[3];
    int part = 0;
    std::size_t part_start = 0;
    // Runs one step past the end so that the last part is stored by the same code as the others.
    // Afterwards `part` is the number of commas, which is also the index of the last part:
    // "On_Key, 70, Shift" leaves 2, and a method alone leaves 0.
    for (std::size_t i = 0; i <= inner.size(); ++i) {
        if (i < inner.size()) {
            const char16_t c = inner[i];
            // Refuses ASCII punctuation apart from two characters: the comma, which splits the
            // parts, and the underscore, which the method names contain. The blank passes and is
            // trimmed off each part.
            if ((c >= 0x21 && c <= 0x2B) || (c >= 0x2D && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                (c >= 0x5B && c <= 0x5E) || c == 0x60 || (c >= 0x7B && c <= 0x7E))
                return fail(2014, pos + i, format("invalid character (%s) is not allowed", utf8_of_char(c).c_str()));
            if (c != u',') continue;
            // Catches a part with no characters at all. A part made of blanks gets past this test
            // and is found empty after trimming.
            if (i == part_start) return fail(2015, pos + i, "parameter cannot be empty");
            if (part == 2) return fail(2016, pos + i, "too many parameters; maximum is 3");
        }
        parts[part] = trim(inner.substr(part_start, i - part_start));
        if (i < inner.size()) ++part;
        part_start = i + 1;
    }
    const std::u16string_view method = parts[0];
    // The flags below are listed in the same order as these names and are picked by the same
    // index, so a new method has to be added at the same place in both.
    const char* simple[] = {"From_Menu", "Connection", "Screen_Update", "From_Other_Script"};
    for (int k = 0; k < 4; ++k) {
        if (!Equal_no_case(method, simple[k])) continue;
        if (part > 0) return fail(2016, NO_COLUMN, format("too many parameters; maximum is 1 for %s", simple[k]));
        std::uint8_t* flags[] = {&s_.script->from_menu, &s_.script->connection, &s_.script->screen_update,
                                 &s_.script->from_other_script};
        *flags[k] = 1;
        return true;
    }
    if (Equal_no_case(method, "On_Key")) {
        if (part < 2 || parts[2].empty()) return fail(2015, NO_COLUMN, "not enough parameters; there must be 3 for On_Key");
        // The key is read as hexadecimal with or without the prefix: "70" and "0x70" both give
        // 112.
        std::u16string_view hex = parts[1];
        if (hex.size() >= 2 && hex[0] == u'0' && (hex[1] == u'x' || hex[1] == u'X')) hex.remove_prefix(2);
        std::uint64_t key = 0;
        for (char16_t c : hex) {
            if (!Is_hex_digit(c)) break;
            key = key * 16 + static_cast<std::uint64_t>(Hex_value(c));
            // Clamped after each digit so that a long value cannot wrap round into the valid
            // range. "0x100000001" becomes 0xFFFFFFFF and is refused below, where a 32-bit sum
            // would have ended as 1.
            if (key > 0xFFFFFFFFu) key = 0xFFFFFFFFu;
        }
        if (key == 0 || key > 0xFFFF)
            return fail(2017, NO_COLUMN,
                        format("invalid key value (%s = %#x); must be 1-0xFFFF", to_utf8(parts[1]).c_str(),
                               static_cast<unsigned>(key)));
        std::uint8_t modifier;
        if (Equal_no_case(parts[2], "None")) modifier = 0;
        else if (Equal_no_case(parts[2], "Shift")) modifier = 16;
        else if (Equal_no_case(parts[2], "Ctrl")) modifier = 17;
        else if (Equal_no_case(parts[2], "Alt")) modifier = 18;
        else
            return fail(2018, NO_COLUMN,
                        format("invalid key modifier (%s); must be \"None\" or \"Alt\" or \"Ctrl\" or \"Shift\"",
                               to_utf8(parts[2]).c_str()));
        s_.script->on_key_key = static_cast<std::uint16_t>(key);
        s_.script->on_key_modifier = modifier;
        return true;
    }
    if (Equal_no_case(method, "On_Input")) {
        if (part < 2 || parts[2].empty()) return fail(2015, NO_COLUMN, "not enough parameters; there must be 3 for On_Input");
        // Both variables must already be declared above this line. The script keeps pointers to
        // them and not their names, so they have to stay in its variable lists. Neither pointer is
        // stored until both have passed their type checks.
        ScriptVariable* text = variable_named(parts[1]);
        const std::string t8 = to_utf8(parts[1]);
        if (!text) return fail(2021, NO_COLUMN, format("unknown String variable: %s", t8.c_str()));
        if (text->kind != SCRIPT_KIND_STRING_VARIABLE)
            return fail(2021, NO_COLUMN, format("variable '%s' must be a String variable", t8.c_str()));
        ScriptVariable* number = variable_named(parts[2]);
        const std::string n8 = to_utf8(parts[2]);
        if (!number) return fail(2021, NO_COLUMN, format("unknown Number variable: %s", n8.c_str()));
        if (number->kind != SCRIPT_KIND_NUMBER_VARIABLE)
            return fail(2021, NO_COLUMN, format("variable '%s' must be a Number variable", n8.c_str()));
        s_.script->on_input_string = text;
        s_.script->on_input_number = number;
        return true;
    }
    return fail(2012, pos, format("invalid activation method '%s'", to_utf8(method).c_str()));
}

// Keypress_Key( "terminal", "key name" ). Only the quoted form is this
// statement; any other Keypress_Key line is an ordinary action, so a key
// given by a variable or a nested action reads as such.
bool Line::keypress_key_statement() {
    if (!need_script_seen()) return false;
    s_.statement_seen = true;
    std::size_t pos = word_end_;
    skip_blanks(pos);
    std::size_t inner_start = pos + 1;
    skip_blanks(inner_start);
    // Without an opening quote the line goes to action_statement, which starts again from
    // word_end_, so nothing read so far has to be undone.
    if (pos >= t_.size() || t_[pos] != u'(' || inner_start >= t_.size() || t_[inner_start] != u'"')
        return action_statement(types().keypress_key);
    const std::size_t close = t_.find(u')', inner_start);
    if (close == std::u16string_view::npos)
        return fail(2007, NO_COLUMN, format("missing ')' after parameter to action '%s'", word8_.c_str()));
    if (close + 1 < t_.size())
        return fail(2008, close + 1, format("extra character(s) after parameter for action '%s'", word8_.c_str()));
    const std::u16string_view inner = t_.substr(inner_start, close - inner_start);
    if (inner.size() <= 2) return fail(2006, inner_start, format("invalid parameter for action '%s'", word8_.c_str()));
    std::u16string_view parts[2];
    int part = 0;
    std::size_t part_start = 0;
    for (std::size_t i = 0; i <= inner.size(); ++i) {
        if (i < inner.size()) {
            const char16_t c = inner[i];
            // Allows more punctuation than activate_statement does: the quote, '-', '/', ';', the
            // backslash, ']', '^' and '_' pass, so they can stand in key names. The comma splits
            // the parts even between quotes, so neither part can contain one.
            if (c == 0x21 || (c >= 0x23 && c <= 0x2B) || c == 0x2E || c == 0x3A || (c >= 0x3C && c <= 0x40) ||
                c == 0x5B || c == 0x60 || (c >= 0x7B && c <= 0x7E))
                return fail(2014, inner_start + i, format("invalid character (%s) is not allowed", utf8_of_char(c).c_str()));
            if (c != u',') continue;
            if (i == part_start) return fail(2015, inner_start + i, "parameter cannot be empty");
            if (part == 1) return fail(2016, inner_start + i, "too many parameters; maximum is 2");
        }
        parts[part] = trim(inner.substr(part_start, i - part_start));
        if (i < inner.size()) ++part;
        part_start = i + 1;
    }
    const auto quoted = [](std::u16string_view p) { return p.size() >= 2 && p.front() == u'"' && p.back() == u'"'; };
    // With a single quoted part the line is read as an ordinary action, and argument_list judges
    // that argument.
    if (part == 0) return action_statement(types().keypress_key);
    if (!quoted(parts[1])) return fail(2006, NO_COLUMN, "the second parameter must be a quoted string");
    const std::u16string_view terminal = parts[0].substr(1, parts[0].size() - 2);
    const std::u16string_view key = parts[1].substr(1, parts[1].size() - 2);
    struct Terminal {
        const char* name;
        std::uint32_t index;
    };
    static const Terminal terminals[] = {{"3270", 17}, {"5250", 7}, {"VT100", 21}, {"VT220", 20}, {"HP", 18}, {"WEB", 26}};
    // This value is one past the valid table indexes and means "not found". It must be refused
    // before it is used as an index into Script_key_name_tables.
    std::uint32_t index = SCRIPT_KEY_TERMINAL_TYPES;
    for (const Terminal& t : terminals)
        if (Equal_no_case(terminal, t.name)) index = t.index;
    if (index == SCRIPT_KEY_TERMINAL_TYPES)
        return fail(2006, NO_COLUMN, format("unknown terminal type: %s", to_utf8(terminal).c_str()));
    std::uint32_t key_id = 0;
    if (key.size() <= 30) {
        // A row whose key_id is 0 ends each table, which is also why 0 can stand for "no such key"
        // below.
        for (const ScriptKeyName* row = Script_key_name_tables[index]; row->key_id != 0; ++row) {
            if (Equal_no_case(key, row->name)) {
                key_id = row->key_id;
                break;
            }
        }
        // Tried after the table, so a terminal whose own table lists a Return key keeps its own
        // value for it.
        if (key_id == 0 && Equal_no_case(key, "Return")) key_id = 0x10018;  // Enter/Send
    }
    if (key_id == 0) return fail(2006, NO_COLUMN, format("unknown keypress key: %s", to_utf8(key).c_str()));
    ScriptAction* a = New_script_action();
    if (!a) return fail(2037, NO_COLUMN, "Memory allocation failed for an action, 112 bytes");
    a->type = static_cast<std::uint32_t>(types().keypress_key);
    a->values[0].type = SCRIPT_VALUE_CONSTANT_NUMBER;
    // Packs the terminal index into the top byte and the key into the 24 bits below. For "3270"
    // and the fallback key Return this is 17 << 24 | 0x10018, or 0x11010018. number_flag is set as
    // for a number written in hexadecimal.
    a->values[0].number = static_cast<std::int32_t>((index << 24) | key_id);
    a->values[0].number_flag = 1;
    append_action(a);
    return true;
}

// The text of a literal opening at t_[at] (quotes included) as UTF-8: a
// doubled quote is one; "\\" is a backslash and "\XX" the byte XX (not 0,
// which would end the text where it is used); any other backslash stays,
// with a warning. `invalid` tells a bad literal from a failed line.
bool Line::string_literal(std::u16string_view literal, std::string& out, std::size_t at, bool& invalid) {
    invalid = false;
    std::u16string inner;
    inner.reserve(literal.size());
    // Starts after the opening quote and stops before the closing one, so the literal must come
    // with both, as closing_quote delimits it.
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        const char16_t c = literal[i];
        if (c == u'"') ++i;  // the second of a doubled quote
        // A tab or another control character makes the literal invalid, and so does any white
        // space other than the plain blank. Such a byte can still be given in the "\XX" form.
        if (c < 0x20 || is_space(c)) {
            if (c != u' ') {
                invalid = true;
                return false;
            }
        }
        inner.push_back(c);
    }
    // Escapes are resolved on the UTF-8 bytes and not on the UTF-16 units, because "\XX" stands
    // for a byte. "\C3\A9" thus yields two bytes that together form one character.
    const std::string utf8 = to_utf8(inner);
    out.clear();
    out.reserve(utf8.size());
    bool single_backslash = false;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i + 1 < utf8.size() && utf8[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
            continue;
        }
        // Both digits must still lie inside the text; if not, the backslash is taken as a plain
        // character. "\41" gives 4 * 16 + 1 = 65, the letter A.
        const int high = i + 2 < utf8.size() ? Hex_value(static_cast<unsigned char>(utf8[i + 1])) : -1;
        const int low = high >= 0 ? Hex_value(static_cast<unsigned char>(utf8[i + 2])) : -1;
        if (low >= 0) {
            const int byte = high * 16 + low;
            if (byte == 0) {
                invalid = true;
                return false;
            }
            out.push_back(static_cast<char>(byte));
            i += 2;
            continue;
        }
        out.push_back('\\');
        // Remembered and not reported at once, so a literal with several single backslashes gives
        // one warning.
        single_backslash = true;
    }
    if (single_backslash)
        warn(1001, at, "You should use two backslash characters (\"\\\\\") to represent a single backslash character");
    // Cut after the escapes are resolved, so the limit counts the bytes that are stored and not
    // the characters that were typed.
    Cut_utf8_text(out, SCRIPT_CONSTANT_TEXT_MAX);
    return true;
}

// Fills slot n - 1 from an argument without parentheses. The word is tried as a variable, then as
// TRUE or FALSE, then as a number, and last as the name of an action; the first match decides, and
// a wrong type there is an error, not a reason to try the next. With a "name =" prefix the first
// three are skipped, since just an action has a result to assign.
bool Line::plain_argument(ScriptAction* action, int n, std::uint32_t mask, std::u16string_view prefix,
                          std::u16string_view word, std::size_t at) {
    const char* name = Script_action_names[action->type].name;
    const std::string w8 = to_utf8(prefix.empty() ? word : std::u16string(prefix) + u"=" + std::u16string(word));
    ScriptValue& slot = action->values[n - 1];
    const bool constants_or_variables = (mask & 0x30) != 0 || (mask & 0xF0) == 0xF0;
    if (prefix.empty()) {
        if (ScriptVariable* v = variable_named(word)) {
            if (!constants_or_variables)
                return fail(2030, at, format("action(%s) parameter %d: the parameter(%s) must be a constant or variable", name, n, w8.c_str()));
            if (!((mask & 0x20) || (mask & 0xF0) == 0xF0))
                return fail(2030, at, format("action(%s) parameter %d: the parameter(%s) cannot be a variable", name, n, w8.c_str()));
            if (!(mask & data_bit_of_kind(v->kind)))
                return fail(2030, at,
                            format("action(%s) parameter %d: the variable parameter(%s) type(%s) must be the type(%s)", name,
                                   n, w8.c_str(), type_name_of_kind(v->kind), type_name_of_bits(mask)));
            set_variable_value(slot, v);
            return true;
        }
        const bool is_true = Equal_no_case(word, "TRUE");
        if (is_true || Equal_no_case(word, "FALSE")) {
            if (!(mask & SCRIPT_DATA_BOOLEAN))
                return fail(2030, at, format("action(%s) parameter %d: the parameter(%s) type(Boolean) must be the type(%s)",
                                             name, n, w8.c_str(), type_name_of_bits(mask)));
            slot.type = SCRIPT_VALUE_CONSTANT_BOOLEAN;
            slot.boolean = is_true ? 1 : 0;
            return true;
        }
        Number number;
        if (parse_number(word, number)) {
            if (!(mask & SCRIPT_DATA_NUMBER))
                return fail(2030, at, format("action(%s) parameter %d: the parameter(%s) type(Number) must be the type(%s)",
                                             name, n, w8.c_str(), type_name_of_bits(mask)));
            slot.type = SCRIPT_VALUE_CONSTANT_NUMBER;
            slot.number = number.value;
            slot.number_flag = number.hex ? 1 : 0;
            return true;
        }
    }
    const int nested_type = lookup_action_name(word);
    if (nested_type < 0)
        return fail(2029, at, format("action(%s) parameter %d: the parameter(%s) is not valid", name, n, w8.c_str()));
    const std::string n8 = to_utf8(word);
    // A bare action name is accepted only where the mask allows each source of a value (all four
    // high bits set), which is stricter than the test argument_list makes for a name with
    // parentheses.
    if ((mask & 0xF0) != 0xF0)
        return fail(2030, at, format("action(%s) parameter %d: the parameter(%s) cannot be an action", name, n, n8.c_str()));
    const std::uint32_t result = Script_action_result_type(static_cast<std::uint32_t>(nested_type));
    // One shared type bit is enough here, so a mask that allows several types takes an action
    // returning one of them.
    if ((result & mask & 0x0F) == 0)
        return fail(2030, at, format("action(%s) parameter %d: the action parameter(%s) type(%s) must return type(%s)", name,
                                     n, n8.c_str(), type_name_of_bits(result), type_name_of_bits(mask)));
    // An action that takes arguments must be written with its parentheses, so without them just
    // one with an empty signature passes.
    if (Get_action_signature(static_cast<std::uint32_t>(nested_type), nullptr, nullptr, nullptr) != 0)
        return fail(2030, at, format("action(%s) parameter %d: the action parameter(%s) type(%s) requires arguments", name, n,
                                     n8.c_str(), type_name_of_bits(result)));
    ScriptAction* nested = New_script_action();
    if (!nested) return fail(2037, NO_COLUMN, "Memory allocation failed for an action, 112 bytes");
    nested->type = static_cast<std::uint32_t>(nested_type);
    nested->source_line = s_.line;
    // In "name = Action" the named variable also receives the result. The link is made when the
    // variable exists and its type equals the result type; in other cases `assigned` stays as
    // New_script_action left it.
    if (ScriptVariable* v = variable_named(prefix); v && data_bit_of_kind(v->kind) == (result & 0x0F)) nested->assigned = v;
    set_nested_value(slot, nested, result);
    return true;
}

// The actions whose missing arguments argument_list fills with neutral values, so a script may
// give fewer than the signature lists.
bool is_fill_action(int type) {
    const ActionTypes& t = types();
    return type == t.boolean_and || type == t.boolean_or || type == t.string_combine;
}

// Serves the case where the line ends inside the list. For these types a short list is no error in
// itself, so the message names the missing ')' and not the number of values. The line fails either
// way.
bool accepts_fewer(int type) {
    const ActionTypes& t = types();
    return type == t.return_ || type == t.call || is_fill_action(type) || type == t.speech_from_text;
}

// Entered after the opening parenthesis; on success pos is after the
// closing one.
bool Line::argument_list(ScriptAction* action, std::size_t& pos, int depth) {
    // Callers start at depth 1 and each nested list adds one, so this bounds the recursion for a
    // line made of many opening parentheses. The column points at the parenthesis, one before pos.
    if (depth > SCRIPT_ARGUMENT_NESTING_MAX)
        return fail(2038, pos > 0 ? pos - 1 : NO_COLUMN,
                    format("too many nested calls(%u or more); maximum is %u", static_cast<unsigned>(depth),
                           static_cast<unsigned>(SCRIPT_ARGUMENT_NESTING_MAX)));
    const int type = static_cast<int>(action->type);
    const char* name = Script_action_names[type].name;
    std::uint32_t masks[5] = {};
    // The signature gives the number of arguments and, for each of them, the mask of allowed
    // sources and types that the value is checked against.
    const int count = Get_action_signature(action->type, nullptr, masks, nullptr);
    int n = 0;
    bool closed = false;
    while (!closed) {
        skip_blanks(pos);
        if (pos >= t_.size()) break;
        const char16_t c = t_[pos];
        // A value is expected here, so "Name()", "Name( , x )" and "Name( x, )" all fail at this
        // point. An action without arguments is written without parentheses.
        if (c == u',' || c == u')')
            return fail(2031, pos, format("action(%s): unexpected-character '%s'", name, utf8_of_char(c).c_str()));
        if (n >= count)
            return fail(2016, pos, format("action(%s): too many parameter values(%d or more); limit is %d", name, n + 1, count));
        const std::uint32_t mask = masks[n];
        const int number = n + 1;
        const std::size_t at = pos;
        if (c == u'"') {
            const std::size_t close = closing_quote(t_, pos);
            if (close == std::u16string_view::npos)
                return fail(2029, pos, format("action(%s) parameter %d: no closing quote found in string(%s)", name, number,
                                              to_utf8(t_.substr(pos)).c_str()));
            const std::u16string_view literal = t_.substr(pos, close + 1 - pos);
            pos = close + 1;
            skip_blanks(pos);
            if (pos < t_.size() && t_[pos] != u',' && t_[pos] != u')')
                return fail(2008, pos, format("action(%s) parameter %d: extra character(s) after parameter", name, number));
            // The allowed source is checked before the text is decoded and the allowed type after
            // it, so a malformed literal is reported as such even where a string would not fit.
            if (!((mask & 0x30) || (mask & 0xF0) == 0xF0))
                return fail(2030, at, format("action(%s) parameter %d: the parameter(%s) must be a constant or variable", name,
                                             number, to_utf8(literal).c_str()));
            std::string text;
            bool invalid = false;
            if (!string_literal(literal, text, at, invalid))
                return fail(2029, at, format("action(%s) parameter %d: the parameter(%s) is not valid", name, number,
                                             to_utf8(literal).c_str()));
            if (!(mask & SCRIPT_DATA_STRING))
                return fail(2030, at, format("action(%s) parameter %d: the parameter(%s) type(String) must be the type(%s)",
                                             name, number, to_utf8(literal).c_str(), type_name_of_bits(mask)));
            set_string_value(action->values[n], std::move(text));
        } else {
            // Reads one word and, if '=' follows, takes it as the variable to assign and reads a
            // second one. "y = Name( 1 )" gives the prefix y and the word Name; "x" alone gives an
            // empty prefix.
            std::u16string_view first = token(pos);
            std::u16string_view prefix;
            std::u16string_view word = first;
            skip_blanks(pos);
            if (pos < t_.size() && t_[pos] == u'=') {
                ++pos;
                skip_blanks(pos);
                prefix = first;
                word = token(pos);
                skip_blanks(pos);
            }
            if (pos < t_.size() && t_[pos] == u'(') {
                if (word.empty()) return fail(2031, pos, format("action(%s): unexpected character '('", name));
                const int nested_type = lookup_action_name(word);
                const std::string w8 = to_utf8(word);
                if (nested_type < 0) return fail(2025, at, format("unknown action '%s'", w8.c_str()));
                if (!((mask & 0x40) || (mask & 0xF0) == 0xF0))
                    return fail(2030, at, format("action(%s) parameter %d: the parameter(%s) cannot be an action", name,
                                                 number, w8.c_str()));
                const std::uint32_t result = Script_action_result_type(static_cast<std::uint32_t>(nested_type));
                // The type must be equal here, not just overlap, unless the mask is 0xFF, which
                // takes any action that returns something. A result of 0 means the action has no
                // value to pass on.
                if (result == 0 || (mask != 0xFF && (result & 0x0F) != (mask & 0x0F)))
                    return fail(2030, at,
                                format("action(%s) parameter %d: the parameter type(%s) doesn't match the return type(%s) "
                                       "for the action(%s)",
                                       name, number, type_name_of_bits(mask), type_name_of_bits(result), w8.c_str()));
                ScriptAction* nested = New_script_action();
                if (!nested) return fail(2037, NO_COLUMN, "Memory allocation failed for an action, 112 bytes");
                nested->type = static_cast<std::uint32_t>(nested_type);
                nested->source_line = s_.line;
                ++pos;
                // The nested list is read completely before the action goes into its slot. Until
                // then nothing else refers to it, so a failure has to free it here. The enclosing
                // action is freed by whoever created it.
                if (!argument_list(nested, pos, depth + 1)) {
                    Free_script_action(nested, 1);
                    return false;
                }
                if (ScriptVariable* v = variable_named(prefix); v && data_bit_of_kind(v->kind) == (result & 0x0F))
                    nested->assigned = v;
                set_nested_value(action->values[n], nested, result);
                skip_blanks(pos);
                if (pos < t_.size() && t_[pos] != u',' && t_[pos] != u')')
                    return fail(2031, pos, format("action(%s) : unexpected character '%s'", name, utf8_of_char(t_[pos]).c_str()));
            } else {
                if (pos < t_.size() && t_[pos] != u',' && t_[pos] != u')')
                    return fail(2031, pos,
                                format("action(%s) parameter %d (%s): unexpected character '%s'", name, number,
                                       to_utf8(word).c_str(), utf8_of_char(t_[pos]).c_str()));
                if (word.empty())
                    return fail(2029, at, format("action(%s) parameter %d: the parameter(%s) is not valid", name, number,
                                                 to_utf8(prefix).c_str()));
                if (!plain_argument(action, number, mask, prefix, word, at)) return false;
            }
        }
        ++n;
        skip_blanks(pos);
        if (pos >= t_.size()) break;
        // The checks above leave pos on ',' or ')', or at the end of the line. Either character is
        // stepped over, so after the closing one pos stands where close_outermost or the enclosing
        // list goes on.
        closed = t_[pos] == u')';
        ++pos;
    }
    if (!closed) {
        // The line ended inside the list.
        if (n < count && !accepts_fewer(type))
            return fail(2032, NO_COLUMN, format("action(%s): not enough parameter values(%d); there must be %d", name, n, count));
        return fail(2007, NO_COLUMN, format("missing ')' after parameter to action '%s'", name));
    }
    if (n < count) {
        const ActionTypes& t = types();
        // Return and call may have any smaller number of arguments; the unused slots simply stay
        // empty. move_call_positionals relies on that to tell which ones were given.
        if (type == t.return_ || type == t.call) return true;
        if (is_fill_action(type) && n >= 1) {
            if (n == 1)
                warn(1002, NO_COLUMN, format("action(%s): not enough parameter values(%d); there must be at least 2", name, n));
            // The free slots get a value that does not change the result: true for an and, false
            // for an or, and an empty text for a combined string. A single given argument draws a
            // warning but is filled up in the same way.
            for (int i = n; i < count; ++i) {
                ScriptValue& v = action->values[i];
                if (type == t.string_combine) {
                    set_string_value(v, std::string());
                } else {
                    v.type = SCRIPT_VALUE_CONSTANT_BOOLEAN;
                    v.boolean = type == t.boolean_and ? 1 : 0;
                }
            }
            return true;
        }
        // Here just the next slot is given an empty text, unlike the fill actions, where the loop
        // goes on to the last slot.
        if (type == t.speech_from_text && n >= 1) {
            set_string_value(action->values[n], std::string());
            return true;
        }
        if (is_fill_action(type) || type == t.speech_from_text)
            return fail(2032, NO_COLUMN, format("action(%s): not enough parameter values(%d); there must be at least 2", name, n));
        return fail(2032, NO_COLUMN, format("action(%s): not enough parameter values(%d); there must be %d", name, n, count));
    }
    return true;
}

// For the outermost list nothing but blanks may follow. Nested lists do not come here, as a ',' or
// ')' may stand after them.
bool Line::close_outermost(std::size_t pos) {
    skip_blanks(pos);
    if (pos < t_.size()) return fail(2020, pos, format("extra characters after action '%s'", word8_.c_str()));
    return true;
}

// Turns the values after the first of a call written with parentheses into entries of its argument
// list, so both ways of passing values end in the same place. For a call with the values "m", x
// and 5 the first stays in its slot, and the list gets the variable x and the number 5, in that
// order.
void Line::move_call_positionals(ScriptAction* call) {
    ScriptArgument** tail = &call->arguments;
    while (*tail) tail = &(*tail)->next;
    for (int i = 1; i < SCRIPT_ACTION_VALUES; ++i) {
        ScriptValue& v = call->values[i];
        if (v.type == SCRIPT_VALUE_EMPTY) continue;
        ScriptArgument* arg = New_script_argument();
        if (!arg) continue;
        arg->positional = 1;
        // A variable passed by position counts as an exchange, as if written with "<-->". A
        // constant or the result of an action is sent one way, as with "<---".
        arg->exchange = (v.type & 0xF0) == 0x20 ? 1 : 0;
        move_value(arg->value, v);
        *tail = arg;
        tail = &arg->next;
    }
}

// Handles three forms: "Name:text" for go_to, label and call, "Name( ... )" with arguments, and
// the bare name for actions without arguments. An action is linked into the script when it is
// complete, so a failing line leaves nothing behind in the list.
bool Line::action_statement(int type) {
    const ActionTypes& t = types();
    // Any new action ends the exchange lines of the call before it. This comes before the parsing,
    // so it holds for a line that fails as well.
    s_.after_call = false;
    s_.last_call = nullptr;
    std::size_t pos = word_end_;
    skip_blanks(pos);
    const char16_t c = pos < t_.size() ? t_[pos] : 0;
    const bool call = type == t.call;
    if (type == t.go_to || type == t.label || (call && c != u'(')) {
        if (c != u':') return fail(2019, pos < t_.size() ? pos : NO_COLUMN, format("missing ':' after keyword '%s'", word8_.c_str()));
        const std::u16string_view name = trim(t_.substr(pos + 1));
        const std::string n8 = to_utf8(name);
        if (name.empty()) return fail(2015, NO_COLUMN, call ? "the macro name cannot be blank" : "the label cannot be blank");
        for (std::size_t i = 0; i < name.size(); ++i)
            if (is_space(name[i]))
                return fail(2014, NO_COLUMN,
                            call ? "blank characters are not allowed in the macro name" : "blank characters are not allowed in the label");
        if (name.find(u'(') != std::u16string_view::npos)
            return fail(2030, NO_COLUMN, format("the label(%s) cannot be an action", n8.c_str()));
        // Just the variables declared so far are known, so this does not catch a variable declared
        // further down with the same name.
        if (variable_named(name)) return fail(2030, NO_COLUMN, format("the label(%s) cannot be a variable", n8.c_str()));
        ScriptAction* a = New_script_action();
        if (!a) return fail(2037, NO_COLUMN, "Memory allocation failed for an action, 112 bytes");
        a->type = static_cast<std::uint32_t>(type);
        std::string text = n8;
        cut_line_text(text, SCRIPT_CONSTANT_TEXT_MAX);
        set_string_value(a->values[0], std::move(text));
        append_action(a);
        if (call) {
            // From here on, lines with "<---" or "<-->" are added to this call. last_call merely
            // points at the action, which the script owns.
            s_.after_call = true;
            s_.last_call = a;
        }
        return true;
    }
    if (c == u'(') {
        ScriptAction* a = New_script_action();
        if (!a) return fail(2037, NO_COLUMN, "Memory allocation failed for an action, 112 bytes");
        a->type = static_cast<std::uint32_t>(type);
        ++pos;
        // argument_list leaves pos after the closing parenthesis for close_outermost, so the order
        // matters. If either fails, the action and the arguments it has taken so far are freed,
        // since the script does not have them yet.
        if (!argument_list(a, pos, 1) || !close_outermost(pos)) {
            Free_script_action(a, 1);
            return false;
        }
        if (call) move_call_positionals(a);
        append_action(a);
        if (call) {
            // Set after the argument list has been read, because a diagnostic in there, even a
            // warning, resets both fields.
            s_.after_call = true;
            s_.last_call = a;
        }
        return true;
    }
    const int count = Get_action_signature(static_cast<std::uint32_t>(type), nullptr, nullptr, nullptr);
    // Return is let through by name because its signature may list a value that can be left out.
    if (count == 0 || type == t.return_) {
        if (pos < t_.size()) return fail(2020, pos, format("extra characters after keyword '%s'", word8_.c_str()));
        ScriptAction* a = New_script_action();
        if (!a) return fail(2037, NO_COLUMN, "Memory allocation failed for an action, 112 bytes");
        a->type = static_cast<std::uint32_t>(type);
        append_action(a);
        return true;
    }
    return fail(2004, pos < t_.size() ? pos : NO_COLUMN, format("missing '(' after keyword '%s'", word8_.c_str()));
}

// The action of an assignment's value: Name or Name( ... ) from `paren`
// (npos when the value has no parenthesis).
bool Line::action_value(std::u16string_view name_text, int type, std::size_t after_name, std::size_t paren,
                        ScriptAction*& out) {
    // Stays null unless the action is complete; on success the caller owns it and must link or
    // free it.
    out = nullptr;
    ScriptAction* a = New_script_action();
    if (!a) return fail(2037, NO_COLUMN, "Memory allocation failed for an action, 112 bytes");
    a->type = static_cast<std::uint32_t>(type);
    if (paren != std::u16string_view::npos) {
        std::size_t pos = paren + 1;
        if (!argument_list(a, pos, 1) || !close_outermost(pos)) {
            Free_script_action(a, 1);
            return false;
        }
    } else {
        const int count = Get_action_signature(static_cast<std::uint32_t>(type), nullptr, nullptr, nullptr);
        if (count != 0 && type != types().return_) {
            Free_script_action(a, 1);
            return fail(2004, after_name, format("missing '(' after keyword '%s'", to_utf8(name_text).c_str()));
        }
    }
    out = a;
    return true;
}

// Handles "variable = value" and, after a call, "name <--- value" and "name <--> value". It is the
// last resort of Compile, so lines with a misspelt first word arrive here too. A plain assignment
// ends as one action in the script, and the two arrow forms add an argument to the last call and
// no action of their own.
bool Line::assignment_statement() {
    const ActionTypes& t = types();
    std::size_t pos = word_end_;
    skip_blanks(pos);
    enum { Plain, Send, Exchange } op;
    const std::u16string_view rest = t_.substr(pos);
    if (!rest.empty() && rest[0] == u'=') {
        op = Plain;
        pos += 1;
    } else if (s_.after_call && rest.substr(0, 4) == u"<---") {
        op = Send;
        pos += 4;
    } else if (s_.after_call && rest.substr(0, 4) == u"<-->") {
        op = Exchange;
        pos += 4;
    } else if (s_.after_call) {
        return fail(2022, pos < t_.size() ? pos : NO_COLUMN, format("missing '<---' or '<-->' after variable '%s'", word8_.c_str()));
    } else if (!variable_named(word_)) {
        // The word is neither a keyword, an action nor a declared variable, and no '=' follows, so
        // it is reported as an unknown action and not as a faulty assignment.
        return fail(2025, 0, format("unknown action '%s'", word8_.c_str()));
    } else {
        return fail(2022, pos < t_.size() ? pos : NO_COLUMN, format("missing '=' after variable '%s'", word8_.c_str()));
    }
    skip_blanks(pos);
    const std::size_t vpos = pos;
    const std::u16string_view value = t_.substr(vpos);
    if (value.empty()) return fail(2023, NO_COLUMN, format("missing assignment for variable '%s'", word8_.c_str()));
    ScriptVariable* target = nullptr;
    // The name on the left is looked up for a plain assignment alone. In the arrow forms it is
    // stored as text and need not be declared in this script, so target stays null and the checks
    // against its type are skipped.
    if (op == Plain) {
        target = variable_named(word_);
        if (!target) return fail(2021, 0, format("Unknown variable '%s'", word8_.c_str()));
    }
    const std::uint32_t target_bit = target ? data_bit_of_kind(target->kind) : 0;
    const char* target_type = target ? type_name_of_kind(target->kind) : "None";
    const std::string v8 = to_utf8(value);
    const auto invalid = [&]() {
        return fail(2024, vpos, format("invalid assignment for variable '%s': \"%s\"", word8_.c_str(), v8.c_str()));
    };
    const auto mismatch = [&](const char* type) {
        return fail(2028, vpos, format("variable '%s' type '%s' is not the same as the assignment '%s' type '%s'",
                                       word8_.c_str(), target_type, v8.c_str(), type));
    };
    // Collects the right-hand side when it is a plain value, or an action in an arrow form. A
    // plain assignment wraps it in a set action, and an arrow form moves it into the argument. An
    // action assigned to a variable bypasses it through result_action.
    ScriptValue result_value;
    ScriptAction* result_action = nullptr;  // a whole action for a plain assignment
    if (value[0] == u'"') {
        const std::size_t close = closing_quote(t_, vpos);
        // The literal has to reach to the end of the line; text after the closing quote makes the
        // whole value invalid.
        if (close == std::u16string_view::npos || close + 1 != t_.size()) return invalid();
        std::string text;
        bool bad = false;
        if (!string_literal(t_.substr(vpos, close + 1 - vpos), text, vpos, bad)) return invalid();
        if (op == Plain && target_bit != SCRIPT_DATA_STRING) return mismatch("String");
        set_string_value(result_value, std::move(text));
    } else {
        const std::size_t paren_in_value = value.find(u'(');
        const std::size_t paren = paren_in_value == std::u16string_view::npos ? paren_in_value : vpos + paren_in_value;
        // What stands before the first '(' decides how the value is read: an action name, possibly
        // with "variable =" in front, or else a variable or constant. Without a parenthesis this
        // is the whole value.
        const std::u16string_view head = trim(value.substr(0, paren_in_value));
        if (head.empty()) return fail(2024, vpos, format("invalid assignment for variable '%s'", word8_.c_str()));
        std::u16string_view inner_name = head;
        ScriptVariable* inner_target = nullptr;
        const std::size_t eq = head.find(u'=');
        if (eq != std::u16string_view::npos) {
            inner_name = trim(head.substr(eq + 1));
            inner_target = variable_named(trim(head.substr(0, eq)));
        }
        const int type = lookup_action_name(inner_name);
        if (type >= 0) {
            const std::uint32_t result = Script_action_result_type(static_cast<std::uint32_t>(type));
            const bool is_call = type == t.call;
            const std::string n8 = to_utf8(inner_name);
            // For a plain assignment the result must have the target's type, except that a call is
            // accepted for any variable. In an arrow form there is no target to compare with, so
            // any action that returns something will do.
            if (op == Plain ? (!is_call && (result & 0x0F) != target_bit) : result == 0)
                return fail(2026, vpos, format("variable '%s' type '%s' is not the same as the action '%s' return type '%s'",
                                               word8_.c_str(), target_type, n8.c_str(), type_name_of_bits(result)));
            // Works out where the name ends in the line from the distance between the two views.
            // In "x = Name" the value starts at 4 and the name is 4 long, so this is 8, and a
            // missing parenthesis is reported at column 9.
            const std::size_t name_end = vpos + static_cast<std::size_t>(inner_name.data() - value.data()) + inner_name.size();
            ScriptAction* a = nullptr;
            if (!action_value(inner_name, type, name_end, paren, a)) return false;
            if (is_call) move_call_positionals(a);
            const bool inner = inner_target && data_bit_of_kind(inner_target->kind) == (result & 0x0F) && !is_call;
            if (op == Plain) {
                if (inner) {
                    // x = y = Name( ... ): x is set from Name, whose result y
                    // also receives.
                    a->assigned = inner_target;
                    ScriptAction* set = New_script_action();
                    if (!set) {
                        Free_script_action(a, 1);
                        return fail(2037, NO_COLUMN, "Memory allocation failed for an action, 112 bytes");
                    }
                    set->type = static_cast<std::uint32_t>(target_bit == SCRIPT_DATA_STRING   ? t.string_set
                                                           : target_bit == SCRIPT_DATA_NUMBER ? t.number_set
                                                                                              : t.boolean_set);
                    set->assigned = target;
                    // The outer set action gets its line number from append_action, but the nested
                    // one does not pass through there.
                    a->source_line = s_.line;
                    set_nested_value(set->values[0], a, result);
                    result_action = set;
                } else {
                    // With a single target no set action is needed: the action stores its own
                    // result in the variable.
                    a->assigned = target;
                    result_action = a;
                }
            } else {
                if (inner) a->assigned = inner_target;
                a->source_line = s_.line;
                set_nested_value(result_value, a, result);
            }
            if (result_action) {
                append_action(result_action);
                if (is_call) {
                    // "x = Call( ... )" may be followed by exchange lines just like a call
                    // standing alone. As there, this comes after the arguments were read.
                    s_.after_call = true;
                    s_.last_call = result_action;
                }
                return true;
            }
        } else {
            if (paren != std::u16string_view::npos) return invalid();
            // Looks up the whole text, including an inner '='. A chain such as "x = y = 5"
            // therefore finds no variable, is no number either, and ends as an invalid assignment:
            // chains need an action at their end.
            if (ScriptVariable* v = variable_named(head)) {
                if (op == Plain && v->kind != target->kind)
                    return fail(2027, vpos, format("variable '%s' type '%s' is not the same as the variable '%s' type '%s'",
                                                   word8_.c_str(), target_type, to_utf8(head).c_str(),
                                                   type_name_of_kind(v->kind)));
                set_variable_value(result_value, v);
            } else if (Equal_no_case(head, "TRUE") || Equal_no_case(head, "FALSE")) {
                if (op == Plain && target_bit != SCRIPT_DATA_BOOLEAN) return mismatch("Boolean");
                result_value.type = SCRIPT_VALUE_CONSTANT_BOOLEAN;
                result_value.boolean = Equal_no_case(head, "TRUE") ? 1 : 0;
            } else {
                Number number;
                if (!parse_number(head, number)) return invalid();
                if (op == Plain && target_bit != SCRIPT_DATA_NUMBER) return mismatch("Number");
                result_value.type = SCRIPT_VALUE_CONSTANT_NUMBER;
                result_value.number = number.value;
                result_value.number_flag = number.hex ? 1 : 0;
            }
        }
    }
    if (op == Plain) {
        ScriptAction* set = New_script_action();
        if (!set) {
            Clear_script_value(&result_value);
            return fail(2037, NO_COLUMN, "Memory allocation failed for an action, 112 bytes");
        }
        // One set action exists for each type. The checks above have made sure that the value has
        // the target's type, so the target alone picks the action.
        set->type = static_cast<std::uint32_t>(target_bit == SCRIPT_DATA_STRING   ? t.string_set
                                               : target_bit == SCRIPT_DATA_NUMBER ? t.number_set
                                                                                  : t.boolean_set);
        set->assigned = target;
        // Moves the value so that the set action becomes the one owner of its text; result_value
        // is empty afterwards.
        move_value(set->values[0], result_value);
        append_action(set);
        return true;
    }
    ScriptArgument* arg = New_script_argument();
    if (!arg || !s_.last_call) {
        delete arg;
        Clear_script_value(&result_value);
        return fail(2037, NO_COLUMN, "Memory allocation failed for a variable exchange, 128 bytes");
    }
    const std::string n8 = name_to_utf8(word_);
    Set_script_name(arg->name, n8.data(), n8.size());
    arg->exchange = op == Exchange ? 1 : 0;
    arg->positional = 0;
    move_value(arg->value, result_value);
    // New arguments go to the end of the call's list, behind the positional ones that were moved
    // there when the call itself was read, so the list keeps the order of the text.
    ScriptArgument** tail = &s_.last_call->arguments;
    while (*tail) tail = &(*tail)->next;
    *tail = arg;
    return true;
}

// Checks the characters of the line, splits off its first word and passes the line to one
// statement method. The order of the attempts matters: comments, then keywords, then action names,
// and last assignments, so a word that is both a keyword and an action is treated as the keyword.
bool Line::Compile() {
    // Non-printable characters, counted from the line's first column.
    const std::u16string_view whole(t_.data() - lead_, t_.size() + lead_);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const char16_t c = whole[i];
        // Below the blank only the tab passes. The last test looks at two units together, since
        // 0xBBEF alone is an ordinary character: the bytes EF BB BF read in pairs give 0xBBEF and
        // then a unit whose low byte is BF.
        const bool bad = (c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F || c == UTF16_BOM ||
                         c == UTF16_NONCHARACTER ||
                         (c == MISREAD_BOM && i + 1 < whole.size() && (whole[i + 1] & 0xFF) == 0xBF);
        if (bad) {
            // Reported directly and not through fail, because i already counts from the first
            // column and the leading white space would be added a second time.
            Report_compile_diagnostic(s_, 2013, true, static_cast<std::uint32_t>(i + 1),
                                      format("non-printable character (%#x) is not allowed, at column %u",
                                             static_cast<unsigned>(c), static_cast<unsigned>(i + 1)));
            return false;
        }
    }
    if (t_.substr(0, 2) == u"//" || t_.substr(0, 2) == u"--") return comment(t_.substr(2));
    // With a delimiter ruled out at the start, the first word below has at least one character.
    if (is_word_delimiter(t_[0]))
        return fail(2014, 0, format("invalid character '%s' at the beginning of the line", utf8_of_char(t_[0]).c_str()));
    word_end_ = 0;
    while (word_end_ < t_.size() && !is_word_delimiter(t_[word_end_])) ++word_end_;
    word_.assign(t_.substr(0, word_end_));
    word8_ = to_utf8(word_);
    // Kept out of the keyword table so that a comment does not end after-call mode. One character
    // after the word is dropped, whichever delimiter it is, and the rest is the text.
    if (Equal_no_case(word_, "Comment"))
        return comment(word_end_ < t_.size() ? t_.substr(word_end_ + 1) : std::u16string_view());
    struct Keyword {
        const char* name;
        bool ignore_case;
        int which;
    };
    // Parameter is the one keyword that must match in case; "parameter" in small letters goes on
    // to the action names and then to the assignments.
    static const Keyword keywords[] = {{"Script", true, 0},  {"Profile", true, 1}, {"String", true, 2},
                                       {"Number", true, 3},  {"Boolean", true, 4}, {"Activate", true, 5},
                                       {"Keypress_Key", true, 6}, {"Parameter", false, 7}};
    for (const Keyword& k : keywords) {
        if (!(k.ignore_case ? Equal_no_case(word_, k.name) : equal_exact(word_, k.name))) continue;
        // Every keyword statement but Comment ends after-Call mode.
        s_.after_call = false;
        s_.last_call = nullptr;
        switch (k.which) {
        case 0:
            return script_statement();
        case 1:
            return profile_statement();
        case 2:
            return variable_statement(SCRIPT_KIND_STRING_VARIABLE);
        case 3:
            return variable_statement(SCRIPT_KIND_NUMBER_VARIABLE);
        case 4:
            return variable_statement(SCRIPT_KIND_BOOLEAN_VARIABLE);
        case 5:
            return activate_statement();
        case 6:
            return keypress_key_statement();
        default:
            return parameter_statement();
        }
    }
    const int type = lookup_action_name(word_);
    if (type >= 0) return action_statement(type);
    return assignment_statement();
}

}  // namespace

// Frees the script that the state still holds. To keep a finished script, a caller detaches it
// first with Set_compiled_script and a null pointer.
ScriptCompileState::~ScriptCompileState() {
    if (script) Free_script(script, 1);
}

// Must run before the first line is compiled. It also makes a used state ready again: an unclaimed
// script is freed, and the flags and the last diagnostic are cleared. The name is cut to 260 units
// and stands at the front of each diagnostic.
bool Begin_script_compile(ScriptCompileState& s, std::u16string_view build_name) {
    s.script_seen = false;
    s.statement_seen = false;
    s.after_call = false;
    s.last_call = nullptr;
    s.last_code = 0;
    s.last_text.clear();
    s.last_line = 0;
    s.last_column = 0;
    s.depth = 0;
    if (s.script) Free_script(s.script, 1);
    s.script = New_script();
    s.line = 0;
    s.build_name.assign(build_name.substr(0, 260));
    reset_tails(s);
    if (!s.script) {
        Report_compile_diagnostic(s, 2037, false, 0, "Memory allocation failed for a script, 152 bytes");
        return false;
    }
    return true;
}

// Compiles one line and returns whether it was accepted; the caller may go on after a false to
// collect further errors. The line number rises first, for rejected lines too, so it keeps in step
// with the file. The last diagnostic is cleared, so what is there afterwards belongs to this line.
bool Compile_script_text_line(ScriptCompileState& s, std::u16string_view raw) {
    ++s.line;
    s.last_code = 0;
    s.last_text.clear();
    s.last_line = 0;
    s.last_column = 0;
    if (!s.script) {
        Report_compile_diagnostic(s, 2037, false, 0, "Memory allocation failed for a script, 152 bytes");
        return false;
    }
    while (!raw.empty() && (raw.back() == u'\n' || raw.back() == u'\r')) raw.remove_suffix(1);
    // Measured without the line ending but with all white space, before trimming. The message
    // leaves out the line's text, which would be too long and is not yet stored in line_text.
    if (raw.size() > SCRIPT_TEXT_LINE_MAX) {
        Report_compile_diagnostic(s, 2001, false, 0,
                                  format("text line is too many characters; limit is %u",
                                         static_cast<unsigned>(SCRIPT_TEXT_LINE_MAX)));
        return false;
    }
    const std::u16string_view body = trim_statement_end(raw);
    const std::u16string_view text = trim_leading(body);
    if (text.empty()) {
        // A blank line becomes an action as well, which keeps the layout of the text in the
        // script. It does not end after-call mode, so blank lines may stand among the exchange
        // lines of a call.
        ScriptAction* a = New_script_action();
        if (!a) {
            Report_compile_diagnostic(s, 2037, false, 0, "Memory allocation failed for an action, 112 bytes");
            return false;
        }
        a->type = static_cast<std::uint32_t>(types().blank_line);
        a->source_line = s.line;
        append_at(s.action_tail, a);
        return true;
    }
    // Stored before the compile starts because Report_compile_diagnostic appends it to its
    // messages.
    s.line_text.assign(text);
    // The difference in length is the number of leading characters removed: for "    Label:a" it
    // is 11 - 7 = 4. They still precede the text in the buffer of raw, as Line requires.
    Line line(s, text, body.size() - text.size());
    return line.Compile();
}

// Lends the script; the state goes on owning it and frees it at the next Begin_script_compile or
// on destruction.
ScriptRecord* Get_compiled_script(const ScriptCompileState& s) { return s.script; }

// Replaces the pointer without freeing the script that was there, so the caller must have taken it
// over first. With null it releases the state's claim; with a script the state becomes its owner,
// and further lines are added at the ends of its lists.
void Set_compiled_script(ScriptCompileState& s, ScriptRecord* script) {
    s.script = script;
    reset_tails(s);
}

void Discard_compiled_script(ScriptCompileState& s) {
    if (s.script) Free_script(s.script, 1);
    s.script = nullptr;
    reset_tails(s);
}

std::uint32_t Get_last_diagnostic_code(const ScriptCompileState& s) { return s.last_code; }
const std::u16string& Get_last_diagnostic_text(const ScriptCompileState& s) { return s.last_text; }

void Set_last_diagnostic_text(ScriptCompileState& s, std::u16string_view text) {
    s.last_text.assign(text);
    cut_diagnostic(s.last_text);
}

// Adds nothing when the last line gave no text, so it can be called after each line without a
// check.
void Append_compile_diagnostic(const ScriptCompileState& s, std::vector<CompileDiagnostic>& list) {
    if (s.last_text.empty()) return;
    list.push_back(CompileDiagnostic{s.last_code, s.last_line, s.last_column, s.last_text});
}

void Report_compile_diagnostic(ScriptCompileState& s, std::uint32_t code, bool with_line, std::uint32_t column,
                               const std::string& message) {
    std::u16string m = to_wide(message);
    // The message is cut before it is put together and the whole once more at the end, so a long
    // message or line text cannot push the result over the limit.
    cut_diagnostic(m);
    if (with_line && m.size() < 998) m += u": ";
    std::u16string text = s.build_name;
    text += to_wide(format("(%u) : %s QV%u: ", s.line, code >= 2000 ? "error" : "warning", code));
    text += m;
    if (with_line) text += s.line_text;
    cut_diagnostic(text);
    s.last_text = std::move(text);
    s.last_code = code;
    s.last_line = s.line;
    s.last_column = column;
    // Ends after-call mode, so that exchange lines below a failed statement are not added to an
    // older call. Warnings do this too, which is why a call sets these fields after its arguments
    // have been read.
    s.after_call = false;
    s.last_call = nullptr;
}

// ---- Reading script-text files

ScriptTextReader::~ScriptTextReader() { Close(); }

void ScriptTextReader::Close() {
    // The file goes first, then the bytes: a stream opened by fmemopen reads straight from bytes_,
    // which must stay in place until the stream is closed. Calling this on a closed reader does no
    // harm.
    if (file_) std::fclose(file_);
    file_ = nullptr;
    bytes_.clear();
}

// Chooses the encoding from the first three bytes and leaves the stream at the first character of
// text. On failure it closes the reader, so the callers need not.
bool ScriptTextReader::start(ScriptCompileState& s) {
    unsigned char head[3];
    const std::size_t got = std::fread(head, 1, 3, file_);
    // Fewer than three bytes are refused, because the marks below could not be compared in full.
    if (got < 3) {
        Report_compile_diagnostic(s, 2034, false, 0, format("File is too small; bytes: %u.", static_cast<unsigned>(got)));
        Close();
        return false;
    }
    if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        // No seek is needed, as the three bytes just read are the whole mark.
        encoding_ = ScriptTextEncoding::Utf8;
        return true;
    }
    if (head[0] == 0xFF && head[1] == 0xFE) {
        encoding_ = ScriptTextEncoding::Utf16;
        // This mark has two bytes, so the third one read already belongs to the first character
        // and must be read again.
        std::fseek(file_, 2, SEEK_SET);
        return true;
    }
    if (head[0] == 0xFE && head[1] == 0xFF) {
        Report_compile_diagnostic(s, 2035, false, 0, "File encoding not supported: Unicode big endian.");
        Close();
        return false;
    }
    // Without a mark each byte becomes the character of the same number. The seek gives back the
    // three bytes, which are text here.
    encoding_ = ScriptTextEncoding::SingleByte;
    std::fseek(file_, 0, SEEK_SET);
    return true;
}

bool ScriptTextReader::Open_script_text(ScriptCompileState& s, const std::u16string& path) {
    // A reader can be opened again: whatever it had open is closed first, and a failed open leaves
    // it closed.
    Close();
    // Never a FIFO or a device: the open would wait, or the read never end.
    file_ = OpenRegularFile(to_utf8(path), 0);
    if (!file_) {
        Report_compile_diagnostic(s, 2033, false, 0,
                                  format("Could not open file, error: %#x.", static_cast<unsigned>(LastFileError())));
        return false;
    }
    return start(s);
}

bool ScriptTextReader::Open_script_bytes(ScriptCompileState& s, std::string_view bytes) {
    Close();
    if (bytes.size() < 3) {
        Report_compile_diagnostic(s, 2034, false, 0,
                                  format("File is too small; bytes: %u.", static_cast<unsigned>(bytes.size())));
        return false;
    }
    // Copies the bytes, so the caller's buffer need not outlive this call. The copy must not
    // change while the stream is open, because the stream points into it.
    bytes_.assign(bytes);
    file_ = fmemopen(bytes_.data(), bytes_.size(), "rb");
    if (!file_) {
        Report_compile_diagnostic(s, 2033, false, 0, format("Could not open file, error: %#x.", static_cast<unsigned>(errno)));
        return false;
    }
    return start(s);
}

// Gives the next line without its ending, or false at the end of the text. A last line without a
// line feed still counts, while a line feed at the very end does not produce one more empty line.
bool ScriptTextReader::Read_script_text_line(std::u16string& line) {
    line.clear();
    if (!file_) return false;
    // Keep one unit more than a line may have, so an over-long line is
    // still refused, without holding the rest of it.
    constexpr std::size_t keep = SCRIPT_TEXT_LINE_MAX + 1;
    // Separates an empty line, where at least the line feed was read, from the end of the file,
    // where nothing was.
    bool any = false;
    int c;
    switch (encoding_) {
    case ScriptTextEncoding::SingleByte:
        // getc_unlocked takes no lock on the stream, so a reader must not be used by two threads
        // at once.
        while ((c = getc_unlocked(file_)) != EOF) {
            any = true;
            if (c == '\n') break;
            if (line.size() < keep) line.push_back(static_cast<char16_t>(c));
        }
        break;
    case ScriptTextEncoding::Utf8: {
        std::string bytes;
        while ((c = getc_unlocked(file_)) != EOF) {
            any = true;
            if (c == '\n') break;
            // A UTF-16 unit needs at most three bytes of UTF-8, so four times the limit holds any
            // line that could still be accepted. The bytes are converted together at the end of
            // the line, since a character may span several of them.
            if (bytes.size() < keep * 4) bytes.push_back(static_cast<char>(c));
        }
        line = to_wide(bytes);
        break;
    }
    case ScriptTextEncoding::Utf16:
        for (;;) {
            const int lo = getc_unlocked(file_);
            if (lo == EOF) break;
            const int hi = getc_unlocked(file_);
            if (hi == EOF) break;  // a stray last byte is no character
            any = true;
            // The low byte comes first: 0x41 then 0x00 gives the letter A. The line feed is
            // compared as a full unit, because a single byte 0x0A may be half of another
            // character.
            const char16_t unit = static_cast<char16_t>(lo | (hi << 8));
            if (unit == u'\n') break;
            if (line.size() < keep) line.push_back(unit);
        }
        break;
    }
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    // A UTF-8 line of plain ASCII can hold up to four times the limit at this point. Cut to one
    // unit over it, the line is still refused as too long by Compile_script_text_line.
    if (line.size() > keep) line.resize(keep);
    return any;
}

// ---- Whole files

namespace {

// Compiles the lines of an opened reader and then validates the script as a whole. A failing line
// does not stop the loop, so one run lists the errors of the entire text, but validation is left
// out in that case. The script returned belongs to the caller, and null means that the diagnostics
// tell why.
ScriptRecord* compile_opened(ScriptCompileState& s, ScriptTextReader& reader, std::u16string_view path,
                             std::vector<CompileDiagnostic>& diagnostics) {
    bool failed = false;
    std::u16string line;
    while (reader.Read_script_text_line(line)) {
        if (!Compile_script_text_line(s, line)) failed = true;
        Append_compile_diagnostic(s, diagnostics);
    }
    reader.Close();
    if (failed) {
        Discard_compiled_script(s);
        return nullptr;
    }
    ScriptRecord* script = s.script;
    // Takes the script away from the state, whose destructor would otherwise free it. From here on
    // this function must free or return it.
    Set_compiled_script(s, nullptr);
    // Names the script and path being built for the duration of the check. It is cleared again
    // below before the script can be freed, so no pointer to a freed script is left in it.
    Set_validation_build_context(script, path);
    std::u16string messages;
    ScriptMessageTarget target;
    target.buffer = &messages;
    target.capacity = SCRIPT_DIAGNOSTIC_TEXT_MAX;
    const bool valid = Validate_script(script, target);
    Set_last_diagnostic_text(s, messages);
    // Copies the validator's result into the state, so that it joins the list in the same way as a
    // line's diagnostic. Validation knows no column, hence the 0. If it wrote no messages, nothing
    // is added.
    s.last_code = target.last_code;
    s.last_line = target.last_line;
    s.last_column = 0;
    Append_compile_diagnostic(s, diagnostics);
    Set_validation_build_context(nullptr, u"");
    if (!valid) {
        Free_script(script, 1);
        return nullptr;
    }
    return script;
}

// Takes what follows the last slash of either kind, so "dir\sub/a.txt" gives "a.txt". A path
// without one is returned whole, and a path ending in one gives an empty name.
std::u16string file_name_of(std::u16string_view path) {
    const std::size_t cut = path.find_last_of(u"\\/");
    return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

// Compiles a file from disk. The diagnostics carry just its file name, while the validation gets
// the full path. Diagnostics are added to the list, which is not cleared first. On success the
// caller owns the script.
ScriptRecord* Compile_script_text_file(const std::u16string& path, std::vector<CompileDiagnostic>& diagnostics) {
    ScriptCompileState s;
    if (!Begin_script_compile(s, file_name_of(path))) {
        Append_compile_diagnostic(s, diagnostics);
        return nullptr;
    }
    ScriptTextReader reader;
    if (!reader.Open_script_text(s, path)) {
        Append_compile_diagnostic(s, diagnostics);
        Discard_compiled_script(s);
        return nullptr;
    }
    return compile_opened(s, reader, path, diagnostics);
}

// Does the same for text already in memory, with build_name in the place of the path. The bytes go
// through the same detection of the encoding as a file, so a mark at their start is honoured, and
// fewer than three bytes are refused.
ScriptRecord* Compile_script_text_bytes(std::string_view bytes, std::u16string_view build_name,
                                        std::vector<CompileDiagnostic>& diagnostics) {
    ScriptCompileState s;
    if (!Begin_script_compile(s, file_name_of(build_name))) {
        Append_compile_diagnostic(s, diagnostics);
        return nullptr;
    }
    ScriptTextReader reader;
    if (!reader.Open_script_bytes(s, bytes)) {
        Append_compile_diagnostic(s, diagnostics);
        Discard_compiled_script(s);
        return nullptr;
    }
    return compile_opened(s, reader, build_name, diagnostics);
}
