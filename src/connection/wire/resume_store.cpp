// The resume store ("sessions.dat") and the SSH key file ("SSHAUTH.DAT").
#include "connection/wire/resume_store.h"

#include "connection/wire/ssh_credentials.h"
#include "platform/seam_table.h"

#include "platform/files.h"
#include "platform/format.h"
#include "platform/text_kit.h"
#include "session/host_link_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <vector>

namespace {

// Keeps a list of proxy session ids in memory, most recently used first, and mirrors it to a file
// so that sessions can be resumed after a restart. Resume_store_session puts an id at the front
// and saves at once; Resume_find looks it up by session, terminal type and display name. Entries
// are held as the raw bytes of the file format, so loading and saving copy them whole and small
// helpers read the fields. The list and the folder are globals shared by these functions, so the
// folder has to be set before the first load or save.
constexpr std::int64_t FILETIME_UNIX_OFFSET = 116444736000000000LL;  // 1601 to 1970 in 100-ns units
// 2 bytes of entry size, 8 of save time and 2 of entry count, each with its lowest byte first.
constexpr std::size_t FILE_HEADER_SIZE = 12;                          // entry size, save time, count

// One record exactly as it stands in the file: the key as 16-bit units in bytes 0 to 119, the host
// index in 120 to 123, the id from 124, the save level at 381, the flag at 382 and a zero at 383.
// Moving a field makes existing files unreadable.
struct Entry {
    BYTE bytes[RESUME_ENTRY_SIZE] = {};
};

std::list<Entry> g_entries;  // most recently used first
std::string g_folder;

// With no folder set, the bare name is used and resolves against the working directory.
std::string path_of(const char* name) { return g_folder.empty() ? std::string(name) : g_folder + "/" + name; }

// Entry fields.
std::u16string key_of(const Entry& e) {
    std::u16string key;
    for (int i = 0; i < RESUME_KEY_UNITS; ++i) {
        // Units are put together byte by byte, so the file reads the same on a machine of either
        // byte order.
        const char16_t c = static_cast<char16_t>(e.bytes[2 * i] | (e.bytes[2 * i + 1] << 8));
        if (!c) break;
        key += c;
    }
    return key;
}
std::string id_of(const Entry& e) {
    const char* id = reinterpret_cast<const char*>(e.bytes + 124);
    return std::string(id, strnlen(id, RESUME_ID_SIZE - 1));
}
int host_of(const Entry& e) {
    // The top byte is made unsigned before the shift, because shifting it as an int could run into
    // the sign bit.
    return static_cast<int>(e.bytes[120] | (e.bytes[121] << 8) | (e.bytes[122] << 16) | (static_cast<DWORD>(e.bytes[123]) << 24));
}
BYTE& level_of(Entry& e) { return e.bytes[381]; }
BYTE& flag_of(Entry& e) { return e.bytes[382]; }

// Ends every text field inside its bytes, whatever the file held.
void terminate_fields(Entry& e) {
    e.bytes[2 * (RESUME_KEY_UNITS - 1)] = 0;
    e.bytes[2 * (RESUME_KEY_UNITS - 1) + 1] = 0;
    e.bytes[124 + RESUME_ID_SIZE - 1] = 0;
    e.bytes[383] = 0;
}

// "%d;%d;%s" of session, terminal type and display name; false when it does
// not fit the field (a cut key could be shared by two profiles).
bool make_key(int session, int term_type, std::u16string* key) {
    const TelnetSession* t = Get_telnet_session(session);
    // A session that doesn't exist gets an empty name, so its key looks like "3;1;".
    const char* name = t ? t->display_name : "";
    const std::string text = FormatString("%d;%d;%s", session, term_type, name);
    if (text.size() > static_cast<std::size_t>(RESUME_KEY_UNITS - 1)) return false;
    key->clear();
    for (unsigned char c : text) *key += static_cast<char16_t>(c);  // display names are single-byte text
    return true;
}

void set_fields(Entry& e, const std::u16string& key, int host, const char* id, int level, int flag) {
    std::memset(e.bytes, 0, 120);
    for (std::size_t i = 0; i < key.size(); ++i) {
        e.bytes[2 * i] = static_cast<BYTE>(key[i]);
        e.bytes[2 * i + 1] = static_cast<BYTE>(key[i] >> 8);
    }
    for (int i = 0; i < 4; ++i) e.bytes[120 + i] = static_cast<BYTE>(static_cast<DWORD>(host) >> (8 * i));
    std::memset(e.bytes + 124, 0, RESUME_ID_SIZE);
    // The field was zeroed just before and one byte less is copied, so a long id is cut but still
    // terminated.
    std::strncpy(reinterpret_cast<char*>(e.bytes + 124), id, RESUME_ID_SIZE - 1);
    level_of(e) = static_cast<BYTE>(level);
    flag_of(e) = static_cast<BYTE>(flag);
    e.bytes[383] = 0;
}

bool write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may take fewer bytes than offered, so the rest is offered again until nothing is
        // left.
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_exact(FILE* f, void* data, std::size_t size) { return std::fread(data, 1, size, f) == size; }

bool same_id(const std::string& a, const std::string& b) { return Equal_no_case(a.c_str(), b.c_str()); }

}  // namespace

