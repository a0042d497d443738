// Console side of the session-monitor channel (see monitor_client.h). A tool
// and test helper: plain POSIX sockets, loopback in every test.
#include "sm_console/monitor_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Little-endian whatever the host's byte order: 0x12345678 goes out as 78 56 34 12.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// Inverse of put_u32; the caller makes sure four bytes are there. The top byte is widened to
// unsigned first, since shifting a byte of 0x80 or more by 24 would run into the sign bit of an
// int.
std::uint32_t get_u32(const std::uint8_t* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (std::uint32_t(at[3]) << 24);
}

// Frames above this are refused by the client as well (a broken device).
constexpr std::uint32_t CLIENT_BODY_LIMIT = 16 * 1024 * 1024;

}  // namespace

MonitorClient::~MonitorClient() { Close(); }

// Starts over on a fresh socket, dropping any connection still open. Both addresses are parsed
// before the socket is made, so a bad one leaves nothing to close.
bool MonitorClient::Connect(const std::string& address, std::uint16_t port, const std::string& source) {
    Close();
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
        error_ = "not an IPv4 address: " + address;
        return false;
    }
    // Kept for StartTls, which matches the device's certificate against it.
    address_ = address;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (!source.empty() && inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1) {
        error_ = "not an IPv4 address: " + source;
        return false;
    }
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port in `from` stays zero, so the system picks a free local port and only the address is
    // fixed.
    if (socket_ >= 0 && !source.empty() && ::bind(socket_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        error_ = std::string("bind: ") + std::strerror(errno);
        Close();
        return false;
    }
    // Still a blocking connect: the socket turns non-blocking only further down, once the
    // connection stands.
    if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        error_ = std::string("connect: ") + std::strerror(errno);
        Close();
        return false;
    }
    // Frames are small and each waits for an answer, so they are sent at once instead of being
    // held back to be joined with later ones.
    int one = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
    // Close leaves the flags and both queues as they were, so what the last connection left is
    // cleared here. A stale encrypted_ would cipher the first plain frame of the new connection.
    peer_closed_ = false;
    write_failed_ = false;
    encrypted_ = false;
    in_.clear();
    kept_.clear();
    return true;
}

// Can be called again at no cost, as each handle is reset once released. SSL_free does not close a
// descriptor given by SSL_set_fd, so the socket is closed here by itself.
void MonitorClient::Close() {
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    if (ssl_ctx_) SSL_CTX_free(ssl_ctx_);
    ssl_ctx_ = nullptr;
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

// Sends all the bytes or fails, waiting up to 5 seconds each time the socket takes no more. With
// both layers up, the RC4 cipher is applied first and TLS wraps the result.
bool MonitorClient::write_all(const std::uint8_t* data, std::size_t length) {
    // A copy, because the cipher works in place and the caller's bytes are const. It is enciphered
    // once, before the loop: RC4 moves on with every byte, so a retry after a partial send must go
    // on with the same ciphertext and not cipher it again.
    std::vector<std::uint8_t> bytes(data, data + length);
    if (encrypted_) Rc4Crypt(&send_cipher_, bytes.data(), int(bytes.size()));
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (ssl_) {
            const int n = SSL_write(ssl_, bytes.data() + sent, int(bytes.size() - sent));
            if (n > 0) {
                sent += std::size_t(n);
                continue;
            }
            const int e = SSL_get_error(ssl_, n);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                error_ = "SSL write failed";
                return false;
            }
            // TLS may have to read before it can write, so the wait follows what SSL asked for and
            // not always POLLOUT.
            pollfd p{socket_, short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            if (::poll(&p, 1, 5000) <= 0) {
                error_ = "send timed out";
                return false;
            }
            continue;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the process.
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{socket_, POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0) {
                error_ = "send timed out";
                return false;
            }
            continue;
        }
        error_ = std::string("send: ") + std::strerror(errno);
        write_failed_ = true;
        return false;
    }
    return true;
}

