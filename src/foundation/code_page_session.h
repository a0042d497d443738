#pragma once
// The five code-page translators and the per-session functions over them.
//
// g_SessionTranslators holds one translator per session (index 0-3);
// g_GlobalTranslator follows the session on the screen (the host services set
// its pages) and serves the screen, the keyboard code and the About box.
// Both are static objects built at start-up. The per-session functions take
// the session index first; an index outside 0-3 gives 0/false and changes
// nothing. User-interface thread only.

#include "foundation/code_page_translator.h"
#include "platform/win_types.h"

constexpr int CODE_PAGE_SESSIONS = 4;

extern CCodePageTranslator g_SessionTranslators[CODE_PAGE_SESSIONS];
extern CCodePageTranslator g_GlobalTranslator;

bool SessionIsDisplayLeadByte(int session, BYTE byte);
bool SessionIsRightToLeft(int session);
bool SessionIsMultiByte(int session);
// The session's host speaks UTF-8 (its data are converted to display bytes).
bool SessionIsUtf8Host(int session);
bool SessionUsesThai(int session);
bool SessionIsThaiBaseChar(int session, BYTE byte);
bool SessionIsThaiCluster(int session, const BYTE* bytes, int length);
DWORD SessionGetDisplayCodePage(int session);
DWORD SessionGetServerCodePage(int session);
int SessionServerToWide(int session, char16_t* buffer, int capacity, const char* bytes, int length);
bool SessionIsFullWidthChar(int session, char16_t unit);
DWORD SessionGetHostCodePageId(int session);
DWORD SessionGetHostCharSetId(int session);
// Returns the session's server code page (0 for a bad index).
DWORD SessionBuildTranslationTables(int session, BYTE* e2a, const BYTE* default_e2a, BYTE* a2e,
                                    const BYTE* default_a2e, BYTE* e2a_flags, BYTE* a2e_flags);
// The session's Unicode value of each IBM display byte (256 entries); the
// registered base table for a bad index.
const WORD* SessionGetIbmUnicodeTable(int session);
int SessionDisplayToServer(int session, char* buffer, int size, const char* bytes, int length, bool ibm_fallback);
char16_t SessionDisplayCharToWide(int session, BYTE lead, BYTE trail);
bool SessionSetServerCodePage(int session, DWORD code_page);
DWORD SessionSelectServerCodePage(int session, DWORD host_kind);
// The received bytes of a UTF-8 host as display bytes (their number may
// grow: see CCodePageTranslator::ConvertUtf8InPlace); other sessions' bytes
// stay as they are. The new length.
int SessionConvertUtf8InPlace(int session, std::string& bytes);
// The last byte of the buffer is always 0.
int SessionUtf8ToDisplay(int session, char* buffer, int size, const char* utf8, int length);
int SessionDisplayToUtf8(int session, char* buffer, int size, const char* bytes, int length);
bool SessionSetDisplayCodePage(int session, DWORD code_page);
DWORD SessionSelectSystemCodePage(int session);
DWORD SessionSetHostCodePage(int session, DWORD code_page);
