// Thin wrappers over ICU's converter and bidirectional-text calls.

#include "foundation/icu_wrappers.h"

#include "foundation/code_page_system.h"

// Checks arguments before handing them to ICU, so a null handle or buffer becomes an error code or
// a neutral result. The conversion calls use one int for capacity on entry and the amount produced
// on return, setting it to 0 when ICU fails. A bidi handle is opened, given its text, asked for
// its run count and runs, then closed. ConvertToWide stands apart and goes through the system
// code-page conversion.
UErrorCode IcuOpenConverter(UConverter** converter, const char* name) {
    if (converter == nullptr) return U_ILLEGAL_ARGUMENT_ERROR;
    *converter = nullptr;
    // The output is already null here, so a caller that ignores the error code still holds no
    // stale handle.
    if (name == nullptr) return U_ILLEGAL_ARGUMENT_ERROR;
    UErrorCode error = U_ZERO_ERROR;
    UConverter* opened = ucnv_open(name, &error);
    if (U_FAILURE(error)) {
        if (opened != nullptr) ucnv_close(opened);
        return error;
    }
    *converter = opened;
    return error;
}

void IcuCloseConverter(UConverter* converter) {
    if (converter == nullptr) return;
    ucnv_close(converter);
    // This must follow the close: ICU frees only converter data that no open converter uses.
    ucnv_flushCache();
}

UErrorCode IcuFromWide(UConverter* converter, char* buffer, int* length, const char16_t* text, int count) {
    if (converter == nullptr || buffer == nullptr || length == nullptr || text == nullptr || *length < 0) {
        return U_ILLEGAL_ARGUMENT_ERROR;
    }
    UErrorCode error = U_ZERO_ERROR;
    // Exactly full output is a success with a warning and no terminating 0: 3 bytes into a buffer
    // of 3 return 3. Callers must go by the length. On overflow the needed size is lost, because
    // the length becomes 0.
    const int32_t produced = ucnv_fromUChars(converter, buffer, *length, text, count, &error);
    *length = U_FAILURE(error) ? 0 : produced;
    return error;
}

UErrorCode IcuToWide(UConverter* converter, char16_t* buffer, int* count, const char* bytes, int length) {
    if (converter == nullptr || buffer == nullptr || count == nullptr || bytes == nullptr || *count < 0) {
        return U_ILLEGAL_ARGUMENT_ERROR;
    }
    UErrorCode error = U_ZERO_ERROR;
    const int32_t produced = ucnv_toUChars(converter, buffer, *count, bytes, length, &error);
    *count = U_FAILURE(error) ? 0 : produced;
    return error;
}

UErrorCode IcuConvert(UConverter* target, UConverter* source, char* buffer, int* count, const char* source_bytes,
                      int source_length) {
    if (target == nullptr || source == nullptr || buffer == nullptr || count == nullptr || source_bytes == nullptr ||
        *count < 0) {
        return U_ILLEGAL_ARGUMENT_ERROR;
    }
    char* out = buffer;
    const char* in = source_bytes;
    // A null source limit makes ICU read up to the terminating 0 byte.
    const char* in_limit = source_length < 0 ? nullptr : source_bytes + source_length;
    UErrorCode error = U_ZERO_ERROR;
    // ICU accepts a null pivot buffer only with flush set, so each call must carry a complete
    // text. ICU advances `out`, which gives the byte count.
    ucnv_convertEx(target, source, &out, buffer + *count, &in, in_limit, nullptr, nullptr, nullptr, nullptr, true,
                   true, &error);
    *count = U_FAILURE(error) ? 0 : static_cast<int>(out - buffer);
    return error;
}

void IcuGetLeadBytes(UConverter* converter, UBool table[256], UErrorCode* error) {
    if (error == nullptr) return;
    if (converter == nullptr || table == nullptr) {
        *error = U_ILLEGAL_ARGUMENT_ERROR;
        return;
    }
    ucnv_getStarters(converter, table, error);
}

UBiDi* IcuOpenBidi(int max_length, int max_runs, UErrorCode* error) {
    if (error == nullptr) return nullptr;
    // ICU does nothing if the code passed in is already a failure, so callers must start with
    // U_ZERO_ERROR.
    return ubidi_openSized(max_length, max_runs, error);
}

void IcuSetBidiText(UBiDi* bidi, const char16_t* text, int length, bool right_to_left, UErrorCode* error) {
    if (error == nullptr) return;
    if (bidi == nullptr || text == nullptr) {
        *error = U_ILLEGAL_ARGUMENT_ERROR;
        return;
    }
    // The first strongly directional character decides the level; the flag counts only when there
    // is none. "abc" stays left-to-right even with right_to_left set.
    ubidi_setPara(bidi, text, length, right_to_left ? UBIDI_DEFAULT_RTL : UBIDI_DEFAULT_LTR, nullptr, error);
}

int IcuCountBidiRuns(UBiDi* bidi, UErrorCode* error) {
    if (error == nullptr) return 0;
    if (bidi == nullptr) {
        *error = U_ILLEGAL_ARGUMENT_ERROR;
        return 0;
    }
    return ubidi_countRuns(bidi, error);
}

UBiDiDirection IcuGetVisualRun(UBiDi* bidi, int run, int* logical_start, int* length) {
    int32_t start = 0;
    int32_t run_length = 0;
    UBiDiDirection direction = UBIDI_LTR;
    // Without a handle the outputs are 0, 0 and UBIDI_LTR.
    if (bidi != nullptr) direction = ubidi_getVisualRun(bidi, run, &start, &run_length);
    if (logical_start != nullptr) *logical_start = start;
    if (length != nullptr) *length = run_length;
    return direction;
}

void IcuCloseBidi(UBiDi* bidi) {
    if (bidi != nullptr) ubidi_close(bidi);
}

char16_t* ConvertToWide(char16_t* buffer, const char* text, int size, DWORD code_page) {
    if (buffer == nullptr || text == nullptr) return nullptr;
    // Leaves the buffer untouched, since not even the terminating 0 would fit.
    if (size <= 0) return nullptr;
    buffer[0] = 0;
    if (SystemBytesToWide(code_page, text, -1, buffer, size) == 0) {
        buffer[0] = 0;
        return nullptr;
    }
    return buffer;
}
