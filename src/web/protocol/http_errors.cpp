// The error table of the web engine and the error page. The table's order is
// its look-up order; the first row with a number wins.
#include "web/protocol/http_errors.h"

#include "platform/format.h"

namespace {

// clang-format off
constexpr HttpErrorRow ERROR_TABLE[] = {
    {12162, "Cookie Declined", "The HTTP cookie was declined by the server."},
    {12161, "Cookie Needs Confirmation", "The HTTP cookie requires confirmation."},
    {12151, "Downlevel Server", "The server did not return any headers."},
    {12155, "Header Already Exists", "The header could not be added because it already exists."},
    {12150, "Header Not Found", "The requested header could not be located."},
    {12152, "Invalid Server Response", "The server response could not be parsed."},
    {12160, "Not Redirected", "The HTTP request was not redirected."},
    {12156, "Redirect Failed", "The redirection failed because either the scheme changed (for example, HTTP to FTP) or all attempts made to redirect failed (default is five attempts)."},
    {12168, "Redirect Needs Comfirmation", "The redirection requires user confirmation."},
    {12047, "Async Thread Failed", "The application could not start an asynchronous thread."},
    {12166, "Bad Auto Proxy Script", "There was an error in the automatic proxy configuration script."},
    {12022, "Bad Registry Parameter", "A required registry value was located but is an incorrect type or has an invalid value."},
    {12029, "Cannot Connect", "The attempt to connect to the server failed."},
    {12042, "Change Post Is Not Secure", "The application is posting and attempting to change multiple lines of text on a server that is not secure."},
    {12044, "Client Authentication Certificate Needed", "The server is requesting client authentication."},
    {12046, "Client Authentication Not Setup", "Client authorization is not set up on this computer."},
    {12030, "Connection Aborted", "The connection with the server has been terminated."},
    {12031, "Connection Failed", "The connection with the server has been reset."},
    {12049, "Dialog Pending", "Another thread has a password dialog box in progress."},
    {12163, "Disconnected", "The Internet connection has been lost."},
    {12171, "Security Check Failure", "The function failed due to a security check."},
    {12054, "Fortezza Login Needed", "The requested resource requires a security card login."},
    {12014, "Incorrect Password", "The request to connect and log on to the server could not be completed because the supplied password is incorrect."},
    {12053, "Insert CD-ROM", "The request requires a removable medium to be inserted."},
    {12045, "Invalid Certificate Authority", "The Certificate Authority that generated the server's certificate is not trusted (included in the device's root certificate storage)."},
    {12033, "Invalid Proxy Request", "The request to the proxy was invalid."},
    {12005, "Invalid URL", "The URL is invalid."},
    {12028, "Item Not Found", "The requested item could not be located."},
    {12015, "Login Failure", "The request to connect and log on to the server failed."},
    {12007, "Name Not Resolved", "The server name could not be resolved."},
    {12023, "No Direct Access", "Direct network access cannot be made at this time."},
    {12020, "Not Proxy Request", "The request cannot be made via a proxy."},
    {12017, "Operation Cancelled", "The operation was canceled, usually because the handle on which the request was operating was closed before the operation completed."},
    {12001, "Out Of Handles", "No more handles could be generated at this time."},
    {12043, "Post Not Secure", "The application is posting data to a server that is not secure."},
    {12008, "Protocol Not Found", "The requested protocol could not be located."},
    {12165, "Proxy Server Unreachable", "The designated proxy server cannot be reached."},
    {12048, "Redirect Scheme Change", "The function could not handle the redirection, because the scheme changed."},
    {12021, "Registry Value Not Found", "A required registry value could not be located."},
    {12026, "Request Pending", "The required operation could not be completed because one or more requests are pending."},
    {12038, "Certificate Common Name Invalid", "The host name in the server's certificate does not match the name of the site requested."},
    {12037, "Certificate Date Invalid", "The server's certificate has expired or is not yet valid."},
    {12055, "Certificate Errors", "The server's certificate contains one or more errors."},
    {12170, "Certificate Revoked", "The server's certificate has been revoked."},
    {12169, "Invalid Certificate", "The server's certificate is invalid, or it is not the certificate trusted for this host."},
    {12157, "Security Channel Error", "The application experienced an internal error loading the secure channel libraries."},
    {12164, "Server Unreachable", "The website or server indicated is unreachable."},
    {12159, "TCP/IP Not Installed", "The required protocol stack is not loaded."},
    {12002, "The Page Cannot Be Displayed", "The page you are looking for is currently unavailable.  The web site might be experiencing technical difficulties, or you may need to adjust your browser or network settings."},
    {12167, "Unable to Download Script", "The automatic proxy configuration script could not be downloaded."},
    {12006, "Unrecognized Scheme", "The URL scheme could not be recognized or is not supported."},
    {12500, "400 Bad Request", "Your browser sent a request that this server could not understand."},
    {12501, "401 Authorization Required", "This server could not verify that you are authorized to access the document requested. Either you supplied the wrong credentials (e.g., bad password), or your browser doesn't understand how to supply the credentials required."},
    {12502, "402 Payment Required", "The requested resource requires payment."},
    {12503, "403 Forbidden", "You don't have permission to access the requested object on this server."},
    {12504, "404 Not Found", "The server has not found anything matching the requested URI (Uniform Resource Identifier)."},
    {12505, "405 Bad Method", "The method specified in the request is not allowed for the requested resource."},
    {12506, "406 None Acceptable", "No response acceptable to the client was found."},
    {12507, "407 Proxy Authorization Required", "The proxy server requires authentication before the request can be forwarded."},
    {12508, "408 Request Timeout", "The server timed out waiting for the request."},
    {12509, "409 Conflict", "The request could not be completed due to a conflict with the current state of the resource."},
    {12510, "410 Gone", "The requested resource is no longer available at the server and no forwarding address is known."},
    {12511, "411 Length Required", "The server refuses to accept the request without a defined content length."},
    {12512, "412 Precondition Failed", "A precondition given in the request headers failed on the server."},
    {12513, "413 Request Too Large", "The server refuses to process a request larger than it is willing or able to process."},
    {12514, "414 URI Too Long", "The requested URI (Uniform Resource Identifier) is longer than the server is willing to interpret."},
    {12515, "415 Unsupported Media", "The format of the request is not supported by the requested resource."},
    {12549, "449 Retry", "The request should be retried after doing the appropriate action."},
    {12600, "500 Server Error", "The server encountered an unexpected condition that prevented it from fulfilling the request."},
    {12601, "501 Not Supported", "The server does not support the functionality required to fulfill the request."},
    {12602, "502 Bad Gateway", "The server, while acting as a gateway or proxy, received an invalid response from the upstream server."},
    {12603, "503 Service Unavailable", "The service is temporarily overloaded."},
    {12604, "504 Gateway Timeout", "The server, while acting as a gateway or proxy, did not receive a timely response from the upstream server."},
    {12605, "505 Version Not Supported", "The server does not support the HTTP protocol version used in the request."},
};
// clang-format on
static_assert(sizeof ERROR_TABLE / sizeof ERROR_TABLE[0] == 74, "the error table has 74 rows");

// The three %s take, in this order, the page title, the heading and the message, and
// BuildHttpErrorPage must pass its arguments in step. The text is a printf-style format, so a
// literal percent sign has to be doubled: width="100%%" comes out as width="100%". Nothing is
// escaped here; whatever fills a %s becomes part of the markup.
constexpr const char* ERROR_PAGE_FORMAT =
    "<html>\r\n<head>\r\n<meta http-equiv=\"OnKey13\" content=\"zum:ZUM_REFRESH\">\r\n"
    "<meta http-equiv=\"OnKey10\" content=\"zum:ZUM_REFRESH\">\r\n<title>%s</title>\r\n</head>\r\n<body>\r\n"
    "<h1>%s</h1>\r\n<hr noshade=\"3\" width=\"100%%\">\r\n<p class=\"alert\">%s</p>\r\n"
    "<a href=\"zum:ZUM_REFRESH\">Retry loading the page</a>\r\n<br>\r\n"
    "<a href=\"zum:ZUM_BACK\">Return to previous page</a>\r\n<br>\r\n"
    "<a href=\"zum:ZUM_HOME\">Return to home page</a>\r\n</body>\r\n</html>\r\n";

}  // namespace

