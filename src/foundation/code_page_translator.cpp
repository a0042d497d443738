// CCodePageTranslator: choosing the two code pages of a session and
// converting between them, UTF-16 and UTF-8.

#include "foundation/code_page_translator.h"

#include "foundation/code_page_builtin_ebcdic.h"
#include "foundation/code_page_internal.h"
#include "foundation/code_page_system.h"
#include "foundation/code_page_utf8.h"
#include "foundation/icu_wrappers.h"
#include "platform/registry.h"
#include "platform/seam_table.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char SO = 0x0E;  // shift-out: a double-byte stretch of an EBCDIC host follows
constexpr char SI = 0x0F;  // shift-in: back to single bytes

struct IdentityTables {
    WORD words[256];
    BYTE bytes[256];
    IdentityTables() {
        for (int i = 0; i < 256; ++i) {
            words[i] = static_cast<WORD>(i);
            bytes[i] = static_cast<BYTE>(i);
        }
    }
};

const IdentityTables& identity() {
    static const IdentityTables tables;
    return tables;
}

TranslatorCharacterTables registered_tables;

// Reads "ACP" or "OEMCP" of the system's International key: a non-zero
// REG_DWORD, or a REG_SZ holding a positive decimal number.
DWORD registry_code_page(const char16_t* value_name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\International", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return 0;
    }
    BYTE data[64] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof(data);
    const LONG result = RegQueryValueEx(key, value_name, &type, data, &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return 0;
    if (type == REG_DWORD && size >= 4) {
        return static_cast<DWORD>(data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24));
    }
    if (type != REG_SZ) return 0;
    // UTF-16LE digits up to the terminating 0; anything else refuses the value.
    DWORD value = 0;
    bool any = false;
    for (DWORD i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        if (unit < u'0' || unit > u'9' || value > 100000) return 0;
        value = value * 10 + (unit - u'0');
        any = true;
    }
    return any ? value : 0;
}

// Length of an incomplete but so far valid UTF-8 sequence at the end of the
// bytes (0-3): a lead byte followed by fewer continuation bytes than it needs.
int incomplete_utf8_tail(const char* bytes, int length) {
    for (int back = 1; back <= 3 && back <= length; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[length - back]);
        if (byte >= 0x80 && byte <= 0xBF) continue;  // a continuation byte: look further back
        int needed = 0;
        if (byte >= 0xC2 && byte <= 0xDF) {
            needed = 2;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            needed = 3;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            needed = 4;
        }
        return needed > back ? back : 0;
    }
    return 0;
}

}  // namespace

namespace code_page_internal {

const WORD* VtUnicodeTable() {
    return registered_tables.vt_unicode_table != nullptr ? registered_tables.vt_unicode_table : identity().words;
}

const WORD* BaseIbmUnicodeTable() {
    return registered_tables.ibm_unicode_table != nullptr ? registered_tables.ibm_unicode_table : identity().words;
}

const BYTE* GlobalE2a() { return registered_tables.e2a != nullptr ? registered_tables.e2a : identity().bytes; }

const BYTE* GlobalA2e() { return registered_tables.a2e != nullptr ? registered_tables.a2e : identity().bytes; }

void NotifyAttributeRange(BYTE first_display_byte) {
    if (const AttributeRangeHandler handler = Code_page_translator_hooks().Attribute_range) handler(first_display_byte);
}

int WideLength(const char16_t* text, int count) {
    if (count >= 0) return count;
    int n = 0;
    while (text[n] != 0) ++n;
    return n;
}

int ByteLength(const char* bytes, int length) {
    if (length >= 0) return length;
    return static_cast<int>(std::strlen(bytes));
}

}  // namespace code_page_internal

using namespace code_page_internal;

void SetTranslatorCharacterTables(const TranslatorCharacterTables& tables) { registered_tables = tables; }

CodePageTranslatorHooks& Code_page_translator_hooks() { return Seam_table<CodePageTranslatorHooks>(); }

