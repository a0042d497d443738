// The key script's reader and the player that walks it (see key_player.h).
#include "platform/ui/key_player.h"

#include "platform/files.h"

#include <QKeySequence>
#include <QString>

#include <cstdlib>
#include <sstream>

namespace {

// Qt's key code of a modifier named alone ("Shift", "Ctrl", "Alt"), which a
// key sequence cannot name; 0 for any other name.
int lone_modifier_key(const std::string& name) {
    if (name == "Shift") return Qt::Key_Shift;
    if (name == "Ctrl") return Qt::Key_Control;
    if (name == "Alt") return Qt::Key_Alt;
    return 0;
}

// Carriage returns count as blanks, so a script with CR LF line ends reads like one with LF:
// getline leaves the CR at the end of the line.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A decimal count of 1 to `limit`; false for anything else.
bool parse_count(const std::string& text, unsigned long limit, unsigned long* value) {
    // Nine digits are at most 999999999, which fits a 32-bit unsigned long, so strtoul cannot
    // overflow. Longer texts are refused even if they are mostly leading zeros.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    *value = std::strtoul(text.c_str(), nullptr, 10);
    // The value is already stored when the range is tested, so callers must not use it after a
    // false.
    return *value >= 1 && *value <= limit;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa", as the search goes on behind
// the match. Rows are searched one by one, so a text that runs over a row's end is not found.
int occurrences(const std::vector<std::string>& rows, const std::string& text) {
    // An empty text would match at the same place forever, since the search would move on by 0
    // characters.
    if (text.empty()) return 0;
    int found = 0;
    for (const std::string& row : rows)
        for (std::size_t at = row.find(text); at != std::string::npos; at = row.find(text, at + text.size())) ++found;
    return found;
}

// Cuts spaces and no other blanks; a row of nothing but spaces becomes empty and shows in the
// transcript as a bare "| ".
std::string without_trailing_blanks(const std::string& row) {
    const std::size_t last = row.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : row.substr(0, last + 1);
}

// Pixels and cells a pointer step may name; a window is never larger.
constexpr unsigned long POINTER_COORDINATE_LIMIT = 100000;
// A wheel turn of at most this many notches in one step.
constexpr int WHEEL_DELTA_LIMIT = 120 * 100;

// Whitespace-separated words.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// A coordinate of 0 to the limit.
bool parse_coordinate(const std::string& text, int* value) {
    // Zero is handled apart because parse_count begins at 1. Other spellings of it, such as "00",
    // are refused.
    if (text == "0") {
        *value = 0;
        return true;
    }
    unsigned long v = 0;
    if (!parse_count(text, POINTER_COORDINATE_LIMIT, &v)) return false;
    *value = static_cast<int>(v);
    return true;
}

// "[px] A B" (and "A2 B2" for a drag) into the action; false when malformed.
bool parse_place(std::vector<std::string> words, bool two_points, KeyScriptStep::PointerAction* action) {
    // The words are taken by value so that the "px" mark can be removed here; what remains must
    // then be exactly two or four numbers.
    action->pixels = !words.empty() && words[0] == "px";
    if (action->pixels) words.erase(words.begin());
    if (words.size() != (two_points ? 4u : 2u)) return false;
    int values[4] = {};
    for (std::size_t i = 0; i < words.size(); ++i)
        if (!parse_coordinate(words[i], &values[i])) return false;
    // Cells are written row first, pixels x first.
    const bool swap = !action->pixels;
    // "click 5 10" means row 5, column 10 and gives x = 10, y = 5, while "click px 5 10" gives x =
    // 5, y = 10. The swap lets the rest of the code treat x as horizontal in both units.
    action->x = swap ? values[1] : values[0];
    action->y = swap ? values[0] : values[1];
    if (two_points) {
        action->x2 = swap ? values[3] : values[2];
        action->y2 = swap ? values[2] : values[3];
    }
    return true;
}

bool parse_wheel_delta(const std::string& text, int* delta) {
    // The sign is taken off before parse_count, which accepts digits only: "-120" is read as 120
    // and negated. A lone "-" leaves an empty text and fails, and so does 0.
    const bool negative = !text.empty() && text[0] == '-';
    unsigned long v = 0;
    if (!parse_count(negative ? text.substr(1) : text, WHEEL_DELTA_LIMIT, &v)) return false;
    *delta = negative ? -static_cast<int>(v) : static_cast<int>(v);
    return true;
}

// A key named as Qt's key sequences name it, or a modifier alone.
bool parse_key_name(const std::string& name, int* qt_key, unsigned* modifiers) {
    // Must come before the key sequence below, which has no way to name a modifier alone. The
    // modifier is reported as the key itself, with no modifiers held.
    if (lone_modifier_key(name) != 0) {
        // A modifier pressed and released alone (a sticky-key latch).
        *qt_key = lone_modifier_key(name);
        *modifiers = 0;
        return true;
    }
    const QKeySequence sequence = QKeySequence::fromString(QString::fromStdString(name), QKeySequence::PortableText);
    // The count is tested before sequence[0] is read, so a name that yields no key is not indexed.
    // A name of several strokes, such as "Ctrl+K, Ctrl+C", is refused because a step plays one
    // key.
    if (name.empty() || sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown) return false;
    *qt_key = static_cast<int>(sequence[0].key());
    *modifiers = static_cast<unsigned>(sequence[0].keyboardModifiers().toInt());
    return true;
}

// Template and control ids of dialog steps.
constexpr unsigned long DIALOG_ID_LIMIT = 65535;

// "ID" or "ID CONTROL" at the front of `words`; false when malformed.
bool parse_dialog_ids(const std::vector<std::string>& words, bool with_control, KeyScriptStep* step) {
    unsigned long dialog = 0;
    unsigned long control = 0;
    // Template 0 is the last message box.
    if (words.size() < (with_control ? 2u : 1u)) return false;
    // "0" is let through by name because parse_count refuses it; `dialog` then keeps its 0. A
    // control id has no such exception and must be 1 or more.
    if (words[0] != "0" && !parse_count(words[0], DIALOG_ID_LIMIT, &dialog)) return false;
    if (with_control && !parse_count(words[1], DIALOG_ID_LIMIT, &control)) return false;
    // The step is written after both ids have passed. Without a control the step's control becomes
    // 0, which read_dialog_step may replace for a button named by number.
    step->dialog = static_cast<int>(dialog);
    step->control = static_cast<int>(control);
    return true;
}

// What follows the first `count` words of `text`, trimmed.
std::string after_words(const std::string& text, int count) {
    // Moves `at` to the blank behind each skipped word. For "120 5 New York" and a count of 2 it
    // stops at 3, then at 5, and the rest is "New York" with its inner blanks kept. If nothing
    // follows the words the result is empty, which callers report as a missing text.
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        at = text.find_first_not_of(' ', at);
        if (at == std::string::npos) return {};
        at = text.find(' ', at);
        if (at == std::string::npos) return {};
    }
    return trimmed(text.substr(at));
}

// Used both for the "screen" step and when a wait runs out, so a failed run shows the rows it was
// waiting on in the same form.
void write_screen(const std::vector<std::string>& rows, KeyPlayerSink& sink) {
    sink.Transcript("screen:");
    for (const std::string& row : rows) sink.Transcript("| " + without_trailing_blanks(row));
}

// ---- the script's step words, by group

// What a group's reader made of a line: not one of its words, a step, or a
// malformed line (the reason in `why`).
enum class StepRead { not_this_group, read, malformed };

// Lets a reader store the reason and leave in one return statement. ParseKeyScript puts the line
// number in front of it.
StepRead malformed(std::string* why, std::string reason) {
    *why = std::move(reason);
    return StepRead::malformed;
}

// Waits for the host, the screen, the program or the time.
StepRead read_wait_step(const std::string& command, const std::string& argument, KeyScriptStep& step,
                        std::string* why) {
    // The chain runs from exact words to not_this_group. That result tells ParseKeyScript to try
    // the next reader, whereas malformed ends the parse, so a known word with a bad argument must
    // not fall through to the end.
    if (command == "wait-connected" || command == "wait-disconnected") {
        if (!argument.empty()) return malformed(why, "\"" + command + "\" takes nothing after it");
        step.kind = command == "wait-disconnected" ? KeyScriptStep::wait_disconnected : KeyScriptStep::wait_connected;
    } else if (command == "wait-quiet") {
        unsigned long ms = 0;
        // The top value is one below the default limit, because a wait as long as its own limit
        // would have no room left to succeed in.
        if (!parse_count(argument, KEY_SCRIPT_WAIT_LIMIT_MS - 1, &ms))
            return malformed(why, "wait-quiet needs milliseconds below the wait limit");
        step.kind = KeyScriptStep::wait_quiet;
        step.quiet_ms = static_cast<DWORD>(ms);
    } else if (command == "wait-text") {
        if (argument.empty()) return malformed(why, "wait-text needs a text");
        step.kind = KeyScriptStep::wait_text;
        step.text = argument;
    } else if (command == "wait-painted") {
        if (!argument.empty()) return malformed(why, "\"wait-painted\" takes nothing after it");
        step.kind = KeyScriptStep::wait_painted;
    } else if (command == "wait-title") {
        if (argument.empty()) return malformed(why, "wait-title needs a text");
        step.kind = KeyScriptStep::wait_title;
        step.text = argument;
    } else if (command == "wait-notice") {
        if (argument.empty()) return malformed(why, "wait-notice needs a text");
        step.kind = KeyScriptStep::wait_notice;
        step.text = argument;
    } else if (command == "wait-file") {
        if (argument.empty()) return malformed(why, "wait-file needs a path");
        step.kind = KeyScriptStep::wait_file;
        step.text = argument;
    } else if (command == "wait-count") {
        // "wait-count 3 ready" becomes a wait_text step with count 3 and text "ready". The
        // argument arrives trimmed, so once a blank is found there is a text behind it and no
        // separate test for an empty one is needed.
        const std::size_t gap = argument.find(' ');
        unsigned long count = 0;
        if (gap == std::string::npos || !parse_count(argument.substr(0, gap), 1000, &count))
            return malformed(why, "wait-count needs a count of 1 to 1000 and a text");
        step.kind = KeyScriptStep::wait_text;
        step.count = static_cast<int>(count);
        step.text = trimmed(argument.substr(gap + 1));
    } else if (command == "pause") {
        unsigned long ms = 0;
        if (!parse_count(argument, KEY_SCRIPT_WAIT_LIMIT_MS - 1, &ms))
            return malformed(why, "pause needs milliseconds below the wait limit");
        step.kind = KeyScriptStep::pause;
        // A pause shares quiet_ms with wait-quiet, but wait_met measures it from the start of the
        // wait alone, whatever the screen does.
        step.quiet_ms = static_cast<DWORD>(ms);
    } else if (command == "settle" || command == "wait-highlight" || command == "wait-no-highlight" ||
               command == "wait-popup-menu") {
        if (!argument.empty()) return malformed(why, "\"" + command + "\" takes nothing after it");
        step.kind = command == "settle"              ? KeyScriptStep::settle
                    : command == "wait-highlight"    ? KeyScriptStep::wait_highlight
                    : command == "wait-popup-menu"   ? KeyScriptStep::wait_popup_menu
                                                     : KeyScriptStep::wait_no_highlight;
    } else {
        return StepRead::not_this_group;
    }
    return StepRead::read;
}

// Keys, texts, menu commands, box and file answers, the clipboard, notices
// and the on-screen keyboard.
StepRead read_input_step(const std::string& command, const std::string& argument, KeyScriptStep& step,
                         std::string* why) {
    if (command == "command") {
        unsigned long id = 0;
        if (!parse_count(argument, 65535, &id)) return malformed(why, "command needs an id of 1 to 65535");
        step.kind = KeyScriptStep::send_command;
        // `count` carries a different number for each kind of step: here the command id, below the
        // box answer or the notice number, and for wait_text the matches wanted. Tick reads it
        // according to the kind.
        step.count = static_cast<int>(id);
    } else if (command == "answer") {
        if (argument != "yes" && argument != "no" && argument != "ok")
            return malformed(why, "answer needs yes, no or ok");
        step.kind = KeyScriptStep::answer_boxes;
        step.count = argument == "yes" ? 6 : argument == "no" ? 7 : 1;  // IDYES, IDNO, IDOK
    } else if (command == "answer-file") {
        // Unlike most steps with a text, this one accepts none; the empty text is handed on to
        // AnswerFileDialogs as it is. "clipboard" does the same.
        step.kind = KeyScriptStep::answer_files;
        step.text = argument;
    } else if (command == "key") {
        // Fills the key and the modifiers together: "Ctrl+C" gives Key_C with the Control
        // modifier. The text a key produces is worked out later, when Tick plays it.
        if (!parse_key_name(argument, &step.qt_key, &step.modifiers))
            return malformed(why, "no such key \"" + argument + "\"");
        step.kind = KeyScriptStep::press_key;
    } else if (command == "clipboard") {
        step.kind = KeyScriptStep::set_clipboard;
        step.text = argument;
    } else if (command == "notice") {
        unsigned long number = 0;
        if (!parse_count(argument, 64, &number)) return malformed(why, "notice needs a number of 1 to 64");
        step.kind = KeyScriptStep::show_notice;
        step.count = static_cast<int>(number);
    } else if (command == "keyboard-tap" || command == "keyboard-picture") {
        if (argument.empty())
            return malformed(why, command + (command == "keyboard-tap" ? " needs a key's label" : " needs a file"));
        step.kind = command == "keyboard-tap" ? KeyScriptStep::keyboard_tap : KeyScriptStep::keyboard_picture;
        step.text = argument;
    } else if (command == "text") {
        if (argument.empty()) return malformed(why, "text needs something to type");
        step.kind = KeyScriptStep::type_text;
        step.text = argument;
    } else {
        return StepRead::not_this_group;
    }
    return StepRead::read;
}

// What the transcript is shown (the screen, the menu, a picture, the view,
// a configuration file) and the window's own size and closing.
StepRead read_view_step(const std::string& command, const std::string& argument, KeyScriptStep& step,
                        std::string* why) {
    if (command == "screen" || command == "menu" || command == "close-window") {
        if (!argument.empty()) return malformed(why, "\"" + command + "\" takes nothing after it");
        step.kind = command == "screen" ? KeyScriptStep::show_screen
                    : command == "menu" ? KeyScriptStep::show_menu
                                        : KeyScriptStep::close_window;
    } else if (command == "config-file") {
        // Both kinds of slash are refused, so the step names a file and cannot name a path into
        // another folder.
        if (argument.empty() || argument.find_first_of("/\\") != std::string::npos)
            return malformed(why, "config-file needs a file name");
        step.kind = KeyScriptStep::show_config_file;
        step.text = argument;
    } else if (command == "picture") {
        if (argument.empty()) return malformed(why, "picture needs a file");
        step.kind = KeyScriptStep::picture;
        step.text = argument;
    } else if (command == "resize") {
        const std::vector<std::string> words = words_of(argument);
        unsigned long width = 0;
        unsigned long height = 0;
        if (words.size() != 2 || !parse_count(words[0], POINTER_COORDINATE_LIMIT, &width) ||
            !parse_count(words[1], POINTER_COORDINATE_LIMIT, &height))
            return malformed(why, "resize needs a width and a height in pixels");
        step.kind = KeyScriptStep::resize_window;
        // The size travels in the pointer's x and y, which Tick hands to ResizeWindow as width and
        // height. Since parse_count starts at 1, neither can be 0.
        step.pointer.x = static_cast<int>(width);
        step.pointer.y = static_cast<int>(height);
    } else if (command == "where") {
        if (!argument.empty()) return malformed(why, "\"where\" takes nothing after it");
        step.kind = KeyScriptStep::show_where;
    } else {
        return StepRead::not_this_group;
    }
    return StepRead::read;
}

// Dialogs by template id: waits, their controls worked and their pictures.
StepRead read_dialog_step(const std::string& command, const std::string& argument, KeyScriptStep& step,
                          std::string* why) {
    if (command == "wait-dialog" || command == "wait-no-dialog") {
        // Exactly one word is required; parse_dialog_ids alone would accept further words and
        // ignore them.
        if (words_of(argument).size() != 1 || !parse_dialog_ids(words_of(argument), false, &step))
            return malformed(why, command + " needs a template id");
        step.kind = command == "wait-dialog" ? KeyScriptStep::wait_dialog : KeyScriptStep::wait_no_dialog;
    } else if (command == "choose") {
        // The text is stored before the ids are checked. That is harmless because ParseKeyScript
        // drops the whole step when the line is malformed.
        step.text = after_words(argument, 2);
        if (!parse_dialog_ids(words_of(argument), true, &step) || step.text.empty())
            return malformed(why, "choose needs a template id, a control id and an item's text");
        step.kind = KeyScriptStep::dialog_choose;
    } else if (command == "press" || command == "press-later") {
        const std::vector<std::string> words = words_of(argument);
        if (!parse_dialog_ids(words, false, &step) || words.size() < 2)
            return malformed(why, "press needs a template id and a button's id or text");
        unsigned long control = 0;
        // A single number is a control id: "press 120 5" sets control 5 and leaves the text empty.
        // Anything else is a button's text, so "press 120 Save all" keeps control 0 and the text
        // "Save all", as does a lone word that is not a number.
        if (words.size() == 2 && parse_count(words[1], DIALOG_ID_LIMIT, &control))
            step.control = static_cast<int>(control);
        else
            step.text = after_words(argument, 1);
        step.kind = command == "press" ? KeyScriptStep::dialog_press : KeyScriptStep::dialog_press_later;
    } else if (command == "dialog-key") {
        // The key name is what follows both ids, so "dialog-key 120 5 Ctrl+A" gives "Ctrl+A". A
        // missing name is empty, and parse_key_name refuses it.
        const std::string name = after_words(argument, 2);
        if (!parse_dialog_ids(words_of(argument), true, &step) || !parse_key_name(name, &step.qt_key, &step.modifiers))
            return malformed(why, "dialog-key needs a template id, a control id and a key");
        step.kind = KeyScriptStep::dialog_key;
    } else if (command == "dialog-type") {
        step.text = after_words(argument, 2);
        if (!parse_dialog_ids(words_of(argument), true, &step) || step.text.empty())
            return malformed(why, "dialog-type needs a template id, a control id and something to type");
        step.kind = KeyScriptStep::dialog_type;
    } else if (command == "dialog-text") {
        if (words_of(argument).size() != 2 || !parse_dialog_ids(words_of(argument), true, &step))
            return malformed(why, "dialog-text needs a template id and a control id");
        step.kind = KeyScriptStep::dialog_text;
    } else if (command == "dialog-picture") {
        step.text = after_words(argument, 1);
        if (!parse_dialog_ids(words_of(argument), false, &step) || step.text.empty())
            return malformed(why, "dialog-picture needs a template id and a file");
        step.kind = KeyScriptStep::dialog_picture;
    } else {
        return StepRead::not_this_group;
    }
    return StepRead::read;
}

// The pointer: clicks, drags, holds and releases on a cell or a pixel, and
// the wheel.
StepRead read_pointer_step(const std::string& command, const std::string& argument, KeyScriptStep& step,
                           std::string* why) {
    if (command == "click" || command == "double-click" || command == "drag" || command == "hold" ||
        command == "release") {
        step.kind = KeyScriptStep::mouse;
        // Drag is the last branch without a test of its own: the condition above admits five words
        // and the other four are handled first. A new word added there needs its own case here.
        step.pointer.kind = command == "click"          ? KeyScriptStep::PointerAction::click
                            : command == "double-click" ? KeyScriptStep::PointerAction::double_click
                            : command == "hold"         ? KeyScriptStep::PointerAction::hold
                            : command == "release"      ? KeyScriptStep::PointerAction::release
                                                        : KeyScriptStep::PointerAction::drag;
        if (!parse_place(words_of(argument), command == "drag", &step.pointer))
            return malformed(why, command + (command == "drag" ? " needs two cells (ROW COL ROW COL) or px and two pixels"
                                                               : " needs a cell (ROW COL) or px and a pixel (X Y)"));
    } else if (command == "wheel") {
        std::vector<std::string> words = words_of(argument);
        step.kind = KeyScriptStep::mouse;
        step.pointer.kind = KeyScriptStep::PointerAction::wheel;
        // The order matters: the empty test guards both words[0] and begin() + 1. The words after
        // the delta go to parse_place, so "wheel -120 px 40 60" turns by -120 at x = 40, y = 60.
        if (words.empty() || !parse_wheel_delta(words[0], &step.pointer.delta) ||
            !parse_place(std::vector<std::string>(words.begin() + 1, words.end()), false, &step.pointer))
            return malformed(why, "wheel needs a delta (1 to 12000, or negative) and a cell or a pixel");
    } else {
        return StepRead::not_this_group;
    }
    return StepRead::read;
}

}  // namespace

