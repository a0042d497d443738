// The registry store: one text file per root under KelvaraHomeFolder().
//
// File format (plain ASCII, one record per line):
//   kelvara-registry 1
//   K :<key path>                      a key; the path's levels joined by `\`
//   V <type> <hex data or -> :<name>   a value of the key on the line before
// Names are written as their UTF-16 units: printable ASCII other than `%`
// and `\` as is, every other unit as %XXXX (four hex digits), so any name
// round-trips exactly. Keys come in case-insensitive order, each key's values
// in the order they were created; empty keys are kept.
//
// The reader checks every field and skips a line it cannot parse; a store
// whose file had such lines keeps a copy of that file (".corrupt") before it
// is first rewritten, so nothing unreadable is silently thrown away.
//
// Consistency: a process-wide mutex guards the in-memory copy; a change
// holds an flock on a lock file beside the store while it reloads, changes
// and rewrites the file, so writers in other processes do not overwrite each
// other. A batch keeps that lock from its first change to its end and
// rewrites the file once then. Before every call the file's identity (inode, size, times) is
// compared with the copy's; a file whose time is too close to when it was read
// to tell two writes apart is compared by content.
#include "platform/registry.h"

#include "platform/files.h"
#include "platform/text_kit.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <set>
#include <tuple>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct RegistryKeyHandle {
    int root;                           // 0 HKEY_LOCAL_MACHINE, 1 HKEY_CURRENT_USER
    std::vector<std::u16string> path;  // levels below the root
    DWORD access;
};

namespace {

RegistryKeyHandle local_machine_key{0, {}, KEY_ALL_ACCESS};
RegistryKeyHandle current_user_key{1, {}, KEY_ALL_ACCESS};

}  // namespace

HKEY const HKEY_LOCAL_MACHINE = &local_machine_key;
HKEY const HKEY_CURRENT_USER = &current_user_key;

namespace {

// Limits of the system the callers were written for: a key name of 255
// characters, 512 levels, a value name of 16,383 characters. Values are capped
// at 16 MiB, far above anything stored, so a damaged file cannot ask for more.
constexpr std::size_t MAX_KEY_NAME = 255;
constexpr std::size_t MAX_DEPTH = 512;
constexpr std::size_t MAX_VALUE_NAME = 16383;
constexpr std::size_t MAX_VALUE_BYTES = 16u << 20;
// A store file beyond this is not read (and is kept aside before a rewrite).
constexpr std::size_t MAX_FILE_BYTES = 256u << 20;
// Times within this many nanoseconds of reading the file cannot be trusted
// to tell two writes apart (coarse file-system clocks).
constexpr std::int64_t RACY_NS = 2'000'000'000;

const char* const HEADER = "kelvara-registry 1";
const char* const ROOT_FILES[2] = {"HKEY_LOCAL_MACHINE.reg", "HKEY_CURRENT_USER.reg"};

std::u16string fold(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c - 'A' + 'a');
    return out;
}

struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::u16string name;
    std::map<std::u16string, std::unique_ptr<Key>> children;  // by folded name
    std::vector<Value> values;

    Key* child(std::u16string_view name) {
        auto it = children.find(fold(name));
        return it == children.end() ? nullptr : it->second.get();
    }
    Key* add_child(const std::u16string& name) {
        if (Key* existing = child(name)) return existing;
        auto key = std::make_unique<Key>();
        key->name = name;
        Key* raw = key.get();
        children.emplace(fold(name), std::move(key));
        return raw;
    }
    Value* value(std::u16string_view name) {
        const std::u16string folded = fold(name);
        for (Value& v : values)
            if (fold(v.name) == folded) return &v;
        return nullptr;
    }
};

struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
};

std::int64_t to_ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return to_ns(t);
}

Stamp stamp_of(const std::string& path) {
    Stamp s;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime_ns = to_ns(st.st_mtim);
    s.ctime_ns = to_ns(st.st_ctim);
    return s;
}

// ---- text form -------------------------------------------------------------

void append_name(std::string& out, std::u16string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    for (char16_t c : name) {
        if (c > 0x20 && c < 0x7F && c != '%' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        }
    }
}

