// The system code-page services, served by ICU.
//
// Each thread keeps a few open converters (opening one is cheap but not free,
// and the screen converts on every update); the '?' substitution is set on
// each converter when it is opened.

#include "foundation/code_page_system.h"

#include "foundation/code_page_catalogue.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Converts between bytes and UTF-16 with ICU, and derives the default ANSI and OEM pages from the
// locale environment. A page number is first checked against the catalogue, which supplies the
// converter name; EBCDIC and UTF-16 pages are turned away at that point. Conversions then borrow
// an open converter from a small per-thread cache, so they need no lock. Lead-byte tables are the
// exception: all threads share them under a mutex. The locale functions are independent of the
// converters and read the environment on each call.
const char* system_converter_name(DWORD code_page) {
    const CodePageInfo* row = FindCodePageInfo(code_page);
    if (row == nullptr || row->icu_name == nullptr || row->ebcdic != 0) return nullptr;
    if (code_page == 1200 || code_page == 1201) return nullptr;
    return row->icu_name;
}

void U_CALLCONV to_unicode_question_mark(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                         UConverterCallbackReason reason, UErrorCode* error) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to substitute
    static const UChar question_mark = u'?';
    *error = U_ZERO_ERROR;
    // ICU enters the callback with the conversion error already set. Clearing it first lets the
    // write go ahead and the conversion continue after the bad bytes instead of stopping there.
    ucnv_cbToUWriteUChars(args, &question_mark, 1, 0, error);
}

UConverter* open_system_converter(const char* name) {
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &error);
    if (U_FAILURE(error) || converter == nullptr) return nullptr;
    error = U_ZERO_ERROR;
    UConverterToUCallback old_action = nullptr;
    const void* old_context = nullptr;
    ucnv_setToUCallBack(converter, to_unicode_question_mark, nullptr, &old_action, &old_context, &error);
    // The substitution byte of the page becomes "?" where the page allows a
    // one-byte substitution (every page served here does).
    error = U_ZERO_ERROR;
    ucnv_setSubstChars(converter, "?", 1, &error);
    // Allows the page's one-way fallback mappings, so a character with only an approximate match
    // gets that match rather than the substitution.
    ucnv_setFallback(converter, true);
    return converter;
}

// A few converters per thread, opened on demand and closed with the thread.
class ThreadConverters {
public:
    ~ThreadConverters() {
        for (Entry& entry : entries_) {
            if (entry.converter != nullptr) ucnv_close(entry.converter);
        }
    }

    // The cache owns the converter, so callers must not close it, and should not keep it across
    // further calls that may reuse its slot. Slots are replaced in turn, whatever their last use:
    // after four pages fill slots 0 to 3, a fifth closes the one in slot 0.
    UConverter* get(DWORD code_page) {
        for (Entry& entry : entries_) {
            if (entry.converter != nullptr && entry.code_page == code_page) {
                ucnv_reset(entry.converter);
                return entry.converter;
            }
        }
        const char* name = system_converter_name(code_page);
        if (name == nullptr) return nullptr;
        // Opened before any slot is given up, so a failure leaves the cached converters as they
        // were.
        UConverter* converter = open_system_converter(name);
        if (converter == nullptr) return nullptr;
        Entry& slot = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        if (slot.converter != nullptr) ucnv_close(slot.converter);
        slot = {code_page, converter};
        return converter;
    }

private:
    struct Entry {
        DWORD code_page = 0;
        UConverter* converter = nullptr;
    };
    std::array<Entry, 4> entries_{};
    std::size_t next_ = 0;
};

UConverter* thread_converter(DWORD code_page) {
    // A converter carries state while it works and cannot be shared by threads at the same time,
    // so each thread has its own set, closed when the thread ends.
    thread_local ThreadConverters converters;
    return converters.get(code_page);
}

// Lead-byte tables by code page, filled once per page.
std::mutex lead_byte_mutex;
std::map<DWORD, std::array<bool, 256>> lead_byte_tables;

struct LocalePages {
    const char* language;  // language, or language_TERRITORY when the territory decides
    DWORD ansi;
    DWORD oem;
};

// The first match wins, so entries with a territory must stand before the bare language.
// "zh_TW.UTF-8" stops at 950, while "zh_CN.UTF-8" passes the three territory rows and reaches "zh"
// with 936.
constexpr LocalePages locale_pages[] = {
    {"ja", 932, 932},   {"zh_TW", 950, 950}, {"zh_HK", 950, 950}, {"zh_MO", 950, 950}, {"zh", 936, 936},
    {"ko", 949, 949},   {"th", 874, 874},    {"he", 1255, 862},   {"iw", 1255, 862},   {"ar", 1256, 720},
    {"fa", 1256, 720},  {"ur", 1256, 720},   {"ru", 1251, 866},   {"uk", 1251, 866},   {"be", 1251, 866},
    {"bg", 1251, 866},  {"mk", 1251, 866},   {"sr", 1251, 855},   {"kk", 1251, 866},   {"el", 1253, 737},
    {"tr", 1254, 857},  {"az", 1254, 857},   {"pl", 1250, 852},   {"cs", 1250, 852},   {"sk", 1250, 852},
    {"hu", 1250, 852},  {"sl", 1250, 852},   {"hr", 1250, 852},   {"ro", 1250, 852},   {"sq", 1250, 852},
    {"bs", 1250, 852},  {"et", 1257, 775},   {"lv", 1257, 775},   {"lt", 1257, 775},   {"vi", 1258, 1258},
    {"en", 1252, 437},
};

