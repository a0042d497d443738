// Typed setting values and the two-form text they carry.
#include "foundation/property.h"

#include "platform/text.h"

#include <cstring>

namespace {

// Empty text gives null rather than a one-unit buffer, because IsEmpty and both getters read a
// null pointer as "no text".
std::unique_ptr<char16_t[]> copy_wide(std::u16string_view text) {
    if (text.empty()) return nullptr;
    auto copy = std::make_unique<char16_t[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size() * sizeof(char16_t));
    copy[text.size()] = 0;
    return copy;
}

std::unique_ptr<char[]> copy_bytes(std::string_view text) {
    if (text.empty()) return nullptr;
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = 0;
    return copy;
}

}  // namespace

// Both pointers start null, so assignment can do the whole copy.
CQVSimpleString::CQVSimpleString(const CQVSimpleString& other) { *this = other; }

CQVSimpleString& CQVSimpleString::operator=(const CQVSimpleString& other) {
    if (this == &other) return *this;
    // Copies whichever forms exist, so a conversion already cached in the source is not repeated
    // here.
    m_pWide = other.m_pWide ? copy_wide(other.m_pWide.get()) : nullptr;
    m_pBytes = other.m_pBytes ? copy_bytes(other.m_pBytes.get()) : nullptr;
    return *this;
}

CQVSimpleString::~CQVSimpleString() = default;

void CQVSimpleString::Clear() {
    m_pWide.reset();
    m_pBytes.reset();
}

// The old buffers are freed before the copy, so `text` must not point into this object, for
// example at GetWide's result.
void CQVSimpleString::Set(const char16_t* text) {
    Clear();
    if (text) m_pWide = copy_wide(std::u16string_view(text));
}

void CQVSimpleString::Set(std::u16string_view text) {
    Clear();
    m_pWide = copy_wide(text);
}

void CQVSimpleString::SetBytes(std::string_view text) {
    Clear();
    m_pBytes = copy_bytes(text);
}

// Converts on first call and caches the result despite being const; the pointer lasts until the
// next Clear, Set, SetBytes or assignment.
const char16_t* CQVSimpleString::GetWide() const {
    if (!m_pWide && m_pBytes) m_pWide = copy_wide(Utf8ToUtf16(m_pBytes.get()));
    return m_pWide.get();
}

const char* CQVSimpleString::GetBytes() const {
    if (!m_pBytes && m_pWide) m_pBytes = copy_bytes(Utf16ToUtf8(m_pWide.get()));
    return m_pBytes.get();
}

CProperty::~CProperty() = default;

// The destructor body runs before members are destroyed, so the deleter is called while m_Size and
// m_FaceName still exist.
CUserFont::~CUserFont() { DeleteFont(); }

void CUserFont::SetFont(void* font, FontDeleter deleter) {
    DeleteFont();
    m_hFont = font;
    m_pfnDeleteFont = deleter;
}

// Resetting both fields makes a repeated call do nothing. A font set with a null deleter is merely
// forgotten.
void CUserFont::DeleteFont() {
    if (m_hFont && m_pfnDeleteFont) m_pfnDeleteFont(m_hFont);
    m_hFont = nullptr;
    m_pfnDeleteFont = nullptr;
}
