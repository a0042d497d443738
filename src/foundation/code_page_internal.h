#pragma once
// Shared between the code-page translator's source files; not for use
// outside this library.

#include "platform/win_types.h"

namespace code_page_internal {

// The registered terminal-core tables, or identity tables.
const WORD* VtUnicodeTable();
const WORD* BaseIbmUnicodeTable();
const BYTE* GlobalE2a();
const BYTE* GlobalA2e();
void NotifyAttributeRange(BYTE first_display_byte);

// UTF-16 length of a zero-terminated text, or count when it is not -1.
int WideLength(const char16_t* text, int count);
int ByteLength(const char* bytes, int length);

}  // namespace code_page_internal
