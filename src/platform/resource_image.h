#pragma once
// The checks a resource module's bytes pass before Qt's resource system is
// given them. Qt reads the header's offsets, the tree, the names and the
// entry sizes of a registered image without any bounds, so one damaged
// field would crash the program at start-up; a module that fails here is
// treated as a missing one.
//
// Plain bytes in, a verdict out: no Qt, no globals; any thread.

#include <cstddef>
#include <cstdint>
#include <string>

// A compressed entry may unpack to at most this (our largest is a few KB);
// Qt allocates the declared size before unpacking.
constexpr std::uint32_t RESOURCE_IMAGE_MAX_UNPACKED = 16u * 1024 * 1024;
// A tree with more nodes, or deeper folders, is not a module of ours (it
// has about a hundred nodes two folders deep). The limits also keep reading
// a hostile tree short: Qt's walk over every path costs depth times nodes.
constexpr std::uint32_t RESOURCE_IMAGE_MAX_NODES = 4096;
constexpr int RESOURCE_IMAGE_MAX_DEPTH = 8;

// True when the image is a binary resource file whose header, tree, names
// and entry data all lie inside its `size` bytes, whose tree is a tree (no
// node reached twice, so no loop) within the limits above and whose flags
// Qt understands. Otherwise
// false, and `reason` (when given) says what was wrong.
bool CheckResourceImage(const std::uint8_t* data, std::size_t size, std::string* reason = nullptr);