bool parse_name(std::string_view text, std::u16string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '%') {
            if (text.size() - i < 5) return false;
            unsigned v = 0;
            for (std::size_t k = 1; k <= 4; ++k) {
                const int d = Hex_value(text[i + k]);
                if (d < 0) return false;
                v = (v << 4) | static_cast<unsigned>(d);
            }
            if (v == 0) return false;  // no caller can name it: names are 0-terminated
            out += static_cast<char16_t>(v);
            i += 5;
        } else if (c > 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char16_t>(c);
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

// `path` is the key's levels, already in their written form.
void serialize_key(std::string& out, const Key& key, std::string& path) {
    static const char hex[] = "0123456789abcdef";
    out += "K :";
    out += path;
    out += '\n';
    for (const Value& v : key.values) {
        out += "V ";
        out += std::to_string(v.type);
        out += ' ';
        if (v.data.empty()) out += '-';
        for (BYTE b : v.data) {
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
        out += " :";
        append_name(out, v.name);
        out += '\n';
    }
    for (const auto& [folded, child] : key.children) {
        const std::size_t mark = path.size();
        if (!path.empty()) path += '\\';
        append_name(path, child->name);
        serialize_key(out, *child, path);
        path.resize(mark);
    }
}

std::string serialize(const Key& root) {
    std::string out = HEADER;
    out += '\n';
    std::string path;
    serialize_key(out, root, path);
    return out;
}

bool valid_key_name(std::u16string_view name) {
    return !name.empty() && name.size() <= MAX_KEY_NAME && name.find(u'\\') == std::u16string_view::npos;
}

// Splits "A\B\C" into its levels; empty levels (doubled or outer `\`) are
// skipped. False for a level that is too long or a path that is too deep.
bool split_path(std::u16string_view text, std::vector<std::u16string>& levels) {
    levels.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(u'\\', start);
        if (end == std::u16string_view::npos) end = text.size();
        if (end > start) {
            if (end - start > MAX_KEY_NAME || levels.size() >= MAX_DEPTH) return false;
            levels.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return true;
}

// Parses one store file; returns false when any line was skipped.
bool parse(std::string_view text, Key& root) {
    bool clean = true;
    Key* current = &root;
    bool first = true;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            first = false;
            if (line == HEADER) continue;
            clean = false;  // no header: read what can be read
        }
        if (line.empty()) continue;
        if (line.size() >= 3 && line.substr(0, 3) == "K :") {
            std::vector<std::u16string> levels;
            std::size_t s = 3;
            bool ok = true;
            current = &root;
            while (ok && s <= line.size()) {
                std::size_t e = line.find('\\', s);
                if (e == std::string_view::npos) e = line.size();
                if (e > s) {
                    std::u16string level;
                    ok = parse_name(line.substr(s, e - s), level) && valid_key_name(level) &&
                         levels.size() < MAX_DEPTH;
                    if (ok) levels.push_back(std::move(level));
                }
                s = e + 1;
            }
            if (!ok) {
                // Values up to the next good key line must not land elsewhere.
                current = nullptr;
                clean = false;
                continue;
            }
            for (const auto& level : levels) current = current->add_child(level);
            continue;
        }
        if (line.size() >= 2 && line.substr(0, 2) == "V ") {
            // V <type> <hex|-> :<name>
            const std::size_t t_end = line.find(' ', 2);
            const std::size_t d_end = t_end == std::string_view::npos ? t_end : line.find(' ', t_end + 1);
            if (!current || d_end == std::string_view::npos || line.size() < d_end + 2 || line[d_end + 1] != ':') {
                clean = false;
                continue;
            }
            const std::string_view type_text = line.substr(2, t_end - 2);
            const std::string_view data_text = line.substr(t_end + 1, d_end - t_end - 1);
            std::uint64_t type = 0;
            bool ok = !type_text.empty() && type_text.size() <= 10;
            for (char c : type_text) {
                if (c < '0' || c > '9') ok = false;
                else type = type * 10 + static_cast<unsigned>(c - '0');
            }
            ok = ok && type <= 0xFFFFFFFFu;
            std::vector<BYTE> data;
            if (ok && data_text != "-") {
                ok = !data_text.empty() && data_text.size() % 2 == 0 && data_text.size() / 2 <= MAX_VALUE_BYTES;
                if (ok) data.reserve(data_text.size() / 2);
                for (std::size_t i = 0; ok && i < data_text.size(); i += 2) {
                    const int hi = Hex_value(data_text[i]);
                    const int lo = Hex_value(data_text[i + 1]);
                    ok = hi >= 0 && lo >= 0;
                    data.push_back(static_cast<BYTE>((hi << 4) | lo));
                }
            }
            std::u16string name;
            ok = ok && parse_name(line.substr(d_end + 2), name) && name.size() <= MAX_VALUE_NAME;
            if (!ok) {
                clean = false;
                continue;
            }
            if (Value* existing = current->value(name)) {
                existing->type = static_cast<DWORD>(type);
                existing->data = std::move(data);
            } else {
                current->values.push_back(Value{std::move(name), static_cast<DWORD>(type), std::move(data)});
            }
            continue;
        }
        clean = false;
    }
    return clean;
}

// ---- the in-memory copy of one store file ----------------------------------

struct Store {
    Key root;
    bool loaded = false;
    Stamp stamp;
    std::string bytes;       // the file's contents when last read or written
    std::int64_t read_at = 0;
    bool had_errors = false;  // the file held lines we could not read
};

// Holds the cross-process lock of one store file for a change.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct Registry {
    // Recursive: a batch holds it from its start to its end, around the
    // calls its thread makes meanwhile.
    std::recursive_mutex mutex;
    std::map<std::string, Store> stores;  // by file path
    std::set<const RegistryKeyHandle*> handles;
    // The open batch (RegistryBatch) of the thread that holds `mutex`: the
    // stores' locks taken by its changes, and the stores it changed.
    int batch_depth = 0;
    std::map<std::string, std::unique_ptr<FileLock>> batch_locks;  // by file path
    std::set<std::string> batch_changed;
    // Home folders found fit to hold the stores, with the folder's identity,
    // owner and mode then: a call that finds them unchanged skips the walk
    // from the root. One that did not exist is judged again once it does.
    std::map<std::string, std::tuple<dev_t, ino_t, uid_t, mode_t>> fit_homes;
};

