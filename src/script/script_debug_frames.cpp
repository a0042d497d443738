// Reading and writing the debugger socket's frames (see the header for the
// layout). Readers go through the bounded byte reader and check every length
// before they allocate; a refused frame leaves nothing allocated behind.

#include "script/script_debug_frames.h"

#include "platform/text.h"
#include "script/script_authoring_services.h"
#include "script/script_bytes.h"
#include "platform/message_box.h"
#include "script/script_store.h"

#include <memory>

namespace {

// Lets the command reader leave at any point with a plain return: the half-built command goes,
// along with whatever payload is linked to it by then. For that to hold, each payload must be
// attached to the command before the next read that can fail.
struct CommandDeleter {
    void operator()(DebugCommand* c) const { Free_debug_command(c); }
};
using CommandPtr = std::unique_ptr<DebugCommand, CommandDeleter>;

// Reads a length byte and that many bytes. On a refusal the reader itself is marked failed, so a
// caller may simply stop and let its own closing check on the reader turn the frame down; `out` is
// written only on success.
bool read_name(ScriptByteReader& in, std::string* out, bool allow_empty) {
    const std::uint8_t n = in.u8();
    if (in.failed()) return false;
    if (n > SCRIPT_NAME_MAX || (!allow_empty && n == 0)) {
        in.Fail("bad name length");
        return false;
    }
    const std::string_view text = in.bytes(n);
    if (in.failed()) return false;
    // Names travel on as 0-ended text; one with a 0 inside would be written
    // back shorter than it came.
    if (text.find('\0') != std::string_view::npos) {
        in.Fail("a name holds a 0 byte");
        return false;
    }
    out->assign(text);
    return true;
}

// Cuts a long name to SCRIPT_NAME_MAX instead of failing, which keeps the length within its one
// byte and within what read_name accepts.
void write_name(ScriptByteWriter& out, const char* name) {
    std::string_view text(name);
    if (text.size() > SCRIPT_NAME_MAX) text = text.substr(0, SCRIPT_NAME_MAX);
    out.u8(static_cast<std::uint32_t>(text.size()));
    out.bytes(text);
}

// Parses exactly `length` bytes through a reader of their own, so a damaged record cannot run on
// into the data behind it, while `in` already stands after the record. Null means `in` has been
// marked failed too. The caller owns the script it gets.
ScriptRecord* read_one_record(ScriptByteReader& in, std::uint32_t length) {
    ScriptByteReader record(in.bytes(length));
    if (in.failed()) return nullptr;
    ScriptReadState state;
    state.newer_version_answer = IDNO;  // never ask: a newer record is refused
    // The record reader may hand back group entries through this tail pointer. A frame has no use
    // for them, so the list is freed whatever the outcome, and a record that read as a group is
    // refused below.
    ScriptGroupEntry* groups = nullptr;
    ScriptGroupEntry** group_tail = &groups;
    bool group_read = false;
    int code = 0;
    ScriptRecord* script = Read_script_record(record, &code, &group_tail, &group_read, &state);
    Free_group_list(groups);
    // The record has to fill its length exactly: one announced as 200 bytes whose parse ends after
    // 180 is refused, and the script built from it is freed.
    if (!script || group_read || record.failed() || !record.at_end()) {
        if (script) Free_script(script, 1);
        in.Fail(record.failed() ? record.reason() : "not one script record");
        return nullptr;
    }
    return script;
}

// Nine bytes open every reply body: kind, state and line. Read_debug_reply_frame takes them in
// this order before it looks at the kind.
void write_header(ScriptByteWriter& out, std::uint32_t kind, std::uint32_t state, std::uint32_t line) {
    out.u8(kind);
    out.u32le(state);
    out.u32le(line);
}

// An empty string is the writers' only sign of failure, so a failed, empty or oversized body
// becomes one here. The prefix counts the body alone: a 9-byte body gives a 13-byte frame that
// starts with 9.
std::string with_length(const ScriptByteWriter& body) {
    if (body.failed() || body.size() == 0 || body.size() > DEBUG_FRAME_MAX) return {};
    ScriptByteWriter frame(body.size() + 4);
    frame.u32le(static_cast<std::uint32_t>(body.size()));
    frame.bytes(body.data());
    return frame.take();
}

}  // namespace

