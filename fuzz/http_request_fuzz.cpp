// What a browser sends to the loopback handler, as its request parser reads
// it: the input is taken as a connection's bytes and parsed request after
// request, the way a kept-alive connection is. Each target then goes
// through the handler's URL checks (action and script URLs, the subnet
// conversion with a fixed device network, an access list that needs a
// lookup), and each body through the content-type guess of the cache.
#include "web/protocol/http_engine.h"
#include "web/protocol/cached_web_items.h"
#include "web/protocol/http_request_parser.h"
#include "web/protocol/loopback_access.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The device's network for subnet URLs; names resolve to nothing.
bool fixed_network(std::string* out, const char* text, bool) {
    if (!text || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    *out = "192.168.5.3";
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Loopback_address_hooks().normalise = fixed_network;
    BrowserSettings listed;
    listed.m_pFirstAccessItem.push_back({"10.0.0.9"});
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (int requests = 0; requests < 64 && !rest.empty(); ++requests) {
        // The head alone (what the handler checks credentials on) agrees
        // with the whole request.
        HttpClientRequest head;
        std::size_t head_length = 0;
        const HttpParse head_parse = ParseHttpClientRequestHead(rest, &head, &head_length);
        HttpClientRequest request;
        std::size_t consumed = 0;
        const HttpParse parse = ParseHttpClientRequest(rest, &request, &consumed);
        if (head_parse == HttpParse::bad && parse != HttpParse::bad) __builtin_trap();
        if (parse == HttpParse::complete && (head_parse != HttpParse::complete || head_length > consumed)) __builtin_trap();
        if (head_parse == HttpParse::complete) {
            bool chunked = false;
            std::uint64_t length = 0;
            if (HttpClientRequestBodyFraming(head, &chunked, &length) == HttpParse::complete && length > HTTP_BODY_LIMIT)
                __builtin_trap();
        }
        if (parse != HttpParse::complete) break;
        if (consumed == 0 || consumed > rest.size()) __builtin_trap();
        if (request.body.size() > HTTP_BODY_LIMIT || request.body.size() > consumed) __builtin_trap();
        if (request.target.size() > HTTP_REQUEST_LINE_LIMIT) __builtin_trap();
        (void)request.KeepAlive();
        std::string url = request.target;
        const LoopbackVerdict verdict = CheckLoopbackRequest(-1, listed, &url);
        if (verdict == LoopbackVerdict::engine && url.size() > request.target.size() + 100) __builtin_trap();
        (void)GuessCachedWebItemType(request.body);
        rest.remove_prefix(consumed);
    }
    return 0;
}