// The pointer returned leads into the constant table itself, so it stays valid for the life of the
// program and the caller must not free it.
const HttpErrorRow* FindHttpError(DWORD number) {
    // The rows are not sorted by number (12162 stands first, 12001 further down), so the scan has
    // to go row by row; a binary search would miss entries.
    for (const HttpErrorRow& row : ERROR_TABLE)
        if (row.number == number) return &row;
    // Null is an ordinary answer. 12003 has no row, and BuildHttpErrorPage relies on that: with a
    // row for it, the branch that shows the server's own text would never be reached.
    return nullptr;
}

// This tests ranges and not the table, so true does not promise a row. 12516 (status 416 + 12100)
// lies inside the second range but has no row, and BuildHttpErrorPage then gives its "Internal
// Error" page.
bool IsErrorPageNumber(DWORD number) {
    // Both ends of each range count. With 12100 added, status 200 becomes 12300 and falls into the
    // gap between the ranges, while 400 becomes 12500 and 505 becomes 12605, the two ends of the
    // second range. Status 506 gives 12606 and is already outside.
    return (number >= 12000 && number <= 12174) || (number >= 12500 && number <= 12605);
}

// The text is escaped in one pass into a new string, so the ampersands of the entities written are
// not escaped again. Input that already holds entities is treated as plain text: "&lt;" becomes
// "&amp;lt;" and shows on the page as the four characters received. Call it once per text, at the
// point where it enters the markup.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    // No character gets shorter, so the input's length is the least the result needs; the string
    // grows by itself when entities are added.
    out.reserve(text.size());
    // Going byte by byte is enough for UTF-8: the five characters replaced are ASCII, and the
    // bytes of a multi-byte character are all 0x80 or above, so they pass through the default case
    // unchanged.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // Both quote marks are replaced as well, so the result cannot end an attribute value that
        // is written in either kind of quotes.
        case '"': out += "&quot;"; break;
        // The numeric form is understood by every HTML version, whereas the named entity for the
        // apostrophe is not part of HTML 4.
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Title and message are chosen first: the table row, else the server's text for 12003, else the
// general text. A configured message then replaces the message only, so 12504 with configured HTML
// still has the title "404 Not Found". The number is not checked against IsErrorPageNumber, nor
// the configured message against the number; the caller passes an empty one where the session's
// page does not apply.
std::string BuildHttpErrorPage(DWORD number, const std::string& configured_message, const std::string& server_text) {
    std::string title;
    std::string message;
    if (const HttpErrorRow* row = FindHttpError(number)) {
        // Table texts go into the page unescaped, so a new row must hold text that is valid as
        // HTML.
        title = row->title;
        message = row->message;
    } else if (number == HTTP_ERROR_EXTENDED && !server_text.empty()) {
        // Both conditions are needed to get here: 12003 with an empty server text falls through to
        // the general message below and shows "Error: 12003".
        title = "Extended Error";
        // The server's words are outside input: shown as text, never as markup.
        message = FormatString("An extended error has occurred.<br>Error: %u, %s", static_cast<unsigned>(number),
                               HtmlEscape(server_text).c_str());
    } else {
        title = "Internal Error";
        // The message carries its own <br>, so it is markup already and must not be escaped as a
        // whole later; only outside parts are escaped, before they are put in. The cast gives %u
        // the unsigned int it expects, whatever type DWORD is based on.
        message = FormatString("An internal error has occurred.<br>Error: %u", static_cast<unsigned>(number));
    }
    // The session's configured pages are the administrator's own HTML.
    if (!configured_message.empty()) message = configured_message;
    // The title is passed twice, for the title element and for the heading. The message is an
    // argument and not part of the format, so a percent sign in configured HTML needs no doubling.
    return FormatString(ERROR_PAGE_FORMAT, title.c_str(), title.c_str(), message.c_str());
}