// Reading and parsing report through the same `error`. When the file cannot be read, `steps` keeps
// what it held; a parse error leaves it empty.
bool ReadKeyScriptFile(const std::string& path, std::vector<KeyScriptStep>* steps, std::string* error) {
    std::string reason;
    const std::optional<std::string> text = ReadRegularFile(path, KEY_SCRIPT_LIMIT, &reason);
    if (!text) {
        *error = "cannot be read: " + reason;
        return false;
    }
    return ParseKeyScript(*text, steps, error);
}

// Works line by line and stops at the first bad one. The result is either the whole script or an
// empty list with the reason, so a caller does not get the first half of a broken script to play.
bool ParseKeyScript(const std::string& script, std::vector<KeyScriptStep>* steps, std::string* error) {
    steps->clear();
    std::istringstream in(script);
    std::string raw;
    int line = 0;
    // Captures `line` by reference, so the message carries the number of the line being read at
    // the moment of the call. Blank and comment lines are counted too and the number matches the
    // file.
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(line) + ": " + why;
        steps->clear();
        return false;
    };
    DWORD limit_ms = KEY_SCRIPT_WAIT_LIMIT_MS;
    while (std::getline(in, raw)) {
        ++line;
        const std::string text = trimmed(raw);
        // A "#" marks a comment when it is the first character after trimming; later in a line it
        // belongs to the argument, as in "text #1".
        if (text.empty() || text[0] == '#') continue;
        const std::size_t blank = text.find(' ');
        // Without a blank, `blank` is npos and substr takes the whole line as the command. The
        // argument has to be split off under the same test, as npos + 1 would wrap to 0 and repeat
        // the command.
        const std::string command = text.substr(0, blank);
        const std::string argument = blank == std::string::npos ? std::string() : trimmed(text.substr(blank + 1));
        if (command == "wait-limit") {
            unsigned long seconds = 0;
            if (!parse_count(argument, 600, &seconds)) return fail("wait-limit needs seconds, 1 to 600");
            // Sets the limit for the lines that follow and makes no step itself: after "wait-limit
            // 30" they get 30000 ms, until the next such line. Steps already read keep theirs.
            limit_ms = static_cast<DWORD>(seconds) * 1000;
            continue;
        }
        KeyScriptStep step;
        step.line = line;
        step.limit_ms = limit_ms;
        std::string why;
        StepRead read = StepRead::not_this_group;
        // Offers the line to each group in turn and stops at the first that knows the word,
        // whether it could read the argument or not. A word must therefore belong to one group; in
        // a second one it would not be reached.
        for (const auto read_group : {read_wait_step, read_input_step, read_view_step, read_dialog_step,
                                      read_pointer_step}) {
            read = read_group(command, argument, step, &why);
            if (read != StepRead::not_this_group) break;
        }
        if (read == StepRead::not_this_group) return fail("unknown step \"" + command + "\"");
        if (read == StepRead::malformed) return fail(why);
        steps->push_back(std::move(step));
    }
    return true;
}

