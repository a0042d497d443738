#pragma once
// The frames of the debugger socket: commands from the debugger program to
// the run loop, and replies back. Frames carry values, never addresses.
//
// Every frame is a 32-bit little-endian body length and the body. A command
// body is the type byte, the script name (a length byte and at most 99
// bytes) and the payload of its type:
//   DEBUG_BREAKPOINT          u16 count (1-DEBUG_FRAME_BREAKPOINTS_MAX), then per entry u32 state (0-2), u32 line
//   BREAK_ON_ACTIVATE, SET_NEXT_ACTION, RUN_TO_CURSOR   u32 value
//   SET_VARIABLE              variable name (length byte, 1-99 bytes), u32 kind, u32 value type, u32 extra word,
//                             the value: 17 u16 length (at most 4,299) and text, 18 i32, 20 u8, other types none
//   SET_GLOBAL_MACRO          u16 message number, u32 length and one script record as SCRIPTS.BIN holds it
//                             (length 0: no script)
// A reply body is the kind byte (0 result, 1 stopped, 3 ended, 4 bring to
// front, 5 script list), the debugger state and current line (u32 each)
// after the reply was handled, then:
//   result    u32 command type, script name, i32 code, u16 length and UTF-8 text
//   stopped   script name, u32 line, variables
//   ended     script name, variables
//   front     nothing: the debugger's window comes to the front
//   scripts   u16 count (at most DEBUG_FRAME_SCRIPTS_MAX), then per script a
//             flags byte (1: may be started from the menu on the current
//             session) and u32 length and one record as SCRIPTS.BIN holds it
// The bridge answers the command DEBUG_GET_SCRIPT_LIST (no payload) itself
// with a script-list reply: the debugger program reads the loaded scripts
// from it, never from the engine's list.
// variables: u16 count, then per variable its name, u32 kind, u32 value type
// and the value (33 u16 length and text, 34 i32, 36 u8).
//
// The readers are pure and take any bytes: short, long or inconsistent
// input is refused whole (the reason is given), never half applied.

#include "script/script_debug.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A frame never needs more: the largest is a script record, and real scripts
// are a few tens of KB.
constexpr std::size_t DEBUG_FRAME_MAX = 1u << 20;
// More breakpoint entries than lines a debugger shows at once.
constexpr std::size_t DEBUG_FRAME_BREAKPOINTS_MAX = 1024;
// Variables in one stopped or ended reply.
constexpr std::size_t DEBUG_FRAME_VARIABLES_MAX = 4096;
// A result text in UTF-8 (1,000 UTF-16 units at most three bytes each).
constexpr std::size_t DEBUG_FRAME_TEXT_MAX = 3000;

// More scripts than any scripts file holds.
constexpr std::size_t DEBUG_FRAME_SCRIPTS_MAX = 4096;
// Outside the channel's command codes (0-12), far from any it may gain.
constexpr std::uint32_t DEBUG_GET_SCRIPT_LIST = 0xC0;
constexpr std::uint32_t DEBUG_REPLY_BRING_TO_FRONT = 4;
constexpr std::uint32_t DEBUG_REPLY_SCRIPT_LIST = 5;
constexpr std::uint8_t DEBUG_SCRIPT_ON_MENU = 1;

// What a frame splitter reports.
enum class DebugFrameStatus { Incomplete, Complete, Refused };

// Looks at the start of a byte stream: Complete with the body when a whole
// frame is there (frame_size: bytes it takes), Incomplete when more bytes are
// needed, Refused when its length is 0 or over DEBUG_FRAME_MAX.
DebugFrameStatus Split_debug_frame(std::string_view stream, std::string_view* body, std::size_t* frame_size);

// A command from its body; null (with the reason) when refused.
DebugCommand* Read_debug_command_frame(std::string_view body, const char** reason);
// The whole frame (length included) of a command; empty when it cannot be
// written (a script that does not write, or a frame over the limit).
std::string Write_debug_command_frame(const DebugCommand& command);

// A reply as the client reads it.
struct DebugReplyFrame {
    std::uint32_t kind = 0;
    std::uint32_t state = 0;
    std::uint32_t current_line = 0;
    std::uint32_t command_type = 0;
    std::string script_name;
    std::int32_t code = 0;
    std::string text;
    std::uint32_t line = 0;
    struct Variable {
        std::string name;
        std::uint32_t kind = 0;
        std::uint32_t value_type = 0;
        std::string text;
        std::int32_t number = 0;
        std::uint8_t boolean = 0;
    };
    std::vector<Variable> variables;
    // A script-list reply: each script (freed with the frame's last copy).
    struct ListedScript {
        std::shared_ptr<ScriptRecord> script;
        bool on_menu = false;
    };
    std::vector<ListedScript> scripts;
};
// The whole frame of a reply; `variables` stands for the reply's own list
// (the list the window was handed).
std::string Write_debug_reply_frame(const DebugReply& reply, const VariableSnapshot* variables, std::uint32_t state,
                                    std::uint32_t current_line);
bool Read_debug_reply_frame(std::string_view body, DebugReplyFrame* out);
// The bring-to-front reply.
std::string Write_debug_front_frame(std::uint32_t state, std::uint32_t current_line);
// The script-list reply of a list: `on_menu` says which scripts may be
// started from the menu now. Empty when it cannot be written (more scripts
// than the limit, or a frame over DEBUG_FRAME_MAX).
std::string Write_debug_script_list_frame(const ScriptRecord* list, bool (*on_menu)(const ScriptRecord*),
                                          std::uint32_t state, std::uint32_t current_line);
