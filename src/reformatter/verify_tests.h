#pragma once
// Verification tests: how a screen group recognises its host screen. Eight
// kinds look at the screen text, attributes and combining characters, the
// input fields, the cursor, the connection's host profile, a persistent
// script variable and whether new host data arrived. The runtime evaluates a
// group's list after every screen change; each evaluated test appends one
// line to a verification report that the runtime logs.
//
// Rows and columns are 0-based. A test whose region lies partly off the host
// screen (a definition recorded on another screen size) reads only the cells
// inside it. User-interface thread only.

#include "platform/win_types.h"
#include "reformatter/reformat_bytes.h"
#include "reformatter/reformat_tags.h"
#include "session/screen_port.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One entry of the screen field list the runtime builds from the emulation.
struct ScreenFieldEntry {
    BYTE row = 0;
    BYTE column = 0;
    WORD length = 0;
    WORD value = 0;   // 5250 format word, 3270 field attribute; no test reads it
    DWORD kind = 0;   // 1 5250, 2 3270, 3 VT/HP
};

// What one evaluation looks at. A null screen (no character plane) fails the
// screen tests with their "Error accessing screen buffer" line.
struct VerifyContext {
    const ScreenCellView* screen = nullptr;
    const ScreenFieldEntry* fields = nullptr;  // null: no field list
    int field_count = 0;
    const char* profile_name = nullptr;        // null: no host profile
    bool new_host_data = false;
};

// The verification report grows to at most this many bytes; lines past it
// are dropped (the report is only logged).
constexpr std::size_t VERIFY_REPORT_MAX = 64 * 1024;

struct ScreenRange {
    int left = -1;
    int top = -1;
    int right = -1;
    int bottom = -1;
};

class CVerifyScreenTestList;

class CVerifyScreenTestBase {
public:
    explicit CVerifyScreenTestBase(CVerifyScreenTestList* owner) : owner_(owner) {}
    virtual ~CVerifyScreenTestBase() = default;

    CVerifyScreenTestList* GetOwner() const { return owner_; }
    virtual int GetKind() const = 0;
    // True on success; appends the test's report line when `report` is given.
    virtual bool Evaluate(const VerifyContext& context, std::string* report) = 0;
    // {left column, top row, right column, bottom row}; -1 in all four for
    // tests without a screen region. `columns` is the screen's column count.
    virtual ScreenRange GetRange(int columns) const = 0;
    virtual std::u16string Describe() const = 0;
    virtual std::unique_ptr<CVerifyScreenTestBase> Clone(CVerifyScreenTestList* owner) const = 0;
    virtual bool IsEqual(const CVerifyScreenTestBase& other) const = 0;
    virtual void Reset() {}
    // The body after the item tag, its version first; false on any damage
    // (the reader's failure names it).
    virtual bool Load(ReformatByteReader& in) = 0;
    virtual void Save(ReformatByteWriter& out) const = 0;
    // The item tag of the kind in REFORMAT.BIN.
    virtual std::uint16_t Tag() const = 0;

private:
    CVerifyScreenTestList* owner_;
};

// Kind 0: the cells at a position hold a text, its combining characters and
// the upper halves of its attribute words.
class CVerifyScreenTestTextMatches : public CVerifyScreenTestBase {
public:
    using CVerifyScreenTestBase::CVerifyScreenTestBase;
    int GetKind() const override { return 0; }
    bool Evaluate(const VerifyContext& context, std::string* report) override;
    ScreenRange GetRange(int columns) const override;
    std::u16string Describe() const override;
    std::unique_ptr<CVerifyScreenTestBase> Clone(CVerifyScreenTestList* owner) const override;
    bool IsEqual(const CVerifyScreenTestBase& other) const override;
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    std::uint16_t Tag() const override { return RF_TAG_TEST_TEXT_MATCHES; }
    // Copies `length` cells (at most 133) of the screen at row, column; false
    // when the region is not wholly on the screen.
    bool SetFromScreen(const ScreenCellView& screen, int row, int column, int length);

