// What a browser sends to the loopback handler, as its request parser reads
// it: the input is taken as a connection's bytes and parsed request after
// request, the way a kept-alive connection is.
#include "web/protocol/http_engine.h"
#include "web/protocol/http_request_parser.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (int requests = 0; requests < 64 && !rest.empty(); ++requests) {
        HttpClientRequest request;
        std::size_t consumed = 0;
        if (ParseHttpClientRequest(rest, &request, &consumed) != HttpParse::complete) break;
        if (consumed == 0 || consumed > rest.size()) __builtin_trap();
        if (request.body.size() > HTTP_BODY_LIMIT || request.body.size() > consumed) __builtin_trap();
        if (request.target.size() > HTTP_REQUEST_LINE_LIMIT) __builtin_trap();
        (void)request.KeepAlive();
        rest.remove_prefix(consumed);
    }
    return 0;
}
