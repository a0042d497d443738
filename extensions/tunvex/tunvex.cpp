// The SSH extension module: SSH-2 over libssh, driven without blocking by
// the program's calls on its user-interface thread.
//
// A connection moves through its phases (TCP connect, key exchange, host key
// check, authentication, channel) a step at a time inside SSH_TestConnection,
// SSH_ReceiveData, SSH_SendData and SSH_ServiceConnection; no call waits
// longer than one short poll, except for the boxes it raises to ask the user.
//
// Login form: a session channel with a pty of the settings' terminal type;
// its output is what SSH_ReceiveData returns. Tunnel form: a listener on
// 127.0.0.1 only at the forwarded local port, closed after one connection,
// whose bytes go over a direct-tcpip channel. Only a connection from this
// process is taken; another local user's is closed and logged. Until the tunnel is ready
// SSH_ReceiveData returns the module's own console lines, ending in one of
// the two markers; nothing the server sends is ever put there.
//
// The server's host key is checked against the known-hosts file the
// program names (OpenSSH format, created 0600): an unknown host is shown
// with its key's SHA-256 fingerprint and stored only when the user says
// Yes; a changed key, or a key of another type than the one stored, is
// refused. Passwords, passphrases and key bytes are never logged and are
// cleared once used. No local command is ever run (the user's and the
// system's SSH configuration files are not read).
#include "connection/wire/ssh_credentials.h"
#include "connection/wire/ssh_module.h"
#include "connection/wire/ssh_proxy.h"
#include "foundation/extension_interface.h"
#include "platform/message_box.h"

#include <libssh/libssh.h>
#include <libssh/libssh_version.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#define TUNVEX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD MODULE_LOG_MASK = LOG_EXTENSIONS | LOG_NETWORK;
// Bytes waiting for a slow peer on either side; more is an error, not a
// reason to grow without end.
constexpr std::size_t PENDING_LIMIT = 1 << 20;
// The one short wait a call may make for the socket while negotiating, ms.
constexpr int POLL_SLICE_MS = 10;
// The login form's pty, in characters.
constexpr int PTY_COLUMNS = 80;
constexpr int PTY_ROWS = 24;
// A prompt answer (user name, password, passphrase), terminator included.
constexpr int ANSWER_SIZE = 1000;
constexpr const char* BOX_CAPTION = "Tarnwick SSH";

LogLineFunction g_log_line = nullptr;
int g_initialized = 0;
bool g_bug_values_logged = false;

template <typename... Args>
void log_line(DWORD level, const char* format, Args... args) {
    if (g_log_line) g_log_line(level, MODULE_LOG_MASK, format, args...);
}

void wipe(std::string& s) {
    s.resize(s.capacity());
    explicit_bzero(s.data(), s.size());
    s.clear();
}

enum class Phase { Lookup, TcpConnect, Proxy, KeyExchange, HostKey, Auth, Channel, Ready, Failed };
enum class AuthStep { None, PublicKey, Password, Interactive };

// The name lookups of one connection, on a thread of their own: a slow or
// absent name server must not hold the caller, which is the program's
// user-interface thread. The thread and the connection share the record;
// the last to let go frees it. The thread writes one byte to `wake` when it
// is done, so a wait on the connection's sockets also wakes for it.
struct NameLookup {
    std::mutex mutex;
    bool done = false;
    std::string server_name;  // the SSH server, or the proxy that leads to it
    std::string target_name;  // the SSH server behind a proxy that does not resolve; empty: none
    std::optional<in_addr> server;
    std::optional<in_addr> target;
    int wake[2] = {-1, -1};
    ~NameLookup() {
        for (int fd : wake)
            if (fd >= 0) close(fd);
    }
};

// The import of an encrypted private key, on a thread of its own once its
// passphrase is known: the key derivation of a passphrase takes long enough
// (a tenth of a second and more) to stall the user-interface thread. Shared
// like NameLookup; the thread writes one byte to `wake` when it is done.
struct KeyImport {
    std::mutex mutex;
    bool done = false;
    std::string text;        // the key as stored; cleared by the thread once read
    std::string passphrase;  // cleared by the thread once used
    ssh_key key = nullptr;   // the result; null when the passphrase is wrong
    int wake[2] = {-1, -1};
    ~KeyImport() {
        if (key) ssh_key_free(key);
        wipe(text);
        wipe(passphrase);
        for (int fd : wake)
            if (fd >= 0) close(fd);
    }
};

// Threads of name lookups and key imports. They are joined, never detached:
// a thread that has said it ended still returns through this module's code
// (its own epilogue, the thread object's destructor), and only a join tells
// that it no longer runs there, so that the module can be unloaded. A thread
// that said it ended is joined when the next one starts (that join waits for
// its last few instructions at most); the rest are joined by SSH_Shutdown.
std::mutex g_threads_mutex;
std::vector<std::thread> g_threads;
std::vector<std::thread::id> g_threads_ended;  // said so in thread_ended, not yet joined

// Joins the threads that said they ended. Called with g_threads_mutex held:
// those threads have let go of it for good.
void join_ended_threads() {
    for (auto it = g_threads.begin(); it != g_threads.end();) {
        const auto ended = std::find(g_threads_ended.begin(), g_threads_ended.end(), it->get_id());
        if (ended == g_threads_ended.end()) {
            ++it;
            continue;
        }
        g_threads_ended.erase(ended);
        it->join();
        it = g_threads.erase(it);
    }
}

