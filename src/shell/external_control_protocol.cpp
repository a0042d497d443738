// Frames of the external-control socket: written and checked here, by value.
#include "shell/external_control_protocol.h"

#include "platform/byte_io.h"

namespace {

// Packs frames into bytes and cuts a byte stream back into frames. A reader is made with a mask of
// accepted kinds, fed bytes as they come, and asked for frames until it returns nothing. Feeding
// only appends; the checks run when a frame is asked for, and the first broken rule sets failed,
// after which both calls do nothing. Encoder and reader share the same limits and final-0 test.
constexpr char MAGIC[4] = {'K', 'X', 'C', '1'};

// A request text names strings a command reads as 0-terminated: the last
// unit must be the 0, so no text runs past its area.
bool request_text_ends(const std::u16string& text) { return text.empty() || text.back() == 0; }

}  // namespace

// The limits count bytes, not UTF-16 units, so 20,000 allows 10,000 units.
std::size_t ExtctlTextLimit(std::uint8_t kind) {
    switch (kind) {
    case EXTCTL_REQUEST:
    case EXTCTL_REPLY:
        return EXTCTL_REQUEST_TEXT_LIMIT;
    case EXTCTL_NOTIFICATION:
        return EXTCTL_NOTIFICATION_TEXT_LIMIT;
    default:
        return 0;
    }
}

std::optional<std::string> EncodeExtctlFrame(const ExtctlFrame& frame) {
    const std::size_t limit = ExtctlTextLimit(frame.kind);
    const std::size_t bytes = frame.text.size() * 2;
    // The zero limit needs its own test: an empty text of an unknown kind would pass the size
    // comparison.
    if (limit == 0 || bytes > limit) return std::nullopt;
    if (frame.kind == EXTCTL_REQUEST && !request_text_ends(frame.text)) return std::nullopt;
    std::string out(MAGIC, sizeof(MAGIC));
    out.push_back(static_cast<char>(frame.kind));
    Append_u32le(out, frame.first);
    Append_u32le(out, frame.second);
    Append_u32le(out, frame.third);
    Append_u32le(out, static_cast<std::uint32_t>(bytes));
    // Low byte first whatever the host's byte order: 0x0141 goes out as 41 01.
    for (char16_t unit : frame.text) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}

ExtctlReader MakeExtctlReader(unsigned accepted_kinds) {
    ExtctlReader reader;
    reader.accepted_kinds = accepted_kinds;
    return reader;
}

void ExtctlReaderFeed(ExtctlReader& reader, const void* data, std::size_t length) {
    if (reader.failed || length == 0) return;
    reader.pending.append(static_cast<const char*>(data), length);
}

std::optional<ExtctlFrame> ExtctlReaderNext(ExtctlReader& reader) {
    if (reader.failed) return std::nullopt;
    std::string& in = reader.pending;
    // The header is checked as soon as its bytes are in, so a bad length is
    // refused before its text is waited for.
    const std::size_t magic_seen = in.size() < sizeof(MAGIC) ? in.size() : sizeof(MAGIC);
    // Compares only the bytes that have arrived: "KX" is checked as two characters, and an empty
    // buffer matches and then waits for more.
    if (in.compare(0, magic_seen, MAGIC, magic_seen) != 0) {
        reader.failed = true;
        reader.error = "not a frame";
        return std::nullopt;
    }
    if (in.size() < EXTCTL_HEADER_SIZE) return std::nullopt;
    const auto kind = static_cast<std::uint8_t>(in[4]);
    // The range test comes first because shifting a 32-bit 1 by 32 or more is undefined.
    if (kind >= 32 || !(reader.accepted_kinds & (1u << kind))) {
        reader.failed = true;
        reader.error = "unexpected frame kind " + std::to_string(kind);
        return std::nullopt;
    }
    const auto* header = reinterpret_cast<const std::uint8_t*>(in.data());
    // The length follows 4 magic bytes, 1 kind byte and three 4-byte fields, hence 17. The header
    // pointer looks into pending, so it must not be used after the erase below.
    const std::uint32_t bytes = Get_u32le(header + 17);
    if (bytes > ExtctlTextLimit(kind)) {
        reader.failed = true;
        reader.error = "text of " + std::to_string(bytes) + " bytes is over the limit";
        return std::nullopt;
    }
    if (bytes % 2 != 0) {
        reader.failed = true;
        reader.error = "odd text length " + std::to_string(bytes);
        return std::nullopt;
    }
    // Nothing is consumed yet; the next call checks the header again from its start. A 4-byte text
    // needs 25 bytes here.
    if (in.size() < EXTCTL_HEADER_SIZE + bytes) return std::nullopt;
    ExtctlFrame frame;
    frame.kind = kind;
    frame.first = Get_u32le(header + 5);
    frame.second = Get_u32le(header + 9);
    frame.third = Get_u32le(header + 13);
    frame.text.resize(bytes / 2);
    for (std::size_t i = 0; i < frame.text.size(); ++i)
        frame.text[i] = static_cast<char16_t>(static_cast<unsigned char>(in[EXTCTL_HEADER_SIZE + 2 * i]) |
                                              (static_cast<unsigned char>(in[EXTCTL_HEADER_SIZE + 2 * i + 1]) << 8));
    if (kind == EXTCTL_REQUEST && !request_text_ends(frame.text)) {
        reader.failed = true;
        reader.error = "request text without its terminating 0";
        return std::nullopt;
    }
    // Bytes of a following frame move to the front, ready for the next call.
    in.erase(0, EXTCTL_HEADER_SIZE + bytes);
    return frame;
}

void AppendExtctlText(std::u16string& area, std::u16string_view text) {
    area.append(text);
    area.push_back(0);
}

std::optional<std::u16string> ExtctlTextAt(const std::u16string& area, std::size_t index) {
    std::size_t at = 0;
    // For "A", 0, "B", 0 and index 1, the first pass ends at 1 and moves to 2, the second returns
    // "B". A tail without its 0 is never returned.
    for (std::size_t i = 0;; ++i) {
        const std::size_t end = area.find(char16_t(0), at);
        if (end == std::u16string::npos) return std::nullopt;
        if (i == index) return area.substr(at, end - at);
        at = end + 1;
    }
}
