#pragma once
// The requests one running program accepts from other processes of the same
// user over its instance channel (platform/local_channel.h): the start-up
// probe of a second instance, the end and bring-to-front requests, and the
// program's four registered messages sent by other programs. Everything is
// carried by value in one bounded frame; nothing in it is ever taken as an
// address in the receiving process.
//
// Frame (little-endian): "KVI1", request code (u16), wParam (u32), lParam
// (u32), line count (u8, at most 4), then per line its length (u16, at most
// INSTANCE_LINE_LIMIT) and its bytes. Reply: the result (u32).
//
// Core code: no Qt, no sockets; the shell's channel server and client use it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Request codes.
constexpr std::uint16_t INSTANCE_PROBE = 1;          // answer the probe value
constexpr std::uint16_t INSTANCE_TERMINATE = 2;      // end the program (wParam 1: ask the exit password)
constexpr std::uint16_t INSTANCE_BRING_TO_FRONT = 3; // restore the main window and bring it forward
// The registered messages, in their registration order (index 0-3 added).
constexpr std::uint16_t INSTANCE_REGISTERED_FIRST = 0x10;
constexpr int INSTANCE_REGISTERED_COUNT = 4;

// Four lines (the display-message request's four words, one line each); a
// line is at most 200 bytes, longer ones are refused.
constexpr std::size_t INSTANCE_LINE_COUNT_LIMIT = 4;
constexpr std::size_t INSTANCE_LINE_LIMIT = 200;
constexpr std::size_t INSTANCE_HEADER_SIZE = 15;
constexpr std::size_t INSTANCE_FRAME_LIMIT =
    INSTANCE_HEADER_SIZE + INSTANCE_LINE_COUNT_LIMIT * (2 + INSTANCE_LINE_LIMIT);

struct InstanceRequest {
    std::uint16_t code = 0;
    std::uint32_t wparam = 0;
    std::uint32_t lparam = 0;
    std::vector<std::string> lines;
};

// Empty when the request breaks a limit (too many or too long lines).
std::optional<std::string> EncodeInstanceRequest(const InstanceRequest& request);
// The fixed header (INSTANCE_HEADER_SIZE bytes) is one of ours.
bool IsInstanceHeader(const unsigned char* header, std::size_t length);
// Decodes a whole frame; nothing when it is malformed, cut short, has bytes
// left over, an unknown code or a line beyond the limits.
std::optional<InstanceRequest> DecodeInstanceRequest(const unsigned char* frame, std::size_t length);
// How many bytes of a frame to read next: given the bytes read so far (at
// least the header), the total frame length when it is known and within the
// limit, else 0 (then the sender is cut off). Used to read a frame in steps.
std::size_t InstanceFrameLength(const unsigned char* frame, std::size_t length);

std::string EncodeInstanceReply(std::uint32_t result);
std::uint32_t DecodeInstanceReply(const unsigned char* reply);