// Runs `run(record)` on a thread of its own, kept until it is joined, with
// the record's wake pipe made first. False when the pipe or the thread could
// not be made.
template <typename Record>
bool start_counted_thread(void (*run)(std::shared_ptr<Record>), std::shared_ptr<Record> record) {
    if (pipe2(record->wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // Held while the thread is made, so that it cannot say it ended before
    // it is in the list.
    std::lock_guard<std::mutex> lock(g_threads_mutex);
    join_ended_threads();
    try {
        g_threads.emplace_back(run, std::move(record));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The last thing a counted thread does with the module's shared state.
void thread_ended() {
    std::lock_guard<std::mutex> lock(g_threads_mutex);
    g_threads_ended.push_back(std::this_thread::get_id());
}

struct Connection {
    // Settings, in the block's order (a key may repeat).
    std::vector<std::pair<std::string, std::string>> settings;
    SshMessageBoxFn message_box = nullptr;
    SshPromptFn user_name_prompt = nullptr;
    SshPromptFn passphrase_prompt = nullptr;

    bool tunnel = false;
    std::string host;
    unsigned port = 22;
    std::string user;
    std::string password;
    std::string terminal_type;
    int columns = PTY_COLUMNS;  // the login form's pty
    int rows = PTY_ROWS;
    std::string known_hosts;
    std::string credential_file;
    int key_id = 0;

    // Tunnel form: where the forwarded connection leads.
    unsigned local_port = 0;
    std::string target_host;
    unsigned target_port = 0;

    // The proxy the connection goes through (method 0: none).
    int proxy_method = 0;
    std::string proxy_host;
    unsigned proxy_port = 0;
    int proxy_dns = 1;  // 0 names resolved here, 2 by the proxy, 1 by the proxy where it can
    std::string proxy_out;  // bytes of the proxy request not yet sent
    std::string proxy_in;   // the proxy's reply so far
    int proxy_stage = 0;

    std::shared_ptr<NameLookup> lookup;  // while phase is Lookup, and the target's address after
    std::shared_ptr<KeyImport> key_import;  // while an encrypted key is read
    int fd = -1;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    ssh_key key = nullptr;  // the private key while its authentication runs
    Phase phase = Phase::Lookup;
    AuthStep auth = AuthStep::None;
    int methods = 0;
    bool tried_key = false, tried_password = false, tried_interactive = false;
    int channel_step = 0;

    int listener = -1;
    int client = -1;
    std::string to_client;   // from the channel, waiting for the local connection
    std::string to_channel;  // from the program (login form) or the local connection (tunnel form)
    std::string console;     // tunnel form: the module's own lines until the tunnel is ready
    bool closed = false;     // the channel or the local connection ended

    const char* value(const char* key) const {
        for (const auto& [k, v] : settings)
            if (strcasecmp(k.c_str(), key) == 0) return v.c_str();
        return nullptr;
    }
    long number(const char* key, long fallback) const {
        const char* v = value(key);
        return v && *v ? std::strtol(v, nullptr, 10) : fallback;
    }
    bool any_value(const char* key, const char* wanted) const {
        for (const auto& [k, v] : settings)
            if (strcasecmp(k.c_str(), key) == 0 && v == wanted) return true;
        return false;
    }
};

void say(Connection& c, const std::string& line) {
    if (c.tunnel && c.phase != Phase::Ready) c.console += line + "\r\n";
}

int box(Connection& c, const std::string& text, UINT style) {
    return c.message_box ? c.message_box(nullptr, text.c_str(), BOX_CAPTION, style) : IDNO;
}

// Ends the attempt: the reason goes to the log, to a box and (tunnel form)
// to the console before the abort marker.
void fail(Connection& c, const std::string& reason, bool show = true) {
    if (c.phase == Phase::Failed) return;
    log_line(3, "SSH connection to %s:%u failed: %s", c.host.c_str(), c.port, reason.c_str());
    say(c, reason);
    say(c, SSH_MARKER_ABORTED);
    c.phase = Phase::Failed;
    if (show) box(c, reason, MB_OK | MB_ICONERROR);
}

std::string libssh_error(Connection& c) { return c.session ? ssh_get_error(c.session) : "no session"; }

// "1G", "500M", "64K" or plain bytes; 0 for text of any other shape.
std::uint64_t parse_byte_count(const char* text) {
    if (!text || !*text) return 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (end == text) return 0;
    std::uint64_t scale = 1;
    switch (*end) {
        case 'k': case 'K': scale = 1ULL << 10; ++end; break;
        case 'm': case 'M': scale = 1ULL << 20; ++end; break;
        case 'g': case 'G': scale = 1ULL << 30; ++end; break;
        default: break;
    }
    if (*end != '\0') return 0;
    return n > UINT64_MAX / scale ? UINT64_MAX : n * scale;
}

// "L<local>=<host>:<port>".
bool parse_forwarding(const char* text, Connection& c) {
    if (!text || (text[0] != 'L' && text[0] != 'l')) return false;
    char* end = nullptr;
    const unsigned long local = std::strtoul(text + 1, &end, 10);
    if (!end || *end != '=' || local == 0 || local > 65535) return false;
    const std::string rest = end + 1;
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    const unsigned long port = std::strtoul(rest.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port == 0 || port > 65535) return false;
    c.local_port = static_cast<unsigned>(local);
    c.target_host = rest.substr(0, colon);
    c.target_port = static_cast<unsigned>(port);
    return true;
}

bool set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool resolve_ipv4(const std::string& host, in_addr* out) {
    if (inet_aton(host.c_str(), out) != 0) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    *out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

bool is_numeric(const std::string& host) {
    in_addr ignored{};
    return inet_aton(host.c_str(), &ignored) != 0;
}

void run_lookup(std::shared_ptr<NameLookup> lookup) {
    in_addr address{};
    std::optional<in_addr> server;
    std::optional<in_addr> target;
    if (resolve_ipv4(lookup->server_name, &address)) server = address;
    if (!lookup->target_name.empty() && resolve_ipv4(lookup->target_name, &address)) target = address;
    {
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->server = server;
        lookup->target = target;
        lookup->done = true;
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(lookup->wake[1], &byte, 1);
    lookup.reset();
    thread_ended();
}

// Starts the lookups the connection needs: the SSH server (or the proxy in
// front of it), and the SSH server's own address when a SOCKS proxy is told
// not to resolve names. Numeric addresses are taken at once; names go to a
// thread. False (with the reason) when no thread could be started.
bool start_lookup(Connection& c) {
    auto lookup = std::make_shared<NameLookup>();
    const bool proxied = c.proxy_method != 0;
    lookup->server_name = proxied ? c.proxy_host : c.host;
    const bool target_here =
        proxied && c.proxy_dns == 0 && (c.proxy_method == SSH_PROXY_SOCKS4 || c.proxy_method == SSH_PROXY_SOCKS5);
    if (target_here && !is_numeric(c.host)) lookup->target_name = c.host;
    c.lookup = lookup;
    if (is_numeric(lookup->server_name) && lookup->target_name.empty()) {
        in_addr address{};
        inet_aton(lookup->server_name.c_str(), &address);
        lookup->server = address;
        lookup->done = true;
        return true;
    }
    if (!start_counted_thread(run_lookup, lookup)) {
        fail(c, "No thread for the name lookup.");
        return false;
    }
    return true;
}

// Starts the TCP connection to the SSH server (or its proxy) once its
// address is known. False (with the reason) when it cannot be started.
bool start_tcp(Connection& c, in_addr to_address) {
    const bool proxied = c.proxy_method != 0;
    const std::string& to = proxied ? c.proxy_host : c.host;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = to_address;
    address.sin_port = htons(static_cast<std::uint16_t>(proxied ? c.proxy_port : c.port));
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0 || !set_nonblocking(c.fd)) {
        fail(c, "No socket for the SSH connection.");
        return false;
    }
    if (c.number("TCPKeepalives", 0) != 0) {
        const int on = 1;
        setsockopt(c.fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    }
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        fail(c, (proxied ? "The proxy " : "The SSH server ") + to + " refused the connection.");
        return false;
    }
    return true;
}

// Lookup phase: once the names are known, the connection starts. Returns
// without waiting while the lookup still runs.
void finish_lookup(Connection& c) {
    NameLookup& lookup = *c.lookup;
    std::optional<in_addr> server;
    {
        std::lock_guard<std::mutex> lock(lookup.mutex);
        if (!lookup.done) return;
        server = lookup.server;
    }
    if (!server) {
        fail(c, (c.proxy_method != 0 ? "The proxy " : "The SSH server ") + lookup.server_name + " was not found.");
        return;
    }
    if (start_tcp(c, *server)) c.phase = Phase::TcpConnect;
}

// ---- Proxies: the request is written and the reply read a step at a time.

// The Telnet proxy's command: %host, %port, %user, %pass and %% replaced,
// \n, \r, \t and \\ read as escapes. The text only ever goes to the proxy.
std::string telnet_proxy_command(const Connection& c) {
    const char* text = c.value("ProxyTelnetCommand");
    if (!text || !*text) text = "connect %host %port\\n";
    const std::string user = c.value("ProxyUsername") ? c.value("ProxyUsername") : "";
    const std::string pass = c.value("ProxyPassword") ? c.value("ProxyPassword") : "";
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\\' && p[1]) {
            ++p;
            out += *p == 'n' ? '\n' : *p == 'r' ? '\r' : *p == 't' ? '\t' : *p;
        } else if (*p == '%') {
            if (std::strncmp(p, "%host", 5) == 0) { out += c.host; p += 4; }
            else if (std::strncmp(p, "%port", 5) == 0) { out += std::to_string(c.port); p += 4; }
            else if (std::strncmp(p, "%user", 5) == 0) { out += user; p += 4; }
            else if (std::strncmp(p, "%pass", 5) == 0) { out += pass; p += 4; }
            else if (p[1] == '%') { out += '%'; ++p; }
            else out += '%';
        } else {
            out += *p;
        }
    }
    return out;
}

// The SSH server's IPv4 address for a request that carries one: numeric,
// or resolved here when the profile says so; none when the proxy resolves
// the name. False when the name must be resolved here and is not found.
bool proxy_target_address(Connection& c, bool proxy_can_resolve, std::optional<Ipv4Address>* address) {
    in_addr a{};
    if (inet_aton(c.host.c_str(), &a) == 0) {
        if (proxy_can_resolve && c.proxy_dns != 0) {
            address->reset();
            return true;
        }
        // Looked up with the proxy's name, off the caller's thread.
        std::optional<in_addr> found;
        if (c.lookup) {
            std::lock_guard<std::mutex> lock(c.lookup->mutex);
            found = c.lookup->target;
        }
        if (!found) {
            fail(c, "The SSH server " + c.host + " was not found.");
            return false;
        }
        a = *found;
    }
    Ipv4Address bytes{};
    std::memcpy(bytes.data(), &a.s_addr, 4);
    *address = bytes;
    return true;
}

std::string proxy_user(const Connection& c) { return c.value("ProxyUsername") ? c.value("ProxyUsername") : ""; }
std::string proxy_pass(const Connection& c) { return c.value("ProxyPassword") ? c.value("ProxyPassword") : ""; }

// The first request of the proxy method; false (with the reason) when it
// cannot be made.
bool proxy_request(Connection& c) {
    switch (c.proxy_method) {
        case SSH_PROXY_SOCKS4: {  // 4a when the proxy resolves the name
            std::optional<Ipv4Address> address;
            if (!proxy_target_address(c, true, &address)) return false;
            c.proxy_out = Socks4_request(c.host, c.port, proxy_user(c), address);
            return true;
        }
        case SSH_PROXY_SOCKS5:  // the methods first
            c.proxy_out = Socks5_methods(!proxy_user(c).empty());
            return true;
        case SSH_PROXY_HTTP:
            c.proxy_out = Http_connect(c.host, c.port, proxy_user(c), proxy_pass(c));
            return true;
        case SSH_PROXY_TELNET:  // the command, then the SSH server's own bytes
            c.proxy_out = telnet_proxy_command(c);
            return true;
        default:
            fail(c, "Proxy method " + std::to_string(c.proxy_method) + " is not known.");
            return false;
    }
}

// One step of the proxy's conversation: 1 done, 0 waiting, -1 failed.
int proxy_step(Connection& c) {
    if (!c.proxy_out.empty()) {
        const ssize_t n = send(c.fd, c.proxy_out.data(), c.proxy_out.size(), MSG_NOSIGNAL);
        if (n > 0) c.proxy_out.erase(0, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!c.proxy_out.empty()) return 0;
    }
    if (c.proxy_method == SSH_PROXY_TELNET) return 1;
    for (;;) {
        const ProxyReply reply = Examine_proxy_reply(c.proxy_method, c.proxy_stage, c.proxy_in);
        switch (reply.result) {
            case ProxyReply::Need:
                // Replies are short; read no further than the one being
                // waited for, so nothing of the SSH server's is taken.
                while (c.proxy_in.size() < reply.need) {
                    char ch;
                    const ssize_t r = recv(c.fd, &ch, 1, 0);
                    if (r == 1) c.proxy_in += ch;
                    else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
                    else return 0;
                }
                continue;
            case ProxyReply::Invalid:
                return -1;
            case ProxyReply::Refused:
                if (c.proxy_method == SSH_PROXY_SOCKS4)
                    fail(c, "The SOCKS 4 proxy refused the connection to " + c.host + ".");
                else if (c.proxy_method == SSH_PROXY_HTTP)
                    fail(c, "The HTTP proxy refused the connection to " + c.host + ": " + reply.status);
                else if (c.proxy_stage == SOCKS5_STAGE_LOGIN)
                    fail(c, "The SOCKS 5 proxy refused the proxy user name or password.");
                else
                    fail(c, "The SOCKS 5 proxy refused the connection to " + c.host + ".");
                return -1;
            case ProxyReply::Done:
                break;
        }
        if (c.proxy_method != SSH_PROXY_SOCKS5 || c.proxy_stage == SOCKS5_STAGE_CONNECT) return 1;
        c.proxy_in.clear();
        if (c.proxy_stage == SOCKS5_STAGE_METHOD && reply.method == 2) {
            c.proxy_out = Socks5_login(proxy_user(c), proxy_pass(c));
            c.proxy_stage = SOCKS5_STAGE_LOGIN;
        } else if (c.proxy_stage == SOCKS5_STAGE_LOGIN || reply.method == 0) {
            std::optional<Ipv4Address> address;
            if (!proxy_target_address(c, true, &address)) return -1;
            c.proxy_out = Socks5_connect(c.host, c.port, address);
            c.proxy_stage = SOCKS5_STAGE_CONNECT;
        } else {
            fail(c, "The SOCKS 5 proxy offers no login method we can use.");
            return -1;
        }
        return proxy_step(c);
    }
}

// Creates the known-hosts file 0600 when it is missing, so that the check
// reads an empty list and an answer of Yes appends to a private file.
void ensure_known_hosts_file(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
}

bool make_session(Connection& c) {
    c.session = ssh_new();
    if (!c.session) {
        fail(c, "Out of memory for the SSH session.");
        return false;
    }
    // Neither the user's nor the system's configuration: it could name a
    // proxy command, which would run profile text through a shell.
    bool no = false;
    ssh_options_set(c.session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(c.session, SSH_OPTIONS_HOST, c.host.c_str());
    unsigned int port = c.port;
    ssh_options_set(c.session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(c.session, SSH_OPTIONS_USER, c.user.c_str());
    ensure_known_hosts_file(c.known_hosts);
    ssh_options_set(c.session, SSH_OPTIONS_KNOWNHOSTS, c.known_hosts.c_str());
    ssh_options_set(c.session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, c.known_hosts.c_str());
    ssh_options_set(c.session, SSH_OPTIONS_COMPRESSION, c.number("Compression", 0) ? "yes" : "no");
    const long minutes = c.number("RekeyTime", 60);
    if (minutes > 0) {
        std::uint32_t seconds = static_cast<std::uint32_t>(std::min(minutes, 65535L) * 60);
        ssh_options_set(c.session, SSH_OPTIONS_REKEY_TIME, &seconds);
    }
    if (std::uint64_t bytes = parse_byte_count(c.value("RekeyBytes")); bytes > 0)
        ssh_options_set(c.session, SSH_OPTIONS_REKEY_DATA, &bytes);
    socket_t fd = c.fd;
    ssh_options_set(c.session, SSH_OPTIONS_FD, &fd);
    ssh_set_blocking(c.session, 0);
    return true;
}

std::string fingerprint_of(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0) return "";
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    std::string out = text ? text : "";
    ssh_string_free_char(text);
    return out;
}

// True to go on with this server.
bool check_host_key(Connection& c) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(c.session, &key) != SSH_OK || !key) {
        fail(c, "The SSH server offered no host key.");
        return false;
    }
    const std::string type = ssh_key_type_to_char(ssh_key_type(key)) ? ssh_key_type_to_char(ssh_key_type(key)) : "?";
    const std::string fingerprint = fingerprint_of(key);
    ssh_key_free(key);
    const std::string where = c.host + " port " + std::to_string(c.port);
    switch (ssh_session_is_known_server(c.session)) {
        case SSH_KNOWN_HOSTS_OK:
            log_line(1, "SSH host key of %s matches the known-hosts file", where.c_str());
            return true;
        case SSH_KNOWN_HOSTS_CHANGED:
        case SSH_KNOWN_HOSTS_OTHER:
            fail(c, "The SSH host key of " + where + " does not match the key stored for it in " + c.known_hosts +
                        ".\nThe server now offers a " + type + " key, " + fingerprint +
                        ".\nThe connection is refused. If the server's key was changed on purpose, your "
                        "administrator must update that file.");
            return false;
        case SSH_KNOWN_HOSTS_UNKNOWN:
        case SSH_KNOWN_HOSTS_NOT_FOUND: {
            const std::string question = "The SSH server " + where + " is not known.\n\nKey type: " + type +
                                         "\nFingerprint: " + fingerprint +
                                         "\n\nTrust this server and store its key?";
            if (box(c, question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
                fail(c, "The SSH server " + where + " was not trusted.", false);
                return false;
            }
            if (ssh_session_update_known_hosts(c.session) != SSH_OK) {
                fail(c, "The host key could not be stored in " + c.known_hosts + ".");
                return false;
            }
            chmod(c.known_hosts.c_str(), 0600);
            log_line(1, "SSH host key of %s stored (%s %s)", where.c_str(), type.c_str(), fingerprint.c_str());
            return true;
        }
        case SSH_KNOWN_HOSTS_ERROR:
        default:
            fail(c, "The known-hosts file " + c.known_hosts + " could not be read.");
            return false;
    }
}

// The passphrase callback of a first read: notes that the key needs one
// and refuses, so that no key derivation runs on the caller's thread.
int note_passphrase_needed(const char*, char*, size_t, int, int, void* userdata) {
    *static_cast<bool*>(userdata) = true;
    return -1;
}

void run_key_import(std::shared_ptr<KeyImport> import) {
    pthread_setname_np(pthread_self(), "ssh key");
    ssh_key key = nullptr;
    std::string text, passphrase;
    {
        std::lock_guard<std::mutex> lock(import->mutex);
        text.swap(import->text);
        passphrase.swap(import->passphrase);
    }
    if (ssh_pki_import_privkey_base64(text.c_str(), passphrase.c_str(), nullptr, nullptr, &key) != SSH_OK)
        key = nullptr;
    wipe(text);
    wipe(passphrase);
    {
        std::lock_guard<std::mutex> lock(import->mutex);
        import->key = key;
        import->done = true;
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(import->wake[1], &byte, 1);
    import.reset();
    thread_ended();
}

// Asks for the key's passphrase and starts its import on a thread. The text
// and the answer are cleared here or by the thread. False (with the reason)
// when it cannot start.
bool start_key_import(Connection& c, std::string& text) {
    char answer[ANSWER_SIZE] = {};
    const std::string prompt = "Passphrase for SSH key " + std::to_string(c.key_id) + ":";
    const int r = c.passphrase_prompt(answer, ANSWER_SIZE, prompt.c_str());
    answer[ANSWER_SIZE - 1] = '\0';
    auto import = std::make_shared<KeyImport>();
    import->text.swap(text);
    import->passphrase = answer;
    explicit_bzero(answer, sizeof answer);
    if (r != 1) {
        fail(c, "The passphrase of the SSH private key was not given.");
        return false;
    }
    if (!start_counted_thread(run_key_import, import)) {
        fail(c, "No thread for the SSH private key.");
        return false;
    }
    c.key_import = std::move(import);
    return true;
}

// The private key of the settings' key id, read from the credential file,
// into c.key. False while an encrypted key is still being read, and (with
// the reason) when it cannot be read. Only one passphrase is asked per key:
// a wrong answer ends the connection.
bool load_private_key(Connection& c) {
    if (c.key_import) {
        KeyImport& import = *c.key_import;
        {
            std::lock_guard<std::mutex> lock(import.mutex);
            if (!import.done) return false;
            c.key = import.key;
            import.key = nullptr;
        }
        c.key_import.reset();
        if (!c.key) fail(c, "The passphrase of the SSH private key is wrong.");
        return c.key != nullptr;
    }
    std::string text;
    if (Read_ssh_credential_file(c.credential_file, c.key_id, &text) <= 0) {
        fail(c, "The SSH private key " + std::to_string(c.key_id) + " is not in the credential file.");
        return false;
    }
    // A key without a passphrase is read at once; one with a passphrase only
    // says so here, before any key derivation.
    bool needs_passphrase = false;
    ssh_key key = nullptr;
    const int r = ssh_pki_import_privkey_base64(text.c_str(), nullptr, note_passphrase_needed, &needs_passphrase, &key);
    if (r == SSH_OK && key) {
        wipe(text);
        c.key = key;
        return true;
    }
    if (!needs_passphrase || !c.passphrase_prompt) {
        wipe(text);
        fail(c, "The SSH private key could not be read.");
        return false;
    }
    start_key_import(c, text);  // the key is in c.key only once the thread is done
    wipe(text);
    return false;
}

bool ask_password(Connection& c) {
    if (!c.passphrase_prompt) return false;
    char answer[ANSWER_SIZE] = {};
    const std::string prompt = "Password for " + c.user + "@" + c.host + ":";
    const int r = c.passphrase_prompt(answer, ANSWER_SIZE, prompt.c_str());
    answer[ANSWER_SIZE - 1] = '\0';
    if (r == 1) c.password = answer;
    explicit_bzero(answer, sizeof answer);
    return r == 1;
}

// One step of authentication; false while waiting or failed.
bool authenticate(Connection& c) {
    for (;;) {
        int r = SSH_AUTH_ERROR;
        switch (c.auth) {
            case AuthStep::None:
                r = ssh_userauth_none(c.session, nullptr);
                if (r == SSH_AUTH_AGAIN) return false;
                if (r == SSH_AUTH_SUCCESS) return true;
                if (r == SSH_AUTH_ERROR) {
                    fail(c, "SSH authentication failed: " + libssh_error(c));
                    return false;
                }
                c.methods = ssh_userauth_list(c.session, nullptr);
                break;
            case AuthStep::PublicKey:
                if (!c.key && !load_private_key(c)) return false;
                r = ssh_userauth_publickey(c.session, nullptr, c.key);
                if (r == SSH_AUTH_AGAIN) return false;
                ssh_key_free(c.key);
                c.key = nullptr;
                c.tried_key = true;
                if (r == SSH_AUTH_SUCCESS) return true;
                break;
            case AuthStep::Password:
                r = ssh_userauth_password(c.session, nullptr, c.password.c_str());
                if (r == SSH_AUTH_AGAIN) return false;
                if (r == SSH_AUTH_SUCCESS) return true;
                break;
            case AuthStep::Interactive:
                r = ssh_userauth_kbdint(c.session, nullptr, nullptr);
                if (r == SSH_AUTH_AGAIN) return false;
                if (r == SSH_AUTH_SUCCESS) return true;
                if (r == SSH_AUTH_INFO) {
                    const int prompts = ssh_userauth_kbdint_getnprompts(c.session);
                    for (int i = 0; i < prompts; ++i) {
                        char echo = 0;
                        ssh_userauth_kbdint_getprompt(c.session, static_cast<unsigned>(i), &echo);
                        ssh_userauth_kbdint_setanswer(c.session, static_cast<unsigned>(i),
                                                      echo ? c.user.c_str() : c.password.c_str());
                    }
                    continue;
                }
                break;
        }
        if (r == SSH_AUTH_ERROR) {
            fail(c, "SSH authentication failed: " + libssh_error(c));
            return false;
        }
        // Denied or partial: the next method we may use.
        if (c.key_id != 0 && !c.tried_key && (c.methods & SSH_AUTH_METHOD_PUBLICKEY)) {
            c.auth = AuthStep::PublicKey;
            continue;
        }
        if (!c.tried_password && (c.methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE))) {
            c.tried_password = true;
            if (c.password.empty() && !ask_password(c)) {
                fail(c, "No SSH password was given.");
                return false;
            }
            if (c.methods & SSH_AUTH_METHOD_PASSWORD) {
                c.auth = AuthStep::Password;
                continue;
            }
        }
        if (!c.tried_interactive && c.number("AuthKI", 1) != 0 && !c.password.empty() &&
            (c.methods & SSH_AUTH_METHOD_INTERACTIVE)) {
            c.tried_interactive = true;
            c.auth = AuthStep::Interactive;
            continue;
        }
        fail(c, "The SSH server did not accept the login of " + c.user + ".");
        return false;
    }
}

bool open_listener(Connection& c) {
    c.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.listener < 0) {
        fail(c, "No socket for the SSH tunnel.");
        return false;
    }
    const int on = 1;
    setsockopt(c.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(c.local_port));
    if (bind(c.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(c.listener, 8) != 0 ||
        !set_nonblocking(c.listener)) {
        fail(c, "The local port " + std::to_string(c.local_port) + " of the SSH tunnel is in use.");
        return false;
    }
    return true;
}

// One step of opening the channel; true when it is ready.
bool open_channel(Connection& c) {
    if (c.tunnel) {
        // The channel is opened when the program connects to the listener.
        if (c.listener < 0 && !open_listener(c)) return false;
        return true;
    }
    if (!c.channel) c.channel = ssh_channel_new(c.session);
    if (!c.channel) {
        fail(c, "No SSH channel: " + libssh_error(c));
        return false;
    }
    int r = SSH_OK;
    switch (c.channel_step) {
        case 0:
            r = ssh_channel_open_session(c.channel);
            break;
        case 1:
            r = ssh_channel_request_pty_size(c.channel, c.terminal_type.c_str(), c.columns, c.rows);
            break;
        case 2:
            r = ssh_channel_request_shell(c.channel);
            break;
        default:
            return true;
    }
    if (r == SSH_AGAIN) return false;
    if (r != SSH_OK) {
        fail(c, "The SSH server refused the session: " + libssh_error(c));
        return false;
    }
    ++c.channel_step;
    return c.channel_step > 2;
}

// Whether the connection accepted on `listener` comes from a socket of this
// process (the program's own connection to its tunnel): one of our
// descriptors is a socket bound to the peer's address and connected to the
// listener. Any other local user could have connected first.
bool peer_is_this_process(int accepted, int listener) {
    sockaddr_in peer{}, listening{};
    socklen_t length = sizeof peer;
    if (getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
        return false;
    length = sizeof listening;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&listening), &length) != 0) return false;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return false;
    bool found = false;
    while (dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (!end || *end != '\0' || end == entry->d_name || fd == accepted || fd == listener || fd == dirfd(folder))
            continue;
        struct stat info {};
        if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        sockaddr_in local{}, remote{};
        socklen_t local_length = sizeof local, remote_length = sizeof remote;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
            local.sin_family != AF_INET || local.sin_port != peer.sin_port || local.sin_addr.s_addr != peer.sin_addr.s_addr)
            continue;
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&remote), &remote_length) != 0 ||
            remote.sin_port != listening.sin_port)
            continue;
        found = true;
        break;
    }
    closedir(folder);
    return found;
}

