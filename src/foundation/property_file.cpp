// The agent's property file: parser, writer and the store's operations.
#include "foundation/property_file.h"

#include "foundation/log.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/text_kit.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr char HEADER[] = "# Tarnwick property file.\n\n";

// The token buffer starts at 300 units and grows by 300. A name or value
// longer than this is dropped with the rest of its line instead of growing
// without bound on a damaged file.
constexpr std::size_t TOKEN_INITIAL_UNITS = 300;
constexpr std::size_t TOKEN_MAX_UNITS = 64 * 1024;

// Files of 4 GB or more are refused.
constexpr std::int64_t MAX_FILE_BYTES = 0xFFFFFFFFLL;
// What is read at most: property files are a few KB, and the statistics
// poll reads one on the window's thread, which must never read for long.
constexpr std::size_t READ_LIMIT_BYTES = 16 * 1024 * 1024;

// The agent's folder as a UTF-16 buffer of this many bytes.
constexpr DWORD VANTRELL_FOLDER_BYTES = 520;

constexpr unsigned char CTRL_Z = 0x1A;

LONG system_error_from_errno(int error) {
    switch (error) {
    case 0: return 0;
    case ENOENT: return 2;    // file not found
    case ENOTDIR: return 3;   // path not found
    case EACCES:
    case EPERM:
    case EISDIR: return 5;    // access denied
    case ENOMEM: return 8;    // not enough memory
    case EROFS: return 19;    // write protected
    case ENOSPC: return 112;  // disk full
    case ENAMETOOLONG: return 206;
    default: return 31;       // device not functioning
    }
}

HRESULT last_file_hresult() {
    const LONG code = system_error_from_errno(LastFileError());
    return code > 0 ? HResultFromSystemError(code) : E_FAIL;
}

std::string file_path(const std::u16string& path) {
    const std::string normal = NormalizePath(Utf16ToUtf8(path));
    const std::string folder = PathFolder(normal);
    if (folder.empty()) return normal;
    return ResolveFileNoCase(folder, PathFileName(normal));
}

int hex_digit_or_zero(unsigned char c) {
    const int value = Hex_value(c);
    return value < 0 ? 0 : value;
}

