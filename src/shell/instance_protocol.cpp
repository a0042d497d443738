// Frames of the instance channel: built and checked here, by value only.
#include "shell/instance_protocol.h"

namespace {

void put_u16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put_u32(std::string& out, std::uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

std::uint32_t get_u16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }

std::uint32_t get_u32(const unsigned char* p) { return get_u16(p) | (get_u16(p + 2) << 16); }

bool known_code(std::uint32_t code) {
    return code == INSTANCE_PROBE || code == INSTANCE_TERMINATE || code == INSTANCE_BRING_TO_FRONT ||
           (code >= INSTANCE_REGISTERED_FIRST && code < INSTANCE_REGISTERED_FIRST + INSTANCE_REGISTERED_COUNT);
}

}  // namespace

std::optional<std::string> EncodeInstanceRequest(const InstanceRequest& request) {
    if (!known_code(request.code) || request.lines.size() > INSTANCE_LINE_COUNT_LIMIT) return std::nullopt;
    std::string out = "KVI1";
    put_u16(out, request.code);
    put_u32(out, request.wparam);
    put_u32(out, request.lparam);
    out.push_back(static_cast<char>(request.lines.size()));
    for (const std::string& line : request.lines) {
        if (line.size() > INSTANCE_LINE_LIMIT) return std::nullopt;
        put_u16(out, static_cast<std::uint32_t>(line.size()));
        out += line;
    }
    return out;
}

bool IsInstanceHeader(const unsigned char* header, std::size_t length) {
    return length >= INSTANCE_HEADER_SIZE && header[0] == 'K' && header[1] == 'V' && header[2] == 'I' &&
           header[3] == '1' && known_code(get_u16(header + 4)) && header[14] <= INSTANCE_LINE_COUNT_LIMIT;
}

std::size_t InstanceFrameLength(const unsigned char* frame, std::size_t length) {
    if (!IsInstanceHeader(frame, length)) return 0;
    const std::size_t lines = frame[14];
    std::size_t at = INSTANCE_HEADER_SIZE;
    for (std::size_t i = 0; i < lines; ++i) {
        if (length < at + 2) return at + 2;  // the next length field comes first
        const std::size_t line = get_u16(frame + at);
        if (line > INSTANCE_LINE_LIMIT) return 0;
        at += 2 + line;
    }
    return at;
}

std::optional<InstanceRequest> DecodeInstanceRequest(const unsigned char* frame, std::size_t length) {
    if (!IsInstanceHeader(frame, length)) return std::nullopt;
    InstanceRequest request;
    request.code = static_cast<std::uint16_t>(get_u16(frame + 4));
    request.wparam = get_u32(frame + 6);
    request.lparam = get_u32(frame + 10);
    const std::size_t lines = frame[14];
    std::size_t at = INSTANCE_HEADER_SIZE;
    for (std::size_t i = 0; i < lines; ++i) {
        if (length - at < 2) return std::nullopt;
        const std::size_t line = get_u16(frame + at);
        at += 2;
        if (line > INSTANCE_LINE_LIMIT || length - at < line) return std::nullopt;
        request.lines.emplace_back(reinterpret_cast<const char*>(frame + at), line);
        at += line;
    }
    if (at != length) return std::nullopt;
    return request;
}

std::string EncodeInstanceReply(std::uint32_t result) {
    std::string out;
    put_u32(out, result);
    return out;
}

std::uint32_t DecodeInstanceReply(const unsigned char* reply) { return get_u32(reply); }