// Moves bytes between the channel and the local connection (tunnel form).
void forward(Connection& c) {
    if (c.listener >= 0 && c.client < 0) {
        const int s = accept4(c.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (s < 0) return;
        if (!peer_is_this_process(s, c.listener)) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length);
            char text[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            log_line(3, "SSH tunnel: connection to local port %u from %s:%u refused: not this program's own",
                     c.local_port, text, static_cast<unsigned>(ntohs(peer.sin_port)));
            close(s);
            return;  // the listener stays for the program's own connection
        }
        c.client = s;
        close(c.listener);  // one connection only
        c.listener = -1;
        c.channel = ssh_channel_new(c.session);
        c.channel_step = 0;
    }
    if (c.client < 0 || !c.channel) return;
    if (c.channel_step == 0) {
        const int r = ssh_channel_open_forward(c.channel, c.target_host.c_str(), static_cast<int>(c.target_port),
                                               "127.0.0.1", static_cast<int>(c.local_port));
        if (r == SSH_AGAIN) return;
        if (r != SSH_OK) {
            log_line(3, "SSH tunnel to %s:%u refused: %s", c.target_host.c_str(), c.target_port,
                     libssh_error(c).c_str());
            c.closed = true;
            return;
        }
        c.channel_step = 1;
    }
    char buffer[16384];
    // From the local connection into the channel.
    if (c.to_channel.size() < PENDING_LIMIT) {
        const ssize_t n = recv(c.client, buffer, sizeof buffer, 0);
        if (n > 0) c.to_channel.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0) c.closed = true;
    }
    // From the channel to the local connection.
    if (c.to_client.size() < PENDING_LIMIT) {
        const int n = ssh_channel_read_nonblocking(c.channel, buffer, sizeof buffer, 0);
        if (n > 0) c.to_client.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 || ssh_channel_is_eof(c.channel)) c.closed = c.closed || c.to_client.empty();
    }
    if (!c.to_client.empty()) {
        const ssize_t n = send(c.client, c.to_client.data(), c.to_client.size(), MSG_NOSIGNAL);
        if (n > 0) c.to_client.erase(0, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) c.closed = true;
    }
}