    std::int32_t row = 0;
    std::int32_t column = 0;
    std::array<char16_t, RF_ROW_CELLS> characters{};
    std::array<char16_t, 2 * RF_ROW_CELLS> combining{};
    std::array<WORD, RF_ROW_CELLS> attributes{};
    std::int32_t length = 0;
};

// Kind 1: an input field of the screen starts at row, column with this length.
class CVerifyScreenTestField : public CVerifyScreenTestBase {
public:
    using CVerifyScreenTestBase::CVerifyScreenTestBase;
    int GetKind() const override { return 1; }
    bool Evaluate(const VerifyContext& context, std::string* report) override;
    ScreenRange GetRange(int columns) const override;
    std::u16string Describe() const override;
    std::unique_ptr<CVerifyScreenTestBase> Clone(CVerifyScreenTestList* owner) const override;
    bool IsEqual(const CVerifyScreenTestBase& other) const override;
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    std::uint16_t Tag() const override { return RF_TAG_TEST_FIELD; }
    int GetRow() const { return row; }
    int GetColumn() const { return column; }
    int GetLength() const { return length; }

    BYTE row = 0;
    BYTE column = 0;
    WORD length = 0;
    std::array<BYTE, 8> reserved{};
};

// Kind 2: the cursor lies in a rectangle.
class CVerifyScreenTestCursor : public CVerifyScreenTestBase {
public:
    using CVerifyScreenTestBase::CVerifyScreenTestBase;
    int GetKind() const override { return 2; }
    bool Evaluate(const VerifyContext& context, std::string* report) override;
    ScreenRange GetRange(int columns) const override;
    std::u16string Describe() const override;
    std::unique_ptr<CVerifyScreenTestBase> Clone(CVerifyScreenTestList* owner) const override;
    bool IsEqual(const CVerifyScreenTestBase& other) const override;
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    std::uint16_t Tag() const override { return RF_TAG_TEST_CURSOR; }

    std::int32_t row = 0;
    std::int32_t column = 0;
    std::int32_t height = 1;
    std::int32_t width = 1;
};

// Kind 3: the connection's host profile has this name.
class CVerifyScreenTestHostProfile : public CVerifyScreenTestBase {
public:
    using CVerifyScreenTestBase::CVerifyScreenTestBase;
    int GetKind() const override { return 3; }
    bool Evaluate(const VerifyContext& context, std::string* report) override;
    ScreenRange GetRange(int) const override { return {}; }
    std::u16string Describe() const override;
    std::unique_ptr<CVerifyScreenTestBase> Clone(CVerifyScreenTestList* owner) const override;
    bool IsEqual(const CVerifyScreenTestBase& other) const override;
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    std::uint16_t Tag() const override { return RF_TAG_TEST_HOST_PROFILE; }
    const std::string& GetName() const { return name; }
    void SetName(const char* text);  // kept to 99 bytes

    std::string name;  // bytes, at most 99
};

// Kind 4: the region's visible text is not this text (empty: not blank).
class CVerifyScreenTestTextDifferent : public CVerifyScreenTestBase {
public:
    using CVerifyScreenTestBase::CVerifyScreenTestBase;
    int GetKind() const override { return 4; }
    bool Evaluate(const VerifyContext& context, std::string* report) override;
    ScreenRange GetRange(int columns) const override;
    std::u16string Describe() const override;
    std::unique_ptr<CVerifyScreenTestBase> Clone(CVerifyScreenTestList* owner) const override;
    bool IsEqual(const CVerifyScreenTestBase& other) const override;
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    std::uint16_t Tag() const override { return RF_TAG_TEST_TEXT_DIFFERENT; }
    const std::u16string& GetText() const { return text; }
    void SetText(const char16_t* value);  // null = empty; kept to 398 characters
    void SetFromScreen(const ScreenCellView& screen, int row, int column, int length);

    std::int32_t row = 0;
    std::int32_t column = 0;
    std::int32_t length = 0;
    std::u16string text;
};

