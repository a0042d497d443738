#pragma once
// The registry: a file-backed store of keys and values with two roots,
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
//
// The store lives in the folder named by KELVARA_HOME (default
// $XDG_CONFIG_HOME/kelvara, else ~/.config/kelvara), one file per root
// ("HKEY_LOCAL_MACHINE.reg", "HKEY_CURRENT_USER.reg", mode 0600; the folder is
// created 0700 at the first write). Key
// paths use `\` between levels and, like value names, are compared without
// regard to ASCII case while keeping the spelling they were created with.
// Every change is written at once and atomically (temporary file, rename), and
// a reader picks up changes another process made, so two programs sharing
// one KELVARA_HOME see each other's values. A folder that is not the user's
// own or that others may write (SettingsFolderRefusal in files.h) is never
// read or written: every call then fails with ERROR_ACCESS_DENIED. Value types: REG_SZ (UTF-16LE
// bytes with a terminating 0, as callers store them), REG_DWORD (exactly 4 bytes
// little-endian), REG_BINARY (any bytes).
//
// Results are the system error numbers callers test: ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND for a missing key or value, ERROR_MORE_DATA when the
// caller's buffer is too small (the size is still reported), ...

#include "platform/win_types.h"

#include <optional>
#include <string>
#include <vector>

struct RegistryKeyHandle;
using HKEY = RegistryKeyHandle*;

// Predefined roots (never closed).
extern HKEY const HKEY_LOCAL_MACHINE;
extern HKEY const HKEY_CURRENT_USER;

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_CANTWRITE = 1013;
// The handle's key was deleted (here or by another program) after it was opened.
constexpr LONG ERROR_KEY_DELETED = 1018;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_SET_VALUE = 0x0002;
constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;
// Registry views of a 64-bit system; there is one view here, so both are accepted and ignored.
constexpr DWORD KEY_WOW64_64KEY = 0x0100;
constexpr DWORD KEY_WOW64_32KEY = 0x0200;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// A key opened with KEY_READ refuses changes (ERROR_ACCESS_DENIED): setting
// or deleting a value needs KEY_SET_VALUE, creating a missing subkey
// KEY_CREATE_SUB_KEY, deleting a subkey either of the two; reading values
// needs KEY_QUERY_VALUE, enumerating subkeys KEY_ENUMERATE_SUB_KEYS.
// Subkey paths skip empty levels (a doubled or trailing `\` adds none); a level is at most
// 255 characters, a path at most 512 levels, a value name at most 16,383
// characters and a value at most 16 MiB (ERROR_INVALID_PARAMETER beyond).
LONG RegOpenKeyEx(HKEY parent, const char16_t* subkey, DWORD options, DWORD access, HKEY* result);
// Creates every missing level; `disposition` (may be null) says which.
LONG RegCreateKeyEx(HKEY parent, const char16_t* subkey, DWORD access, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);

// `data` may be null to ask only for type and size; `size` is in bytes.
LONG RegQueryValueEx(HKEY key, const char16_t* name, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueEx(HKEY key, const char16_t* name, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValue(HKEY key, const char16_t* name);
// Deletes a key that has no subkeys.
LONG RegDeleteKey(HKEY parent, const char16_t* subkey);
// Index-based enumeration: subkeys in case-insensitive name order, values in
// the order they were created. On input a name size is the buffer's size in
// characters including the 0; on success it is the name's length without the
// 0. A buffer too small gives ERROR_MORE_DATA with the size needed (with the 0).
LONG RegEnumKeyEx(HKEY key, DWORD index, char16_t* name, DWORD* name_size);
LONG RegEnumValue(HKEY key, DWORD index, char16_t* name, DWORD* name_size, DWORD* type, BYTE* data,
                  DWORD* data_size);

// Conveniences over the calls above for code that only wants one value.
std::optional<std::u16string> RegistryReadString(HKEY root, const std::u16string& subkey,
                                                 const std::u16string& name);
std::optional<DWORD> RegistryReadDword(HKEY root, const std::u16string& subkey, const std::u16string& name);
bool RegistryWriteString(HKEY root, const std::u16string& subkey, const std::u16string& name,
                         const std::u16string& value);
bool RegistryWriteDword(HKEY root, const std::u16string& subkey, const std::u16string& name, DWORD value);

// The folder the store lives in (KELVARA_HOME or its default), read anew on
// each call so a test can switch stores by changing one variable.
std::string KelvaraHomeFolder();
// The program's per-user runtime folder (sockets, generated files):
// $XDG_RUNTIME_DIR/kelvara, else the "run" folder under KelvaraHomeFolder.
// Not created here.
std::string KelvaraRuntimeFolder();

// While a batch lives, the changes its thread makes are written to each
// store's file once, when the batch ends, instead of once a call: a caller
// that sets several values pays for one rewrite and its sync. The batch
// holds a store's cross-process lock from its first change there to its end;
// other threads' calls wait for it. Batches nest; the outermost writes. A
// write that fails at the end leaves the store as its file is.
class RegistryBatch {
public:
    RegistryBatch();
    ~RegistryBatch();
    RegistryBatch(const RegistryBatch&) = delete;
    RegistryBatch& operator=(const RegistryBatch&) = delete;
};

// Forgets the in-memory copies of the store files, so the next call reads
// them from disk again (for tests: a fresh process on the same store).
void ResetRegistryCache();