// Writes what waits for the channel, as far as its window allows.
void flush_channel(Connection& c) {
    if (!c.channel || c.to_channel.empty() || (c.tunnel && c.channel_step == 0)) return;
    const int n = ssh_channel_write(c.channel, c.to_channel.data(), static_cast<std::uint32_t>(c.to_channel.size()));
    if (n > 0) c.to_channel.erase(0, static_cast<std::size_t>(n));
    else if (n == SSH_ERROR) c.closed = true;
}

// Advances the connection as far as it goes without waiting; with `wait_ms`
// it may wait that long once for the socket.
void step(Connection& c, int wait_ms) {
    for (int round = 0; round < 2; ++round) {
        if (c.phase == Phase::Lookup) finish_lookup(c);
        if (c.phase == Phase::TcpConnect) {
            pollfd p{c.fd, POLLOUT, 0};
            if (poll(&p, 1, 0) > 0) {
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0) {
                    fail(c, "The SSH server " + c.host + " could not be reached: " + std::strerror(error));
                    return;
                }
                if (c.proxy_method != 0) {
                    if (!proxy_request(c)) return;
                    c.phase = Phase::Proxy;
                } else {
                    if (!make_session(c)) return;
                    c.phase = Phase::KeyExchange;
                }
            }
        }
        if (c.phase == Phase::Proxy) {
            const int r = proxy_step(c);
            if (r < 0) {
                fail(c, "The proxy " + c.proxy_host + " did not connect to the SSH server.");
                return;
            }
            if (r == 1) {
                wipe(c.proxy_in);
                if (!make_session(c)) return;
                c.phase = Phase::KeyExchange;
            }
        }
        if (c.phase == Phase::KeyExchange) {
            const int r = ssh_connect(c.session);
            if (r == SSH_OK) {
                c.phase = Phase::HostKey;
            } else if (r == SSH_ERROR) {
                fail(c, "The SSH connection to " + c.host + " failed: " + libssh_error(c));
                return;
            }
        }
        if (c.phase == Phase::HostKey) {
            if (!check_host_key(c)) return;
            say(c, "Authenticating as " + c.user);
            c.phase = Phase::Auth;
        }
        if (c.phase == Phase::Auth && authenticate(c)) c.phase = Phase::Channel;
        if (c.phase == Phase::Channel && open_channel(c)) {
            if (c.tunnel) {
                say(c, "Listening on 127.0.0.1:" + std::to_string(c.local_port));
                say(c, SSH_MARKER_CONNECTED);
            }
            log_line(1, "SSH %s to %s:%u ready", c.tunnel ? "tunnel" : "session", c.host.c_str(), c.port);
            c.phase = Phase::Ready;
            wipe(c.password);
        }
        if (c.phase == Phase::Ready) {
            if (c.tunnel) forward(c);
            flush_channel(c);
        }
        if (c.phase == Phase::Failed || wait_ms <= 0 || round == 1) return;
        std::vector<pollfd> fds;
        short events = POLLIN;
        if (c.phase == Phase::TcpConnect || (c.phase == Phase::Proxy && !c.proxy_out.empty())) events = POLLOUT;
        else if (c.session && (ssh_get_poll_flags(c.session) & SSH_WRITE_PENDING)) events |= POLLOUT;
        if (c.phase == Phase::Lookup) fds.push_back({c.lookup->wake[0], POLLIN, 0});
        else fds.push_back({c.fd, events, 0});
        if (c.key_import) fds.push_back({c.key_import->wake[0], POLLIN, 0});
        if (c.listener >= 0) fds.push_back({c.listener, POLLIN, 0});
        if (c.client >= 0) fds.push_back({c.client, POLLIN, 0});
        poll(fds.data(), fds.size(), wait_ms);
    }
}