// A home folder another user owns or may write is never read or written:
// whatever is in it may have been put there by someone else.
bool home_is_fit(Registry& r, const std::string& home) {
    struct stat st {};
    const bool exists = ::stat(home.c_str(), &st) == 0;
    const auto seen = std::make_tuple(st.st_dev, st.st_ino, st.st_uid, st.st_mode);
    const auto known = r.fit_homes.find(home);
    if (exists && known != r.fit_homes.end() && known->second == seen) return true;
    if (!SettingsFolderRefusal(home).empty()) {
        r.fit_homes.erase(home);
        return false;
    }
    if (exists) r.fit_homes[home] = seen;
    return true;
}

Registry& registry() {
    static Registry r;
    return r;
}

void load_bytes(Store& store, std::string bytes, const Stamp& stamp) {
    store.root = Key{};
    store.had_errors = !parse(bytes, store.root);
    store.bytes = std::move(bytes);
    store.stamp = stamp;
    store.read_at = now_ns();
    store.loaded = true;
}

// Brings the copy up to date with the file on disk.
void refresh(Store& store, const std::string& path) {
    const Stamp stamp = stamp_of(path);
    const bool racy = stamp.exists && (stamp.mtime_ns + RACY_NS > store.read_at ||
                                       stamp.ctime_ns + RACY_NS > store.read_at);
    if (store.loaded && stamp == store.stamp && !racy) return;
    if (!stamp.exists) {
        if (!store.loaded || store.stamp.exists || !store.bytes.empty()) load_bytes(store, {}, stamp);
        return;
    }
    std::optional<std::string> bytes = ReadFileToString(path, MAX_FILE_BYTES + 1);
    if (!bytes) {
        // Unreadable right now: keep what we have rather than forget everything.
        if (!store.loaded) load_bytes(store, {}, Stamp{});
        return;
    }
    if (bytes->size() > MAX_FILE_BYTES) {
        load_bytes(store, {}, stamp);
        store.had_errors = true;
        return;
    }
    if (store.loaded && *bytes == store.bytes) {
        store.stamp = stamp;
        store.read_at = now_ns();
        return;
    }
    load_bytes(store, std::move(*bytes), stamp);
}

