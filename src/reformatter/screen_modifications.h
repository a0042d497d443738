#pragma once
// The reformatted screen of a screen group (CScreenModifications) and its
// reform actions: fixed or variable texts, regions copied from the host
// screen (optionally enlarged and recoloured) and initial values for host
// input fields. The screen object builds the reformatted cells from the host
// cells at every paint (Apply), copies them into its own arrays (CopyCells)
// and maps clicks and cursor positions between the two screens.
//
// Positions are 0-based and may be negative or lie past either screen (a
// definition recorded on another screen size): only cells inside both
// screens are read or written. User-interface thread only.

#include "platform/win_types.h"
#include "reformatter/reformat_bytes.h"
#include "reformatter/reformat_tags.h"
#include "session/reformatted_screen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Cell markers: the cell to the right of a wide character.
constexpr char16_t CELL_MARKER_FULL_WIDTH = 1;         // right half of a full-width character
constexpr char16_t CELL_MARKER_DOUBLE_WIDTH = 2;       // right half of a double-width character
constexpr char16_t CELL_MARKER_DOUBLE_UPPER = 3;       // right half, double width and height, upper row
constexpr char16_t CELL_MARKER_DOUBLE_LOWER = 4;       // the same, lower row

// Size modes of text and copy-region actions.
constexpr int SIZE_MODE_NORMAL = 0;
constexpr int SIZE_MODE_DOUBLE_WIDTH = 1;
constexpr int SIZE_MODE_DOUBLE_WIDTH_HEIGHT = 2;

// The host planes as Apply reads them: row stride columns + 1.
struct HostCells {
    const char16_t* characters = nullptr;
    const char16_t* combining = nullptr;
    const DWORD* attributes = nullptr;
    int rows = 0;
    int columns = 0;
    int cursor_row = 0;
    int cursor_column = 0;
};

// {left column, top row, right column, bottom row}; -1 in all four: none.
struct ReformatRect {
    int left = -1;
    int top = -1;
    int right = -1;
    int bottom = -1;
    bool none() const { return left == -1 && top == -1 && right == -1 && bottom == -1; }
    bool operator==(const ReformatRect&) const = default;
};

// One row of laid-out text cells.
struct TextCells {
    std::array<char16_t, RF_ROW_CELLS> characters{};
    std::array<char16_t, 2 * RF_ROW_CELLS> combining{};
    bool operator==(const TextCells&) const = default;
};

// Lays out wide text into cells: Thai clusters share a cell, full-width
// characters take a marker 1, and (text actions only, `markers` true) size
// mode 1 adds marker 2 and size mode 2 marker 3 after every other character.
// At most the first 132 characters, and never more cells than a row holds:
// a character whose cells do not fit ends the layout. Returns the cell count;
// in size mode 2 `second` repeats the first row with marker 4 for 3.
int Layout_text_cells(const std::u16string& text, int size_mode, bool markers, TextCells* first, TextCells* second);

class CScreenModifications;

class CReformatActionBase {
public:
    explicit CReformatActionBase(CScreenModifications* owner) : owner_(owner) {}
    virtual ~CReformatActionBase() = default;

    CScreenModifications* GetOwner() const { return owner_; }
    void SetOwner(CScreenModifications* owner) { owner_ = owner; }
    virtual int GetKind() const = 0;  // 0 text, 1 copy region, 2 field value
    virtual void Apply(const HostCells& host) = 0;
    virtual ReformatRect GetDestinationRect() const = 0;
    virtual ReformatRect GetSourceRect() const = 0;
    virtual void SetPosition(int row, int column) = 0;
    virtual std::u16string Describe() const = 0;
    virtual std::unique_ptr<CReformatActionBase> Clone(CScreenModifications* owner) const = 0;
    virtual bool IsEqual(const CReformatActionBase& other) const = 0;
    // The body after the item tag, version first.
    virtual bool Load(ReformatByteReader& in) = 0;
    virtual void Save(ReformatByteWriter& out) const = 0;
    virtual std::uint16_t Tag() const = 0;

private:
    CScreenModifications* owner_;
};

// Kind 0: a fixed text, or the value of a persistent script variable.
class CReformatActionText : public CReformatActionBase {
public:
    using CReformatActionBase::CReformatActionBase;
    int GetKind() const override { return 0; }
    void Apply(const HostCells& host) override;
    ReformatRect GetDestinationRect() const override;
    ReformatRect GetSourceRect() const override { return {}; }
    void SetPosition(int at_row, int at_column) override {
        row = at_row;
        column = at_column;
    }
    std::u16string Describe() const override;
    std::unique_ptr<CReformatActionBase> Clone(CScreenModifications* owner) const override;
    bool IsEqual(const CReformatActionBase& other) const override;
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    std::uint16_t Tag() const override { return RF_TAG_ACTION_TEXT; }

    bool IsVariable() const { return is_variable; }
    const std::string& GetText() const { return text; }
    const TextCells& FirstRowCells() const { return first; }
    // Texts are UTF-8; a variable's name is laid out when it is shown.
    void SetFixedText(const std::string& utf8, DWORD cell_attribute, int mode);
    void SetVariable(const std::string& name, DWORD cell_attribute, int mode);
    DWORD GetAttribute() const { return attribute; }
    int GetSizeMode() const { return size_mode; }
    int GetCellCount() const { return cell_count; }

    std::int32_t row = 0;
    std::int32_t column = 0;

private:
    void build_cells(const std::u16string& shown);

    bool is_variable = false;
    std::string text;  // UTF-8, under 1197 bytes
    TextCells first;
    TextCells second;
    DWORD attribute = 0;
    int size_mode = SIZE_MODE_NORMAL;
    int cell_count = 0;
    std::u16string built_from;  // the text the cells show
};