// Reads the block into the connection; false (with the reason shown) for
// settings this module cannot honour.
bool read_settings(Connection& c, const char* block) {
    const char* p = block;
    // The block ends with an empty key; a block is never longer than this.
    constexpr std::size_t BLOCK_LIMIT = 64 * 1024;
    const char* end = block + BLOCK_LIMIT;
    while (p < end && *p) {
        const std::size_t key_length = strnlen(p, static_cast<std::size_t>(end - p));
        const char* value = p + key_length + 1;
        if (value >= end) break;
        const std::size_t value_length = strnlen(value, static_cast<std::size_t>(end - value));
        c.settings.emplace_back(std::string(p, key_length), std::string(value, value_length));
        p = value + value_length + 1;
    }
    c.host = c.value("HostName") ? c.value("HostName") : "";
    c.port = static_cast<unsigned>(c.number("Port", 22));
    c.user = c.value("UserName") ? c.value("UserName") : "";
    c.password = c.value("Password") ? c.value("Password") : "";
    c.terminal_type = c.value("TerminalType") ? c.value("TerminalType") : "vt100";
    // The session's screen size; anything outside a screen's range gives the default.
    const long columns = c.number(SSH_KEY_TERMINAL_COLUMNS, 0);
    const long rows = c.number(SSH_KEY_TERMINAL_ROWS, 0);
    c.columns = columns >= 1 && columns <= 255 ? static_cast<int>(columns) : PTY_COLUMNS;
    c.rows = rows >= 1 && rows <= 255 ? static_cast<int>(rows) : PTY_ROWS;
    c.known_hosts = c.value(SSH_KEY_KNOWN_HOSTS_FILE) ? c.value(SSH_KEY_KNOWN_HOSTS_FILE) : "";
    c.credential_file = c.value(SSH_KEY_CREDENTIAL_FILE) ? c.value(SSH_KEY_CREDENTIAL_FILE) : "";
    c.key_id = static_cast<int>(c.number("PrivateKeyID", 0));
    c.tunnel = c.value("PortForwardings") != nullptr;
    // Settings values are not logged: they include passwords.
    if (c.host.empty() || c.port == 0 || c.port > 65535) {
        fail(c, "The SSH settings name no server.");
        return false;
    }
    if (c.known_hosts.empty() || c.known_hosts[0] != '/') {
        fail(c, "No known-hosts file for the SSH connection.");
        return false;
    }
    if (c.any_value("SshProt", "1")) {
        fail(c, "SSH protocol version 1 is not supported. Use an SSH-2 key and protocol setting.");
        return false;
    }
    if (c.number("AuthTIS", 0) != 0) {
        fail(c, "TIS authentication is not supported by this SSH module. Turn it off in the SSH settings.");
        return false;
    }
    c.proxy_method = static_cast<int>(c.number("ProxyMethod", 0));
    if (c.proxy_method < 0 || c.proxy_method > 4) {
        fail(c, "Proxy method " + std::to_string(c.proxy_method) + " is not known.");
        return false;
    }
    if (c.proxy_method != 0) {
        c.proxy_host = c.value("ProxyHost") ? c.value("ProxyHost") : "";
        c.proxy_port = static_cast<unsigned>(c.number("ProxyPort", 0));
        c.proxy_dns = static_cast<int>(c.number("ProxyDNS", 1));
        if (c.proxy_host.empty() || c.proxy_port == 0 || c.proxy_port > 65535) {
            fail(c, "The SSH settings name no proxy host and port.");
            return false;
        }
    }
    if (!g_bug_values_logged) {
        for (const auto& [key, value] : c.settings)
            if (strncasecmp(key.c_str(), "Bug", 3) == 0 && value != "0") {
                log_line(2, "SSH setting %s has no counterpart in this module; ignored", key.c_str());
                g_bug_values_logged = true;
            }
    }
    if (c.tunnel && !parse_forwarding(c.value("PortForwardings"), c)) {
        fail(c, "The SSH tunnel's forwarding is not understood.");
        return false;
    }
    if (c.user.empty()) {
        char answer[ANSWER_SIZE] = {};
        if (!c.user_name_prompt || c.user_name_prompt(answer, ANSWER_SIZE, nullptr) != 1 || !answer[0]) {
            fail(c, "No SSH user name was given.");
            return false;
        }
        answer[ANSWER_SIZE - 1] = '\0';
        c.user = answer;
    }
    return true;
}

