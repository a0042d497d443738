#pragma once
// Requests of the browser to the program's loopback handler: a request line,
// headers and a body (by Content-Length or chunked), read from a buffer that
// grows as bytes arrive. The browser is outside input: every part is bounded
// and anything malformed is refused (the connection answers 400 and closes).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The longest request line, and the most a header section may hold.
constexpr std::size_t HTTP_REQUEST_LINE_LIMIT = 8 * 1024;
constexpr std::size_t HTTP_REQUEST_HEADERS_LIMIT = 64 * 1024;

struct HttpClientRequest {
    std::string method;
    std::string target;   // as sent: absolute URL, "/path" or (CONNECT) host:port
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;     // de-chunked

    // The first header of that name (without case); null when absent.
    const std::string* Header(std::string_view name) const;
    // The connection stays open for another request.
    bool KeepAlive() const;
};

enum class HttpParse { incomplete, complete, bad };

// Parses the request at the start of `buffer`. On complete, `*consumed` is
// its length. Incomplete means more bytes are needed and no limit was passed
// yet; bad means the request breaks the grammar or a limit.
HttpParse ParseHttpClientRequest(std::string_view buffer, HttpClientRequest* out, std::size_t* consumed);
// The request line and headers only (no body is looked at): on complete,
// `*head_length` is the length up to and including the empty line. Lets the
// handler check a request's credentials before it reads any of its body.
HttpParse ParseHttpClientRequestHead(std::string_view buffer, HttpClientRequest* out, std::size_t* head_length);
// How the body of a parsed head is framed: chunked, or `*length` bytes (0
// without a body); bad for conflicting framing or a length over the limit.
HttpParse HttpClientRequestBodyFraming(const HttpClientRequest& request, bool* chunked, std::uint64_t* length);
