#pragma once
// The few ICU calls the code-page translators make, wrapped with uniform
// error handling: every wrapper returns (or reports) ICU's error code
// unchanged; a value above 0 is a failure, 0 and negative values (warnings)
// are success. Null handles and buffers give U_ILLEGAL_ARGUMENT_ERROR.
//
// Also ConvertToWide, the byte-text-to-UTF-16 helper of the shell and web
// code. The wrappers keep no state; any thread may call them with handles
// it owns.

#include "platform/win_types.h"

#include <unicode/ubidi.h>
#include <unicode/ucnv.h>

UErrorCode IcuOpenConverter(UConverter** converter, const char* name);
// Closes the converter and flushes ICU's cache of unused converter data.
void IcuCloseConverter(UConverter* converter);

// UTF-16 to bytes. `length` is the buffer size in, the bytes produced out.
UErrorCode IcuFromWide(UConverter* converter, char* buffer, int* length, const char16_t* text, int count);
// Bytes to UTF-16. `count` is the buffer capacity in units in, the units
// produced out.
UErrorCode IcuToWide(UConverter* converter, char16_t* buffer, int* count, const char* bytes, int length);
// One converter-to-converter conversion (reset and flushed, ICU's own pivot
// buffer). `count` is the target size in bytes in, the bytes produced out;
// `source_length` -1 means up to a 0 byte. With the UTF-16 converter of code
// page 1200 on either side the lengths of that side are in bytes.
UErrorCode IcuConvert(UConverter* target, UConverter* source, char* buffer, int* count, const char* source_bytes,
                      int source_length);
void IcuGetLeadBytes(UConverter* converter, UBool table[256], UErrorCode* error);

UBiDi* IcuOpenBidi(int max_length, int max_runs, UErrorCode* error);
// Paragraph level: ICU's default right-to-left level when right_to_left is
// set, its default left-to-right level otherwise. The text must outlive the
// handle's use.
void IcuSetBidiText(UBiDi* bidi, const char16_t* text, int length, bool right_to_left, UErrorCode* error);
int IcuCountBidiRuns(UBiDi* bidi, UErrorCode* error);
UBiDiDirection IcuGetVisualRun(UBiDi* bidi, int run, int* logical_start, int* length);
void IcuCloseBidi(UBiDi* bidi);

// Converts a zero-terminated byte text of a Windows code page into `buffer`
// (size in characters) with the system conversion. Returns the buffer, or
// null when either pointer is null or the conversion fails (the buffer is
// then empty; a null text leaves it untouched).
char16_t* ConvertToWide(char16_t* buffer, const char* text, int size, DWORD code_page);
