// The translators of the sessions and of the screen, and the per-session
// functions the other subsystems call.

#include "foundation/code_page_session.h"

#include "foundation/code_page_internal.h"
#include "foundation/code_page_utf8.h"

#include <climits>
#include <cstring>
#include <vector>

// Gives the other subsystems a session-indexed way to reach the translators. Each function looks
// up its translator through one private helper, forwards the call, and turns a missing translator
// into a neutral result. Text that changes encoding here passes through UTF-16 in a WideScratch:
// decoded from one side, then encoded for the other. The translators keep their pages between
// calls, so a conversion uses whatever pages the setters last put in force. These functions work
// on the session array and do not touch g_GlobalTranslator.
CCodePageTranslator g_SessionTranslators[CODE_PAGE_SESSIONS];
CCodePageTranslator g_GlobalTranslator;

namespace {

// The pointer refers to a static array element, so nobody frees it. Null stands for a bad index,
// and callers test for it before use.
CCodePageTranslator* translator(int session) {
    if (session < 0 || session >= CODE_PAGE_SESSIONS) return nullptr;
    return &g_SessionTranslators[session];
}

// Temporary UTF-16 copies of short texts stay on the stack.
constexpr int STACK_UNITS = 1000;
// Shorter texts take the whole stack buffer. From here on n + 100 units are requested: 900 gives
// 1000, which still fits the stack, and 901 gives 1001, which moves to the heap.
constexpr int STACK_LIMIT = 900;
// Texts longer than this are cut: no screen, print or host text comes near it.
constexpr int MAX_TEXT = 16 * 1024 * 1024;

// data_ may point into the object's own stack_, so an instance is used where it is built and not
// copied. The stack units start uninitialised; read only what a conversion reported as written.
class WideScratch {
public:
    explicit WideScratch(int units) {
        if (units <= STACK_UNITS) {
            data_ = stack_;
            capacity_ = STACK_UNITS;
        } else {
            heap_.assign(static_cast<std::size_t>(units), u'\0');
            data_ = heap_.data();
            capacity_ = units;
        }
    }
    char16_t* data() { return data_; }
    int capacity() const { return capacity_; }

private:
    char16_t stack_[STACK_UNITS];
    std::vector<char16_t> heap_;
    char16_t* data_;
    int capacity_;
};

// A negative length means zero-terminated text. The bytes must not be null here, so callers check
// that first.
int text_length(const char* bytes, int length) {
    const int n = code_page_internal::ByteLength(bytes, length);
    return n > MAX_TEXT ? MAX_TEXT : n;
}

}  // namespace

bool SessionIsDisplayLeadByte(int session, BYTE byte) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr && t->IsDisplayLeadByte(byte);
}

bool SessionIsRightToLeft(int session) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr && t->IsRightToLeft();
}

bool SessionIsUtf8Host(int session) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr && t->IsUtf8Mode();
}

bool SessionIsMultiByte(int session) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr && t->IsMultiByte();
}

bool SessionUsesThai(int session) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr && t->UsesThai();
}

bool SessionIsThaiBaseChar(int session, BYTE byte) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr && t->IsThaiBaseChar(byte);
}

bool SessionIsThaiCluster(int session, const BYTE* bytes, int length) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr && t->IsThaiCluster(bytes, length);
}

DWORD SessionGetDisplayCodePage(int session) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr ? t->GetDisplayCodePage() : 0;
}

DWORD SessionGetServerCodePage(int session) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr ? t->GetServerCodePage() : 0;
}

int SessionServerToWide(int session, char16_t* buffer, int capacity, const char* bytes, int length) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr ? t->ServerToWide(buffer, capacity, bytes, length) : 0;
}

bool SessionIsFullWidthChar(int session, char16_t unit) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr && t->IsFullWidthChar(unit);
}

DWORD SessionGetHostCodePageId(int session) {
    CCodePageTranslator* t = translator(session);
    DWORD cpgid = 0;
    // The id keeps its initial 0 when the page has no IBM identifiers, so 0 covers both that case
    // and a bad index.
    if (t != nullptr) GetIbmCodePageIds(t->GetServerCodePage(), &cpgid, nullptr);
    return cpgid;
}

DWORD SessionGetHostCharSetId(int session) {
    CCodePageTranslator* t = translator(session);
    DWORD gcsgid = 0;
    if (t != nullptr) GetIbmCodePageIds(t->GetServerCodePage(), nullptr, &gcsgid);
    return gcsgid;
}

