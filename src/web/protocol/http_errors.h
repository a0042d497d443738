#pragma once
// The error numbers of the web engine, the table of their titles and
// messages, and the error page built from them. The numbers are the ones
// the pages and the status-code conversion (status + 12100) use; libcurl's
// results are mapped onto them by the pump.

#include "platform/win_types.h"

#include <cstdint>
#include <string>

// Numbers the engine itself produces.
constexpr DWORD HTTP_ERROR_OUT_OF_HANDLES = 12001;
constexpr DWORD HTTP_ERROR_TIMEOUT = 12002;           // also: no byte for the receive time-out
constexpr DWORD HTTP_ERROR_EXTENDED = 12003;          // the server's own text follows
constexpr DWORD HTTP_ERROR_INVALID_URL = 12005;
constexpr DWORD HTTP_ERROR_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD HTTP_ERROR_NAME_NOT_RESOLVED = 12007;
constexpr DWORD HTTP_ERROR_INCORRECT_PASSWORD = 12014;
constexpr DWORD HTTP_ERROR_OPERATION_CANCELLED = 12017;
constexpr DWORD HTTP_ERROR_CANNOT_CONNECT = 12029;
constexpr DWORD HTTP_ERROR_CONNECTION_ABORTED = 12030;
constexpr DWORD HTTP_ERROR_CONNECTION_RESET = 12031;
constexpr DWORD HTTP_ERROR_SEC_CERT_DATE_INVALID = 12037;
constexpr DWORD HTTP_ERROR_SEC_CERT_CN_INVALID = 12038;
constexpr DWORD HTTP_ERROR_INVALID_CA = 12045;
constexpr DWORD HTTP_ERROR_SEC_CERT_ERRORS = 12055;
constexpr DWORD HTTP_ERROR_INVALID_SERVER_RESPONSE = 12152;  // also: a header, body or page past its limit
constexpr DWORD HTTP_ERROR_SECURITY_CHANNEL = 12157;
constexpr DWORD HTTP_ERROR_PROXY_UNREACHABLE = 12165;
constexpr DWORD HTTP_ERROR_SEC_INVALID_CERT = 12169;  // a pinned host showed another certificate
constexpr DWORD HTTP_STATUS_ERROR_BASE = 12100;       // status + this = the row of an HTTP status
constexpr DWORD HTTP_ERROR_NOT_FOUND = 12504;
constexpr DWORD HTTP_ERROR_PROXY_AUTH_REQUIRED = 12507;

constexpr DWORD ERROR_OUTOFMEMORY_CODE = 14;

struct HttpErrorRow {
    DWORD number;
    const char* title;
    const char* message;
};

// The row of a number, or null.
const HttpErrorRow* FindHttpError(DWORD number);
// Whether a number gets an error page: 12000-12174 and 12500-12605.
bool IsErrorPageNumber(DWORD number);

// Replaces & < > " ' by their entities: outside text shown in a page.
std::string HtmlEscape(const std::string& text);

// The page shown for a failed request. `configured_message` (UTF-8, may be
// empty) is the session's own HTML for 12504 or 12029 and replaces the
// table's message as it stands; `server_text` is the server's extended-error
// text (escaped). Numbers without a row and other than 12003 give the
// "Internal Error" page.
std::string BuildHttpErrorPage(DWORD number, const std::string& configured_message, const std::string& server_text);
