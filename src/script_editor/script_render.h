#pragma once
// Texts of scripts, actions, values, optional arguments, variables and
// parameters: the one-line action text that the script-text writer writes,
// its display variant for the editors' list boxes, and the expanded lines of
// the action list. List boxes are reached through ScriptListSink, so the
// renderer runs (and is tested) without a window.
//
// Texts of scripts are UTF-8; every text here is UTF-16. Bytes that are not
// valid UTF-8 (a string constant may hold any byte but 0) are shown and
// written as a backslash and two hexadecimal digits, which the compiler
// reads back as that byte.

#include "script/script_model.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// What a list line stands for, so that an editor maps a selected line back
// to its record.
enum class ScriptListItemKind { None, Action, Value, Argument, Variable, Parameter, Script };
struct ScriptListItem {
    ScriptListItemKind kind = ScriptListItemKind::None;
    const void* record = nullptr;
};

// A list box, as the renderer sees it.
class ScriptListSink {
public:
    virtual ~ScriptListSink() = default;
    // Adds a line at the end; returns its index.
    virtual int Add_line(const std::u16string& line, const ScriptListItem& item) = 0;
    virtual int Line_count() const = 0;
    virtual const std::u16string& Line(int index) const = 0;
    // Width of a text and of an average character in the list's font, in
    // pixels, and the list's horizontal extent.
    virtual int Text_width(const std::u16string& text) const = 0;
    virtual int Average_character_width() const = 0;
    virtual void Set_horizontal_extent(int pixels) = 0;
};

// An escaped constant text: 4,299 bytes escaped three characters each.
constexpr std::size_t SCRIPT_ESCAPED_TEXT_MAX = 12897;
// The longest compact line shown in a list box.
constexpr std::size_t SCRIPT_LIST_LINE_MAX = 5000;
// The value text of a compact optional-argument line.
constexpr std::size_t SCRIPT_OPTIONAL_VALUE_MAX = 199;
constexpr std::size_t SCRIPT_UNLIMITED = static_cast<std::size_t>(-1);

// Control bytes (0x00-0x1F, 0x7F) and bytes outside valid UTF-8 become "\XX";
// a double quote is doubled when asked; a backslash is doubled unless
// single_backslash. `keep_tabs` leaves tabs as they are (comment lines),
// `line_safe` also escapes the characters a script-text line may not hold
// (U+FEFF, U+FFFE, U+BBEF before a character whose low byte is 0xBF). The
// result is cut at `limit` characters.
std::u16string Script_escape_text(const std::string& text, bool double_quotes, bool single_backslash,
                                  bool keep_tabs = false, bool line_safe = true,
                                  std::size_t limit = SCRIPT_ESCAPED_TEXT_MAX);

// The texts of a value and of an action; with `display` the list-box
// variant. Longer than capacity: cut and ended with "...".
std::u16string Render_value_text(const ScriptValue* value, std::size_t capacity, bool display);
std::u16string Render_action_text(const ScriptAction* action, std::size_t capacity, bool display);

// Adds a line to the sink, or appends it to the buffer within its capacity
// (then returns -1).
int Script_list_add_line(ScriptListSink* sink, std::u16string* buffer, std::size_t capacity,
                         const std::u16string& line, const ScriptListItem& item = {});

// Adds one action as its compact line (with a list: the display variant) or
// its expanded lines; in a buffer, lines after the first start with CR LF.
// Returns the list index of the first line (-1 for a buffer).
int Render_action_line(const ScriptAction* action, const std::u16string& label, int indentation, bool expanded,
                       ScriptListSink* sink, std::u16string* buffer, std::size_t capacity);
// The expanded lines of one value (label "p.N") and of one optional
// argument of a Call.
int Render_value_line(const ScriptValue* value, const char* argument_name, const std::u16string& label,
                      int indentation, ScriptListSink* sink);
int Render_optional_argument_line(const ScriptArgument* argument, const std::u16string& label, int indentation,
                                  bool expanded, ScriptListSink* sink, std::u16string* buffer,
                                  std::size_t capacity);

int Render_variable_line(const ScriptVariable* variable, const std::u16string& label, int indentation,
                         ScriptListSink* sink, std::u16string* buffer, std::size_t capacity, bool show_persistent);
int Render_parameter_line(const ScriptParameter* parameter, int number, ScriptListSink* sink);
int Render_script_line(int indentation, const std::u16string& label, const ScriptRecord* script,
                       ScriptListSink* sink);
void Script_list_set_extent(ScriptListSink* sink);

// The label of the first action that uses the variable ("7.2.1": value 1 of
// the action nested in value 2 of action 7), or none.
std::optional<std::string> Find_variable_use_line(const ScriptRecord* script, const ScriptVariable* variable);

// The indentation of every action of a list by the block rule of the text
// writer, one entry per action in order.
class ScriptIndenter {
public:
    // The indentation (in levels) of the next action.
    int Next(const ScriptAction* action);

private:
    static constexpr int SLOTS = 31;  // levels above 30 share the last slot
    int level_ = 1;
    int base_ = 1;
    int switch_depth_ = 0;
    std::uint32_t kinds_[SLOTS] = {};
};