void ResetTranslatorSeamsForTesting() {
    registered_tables = TranslatorCharacterTables{};
    Code_page_translator_hooks() = {};
}

CCodePageTranslator::CCodePageTranslator(CConverterDataStore& store) : CConverterSupport(store) {
    icu_available_ = data_available_;
    utf16_converter_ = OpenConverter(1200);
    cp1252_converter_ = OpenConverter(1252);
    SelectSystemCodePage();
}

CCodePageTranslator::~CCodePageTranslator() {
    close_converter(utf16_converter_);
    close_converter(cp1252_converter_);
    close_converter(display_converter_);
    close_converter(server_converter_);
    close_converter(utf8_converter_);
}

void CCodePageTranslator::close_converter(UConverter*& converter) {
    if (converter == nullptr) return;
    ForgetConverter(converter);
    IcuCloseConverter(converter);
    converter = nullptr;
}

bool CCodePageTranslator::IsCodePageAvailable(DWORD code_page, bool allow_icu) {
    if (code_page == 0) return false;
    if (SystemIsValidCodePage(code_page)) return true;
    if (!allow_icu) return false;
    UConverter* converter = OpenConverter(code_page);
    if (converter == nullptr) return false;
    IcuCloseConverter(converter);
    return true;
}

UConverter* CCodePageTranslator::OpenConverter(DWORD code_page) {
    if (!icu_available_) return nullptr;
    const CodePageInfo* row = FindCodePageInfo(code_page);
    if (row == nullptr || row->icu_name == nullptr) return nullptr;
    UConverter* converter = nullptr;
    if (U_FAILURE(IcuOpenConverter(&converter, row->icu_name))) return nullptr;
    return converter;
}

bool CCodePageTranslator::IsServerCodePageUsable(DWORD code_page, DWORD host_kind) const {
    if (!icu_available_ && !IsBuiltinEbcdicPage(code_page)) return false;
    const CodePageInfo* row = FindCodePageInfo(code_page);
    if (row == nullptr || row->icu_name == nullptr) return false;
    if (host_kind > HOST_KIND_HP) return true;
    if (host_kind == HOST_KIND_VT || host_kind == HOST_KIND_HP) return row->ebcdic == 0;
    if ((host_kind == HOST_KIND_3270 || host_kind == HOST_KIND_5250) && IsMultiByteCodePage(code_page)) return false;
    return row->ebcdic != 0 && row->ccsid != 0 && FindCcsidInfo(row->ccsid) != nullptr;
}

void CCodePageTranslator::set_display_flags(DWORD code_page) {
    right_to_left_ = IsRightToLeftCodePage(code_page);
    multibyte_ = IsMultiByteCodePage(code_page);
    display_thai_ = IsThaiCodePage(code_page);
    family_ = GetCodePageFamily(code_page);
}

bool CCodePageTranslator::SetDisplayCodePage(DWORD code_page) {
    if (code_page == display_code_page_) return true;
    if (!IsCodePageAvailable(code_page, true)) return false;
    close_converter(display_converter_);
    display_code_page_ = code_page;
    if (!SystemIsValidCodePage(code_page)) display_converter_ = OpenConverter(code_page);
    set_display_flags(code_page);
    if (utf8_mode_) {
        // A UTF-8 host is shown in the display page, whichever it is now.
        SetServerCodePage(65001);
    } else if (server_code_page_ != display_code_page_ && !IsServerCodePageUsable(server_code_page_, 6)) {
        SetServerCodePage(display_code_page_);
    }
    return true;
}

