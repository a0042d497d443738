#include "foundation/host_diff_recorder.h"

// The recording is a configuration file: the 42-byte header whose five
// length digits (offset 37) count the command bytes after it, then the
// commands. Each append re-reads those digits, writes the command at the end
// of the counted area and writes the new count, so the file on disk is a
// complete configuration file after every append.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/config_command.h"
#include "foundation/config_refresh.h"
#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "foundation/record_chain.h"
#include "platform/files.h"

RecordChainNode* HostDiffChain = nullptr;
bool LocalSettingsChanged = false;

namespace {

constexpr std::size_t HEADER_SIZE = TERMINAL_CONFIG_PREAMBLE_SIZE + 5;
constexpr std::size_t LENGTH_OFFSET = TERMINAL_CONFIG_PREAMBLE_SIZE;
// A command's data length is one byte in the file.
constexpr std::size_t COMMAND_DATA_LIMIT = 255;

// The open recording of a host's local settings, its file and the host it
// is for; ResetHostDiffRecorderForTesting puts it back whole.
struct HostDiffRecording {
    std::FILE* file = nullptr;
    std::string path;
    int host_index = -1;
};
HostDiffRecording recording;

void discard_recording() {
    if (recording.file) std::fclose(recording.file);
    recording.file = nullptr;
    if (!recording.path.empty()) DeleteFilePath(recording.path);
    recording.path.clear();
}

bool open_recording() {
    const std::string folder = GetConfigurationFolder();
    std::string path;
    std::FILE* file = CreateUniqueFile(folder, "HostDff-", ".bin", 0600, path);
    if (!file) {
        LogLine(3, LOG_CORE, "Unable to create a local settings recording in %s (error %d)", folder.c_str(),
                LastFileError());
        return false;
    }
    const std::string header = TerminalConfigFileHeader(0);
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size() || std::fflush(file) != 0) {
        LogLine(3, LOG_CORE, "Unable to write the header of %s", path.c_str());
        std::fclose(file);
        DeleteFilePath(path);
        return false;
    }
    recording.file = file;
    recording.path = path;
    return true;
}

// The five length digits at offset 37; false when they cannot be read or are
// not digits.
bool read_area_length(std::size_t* length) {
    char digits[5];
    if (std::fseek(recording.file, static_cast<long>(LENGTH_OFFSET), SEEK_SET) != 0 ||
        std::fread(digits, 1, sizeof digits, recording.file) != sizeof digits)
        return false;
    std::size_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    *length = value;
    return true;
}

int chain_length(const RecordChainNode* node) {
    int n = 0;
    for (; node; node = node->Next) ++n;
    return n;
}

}  // namespace

bool LoadHostDffs(const char* folder, const char* name) {
    if (!folder || !name) return false;
    return ReadRecordChain(JoinPath(folder, name).c_str(), &HostDiffChain) > 0;
}

void BeginHostDiffRecording(int host_index) {
    discard_recording();
    recording.host_index = host_index;
    if (SetChainRecordFromFile(&HostDiffChain, host_index, nullptr) != 0)
        LogLine(3, LOG_CORE, "Local settings: host %d has no record to edit", host_index);
}

bool AppendHostDiffRecord(std::uint8_t group, std::uint8_t command, const std::uint8_t* data, std::size_t length) {
    if (length > COMMAND_DATA_LIMIT || (length > 0 && !data)) {
        LogLine(3, LOG_CORE, "Local settings: command %02X:%02X with %zu data bytes not recorded",
                static_cast<unsigned>(group), static_cast<unsigned>(command), length);
        return false;
    }
    if (!recording.file && !open_recording()) return false;

    std::size_t area = 0;
    if (!read_area_length(&area)) {
        LogLine(3, LOG_CORE, "Local settings: the length of %s cannot be read", recording.path.c_str());
        return false;
    }
    const std::size_t new_area = area + length + 3;
    // The recording becomes one chain record, whose length is 16 bits.
    if (HEADER_SIZE + new_area > RECORD_CHAIN_MAX_RECORD) {
        LogLine(3, LOG_CORE, "Local settings: command %02X:%02X not recorded, the host's record is full",
                static_cast<unsigned>(group), static_cast<unsigned>(command));
        return false;
    }
    const std::uint8_t head[3] = {group, static_cast<std::uint8_t>(length), command};
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(new_area));
    const bool written = std::fseek(recording.file, static_cast<long>(HEADER_SIZE + area), SEEK_SET) == 0 &&
                         std::fwrite(head, 1, 3, recording.file) == 3 &&
                         (length == 0 || std::fwrite(data, 1, length, recording.file) == length) &&
                         std::fflush(recording.file) == 0 &&
                         std::fseek(recording.file, static_cast<long>(LENGTH_OFFSET), SEEK_SET) == 0 &&
                         std::fwrite(digits, 1, 5, recording.file) == 5 && std::fflush(recording.file) == 0;
    if (!written) {
        LogLine(3, LOG_CORE, "Local settings: unable to write to %s", recording.path.c_str());
        return false;
    }
    LocalSettingsChanged = true;
    return true;
}

void MarkLocalSettingsChanged() { LocalSettingsChanged = true; }

bool EndHostDiffRecording(const char* folder, const char* name, int changed) {
    bool stored = true;
    if (recording.file) {
        std::fclose(recording.file);
        recording.file = nullptr;
        if (FileExists(recording.path)) {
            const int result = SetChainRecordFromFile(&HostDiffChain, recording.host_index, recording.path.c_str());
            if (result != 0) {
                LogLine(3, LOG_CORE, "Local settings of host %d could not be stored (%d)", recording.host_index,
                        result);
                stored = false;
            }
        }
        DeleteFilePath(recording.path);
        recording.path.clear();
    }
    bool ok = true;
    if (changed > 0) {
        if (!stored || !folder || !name) {
            // Writing now would replace the host's old differences with an
            // empty record.
            ok = false;
        } else if (WriteRecordChain(JoinPath(folder, name).c_str(), &HostDiffChain) < 0) {
            ok = false;
        }
    }
    FreeRecordChain(&HostDiffChain);
    recording.host_index = -1;
    return ok;
}

bool ResetHostDffsIn(const char* config_folder) {
    if (!config_folder) return false;
    // Outside an editing session the chain exists only for this write.
    const bool editing = HostDiffChain != nullptr;
    const int profiles = std::clamp(HostProfileCount, 0, RECORD_CHAIN_RECORD_LIMIT);
    const int records = std::max(profiles, chain_length(HostDiffChain));
    bool ok = true;
    for (int n = 0; n < records; ++n) {
        if (SetChainRecordFromFile(&HostDiffChain, n, nullptr) != 0) ok = false;
    }
    if (WriteRecordChain(JoinPath(config_folder, HOST_DIFFS_FILE_NAME).c_str(), &HostDiffChain) < 0) ok = false;
    if (!editing) FreeRecordChain(&HostDiffChain);
    return ok;
}

bool ResetHostDffs() { return ResetHostDffsIn(GetConfigurationFolder().c_str()); }

const std::string& HostDiffRecordingPath() { return recording.path; }

void ResetHostDiffRecorderForTesting() {
    discard_recording();
    FreeRecordChain(&HostDiffChain);
    recording = {};
    LocalSettingsChanged = false;
}
