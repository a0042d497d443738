#pragma once
// The resume store: proxy session ids kept per session, terminal type and
// profile, saved to "sessions.dat" in the configuration folder; and the SSH
// private keys of "SSHAUTH.DAT" for the proxy handshake.

#include "platform/win_types.h"

#include <cstddef>
#include <string>
#include <vector>

constexpr std::size_t RESUME_ENTRY_SIZE = 384;
constexpr int RESUME_KEY_UNITS = 60;            // UTF-16 units of the key field, NUL included
constexpr int RESUME_ID_SIZE = 257;             // session id field, NUL included
constexpr int RESUME_MAX_ENTRIES = 1000;        // most entries a file may hold
constexpr std::int64_t RESUME_MAX_AGE = 864000000000LL;  // one day in 100-ns units

// Folder of "sessions.dat" and "SSHAUTH.DAT"; empty means the working folder.
void Resume_set_folder(const std::string& folder);

// Reads "sessions.dat" (deleting it when stale or damaged).
void Resume_load();
// Writes the entries whose save level is at most `max_level`, or deletes the
// file when there are none.
void Resume_save(int max_level);
// The id (at most 256 characters) and host index stored for the session.
bool Resume_find(int session, int term_type, std::string* session_id, int* host_index);
void Resume_store_session(int session, int term_type, const char* session_id, int save_level, int from_handshake);
// The keys ("session;terminal type;profile") of the entries, most recently
// used first; the start-up profile search reads them.
std::vector<std::u16string> Resume_entry_keys();
// True when the store holds no entry.
bool Resume_store_empty();
// Forgets every entry (program end, tests).
void Resume_clear();

// The unescaped value of `id` in "SSHAUTH.DAT"; its length, 0 when not found.
int Load_ssh_credentials(int id, std::string* value);
// The full path of "SSHAUTH.DAT".
std::string Ssh_credential_file_path();

// "sessions.dat" clock: FILETIME units (100 ns since 1601); tests bind one
// of their own.
using ResumeClock = std::int64_t (*)();
std::int64_t Resume_system_filetime();
struct ResumeStoreHooks {
    ResumeClock Now = Resume_system_filetime;
};
ResumeStoreHooks& Resume_store_hooks();
