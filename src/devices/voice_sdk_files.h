#pragma once
// The voice engine's project files (sdkfiles.bin, installed with the engine
// and so outside input): the reader of its entries, the rewrite of an
// extracted project so it points at the grammar extracted beside it, and the
// extraction into the program's private SDK folder.
//
// sdkfiles.bin, numbers 32-bit little-endian: the 24 characters "Tarnwick
// Data Collection" and four zero bytes, version 1, the entry count, then per
// entry a name length N (below 1,000), N name bytes, a skip length S and S
// bytes, a data length D and D data bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr std::size_t SDK_FILES_TAG_SIZE = 28;
constexpr std::uint32_t SDK_FILES_VERSION = 1;
// Names at or above this length end the extraction.
constexpr std::uint32_t SDK_FILES_NAME_LIMIT = 1000;
// Room kept beyond an entry's data for the project rewrite's longer header.
constexpr std::size_t SDK_FILES_SLACK = 1000;
// The folder of the extracted files inside the program's runtime folder.
constexpr const char* SDK_FOLDER_NAME = "Parlwise_SDK";

struct SdkFileEntry {
    std::string_view name;
    std::string_view data;
};

enum class SdkFilesResult {
    bad_header,  // the tag, the version or the count is missing or wrong: nothing read
    complete,    // every entry read
    cut,         // a length ran past the file's end or a name was too long: the entries before it were read
};

// Calls `entry` for each entry in order, while the file holds it whole.
SdkFilesResult Read_sdk_files(const std::uint8_t* data, std::size_t size,
                              const std::function<void(const SdkFileEntry&)>& entry);

// The image of a collection with these entries (name, data) in order, each
// with `skip` bytes of zeros in its skip block.
std::string Write_sdk_files(const std::vector<std::pair<std::string, std::string>>& entries, std::uint32_t skip = 0);

// Which entries are extracted: letters, digits, '.', '-' and '_' only, not
// led by '.', ending in ".xml" or ".vbin" (any case). Anything else (a folder
// part, a quote, a NUL) is skipped with its data.
bool Is_sdk_file_name(std::string_view name);

// An extracted project: its text up to the first '>' becomes
// `<Project Name="name" GrammarPath="folder/name.vbin"` (name without its
// extension, the folder XML-escaped). False for a text without '>', which is
// not written.
bool Rewrite_sdk_project(std::string_view text, std::string_view name, const std::string& sdk_folder,
                         std::string* out);

// Extracts sdkfiles.bin at `path` into `sdk_folder` (created 0700; an
// existing one must be this user's): project and grammar files, each written
// only when the file there differs, created anew without following a link
// planted at its name. 1 when the header was accepted (even when the
// extraction ended early), 0 when the file cannot be read, the header is
// wrong or the folder is not private.
int ExtractFiles(const std::string& path, const std::string& sdk_folder);

// The SDK folder: "Parlwise_SDK" in the program's runtime folder, with a
// trailing '/'.
std::string Voice_sdk_folder();
