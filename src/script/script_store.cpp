// SCRIPTS.BIN and PersistentVars.bin: record readers and writers, the load
// at start-up, the free after the message loop, and the persistent lists.
// See script_store.h for the rules on outside input and on writing.

#include "script/script_store.h"

#include "script/script_engine.h"

#include "foundation/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "script/script_action_table.h"
#include "script/script_authoring_services.h"
#include "script/script_capture.h"
#include "script/script_debug.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

// These lists own their entries. Load_persistent_variables replaces them as a whole, and
// Save_persistent_variables writes whatever they hold at that moment.
PersistentVariableLists Persistent_variable_lists;

namespace {

// The single store behind this module. It owns the script and group lists. Script_store() hands it
// out as const, so changes to its fields go through the functions below.
ScriptStoreState script_store;

void free_script_list() {
    while (script_store.script_list) {
        // The next pointer is fetched before Free_script, because the record cannot be read
        // afterwards.
        ScriptRecord* next = script_store.script_list->next;
        Free_script(script_store.script_list, 1);
        script_store.script_list = next;
    }
}

// Tags of a script record.
constexpr std::uint8_t TAG_END = 0;
constexpr std::uint8_t TAG_NAME = 1;
constexpr std::uint8_t TAG_HOST_PROFILE = 2;
// The three variable tags must stay consecutive and in the order of the SCRIPT_KIND values, since
// read_variable computes the kind from the distance to this tag.
constexpr std::uint8_t TAG_STRING_VARIABLE = 3;
constexpr std::uint8_t TAG_NUMBER_VARIABLE = 4;
constexpr std::uint8_t TAG_BOOLEAN_VARIABLE = 5;
constexpr std::uint8_t TAG_ACTION = 6;
// This tag and TAG_ARGUMENT are understood only inside an action, by RecordReader::tags.
// Read_script_record has no case for them at record level.
constexpr std::uint8_t TAG_ASSIGNED = 7;
constexpr std::uint8_t TAG_ARGUMENT = 8;
constexpr std::uint8_t TAG_FROM_MENU = 9;
constexpr std::uint8_t TAG_CONNECTION = 10;
constexpr std::uint8_t TAG_SCREEN_UPDATE = 11;
constexpr std::uint8_t TAG_ON_KEY = 12;
constexpr std::uint8_t TAG_ON_INPUT = 13;
constexpr std::uint8_t TAG_FROM_OTHER_SCRIPT = 14;
constexpr std::uint8_t TAG_PARAMETER = 15;
// The byte after a persistent variable's name, inside its length.
constexpr std::uint8_t PERSISTENT_MARK = 0x09;
// Keypress_Key values whose low 24 bits are this key id name Enter by an
// older id; they are read as the current one.
constexpr std::uint32_t OLD_ENTER_KEY_ID = 0x1002D;
constexpr std::uint32_t ENTER_KEY_ID = 0x10018;


// Reader and writer share this test. The reader also uses it to tell an omitted value from the tag
// that follows it, so a value type must not share a number with TAG_END, TAG_ASSIGNED or
// TAG_ARGUMENT.
bool known_value_type(std::uint32_t t) {
    switch (t) {
    case SCRIPT_VALUE_CONSTANT_STRING:
    case SCRIPT_VALUE_CONSTANT_NUMBER:
    case SCRIPT_VALUE_CONSTANT_BOOLEAN:
    case SCRIPT_VALUE_STRING_VARIABLE:
    case SCRIPT_VALUE_NUMBER_VARIABLE:
    case SCRIPT_VALUE_BOOLEAN_VARIABLE:
    case SCRIPT_VALUE_STRING_ACTION:
    case SCRIPT_VALUE_NUMBER_ACTION:
    case SCRIPT_VALUE_BOOLEAN_ACTION:
        return true;
    default:
        return false;
    }
}

// Only the low four bits count, so the function accepts both an action's result type and the type
// byte of a variable value. The result is 0 when those bits name no data type.
std::uint32_t kind_of_data(std::uint32_t data_bits) {
    switch (data_bits & 0x0F) {
    case SCRIPT_DATA_STRING:
        return SCRIPT_KIND_STRING_VARIABLE;
    case SCRIPT_DATA_NUMBER:
        return SCRIPT_KIND_NUMBER_VARIABLE;
    case SCRIPT_DATA_BOOLEAN:
        return SCRIPT_KIND_BOOLEAN_VARIABLE;
    default:
        return 0;
    }
}

// Names are held 0-ended, so the writer writes them up to their first 0; a
// name read with a 0 inside would be written back shorter than it was read
// and, for a variable, could then end in the persistent mark.
bool name_has_zero(std::string_view name) { return name.find('\0') != std::string_view::npos; }

// A name of 1-99 bytes after its 8-bit length; false (damage) otherwise.
bool read_name(ScriptByteReader& in, char (&field)[SCRIPT_NAME_SIZE], const char* what) {
    // Failures are reported at the length byte, where the name's entry begins, and not at the byte
    // where reading stopped.
    const std::size_t at = in.offset();
    const std::uint8_t length = in.u8();
    if (in.failed()) return false;
    if (length < 1 || length > SCRIPT_NAME_MAX) {
        in.Fail(what, at);
        return false;
    }
    const std::string_view name = in.bytes(length);
    if (in.failed()) return false;
    if (name_has_zero(name)) {
        in.Fail("a name holds a 0 byte", at);
        return false;
    }
    Set_script_name(field, name.data(), name.size());
    return true;
}

// The link that points at `node` in the list, or the list's end (null)
// when it is not on it.
template <typename Node>
Node** link_to(Node** head, const Node* node) {
    while (*head && *head != node) head = &(*head)->next;
    // Returning the link rather than the node lets callers replace or remove a node without a
    // special case for the head. They must test *link for null before using it.
    return head;
}

// Walks the whole list to its last link, which keeps file order. The node's own next is not
// cleared, so a node that still has a successor brings its tail along.
template <typename Node>
void append(Node** head, Node* node) {
    *link_to(head, static_cast<const Node*>(nullptr)) = node;
}

// Reads one action with everything nested in it: action calls value, which calls value_payload,
// which calls action again for a nested one. Variable names are turned into pointers at once, so
// the script's variables must have been read before any action that uses them.
class RecordReader {
public:
    RecordReader(ScriptByteReader& in, ScriptRecord* script) : in_(in), script_(script) {}