void destroy(Connection* c) {
    if (!c) return;
    if (c->channel) {
        ssh_channel_close(c->channel);
        ssh_channel_free(c->channel);
    }
    if (c->session) {
        ssh_disconnect(c->session);
        ssh_free(c->session);
    }
    if (c->key) ssh_key_free(c->key);
    if (c->fd >= 0) close(c->fd);
    if (c->listener >= 0) close(c->listener);
    if (c->client >= 0) close(c->client);
    for (auto& [k, v] : c->settings) {
        wipe(k);
        wipe(v);
    }
    wipe(c->password);
    wipe(c->to_channel);
    wipe(c->proxy_out);
    wipe(c->proxy_in);
    wipe(c->to_client);
    delete c;
}

}  // namespace

// ---- Module identity

TUNVEX_EXPORT DWORD GetTelnetExtensionType() { return 7; }

TUNVEX_EXPORT std::intptr_t GetExtensionInfo(std::intptr_t) {
    // The library's version text, for the About box and the logs.
    return reinterpret_cast<std::intptr_t>(ssh_version(0));
}

TUNVEX_EXPORT BOOL UnloadWhenDone() { return 1; }

TUNVEX_EXPORT void QVLoggerDLLInit(void*, LogWriteFunction, LogLineFunction log, LogTraceFunction,
                                   LogHexDumpFunction) {
    g_log_line = log;
}