// With 20 bytes in the stream and a prefix of 9, `body` is the 9 bytes from offset 4 and
// `frame_size` is 13, leaving 7 bytes for the next call. `body` is a view into `stream`, so it
// must be used before the caller's buffer changes. Both outputs are set only for Complete.
DebugFrameStatus Split_debug_frame(std::string_view stream, std::string_view* body, std::size_t* frame_size) {
    if (stream.size() < 4) return DebugFrameStatus::Incomplete;
    ScriptByteReader in(stream.substr(0, 4));
    const std::uint32_t length = in.u32le();
    // Judged before waiting for the body, so a bad length is refused at once and the caller does
    // not go on collecting bytes for it.
    if (length == 0 || length > DEBUG_FRAME_MAX) return DebugFrameStatus::Refused;
    // The first check guarantees at least 4 bytes, so this subtraction cannot wrap.
    if (stream.size() - 4 < length) return DebugFrameStatus::Incomplete;
    *body = stream.substr(4, length);
    *frame_size = 4 + static_cast<std::size_t>(length);
    return DebugFrameStatus::Complete;
}

// Reads straight through and relies on a failure staying set in the reader: the cases just break,
// and the checks after the switch decide for all of them. The caller owns the returned command and
// must post or free it.
DebugCommand* Read_debug_command_frame(std::string_view body, const char** reason) {
    const char* unused = nullptr;
    if (!reason) reason = &unused;
    *reason = nullptr;
    ScriptByteReader in(body);
    const std::uint8_t type = in.u8();
    std::string name;
    // An empty body is caught here as well, because the failed read of the type byte is still set
    // when read_name makes its first check.
    if (!read_name(in, &name, true)) {
        *reason = in.reason();
        return nullptr;
    }
    CommandPtr c(New_debug_command(type, name.c_str()));
    if (!c) {
        *reason = "out of memory";
        return nullptr;
    }
    switch (type) {
        case DEBUG_BREAKPOINT: {
            const std::uint16_t count = in.u16le();
            if (!in.failed() && (count == 0 || count > DEBUG_FRAME_BREAKPOINTS_MAX)) in.Fail("bad breakpoint count");
            // Each entry takes 8 bytes, so a count of 3 with only 20 bytes left is refused before
            // the first entry is allocated. Surplus bytes are left to the check after the switch.
            if (!in.failed() && in.remaining() < static_cast<std::size_t>(count) * 8) in.Fail("breakpoints cut short");
            // Appending through the tail keeps the entries in frame order, and each one is owned
            // by the command as soon as it exists.
            DebugBreakpointEntry** tail = &c->breakpoints;
            for (std::uint16_t i = 0; i < count && !in.failed(); ++i) {
                const std::uint32_t state = in.u32le();
                const std::uint32_t line = in.u32le();
                if (in.failed()) break;
                if (state > 2) {
                    in.Fail("bad breakpoint state");
                    break;
                }
                *tail = new DebugBreakpointEntry{state, line, nullptr};
                tail = &(*tail)->next;
            }
            break;
        }
        case DEBUG_BREAK_ON_ACTIVATE:
        case DEBUG_SET_NEXT_ACTION:
        case DEBUG_RUN_TO_CURSOR: c->value = in.u32le(); break;
        case SET_VARIABLE: {
            std::string variable;
            if (!read_name(in, &variable, false)) break;
            auto* s = new VariableSnapshot();
            // Attached before the remaining fields are read, so that a break below frees it with
            // the command.
            c->variable = s;
            Set_script_name(s->variable.name, variable.data(), variable.size());
            s->kind = in.u32le();
            // The kind is kept twice, in the snapshot and in the variable definition it carries;
            // both come from the same word.
            s->variable.kind = s->kind;
            s->value_type = in.u32le();
            s->extra = in.u32le();
            if (in.failed()) break;
            // Commands carry the script's own constant types here, not the SNAPSHOT_ values that
            // replies use. A type other than these three has no value bytes, so anything following
            // it is refused as surplus.
            if (s->value_type == SCRIPT_VALUE_CONSTANT_STRING) {
                const std::uint16_t length = in.u16le();
                if (!in.failed() && length > SCRIPT_TEXT_MAX) in.Fail("string value too long");
                const std::string_view text = in.bytes(length);
                if (!in.failed()) s->text.assign(text);
            } else if (s->value_type == SCRIPT_VALUE_CONSTANT_NUMBER) {
                s->number = in.i32le();
            } else if (s->value_type == SCRIPT_VALUE_CONSTANT_BOOLEAN) {
                s->boolean = in.u8();
            }
            break;
        }
        case SET_GLOBAL_MACRO: {
            c->message = in.u16le();
            const std::uint32_t length = in.u32le();
            // Length 0 is valid and leaves `script` null: the command then names a message without
            // a script.
            if (in.failed() || length == 0) break;
            // The record is the last thing in this body, so its length must equal what is left,
            // neither more nor less.
            if (length != in.remaining()) {
                in.Fail("script length does not match the frame");
                break;
            }
            ScriptRecord* script = read_one_record(in, length);
            if (!script) break;
            c->script = script;
            break;
        }
        default: break;
    }
    // Runs for every type, including those without a payload: a DEBUG_GO with one byte after the
    // name is refused.
    if (!in.failed() && !in.at_end()) in.Fail("bytes after the command");
    if (in.failed()) {
        *reason = in.reason();
        return nullptr;
    }
    return c.release();
}

