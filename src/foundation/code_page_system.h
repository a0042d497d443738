#pragma once
// The host system's own code-page services, in the shape the translators
// were designed around: a test for the code pages the system converts itself,
// byte <-> UTF-16 conversion in one such page, its lead-byte test, and the
// system's ANSI and OEM code pages.
//
// Linux has no such service, so these are served by ICU with the behaviour
// the translators rely on: a character that cannot be converted becomes "?"
// in either direction; a length or count of -1 converts up to and including
// the terminating 0 (which is then counted in the result); an output that
// does not fit fails with 0. Thread-safe.

#include "platform/win_types.h"

// The pages converted here: the non-EBCDIC, non-UTF-16 pages of the
// catalogue that ICU can open. EBCDIC and UTF-16 pages are left to the
// translators' own converters.
bool SystemIsValidCodePage(DWORD code_page);

int SystemBytesToWide(DWORD code_page, const char* bytes, int length, char16_t* buffer, int capacity);
int SystemWideToBytes(DWORD code_page, const char16_t* text, int count, char* buffer, int size);

// True when `byte` starts a two-byte character of a multi-byte page.
bool SystemIsLeadByte(DWORD code_page, BYTE byte);

// The code pages a Windows system of the user's language would use, from the
// locale (LC_ALL, LC_CTYPE, LANG): 1252 and 437 for English and an unset or
// "C" locale, 932 for Japanese, 1251 and 866 for Russian, ...
DWORD SystemAnsiCodePage();
DWORD SystemOemCodePage();