// Gives the text that goes with a named key. With Control, Alt or Meta held there is none, so
// "Ctrl+C" is played as a key without a letter.
std::u16string TextForKey(int qt_key, unsigned modifiers) {
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return {};
    // Letters have to be taken before the printable range below: Qt's codes for them are the
    // capitals, so a plain "C" would otherwise type "C". Here Key_C gives the offset 2 and "c", or
    // "C" with Shift.
    if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) {
        const char16_t letter = static_cast<char16_t>(qt_key - Qt::Key_A);
        return std::u16string(1, (modifiers & Qt::ShiftModifier) ? u'A' + letter : u'a' + letter);
    }
    if (qt_key >= 0x20 && qt_key <= 0x7E) return std::u16string(1, static_cast<char16_t>(qt_key));
    switch (qt_key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return u"\r";
    case Qt::Key_Tab: return u"\t";
    case Qt::Key_Backspace: return u"\b";
    case Qt::Key_Escape: return u"\x1b";
    default: return {};
    }
}

// Used for typed text, where the character is known and the key has to be found. The text is set
// first and holds for every branch; a capital gets the same key as its small letter, plus Shift.
PlayedKey KeyForCharacter(char16_t character) {
    PlayedKey key;
    key.text = std::u16string(1, character);
    if (character >= u'a' && character <= u'z') {
        key.qt_key = Qt::Key_A + (character - u'a');
    } else if (character >= u'A' && character <= u'Z') {
        key.qt_key = Qt::Key_A + (character - u'A');
        key.modifiers = Qt::ShiftModifier;
    } else if (character >= 0x20 && character <= 0x7E) {
        // Qt's codes of the other printable keys are their characters.
        key.qt_key = character;
    } else if (character == u'\r') {
        key.qt_key = Qt::Key_Return;
    } else if (character == u'\t') {
        key.qt_key = Qt::Key_Tab;
    } else {
        // A character of another layout: no key of its own, only the text.
        key.qt_key = Qt::Key_unknown;
    }
    return key;
}

