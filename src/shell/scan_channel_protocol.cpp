/*
 * Turns scan frames and their replies into bytes and back, and carries one scan to the listening
 * program. DecodeScanFrame builds on DecodeScanFrameHeader, which a stream reader can also call
 * alone to learn how many data bytes follow. SendScanToProgram goes the other way: encode,
 * connect, send, read the reply, close. Nothing is shared between calls but constants.
 */
#include "shell/scan_channel_protocol.h"

#include "platform/byte_io.h"
#include "platform/local_channel.h"

#include <cstring>

namespace {

constexpr char SCAN_FRAME_MAGIC[4] = {'K', 'S', 'D', '1'};

}  // namespace

ScanFrameHeader DecodeScanFrameHeader(const unsigned char* bytes, std::size_t size) {
    ScanFrameHeader h;
    if (!bytes || size < SCAN_FRAME_HEADER_SIZE) {
        h.error = ScanFrameError::cut_short;
        return h;
    }
    if (std::memcmp(bytes, SCAN_FRAME_MAGIC, sizeof SCAN_FRAME_MAGIC) != 0) {
        h.error = ScanFrameError::bad_magic;
        return h;
    }
    // Read only once 16 bytes and the magic are confirmed; after either earlier error the three
    // fields stay 0.
    h.code = Get_u32le(bytes + 4);
    h.wparam = Get_u32le(bytes + 8);
    h.length = Get_u32le(bytes + 12);
    // The first failing test decides the error: code 256 with length 0 gives bad_code, not empty.
    // The fields keep the values read, so check error before using length.
    if (h.code > 0xFF) h.error = ScanFrameError::bad_code;
    else if (h.length == 0) h.error = ScanFrameError::empty;
    else if (h.length > SCAN_FRAME_DATA_LIMIT) h.error = ScanFrameError::too_long;
    return h;
}

std::optional<ScanFrame> DecodeScanFrame(const unsigned char* bytes, std::size_t size, ScanFrameError* error) {
    const ScanFrameHeader h = DecodeScanFrameHeader(bytes, size);
    ScanFrameError e = h.error;
    if (e == ScanFrameError::none) {
        // The sum cannot overflow, as the header check has capped length at 4088. With length 5
        // the whole is 21 bytes: 20 given is cut_short, 22 is trailing_bytes.
        const std::size_t whole = SCAN_FRAME_HEADER_SIZE + h.length;
        if (size < whole) e = ScanFrameError::cut_short;
        else if (size > whole) e = ScanFrameError::trailing_bytes;
    }
    if (error) *error = e;
    if (e != ScanFrameError::none) return std::nullopt;
    ScanFrame frame;
    frame.code = h.code;
    frame.wparam = h.wparam;
    // Copied by length, so zero bytes inside the data are kept.
    frame.data.assign(reinterpret_cast<const char*>(bytes + SCAN_FRAME_HEADER_SIZE), h.length);
    return frame;
}

std::optional<std::string> EncodeScanFrame(const ScanFrame& frame) {
    // The same bounds as the header decoder, so what is encoded here can be decoded again. They
    // also make the cast of the size to 32 bits lossless.
    if (frame.code > 0xFF || frame.data.empty() || frame.data.size() > SCAN_FRAME_DATA_LIMIT) return std::nullopt;
    std::string out(SCAN_FRAME_MAGIC, sizeof SCAN_FRAME_MAGIC);
    Append_u32le(out, frame.code);
    Append_u32le(out, frame.wparam);
    Append_u32le(out, static_cast<std::uint32_t>(frame.data.size()));
    out += frame.data;
    return out;
}

const char* ScanFrameErrorText(ScanFrameError error) {
    switch (error) {
    case ScanFrameError::none: return "none";
    case ScanFrameError::bad_magic: return "not a scan frame";
    case ScanFrameError::bad_code: return "symbology code past 255";
    case ScanFrameError::empty: return "no data";
    case ScanFrameError::too_long: return "data length past 4088 bytes";
    case ScanFrameError::cut_short: return "frame cut short";
    case ScanFrameError::trailing_bytes: return "bytes after the frame";
    }
    return "unknown";
}

std::string EncodeScanReply(std::uint32_t result) {
    std::string out;
    Append_u32le(out, result);
    return out;
}

// No size is passed, so the caller must hold SCAN_REPLY_SIZE bytes.
std::uint32_t DecodeScanReply(const unsigned char* bytes) { return Get_u32le(bytes); }

std::optional<std::uint32_t> SendScanToProgram(const std::string& folder, std::uint32_t code, std::uint32_t wparam,
                                               const std::string& data, int timeout_ms) {
    ScanFrame frame;
    frame.code = code;
    frame.wparam = wparam;
    frame.data = data;
    const auto bytes = EncodeScanFrame(frame);
    // Encoding comes before connecting, so a refused frame never opens a connection.
    if (!bytes) return std::nullopt;
    const int fd = LocalChannelConnect(folder, SCAN_CHANNEL_NAME);
    if (fd < 0) return std::nullopt;
    std::optional<std::uint32_t> result;
    unsigned char reply[SCAN_REPLY_SIZE];
    // The read starts only after a successful send. If either fails, result stays empty, which
    // differs from an answer of 0, and the close below still runs. Each call gets the full
    // timeout_ms, so it does not bound the two together.
    if (LocalChannelSend(fd, bytes->data(), bytes->size(), timeout_ms) &&
        LocalChannelRead(fd, reply, sizeof reply, timeout_ms))
        result = DecodeScanReply(reply);
    LocalChannelCloseConnection(fd);
    return result;
}
