// Frames of the instance channel: built and checked here, by value only.
#include "shell/instance_protocol.h"

#include "platform/byte_io.h"

namespace {

// Converts instance requests and replies to and from little-endian bytes. A request is a magic, a
// 16-bit code, two 32-bit values and a line count, then lines that each follow a 16-bit length. A
// receiver can ask for the frame length, read up to it and ask again until it holds that many
// bytes, then decode; both steps share one header test.
bool known_code(std::uint32_t code) {
    return code == INSTANCE_PROBE || code == INSTANCE_TERMINATE || code == INSTANCE_BRING_TO_FRONT ||
           (code >= INSTANCE_REGISTERED_FIRST && code < INSTANCE_REGISTERED_FIRST + INSTANCE_REGISTERED_COUNT);
}

}  // namespace

std::optional<std::string> EncodeInstanceRequest(const InstanceRequest& request) {
    if (!known_code(request.code) || request.lines.size() > INSTANCE_LINE_COUNT_LIMIT) return std::nullopt;
    std::string out = "KVI1";
    Append_u16le(out, request.code);
    Append_u32le(out, request.wparam);
    Append_u32le(out, request.lparam);
    // The count travels in one byte, so the line count limit must stay at or below 255.
    out.push_back(static_cast<char>(request.lines.size()));
    for (const std::string& line : request.lines) {
        // One overlong line refuses the whole request; nothing is cut short.
        if (line.size() > INSTANCE_LINE_LIMIT) return std::nullopt;
        Append_u16le(out, static_cast<std::uint32_t>(line.size()));
        out += line;
    }
    return out;
}

bool IsInstanceHeader(const unsigned char* header, std::size_t length) {
    // The size test must stay first, as it keeps the indexing after it in bounds.
    return length >= INSTANCE_HEADER_SIZE && header[0] == 'K' && header[1] == 'V' && header[2] == 'I' &&
           header[3] == '1' && known_code(Get_u16le(header + 4)) && header[14] <= INSTANCE_LINE_COUNT_LIMIT;
}

// Returns the bytes needed as far as is known, or 0 for a bad or incomplete header. With lines
// "ab" and "c", 15 bytes give 17, 17 give 21, and 21 give 22, the full frame.
std::size_t InstanceFrameLength(const unsigned char* frame, std::size_t length) {
    if (!IsInstanceHeader(frame, length)) return 0;
    const std::size_t lines = frame[14];
    std::size_t at = INSTANCE_HEADER_SIZE;
    for (std::size_t i = 0; i < lines; ++i) {
        if (length < at + 2) return at + 2;  // the next length field comes first
        const std::size_t line = Get_u16le(frame + at);
        if (line > INSTANCE_LINE_LIMIT) return 0;
        at += 2 + line;
    }
    return at;
}

std::optional<InstanceRequest> DecodeInstanceRequest(const unsigned char* frame, std::size_t length) {
    if (!IsInstanceHeader(frame, length)) return std::nullopt;
    InstanceRequest request;
    request.code = static_cast<std::uint16_t>(Get_u16le(frame + 4));
    request.wparam = Get_u32le(frame + 6);
    request.lparam = Get_u32le(frame + 10);
    const std::size_t lines = frame[14];
    std::size_t at = INSTANCE_HEADER_SIZE;
    for (std::size_t i = 0; i < lines; ++i) {
        // The subtraction cannot wrap, because at only moves past bytes already checked to be
        // there.
        if (length - at < 2) return std::nullopt;
        const std::size_t line = Get_u16le(frame + at);
        at += 2;
        if (line > INSTANCE_LINE_LIMIT || length - at < line) return std::nullopt;
        request.lines.emplace_back(reinterpret_cast<const char*>(frame + at), line);
        at += line;
    }
    // Extra bytes are refused, so the caller must pass exactly one frame.
    if (at != length) return std::nullopt;
    return request;
}

std::string EncodeInstanceReply(std::uint32_t result) {
    std::string out;
    Append_u32le(out, result);
    return out;
}

// There is no length to check here: the caller must already hold all four bytes.
std::uint32_t DecodeInstanceReply(const unsigned char* reply) { return Get_u32le(reply); }
