#pragma once
// Which pages may drive the device beyond their own page. An http or https
// page is trusted when it has the start address's origin (scheme, host and
// port, a missing port being the scheme's own, as browsers compare origins):
// another server on another port of the same machine, or the same host over
// plain http when the start address is https, is another origin. A host the
// session's access list names (an entry equal to the host, or, with
// own-subnet allowed, a numeric host inside the device's own subnet; checked
// only when the list is not empty or own-subnet is on) is trusted with the
// start address's scheme, on the scheme's own port or the start address's
// port: the list names hosts, not the other servers on them. A file: page
// is trusted only where the file rule lets it open: the program's own page
// file, or inside the folder of a start address that is itself a file: URL.
// Everything else (other schemes, a page with no address) is not.

#include "web/browser/browser_settings.h"

#include <cstdint>
#include <string>

// The parts of a URL the rule looks at: scheme and host in lower case,
// without user, port or brackets; the port (the scheme's own, 80 or 443,
// when the URL names none; 0 for other schemes without one); a file: URL's
// decoded path.
struct PageUrlParts {
    std::string scheme;
    std::string host;
    unsigned port = 0;
    std::string path;
};
bool SplitPageUrl(const std::string& url, PageUrlParts* parts);

bool IsTrustedPageUrl(const std::string& url, const std::string& start_url, const BrowserSettings& settings,
                      const std::string& own_page_file);

// Whether a dotted address (network order) lies in the subnet of the
// device's first local interface.
bool Page_in_own_subnet(std::uint32_t address);
// What the trust check asks of the machine; tests replace entries and put
// them back with ResetPageTrust.
struct PageTrustHooks {
    bool (*In_own_subnet)(std::uint32_t address) = Page_in_own_subnet;
};
PageTrustHooks& Page_trust_hooks();
void ResetPageTrust();