// Kind 5: the region's text is the one it held at the first evaluation.
class CVerifyScreenTestTextNoChange : public CVerifyScreenTestBase {
public:
    using CVerifyScreenTestBase::CVerifyScreenTestBase;
    int GetKind() const override { return 5; }
    bool Evaluate(const VerifyContext& context, std::string* report) override;
    ScreenRange GetRange(int columns) const override;
    std::u16string Describe() const override;
    std::unique_ptr<CVerifyScreenTestBase> Clone(CVerifyScreenTestList* owner) const override;
    bool IsEqual(const CVerifyScreenTestBase& other) const override;
    void Reset() override { saved = false; }
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    std::uint16_t Tag() const override { return RF_TAG_TEST_TEXT_NO_CHANGE; }

    std::int32_t row = 0;
    std::int32_t column = 0;
    std::int32_t length = 0;
    bool saved = false;
    std::array<char16_t, RF_ROW_CELLS> saved_characters{};
    std::array<char16_t, 2 * RF_ROW_CELLS> saved_combining{};
};

// Kind 6: a persistent script variable has the expected value (ignoring case).
class CVerifyScreenTestPersistentVariable : public CVerifyScreenTestBase {
public:
    using CVerifyScreenTestBase::CVerifyScreenTestBase;
    int GetKind() const override { return 6; }
    bool Evaluate(const VerifyContext& context, std::string* report) override;
    ScreenRange GetRange(int) const override { return {}; }
    std::u16string Describe() const override;
    std::unique_ptr<CVerifyScreenTestBase> Clone(CVerifyScreenTestList* owner) const override;
    bool IsEqual(const CVerifyScreenTestBase& other) const override;
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    std::uint16_t Tag() const override { return RF_TAG_TEST_PERSISTENT_VARIABLE; }
    const std::string& GetName() const { return name; }
    const std::string& GetValue() const { return value; }
    void Set(const char* variable, const char* expected);  // 99 and 4299 bytes

    std::string name;
    std::string value;
};

// Kind 7: no host data arrived since the last screen update.
class CVerifyScreenTestNoNewData : public CVerifyScreenTestBase {
public:
    using CVerifyScreenTestBase::CVerifyScreenTestBase;
    int GetKind() const override { return 7; }
    bool Evaluate(const VerifyContext& context, std::string* report) override;
    ScreenRange GetRange(int) const override { return {}; }
    std::u16string Describe() const override { return u"No Server Updates"; }
    std::unique_ptr<CVerifyScreenTestBase> Clone(CVerifyScreenTestList* owner) const override;
    bool IsEqual(const CVerifyScreenTestBase& other) const override { return other.GetKind() == 7; }
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    std::uint16_t Tag() const override { return RF_TAG_TEST_NO_NEW_DATA; }
};

class CVerifyScreenTestList {
public:
    // True when the screen matches (rules of alternatives for cursor and
    // host-profile tests; an empty list passes). Appends to `report` when
    // given.
    bool Evaluate(const VerifyContext& context, std::string* report);
    void ResetAll();
    const std::vector<std::unique_ptr<CVerifyScreenTestBase>>& Tests() const { return tests_; }
    CVerifyScreenTestBase* Append(std::unique_ptr<CVerifyScreenTestBase> test);
    bool Empty() const { return tests_.empty(); }

    // The list block's payload: version 1, item count, items. False on
    // damage; the tests read before it stay in the list for the caller to
    // drop with the list.
    bool Load(ReformatByteReader& in);
    void Save(ReformatByteWriter& out) const;

private:
    std::vector<std::unique_ptr<CVerifyScreenTestBase>> tests_;
};

// A test of the kind that the item tag names (null for an unknown tag).
std::unique_ptr<CVerifyScreenTestBase> Create_verify_test(std::uint16_t tag, CVerifyScreenTestList* owner);

// Persistent-variable lookup shared by the tests and the text action: the
// value as text, in the order text, integer, boolean lists; `hex` formats an
// integer as "0x%X"; false when the variable exists in none.
bool Persistent_variable_text(const char* name, bool last_match, bool hex, std::string* value);