// Kind 1: host cells copied to a place on the reformatted screen.
class CReformatActionCopyRegion : public CReformatActionBase {
public:
    using CReformatActionBase::CReformatActionBase;
    int GetKind() const override { return 1; }
    void Apply(const HostCells& host) override;
    ReformatRect GetDestinationRect() const override;
    ReformatRect GetSourceRect() const override;
    void SetPosition(int row, int column) override {
        destination_row = row;
        destination_column = column;
    }
    std::u16string Describe() const override;
    std::unique_ptr<CReformatActionBase> Clone(CScreenModifications* owner) const override;
    bool IsEqual(const CReformatActionBase& other) const override;
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    std::uint16_t Tag() const override { return RF_TAG_ACTION_COPY_REGION; }
    void SetOptions(DWORD flags, DWORD cell_attribute, int mode) {
        options = flags;
        attribute = cell_attribute;
        size_mode = mode;
    }

    std::int32_t source_row = 0;
    std::int32_t source_column = 0;
    std::int32_t destination_row = 0;
    std::int32_t destination_column = 0;
    std::int32_t height = 0;
    std::int32_t width = 0;
    DWORD options = 0;
    DWORD attribute = 0;
    int size_mode = SIZE_MODE_NORMAL;

private:
    void plain_copy(const HostCells& host);
    void cell_copy(const HostCells& host);
};

// Kind 2: the initial value of the host field at row, column; the runtime
// puts it into the field when the group's screen is first shown.
class CReformatActionFieldValue : public CReformatActionBase {
public:
    using CReformatActionBase::CReformatActionBase;
    int GetKind() const override { return 2; }
    void Apply(const HostCells&) override {}
    ReformatRect GetDestinationRect() const override { return {}; }
    ReformatRect GetSourceRect() const override { return {column, row, column + field_length - 1, row}; }
    void SetPosition(int, int) override {}
    std::u16string Describe() const override;
    std::unique_ptr<CReformatActionBase> Clone(CScreenModifications* owner) const override;
    bool IsEqual(const CReformatActionBase& other) const override;
    bool Load(ReformatByteReader& in) override;
    void Save(ReformatByteWriter& out) const override;
    std::uint16_t Tag() const override { return RF_TAG_ACTION_FIELD_VALUE; }

    int GetRow() const { return row; }
    int GetColumn() const { return column; }
    int GetFieldLength() const { return field_length; }
    const std::string& GetValue() const { return value; }
    const TextCells& GetCells() const { return cells; }
    int GetDisplayLength() const { return std::min(cell_count, field_length); }
    void SetValue(const std::string& utf8);

    std::int32_t row = 0;
    std::int32_t column = 0;
    std::int32_t field_length = 0;

private:
    std::string value;  // UTF-8, under 265 bytes
    TextCells cells;
    int cell_count = 0;
};

class CScreenModifications : public CReformattedScreen {
public:
    CScreenModifications(int rows = 0, int columns = 0, int font_size = 0);
    ~CScreenModifications() override;

    bool HasActions() const override { return m_nRows > 0 && m_nColumns > 0; }
    void Apply(const char16_t* characters, const char16_t* combining, const DWORD* attributes, int cursor_row,
               int cursor_column, int rows, int columns, DWORD default_attribute) override;
    void CopyCells(char16_t* characters, char16_t* combining, DWORD* attributes, int rows, int columns) const override;
    bool MapToHostPosition(int* row, int* column) const override;
    bool MapToReformattedPosition(int* row, int* column) const override;

    // Sizes are capped at 255 x 255; shrinking moves actions that would fall
    // off onto the last row or column. Clears the cells.
    void Resize(int rows, int columns);
    void Clear(DWORD attribute);
    const std::vector<std::unique_ptr<CReformatActionBase>>& Actions() const { return actions_; }
    CReformatActionBase* Append(std::unique_ptr<CReformatActionBase> action);
    // Adds a copy region (the common case for fixtures and the screen view).
    CReformatActionCopyRegion* AddCopyRegion(int source_row, int source_column, int destination_row,
                                             int destination_column, int height, int width, DWORD options = 0,
                                             DWORD attribute = 0, int size_mode = SIZE_MODE_NORMAL);
    std::unique_ptr<CScreenModifications> Clone() const;

    // The block payload (version, size, font size, items, background byte).
    // A second block for the same group re-reads the size and appends.
    bool Load(ReformatByteReader& in);
    void Save(ReformatByteWriter& out) const;

    // ---- Cells, for the actions (row stride m_nColumns)
    char16_t* CharAt(int row, int column) { return &characters_[index(row, column)]; }
    char16_t* CombiningAt(int row, int column) { return &combining_[2 * index(row, column)]; }
    DWORD* AttributeAt(int row, int column) { return &attributes_[index(row, column)]; }
    bool Inside(int row, int column) const { return row >= 0 && row < m_nRows && column >= 0 && column < m_nColumns; }
    void SetCursor(int row, int column) {
        m_nCursorRow = static_cast<std::uint32_t>(row);
        m_nCursorColumn = static_cast<std::uint32_t>(column);
    }
    std::size_t Capacity() const { return capacity_; }

private:
    std::size_t index(int row, int column) const {
        return static_cast<std::size_t>(row) * m_nColumns + static_cast<std::size_t>(column);
    }

    std::size_t capacity_ = 0;
    std::vector<char16_t> characters_;
    std::vector<char16_t> combining_;
    std::vector<DWORD> attributes_;
    std::vector<std::unique_ptr<CReformatActionBase>> actions_;
    // The host screen of the last Apply: clicks map only onto its cells.
    int host_rows_ = 0;
    int host_columns_ = 0;
};