// The counterpart of Read_debug_command_frame, field for field; a change to one needs the same
// change in the other. Payloads the reader would refuse, such as no breakpoints or an unnamed
// variable, give an empty string.
std::string Write_debug_command_frame(const DebugCommand& c) {
    ScriptByteWriter out(DEBUG_FRAME_MAX);
    out.u8(c.type);
    write_name(out, c.script_name);
    switch (c.type) {
        case DEBUG_BREAKPOINT: {
            // Counted in a pass of its own because the count goes out ahead of the entries.
            std::size_t count = 0;
            for (const DebugBreakpointEntry* e = c.breakpoints; e; e = e->next) ++count;
            if (count == 0 || count > DEBUG_FRAME_BREAKPOINTS_MAX) return {};
            out.u16le(static_cast<std::uint32_t>(count));
            for (const DebugBreakpointEntry* e = c.breakpoints; e; e = e->next) {
                out.u32le(e->state);
                out.u32le(e->line);
            }
            break;
        }
        case DEBUG_BREAK_ON_ACTIVATE:
        case DEBUG_SET_NEXT_ACTION:
        case DEBUG_RUN_TO_CURSOR: out.u32le(c.value); break;
        case SET_VARIABLE: {
            if (!c.variable || !c.variable->variable.name[0]) return {};
            const VariableSnapshot& s = *c.variable;
            write_name(out, s.variable.name);
            out.u32le(s.kind);
            out.u32le(s.value_type);
            out.u32le(s.extra);
            if (s.value_type == SCRIPT_VALUE_CONSTANT_STRING) {
                if (s.text.size() > SCRIPT_TEXT_MAX) return {};
                out.u16le(static_cast<std::uint32_t>(s.text.size()));
                out.bytes(s.text);
            } else if (s.value_type == SCRIPT_VALUE_CONSTANT_NUMBER) {
                // The bits travel unchanged: -1 goes out as 0xFFFFFFFF and the reader's i32le
                // turns it back into -1.
                out.u32le(static_cast<std::uint32_t>(s.number));
            } else if (s.value_type == SCRIPT_VALUE_CONSTANT_BOOLEAN) {
                out.u8(s.boolean);
            }
            break;
        }
        case SET_GLOBAL_MACRO: {
            out.u16le(c.message);
            if (!c.script) {
                out.u32le(0);
                break;
            }
            // Written to a buffer of its own first, since the length must precede the record and
            // is known only afterwards.
            ScriptByteWriter record(DEBUG_FRAME_MAX);
            if (Write_script_record(c.script, record) == 0) return {};
            out.u32le(static_cast<std::uint32_t>(record.size()));
            out.bytes(record.data());
            break;
        }
        default: break;
    }
    return with_length(out);
}

