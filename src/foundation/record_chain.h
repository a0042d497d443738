#pragma once
// Record chains: the files that hold one record per host profile
// (HostCfgs.bin with the configuration tools' per-host settings, HostDffs.bin
// with the local-settings editor's differences), and their in-memory form.
//
// File: records one after another, no header. Record n belongs to host
// profile n (0-based) and is a 16-bit little-endian length L (0 = empty)
// followed by L bytes, each a whole configuration file (config_command.h).
//
// Chain files are outside input: every length is checked against what the
// file still holds, and a damaged chain is cut before the damaged record with
// a log line, never read past its end. Writers replace a chain file whole
// (write beside it, then rename), so a failed write leaves the old file.
//
// Callers: the per-host loader and the local-difference recorder of this
// library, and the external-control interface, which rewrites one host's
// record. User-interface thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct RecordChainNode {
    std::uint16_t Length = 0;
    std::unique_ptr<std::uint8_t[]> Data;  // Length bytes; null when empty
    RecordChainNode* Next = nullptr;
};

// The profile list holds at most 100 hosts; a chain longer than this belongs
// to no host past the limit, so reading stops there (with a log line) and no
// record past it can be set. It also bounds what a damaged file can make us
// allocate.
constexpr int RECORD_CHAIN_RECORD_LIMIT = 1000;
// A record's length is 16 bits wide.
constexpr std::size_t RECORD_CHAIN_MAX_RECORD = 0xFFFF;

// Frees what *chain held, then reads the file ("rb") record by record into
// new nodes. Returns the number of records read, 0 when the file cannot be
// opened. Reading stops at the end of the file, when memory runs out, at the
// record limit, or before a record whose length runs past the end of the
// file (logged).
int ReadRecordChain(const char* path, RecordChainNode** chain);

// Replaces the file with every node as length and data. Returns the number
// of records written; 0 for a null chain pointer (nothing is written); -1
// when the file cannot be written (the old file, if any, is left as it was).
int WriteRecordChain(const char* path, RecordChainNode* const* chain);

// Makes record n empty, appending empty records until record n exists, and
// when `path` is not null fills it with the whole content of that file.
// Returns 0, or:
constexpr int CHAIN_NO_NODE = -1;          // no node can be allocated
constexpr int CHAIN_NO_MEMORY = -2;        // the content cannot be allocated
constexpr int CHAIN_READ_ERROR = -3;       // the file cannot be read (record stays empty)
constexpr int CHAIN_CANNOT_OPEN = -4;      // the file cannot be opened
constexpr int CHAIN_RECORD_TOO_LONG = -5;  // the file is longer than a record can be (stays empty)
constexpr int CHAIN_BAD_ARGUMENT = -6;     // null chain pointer, n < 0 or n at the record limit
int SetChainRecordFromFile(RecordChainNode** chain, int n, const char* path);

// Unlinks and frees node n; false when there is none.
bool DeleteChainRecord(RecordChainNode** chain, int n);

// Frees every node and its data and leaves the head null.
void FreeRecordChain(RecordChainNode** chain);

// Results of the two record extractors below.
constexpr int CHAIN_EXTRACT_OK = 0;
constexpr int CHAIN_EXTRACT_NO_CHAIN = -1;   // the chain file cannot be opened
constexpr int CHAIN_EXTRACT_NO_OUTPUT = -2;  // the output cannot be created
constexpr int CHAIN_EXTRACT_NO_RECORD = -3;  // the chain ends (or is damaged) before record n is whole

// Reads the data of record n of a chain file into *data without reading the
// whole chain: the records before it are skipped by their lengths.
int ReadChainRecord(const char* chain_path, int n, std::string* data);

// Copies the data of record n of a chain file into a new file at out_path
// (readable by its owner only: records may carry configuration passwords).
// On CHAIN_EXTRACT_NO_RECORD the output exists and is empty.
int ExtractChainRecordToFile(const char* chain_path, int n, const char* out_path);
