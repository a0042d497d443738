// Frames of the script debugger's socket (sent by a debugger program): split
// from a stream, read as commands; what reads must write and read back the
// same. Reply frames are read too (the debugger program's side): a script
// list that reads must write, and what it writes must read and write again
// the same.
#include "fuzz_input.h"
#include "script/script_debug.h"
#include "script/script_debug_frames.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The list of a read script-list reply written again (its flags kept).
std::string script_list_again(const DebugReplyFrame& reply) {
    std::vector<ScriptRecord*> linked;
    for (const auto& s : reply.scripts) linked.push_back(s.script.get());
    for (std::size_t i = 0; i + 1 < linked.size(); ++i) linked[i]->next = linked[i + 1];
    static const DebugReplyFrame* current = nullptr;
    current = &reply;
    const std::string frame = Write_debug_script_list_frame(
        linked.empty() ? nullptr : linked[0],
        [](const ScriptRecord* r) {
            for (const auto& s : current->scripts)
                if (s.script.get() == r) return s.on_menu;
            return false;
        },
        reply.state, reply.current_line);
    for (ScriptRecord* r : linked) r->next = nullptr;
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view stream(reinterpret_cast<const char*>(data), size);
    for (;;) {
        std::string_view body;
        std::size_t frame_size = 0;
        if (Split_debug_frame(stream, &body, &frame_size) != DebugFrameStatus::Complete) break;
        stream.remove_prefix(frame_size);
        if (DebugCommand* c = Read_debug_command_frame(body, nullptr)) {
            const std::string again = Write_debug_command_frame(*c);
            std::string_view again_body;
            std::size_t again_size = 0;
            if (!again.empty()) {
                if (Split_debug_frame(again, &again_body, &again_size) != DebugFrameStatus::Complete) std::abort();
                DebugCommand* back = Read_debug_command_frame(again_body, nullptr);
                if (!back || Write_debug_command_frame(*back) != again) std::abort();
                Free_debug_command(back);
            }
            Free_debug_command(c);
        }
        DebugReplyFrame reply;
        if (Read_debug_reply_frame(body, &reply) && reply.kind == DEBUG_REPLY_SCRIPT_LIST) {
            const std::string again = script_list_again(reply);
            if (again.empty()) std::abort();
            std::string_view again_body;
            std::size_t again_size = 0;
            DebugReplyFrame back;
            if (Split_debug_frame(again, &again_body, &again_size) != DebugFrameStatus::Complete ||
                !Read_debug_reply_frame(again_body, &back) || back.scripts.size() != reply.scripts.size() ||
                script_list_again(back) != again)
                std::abort();
        }
    }
    return 0;
}