// The variables come as a separate argument because the reply's own list may already have been
// handed to the window; the bridge passes the list it kept from that message. Nothing is freed or
// taken over here.
std::string Write_debug_reply_frame(const DebugReply& reply, const VariableSnapshot* variables, std::uint32_t state,
                                    std::uint32_t current_line) {
    ScriptByteWriter out(DEBUG_FRAME_MAX);
    write_header(out, reply.kind, state, current_line);
    if (reply.kind == DEBUG_REPLY_RESULT) {
        // All bits set stands for a result that answers no command; its script name is then empty.
        out.u32le(reply.command ? reply.command->type : 0xFFFFFFFFu);
        write_name(out, reply.command ? reply.command->script_name : "");
        out.u32le(static_cast<std::uint32_t>(reply.code));
        std::string text = reply.text ? Utf16ToUtf8(*reply.text) : std::string();
        // A text of 1,000 UTF-16 units needs at most 3,000 bytes, so only one longer than
        // DEBUG_RESULT_TEXT_MAX can be cut.
        if (text.size() > DEBUG_FRAME_TEXT_MAX) text.resize(DEBUG_FRAME_TEXT_MAX);
        out.u16le(static_cast<std::uint32_t>(text.size()));
        out.bytes(text);
        return with_length(out);
    }
    write_name(out, reply.script_name);
    if (reply.kind == DEBUG_REPLY_STOPPED) out.u32le(reply.line);
    std::size_t count = 0;
    // Stops at the limit, so a longer list is cut, not refused. The loop below runs to this same
    // count, which keeps the announced number and the entries in step.
    for (const VariableSnapshot* v = variables; v && count < DEBUG_FRAME_VARIABLES_MAX; v = v->next) ++count;
    out.u16le(static_cast<std::uint32_t>(count));
    std::size_t written = 0;
    for (const VariableSnapshot* v = variables; v && written < count; v = v->next, ++written) {
        write_name(out, v->variable.name);
        out.u32le(v->kind);
        out.u32le(v->value_type);
        if (v->value_type == SNAPSHOT_STRING) {
            std::string_view text(v->text);
            // Cut to the limit, because the reading side turns down the whole reply over one
            // longer text.
            if (text.size() > SCRIPT_TEXT_MAX) text = text.substr(0, SCRIPT_TEXT_MAX);
            out.u16le(static_cast<std::uint32_t>(text.size()));
            out.bytes(text);
        } else if (v->value_type == SNAPSHOT_NUMBER) {
            out.u32le(static_cast<std::uint32_t>(v->number));
        } else {
            out.u8(v->boolean);
        }
    }
    return with_length(out);
}


std::string Write_debug_front_frame(std::uint32_t state, std::uint32_t current_line) {
    ScriptByteWriter out(DEBUG_FRAME_MAX);
    write_header(out, DEBUG_REPLY_BRING_TO_FRONT, state, current_line);
    return with_length(out);
}

// All or nothing: too many scripts, or a single record that does not write, gives an empty string,
// so the client never takes a partial list for the full one.
std::string Write_debug_script_list_frame(const ScriptRecord* list, bool (*on_menu)(const ScriptRecord*),
                                          std::uint32_t state, std::uint32_t current_line) {
    std::size_t count = 0;
    for (const ScriptRecord* r = list; r; r = r->next) ++count;
    if (count > DEBUG_FRAME_SCRIPTS_MAX) return {};
    ScriptByteWriter out(DEBUG_FRAME_MAX);
    write_header(out, DEBUG_REPLY_SCRIPT_LIST, state, current_line);
    out.u16le(static_cast<std::uint32_t>(count));
    for (const ScriptRecord* r = list; r; r = r->next) {
        ScriptByteWriter record(DEBUG_FRAME_MAX);
        if (Write_script_record(r, record) == 0) return {};
        out.u8(on_menu && on_menu(r) ? DEBUG_SCRIPT_ON_MENU : 0);
        out.u32le(static_cast<std::uint32_t>(record.size()));
        out.bytes(record.data());
    }
    if (out.failed()) return {};
    return with_length(out);
}

