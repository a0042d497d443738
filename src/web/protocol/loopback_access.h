#pragma once
// What the loopback handler decides about a request's URL before the engine
// sees it: in-page action and script URLs are refused quietly (the browser
// host performs them itself), a subnet URL ("http://10.1.2.3|24/...") takes
// the network part of the device's own address, and the session's access
// list is applied. A name that the list allows by its resolved address, or
// as a host of the device's own subnet, is learned: its next request passes
// without resolving. Any thread.

#include "web/browser/browser_settings.h"

#include <string>

// The web layer's address services (bound by the program; defaults: no
// address can be read or resolved, nothing lies in the own subnet).
struct LoopbackAddressHooks {
    // Writes the address a text stands for: "a.b.c.d/n" with the network
    // part of the device's own address; with `resolve`, a name resolved.
    bool (*normalise)(std::string* out, const char* text, bool resolve) = [](std::string*, const char*, bool) {
        return false;
    };
    bool (*in_local_subnet)(const char* host) = [](const char*) { return false; };
};
LoopbackAddressHooks& Loopback_address_hooks();
void Reset_loopback_address_hooks();

// "zum:" URLs, URLs whose last path segment is an action name, and "qvs:"
// URLs (any case): the handler answers them with 204 and no body.
bool IsRefusedActionUrl(const std::string& url);

// An http(s) URL whose host is four numbers, '|' (or a %XX escape) and a
// prefix length of 1-31: `out` gets the URL with the device's own network
// part in the host. False (nothing written) for any other URL.
bool ConvertSubnetUrl(const std::string& url, std::string* out);

// The host of an absolute http(s) URL, without brackets; empty when there is none.
std::string LoopbackUrlHost(const std::string& url);

// The session's access check for a host (see the top of this file). An
// empty list without the own-subnet option allows everything. A negative
// session learns nothing.
bool WebAccessCheck(int session, const BrowserSettings& settings, const std::string& host);
// The address a name was allowed by: the list's entry its resolved address
// matched. The connection goes to that address, not to what the name may
// resolve to by then (another address, or an IPv6 one the list never held).
// Empty when the name was not allowed so (an address, a listed name, the
// own subnet, no list).
std::string WebAccessCheckedAddress(int session, const std::string& host);
// The names the session learned are forgotten (its browser went).
void ForgetLearnedAccessNames(int session);

enum class LoopbackVerdict {
    engine,        // the engine runs the request (its URL may have been converted);
                   // a URL other than http(s) is left to the caller to refuse
    no_content,    // an action or script URL: 204, no body
    access_error,  // the Access Error page
};
// The checks in order: action and script URLs, the subnet conversion (the
// new URL through `url`), the access list.
LoopbackVerdict CheckLoopbackRequest(int session, const BrowserSettings& settings, std::string* url);
