#pragma once
// Resources of a PE resource file (RESOURCE.BIN, later the on-screen
// buttons' bitmaps), read as data: the file is never mapped or loaded as
// code. The reader is bounds-checked throughout; a header, directory or data
// offset past the end of the image refuses the file with a reason.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Finds the resource of the named type and name (compared without regard to
// ASCII case; "#n" names the numbered entry n, as "#2" the bitmap type; the
// first language) in a PE image. True with its bytes in
// `out`; false with `error` empty when there is no such resource, or the
// reason when the image is refused.
bool FindPeResourceInImage(const std::uint8_t* data, std::size_t size, const std::u16string& type,
                           const std::u16string& name, std::vector<std::uint8_t>* out, std::string* error);
// The same for a file.
bool FindPeResource(const std::string& path, const std::u16string& type, const std::u16string& name,
                    std::vector<std::uint8_t>* out, std::string* error);