DWORD SessionBuildTranslationTables(int session, BYTE* e2a, const BYTE* default_e2a, BYTE* a2e,
                                    const BYTE* default_a2e, BYTE* e2a_flags, BYTE* a2e_flags) {
    CCodePageTranslator* t = translator(session);
    if (t == nullptr) return 0;
    t->BuildTranslationTables(e2a, default_e2a, a2e, default_a2e, e2a_flags, a2e_flags);
    return t->GetServerCodePage();
}

// A bad index still yields a table of 256 entries, so the result can be indexed without a null
// test.
const WORD* SessionGetIbmUnicodeTable(int session) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr ? t->GetIbmUnicodeTable() : code_page_internal::BaseIbmUnicodeTable();
}

int SessionDisplayToServer(int session, char* buffer, int size, const char* bytes, int length, bool ibm_fallback) {
    CCodePageTranslator* t = translator(session);
    if (t == nullptr || buffer == nullptr || bytes == nullptr || size <= 0 || size > MAX_TEXT) return 0;
    // The scratch is sized from the output buffer, not from the text: a size of 980 asks for 1000
    // units and stays on the stack, 981 goes to the heap. The limit on size above also keeps this
    // sum from overflowing.
    WideScratch wide(size + 20);
    const int units = t->DisplayToWide(wide.data(), wide.capacity(), bytes, length);
    return t->WideToServer(buffer, size, wide.data(), units, ibm_fallback);
}

char16_t SessionDisplayCharToWide(int session, BYTE lead, BYTE trail) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr ? t->DisplayCharToWide(lead, trail) : 0;
}

bool SessionSetServerCodePage(int session, DWORD code_page) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr && t->SetServerCodePage(code_page);
}

// The result is the page now in force: the default for this kind of host, or the display page when
// there is no default or it cannot be set.
DWORD SessionSelectServerCodePage(int session, DWORD host_kind) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr ? t->SelectServerCodePage(host_kind) : 0;
}

int SessionConvertUtf8InPlace(int session, std::string& bytes) {
    CCodePageTranslator* t = translator(session);
    // For a bad index the bytes are untouched and their present size is returned, so the result is
    // still their length.
    return t != nullptr ? t->ConvertUtf8InPlace(bytes) : static_cast<int>(bytes.size());
}

int SessionUtf8ToDisplay(int session, char* buffer, int size, const char* utf8, int length) {
    CCodePageTranslator* t = translator(session);
    if (t == nullptr || buffer == nullptr || utf8 == nullptr || size <= 0) return 0;
    const int n = text_length(utf8, length);
    // Valid UTF-8 never needs more UTF-16 units than it has bytes (four bytes make two units), so
    // n units plus the margin hold the whole text.
    WideScratch wide(n < STACK_LIMIT ? STACK_UNITS : n + 100);
    const int units = Utf8ToWide(wide.data(), wide.capacity(), utf8, n);
    const int produced = t->WideToDisplay(buffer, size, wide.data(), units);
    // WideToDisplay adds a 0 only when there is room. If it fills a buffer of 10 bytes, the tenth
    // is overwritten here and 9 is returned.
    buffer[size - 1] = 0;
    return produced < size ? produced : size - 1;
}

int SessionDisplayToUtf8(int session, char* buffer, int size, const char* bytes, int length) {
    CCodePageTranslator* t = translator(session);
    if (t == nullptr || buffer == nullptr || bytes == nullptr || size <= 0) return 0;
    const int n = text_length(bytes, length);
    WideScratch wide(n < STACK_LIMIT ? STACK_UNITS : n + 100);
    const int units = t->DisplayToWide(wide.data(), wide.capacity(), bytes, n);
    return WideToUtf8(buffer, size, wide.data(), units);
}

// Set the display page before the server page: a change here can also move the server page, when
// the host is UTF-8 or its present page is unusable. On false the old display page stays.
bool SessionSetDisplayCodePage(int session, DWORD code_page) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr && t->SetDisplayCodePage(code_page);
}

DWORD SessionSelectSystemCodePage(int session) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr ? t->SelectSystemCodePage() : 0;
}

// The result is the display page, derived from the family of code_page, and not the host page
// passed in.
DWORD SessionSetHostCodePage(int session, DWORD code_page) {
    CCodePageTranslator* t = translator(session);
    return t != nullptr ? t->SetHostCodePage(code_page) : 0;
}