    // A null result means the reader has already recorded the reason and offset, so callers only
    // pass it on.
    ScriptAction* action(int depth) {
        const std::size_t at = in_.offset();
        const std::uint8_t type = in_.u8();
        if (in_.failed()) return nullptr;
        if (type >= SCRIPT_ACTION_TYPES) {
            in_.Fail("unknown action type", at);
            return nullptr;
        }
        ScriptAction* a = New_script_action();
        if (!a) {
            in_.Fail("out of memory", at);
            return nullptr;
        }
        a->type = type;
        // The file stores no count of values. The number follows from the action type alone, which
        // is why an unknown type cannot be skipped and ends the read.
        const int count = Get_action_signature(type, nullptr, nullptr, nullptr);
        for (int i = 0; i < count; ++i) {
            if (!value(a, i, depth)) {
                Free_script_action(a, 1);
                return nullptr;
            }
        }
        if (!tags(a, depth)) {
            Free_script_action(a, 1);
            return nullptr;
        }
        // Only the low 24 bits are replaced and the top byte is kept: 0x0201002D becomes
        // 0x02010018. A key given by a variable or a nested action is not touched.
        if (type == SCRIPT_ACTION_KEYPRESS_KEY && a->values[0].type == SCRIPT_VALUE_CONSTANT_NUMBER) {
            const std::uint32_t n = static_cast<std::uint32_t>(a->values[0].number);
            if ((n & 0xFFFFFF) == OLD_ENTER_KEY_ID)
                a->values[0].number = static_cast<std::int32_t>((n & 0xFF000000u) | ENTER_KEY_ID);
        }
        return a;
    }

private:
    // The index-th value of an action, with the compatibility rules for
    // values older writers left out.
    bool value(ScriptAction* a, int index, int depth) {
        const std::size_t at = in_.offset();
        const std::uint8_t t = in_.u8();
        if (in_.failed()) return false;
        // A byte that is no value type may be the tag after an omitted value. It is put back, so
        // each further missing value sees the same byte and tags() finally reads it. For a Return
        // without a value that byte is normally the 0 that ends the action.
        if (!known_value_type(t)) {
            const bool empty_text = (a->type == SCRIPT_ACTION_SPEECH_FROM_TEXT && index == 2) ||
                                    (a->type == SCRIPT_ACTION_STRING_COMBINE && index >= 2);
            if (empty_text || a->type == SCRIPT_ACTION_RETURN || a->type == SCRIPT_ACTION_CALL) {
                in_.unread_u8();
                // The value becomes an explicit empty string, because RecordWriter::action refuses
                // an empty value for these action types. Writing the script back therefore stores
                // the value in full.
                if (empty_text) a->values[index].type = SCRIPT_VALUE_CONSTANT_STRING;
                return true;
            }
            in_.Fail("unknown value type", at);
            return false;
        }
        return value_payload(&a->values[index], t, depth, at);
    }

    // Reads what follows the type byte, for action values and for arguments alike. Both callers
    // have checked the type with known_value_type, and at is the offset of that byte.
    bool value_payload(ScriptValue* v, std::uint8_t t, int depth, std::size_t at) {
        v->type = t;
        switch (t) {
        case SCRIPT_VALUE_CONSTANT_STRING: {
            // The text is counted, not 0-ended, so it may hold 0 bytes and may be up to 65535
            // bytes long. Length 0 is a valid empty string.
            const std::uint16_t length = in_.u16le();
            const std::string_view text = in_.bytes(length);
            if (in_.failed()) return false;
            v->text.assign(text);
            return true;
        }
        case SCRIPT_VALUE_CONSTANT_NUMBER:
            v->number = in_.i32le();
            v->number_flag = in_.u8();
            return !in_.failed();
        case SCRIPT_VALUE_CONSTANT_BOOLEAN:
            v->boolean = in_.u8() ? 1 : 0;
            return !in_.failed();
        case SCRIPT_VALUE_STRING_VARIABLE:
        case SCRIPT_VALUE_NUMBER_VARIABLE:
        case SCRIPT_VALUE_BOOLEAN_VARIABLE: {
            char name[SCRIPT_NAME_SIZE];
            const std::size_t name_at = in_.offset();
            if (!read_name(in_, name, "bad variable name length")) return false;
            // The value points at the script's own variable instead of keeping the name. An
            // unknown name is therefore damage, since nothing would be left to point at.
            v->variable = Find_script_variable(Script_variable_list(script_, kind_of_data(t)), name);
            if (!v->variable) {
                in_.Fail("a value names a variable the script does not have", name_at);
                return false;
            }
            return true;
        }
        default: {
            // Only the nested action types are left here. Actions of a script start at depth 0, so
            // depths 0 to SCRIPT_NESTING_LIMIT - 1 are allowed. The writer keeps the same limit,
            // and it bounds the recursion on damaged input.
            if (depth + 1 >= SCRIPT_NESTING_LIMIT) {
                in_.Fail("actions nested too deeply", at);
                return false;
            }
            v->action = action(depth + 1);
            return v->action != nullptr;
        }
        }
    }

    // Reads the optional parts after the values, in whatever order they come. If an action holds
    // several assigned tags, the last one wins.
    bool tags(ScriptAction* a, int depth) {
        for (;;) {
            const std::size_t at = in_.offset();
            const std::uint8_t tag = in_.u8();
            if (in_.failed()) return false;
            if (tag == TAG_ASSIGNED) {
                char name[SCRIPT_NAME_SIZE];
                if (!read_name(in_, name, "bad assigned variable name length")) return false;
                const std::uint32_t result = Script_action_result_type(a->type);
                a->assigned = Find_script_variable(Script_variable_list(script_, kind_of_data(result)), name);
                // The result type of a Call may not lead to the right list, so all three are
                // searched in the order of their kinds. If two lists hold the name, the earlier
                // list wins.
                if (!a->assigned && a->type == SCRIPT_ACTION_CALL) {
                    for (std::uint32_t kind = 1; kind <= 3 && !a->assigned; ++kind)
                        a->assigned = Find_script_variable(Script_variable_list(script_, kind), name);
                }
                if (!a->assigned) {
                    in_.Fail("the assigned variable is missing", at);
                    return false;
                }
            } else if (tag == TAG_ARGUMENT) {
                ScriptArgument* arg = New_script_argument();
                if (!arg) {
                    in_.Fail("out of memory", at);
                    return false;
                }
                // Linked before its content is read, so that on a failure the argument hangs on
                // the action and action() has to free only that.
                append(&a->arguments, arg);
                const std::size_t value_at = in_.offset();
                const std::uint8_t t = in_.u8();
                if (in_.failed()) return false;
                if (!known_value_type(t)) {
                    in_.Fail("unknown value type", value_at);
                    return false;
                }
                if (!value_payload(&arg->value, t, depth, value_at)) return false;
                const std::size_t name_at = in_.offset();
                const std::uint8_t length = in_.u8();
                if (in_.failed()) return false;
                // Length 0 is allowed here, unlike in read_name, and marks a positional argument.
                if (length > SCRIPT_NAME_MAX) {
                    in_.Fail("bad argument name length", name_at);
                    return false;
                }
                const std::string_view name = in_.bytes(length);
                arg->exchange = in_.u8() ? 1 : 0;
                if (in_.failed()) return false;
                if (name_has_zero(name)) {
                    in_.Fail("a name holds a 0 byte", name_at);
                    return false;
                }
                Set_script_name(arg->name, name.data(), name.size());
                arg->positional = length == 0 ? 1 : 0;
            } else {
                // Any other byte ends the action (0 from every writer).
                return true;
            }
        }
    }