bool CCodePageTranslator::SetServerCodePage(DWORD code_page) {
    if (code_page == 65001) {
        if (utf8_converter_ == nullptr) utf8_converter_ = OpenConverter(65001);
        if (!utf8_mode_) utf8_pending_length_ = 0;
        utf8_mode_ = true;
        code_page = display_code_page_;
    } else if (utf8_mode_) {
        close_converter(utf8_converter_);
        utf8_mode_ = false;
    }
    if (code_page == server_code_page_) return true;
    if (code_page == display_code_page_) {
        close_converter(server_converter_);
        if (!SystemIsValidCodePage(code_page)) server_converter_ = OpenConverter(code_page);
        server_code_page_ = code_page;
    } else {
        UConverter* converter = OpenConverter(code_page);
        if (converter == nullptr && !IsBuiltinEbcdicPage(code_page)) return false;
        close_converter(server_converter_);
        server_code_page_ = code_page;
        server_converter_ = converter;
    }
    server_ebcdic_ = IsEbcdicCodePage(code_page);
    server_thai_ = IsThaiCodePage(code_page);
    return true;
}

DWORD CCodePageTranslator::SelectServerCodePage(DWORD host_kind) {
    const DWORD code_page = GetDefaultServerCodePage(family_, host_kind);
    if (code_page != 0 && SetServerCodePage(code_page)) return server_code_page_;
    SetServerCodePage(display_code_page_);
    return display_code_page_;
}

bool CCodePageTranslator::try_code_page_from_registry(const char16_t* value_name) {
    const DWORD code_page = registry_code_page(value_name);
    return code_page != 0 && SetDisplayCodePage(code_page);
}

DWORD CCodePageTranslator::SelectSystemCodePage() {
    // A provisional page first, so that whatever the system offers below is
    // set as a change; the display converter follows the page.
    close_converter(display_converter_);
    display_code_page_ = IsCodePageAvailable(437, true) ? 437 : 1252;
    if (!SystemIsValidCodePage(display_code_page_)) display_converter_ = OpenConverter(display_code_page_);
    right_to_left_ = false;
    multibyte_ = false;
    display_thai_ = false;
    family_ = 0;

    const DWORD ansi = SystemAnsiCodePage();
    if (ansi == 0 || !SetDisplayCodePage(ansi)) {
        const DWORD oem = SystemOemCodePage();
        if (oem == 0 || !SetDisplayCodePage(oem)) {
            if (!try_code_page_from_registry(u"ACP")) try_code_page_from_registry(u"OEMCP");
        }
    }
    SetServerCodePage(display_code_page_);
    return display_code_page_;
}

DWORD CCodePageTranslator::SetHostCodePage(DWORD code_page) {
    const DWORD candidate = GetDefaultServerCodePage(GetCodePageFamily(code_page), HOST_KIND_VT);
    if (!SetDisplayCodePage(candidate)) SelectSystemCodePage();
    SetServerCodePage(code_page);
    return display_code_page_;
}

int CCodePageTranslator::DisplayToWide(char16_t* buffer, int capacity, const char* bytes, int length) {
    if (buffer == nullptr || bytes == nullptr || capacity <= 0) return 0;
    if (display_converter_ != nullptr) {
        int count = capacity;
        if (IcuToWide(display_converter_, buffer, &count, bytes, length) != U_ZERO_ERROR) {
            buffer[0] = 0;
            return 0;
        }
        return count;
    }
    int count = SystemBytesToWide(display_code_page_, bytes, length, buffer, capacity);
    if (count > 0 && buffer[count - 1] == 0) --count;
    if (count == 0 || (count == 1 && buffer[0] == u'?')) {
        // The system could not convert: each byte through the VT Unicode table.
        const WORD* table = VtUnicodeTable();
        const auto* in = reinterpret_cast<const unsigned char*>(bytes);
        count = 0;
        for (int i = 0; (length < 0 || i < length) && in[i] != 0 && count < capacity - 1; ++i) {
            const WORD unit = table[in[i]];
            buffer[count++] = unit != 0 ? static_cast<char16_t>(unit) : u'?';
        }
    }
    if (count < capacity) buffer[count] = 0;
    return count;
}