// Fills a local frame and moves it out only at the end, so `out` keeps its old contents on any
// refusal. Scripts read before a failure are freed with the local frame.
bool Read_debug_reply_frame(std::string_view body, DebugReplyFrame* out) {
    ScriptByteReader in(body);
    DebugReplyFrame r;
    r.kind = in.u8();
    r.state = in.u32le();
    r.current_line = in.u32le();
    if (in.failed()) return false;
    if (r.kind == DEBUG_REPLY_RESULT) {
        r.command_type = in.u32le();
        if (!read_name(in, &r.script_name, true)) return false;
        r.code = in.i32le();
        const std::uint16_t length = in.u16le();
        if (!in.failed() && length > DEBUG_FRAME_TEXT_MAX) return false;
        r.text.assign(in.bytes(length));
    } else if (r.kind == DEBUG_REPLY_STOPPED || r.kind == DEBUG_REPLY_ENDED) {
        if (!read_name(in, &r.script_name, true)) return false;
        if (r.kind == DEBUG_REPLY_STOPPED) r.line = in.u32le();
        const std::uint16_t count = in.u16le();
        if (in.failed() || count > DEBUG_FRAME_VARIABLES_MAX) return false;
        for (std::uint16_t i = 0; i < count && !in.failed(); ++i) {
            DebugReplyFrame::Variable v;
            if (!read_name(in, &v.name, true)) return false;
            v.kind = in.u32le();
            v.value_type = in.u32le();
            // The type alone tells how many bytes follow, so an unknown one cannot be skipped over
            // and the whole reply is refused.
            if (v.value_type == SNAPSHOT_STRING) {
                const std::uint16_t length = in.u16le();
                if (!in.failed() && length > SCRIPT_TEXT_MAX) return false;
                v.text.assign(in.bytes(length));
            } else if (v.value_type == SNAPSHOT_NUMBER) {
                v.number = in.i32le();
            } else if (v.value_type == SNAPSHOT_BOOLEAN) {
                v.boolean = in.u8();
            } else {
                return false;
            }
            r.variables.push_back(std::move(v));
        }
    } else if (r.kind == DEBUG_REPLY_BRING_TO_FRONT) {
    } else if (r.kind == DEBUG_REPLY_SCRIPT_LIST) {
        const std::uint16_t count = in.u16le();
        if (in.failed() || count > DEBUG_FRAME_SCRIPTS_MAX) return false;
        for (std::uint16_t i = 0; i < count && !in.failed(); ++i) {
            const std::uint8_t flags = in.u8();
            const std::uint32_t length = in.u32le();
            // Unlike in SET_GLOBAL_MACRO, length 0 is an error here: each listed entry must hold a
            // script.
            if (in.failed() || length == 0 || length > in.remaining()) return false;
            ScriptRecord* script = read_one_record(in, length);
            if (!script) return false;
            script->next = nullptr;
            // Copies of the frame share the script, and the last one to go releases it through
            // Free_script instead of a plain delete. Only the menu bit of the flags is looked at;
            // other bits are ignored.
            r.scripts.push_back({std::shared_ptr<ScriptRecord>(script, [](ScriptRecord* s) { Free_script(s, 1); }),
                                 (flags & DEBUG_SCRIPT_ON_MENU) != 0});
        }
    } else {
        return false;
    }
    // Also catches the reads above that were not checked on the spot, such as a result text cut
    // short.
    if (in.failed() || !in.at_end()) return false;
    *out = std::move(r);
    return true;
}
