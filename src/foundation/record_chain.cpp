/*
 * Loads chains of length-prefixed records into singly linked nodes, edits them and saves them
 * back. An editor calls ReadRecordChain, changes nodes with SetChainRecordFromFile or
 * DeleteChainRecord, then calls WriteRecordChain and finally FreeRecordChain, because nodes do not
 * free their successors. Record numbers are positions counted from 0, so a record that holds
 * nothing still takes up a node and two bytes of file. ReadChainRecord and
 * ExtractChainRecordToFile work on the file alone and build no nodes. Failures come back as return
 * codes, and allocations of nodes and their data use the non-throwing new.
 */
#include "foundation/record_chain.h"

// Reading, writing and editing record chains. Every read goes through
// chain_reader, which knows how many bytes the file still holds, so a length
// field can never make us allocate or read past the end.

#include <cstdio>
#include <new>
#include <string_view>

#include "foundation/log.h"
#include "platform/files.h"

namespace {

// The file's own spelling when one exists that differs only in case.
std::string resolve(const char* path) {
    const std::string folder = PathFolder(path);
    const std::string name = PathFileName(path);
    // Without a file name there is nothing to look up, so the path is only normalised; a bare name
    // is looked up in the current folder.
    if (name.empty()) return NormalizePath(path);
    return ResolveFileNoCase(folder.empty() ? "." : folder, name);
}

struct file_closer {
    void operator()(std::FILE* file) const {
        if (file) std::fclose(file);
    }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// Walks a chain file one record at a time.
class chain_reader {
public:
    // The file is opened with path_, which works because path_ is declared before file_ and so
    // initialised first. If the size cannot be found, remaining_ stays 0 and the chain reads as
    // empty.
    explicit chain_reader(const char* path) : path_(resolve(path)), file_(OpenRegularFile(path_, 0)) {
        if (!file_) return;
        if (std::fseek(file_.get(), 0, SEEK_END) == 0) {
            const long size = std::ftell(file_.get());
            if (size > 0) remaining_ = static_cast<std::uint64_t>(size);
        }
        std::rewind(file_.get());
    }

    bool opened() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

    enum class header { ok, end, damaged };

    // The next record's length, checked against the bytes that follow it.
    header next(int index, std::uint16_t* length) {
        if (remaining_ == 0) return header::end;
        std::uint8_t bytes[2];
        if (remaining_ < 2 || std::fread(bytes, 1, 2, file_.get()) != 2) {
            LogLine(3, LOG_CORE, "Record chain %s: record %d has no complete length; the chain ends before it",
                    path_.c_str(), index);
            return header::damaged;
        }
        // The length field is taken off first, so the data is compared with what follows it: with
        // 10 bytes left, 8 remain and a length of 9 is refused. Bytes 0x34 0x12 give 0x1234, or
        // 4660.
        remaining_ -= 2;
        *length = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
        if (*length > remaining_) {
            LogLine(3, LOG_CORE, "Record chain %s: record %d claims %u bytes but only %llu remain; the chain ends before it",
                    path_.c_str(), index, static_cast<unsigned>(*length), static_cast<unsigned long long>(remaining_));
            return header::damaged;
        }
        return header::ok;
    }

    bool read(std::uint8_t* out, std::size_t length) {
        const std::size_t got = length == 0 ? 0 : std::fread(out, 1, length, file_.get());
        remaining_ -= got;
        return got == length;
    }