const LocalePages& current_locale_pages() {
    static const LocalePages fallback = {"", 1252, 850};
    static const LocalePages english = {"en", 1252, 437};
    const char* locale = nullptr;
    // The first variable that is set and not empty decides alone; later ones are not consulted
    // even if its language is not in the table. "de_DE.UTF-8", for example, has no row and ends at
    // the fallback, 1252 and 850.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != 0) {
            locale = value;
            break;
        }
    }
    if (locale == nullptr || std::strcmp(locale, "C") == 0 || std::strncmp(locale, "C.", 2) == 0 ||
        std::strcmp(locale, "POSIX") == 0) {
        return english;
    }
    for (const LocalePages& entry : locale_pages) {
        const std::size_t n = std::strlen(entry.language);
        if (std::strncmp(locale, entry.language, n) != 0) continue;
        const char after = locale[n];
        // The language must end here, or a longer code would match by its prefix: "kok_IN" begins
        // with "ko" but goes on with "k", so it is not taken for Korean.
        if (after == 0 || after == '_' || after == '.' || after == '@') return entry;
    }
    return fallback;
}

// The terminating 0 is included so that it is converted and counted too: "AB" gives 3.
int terminated_length(const char* bytes) { return static_cast<int>(std::strlen(bytes)) + 1; }

int terminated_length(const char16_t* text) {
    int n = 0;
    while (text[n] != 0) ++n;
    return n + 1;
}

}  // namespace

bool SystemIsValidCodePage(DWORD code_page) {
    if (system_converter_name(code_page) == nullptr) return false;
    // A listed name is not enough; the converter must really open. It then stays in this thread's
    // cache, ready for the conversion that usually follows.
    return thread_converter(code_page) != nullptr;
}

int SystemBytesToWide(DWORD code_page, const char* bytes, int length, char16_t* buffer, int capacity) {
    if (bytes == nullptr || buffer == nullptr || capacity <= 0) return 0;
    UConverter* converter = thread_converter(code_page);
    if (converter == nullptr) return 0;
    if (length < 0) length = terminated_length(bytes);
    if (length == 0) return 0;
    UErrorCode error = U_ZERO_ERROR;
    const int32_t produced = ucnv_toUChars(converter, buffer, capacity, bytes, length, &error);
    // An exact fit is only a warning in ICU and passes: 5 units in a capacity of 5 return 5, with
    // no 0 after them, so callers must go by the count. Too small a buffer is a failure, and may
    // leave partial output behind the 0 result.
    if (U_FAILURE(error) || produced > capacity) return 0;
    return produced;
}

int SystemWideToBytes(DWORD code_page, const char16_t* text, int count, char* buffer, int size) {
    if (text == nullptr || buffer == nullptr || size <= 0) return 0;
    UConverter* converter = thread_converter(code_page);
    if (converter == nullptr) return 0;
    if (count < 0) count = terminated_length(text);
    if (count == 0) return 0;
    UErrorCode error = U_ZERO_ERROR;
    const int32_t produced = ucnv_fromUChars(converter, buffer, size, text, count, &error);
    // Here too 0 can mean empty input, a page without a converter or output that did not fit; the
    // result does not tell them apart.
    if (U_FAILURE(error) || produced > size) return 0;
    return produced;
}

bool SystemIsLeadByte(DWORD code_page, BYTE byte) {
    if (!IsMultiByteCodePage(code_page) || code_page == 1200 || code_page == 1201) return false;
    // The lock is held through the look-up, the filling and the final read, so two threads cannot
    // build the same table at once.
    std::lock_guard<std::mutex> lock(lead_byte_mutex);
    auto found = lead_byte_tables.find(code_page);
    if (found == lead_byte_tables.end()) {
        std::array<bool, 256> table{};
        UConverter* converter = thread_converter(code_page);
        if (converter != nullptr) {
            UBool starters[256] = {};
            UErrorCode error = U_ZERO_ERROR;
            ucnv_getStarters(converter, starters, &error);
            if (U_SUCCESS(error)) {
                for (int i = 0; i < 256; ++i) table[i] = starters[i] != 0;
            }
        }
        // The table is stored even when no converter opened or ICU reported no starters. It is
        // then all false, and the page is not tried again while the program runs.
        found = lead_byte_tables.emplace(code_page, table).first;
    }
    return found->second[byte];
}

DWORD SystemAnsiCodePage() { return current_locale_pages().ansi; }

DWORD SystemOemCodePage() { return current_locale_pages().oem; }