// ---- The SSH entry points

TUNVEX_EXPORT int SSH_Initialize() {
    if (!g_initialized) g_initialized = ssh_init() == 0 ? 1 : 0;
    return g_initialized;
}

TUNVEX_EXPORT void SSH_Shutdown() {
    // A lookup or key import still running would run on in code about to be
    // unloaded: every thread is joined, whether it said it ended or not.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_threads_mutex);
        threads.swap(g_threads);
        g_threads_ended.clear();
    }
    for (std::thread& thread : threads) thread.join();
    if (g_initialized) ssh_finalize();
    g_initialized = 0;
}

TUNVEX_EXPORT void* SSH_OpenConnection(void*, const char* settings, SshMessageBoxFn message_box,
                                       SshPromptFn user_name, void*, SshPromptFn passphrase, void*) {
    if (!g_initialized || !settings) return nullptr;
    auto* c = new (std::nothrow) Connection();
    if (!c) return nullptr;
    c->message_box = message_box;
    c->user_name_prompt = user_name;
    c->passphrase_prompt = passphrase;
    if (!read_settings(*c, settings) || !start_lookup(*c)) {
        destroy(c);
        return nullptr;
    }
    finish_lookup(*c);  // a numeric address connects at once
    if (c->phase == Phase::Failed) {
        destroy(c);
        return nullptr;
    }
    say(*c, "Connecting to " + c->host + ":" + std::to_string(c->port));
    return c;
}