// Answers for the present turn without waiting itself; Tick keeps the clock and the limit. It may
// be called once per turn only, because wait_painted compares with what the previous call saw.
bool CKeyPlayer::wait_met(const KeyScriptStep& step, DWORD now, bool connected, const std::vector<std::string>& rows,
                          KeyPlayerSink& sink) const {
    switch (step.kind) {
    case KeyScriptStep::wait_connected:
        return connected;
    case KeyScriptStep::wait_disconnected:
        return !connected;
    case KeyScriptStep::wait_quiet:
        // Quiet since the wait began as well: keys played just before it may
        // not have changed the screen yet.
        return now - m_nChanged >= step.quiet_ms && now - m_nWaitStart >= step.quiet_ms;
    case KeyScriptStep::wait_text:
        // At least this many matches are enough, so text that appears more often than asked does
        // not hold the script up.
        return occurrences(rows, step.text) >= step.count;
    case KeyScriptStep::pause:
        return now - m_nWaitStart >= step.quiet_ms;
    case KeyScriptStep::wait_dialog:
        return sink.DialogShown(step.dialog);
    case KeyScriptStep::wait_no_dialog:
        return !sink.DialogShown(step.dialog);
    case KeyScriptStep::settle:
        // Not on the turn the wait began: what the last steps posted is
        // queued ahead of the next turn of the script's timer.
        return m_nWaitTurns > 0 && !sink.WorkPending();
    case KeyScriptStep::wait_highlight:
        return sink.HighlightShown();
    case KeyScriptStep::wait_no_highlight:
        return !sink.HighlightShown();
    case KeyScriptStep::wait_popup_menu:
        // An empty list of items stands for no menu, so a menu without items would not end this
        // wait.
        return !sink.PopupMenuItems().empty();
    case KeyScriptStep::wait_notice:
        for (const std::string& line : sink.NoticeLines())
            if (line.find(step.text) != std::string::npos) return true;
        return false;
    case KeyScriptStep::wait_title:
        return sink.WindowTitle().find(step.text) != std::string::npos;
    case KeyScriptStep::wait_file:
        return FileExists(step.text);
    case KeyScriptStep::wait_painted: {
        // A picture that is not one colour, not the last one taken, and the
        // same on two turns running (the drawing has come to rest).
        const std::string digest = sink.PictureDigest();
        // With digests A, B, B on three turns the wait is met on the third: the first two differ
        // from the one before. An empty digest does not count, and one equal to the last picture
        // step's means the window has not changed since.
        const bool met = !digest.empty() && digest != m_LastPictureDigest && digest == m_PaintedDigest;
        // Stored whether the wait is met or not, and after the comparison; stored earlier, the
        // digest would be compared with itself.
        m_PaintedDigest = digest;
        return met;
    }
    // Steps that are not waits have nothing to wait for. Tick does not send them here, so a new
    // kind of wait needs a case both here and in Tick's list.
    default:
        return true;
    }
}