void Resume_set_folder(const std::string& folder) { g_folder = folder; }
std::int64_t Resume_system_filetime() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds divided by 100 give 100-ns units, then the distance from 1601 to 1970 is added.
    // One second after the start of 1970 becomes 116444736010000000.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100 + FILETIME_UNIX_OFFSET;
}
ResumeStoreHooks& Resume_store_hooks() { return Seam_table<ResumeStoreHooks>(); }
bool Resume_store_empty() { return g_entries.empty(); }
void Resume_clear() { g_entries.clear(); }

void Resume_load() {
    const std::string path = path_of("sessions.dat");
    FILE* f = OpenRegularFile(path, 0);
    if (!f) return;
    BYTE header[FILE_HEADER_SIZE];
    bool keep = false;
    // A file written with another entry size is not interpreted at all; keep stays false and the
    // file is removed below.
    if (read_exact(f, header, sizeof header) && (header[0] | (header[1] << 8)) == RESUME_ENTRY_SIZE) {
        std::uint64_t bits = 0;
        // Goes from the highest byte down, the reverse of how Resume_save writes the time.
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | header[2 + i];
        const auto saved = static_cast<std::int64_t>(bits);
        const std::int64_t now = Resume_store_hooks().Now();
        const int count = header[10] | (header[11] << 8);
        // Too old, or from more than a day ahead (a clock set back): stale.
        // The window is built around our own clock, never by adding to the
        // saved time, which the file may set to anything.
        const bool fresh = now >= INT64_MIN + RESUME_MAX_AGE && now <= INT64_MAX - RESUME_MAX_AGE &&
                           saved >= now - RESUME_MAX_AGE && saved <= now + RESUME_MAX_AGE;
        if (fresh && count >= 1 && count <= RESUME_MAX_ENTRIES) {
            keep = true;
            std::list<Entry> read;
            for (int i = 0; i < count; ++i) {
                Entry e;
                // A file that ends early still yields the complete entries before the break, and
                // it is kept.
                if (!read_exact(f, e.bytes, RESUME_ENTRY_SIZE)) break;
                terminate_fields(e);
                read.push_back(e);
            }
            // Loaded entries go in front of those already in memory, in file order. Duplicates are
            // not merged.
            g_entries.splice(g_entries.begin(), read);
        }
    }
    std::fclose(f);
    if (!keep) std::remove(path.c_str());
}

// Writes the entries whose save level is at most max_level. The others stay in memory and are lost
// when the program ends.
void Resume_save(int max_level) {
    const std::string path = path_of("sessions.dat");
    std::vector<const Entry*> kept;
    for (Entry& e : g_entries)
        if (level_of(e) <= max_level) kept.push_back(&e);
    // With nothing to save, the old file has to go, or the next load would bring back its entries.
    if (kept.empty()) {
        std::remove(path.c_str());
        return;
    }
    // Written whole to a private temporary file and renamed over the old one,
    // so that a reader never sees half a file.
    const std::string temp = path + ".tmp";
    // Mode 0600 limits a newly created file to its owner, since session ids are stored in it.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    BYTE header[FILE_HEADER_SIZE] = {static_cast<BYTE>(RESUME_ENTRY_SIZE & 255), static_cast<BYTE>(RESUME_ENTRY_SIZE >> 8)};
    const std::int64_t now = Resume_store_hooks().Now();
    for (int i = 0; i < 8; ++i) header[2 + i] = static_cast<BYTE>(static_cast<std::uint64_t>(now) >> (8 * i));
    header[10] = static_cast<BYTE>(kept.size() & 255);
    header[11] = static_cast<BYTE>(kept.size() >> 8);
    bool ok = write_all(fd, header, sizeof header);
    for (const Entry* e : kept)
        if (ok) ok = write_all(fd, e->bytes, RESUME_ENTRY_SIZE);
    // The data is flushed before the rename, so the final name doesn't come to point at contents
    // that haven't reached the disk.
    ok = (::fsync(fd) == 0) && ok;
    ::close(fd);
    // If writing or renaming fails, the previous file is deleted too, so a later load finds
    // nothing rather than an outdated list.
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        std::remove(path.c_str());
    }
}