    ScriptByteReader& in_;
    ScriptRecord* script_;
};

// A variable entry: the name, with the persistent mark inside the length.
// A 99-byte name of a persistent variable takes 100 bytes with its mark.
bool read_variable(ScriptByteReader& in, ScriptRecord* script, std::uint8_t tag) {
    const std::size_t at = in.offset();
    const std::uint8_t length = in.u8();
    if (in.failed()) return false;
    // The limit is one above that of a plain name, to leave room for the mark. The length without
    // the mark is checked again below.
    if (length < 1 || length > SCRIPT_NAME_MAX + 1) {
        in.Fail("bad variable name length", at);
        return false;
    }
    std::string_view name = in.bytes(length);
    if (in.failed()) return false;
    std::uint8_t persistent = 0;
    // The length is at least 1, so back() is valid. Length 4 with "abc" and the mark gives the
    // persistent variable "abc".
    if (static_cast<std::uint8_t>(name.back()) == PERSISTENT_MARK) {
        persistent = 1;
        name.remove_suffix(1);
    }
    // Catches an entry that held only the mark and is now empty, and a 100-byte name that had no
    // mark to remove.
    if (name.empty() || name.size() > SCRIPT_NAME_MAX) {
        in.Fail("bad variable name length", at);
        return false;
    }
    if (name_has_zero(name)) {
        in.Fail("a name holds a 0 byte", at);
        return false;
    }
    auto* v = new (std::nothrow) ScriptVariable();
    if (!v) {
        in.Fail("out of memory", at);
        return false;
    }
    // The number tag 4 lies one above TAG_STRING_VARIABLE, so it gives the kind one above the
    // string kind.
    v->kind = tag - TAG_STRING_VARIABLE + SCRIPT_KIND_STRING_VARIABLE;
    Set_script_name(v->name, name.data(), name.size());
    v->persistent = persistent;
    switch (tag) {
    case TAG_STRING_VARIABLE:
        append(&script->string_variables, v);
        break;
    case TAG_NUMBER_VARIABLE:
        append(&script->number_variables, v);
        break;
    default:
        append(&script->boolean_variables, v);
        break;
    }
    return true;
}

int count_parameters(const ScriptRecord* script) {
    int n = 0;
    for (const ScriptParameter* p = script->parameters; p; p = p->next) ++n;
    return n;
}

// ---- Writing

class RecordWriter {
public:
    // The methods return false both for content that has no form in the file and for a full
    // buffer. Bytes already put out stay there, and Write_script_record cuts them off.
    explicit RecordWriter(ScriptByteWriter& out) : out_(out) {}

    bool name(const char* text) {
        // The bounded count keeps a field without an ending 0 from being read past its end. An
        // empty name is refused because read_name would refuse it too.
        const std::size_t length = strnlen(text, SCRIPT_NAME_SIZE);
        if (length < 1 || length > SCRIPT_NAME_MAX) return false;
        out_.u8(static_cast<std::uint32_t>(length));
        out_.bytes(std::string_view(text, length));
        return !out_.failed();
    }

    bool action(const ScriptAction* a, int depth) {
        // The depth test matches the reader's limit, so no script is written that would be refused
        // at the next load.
        if (!a || a->type >= SCRIPT_ACTION_TYPES || depth >= SCRIPT_NESTING_LIMIT) return false;
        out_.u8(a->type);
        const int count = Get_action_signature(a->type, nullptr, nullptr, nullptr);
        for (int i = 0; i < count; ++i) {
            const ScriptValue& v = a->values[i];
            // An empty value has no type byte to write. For types other than Return and Call the
            // whole script is refused, rather than letting the next byte be read in the value's
            // place.
            if (v.type == SCRIPT_VALUE_EMPTY) {
                if (a->type == SCRIPT_ACTION_RETURN) continue;
                // The reader takes a Call's missing values as empty, the
                // script's name included: such a Call is written back as read.
                if (a->type == SCRIPT_ACTION_CALL) break;
                return false;
            }
            if (!value(v, depth)) return false;
        }
        if (a->assigned) {
            out_.u8(TAG_ASSIGNED);
            if (!name(a->assigned->name)) return false;
        }
        for (const ScriptArgument* arg = a->arguments; arg; arg = arg->next) {
            // Other kinds of entries on this list are passed over and do not reach the file.
            if (arg->kind != SCRIPT_KIND_ARGUMENT) continue;
            out_.u8(TAG_ARGUMENT);
            if (arg->value.type == SCRIPT_VALUE_EMPTY || !value(arg->value, depth)) return false;
            // A positional argument keeps length 0 even after a call bound it.
            const std::size_t length = arg->positional ? 0 : strnlen(arg->name, SCRIPT_NAME_MAX);
            // The order of value, name length, name and exchange byte must match what tags()
            // reads.
            out_.u8(static_cast<std::uint32_t>(length));
            out_.bytes(std::string_view(arg->name, length));
            out_.u8(arg->exchange ? 1 : 0);
        }
        out_.u8(TAG_END);
        return !out_.failed();
    }

private:
    bool value(const ScriptValue& v, int depth) {
        if (!known_value_type(v.type)) return false;
        out_.u8(v.type);
        switch (v.type) {
        case SCRIPT_VALUE_CONSTANT_STRING:
            // The length field has 16 bits: 65535 bytes still fit, and a longer text fails the
            // write instead of being cut.
            if (v.text.size() > 0xFFFF) return false;
            out_.u16le(static_cast<std::uint32_t>(v.text.size()));
            out_.bytes(v.text);
            return !out_.failed();
        case SCRIPT_VALUE_CONSTANT_NUMBER:
            out_.u32le(static_cast<std::uint32_t>(v.number));
            out_.u8(v.number_flag);
            return !out_.failed();
        case SCRIPT_VALUE_CONSTANT_BOOLEAN:
            out_.u8(v.boolean ? 1 : 0);
            return !out_.failed();
        case SCRIPT_VALUE_STRING_VARIABLE:
        case SCRIPT_VALUE_NUMBER_VARIABLE:
        case SCRIPT_VALUE_BOOLEAN_VARIABLE:
            // A variable lost in a copy cannot be written.
            if (!v.variable) return false;
            return name(v.variable->name);
        default:
            // The depth grows by one here, just as in the reader. A null nested action is refused
            // by action() itself.
            return action(v.action, depth + 1);
        }
    }

