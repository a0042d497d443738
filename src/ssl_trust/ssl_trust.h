#pragma once
// Hosts the user chose to trust although their SSL certificate was not
// verified (SSL type 1), and the question that makes that choice.
//
// The pins live in "SslTrust.txt" of the configuration folder, mode 0600,
// one "host:port fingerprint" a line (SHA-256, "AB:CD:..."). A pinned
// certificate goes on with a log line; any other certificate for a pinned
// host is refused with a box naming the file; an unpinned host is shown
// with its certificate and the reason, and the user answers whether to trust
// it (Yes pins it). Without a user interface to answer, the answer is No.
// The box is raised through the platform's message-box handler, which
// answers No while no user interface is installed.

#include "ssl_trust/ssl_peer_verification.h"

#include <optional>
#include <string>
#include <vector>

inline constexpr const char* SSL_TRUST_FILE = "SslTrust.txt";

// The configuration folder the pin file (and the certificate list of the
// callers) is in; set by the program at start-up with the connection
// layer's folder. Until then it is the program's own folder.
void Set_ssl_trust_config_folder(const std::string& folder);
std::string Ssl_trust_config_folder();

struct SslPin {
    std::string host;  // as the profile names it, compared without regard to case
    unsigned port = 0;
    std::string fingerprint;
};

// The pins of a file's text; lines of any other shape are skipped (and
// counted in `skipped` when given).
std::vector<SslPin> Parse_ssl_pins(const std::string& text, int* skipped = nullptr);
// The pin file's full path in the configuration folder.
std::string Ssl_trust_file_path();
// The fingerprint pinned for host and port, if any.
std::optional<std::string> Find_ssl_pin(const std::string& host, unsigned port);
// Adds (or replaces) the pin of host and port; false when the file could not
// be written.
bool Add_ssl_pin(const std::string& host, unsigned port, const std::string& fingerprint);

// The decision the tunnel layer asks for (installed by Bind_connection_ports).
bool Decide_unverified_ssl_host(int session, const char* host, unsigned port, const SslPeerVerification& peer);
// A verified certificate against the host's pin: refused, with a box naming
// the pin file, when the pin is for another certificate.
bool Check_verified_ssl_host_pin(int session, const char* host, unsigned port, const SslPeerVerification& peer);