int CCodePageTranslator::WideToDisplay(char* buffer, int size, const char16_t* text, int count) {
    if (buffer == nullptr || text == nullptr || size <= 0) return 0;
    if (display_converter_ != nullptr) {
        int length = size;
        if (IcuFromWide(display_converter_, buffer, &length, text, count) != U_ZERO_ERROR) {
            buffer[0] = 0;
            return 0;
        }
        return length;
    }
    int length = SystemWideToBytes(display_code_page_, text, count, buffer, size);
    if (length > 0 && buffer[length - 1] == 0) --length;
    if (length == 0 || (length == 1 && buffer[0] == '?')) {
        // Search the VT Unicode table; a byte that survives the global round
        // trip through EBCDIC.BIN's tables is preferred.
        const WORD* table = VtUnicodeTable();
        const BYTE* e2a = GlobalE2a();
        const BYTE* a2e = GlobalA2e();
        length = 0;
        for (int i = 0; (count < 0 || i < count) && text[i] != 0 && length < size - 1; ++i) {
            int found = -1;
            for (int b = 0; b < 256; ++b) {
                if (table[b] != text[i]) continue;
                found = b;
                if (a2e[e2a[b]] == b) break;
            }
            buffer[length++] = found >= 0 ? static_cast<char>(found) : '?';
        }
    }
    if (length < size) buffer[length] = 0;
    return length;
}

int CCodePageTranslator::ServerToWide(char16_t* buffer, int capacity, const char* bytes, int length) {
    if (buffer == nullptr || bytes == nullptr || capacity <= 0) return 0;
    std::fill(buffer, buffer + capacity, u'\0');
    if (server_converter_ == nullptr) {
        if (const BuiltinEbcdicTable* table = GetBuiltinEbcdicTable(server_code_page_)) {
            const int n = std::min(capacity, ByteLength(bytes, length));
            for (int i = 0; i < n; ++i) buffer[i] = table->to_wide[static_cast<unsigned char>(bytes[i])];
            buffer[capacity - 1] = 0;
            int count = 0;
            while (count < capacity && buffer[count] != 0) ++count;
            return count;
        }
    }
    if (server_converter_ != nullptr && server_code_page_ != display_code_page_ && utf16_converter_ != nullptr) {
        int produced = capacity * 2;
        if (U_FAILURE(IcuConvert(utf16_converter_, server_converter_, reinterpret_cast<char*>(buffer), &produced,
                                 bytes, length))) {
            buffer[0] = 0;
            return 0;
        }
        return (produced + 1) / 2;
    }
    return DisplayToWide(buffer, capacity, bytes, length);
}

int CCodePageTranslator::WideToServer(char* buffer, int size, const char16_t* text, int count, bool ibm_fallback) {
    if (buffer == nullptr || text == nullptr || size <= 0) return 0;
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    if (server_converter_ == nullptr) {
        if (const BuiltinEbcdicTable* table = GetBuiltinEbcdicTable(server_code_page_)) {
            const int n = std::min(size, WideLength(text, count));
            for (int i = 0; i < n; ++i) buffer[i] = static_cast<char>(BuiltinWideToEbcdic(table, text[i]));
            buffer[size - 1] = 0;
            return static_cast<int>(strnlen(buffer, static_cast<std::size_t>(size)));
        }
    }
    if (server_converter_ != nullptr && server_code_page_ != display_code_page_ && utf16_converter_ != nullptr) {
        if (server_ebcdic_) return wide_to_ebcdic_server(buffer, size, text, count);
        int produced = size;
        const int units = WideLength(text, count);
        if (U_FAILURE(IcuConvert(server_converter_, utf16_converter_, buffer, &produced,
                                 reinterpret_cast<const char*>(text), units * 2))) {
            buffer[0] = 0;
            return 0;
        }
        return produced;
    }
    if (!ibm_fallback) return WideToDisplay(buffer, size, text, count);
    return wide_to_ibm_fallback(buffer, size, text, count);
}