// One turn of the script: runs steps until a wait is not yet met, then returns false to be called
// again. True means the script is over, by its end or by a failure. The caller should stop then,
// since a further call finds no step left and writes "done" again.
bool CKeyPlayer::Tick(DWORD now, bool connected, const std::vector<std::string>& rows, KeyPlayerSink& sink) {
    // The first turn counts as a change even when the rows are empty and equal to the fresh
    // m_LastRows. This gives wait_quiet a real time to measure from.
    if (!m_bSeenScreen || rows != m_LastRows) {
        m_bSeenScreen = true;
        m_LastRows = rows;
        m_nChanged = now;
    }
    while (m_nNext < m_Steps.size()) {
        const KeyScriptStep& step = m_Steps[m_nNext];
        switch (step.kind) {
        case KeyScriptStep::wait_connected:
        case KeyScriptStep::wait_disconnected:
        case KeyScriptStep::wait_quiet:
        case KeyScriptStep::wait_text:
        case KeyScriptStep::pause:
        case KeyScriptStep::wait_dialog:
        case KeyScriptStep::wait_no_dialog:
        case KeyScriptStep::settle:
        case KeyScriptStep::wait_highlight:
        case KeyScriptStep::wait_no_highlight:
        case KeyScriptStep::wait_title:
        case KeyScriptStep::wait_painted:
        case KeyScriptStep::wait_file:
        case KeyScriptStep::wait_popup_menu:
        case KeyScriptStep::wait_notice:
            // The clock starts when the script reaches the wait, not when the script began. The
            // flag stays set over the following turns, so the start time is not renewed on each of
            // them.
            if (!m_bWaiting) {
                m_bWaiting = true;
                m_nWaitStart = now;
                m_nWaitTurns = 0;
                // The picture has to rest over turns of this wait: one seen
                // before it began (the page before a click, still shown on
                // the turn the new page's title came) proves nothing.
                if (step.kind == KeyScriptStep::wait_painted) m_PaintedDigest.clear();
            } else {
                // Counts the turns after the first, so it is 0 on the turn the wait began; settle
                // relies on that.
                ++m_nWaitTurns;
            }
            // The condition is tested before the limit, so a wait that is met on the very turn its
            // time runs out still succeeds.
            if (wait_met(step, now, connected, rows, sink)) {
                // Cleared so that the next wait, which may follow in this same turn, starts a
                // clock of its own.
                m_bWaiting = false;
                if (step.kind == KeyScriptStep::wait_text) sink.Transcript("seen: " + step.text);
                // Writes the whole title, not just the part waited for, so the transcript shows
                // what was really there.
                if (step.kind == KeyScriptStep::wait_title) sink.Transcript("title: " + sink.WindowTitle());
                if (step.kind == KeyScriptStep::wait_popup_menu)
                    for (const std::string& item : sink.PopupMenuItems()) sink.Transcript("popup: " + item);
                if (step.kind == KeyScriptStep::wait_notice)
                    for (const std::string& line : sink.NoticeLines()) sink.Transcript("notice: " + line);
                // Leaves the switch, not the loop: m_nNext moves on and the next step runs in this
                // same turn.
                break;
            }
            // m_nNext is unchanged, so the next turn comes back to this step. With a limit of
            // 30000 ms a wait begun at 1000 gives up on the first turn at 31000 or later.
            if (now - m_nWaitStart < step.limit_ms) return false;
            sink.Transcript("timeout: line " + std::to_string(step.line) +
                            (step.kind == KeyScriptStep::wait_text || step.kind == KeyScriptStep::wait_title ||
                                     step.kind == KeyScriptStep::wait_file || step.kind == KeyScriptStep::wait_notice
                                 ? ": " + step.text
                             : step.kind == KeyScriptStep::wait_dialog || step.kind == KeyScriptStep::wait_no_dialog
                                 ? ": dialog " + std::to_string(step.dialog)
                                 : std::string()));
            write_screen(rows, sink);
            sink.Transcript("failed");
            m_bFailed = true;
            // Skips the rest of the script, since later steps would run against a state they do
            // not expect. The direct return keeps "done" out of the transcript.
            m_nNext = m_Steps.size();
            return true;
        case KeyScriptStep::press_key: {
            PlayedKey key;
            key.qt_key = step.qt_key;
            key.modifiers = step.modifiers;
            // The reader stores the key alone, so its text is added here; for a key that types
            // nothing it stays empty.
            key.text = TextForKey(step.qt_key, step.modifiers);
            sink.PlayKey(key);
            break;
        }
        case KeyScriptStep::type_text: {
            const QString text = QString::fromStdString(step.text);
            // Plays one key for each UTF-16 unit, so a character beyond the basic plane arrives as
            // two keys, one for each surrogate.
            for (qsizetype i = 0; i < text.size(); ++i) sink.PlayKey(KeyForCharacter(text.at(i).unicode()));
            break;
        }
        case KeyScriptStep::show_screen:
            write_screen(rows, sink);
            break;
        case KeyScriptStep::set_clipboard:
            sink.SetClipboard(step.text);
            break;
        case KeyScriptStep::show_notice:
            sink.ShowNotice(step.count);
            break;
        case KeyScriptStep::show_menu:
            for (const std::string& line : sink.MenuLines()) sink.Transcript("menu: " + line);
            break;
        case KeyScriptStep::send_command:
            sink.SendCommand(step.count);
            break;
        case KeyScriptStep::answer_boxes:
            sink.AnswerBoxes(step.count);
            break;
        case KeyScriptStep::answer_files:
            sink.AnswerFileDialogs(step.text);
            break;
        case KeyScriptStep::mouse:
            sink.PlayPointer(step.pointer);
            break;
        case KeyScriptStep::picture:
            sink.Transcript((sink.Picture(step.text) ? "picture: " : "no picture: ") + step.text);
            // Remembered for wait_painted, which then asks for a different picture. It is taken
            // after the picture step even if the file could not be written; pictures of dialogs
            // and of the keyboard do not change it.
            m_LastPictureDigest = sink.PictureDigest();
            break;
        case KeyScriptStep::resize_window:
            sink.ResizeWindow(step.pointer.x, step.pointer.y);
            break;
        case KeyScriptStep::keyboard_tap:
            sink.Transcript((sink.TapKeyboard(step.text) ? "tap: " : "no key: ") + step.text);
            break;
        case KeyScriptStep::keyboard_picture:
            sink.Transcript((sink.KeyboardPicture(step.text) ? "picture: " : "no picture: ") + step.text);
            break;
        case KeyScriptStep::show_where:
            sink.Transcript("where: " + sink.Where());
            break;
        case KeyScriptStep::close_window:
            sink.CloseWindow();
            break;
        case KeyScriptStep::dialog_type: {
            // What is typed may be a password: the transcript names only the control.
            const QString text = QString::fromStdString(step.text);
            std::string why;
            // Ends at the first key the dialog refuses. The characters before it have already been
            // delivered, so a failure can leave part of the text in the control.
            for (qsizetype i = 0; i < text.size() && why.empty(); ++i)
                why = sink.DialogKey(step.dialog, step.control, KeyForCharacter(text.at(i).unicode()));
            if (!why.empty()) {
                fail_step(step, why, sink);
                return true;
            }
            sink.Transcript("typed in " + std::to_string(step.dialog) + " " + std::to_string(step.control));
            break;
        }
        case KeyScriptStep::show_config_file: {
            std::vector<std::string> lines;
            // The lines are collected first and written once the whole call has succeeded, so a
            // failure adds its reason and no part of the file.
            const std::string why = sink.ConfigFile(step.text, &lines);
            if (!why.empty()) {
                fail_step(step, why, sink);
                return true;
            }
            for (const std::string& line : lines) sink.Transcript("file: " + line);
            break;
        }
        case KeyScriptStep::dialog_choose:
        case KeyScriptStep::dialog_press:
        case KeyScriptStep::dialog_press_later:
        case KeyScriptStep::dialog_key:
        case KeyScriptStep::dialog_text:
        case KeyScriptStep::dialog_picture: {
            // These calls share one convention: an empty `why` is success, anything else is the
            // reason for failing. The single test at the end of the case then serves them all.
            std::string why;
            std::string text;
            if (step.kind == KeyScriptStep::dialog_choose) {
                why = sink.DialogChoose(step.dialog, step.control, step.text);
            } else if (step.kind == KeyScriptStep::dialog_press) {
                // The control and the text are both passed, though the reader filled in just one:
                // control 0 goes with a button's text, an empty text with its id.
                why = sink.DialogPress(step.dialog, step.control, step.text);
            } else if (step.kind == KeyScriptStep::dialog_press_later) {
                why = sink.DialogPressLater(step.dialog, step.control, step.text);
            } else if (step.kind == KeyScriptStep::dialog_key) {
                PlayedKey key;
                key.qt_key = step.qt_key;
                key.modifiers = step.modifiers;
                key.text = TextForKey(step.qt_key, step.modifiers);
                why = sink.DialogKey(step.dialog, step.control, key);
            } else if (step.kind == KeyScriptStep::dialog_text) {
                why = sink.DialogText(step.dialog, step.control, &text);
                // Written on success only; after a failure `text` is not to be relied on and the
                // transcript gets the reason from fail_step instead.
                if (why.empty())
                    sink.Transcript("text " + std::to_string(step.dialog) + " " + std::to_string(step.control) + ": " +
                                    text);
            } else {
                why = sink.DialogPicture(step.dialog, step.text);
                if (why.empty()) sink.Transcript("picture: " + step.text);
            }
            if (!why.empty()) {
                fail_step(step, why, sink);
                return true;
            }
            break;
        }
        }
        // Reached by finished steps alone: a pending wait and a failure both return from inside
        // the switch.
        ++m_nNext;
    }
    sink.Transcript("done");
    return true;
}

// Ends the script from a step that could not be carried out. Moving m_nNext to the end stops
// further steps, but the caller must still return true at once, or Tick would go on to write
// "done".
void CKeyPlayer::fail_step(const KeyScriptStep& step, const std::string& why, KeyPlayerSink& sink) {
    sink.Transcript("failed: line " + std::to_string(step.line) + ": " + why);
    m_bFailed = true;
    m_nNext = m_Steps.size();
}

// An unset variable and one set to an empty text both give an empty path, so callers cannot tell
// them apart. The test is needed because a std::string must not be built from a null pointer.
std::string KeyScriptPathFromEnvironment() {
    const char* path = std::getenv(KEY_SCRIPT_VARIABLE);
    return path ? std::string(path) : std::string();
}