bool is_trailing_space(char16_t c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

enum class ParseState { Name, Value, Comment };

// One pass over a file image. Nodes are appended to `nodes` in file order.
class PropertyParser {
public:
    explicit PropertyParser(std::vector<PropertyNode>& nodes) : nodes_(nodes) {}

    void Parse(std::string_view data) {
        token_.reserve(TOKEN_INITIAL_UNITS);
        std::size_t i = 0;
        while (i < data.size()) {
            const unsigned char b = static_cast<unsigned char>(data[i++]);
            if (!Handle(b, data, i)) break;
            if (b == CTRL_Z) break;
        }
        EndToken();
    }

private:
    // False ends the parse.
    bool Handle(unsigned char b, std::string_view data, std::size_t& i) {
        if (skip_leading_) {
            if (b == ' ' || b == '\t') return true;
            if (state_ == ParseState::Name && (b == '\r' || b == '\n')) return true;
            if (state_ == ParseState::Value && (b == ':' || b == '=')) return true;
            skip_leading_ = false;
        }
        if (state_ == ParseState::Comment) {
            if (b == '\r' || b == '\n') NewLine();
            return true;
        }
        if (escape_) {
            escape_ = false;
            switch (b) {
            case '\r':
            case '\n': skip_leading_ = true; return true;  // continued on the next line
            case 'n': StoreEscaped(u'\n'); return true;
            case 'r': StoreEscaped(u'\r'); return true;
            case 't': StoreEscaped(u'\t'); return true;
            case 'u': {
                if (data.size() - i < 4) return false;
                unsigned value = 0;
                for (int k = 0; k < 4; ++k)
                    value = (value << 4) | static_cast<unsigned>(hex_digit_or_zero(static_cast<unsigned char>(data[i++])));
                StoreEscaped(static_cast<char16_t>(value));
                return true;
            }
            case CTRL_Z: EndToken(); return true;
            default: StoreEscaped(b); return true;
            }
        }
        if (b == '\\') {
            escape_ = true;
            return true;
        }
        if (state_ == ParseState::Name && (b == ' ' || b == '\t' || b == ':' || b == '=')) {
            Store(0);
            state_ = ParseState::Value;
            skip_leading_ = true;
            return true;
        }
        if (b == '\r' || b == '\n' || b == CTRL_Z || b == '!' || b == '#') {
            EndToken();
            if (b == '\r' || b == '\n') {
                NewLine();
            } else if (b != CTRL_Z) {
                state_ = ParseState::Comment;
            }
            return true;
        }
        Store(b);
        return true;
    }

    void NewLine() {
        state_ = ParseState::Name;
        skip_leading_ = true;
        escape_ = false;
    }

    void Store(char16_t unit) {
        if (token_.size() >= TOKEN_MAX_UNITS) {
            // The buffer cannot grow: drop what was read and skip the line.
            token_.clear();
            kept_ = 0;
            state_ = ParseState::Comment;
            return;
        }
        if (token_.capacity() - token_.size() <= 2) token_.reserve(token_.capacity() + TOKEN_INITIAL_UNITS);
        token_.push_back(unit);
    }

    // An escaped unit is part of the text even when it is a blank, so the
    // trimming at the token's end stops before it.
    void StoreEscaped(char16_t unit) {
        Store(unit);
        if (state_ != ParseState::Comment) kept_ = token_.size();
    }

    void EndToken() {
        if (!token_.empty()) {
            std::size_t end = token_.size();
            while (end > kept_ && is_trailing_space(token_[end - 1])) --end;
            token_.resize(end);
            PropertyNode node;
            const std::size_t zero = token_.find(char16_t(0));
            if (state_ == ParseState::Name || zero == std::u16string::npos) {
                node.name = token_.substr(0, zero);
            } else {
                node.name = token_.substr(0, zero);
                node.value = token_.substr(zero + 1);
            }
            nodes_.push_back(std::move(node));
        }
        token_.clear();
        kept_ = 0;
    }

    std::vector<PropertyNode>& nodes_;
    std::u16string token_;
    std::size_t kept_ = 0;  // units that trimming must not remove
    ParseState state_ = ParseState::Name;
    bool skip_leading_ = true;
    bool escape_ = false;
};

void append_escaped(std::string& out, const std::u16string& text) {
    static const char HEX[] = "0123456789ABCDEF";
    for (const char16_t c : text) {
        switch (c) {
        case u'\t': out += "\\t"; continue;
        case u'\n': out += "\\n"; continue;
        case u'\r': out += "\\r"; continue;
        case u' ':
        case u'!':
        case u'#':
        case u':':
        case u'=':
        case u'\\':
            out += '\\';
            out += static_cast<char>(c);
            continue;
        default: break;
        }
        if (c < 0x20 || c > 0x7E) {
            out += "\\u";
            out += HEX[(c >> 12) & 0xF];
            out += HEX[(c >> 8) & 0xF];
            out += HEX[(c >> 4) & 0xF];
            out += HEX[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

HRESULT HResultFromSystemError(LONG code) {
    if (code <= 0) return code;
    return static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(code) & 0xFFFFu));
}

bool ReadVantrellFolder(char16_t* buffer, DWORD size_bytes) {
    if (!buffer || size_bytes < sizeof(char16_t)) return false;
    buffer[0] = 0;
    // One registry here; the two views of the original system are the same store.
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, VANTRELL_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD size = size_bytes - sizeof(char16_t);  // room for a terminator of our own
    const LONG result =
        RegQueryValueEx(key, VANTRELL_FOLDER_VALUE, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) {
        buffer[0] = 0;
        return false;
    }
    buffer[size / sizeof(char16_t)] = 0;
    return true;
}

const char16_t* CPropertyFile::Find(const char16_t* name) const {
    if (!name) return nullptr;
    const std::u16string_view wanted(name);
    for (const auto& node : m_Nodes)
        if (node.name == wanted) return node.value.c_str();
    return nullptr;
}

HRESULT CPropertyFile::SetValue(const char16_t* name, const char16_t* value) {
    if (!name) return E_INVALIDARG;
    const std::u16string_view wanted(name);
    auto it = m_Nodes.begin();
    while (it != m_Nodes.end() && it->name != wanted) ++it;
    if (value && it != m_Nodes.end() && it->value == value) return 0;
    try {
        if (it != m_Nodes.end()) {
            if (value) {
                it->value = value;
            } else {
                m_Nodes.erase(it);
            }
            m_bChanged = true;
        } else if (value) {
            m_Nodes.push_back(PropertyNode{std::u16string(wanted), value});
            m_bChanged = true;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return 0;
}

std::string CPropertyFile::SaveBytes() const {
    std::string out = HEADER;
    for (const auto& node : m_Nodes) {
        append_escaped(out, node.name);
        out += '=';
        append_escaped(out, node.value);
        out += '\n';
    }
    return out;
}

HRESULT CPropertyFile::Save(const char16_t* path) {
    std::string target;
    if (path && *path) {
        target = file_path(path);
    } else {
        if (m_sPath.empty()) return E_INVALIDARG;
        target = file_path(m_sPath);
        if (!FileExists(target)) m_bChanged = true;
        if (!m_bChanged) return 0;
    }
    std::string bytes;
    try {
        bytes = SaveBytes();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (!WriteFileAtomic(target, bytes)) return last_file_hresult();
    m_bChanged = false;
    return 0;
}

HRESULT CPropertyFile::Load(const char16_t* path, bool accept_missing) {
    Clear();
    m_sPath.clear();
    m_bChanged = false;

    if (path && *path) {
        m_sPath = path;
    } else {
        char16_t folder[VANTRELL_FOLDER_BYTES / sizeof(char16_t)] = {};
        if (!ReadVantrellFolder(folder, VANTRELL_FOLDER_BYTES)) return E_FAIL;
        m_sPath = folder;
        if (m_sPath.empty() || m_sPath.back() != u'\\') m_sPath += u'\\';
        m_sPath += PROPERTY_FILE_NAME;
    }

    const std::string target = file_path(m_sPath);
    const std::int64_t size = DirectoryExists(target) ? -1 : FileSize(target);
    if (size < 0) return accept_missing ? 0 : last_file_hresult();
    if (size >= MAX_FILE_BYTES) return E_INVALIDARG;
    // Read through the checked open: a FIFO or device in place of the file
    // (whose size reads 0) is refused, never waited on or read without end.
    std::string reason;
    const auto bytes = ReadRegularFile(target, READ_LIMIT_BYTES, &reason);
    if (!bytes) {
        LogLine(3, LOG_CORE, "Property file %s not read: %s", target.c_str(), reason.c_str());
        return LastFileError() == EFBIG ? E_INVALIDARG : last_file_hresult();
    }
    const HRESULT result = LoadBytes(*bytes);
    m_bChanged = false;
    return result;
}

HRESULT CPropertyFile::LoadBytes(std::string_view bytes) {
    m_Nodes.clear();
    try {
        PropertyParser parser(m_Nodes);
        parser.Parse(bytes);
    } catch (const std::bad_alloc&) {
        Clear();
        return E_OUTOFMEMORY;
    }
    return 0;
}

HRESULT CPropertyFile::Clear() {
    m_Nodes.clear();
    m_bChanged = true;
    return 0;
}

CPropertyFile* PropertyFileCreate() { return new (std::nothrow) CPropertyFile(); }

HRESULT PropertyFileLoad(CPropertyFile* store, const char16_t* path, bool accept_missing) {
    if (!store) return E_INVALIDARG;
    return store->Load(path, accept_missing);
}

const char16_t* PropertyFileGetValue(CPropertyFile* store, const char16_t* name) {
    if (!store) return nullptr;
    return store->Find(name);
}

HRESULT PropertyFileDestroy(CPropertyFile* store) {
    if (!store) return E_INVALIDARG;
    delete store;
    return 0;
}