// EBCDIC hosts: characters up to U+00FF go through code page 1252 first (so
// that host pages map the Windows characters 0x80-0x9F the way users type
// them); runs of other characters are converted together, and neighbouring
// double-byte stretches are joined into one SO ... SI stretch.
int CCodePageTranslator::wide_to_ebcdic_server(char* buffer, int size, const char16_t* text, int count) {
    const int units = WideLength(text, count);
    int out = 0;
    int i = 0;
    while (i < units) {
        int end = i + 1;
        if (text[i] <= 0xFF && cp1252_converter_ != nullptr) {
            const char windows_byte = static_cast<char>(text[i] & 0xFF);
            int produced = size - out;
            if (U_SUCCESS(IcuConvert(server_converter_, cp1252_converter_, buffer + out, &produced, &windows_byte,
                                     1)) &&
                produced == 1 && buffer[out] != '?' && buffer[out] != 0x6F) {
                ++out;
                ++i;
                continue;
            }
        } else if (text[i] > 0xFF) {
            while (end < units && text[end] > 0xFF) ++end;
        }
        int produced = size - out;
        if (U_FAILURE(IcuConvert(server_converter_, utf16_converter_, buffer + out, &produced,
                                 reinterpret_cast<const char*>(text + i), (end - i) * 2))) {
            buffer[0] = 0;
            return 0;
        }
        if (produced > 0 && out > 0 && buffer[out] == SO && buffer[out - 1] == SI) {
            std::memmove(buffer + out - 1, buffer + out + 1, static_cast<std::size_t>(produced - 1));
            out += produced - 2;
        } else {
            out += produced;
        }
        i = end;
    }
    if (out < size) buffer[out] = 0;
    return out;
}

// Without a conversion for the host: each character through this session's
// IBM Unicode table and the global A2E table.
int CCodePageTranslator::wide_to_ibm_fallback(char* buffer, int size, const char16_t* text, int count) {
    const WORD* table = GetIbmUnicodeTable();
    const BYTE* e2a = GlobalE2a();
    const BYTE* a2e = GlobalA2e();
    int length = 0;
    for (int i = 0; (count < 0 || i < count) && text[i] != 0 && length < size - 1; ++i) {
        int found = -1;
        for (int b = 0; b < 256; ++b) {
            if (table[b] != text[i]) continue;
            found = b;
            if (e2a[a2e[b]] == b) break;
        }
        buffer[length++] = static_cast<char>(found >= 0 ? a2e[found] : a2e[static_cast<BYTE>('?')]);
    }
    buffer[length] = 0;
    return length;
}

char16_t CCodePageTranslator::DisplayCharToWide(BYTE lead, BYTE trail) {
    const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    char16_t wide[8] = {};
    return DisplayToWide(wide, 8, bytes, 2) > 0 ? wide[0] : 0;
}

char16_t CCodePageTranslator::ServerCharToWide(BYTE lead, BYTE trail) {
    char16_t wide[8] = {};
    int count = 0;
    if (server_ebcdic_) {
        const char bytes[4] = {SO, static_cast<char>(lead), static_cast<char>(trail), SI};
        count = ServerToWide(wide, 8, bytes, 4);
    } else {
        const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        count = ServerToWide(wide, 8, bytes, 2);
    }
    return count > 0 ? wide[0] : 0;
}