    ScriptByteWriter& out_;
};

bool write_variables(ScriptByteWriter& out, const ScriptVariable* v, std::uint8_t tag) {
    for (; v; v = v->next) {
        const std::size_t length = strnlen(v->name, SCRIPT_NAME_SIZE);
        if (length < 1 || length > SCRIPT_NAME_MAX) return false;
        // Without the mark after it, a last byte equal to the mark would be
        // read back as the mark: such a variable cannot be written.
        if (!v->persistent && static_cast<std::uint8_t>(v->name[length - 1]) == PERSISTENT_MARK) return false;
        out.u8(tag);
        // The stored length includes the mark: a persistent "abc" is written as 4, the three
        // letters and then the mark, while a plain "abc" is written as 3 and the letters.
        out.u8(static_cast<std::uint32_t>(length + (v->persistent ? 1 : 0)));
        out.bytes(std::string_view(v->name, length));
        if (v->persistent) out.u8(PERSISTENT_MARK);
    }
    return !out.failed();
}

// Worked out anew on each call, so a changed configuration folder applies to the next load or
// save.
std::string persistent_path() { return ResolveFileNoCase(script_store.config_folder, "PersistentVars.bin"); }

// The head is taken by reference and ends up null, so the list can be filled again at once.
template <typename Entry>
void free_entries(Entry*& head) {
    while (head) {
        Entry* next = head->next;
        delete head;
        head = next;
    }
}

// The longest prefix of at most max bytes that does not split a UTF-8
// character.
std::size_t utf8_prefix(const std::string& text, std::size_t max) {
    // When the text is too long, text[max] exists and shows whether the cut falls inside a
    // character. For the bytes 61 C3 A9 and max 2, text[2] is a continuation byte, so the end
    // moves back to 1 and only the "a" is kept.
    if (text.size() <= max) return text.size();
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

void show_refusal(const std::string& path, const ScriptsImageProblem& problem) {
    // snprintf cuts the message at the buffer size, so a very long path can cost the end of the
    // text but cannot overrun it.
    char text[1400];
    std::snprintf(text, sizeof text,
                  "The scripts file \"%s\" was not loaded: record %d, byte offset %zu: %s.\n"
                  "No scripts were loaded and the file was left unchanged.",
                  path.c_str(), problem.record, problem.offset, problem.reason.c_str());
    LogLine(3, LOG_SCRIPTS, "%s", text);
    ShowPlatformMessageBox(Utf8ToUtf16(text), u"Script Error", MB_OK | MB_ICONERROR);
}

// Keeps a refused scripts file as "<name>.damaged" (".damaged.1", ... when
// that exists) before it is written over; never replaces an existing copy.
bool keep_refused_file(const std::string& path) {
    // With no file on disk there is nothing to preserve, so the write may go ahead.
    if (!FileExists(path)) return true;
    for (int n = 0; n < 1000; ++n) {
        const std::string target = n == 0 ? path + ".damaged" : path + ".damaged." + std::to_string(n);
        if (FileExists(target)) continue;
        if (CopyFilePath(path, target, false)) {
            LogLine(2, LOG_SCRIPTS, "The refused scripts file was kept as %s.", target.c_str());
            return true;
        }
        // Taken meanwhile: try the next number; any other failure ends it.
        if (LastFileError() != EEXIST) break;
    }
    LogLine(3, LOG_SCRIPTS, "The refused scripts file %s could not be kept; it is not written over.", path.c_str());
    // Write_scripts_file gives up on this result, so the only copy of the refused file survives.
    return false;
}

}  // namespace

// Held while either of the two files is written. It is recursive, so a thread that already holds
// it can call Write_scripts_file or Save_persistent_variables.
std::recursive_mutex& Scripts_file_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

int Ask_newer_script_version() {
    return ShowPlatformMessageBox(
        u"The script was created by a newer version of Telnet.  Do you still want to try loading it?",
        u"Import Warning", MB_YESNO | MB_ICONWARNING);
}

// A null result has several meanings, which the caller must tell apart: *out_code 2 means a newer
// version was declined, a failed reader means damage, and neither means a record without a name,
// such as the group section, for which *group_read is set.
ScriptRecord* Read_script_record(ScriptByteReader& in, int* out_code, ScriptGroupEntry*** group_list_tail,
                                 bool* group_read, ScriptReadState* state) {
    const std::size_t start = in.offset();
    const std::uint8_t version = in.u8();
    if (in.failed()) return nullptr;
    if (version > SCRIPTS_FILE_VERSION) {
        ScriptReadState local;
        ScriptReadState& s = state ? *state : local;
        // The answer is kept in the caller's state, with 0 for not asked yet, so one load asks at
        // most once however many newer records it meets. Without a state, each newer record asks
        // again.
        if (s.newer_version_answer == 0) s.newer_version_answer = Script_dialogs().Newer_version_question();
        if (s.newer_version_answer != IDYES) {
            if (out_code) *out_code = 2;
            return nullptr;
        }
    }
    ScriptRecord* script = New_script();
    if (!script) {
        in.Fail("out of memory", start);
        return nullptr;
    }
    RecordReader reader(in, script);
    for (;;) {
        const std::size_t at = in.offset();
        const std::uint8_t tag = in.u8();
        if (in.failed()) break;
        bool ok = true;
        switch (tag) {
        case TAG_END: {
            // Not a failure: the group section is framed like a script record but has no name, and
            // the reader stays in order for the next record.
            if (!script->name[0]) {
                Free_script(script, 1);
                return nullptr;
            }
            // A script without actions gets a single Return, so its action list is not empty
            // unless the allocation fails.
            if (!script->actions) {
                script->actions = New_script_action();
                if (script->actions) script->actions->type = SCRIPT_ACTION_RETURN;
            }
            // Done at the end of the record, because parameter tags may come after the variables
            // and both lists must be complete.
            Mark_parameter_variables(script);
            return script;
        }
        case TAG_NAME:
            ok = read_name(in, script->name, "bad script name length");
            break;
        case TAG_HOST_PROFILE: {
            auto* p = new (std::nothrow) ScriptHostProfile();
            // If the allocation fails, the name is not read and the reader has not failed. The
            // check after the switch then reports out of memory, and deleting a null pointer does
            // nothing.
            ok = p && read_name(in, p->name, "bad host profile name length");
            if (p && ok)
                append(&script->host_profiles, p);
            else
                delete p;
            break;
        }
        case TAG_STRING_VARIABLE:
        case TAG_NUMBER_VARIABLE:
        case TAG_BOOLEAN_VARIABLE:
            ok = read_variable(in, script, tag);
            break;
        case TAG_ACTION: {
            ScriptAction* a = reader.action(0);
            ok = a != nullptr;
            if (a) append(&script->actions, a);
            break;
        }
        case TAG_FROM_MENU:
            script->from_menu = 1;
            break;
        case TAG_CONNECTION:
            script->connection = 1;
            break;
        case TAG_SCREEN_UPDATE:
            script->screen_update = 1;
            break;
        case TAG_ON_KEY:
            script->on_key_key = in.u16le();
            script->on_key_modifier = in.u8();
            // Key 0 is no On_Key activation; its modifier means nothing.
            if (script->on_key_key == 0) script->on_key_modifier = 0;
            ok = !in.failed();
            break;
        case TAG_ON_INPUT: {
            char text_name[SCRIPT_NAME_SIZE];
            char number_name[SCRIPT_NAME_SIZE];
            ok = read_name(in, text_name, "bad input variable name length") &&
                 read_name(in, number_name, "bad input variable name length");
            if (!ok) break;
            // The text variable must be in the string list and the scan type variable in the
            // number list, and both must have been read before this tag.
            script->on_input_string = Find_script_variable(script->string_variables, text_name);
            script->on_input_number = Find_script_variable(script->number_variables, number_name);
            if (!script->on_input_string || !script->on_input_number) {
                // Keeps the pair either complete or absent, which is what the writer and the scan
                // trigger test for.
                script->on_input_string = script->on_input_number = nullptr;
                in.Fail("an input variable is missing", at);
                ok = false;
            }
            break;
        }
        case TAG_FROM_OTHER_SCRIPT:
            script->from_other_script = 1;
            break;
        case TAG_PARAMETER: {
            const std::uint8_t type = in.u8();
            if (in.failed()) {
                ok = false;
                break;
            }
            // The three characters stand for the variable kinds 1, 2 and 3. Any other byte gives 0
            // and is refused.
            std::uint32_t kind = type == '!' ? 1 : type == '"' ? 2 : type == '$' ? 3 : 0;
            if (kind == 0) {
                in.Fail("bad parameter type", at);
                ok = false;
                break;
            }
            // Tested before the new entry is added, so a record that already has
            // SCRIPT_MAX_PARAMETERS of them is refused at the next one.
            if (count_parameters(script) >= SCRIPT_MAX_PARAMETERS) {
                in.Fail("more than four parameters", at);
                ok = false;
                break;
            }
            auto* p = new (std::nothrow) ScriptParameter();
            ok = p && read_name(in, p->name, "bad parameter name length");
            if (p && ok) {
                p->type_character = type;
                p->variable_kind = kind;
                append(&script->parameters, p);
            } else {
                delete p;
            }
            break;
        }
        // The caller's tail moves on with each entry, which keeps the groups in file order even
        // across records. Without a tail the entry is still read, to get past its bytes, and then
        // dropped.
        case SCRIPT_GROUP_TAG: {
            ScriptGroupEntry* entry = Read_group_record(in);
            ok = entry != nullptr;
            if (entry && group_list_tail && *group_list_tail) {
                **group_list_tail = entry;
                *group_list_tail = &entry->next;
            } else {
                delete entry;
            }
            if (entry && group_read) *group_read = true;
            break;
        }
        default:
            in.Fail("unknown tag", at);
            ok = false;
            break;
        }
        if (!ok) {
            // A case that failed while the reader is still in order can only be a failed
            // allocation, so that reason is filled in here.
            if (!in.failed()) in.Fail("out of memory", at);
            break;
        }
    }
    // Only failures get here, since a complete record returns from TAG_END. Groups already linked
    // to the caller's list are not freed and stay the caller's.
    Free_script(script, 1);
    return nullptr;
}

// Returns the number of bytes added, or 0 when the script cannot be written. In that case the
// buffer is back at its old size.
std::size_t Write_script_record(const ScriptRecord* script, ScriptByteWriter& out) {
    if (!script) return 0;
    const std::size_t start = out.size();
    RecordWriter writer(out);
    bool ok = true;
    out.u8(SCRIPTS_FILE_VERSION);
    out.u8(TAG_NAME);
    ok = writer.name(script->name);
    for (const ScriptHostProfile* p = script->host_profiles; ok && p; p = p->next) {
        out.u8(TAG_HOST_PROFILE);
        ok = writer.name(p->name);
    }
    // Variables go out before the actions and the On_Input pair, because the reader looks up their
    // names as soon as it meets them.
    ok = ok && write_variables(out, script->string_variables, TAG_STRING_VARIABLE) &&
         write_variables(out, script->number_variables, TAG_NUMBER_VARIABLE) &&
         write_variables(out, script->boolean_variables, TAG_BOOLEAN_VARIABLE);
    for (const ScriptAction* a = script->actions; ok && a; a = a->next) {
        out.u8(TAG_ACTION);
        ok = writer.action(a, 0);
    }
    if (ok) {
        if (script->from_menu) out.u8(TAG_FROM_MENU);
        if (script->connection) out.u8(TAG_CONNECTION);
        if (script->screen_update) out.u8(TAG_SCREEN_UPDATE);
        // Key 0 means no On_Key activation, so neither the tag nor a leftover modifier is written.
        if (script->on_key_key != 0) {
            out.u8(TAG_ON_KEY);
            out.u16le(script->on_key_key);
            out.u8(script->on_key_modifier);
        }
        if (script->on_input_string && script->on_input_number) {
            out.u8(TAG_ON_INPUT);
            ok = writer.name(script->on_input_string->name) && writer.name(script->on_input_number->name);
        }
        if (script->from_other_script) out.u8(TAG_FROM_OTHER_SCRIPT);
        for (const ScriptParameter* p = script->parameters; ok && p; p = p->next) {
            // The reader refuses any other type character and with it the whole file, so such a
            // script must not get that far.
            if (p->type_character != '!' && p->type_character != '"' && p->type_character != '$') {
                ok = false;
                break;
            }
            out.u8(TAG_PARAMETER);
            out.u8(p->type_character);
            ok = writer.name(p->name);
        }
        out.u8(TAG_END);
    }
    if (!ok || out.failed()) {
        // Removes the partial record and leaves the scripts written before it intact.
        out.truncate(start);
        return 0;
    }
    return out.size() - start;
}

std::size_t Write_script_groups(ScriptByteWriter& out, bool use_global_list) {
    return Write_group_records(out, SCRIPT_GROUP_TAG, SCRIPTS_FILE_VERSION, use_global_list);
}

// All or nothing: unless the status is Loaded, both lists come back null and everything read so
// far is freed. An image of no bytes counts as Loaded with empty lists. A caller that passes null
// for one of the lists has that list freed here.
ScriptsImageStatus Read_scripts_image(std::string_view bytes, ScriptRecord** scripts, ScriptGroupEntry** groups,
                                      ScriptsImageProblem* problem, ScriptReadState* state) {
    ScriptRecord* list = nullptr;
    // Points at the last link of the list, so each script is added in file order without walking
    // the list.
    ScriptRecord** list_tail = &list;
    ScriptGroupEntry* group_head = nullptr;
    ScriptGroupEntry** group_tail = &group_head;
    ScriptReadState local;
    if (!state) state = &local;
    ScriptByteReader in(bytes);
    ScriptsImageStatus status = ScriptsImageStatus::Loaded;
    int record = 0;
    // Every writer ends the file with the group section; a file whose last
    // record is a script was cut short (a copy that stopped at a record
    // boundary) and would lose the rest at the next rewrite.
    bool last_was_script = false;
    while (!in.at_end()) {
        ++record;
        const std::size_t start = in.offset();
        int code = 0;
        bool group_read = false;
        ScriptRecord* script = Read_script_record(in, &code, &group_tail, &group_read, state);
        last_was_script = script != nullptr;
        if (script) {
            *list_tail = script;
            list_tail = &script->next;
            continue;
        }
        // Checked before the reader's state, because declining a newer version does not make the
        // reader fail.
        if (code == 2) {
            status = ScriptsImageStatus::Declined;
            break;
        }
        if (in.failed()) {
            status = ScriptsImageStatus::Damaged;
            if (problem) {
                problem->record = record;
                problem->offset = in.failure_offset();
                problem->reason = in.reason();
            }
            break;
        }
        // A group section does not end the loop. If it is the last record, at_end() does.
        if (group_read) continue;
        // A record without a name and without groups ends the scripts; any
        // bytes after it would be lost by the next rewrite.
        if (!in.at_end()) {
            status = ScriptsImageStatus::Damaged;
            if (problem) {
                problem->record = record;
                problem->offset = start;
                problem->reason = "a record without a name before the end of the file";
            }
        }
        break;
    }
    if (status == ScriptsImageStatus::Loaded && last_was_script) {
        status = ScriptsImageStatus::Damaged;
        if (problem) {
            // The missing group section is counted as the next record: a file cut after three
            // scripts is reported as record 4, at an offset equal to the file's size.
            problem->record = record + 1;
            problem->offset = bytes.size();
            problem->reason = "the file ends before the script groups";
        }
    }
    if (status != ScriptsImageStatus::Loaded) {
        while (list) {
            ScriptRecord* next = list->next;
            Free_script(list, 1);
            list = next;
        }
        Free_group_list(group_head);
        group_head = nullptr;
    }
    if (scripts) {
        *scripts = list;
    } else {
        while (list) {
            ScriptRecord* next = list->next;
            Free_script(list, 1);
            list = next;
        }
    }
    if (groups)
        *groups = group_head;
    else
        Free_group_list(group_head);
    return status;
}

// Builds the complete file in memory, so one script that cannot be written stops the save before
// the disk is touched. The writer gets the same size limit that Load_scripts_file applies.
bool Build_scripts_image(const ScriptRecord* scripts, const ScriptGroupEntry* groups, std::string* out) {
    ScriptByteWriter writer(SCRIPTS_FILE_MAX_SIZE);
    for (const ScriptRecord* s = scripts; s; s = s->next) {
        if (Write_script_record(s, writer) == 0) {
            LogLine(3, LOG_SCRIPTS, "Script \"%s\" cannot be written; the scripts file is left as it is.", s->name);
            return false;
        }
    }
    const std::size_t written = Write_group_list(writer, SCRIPT_GROUP_TAG, SCRIPTS_FILE_VERSION, groups);
    // The group section is required even when there are no groups, because Read_scripts_image
    // takes a file that ends with a script for a truncated one.
    if (written == 0 || writer.failed()) return false;
    if (out) *out = writer.take();
    return true;
}

// The path of the file the last load refused, or empty. While it is set, Write_scripts_file copies
// that file before writing over it.
const std::string& Refused_scripts_file() { return script_store.refused_file; }

const ScriptStoreState& Script_store() { return script_store; }

void Set_scripts_config_folder(std::string folder) { script_store.config_folder = std::move(folder); }

// Only sets a flag. The values reach the disk later, through Save_persistent_variables_if_due, the
// next Load_scripts_file or Free_all_scripts.
void Mark_persistent_variables_changed() { script_store.persistent_dirty = true; }

// The tick is set along with the flag, so the save interval counts from this moment.
void Mark_persistent_variables_saved() {
    script_store.persistent_dirty = false;
    script_store.persistent_saved_tick = GetTickCount();
}

// Puts the script at the front and takes ownership of it. Its old next pointer is overwritten, so
// it must not be on another list.
void Add_script_to_list(ScriptRecord* script) {
    script->next = script_store.script_list;
    script_store.script_list = script;
}

// Places the script last, where the next save will also write it. Its next must be null, or the
// nodes behind it join the list too.
void Append_script_to_list(ScriptRecord* script) { append(&script_store.script_list, script); }

// The script is not freed and passes back to the caller. Its next still points into the list and
// must not be followed as if it were its own. False means it was not listed and nothing changed.
bool Unlink_script(ScriptRecord* script) {
    ScriptRecord** link = link_to(&script_store.script_list, script);
    if (!*link) return false;
    *link = script->next;
    return true;
}

// The new script takes the old one's place in the order. The old one is not freed, because the
// caller may still need it. If the old one is not listed, nothing happens and the new one stays
// with the caller.
void Replace_listed_script(ScriptRecord* old, ScriptRecord* script) {
    ScriptRecord** link = link_to(&script_store.script_list, old);
    if (!*link) return;
    script->next = old->next;
    *link = script;
}

// The old list is freed first, so the new one must not share records with it.
void Replace_script_list(ScriptRecord* scripts) {
    free_script_list();
    script_store.script_list = scripts;
}

void Append_script_group(ScriptGroupEntry* entry) {
    if (entry) append(&script_store.group_list, entry);
}

// Compares addresses, not names, and an entry that is not on the list is neither removed nor
// deleted.
void Delete_script_group(ScriptGroupEntry* entry) {
    ScriptGroupEntry** link = link_to(&script_store.group_list, entry);
    if (!*link) return;
    *link = entry->next;
    delete entry;
}

void Replace_script_groups(ScriptGroupEntry* groups) {
    Free_group_list(script_store.group_list);
    script_store.group_list = groups;
}

// The result tells only whether the persistent values were loaded. A refused scripts file shows up
// in Refused_scripts_file() instead. If scripts are already listed, the file is not read again and
// only the persistent values are renewed.
bool Load_scripts_file(const char* path, int reset_connected) {
    if (reset_connected)
        for (ScriptSessionState& state : Script_instance_table) state.connected = 0;
    if (!script_store.script_list && path && *path) {
        const std::string file(path);
        script_store.refused_file.clear();
        const std::int64_t size = FileSize(file);
        // Checked before reading, so an oversized file is never brought into memory.
        if (size > static_cast<std::int64_t>(SCRIPTS_FILE_MAX_SIZE)) {
            ScriptsImageProblem problem{1, 0, "the file is larger than any scripts file"};
            show_refusal(file, problem);
            script_store.refused_file = file;
        } else if (size >= 0 || FileExists(file) || DirectoryExists(file)) {
            // Stays empty when the path exists but has no size to read, for instance because it is
            // a directory. That is then handled as an unreadable file.
            std::optional<std::string> bytes;
            if (size >= 0) bytes = ReadFileToString(file, SCRIPTS_FILE_MAX_SIZE);
            if (!bytes) {
                // A file that exists but cannot be read is never written over
                // without a copy.
                ScriptsImageProblem problem{1, 0, "the file cannot be read"};
                show_refusal(file, problem);
                script_store.refused_file = file;
            } else {
                ScriptRecord* scripts = nullptr;
                ScriptGroupEntry* groups = nullptr;
                ScriptsImageProblem problem;
                ScriptReadState state;
                switch (Read_scripts_image(*bytes, &scripts, &groups, &problem, &state)) {
                case ScriptsImageStatus::Loaded:
                    script_store.script_list = scripts;
                    script_store.group_list = groups;
                    break;
                case ScriptsImageStatus::Declined:
                    LogLine(2, LOG_SCRIPTS, "Scripts of a newer version in %s were not loaded.", file.c_str());
                    // No box is shown, since the user has just answered the question. The file is
                    // still marked as refused, so a later save keeps a copy of it first.
                    script_store.refused_file = file;
                    break;
                case ScriptsImageStatus::Damaged:
                    show_refusal(file, problem);
                    script_store.refused_file = file;
                    break;
                }
            }
        }
        // Remembered whatever the outcome: a missing file is created here by the first save, and a
        // refused one is recognised by this path.
        script_store.file_path = file;
    }
    // Values changed since the last save would be replaced by the file's.
    if (script_store.persistent_dirty) Save_persistent_variables();
    // The load below replaces the lists, so nothing in memory counts as unsaved any more, even if
    // the save just failed.
    Mark_persistent_variables_saved();
    return Load_persistent_variables();
}

// The order protects the old file: build the image, keep a copy of a refused file, then replace
// it. A failure at any step returns false with the previous file still in place.
bool Write_scripts_file() {
    std::lock_guard<std::recursive_mutex> lock(Scripts_file_mutex());
    const std::string& loaded = script_store.file_path;
    const std::string path =
        !loaded.empty() ? loaded : ResolveFileNoCase(script_store.config_folder, "SCRIPTS.BIN");
    std::string image;
    if (!Build_scripts_image(script_store.script_list, script_store.group_list, &image)) return false;
    const std::string& refused = script_store.refused_file;
    // The copy is needed only when the target is the refused file itself. Writing to another path
    // does not touch it.
    if (!refused.empty() && refused == path && !keep_refused_file(path)) return false;
    if (!WriteFileAtomic(path, image, 0600)) {
        LogLine(3, LOG_SCRIPTS, "The scripts file %s could not be written (error %d).", path.c_str(),
                LastFileError());
        return false;
    }
    // The path now holds an image written here, so later saves need no copy. After a failed write
    // the mark stays.
    if (script_store.refused_file == path) script_store.refused_file.clear();
    script_store.file_path = path;
    return true;
}

void Free_all_scripts() {
    // Instances point into the scripts: they go first.
    Free_all_script_instances();
    // Retired scripts are freed only now, when no instance is left that could still point at one.
    Free_retired_scripts(true);
    free_script_list();
    if (script_store.persistent_dirty) {
        script_store.persistent_saved_tick = GetTickCount();
        if (Save_persistent_variables()) script_store.persistent_dirty = false;
    }
    Free_persistent_variables();
    // Cleared even after a failed save, because the lists are gone and a later save would write an
    // empty file.
    script_store.persistent_dirty = false;
    Free_group_list(script_store.group_list);
    script_store.group_list = nullptr;
}

namespace {

// The entries of the persistent values file, each added as it is read; false
// at the first damaged one (those before it stay loaded).
bool read_persistent_entries(ScriptByteReader& in) {
    if (in.u8() != PERSISTENT_FILE_VERSION || in.failed()) return false;
    for (;;) {
        const std::uint8_t kind = in.u8();
        if (in.failed()) return false;
        // Kind 0 ends the entries, and bytes after it are not looked at. Running out of data
        // before it counts as damage.
        if (kind == 0) return true;
        if (kind > 3) return false;
        const std::uint8_t name_length = in.u8();
        if (in.failed() || name_length < 1 || name_length > SCRIPT_NAME_MAX) return false;
        const std::string_view name = in.bytes(name_length);
        const std::uint8_t value_length = in.u8();
        const std::string_view value = in.bytes(value_length);
        if (in.failed()) return false;
        ScriptVariable variable;
        variable.kind = kind;
        Set_script_name(variable.name, name.data(), name.size());
        variable.persistent = 1;
        if (kind == SCRIPT_KIND_STRING_VARIABLE) {
            auto* e = new (std::nothrow) PersistentStringEntry();
            if (!e) return false;
            e->variable = variable;
            e->value.assign(value);
            // Entries are put in front, so the list runs in the reverse order of the file.
            e->next = Persistent_variable_lists.strings;
            Persistent_variable_lists.strings = e;
        } else if (kind == SCRIPT_KIND_NUMBER_VARIABLE) {
            // The stored length must fit the kind exactly: 4 bytes for a number and 1 for a
            // boolean. This also makes value[0] below valid.
            if (value_length != 4) return false;
            auto* e = new (std::nothrow) PersistentNumberEntry();
            if (!e) return false;
            e->variable = variable;
            ScriptByteReader number(value);
            e->value = number.i32le();
            e->next = Persistent_variable_lists.numbers;
            Persistent_variable_lists.numbers = e;
        } else {
            if (value_length != 1) return false;
            auto* e = new (std::nothrow) PersistentBooleanEntry();
            if (!e) return false;
            e->variable = variable;
            e->value = value[0] ? 1 : 0;
            e->next = Persistent_variable_lists.booleans;
            Persistent_variable_lists.booleans = e;
        }
    }
}

}  // namespace

bool Load_persistent_variables() {
    // The old entries go before the file is opened, so after a failure they are not available any
    // more.
    Free_persistent_variables();
    const std::string path = persistent_path();
    std::string reason;
    const std::optional<std::string> bytes = ReadRegularFile(path, PERSISTENT_FILE_MAX_SIZE, &reason);
    if (!bytes) {
        // No file yet is the usual case and says nothing.
        if (LastFileError() != ENOENT)
            LogLine(3, LOG_SCRIPTS, "The persistent values file %s was not read: %s; no persistent values were loaded.",
                    path.c_str(), reason.c_str());
        return false;
    }
    // False does not mean that the lists are empty: after damage, the entries read before it
    // remain usable.
    ScriptByteReader in(*bytes);
    if (read_persistent_entries(in)) return true;
    LogLine(3, LOG_SCRIPTS,
            "The persistent values file %s is damaged at byte offset %zu; only the values before it were loaded.",
            path.c_str(), in.failed() ? in.failure_offset() : in.offset());
    return false;
}

bool Save_persistent_variables() {
    std::lock_guard<std::recursive_mutex> lock(Scripts_file_mutex());
    ScriptByteWriter out(PERSISTENT_FILE_MAX_SIZE);
    out.u8(PERSISTENT_FILE_VERSION);
    // Tests the length before writing anything, so the callers can skip an entry with a bad name
    // and leave no half entry in the file.
    auto put_name = [&out](std::uint8_t kind, const ScriptVariable& v) {
        const std::size_t length = strnlen(v.name, SCRIPT_NAME_SIZE);
        if (length < 1 || length > SCRIPT_NAME_MAX) return false;
        out.u8(kind);
        out.u8(static_cast<std::uint32_t>(length));
        out.bytes(std::string_view(v.name, length));
        return true;
    };
    for (const PersistentStringEntry* e = Persistent_variable_lists.strings; e; e = e->next) {
        if (!put_name(SCRIPT_KIND_STRING_VARIABLE, e->variable)) continue;
        // The length is stored in one byte, so PERSISTENT_TEXT_MAX must not exceed 255. Only the
        // stored copy is cut, and the value in memory keeps its full text.
        const std::size_t length = utf8_prefix(e->value, PERSISTENT_TEXT_MAX);
        if (length < e->value.size())
            LogLine(2, LOG_SCRIPTS, "Persistent variable \"%s\" is stored cut to %zu of its %zu bytes.",
                    e->variable.name, length, e->value.size());
        out.u8(static_cast<std::uint32_t>(length));
        out.bytes(std::string_view(e->value.data(), length));
    }
    for (const PersistentNumberEntry* e = Persistent_variable_lists.numbers; e; e = e->next) {
        if (!put_name(SCRIPT_KIND_NUMBER_VARIABLE, e->variable)) continue;
        out.u8(4);
        out.u32le(static_cast<std::uint32_t>(e->value));
    }
    for (const PersistentBooleanEntry* e = Persistent_variable_lists.booleans; e; e = e->next) {
        if (!put_name(SCRIPT_KIND_BOOLEAN_VARIABLE, e->variable)) continue;
        out.u8(1);
        out.u8(e->value ? 1 : 0);
    }
    out.u8(0);
    // The writer remembers a failure, so a single check after the last byte covers all the
    // entries.
    if (out.failed()) {
        LogLine(3, LOG_SCRIPTS, "The persistent values do not fit in PersistentVars.bin; the old file is kept.");
        return false;
    }
    const std::string path = persistent_path();
    // A failed write leaves the previous file in place.
    if (!WriteFileAtomic(path, out.data(), 0600)) {
        LogLine(3, LOG_SCRIPTS, "PersistentVars.bin could not be written (error %d); the old file is kept.",
                LastFileError());
        return false;
    }
    return true;
}

void Save_persistent_variables_if_due() {
    if (!script_store.persistent_dirty) return;
    const DWORD now = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100 it
    // gives 0x200, which is 512 ms.
    if (now - script_store.persistent_saved_tick <= PERSISTENT_SAVE_INTERVAL_MS) return;
    // The flag is cleared before the save, so a change marked while it runs is not lost. The tick
    // moves on too, so a failed save is retried after a full interval and not on the next call.
    script_store.persistent_dirty = false;
    script_store.persistent_saved_tick = now;
    // Kept dirty when the save failed, so the next chance tries again.
    if (!Save_persistent_variables()) script_store.persistent_dirty = true;
}

void Free_persistent_variables() {
    free_entries(Persistent_variable_lists.strings);
    free_entries(Persistent_variable_lists.numbers);
    free_entries(Persistent_variable_lists.booleans);
}

// Returns everything to the initial state without saving, unlike Free_all_scripts, so unsaved
// persistent values are dropped.
void Reset_script_store() {
    // The engine is reset before the scripts are freed, so that nothing in it is left running on a
    // freed record.
    Reset_script_engine();
    Free_retired_scripts(true);
    Reset_script_debugger();
    Reset_script_capture();
    free_script_list();
    Free_persistent_variables();
    Free_group_list(script_store.group_list);
    // The assignment only overwrites the pointers, so the lists must have been freed by now. It
    // also clears the configuration folder and the file path, which have to be set again before
    // the next use.
    script_store = {};
}
