#pragma once
// CCodePageTranslator: the two code pages of one session (the host's, in which
// its host sends and receives bytes, and the display page, in which the
// terminal core holds screen bytes) and every conversion between host bytes,
// display bytes, UTF-16 and UTF-8; with the character tests and the EBCDIC
// translation tables of the IBM emulations built on top.
//
// Order of preference for a page: the system conversion (code_page_system.h)
// where it serves the page, else an ICU converter, and for code pages 37, 500,
// 1140 and 1148 the built-in tables when ICU has no converter.
//
// Conventions of every conversion: texts are byte strings or UTF-16; a length
// or count of -1 means "up to the terminating 0"; output goes into a caller
// buffer of the given size, never past it; the result is the number of units
// or bytes produced, without the terminating 0; null arguments or a zero-sized
// buffer give 0; ICU failures give 0 with an empty output.
//
// A translator belongs to the user-interface thread; it takes no locks.

#include "foundation/code_page_catalogue.h"
#include "foundation/icu_converter_data.h"
#include "platform/win_types.h"

#include <unicode/ucnv.h>

#include <string>
#include <vector>

// Tables of the terminal core that the translators fall back on when a
// conversion yields nothing: the Unicode values of VT and IBM display bytes
// (Vt_unicode_table, Ibm_unicode_table as loaded from VTUni.asc/IBMUni.asc)
// and the global E2A and A2E tables loaded from EBCDIC.BIN. The terminal core
// registers its tables once loaded; until then (and for null members) identity
// tables stand in. Each session's translator keeps its own copy of the IBM
// table, rewritten when its host tables are built.
struct TranslatorCharacterTables {
    const WORD* vt_unicode_table = nullptr;   // 256 entries
    const WORD* ibm_unicode_table = nullptr;  // 256 entries
    const BYTE* e2a = nullptr;                // 256 entries
    const BYTE* a2e = nullptr;                // 256 entries
};
void SetTranslatorCharacterTables(const TranslatorCharacterTables& tables);

// Called with the first display byte of the 32 that stand for 5250 field
// attributes whenever a session's host tables are built (the 5250 emulation
// registers Set_5250_attribute_range here).
using AttributeRangeHandler = void (*)(BYTE first_display_byte);
struct CodePageTranslatorHooks {
    AttributeRangeHandler Attribute_range = nullptr;  // null: nothing to tell
};
CodePageTranslatorHooks& Code_page_translator_hooks();

// Tests: identity tables and no attribute-range handler.
void ResetTranslatorSeamsForTesting();

class CCodePageTranslator : public CConverterSupport {
public:
    explicit CCodePageTranslator(CConverterDataStore& store = ProcessConverterData());
    ~CCodePageTranslator();

    bool IsCodePageAvailable(DWORD code_page, bool allow_icu);
    UConverter* OpenConverter(DWORD code_page);
    bool IsServerCodePageUsable(DWORD code_page, DWORD host_kind) const;

    bool SetDisplayCodePage(DWORD code_page);
    bool SetServerCodePage(DWORD code_page);
    DWORD SelectServerCodePage(DWORD host_kind);
    DWORD SelectSystemCodePage();
    DWORD SetHostCodePage(DWORD code_page);

    int DisplayToWide(char16_t* buffer, int capacity, const char* bytes, int length);
    int WideToDisplay(char* buffer, int size, const char16_t* text, int count);
    int ServerToWide(char16_t* buffer, int capacity, const char* bytes, int length);
    int WideToServer(char* buffer, int size, const char16_t* text, int count, bool ibm_fallback);
    char16_t DisplayCharToWide(BYTE lead, BYTE trail);
    char16_t ServerCharToWide(BYTE lead, BYTE trail);
    // Host data of a UTF-8 host become display bytes in place; outside UTF-8
    // mode nothing changes. Returns the new length, which may be more than
    // the old: a character split between two calls is converted whole with
    // the second, so the output of each call is that of the stream, however
    // it was cut into calls.
    int ConvertUtf8InPlace(std::string& bytes);

    bool IsDisplayLeadByte(BYTE byte);
    bool IsServerLeadByte(BYTE byte);
    bool CanTestServerLeadBytes();

    // Host translation tables of the IBM emulations (six 256-byte tables):
    // the defaults are copied, then every host character of an EBCDIC host
    // page the translator can convert gets a display byte, reversibly where
    // the display page has the character.
    void BuildTranslationTables(BYTE* e2a, const BYTE* default_e2a, BYTE* a2e, const BYTE* default_a2e,
                                BYTE* e2a_flags, BYTE* a2e_flags);
    // This session's Unicode value of each IBM display byte (256 entries).
    const WORD* GetIbmUnicodeTable() const;

    bool IsFullWidthChar(char16_t unit) const;
    bool IsThaiBaseChar(BYTE byte) const;
    bool IsThaiCluster(const BYTE* bytes, int length) const;
    // Visual order of one line; false when ICU fails (the output then holds
    // the line as it came).
    bool ReorderBidiLine(char16_t* output, int capacity, const char16_t* line, int length, bool right_to_left);

    bool IsIcuAvailable() const { return icu_available_; }
    DWORD GetDisplayCodePage() const { return display_code_page_; }
    DWORD GetServerCodePage() const { return server_code_page_; }
    bool IsRightToLeft() const { return right_to_left_; }
    bool IsMultiByte() const { return multibyte_; }
    bool UsesThai() const { return display_thai_ || server_thai_; }
    DWORD GetFamily() const { return family_; }
    bool IsServerEbcdic() const { return server_ebcdic_; }
    bool IsUtf8Mode() const { return utf8_mode_; }

private:
    void close_converter(UConverter*& converter);
    void set_display_flags(DWORD code_page);
    int wide_to_ebcdic_server(char* buffer, int size, const char16_t* text, int count);
    int wide_to_ibm_fallback(char* buffer, int size, const char16_t* text, int count);
    bool try_code_page_from_registry(const char16_t* value_name);
    UErrorCode BuiltinDisplayToHost(char* buffer, int* count, const char* display, int length);
    UErrorCode BuiltinHostToDisplay(char* buffer, int* count, const char* host, int length);
    int utf8_host_text_to_display(char* buffer, int size, const char16_t* text, int units);

    bool icu_available_ = false;
    UConverter* utf16_converter_ = nullptr;
    UConverter* cp1252_converter_ = nullptr;
    DWORD display_code_page_ = 0;
    UConverter* display_converter_ = nullptr;
    bool right_to_left_ = false;
    bool multibyte_ = false;
    bool display_thai_ = false;
    DWORD family_ = 0;
    DWORD server_code_page_ = 0;
    UConverter* server_converter_ = nullptr;
    bool server_ebcdic_ = false;
    bool server_thai_ = false;
    UConverter* utf8_converter_ = nullptr;
    bool utf8_mode_ = false;
    std::vector<char16_t> wide_buffer_;  // work buffers of ConvertUtf8InPlace
    std::vector<char> byte_buffer_;
    std::vector<char> utf8_input_;
    char utf8_pending_[3] = {};  // start of a character split between two reads
    int utf8_pending_length_ = 0;
    // Own copy of the IBM Unicode table once host tables were built, so two
    // sessions on different host pages never overwrite each other's entries.
    WORD ibm_unicode_table_[256] = {};
    bool ibm_unicode_table_built_ = false;
};
