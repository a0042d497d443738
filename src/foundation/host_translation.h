#pragma once
// Character tests that need no translator: Thai classes of TIS-620 bytes and
// of UTF-16 units, and the notice text of the ICU library for the About box.
// The translator's own tests and the host translation tables are methods of
// CCodePageTranslator (code_page_translator.h). Pure; any thread.

#include "platform/win_types.h"

// Thai class of a TIS-620 byte.
constexpr BYTE THAI_CONSONANT = 1;
constexpr BYTE THAI_BELOW_VOWEL = 2;
constexpr BYTE THAI_TONE_MARK = 4;
constexpr BYTE THAI_ABOVE_VOWEL = 8;
constexpr BYTE THAI_MAITAIKHU = 24;  // 0xE7: an above vowel that takes no tone mark

BYTE ThaiCharClass(BYTE byte);
// TIS-620 byte of a Thai letter or of one of the box-drawing characters the
// Thai page carries; 0 for any other unit.
BYTE WideToThaiByte(char16_t unit);
bool IsThaiBaseWideChar(char16_t unit);
bool IsThaiClusterWide(const char16_t* units, int count);

// The terms under which the ICU library is used, shown on the About box.
const char16_t* GetIcuNoticeText();
