// Frames of the script debugger's socket (sent by a debugger program): split
// from a stream, read as commands; what reads must write and read back the
// same. Reply frames are read too (the debugger program's side).
#include "fuzz_input.h"
#include "script/script_debug.h"
#include "script/script_debug_frames.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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
        Read_debug_reply_frame(body, &reply);
    }
    return 0;
}
