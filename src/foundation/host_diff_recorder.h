#pragma once
// The local-difference recorder: how the local-settings editor ("Local
// Settings" / "Session Override") stores one host's changes in HostDffs.bin,
// a record chain (record_chain.h) with one configuration file per host
// profile.
//
// The editor's order: LoadHostDffs, BeginHostDiffRecording, any number of
// AppendHostDiffRecord and MarkLocalSettingsChanged, EndHostDiffRecording.
// The commands of one editing session collect in a recording file of their
// own, created with a unique name in the configuration folder (never a name
// another writer or the per-host loader uses); at the end it becomes the
// host's record and is deleted.
//
// User-interface thread only; the state below is program-wide.

#include <cstddef>
#include <cstdint>
#include <string>

struct RecordChainNode;

inline constexpr const char* HOST_DIFFS_FILE_NAME = "HostDffs.bin";

// The chain being edited: from LoadHostDffs to EndHostDiffRecording.
extern RecordChainNode* HostDiffChain;
// Set when a page recorded or changed a value; read and cleared by the editor.
extern bool LocalSettingsChanged;

// Reads `name` in `folder` into HostDiffChain; true when at least one record
// was read.
bool LoadHostDffs(const char* folder, const char* name);
// Remembers the host and empties its record in HostDiffChain. A recording
// left open by an earlier editing session is discarded.
void BeginHostDiffRecording(int host_index);
// Adds one command (group, data length, command, data) to the recording,
// creating it with an empty configuration-file header first, and sets
// LocalSettingsChanged. Nothing is recorded (false, logged) when the file
// cannot be created or its header read back, when `length` exceeds the one
// byte the format gives it, or when the record would outgrow a chain record.
bool AppendHostDiffRecord(std::uint8_t group, std::uint8_t command, const std::uint8_t* data, std::size_t length);
void MarkLocalSettingsChanged();
// Closes the recording and makes it the remembered host's record; when
// `changed` is positive writes HostDiffChain to `name` in `folder`. Frees the
// chain in every case. False when the chain should have been written and
// was not.
bool EndHostDiffRecording(const char* folder, const char* name, int changed);

// Empties every host's record (as many as the profile list holds,
// HostProfileCount, and every record the chain already has) and writes the chain to HostDffs.bin in the
// configuration folder. False when a record cannot be emptied or the file
// not written. Used when the per-host records were replaced.
bool ResetHostDffs();
// The same in the given configuration folder (the file-set refresh's hook).
bool ResetHostDffsIn(const char* config_folder);

// Path of the open recording, empty when none (tests and diagnostics).
const std::string& HostDiffRecordingPath();

// Tests: recording closed and deleted, chain freed, flag cleared.
void ResetHostDiffRecorderForTesting();