TUNVEX_EXPORT int SSH_TestConnection(void* handle) {
    auto* c = static_cast<Connection*>(handle);
    if (!c) return SSH_MODULE_ERROR;
    // A tunnel that failed still has its console to be read.
    if (c->phase == Phase::Failed && !(c->tunnel && !c->console.empty())) return SSH_MODULE_ERROR;
    if (c->phase == Phase::Ready && c->closed) return SSH_MODULE_CLOSED;
    return SSH_MODULE_OK;
}

TUNVEX_EXPORT void SSH_CloseConnection(void* handle) { destroy(static_cast<Connection*>(handle)); }

TUNVEX_EXPORT void SSH_ServiceConnection(void* handle) {
    if (auto* c = static_cast<Connection*>(handle)) step(*c, 0);
}

TUNVEX_EXPORT int SSH_SendData(void* handle, const void* data, int length) {
    auto* c = static_cast<Connection*>(handle);
    if (!c || !data || length < 0) return SSH_MODULE_ERROR;
    if (c->phase == Phase::Failed) return SSH_MODULE_ERROR;
    if (c->tunnel) return SSH_MODULE_ERROR;  // the tunnel's data goes through the local port
    if (c->to_channel.size() + static_cast<std::size_t>(length) > PENDING_LIMIT) return SSH_MODULE_ERROR;
    c->to_channel.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
    step(*c, 0);
    return c->phase == Phase::Failed ? SSH_MODULE_ERROR : SSH_MODULE_OK;
}

TUNVEX_EXPORT int SSH_ReceiveData(void* handle, void* buffer, int size, int* received) {
    auto* c = static_cast<Connection*>(handle);
    if (received) *received = 0;
    if (!c || !buffer || size <= 0 || !received) return SSH_MODULE_ERROR;
    if (c->tunnel) {
        // The console until the tunnel is ready; then only the traffic moves.
        step(*c, c->phase == Phase::Ready ? 0 : POLL_SLICE_MS);
        if (!c->console.empty()) {
            const std::size_t n = std::min(c->console.size(), static_cast<std::size_t>(size));
            std::memcpy(buffer, c->console.data(), n);
            c->console.erase(0, n);
            *received = static_cast<int>(n);
            return SSH_MODULE_OK;
        }
        if (c->phase == Phase::Failed) return SSH_MODULE_ERROR;
        return c->phase == Phase::Ready && c->closed ? SSH_MODULE_CLOSED : SSH_MODULE_OK;
    }
    step(*c, c->phase == Phase::Ready ? 0 : POLL_SLICE_MS);
    if (c->phase == Phase::Failed) return SSH_MODULE_ERROR;
    if (c->phase != Phase::Ready) return SSH_MODULE_OK;
    const int n = ssh_channel_read_nonblocking(c->channel, buffer, static_cast<std::uint32_t>(size), 0);
    if (n > 0) {
        *received = n;
        return SSH_MODULE_OK;
    }
    if (n == SSH_ERROR || ssh_channel_is_eof(c->channel) || ssh_channel_is_closed(c->channel)) {
        c->closed = true;
        return SSH_MODULE_CLOSED;
    }
    return SSH_MODULE_OK;
}

// libssh draws on the crypto library's own random generator, which needs
// no entropy from the program.
TUNVEX_EXPORT void SSH_AddRandomData(const void*, int) {}

TUNVEX_EXPORT void SSH_AddRandomEvent(UINT, std::uintptr_t, std::intptr_t) {}
