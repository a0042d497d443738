#pragma once
// The two file helpers behind the optional logo bitmap of the install
// folder: the whole file read at once, and the bitmap file turned into
// pixels through the one bitmap decoder. Both files are outside input: sizes
// are capped and checked, a damaged file is refused and logged. Any thread.

#include "platform/dib_image.h"

#include <cstddef>
#include <string>
#include <vector>

// A file of this size or less is not read (it cannot hold a picture).
constexpr std::size_t WHOLE_FILE_MINIMUM = 53;
// Nor is a larger one than this: far more than any logo.
constexpr std::size_t WHOLE_FILE_MAXIMUM = 16u * 1024u * 1024u;

// The whole file into *out when it is larger than WHOLE_FILE_MINIMUM bytes
// and not larger than WHOLE_FILE_MAXIMUM; false otherwise.
bool Read_whole_file(const std::string& path, std::vector<unsigned char>* out);

// A bitmap file ("BM", the 40-byte info header at 14, uncompressed) into
// pixels; false for anything else, with the reason in the log.
bool Load_bitmap_file(const std::string& path, DibImage* out);
// The bytes of a bitmap file into pixels: false with the reason for a
// damaged or unsupported one.
bool Decode_bitmap_file(const unsigned char* data, std::size_t size, DibImage* out, std::string* reason);