// mkdir -p with private folders: the store may hold settings that are secret.
bool make_folders(const std::string& folder) {
    if (folder.empty() || DirectoryExists(folder)) return true;
    const std::string parent = PathFolder(folder);
    if (!parent.empty() && parent != folder && !make_folders(parent)) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Writes the store's copy to its file; on failure the copy goes back to the
// file's state.
LONG write_store(Store& store, const std::string& path) {
    const std::string bytes = serialize(store.root);
    if (bytes == store.bytes && store.stamp.exists) return ERROR_SUCCESS;
    if (store.had_errors && !store.bytes.empty()) WriteFileAtomic(path + ".corrupt", store.bytes, 0600);
    if (!WriteFileAtomic(path, bytes, 0600)) {
        load_bytes(store, store.bytes, store.stamp);
        return ERROR_CANTWRITE;
    }
    load_bytes(store, bytes, stamp_of(path));
    return ERROR_SUCCESS;
}

std::string store_path(int root) { return JoinPath(KelvaraHomeFolder(), ROOT_FILES[root]); }

bool is_valid(const Registry& r, HKEY key) {
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || (key && r.handles.count(key));
}

Key* find_key(Key& root, const std::vector<std::u16string>& path) {
    Key* k = &root;
    for (const auto& level : path) {
        k = k->child(level);
        if (!k) return nullptr;
    }
    return k;
}

// One registry call: resolves the handle's store under the lock; `change`
// marks calls that write.
class Call {
public:
    Call(HKEY key, bool change) : r_(registry()), lock_(r_.mutex) {
        if (!is_valid(r_, key)) {
            error_ = ERROR_INVALID_HANDLE;
            return;
        }
        handle_ = key;
        const std::string home = KelvaraHomeFolder();
        if (!home_is_fit(r_, home)) {
            error_ = ERROR_ACCESS_DENIED;
            return;
        }
        path_ = store_path(key->root);
        store_ = &r_.stores[path_];
        // In a batch that already holds this store's lock the copy is the
        // store: no other writer can have changed the file since.
        const bool held_by_batch = r_.batch_locks.count(path_) != 0;
        if (change && !held_by_batch) {
            if (!make_folders(home)) {
                error_ = ERROR_CANTWRITE;
                return;
            }
            // Made now, or by someone else since it was judged.
            if (!home_is_fit(r_, home)) {
                error_ = ERROR_ACCESS_DENIED;
                return;
            }
            auto file_lock = std::make_unique<FileLock>(path_);
            if (!file_lock->held()) {
                error_ = ERROR_CANTWRITE;
                return;
            }
            if (r_.batch_depth > 0) r_.batch_locks.emplace(path_, std::move(file_lock));
            else file_lock_ = std::move(file_lock);
        }
        if (!held_by_batch) refresh(*store_, path_);
    }

    LONG error() const { return error_; }
    Store& store() { return *store_; }
    const RegistryKeyHandle& handle() const { return *handle_; }
    Registry& registry_state() { return r_; }
    // The handle's key, or null when it was deleted meanwhile.
    Key* key() { return find_key(store_->root, handle_->path); }

    // Writes the changed copy (in a batch, when the batch ends).
    LONG commit() {
        if (r_.batch_depth > 0) {
            r_.batch_changed.insert(path_);
            return ERROR_SUCCESS;
        }
        return write_store(*store_, path_);
    }

private:
    Registry& r_;
    std::lock_guard<std::recursive_mutex> lock_;
    std::unique_ptr<FileLock> file_lock_;
    LONG error_ = ERROR_SUCCESS;
    HKEY handle_ = nullptr;
    std::string path_;
    Store* store_ = nullptr;
};

constexpr DWORD WRITE_RIGHTS = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

std::u16string_view view(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

HKEY new_handle(Registry& r, int root, std::vector<std::u16string> path, DWORD access) {
    auto* h = new RegistryKeyHandle{root, std::move(path), access};
    r.handles.insert(h);
    return h;
}

// Copies a name into a caller's buffer of `*size` characters (including the
// 0). On success *size is the length without the 0, as the callers expect.
LONG copy_name(const std::u16string& name, char16_t* buffer, DWORD* size) {
    if (!size || (!buffer && *size != 0)) return ERROR_INVALID_PARAMETER;
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LONG copy_data(const Value& v, DWORD* type, BYTE* data, DWORD* size) {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    if (type) *type = v.type;
    const DWORD needed = static_cast<DWORD>(v.data.size());
    if (!data) {
        if (size) *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::copy(v.data.begin(), v.data.end(), data);
    *size = needed;
    return ERROR_SUCCESS;
}

}  // namespace

std::string KelvaraRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') return JoinPath(runtime, "kelvara");
    return JoinPath(KelvaraHomeFolder(), "run");
}

std::string KelvaraHomeFolder() {
    if (const char* home = std::getenv("KELVARA_HOME"); home && *home) return NormalizePath(home);
    // The base-directory rules ignore a relative XDG_CONFIG_HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return JoinPath(xdg, "kelvara");
    std::string user_home;
    if (const char* home = std::getenv("HOME"); home && *home) {
        user_home = home;
    } else {
        passwd pw{};
        passwd* found = nullptr;
        char buffer[4096];
        if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
            user_home = found->pw_dir;
    }
    if (user_home.empty()) user_home = ".";
    return JoinPath(JoinPath(user_home, ".config"), "kelvara");
}

LONG RegOpenKeyEx(HKEY parent, const char16_t* subkey, DWORD /*options*/, DWORD access, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Call call(parent, false);
    if (call.error()) return call.error();
    std::vector<std::u16string> levels;
    if (!split_path(view(subkey), levels)) return ERROR_INVALID_PARAMETER;
    Key* k = call.key();
    if (!k) return ERROR_KEY_DELETED;
    std::vector<std::u16string> path = call.handle().path;
    for (const auto& level : levels) {
        k = k->child(level);
        if (!k) return ERROR_FILE_NOT_FOUND;
        path.push_back(k->name);
    }
    *result = new_handle(call.registry_state(), call.handle().root, std::move(path), access);
    return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(HKEY parent, const char16_t* subkey, DWORD access, HKEY* result, DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::u16string> levels;
    if (!split_path(view(subkey), levels)) return ERROR_INVALID_PARAMETER;
    Call call(parent, true);
    if (call.error()) return call.error();
    Key* k = call.key();
    if (!k) return ERROR_KEY_DELETED;
    bool created = false;
    std::vector<std::u16string> path = call.handle().path;
    for (const auto& level : levels) {
        Key* next = k->child(level);
        if (!next) {
            if (!(call.handle().access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
            next = k->add_child(level);
            created = true;
        }
        k = next;
        path.push_back(k->name);
    }
    if (created) {
        if (const LONG error = call.commit()) return error;
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = new_handle(call.registry_state(), call.handle().root, std::move(path), access);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (!key || !r.handles.erase(key)) return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const char16_t* name, DWORD* type, BYTE* data, DWORD* size) {
    Call call(key, false);
    if (call.error()) return call.error();
    if (!(call.handle().access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    Key* k = call.key();
    if (!k) return ERROR_KEY_DELETED;
    const Value* v = k->value(view(name));
    if (!v) return ERROR_FILE_NOT_FOUND;
    return copy_data(*v, type, data, size);
}

LONG RegSetValueEx(HKEY key, const char16_t* name, DWORD type, const BYTE* data, DWORD size) {
    if ((!data && size != 0) || size > MAX_VALUE_BYTES || view(name).size() > MAX_VALUE_NAME)
        return ERROR_INVALID_PARAMETER;
    if (type == REG_DWORD && size != 4) return ERROR_INVALID_PARAMETER;
    Call call(key, true);
    if (call.error()) return call.error();
    if (!(call.handle().access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    Key* k = call.key();
    if (!k) return ERROR_KEY_DELETED;
    std::vector<BYTE> bytes(data, data + size);
    if (Value* existing = k->value(view(name))) {
        existing->type = type;
        existing->data = std::move(bytes);
    } else {
        k->values.push_back(Value{std::u16string(view(name)), type, std::move(bytes)});
    }
    return call.commit();
}

LONG RegDeleteValue(HKEY key, const char16_t* name) {
    Call call(key, true);
    if (call.error()) return call.error();
    if (!(call.handle().access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    Key* k = call.key();
    if (!k) return ERROR_KEY_DELETED;
    const std::u16string folded = fold(view(name));
    auto it = std::find_if(k->values.begin(), k->values.end(), [&](const Value& v) { return fold(v.name) == folded; });
    if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
    k->values.erase(it);
    return call.commit();
}

LONG RegDeleteKey(HKEY parent, const char16_t* subkey) {
    std::vector<std::u16string> levels;
    if (!split_path(view(subkey), levels) || levels.empty()) return ERROR_INVALID_PARAMETER;
    Call call(parent, true);
    if (call.error()) return call.error();
    if (!(call.handle().access & WRITE_RIGHTS)) return ERROR_ACCESS_DENIED;
    Key* k = call.key();
    if (!k) return ERROR_KEY_DELETED;
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        k = k->child(levels[i]);
        if (!k) return ERROR_FILE_NOT_FOUND;
    }
    auto it = k->children.find(fold(levels.back()));
    if (it == k->children.end()) return ERROR_FILE_NOT_FOUND;
    if (!it->second->children.empty()) return ERROR_ACCESS_DENIED;
    k->children.erase(it);
    return call.commit();
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char16_t* name, DWORD* name_size) {
    Call call(key, false);
    if (call.error()) return call.error();
    if (!(call.handle().access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    Key* k = call.key();
    if (!k) return ERROR_KEY_DELETED;
    if (index >= k->children.size()) return ERROR_NO_MORE_ITEMS;
    auto it = k->children.begin();
    std::advance(it, index);
    return copy_name(it->second->name, name, name_size);
}

LONG RegEnumValue(HKEY key, DWORD index, char16_t* name, DWORD* name_size, DWORD* type, BYTE* data,
                  DWORD* data_size) {
    Call call(key, false);
    if (call.error()) return call.error();
    if (!(call.handle().access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    Key* k = call.key();
    if (!k) return ERROR_KEY_DELETED;
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = k->values[index];
    if (data && !data_size) return ERROR_INVALID_PARAMETER;
    const LONG name_result = copy_name(v.name, name, name_size);
    if (name_result == ERROR_INVALID_PARAMETER) return name_result;
    const LONG data_result = copy_data(v, type, data, data_size);
    return name_result != ERROR_SUCCESS ? name_result : data_result;
}

std::optional<std::u16string> RegistryReadString(HKEY root, const std::u16string& subkey, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::u16string> result;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueEx(key, name.c_str(), &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        std::vector<BYTE> bytes(size);
        if (RegQueryValueEx(key, name.c_str(), &type, bytes.data(), &size) == ERROR_SUCCESS && type == REG_SZ) {
            // UTF-16LE up to the first 0 unit; an odd last byte is not a character.
            std::u16string text;
            for (std::size_t i = 0; i + 1 < std::min<std::size_t>(size, bytes.size()); i += 2) {
                const char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
                if (c == 0) break;
                text.push_back(c);
            }
            result = std::move(text);
        }
    }
    RegCloseKey(key);
    return result;
}

std::optional<DWORD> RegistryReadDword(HKEY root, const std::u16string& subkey, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    std::optional<DWORD> result;
    DWORD type = 0;
    BYTE bytes[4] = {};
    DWORD size = sizeof bytes;
    if (RegQueryValueEx(key, name.c_str(), &type, bytes, &size) == ERROR_SUCCESS && type == REG_DWORD && size == 4)
        result = static_cast<DWORD>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<DWORD>(bytes[3]) << 24));
    RegCloseKey(key);
    return result;
}

bool RegistryWriteString(HKEY root, const std::u16string& subkey, const std::u16string& name,
                         const std::u16string& value) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(root, subkey.c_str(), KEY_WRITE, &key, nullptr) != ERROR_SUCCESS) return false;
    std::vector<BYTE> bytes;
    bytes.reserve((value.size() + 1) * 2);
    for (char16_t c : value) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    const bool ok = bytes.size() <= MAX_VALUE_BYTES &&
                    RegSetValueEx(key, name.c_str(), REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())) ==
                        ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool RegistryWriteDword(HKEY root, const std::u16string& subkey, const std::u16string& name, DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(root, subkey.c_str(), KEY_WRITE, &key, nullptr) != ERROR_SUCCESS) return false;
    const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                           static_cast<BYTE>(value >> 24)};
    const bool ok = RegSetValueEx(key, name.c_str(), REG_DWORD, bytes, 4) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

void ResetRegistryCache() {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    r.stores.clear();
}

RegistryBatch::RegistryBatch() {
    Registry& r = registry();
    r.mutex.lock();
    ++r.batch_depth;
}

RegistryBatch::~RegistryBatch() {
    Registry& r = registry();
    if (--r.batch_depth == 0) {
        for (const std::string& path : r.batch_changed) write_store(r.stores[path], path);
        r.batch_changed.clear();
        r.batch_locks.clear();  // the stores' locks go with their files written
    }
    r.mutex.unlock();
}
