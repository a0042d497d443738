#pragma once
// Helpers of the reformatter tests: byte images written word by word (kept
// apart from the writer under test), a fake host screen given as rows of
// text, and a fixture that swaps the ports the reformatter reads.

#include "reformatter/reformatter_runtime.h"
#include "session/screen_port.h"
#include "session/session_modules.h"

#include <cstdint>
#include <string>
#include <vector>

namespace reformat_test {

// Little-endian bytes, put together by hand.
struct Bytes {
    std::string data;
    Bytes& w(std::uint32_t v) {
        data.push_back(static_cast<char>(v & 0xFF));
        data.push_back(static_cast<char>((v >> 8) & 0xFF));
        return *this;
    }
    Bytes& d(std::uint32_t v) { return w(v & 0xFFFF).w(v >> 16); }
    Bytes& b(std::uint32_t v) {
        data.push_back(static_cast<char>(v));
        return *this;
    }
    // A byte string with the editor's padding: odd lengths get one 0.
    Bytes& s(const std::string& text) {
        const std::size_t n = text.size() + (text.size() & 1);
        w(static_cast<std::uint32_t>(n));
        data += text;
        if (text.size() & 1) data.push_back('\0');
        return *this;
    }
    Bytes& raw(const std::string& bytes) {
        data += bytes;
        return *this;
    }
};

// A host screen as rows of text (ASCII), with attribute words and a cursor.
struct FakeScreen {
    int rows = 0;
    int columns = 0;
    std::vector<char16_t> characters;
    std::vector<char16_t> combining;
    std::vector<DWORD> attributes;
    int cursor_row = 0;
    int cursor_column = 0;

    FakeScreen(int r, int c) : rows(r), columns(c) {
        const std::size_t cells = static_cast<std::size_t>(r) * (c + 1);
        characters.assign(cells, u' ');
        combining.assign(2 * cells, 0);
        attributes.assign(cells, 7);
    }
    void put(int row, int column, const std::string& text, DWORD attribute = 7) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::size_t at = static_cast<std::size_t>(row) * (columns + 1) + column + i;
            characters[at] = static_cast<unsigned char>(text[i]);
            attributes[at] = attribute;
        }
    }
    ScreenCellView view() const {
        ScreenCellView v;
        v.characters = characters.data();
        v.combining = combining.data();
        v.attributes = attributes.data();
        v.rows = rows;
        v.columns = columns;
        v.stride = columns + 1;
        v.cursor_row = cursor_row;
        v.cursor_column = cursor_column;
        return v;
    }
    std::string row_text(int row) const {
        std::string text;
        for (int c = 0; c < columns; ++c)
            text.push_back(static_cast<char>(characters[static_cast<std::size_t>(row) * (columns + 1) + c]));
        return text;
    }
};

}  // namespace reformat_test
