// The Telnet stream filter and the replies it sends, for a plain and a
// TN3270E-minded session, with the undoing of CR NUL, as the receive path
// runs them. The first byte picks the terminal type and the size of the
// reads; the rest is what the host sends. The same bytes read whole, in
// those reads and cut once anywhere must give the same data, the same
// replies and leave the session in the same state: where a read ends is the
// network's choice, not the host's.
#include "connection/wire/telnet.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Inputs up to this size are compared with a cut at every byte; longer ones
// with a few cuts picked from their bytes, so that a run stays quick.
constexpr std::size_t EVERY_CUT_MAX = 300;
constexpr int PICKED_CUTS = 8;

struct Run {
    std::vector<BYTE> data;
    std::vector<BYTE> replies;
    bool closed = false;
    // What the replies changed in the session, which later replies and the
    // CR NUL handling depend on.
    std::int32_t term_type = 0;
    BYTE ttype_sent = 0;
    BYTE rseed[8] = {};
    std::int32_t device_name_counter = 0;
    BYTE device_name_dropped = 0;
    BYTE tn3270e = 0;
    bool host_sends_binary = false;
    bool cr_pending = false;
    BYTE iac_pending = 0;
    bool command_open = false;
};

bool same(const Run& a, const Run& b) {
    return a.data == b.data && a.replies == b.replies && a.term_type == b.term_type &&
           a.ttype_sent == b.ttype_sent && std::memcmp(a.rseed, b.rseed, sizeof a.rseed) == 0 &&
           a.device_name_counter == b.device_name_counter && a.device_name_dropped == b.device_name_dropped &&
           a.tn3270e == b.tn3270e && a.host_sends_binary == b.host_sends_binary && a.cr_pending == b.cr_pending &&
           a.iac_pending == b.iac_pending && a.command_open == b.command_open;
}

std::vector<BYTE>* g_replies = nullptr;  // where the sink puts the replies of the run in progress

// The stream read in pieces that end at `ends` (ascending, the last the size).
Run receive(const std::uint8_t* stream, std::uint8_t first, const std::vector<std::size_t>& ends) {
    TcpSession session;
    session.state = TCP_STATE_CONNECTED;
    session.term_type = first % TERMINAL_TYPE_COUNT;
    session.requested_term_type = static_cast<DWORD>(session.term_type);
    session.environ_enabled = first & 0x80;
    session.device_name_counter = first & 0x40 ? 1 : 0;
    std::memcpy(session.device_name, "DEV01", 6);
    Run run;
    g_replies = &run.replies;
    std::vector<BYTE> buffer;
    std::size_t at = 0;
    for (const std::size_t end : ends) {
        const std::size_t n = end - at;
        buffer.assign(stream + at, stream + end);
        at = end;
        buffer.push_back(0);  // the one spare byte the filter may use
        int length = static_cast<int>(n);
        if (Telnet_read_needs_filter(session, buffer.data(), length)) {
            Telnet_filter_stream(session, buffer.data(), &length);
            if (length < 0 || length > static_cast<int>(n) + 1) __builtin_trap();
        } else {
            Telnet_remove_cr_nul(session, buffer.data(), &length);
            if (length < 0 || length > static_cast<int>(n)) __builtin_trap();
        }
        if (session.partial_len < 0 || session.partial_len > static_cast<int>(sizeof session.partial_command))
            __builtin_trap();
        run.data.insert(run.data.end(), buffer.begin(), buffer.begin() + length);
        if (session.state != TCP_STATE_CONNECTED) {
            run.closed = true;
            break;
        }
    }
    g_replies = nullptr;
    run.term_type = session.term_type;
    run.ttype_sent = session.ttype_sent;
    std::memcpy(run.rseed, session.rseed, sizeof run.rseed);
    run.device_name_counter = session.device_name_counter;
    run.device_name_dropped = session.device_name_dropped;
    run.tn3270e = session.tn3270e;
    run.host_sends_binary = session.host_sends_binary;
    run.cr_pending = session.cr_pending;
    run.iac_pending = session.iac_pending;
    run.command_open = session.telnet_command.open;
    return run;
}

void compare(const Run& whole, const Run& cut) {
    // A session closed by a reply drops the rest of its read, wherever that ends.
    if (whole.closed || cut.closed) return;
    if (!same(whole, cut)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Telnet_hooks().Reply = [](int, const BYTE* bytes, int length) {
        if (length < 0 || (length > 0 && !bytes)) __builtin_trap();
        if (g_replies && length > 0) g_replies->insert(g_replies->end(), bytes, bytes + length);
    };
    const std::uint8_t first = data[0];
    const std::uint8_t* stream = data + 1;
    const std::size_t length = size - 1;
    const Run whole = receive(stream, first, {length});

    const std::size_t read_size = 1 + (first & 0x3F);
    std::vector<std::size_t> ends;
    for (std::size_t at = read_size; at < length; at += read_size) ends.push_back(at);
    ends.push_back(length);
    compare(whole, receive(stream, first, ends));

    if (length <= EVERY_CUT_MAX) {
        for (std::size_t cut = 1; cut < length; ++cut) compare(whole, receive(stream, first, {cut, length}));
    } else {
        // Cuts spread over the stream, placed by the input's own bytes.
        for (int i = 0; i < PICKED_CUTS; ++i) {
            const std::size_t span = length / PICKED_CUTS;
            const std::size_t cut = static_cast<std::size_t>(i) * span + 1 + stream[i] % span;
            if (cut < length) compare(whole, receive(stream, first, {cut, length}));
        }
    }
    Reset_telnet_for_testing();
    return 0;
}