// Tries the exact key first, then an entry of another session number with the same terminal type
// and name. Either output pointer may be null.
bool Resume_find(int session, int term_type, std::string* session_id, int* host_index) {
    std::u16string key;
    if (!make_key(session, term_type, &key)) return false;
    const Entry* found = nullptr;
    for (const Entry& e : g_entries)
        if (key_of(e) == key) {
            found = &e;
            break;
        }
    if (!found) {
        // Drops the session number: "3;1;Main" becomes ";1;Main", which also fits an entry stored
        // as "5;1;Main".
        const std::u16string tail = key.substr(key.find(u';'));
        for (const Entry& e : g_entries) {
            const std::u16string other = key_of(e);
            const std::size_t semi = other.find(u';');
            if (semi == std::u16string::npos || other.substr(semi) != tail) continue;
            bool in_use = false;
            // An id borrowed from another session number must not belong to a session that is
            // still live, or two sessions would ask for the same one. The asking session itself is
            // skipped.
            for (int s = 0; s < TELNET_SESSIONS && !in_use; ++s) {
                const TelnetSession* t = Get_telnet_session(s);
                if (s == session || !t) continue;
                const bool live = (t->state == TELNET_CONNECTING || t->state == TELNET_CONNECTED) &&
                                  (!t->proxy_reply.empty() || Is_web_terminal_type(t->term_type));
                in_use = live && same_id(t->proxy_session_id, id_of(e));
            }
            if (!in_use) {
                found = &e;
                break;
            }
        }
    }
    if (!found) return false;
    if (session_id) *session_id = id_of(*found);
    if (host_index) *host_index = host_of(*found);
    return true;
}

void Resume_store_session(int session, int term_type, const char* session_id, int save_level, int from_handshake) {
    if (!session_id) return;
    std::u16string key;
    if (!make_key(session, term_type, &key)) return;  // not stored: a cut key could name another profile
    const TelnetSession* t = Get_telnet_session(session);
    const int host = t && t->host_index > 0 ? t->host_index : 0;
    auto it = g_entries.begin();
    // Looks for the id first and for the key second, so a known id is updated with its new key and
    // a new id replaces the old one under the same key. When an id moves to a new key, an older
    // entry with that key can remain, but the updated one is in front and is found first.
    for (; it != g_entries.end(); ++it)
        if (same_id(id_of(*it), session_id)) break;
    if (it != g_entries.end()) {
        const bool unchanged = it == g_entries.begin() && key_of(*it) == key && host_of(*it) == host &&
                               level_of(*it) == save_level && flag_of(*it) == from_handshake;
        // The entry is already in front with the same contents, so the file isn't written again.
        if (unchanged) return;
    } else {
        for (it = g_entries.begin(); it != g_entries.end(); ++it)
            if (key_of(*it) == key) break;
    }
    if (it == g_entries.end()) {
        g_entries.emplace_front();
        it = g_entries.begin();
    }
    set_fields(*it, key, host, session_id, save_level, from_handshake);
    // Moves the existing node to the front without copying it, which keeps the most recently used
    // order that Resume_find depends on.
    g_entries.splice(g_entries.begin(), g_entries, it);
    // Entries with a save level above 3 are therefore held in memory but not written here.
    Resume_save(3);
}

std::vector<std::u16string> Resume_entry_keys() {
    std::vector<std::u16string> keys;
    for (const Entry& e : g_entries) keys.push_back(key_of(e));
    return keys;
}

int Load_ssh_credentials(int id, std::string* value) {
    // Build_proxy_handshake adds the key to its request when the result is above 0.
    return Read_ssh_credential_file(Ssh_credential_file_path(), id, value);
}

// Lies in the same folder as the session file, so Resume_set_folder affects both.
std::string Ssh_credential_file_path() { return path_of("SSHAUTH.DAT"); }
