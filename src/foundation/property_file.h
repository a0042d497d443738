#pragma once
// The device-management agent's name=value property file ("_DEVPROP.PRF" in
// the agent's folder, which the registry names).
//
// A store is created, loaded, queried (and by the statistics reporter saved)
// by one caller; there are no locks. Names are unique and case-sensitive.
// Results are HRESULT values: 0, E_INVALIDARG, E_OUTOFMEMORY, E_FAIL, or a
// system error number folded into 0x8007xxxx.
//
// File format: the header line "# Tarnwick property file.", an empty line,
// then name=value lines ending in LF. Blanks, '!', '#', ':', '=' and '\' are
// escaped with a backslash, TAB/LF/CR as \t \n \r, any other unit outside
// 0x20-0x7E as \uXXXX. '!' and '#' start a comment anywhere unless escaped; a
// backslash at a line end continues the value on the next line.

#include "platform/win_types.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);

// A system error number as an HRESULT: 0x80070000 | (code & 0xFFFF); a code
// of 0 or less is returned unchanged.
HRESULT HResultFromSystemError(LONG code);

// The registry key and value that name the agent's folder.
inline constexpr const char16_t* VANTRELL_KEY = u"SOFTWARE\\Tarnwick\\Vantrell";
inline constexpr const char16_t* VANTRELL_FOLDER_VALUE = u"VTR";
inline constexpr const char16_t* PROPERTY_FILE_NAME = u"_DEVPROP.PRF";

// Copies the agent's folder into `buffer` (size in bytes, terminated); false
// when the key or a REG_SZ value "VTR" is missing or does not fit.
bool ReadVantrellFolder(char16_t* buffer, DWORD size_bytes);

struct PropertyNode {
    std::u16string name;
    std::u16string value;
};

class CPropertyFile {
public:
    CPropertyFile() = default;
    CPropertyFile(const CPropertyFile&) = delete;
    CPropertyFile& operator=(const CPropertyFile&) = delete;
    ~CPropertyFile() = default;

    // The value of the first property of that name, or null. The pointer
    // stays valid until the store changes.
    const char16_t* Find(const char16_t* name) const;
    // A null value deletes the property.
    HRESULT SetValue(const char16_t* name, const char16_t* value);
    // Without a path, the path the store was loaded from; nothing is written
    // when nothing changed and that file exists.
    HRESULT Save(const char16_t* path);
    // Without a path, the agent's folder from the registry. With
    // `accept_missing`, a file that cannot be opened gives 0 and an empty store.
    HRESULT Load(const char16_t* path, bool accept_missing);
    HRESULT Clear();

    // Replaces the contents with the properties parsed from a file image.
    HRESULT LoadBytes(std::string_view bytes);
    // The file image Save writes.
    std::string SaveBytes() const;

    const std::vector<PropertyNode>& Nodes() const { return m_Nodes; }
    bool IsChanged() const { return m_bChanged; }
    const std::u16string& Path() const { return m_sPath; }

private:
    std::u16string m_sPath;  // empty: none
    bool m_bChanged = false;
    std::vector<PropertyNode> m_Nodes;  // file order
};

// The interface the other subsystems use.
CPropertyFile* PropertyFileCreate();
HRESULT PropertyFileLoad(CPropertyFile* store, const char16_t* path, bool accept_missing);
const char16_t* PropertyFileGetValue(CPropertyFile* store, const char16_t* name);
HRESULT PropertyFileDestroy(CPropertyFile* store);
