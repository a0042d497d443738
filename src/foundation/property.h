#pragma once
// Typed setting values that remember whether they were set.
//
// The screen objects, the session graphic information, the user font and the
// application object keep their options in these; each value lives inside its
// owner. New objects are not valid, values 0, texts empty.

#include "platform/win_types.h"

#include <memory>
#include <string_view>

// A text held both as UTF-16 and as bytes (UTF-8); either form is null while
// the text is empty. Setting one form drops the other, which is rebuilt from
// it on first use.
class CQVSimpleString {
public:
    CQVSimpleString() = default;
    CQVSimpleString(const CQVSimpleString& other);
    CQVSimpleString& operator=(const CQVSimpleString& other);
    virtual ~CQVSimpleString();

    void Clear();
    void Set(const char16_t* text);
    void Set(std::u16string_view text);
    void SetBytes(std::string_view text);

    // Null when empty.
    const char16_t* GetWide() const;
    const char* GetBytes() const;
    bool IsEmpty() const { return !m_pWide && !m_pBytes; }

private:
    // mutable: the other form is a cache built on demand.
    mutable std::unique_ptr<char16_t[]> m_pWide;
    mutable std::unique_ptr<char[]> m_pBytes;
};

class CProperty {
public:
    CProperty() = default;
    virtual ~CProperty();

    void SetValid(int flag) { m_bValid = flag; }
    int IsValid() const { return m_bValid; }

protected:
    int m_bValid = 0;
};

class CProperty_BOOL : public CProperty {
public:
    void Set(int value, int valid) {
        m_bValue = value;
        m_bValid = valid;
    }
    int Get() const { return m_bValue; }

private:
    int m_bValue = 0;
};

class CProperty_DWORD : public CProperty {
public:
    void Set(DWORD value, int valid) {
        m_dwValue = value;
        m_bValid = valid;
    }
    DWORD Get() const { return m_dwValue; }
    CQVSimpleString& Text() { return m_sText; }
    const CQVSimpleString& Text() const { return m_sText; }

private:
    DWORD m_dwValue = 0;
    CQVSimpleString m_sText;
};

class CProperty_INT : public CProperty {
public:
    void Set(int value, int valid) {
        m_nValue = value;
        m_bValid = valid;
    }
    int Get() const { return m_nValue; }
    CQVSimpleString& Text() { return m_sText; }
    const CQVSimpleString& Text() const { return m_sText; }

private:
    int m_nValue = 0;
    CQVSimpleString m_sText;
};

class CProperty_PTCHAR : public CProperty {
public:
    // Stores the text (null clears it) and the valid flag.
    void Set(const char16_t* text, int valid) {
        m_sText.Set(text);
        m_bValid = valid;
    }
    const char16_t* Get() const { return m_sText.GetWide(); }
    CQVSimpleString& Text() { return m_sText; }
    const CQVSimpleString& Text() const { return m_sText; }

private:
    CQVSimpleString m_sText;
};

// The user's terminal font: size, face name and the font object made from
// them. The font belongs to the painting layer, which hands over a deleter
// with it; the font goes before the two properties.
class CUserFont {
public:
    using FontDeleter = void (*)(void* font);

    CUserFont() = default;
    CUserFont(const CUserFont&) = delete;
    CUserFont& operator=(const CUserFont&) = delete;
    ~CUserFont();

    CProperty_INT m_Size;
    CProperty_PTCHAR m_FaceName;

    // Takes ownership of `font`; a previous font is deleted first.
    void SetFont(void* font, FontDeleter deleter);
    void* GetFont() const { return m_hFont; }
    void DeleteFont();

private:
    void* m_hFont = nullptr;
    FontDeleter m_pfnDeleteFont = nullptr;
};