// Host data arrive in reads of any size, so a character may be split between
// two of them: an incomplete sequence at the end of one read is held back and
// converted with the start of the next, rather than becoming "?" twice. The
// held bytes are converted in front of the new ones, so the output can be
// longer than the read (a held byte that turns out invalid is a "?" of its
// own); it is never cut to the read's length, or the end of the read would be
// lost. Whatever the cuts, the output is the conversion of the whole stream:
// the cuts fall only after a character that is complete or can never be.
int CCodePageTranslator::ConvertUtf8InPlace(std::string& bytes) {
    const int length = static_cast<int>(bytes.size());
    if (!utf8_mode_ || length <= 0) return length;
    utf8_input_.assign(utf8_pending_, utf8_pending_ + utf8_pending_length_);
    utf8_input_.insert(utf8_input_.end(), bytes.begin(), bytes.end());
    const int held = utf8_pending_length_;
    utf8_pending_length_ = incomplete_utf8_tail(utf8_input_.data(), static_cast<int>(utf8_input_.size()));
    const int input_length = static_cast<int>(utf8_input_.size()) - utf8_pending_length_;
    std::memcpy(utf8_pending_, utf8_input_.data() + input_length, static_cast<std::size_t>(utf8_pending_length_));
    if (input_length == 0) {
        bytes.clear();
        return 0;
    }

    const std::size_t need_wide = static_cast<std::size_t>(input_length) + 100;
    if (wide_buffer_.size() < need_wide) wide_buffer_.assign(need_wide + 100, u'\0');
    int units = 0;
    if (utf16_converter_ != nullptr && utf8_converter_ != nullptr) {
        int produced = static_cast<int>(wide_buffer_.size() * 2);
        if (U_FAILURE(IcuConvert(utf16_converter_, utf8_converter_, reinterpret_cast<char*>(wide_buffer_.data()),
                                 &produced, utf8_input_.data(), input_length))) {
            // The data stay as they came, the bytes held from before with them.
            if (held > 0) bytes.insert(0, utf8_input_.data(), static_cast<std::size_t>(held));
            utf8_pending_length_ = 0;
            return static_cast<int>(bytes.size());
        }
        units = produced / 2;
    } else {
        units = Utf8ToWide(wide_buffer_.data(), static_cast<int>(wide_buffer_.size()), utf8_input_.data(),
                           input_length);
    }
    // Room for the widest display form of every unit: a stateful page adds
    // its shifts to the characters' own bytes.
    const std::size_t need_bytes = static_cast<std::size_t>(units) * 8 + 100;
    if (byte_buffer_.size() < need_bytes) byte_buffer_.assign(need_bytes + 100, '\0');
    const int produced =
        utf8_host_text_to_display(byte_buffer_.data(), static_cast<int>(byte_buffer_.size()), wide_buffer_.data(), units);
    bytes.assign(byte_buffer_.data(), static_cast<std::size_t>(std::max(produced, 0)));
    return static_cast<int>(bytes.size());
}

// In UTF-8 mode the server page is the display page, so this is the display
// page's own conversion, as WideToServer would make it, of every unit (a
// NUL among them, also at the end), and without WideToDisplay's look-up of
// a lone unconvertible character in the VT table: with it, a character that
// came alone in a read would look different from the same character among
// others.
int CCodePageTranslator::utf8_host_text_to_display(char* buffer, int size, const char16_t* text, int units) {
    if (units <= 0 || size <= 0) return 0;
    if (display_converter_ != nullptr) {
        int length = size;
        return U_FAILURE(IcuFromWide(display_converter_, buffer, &length, text, units)) ? 0 : length;
    }
    return SystemWideToBytes(display_code_page_, text, units, buffer, size);
}

bool CCodePageTranslator::IsDisplayLeadByte(BYTE byte) {
    if (display_converter_ != nullptr) return IsLeadByte(display_converter_, byte);
    return SystemIsLeadByte(display_code_page_, byte);
}

bool CCodePageTranslator::IsServerLeadByte(BYTE byte) {
    if (server_converter_ != nullptr) return IsLeadByte(server_converter_, byte);
    if (IsBuiltinEbcdicPage(server_code_page_)) return false;
    return SystemIsLeadByte(display_code_page_, byte);
}

bool CCodePageTranslator::CanTestServerLeadBytes() {
    if (server_converter_ == nullptr) return true;
    return GetLeadByteTable(server_converter_);
}
