// The external-control frame reader and the commands behind it over
// arbitrary bytes from a client. The first byte chooses the piece size the
// rest arrives in, so frames are split across reads; every whole request is
// dispatched against a fixed 24 x 80 screen and two profiles.
#include "shell/external_control.h"
#include "shell/external_control_protocol.h"

#include <cstdint>
#include <memory>

namespace {

class NullSink : public ExternalControlSink {
public:
    bool Deliver(std::uint32_t, std::uint32_t, const std::u16string&) override { return true; }
    bool Open() const override { return true; }
};

void bind_fakes() {
    // Starts from the defaults, so a service not replaced below keeps its default.
    ExternalControlServices s = Default_external_control_services();
    s.current_session = [] { return 0; };
    s.session_count = [] { return 2; };
    s.session_connected = [](int) { return true; };
    s.set_connection_state = [](int, int) {};
    s.has_terminal_emulation = [](int) { return true; };
    s.profile_names = [] { return std::vector<std::u16string>{u"ALPHA", u"BRAVO"}; };
    s.select_host_profile = [](int, int) { return false; };
    s.connect_session = [](int) {};
    s.post_disconnect = [] {};
    s.screen_size = [](int* rows, int* columns) {
        *rows = 24;
        *columns = 80;
        return true;
    };
    s.cell_char = [](int row, int column) {
        return (row >= 0 && row < 24 && column >= 0 && column < 80) ? u'x' : char16_t(0);
    };
    s.screen_cursor = [](int* row, int* column) { *row = *column = 0; };
    s.find_profile = [](const std::u16string&) { return -1; };
    s.host_configs_path = [] { return std::string("/nonexistent/HostCfgs.bin"); };
    Bind_external_control_services(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const bool bound = [] {
        bind_fakes();
        return true;
    }();
    (void)bound;
    // The low six bits give 1 to 64: 0x00 feeds single bytes, 0x3F feeds 64 at a time.
    const std::size_t piece = 1 + (data[0] & 0x3F);
    ++data;
    --size;
    ExternalControlList list;
    auto sink = std::make_shared<NullSink>();
    ExtctlReader reader = MakeExtctlReader(EXTCTL_ACCEPT_REQUESTS);
    for (std::size_t at = 0; at < size && !reader.failed; at += piece) {
        // The last piece is cut to what is left: 10 bytes in pieces of 4 arrive as 4, 4 and 2.
        ExtctlReaderFeed(reader, data + at, size - at < piece ? size - at : piece);
        // One piece can complete several frames, so the reader is drained before it is fed again.
        while (const auto frame = ExtctlReaderNext(reader)) {
            ExternalControlRequest request;
            request.command = frame->third;
            request.text = frame->text;
            request.sink = sink;
            const std::uint32_t result = ExternalControlDispatch(list, frame->first, frame->second, request);
            if (request.result.size() * 2 > EXTCTL_REQUEST_TEXT_LIMIT || list.channels.size() > EXTCTL_CHANNEL_LIMIT)
                __builtin_trap();
            (void)result;
            // Runs after every request, so the scan data meets whatever channels that request left
            // in the list.
            ExternalControlNotifyScanData(list, 0, 1, "data", -1);
        }
    }
    return 0;
}