    // Seeking past the end of a file can succeed, so the length must first have passed the check
    // in next.
    bool skip(std::size_t length) {
        if (length == 0) return true;
        if (std::fseek(file_.get(), static_cast<long>(length), SEEK_CUR) != 0) return false;
        remaining_ -= length;
        return true;
    }

private:
    std::string path_;
    file_handle file_;
    std::uint64_t remaining_ = 0;
};

RecordChainNode* new_node() { return new (std::nothrow) RecordChainNode(); }

}  // namespace

int ReadRecordChain(const char* path, RecordChainNode** chain) {
    if (!chain) return 0;
    FreeRecordChain(chain);
    if (!path) return 0;
    chain_reader reader(path);
    if (!reader.opened()) return 0;

    RecordChainNode** tail = chain;
    int count = 0;
    for (;;) {
        std::uint16_t length = 0;
        // The header is read before the limit is tested, so a file with exactly the limit's number
        // of records ends without the log line.
        if (reader.next(count, &length) != chain_reader::header::ok) break;
        if (count == RECORD_CHAIN_RECORD_LIMIT) {
            LogLine(3, LOG_CORE, "Record chain %s: more than %d records; the rest is ignored", reader.path().c_str(),
                    RECORD_CHAIN_RECORD_LIMIT);
            break;
        }
        RecordChainNode* node = new_node();
        if (!node) break;
        if (length > 0) {
            node->Data.reset(new (std::nothrow) std::uint8_t[length]);
            if (!node->Data) {
                // The node is not linked yet, so it is freed here; the records before it stay in
                // the chain and in the count.
                delete node;
                break;
            }
            if (!reader.read(node->Data.get(), length)) {
                // The file changed under us or could not be read: the chain
                // ends before this record.
                delete node;
                break;
            }
            node->Length = length;
        }
        *tail = node;
        // The tail is the address of the last Next field, which lets each record be appended
        // without walking the chain.
        tail = &node->Next;
        ++count;
    }
    return count;
}

int WriteRecordChain(const char* path, RecordChainNode* const* chain) {
    if (!chain || !path) return 0;
    std::string bytes;
    int count = 0;
    try {
        for (const RecordChainNode* node = *chain; node; node = node->Next) {
            // A node without data is written as length 0 whatever its Length says, so the field
            // matches the bytes that follow.
            const std::uint16_t length = node->Data ? node->Length : 0;
            // Low byte first: 300 is 0x012C and goes out as 0x2C, 0x01.
            bytes.push_back(static_cast<char>(length & 0xFF));
            bytes.push_back(static_cast<char>(length >> 8));
            if (length > 0) bytes.append(reinterpret_cast<const char*>(node->Data.get()), length);
            ++count;
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (!WriteFileAtomic(resolve(path), bytes)) {
        LogLine(3, LOG_CORE, "Record chain %s could not be written (error %d)", path, LastFileError());
        return -1;
    }
    return count;
}

int SetChainRecordFromFile(RecordChainNode** chain, int n, const char* path) {
    if (!chain || n < 0 || n >= RECORD_CHAIN_RECORD_LIMIT) return CHAIN_BAD_ARGUMENT;
    RecordChainNode** link = chain;
    // Creates missing nodes on the way: with one record in the chain and n = 3, the loop adds
    // records 1 and 2, and the code after it adds record 3.
    for (int i = 0; i < n; ++i) {
        if (!*link) {
            *link = new_node();
            if (!*link) return CHAIN_NO_NODE;
        }
        link = &(*link)->Next;
    }
    if (!*link) {
        *link = new_node();
        if (!*link) return CHAIN_NO_NODE;
    }
    RecordChainNode* node = *link;
    // The old content goes before the file is opened, so each failure below leaves an empty
    // record, and its node stays in the chain.
    node->Data.reset();
    node->Length = 0;
    if (!path) return 0;

    const std::string resolved = resolve(path);
    file_handle file(OpenRegularFile(resolved, 0));
    if (!file) return CHAIN_CANNOT_OPEN;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return CHAIN_READ_ERROR;
    const long size = std::ftell(file.get());
    if (size < 0) return CHAIN_READ_ERROR;
    if (static_cast<unsigned long>(size) > RECORD_CHAIN_MAX_RECORD) {
        // Its length would not fit the record's 16-bit length field.
        LogLine(3, LOG_CORE, "%s holds %lld bytes, more than a chain record can hold; the record stays empty",
                resolved.c_str(), static_cast<long long>(size));
        return CHAIN_RECORD_TOO_LONG;
    }
    std::rewind(file.get());
    if (size == 0) return 0;
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]);
    if (!data) return CHAIN_NO_MEMORY;
    if (std::fread(data.get(), 1, static_cast<std::size_t>(size), file.get()) != static_cast<std::size_t>(size))
        return CHAIN_READ_ERROR;
    // Data and Length are set only after a full read, so they agree with each other.
    node->Data = std::move(data);
    node->Length = static_cast<std::uint16_t>(size);
    return 0;
}

bool DeleteChainRecord(RecordChainNode** chain, int n) {
    if (!chain || n < 0) return false;
    RecordChainNode** link = chain;
    // Holding the address of the link handles the head like the other nodes. Removing record 2
    // makes record 3 the new record 2, so later numbers shift down.
    for (int i = 0; i < n && *link; ++i) link = &(*link)->Next;
    RecordChainNode* node = *link;
    if (!node) return false;
    *link = node->Next;
    delete node;
    return true;
}

void FreeRecordChain(RecordChainNode** chain) {
    if (!chain) return;
    RecordChainNode* node = *chain;
    while (node) {
        RecordChainNode* next = node->Next;
        delete node;
        node = next;
    }
    *chain = nullptr;
}

int ReadChainRecord(const char* chain_path, int n, std::string* data) {
    if (data) data->clear();
    if (!chain_path) return CHAIN_EXTRACT_NO_CHAIN;
    chain_reader reader(chain_path);
    if (!reader.opened()) return CHAIN_EXTRACT_NO_CHAIN;
    if (n < 0) return CHAIN_EXTRACT_NO_RECORD;
    for (int index = 0;; ++index) {
        std::uint16_t length = 0;
        if (reader.next(index, &length) != chain_reader::header::ok) return CHAIN_EXTRACT_NO_RECORD;
        if (index < n) {
            if (!reader.skip(length)) return CHAIN_EXTRACT_NO_RECORD;
            continue;
        }
        std::string bytes(length, '\0');
        if (!reader.read(reinterpret_cast<std::uint8_t*>(bytes.data()), length)) return CHAIN_EXTRACT_NO_RECORD;
        if (data) *data = std::move(bytes);
        return CHAIN_EXTRACT_OK;
    }
}

int ExtractChainRecordToFile(const char* chain_path, int n, const char* out_path) {
    std::string data;
    const int result = ReadChainRecord(chain_path, n, &data);
    if (result == CHAIN_EXTRACT_NO_CHAIN) return result;
    // A failed write takes precedence over a missing record: the caller then gets
    // CHAIN_EXTRACT_NO_OUTPUT.
    if (!out_path || !WriteFileAtomic(NormalizePath(out_path), data, 0600)) return CHAIN_EXTRACT_NO_OUTPUT;
    return result;
}