// The header is four 32-bit words: its own size (16), type, session and body length. A frame of
// type 2 for session 0 with one 32-bit value is thus 20 bytes, with 4 in the last header word.
bool MonitorClient::Send(std::uint32_t type, std::uint32_t session, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> frame;
    put_u32(frame, 16);
    put_u32(frame, type);
    put_u32(frame, session);
    put_u32(frame, std::uint32_t(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return SendRaw(frame);
}

bool MonitorClient::SendU32(std::uint32_t type, std::uint32_t session, std::uint32_t value) {
    std::vector<std::uint8_t> body;
    put_u32(body, value);
    return Send(type, session, body);
}

bool MonitorClient::SendRaw(const std::vector<std::uint8_t>& bytes) {
    if (socket_ < 0) return false;
    return write_all(bytes.data(), bytes.size());
}

// Moves everything the socket has into in_, deciphered, and returns without waiting. Bytes are
// deciphered once, in order of arrival, which keeps receive_cipher_ in step with the device.
void MonitorClient::read_available() {
    if (socket_ < 0) return;
    std::uint8_t buffer[65536];
    // Read until SSL wants more: it may hold decrypted bytes that a poll on the socket would not
    // report, and Wait would then sleep on data already here.
    while (ssl_) {
        const int n = SSL_read(ssl_, buffer, int(sizeof buffer));
        if (n > 0) {
            if (encrypted_) Rc4Crypt(&receive_cipher_, buffer, n);
            in_.insert(in_.end(), buffer, buffer + n);
            continue;
        }
        const int e = SSL_get_error(ssl_, n);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) peer_closed_ = true;
        return;
    }
    for (;;) {
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
        if (n > 0) {
            if (encrypted_) Rc4Crypt(&receive_cipher_, buffer, int(n));
            in_.insert(in_.end(), buffer, buffer + n);
            continue;
        }
        // Zero is an orderly close by the device. An empty socket or an interrupted call is no
        // close, and the next call simply tries again.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) peer_closed_ = true;
        return;
    }
}

// Frames set aside by Expect come first, before the socket is read, so the order of arrival holds.
// Frames already in can still be fetched after the device has closed.
bool MonitorClient::Receive(MonitorFrame* frame) {
    if (!kept_.empty()) {
        *frame = std::move(kept_.front());
        kept_.pop_front();
        return true;
    }
    read_available();
    if (in_.size() < 16) return false;
    const std::uint32_t length = get_u32(&in_[12]);
    // Checked before waiting for the body, so a senseless length does not make in_ grow without
    // end. Marking the connection closed also ends the loops that watch peer_closed_.
    if (length > CLIENT_BODY_LIMIT) {
        error_ = "device sent an oversize frame";
        peer_closed_ = true;
        return false;
    }
    // An incomplete frame stays in in_ for a later call: with a length of 5 the frame needs 21
    // bytes, and 20 are not enough.
    if (in_.size() < 16 + std::size_t(length)) return false;
    frame->header_size = get_u32(&in_[0]);
    frame->type = get_u32(&in_[4]);
    frame->session = get_u32(&in_[8]);
    frame->body.assign(in_.begin() + 16, in_.begin() + 16 + length);
    in_.erase(in_.begin(), in_.begin() + 16 + length);
    return true;
}

bool MonitorClient::Wait(int timeout_ms) {
    if (socket_ < 0) return false;
    pollfd p{socket_, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

// Each round runs the step, takes in all complete frames, then waits. The defaults give about 4
// seconds of silence (200 waits of 20 ms); traffic ends a wait early and so shortens that.
bool MonitorClient::Expect(std::uint32_t type, MonitorFrame* frame, const std::function<void()>& step, int rounds,
                           int wait_ms) {
    std::deque<MonitorFrame> others;
    bool found = false;
    for (int i = 0; i < rounds && !found; ++i) {
        if (step) step();
        MonitorFrame f;
        while (Receive(&f)) {
            if (f.type == type) {
                *frame = std::move(f);
                found = true;
                // Stops at the first match and leaves later bytes unparsed in in_. KeyExchange and
                // StartTls need this, as what follows their answer may be in another form.
                break;
            }
            if (f.type == SM_KEEP_ALIVE) Send(SM_KEEP_ALIVE, 0, {});
            else others.push_back(std::move(f));
        }
        // Tested only after the frames were read, so an answer sent just before the close is still
        // found.
        if (!found && peer_closed_) break;
        // With a step the device runs on this same thread and cannot answer during the wait, so
        // the wait is kept to 1 ms.
        if (!found) Wait(step ? 1 : wait_ms);
    }
    // Put back from last to first, ahead of what is still kept: with A, B set aside and C in
    // kept_, the queue becomes A, B, C.
    for (auto it = others.rbegin(); it != others.rend(); ++it) kept_.push_front(std::move(*it));
    return found;
}

int MonitorClient::Login(const std::string& password, const std::function<void()>& step, int rounds) {
    if (!SendU32(SM_PASSWORD_FLAG, 0, 1)) return SM_AUTH_ERROR;
    MonitorFrame f;
    if (!Expect(SM_PASSWORD_FLAG, &f, step, rounds)) {
        error_ = "no password-flag answer";
        return SM_AUTH_ERROR;
    }
    BYTE digest[SM_DIGEST_LENGTH];
    SM_hash_password(password.c_str(), digest);
    SmLoginContext context;
    SM_auth_init(&context, true, digest);
    BYTE out[SM_LOGIN_BUFFER];
    int out_length = 0;
    // The initiator speaks first, so the first call has no input and only produces the opening
    // message.
    int result = SM_auth_state_machine(&context, out, &out_length, nullptr, 0);
    for (;;) {
        // Sent before the result is looked at, because the step that ends the login may still have
        // a message for the device.
        if (out_length > 0 && !Send(SM_LOGIN_STEP, 0, std::vector<std::uint8_t>(out, out + out_length)))
            return SM_AUTH_ERROR;
        if (result != SM_AUTH_CONTINUE) break;
        if (!Expect(SM_LOGIN_STEP, &f, step, rounds)) {
            error_ = "no login answer";
            result = SM_AUTH_ERROR;
            break;
        }
        result = SM_auth_state_machine(&context, out, &out_length, f.body.data(), int(f.body.size()));
    }
    SM_auth_clear(&context);
    return result;
}

// Both nonces travel before encrypted_ is set, so this exchange itself is not ciphered. The
// password must be the one the device uses: nothing here checks that the keys agree, and a
// mismatch shows only as unreadable frames afterwards.
bool MonitorClient::KeyExchange(const std::string& password, const std::function<void()>& step) {
    BYTE console_nonce[SM_NONCE_LENGTH];
    if (!SM_make_nonce(console_nonce)) return false;
    if (!Send(SM_KEY_EXCHANGE, 0, std::vector<std::uint8_t>(console_nonce, console_nonce + 16))) return false;
    MonitorFrame f;
    if (!Expect(SM_KEY_EXCHANGE, &f, step) || f.body.size() != SM_NONCE_LENGTH) {
        error_ = "no key-exchange answer";
        return false;
    }
    // The device keys its send cipher with (device nonce, console nonce):
    // that is our receive cipher, and the other way round.
    BYTE block[32];
    std::memcpy(block, f.body.data(), 16);
    std::memcpy(block + 16, console_nonce, 16);
    Rc4InitDerived(&receive_cipher_, password.data(), int(password.size()), block, 32);
    // The same nonces in swapped order, so the two directions get different keys and never share a
    // key stream.
    std::memcpy(block, console_nonce, 16);
    std::memcpy(block + 16, f.body.data(), 16);
    Rc4InitDerived(&send_cipher_, password.data(), int(password.size()), block, 32);
    // Bytes already read past the answer were enciphered.
    if (!in_.empty()) Rc4Crypt(&receive_cipher_, in_.data(), int(in_.size()));
    encrypted_ = true;
    return true;
}

int MonitorClient::StartTls(const std::string& ca_file, const std::function<void()>& step) {
    if (ssl_) {
        error_ = "SSL is up already";
        return -1;
    }
    if (!Send(SM_SSL_REQUEST, 0, {})) return -1;
    MonitorFrame f;
    if (!Expect(SM_SSL_REQUEST, &f, step) || f.body.size() != 4) {
        error_ = "no SSL answer";
        return -1;
    }
    // Any value but 1 means no SSL; the connection stays as it was and can be used further.
    if (get_u32(f.body.data()) != 1) return 0;
    // The handshake reads from the socket itself and would never see bytes already taken into in_.
    if (!in_.empty()) {
        error_ = "bytes after the SSL answer";
        return -1;
    }
    ssl_ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ssl_ctx_) {
        error_ = "no SSL context";
        return -1;
    }
    SSL_CTX_set_min_proto_version(ssl_ctx_, TLS1_2_VERSION);
    if (!ca_file.empty()) {
        if (SSL_CTX_load_verify_locations(ssl_ctx_, ca_file.c_str(), nullptr) != 1) {
            error_ = "CA file not read: " + ca_file;
            return -1;
        }
        SSL_CTX_set_verify(ssl_ctx_, SSL_VERIFY_PEER, nullptr);
    }
    ssl_ = SSL_new(ssl_ctx_);
    if (!ssl_ || SSL_set_fd(ssl_, socket_) != 1) {
        error_ = "no SSL connection";
        return -1;
    }
    // Being signed by the CA is not enough: the certificate must also carry this IP address, or
    // any other certificate of that CA would pass.
    if (!ca_file.empty()) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), address_.c_str());
    // The socket is non-blocking, so SSL_connect is called again after each wait. Without a step,
    // 2000 rounds of 20 ms allow about 40 seconds.
    for (int round = 0; round < 2000; ++round) {
        const int r = SSL_connect(ssl_);
        if (r == 1) return 1;
        const int e = SSL_get_error(ssl_, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            char text[256] = "handshake failed";
            if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
            const long verify = SSL_get_verify_result(ssl_);
            error_ = std::string("SSL: ") + text;
            if (verify != X509_V_OK) error_ += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
            return -1;
        }
        // Lets a device on the same thread do its half of the handshake; without it both sides
        // would wait.
        if (step) step();
        pollfd p{socket_, short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        ::poll(&p, 1, step ? 1 : 20);
    }
    error_ = "SSL handshake timed out";
    return -1;
}
