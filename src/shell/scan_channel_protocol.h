#pragma once
// The frames of the scan channel, through which other programs of the same
// user hand the running program one scan each. Little-endian throughout:
//
//   offset 0   4 bytes  "KSD1"
//   offset 4   u32      symbology code (0-255)
//   offset 8   u32      wParam: non-zero takes the scan while the program is
//                       in the background with its scanner paused
//   offset 12  u32      data length (1-4,088: the room of the old 4,096-byte
//                       block after its code and length)
//   offset 16  data bytes
//
// The answer is one u32: 1 when the scan was taken, 0 when not.
// The codec is pure; SendScanToProgram is the client. Any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char* SCAN_CHANNEL_NAME = "kelvara-scan.sock";
inline constexpr std::size_t SCAN_FRAME_HEADER_SIZE = 16;
inline constexpr std::uint32_t SCAN_FRAME_DATA_LIMIT = 4088;
inline constexpr std::size_t SCAN_FRAME_LIMIT = SCAN_FRAME_HEADER_SIZE + SCAN_FRAME_DATA_LIMIT;
inline constexpr std::size_t SCAN_REPLY_SIZE = 4;

struct ScanFrame {
    std::uint32_t code = 0;
    std::uint32_t wparam = 0;
    std::string data;
};

enum class ScanFrameError { none, bad_magic, bad_code, empty, too_long, cut_short, trailing_bytes };

// The frame's header: the data length it announces (to read next), or an
// error (a length past the limit is refused before anything is read).
struct ScanFrameHeader {
    ScanFrameError error = ScanFrameError::none;
    std::uint32_t code = 0;
    std::uint32_t wparam = 0;
    std::uint32_t length = 0;
};
ScanFrameHeader DecodeScanFrameHeader(const unsigned char* bytes, std::size_t size);
// A whole frame: header and exactly its data.
std::optional<ScanFrame> DecodeScanFrame(const unsigned char* bytes, std::size_t size,
                                         ScanFrameError* error = nullptr);
// Null when the frame could not be read back (a code past 255, no data, or
// more than the limit).
std::optional<std::string> EncodeScanFrame(const ScanFrame& frame);
const char* ScanFrameErrorText(ScanFrameError error);

std::string EncodeScanReply(std::uint32_t result);
std::uint32_t DecodeScanReply(const unsigned char* bytes);

// One scan to the program listening in `folder`: its answer (1 taken, 0 not),
// or nothing when no program of this user listens, the frame cannot be
// encoded, or no answer came in time.
std::optional<std::uint32_t> SendScanToProgram(const std::string& folder, std::uint32_t code, std::uint32_t wparam,
                                               const std::string& data, int timeout_ms);
