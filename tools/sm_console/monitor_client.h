#pragma once
// The console side of the session-monitor channel, for the sm_console tool
// and the tests: a TCP connection to the device, 16-byte framing, the login
// in the initiator role (the same state machine the device runs), and the
// RC4 key exchange. Non-blocking underneath: Receive returns at once, Wait
// waits for the socket with a time-out, so a test can run the device's poll
// on the same thread between steps.

#include "connection/monitor_login.h"
#include "foundation/rc4.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

struct MonitorFrame {
    std::uint32_t header_size = 16;
    std::uint32_t type = 0;
    std::uint32_t session = 0;
    std::vector<std::uint8_t> body;
};

class MonitorClient {
public:
    ~MonitorClient();
    // Connects to address:port (IPv4 text), from `source` when one is given
    // (any 127.x.y.z is local: tests come from many addresses); false with
    // error() set.
    bool Connect(const std::string& address, std::uint16_t port, const std::string& source = std::string());
    void Close();
    bool connected() const { return socket_ >= 0; }
    const std::string& error() const { return error_; }

    // A well-formed frame (enciphered once the key exchange is done).
    bool Send(std::uint32_t type, std::uint32_t session, const std::vector<std::uint8_t>& body);
    bool SendU32(std::uint32_t type, std::uint32_t session, std::uint32_t value);
    // Raw bytes as they stand (enciphered when keyed): for malformed frames.
    bool SendRaw(const std::vector<std::uint8_t>& bytes);

    // One complete frame when one is in; reads what the socket has.
    bool Receive(MonitorFrame* frame);
    // Waits up to timeout_ms for the socket to become readable; true when it
    // did. The device reports a close as readable.
    bool Wait(int timeout_ms);
    // True once the device closed the connection.
    bool peer_closed() const { return peer_closed_; }
    // The connection is gone: closed by the device, reset, or a write failed.
    bool lost() const { return peer_closed_ || socket_ < 0 || write_failed_; }

    // Runs `step` (the device's poll in a test, nothing in the tool) and
    // reads until a frame of `type` comes; other frames are kept for
    // Receive (keep-alives are answered). False when none came within
    // `rounds` waits of wait_ms.
    bool Expect(std::uint32_t type, MonitorFrame* frame, const std::function<void()>& step, int rounds = 200,
                int wait_ms = 20);

    // The login: type 2 with flag 1, then type-3 steps, each answer awaited
    // for `rounds` waits. Returns the initiator's last result (SM_AUTH_DONE
    // when logged in).
    int Login(const std::string& password, const std::function<void()>& step, int rounds = 200);
    // Type 5 with a random nonce; keys both ciphers from the device's answer.
    bool KeyExchange(const std::string& password, const std::function<void()>& step);
    // Type 4; when the device offers SSL, the TLS handshake as its client.
    // With a CA file the device's certificate must be signed by it and name
    // the address connected to; without one it is taken unchecked (the login
    // has proved the device already). 1 SSL up, 0 the device offers none,
    // -1 failed (error() says why).
    int StartTls(const std::string& ca_file, const std::function<void()>& step);
    bool tls() const { return ssl_ != nullptr; }

private:
    bool write_all(const std::uint8_t* data, std::size_t length);
    void read_available();

    int socket_ = -1;
    std::string address_;
    ssl_ctx_st* ssl_ctx_ = nullptr;
    ssl_st* ssl_ = nullptr;
    std::string error_;
    bool peer_closed_ = false;
    bool write_failed_ = false;
    bool encrypted_ = false;
    Rc4State send_cipher_{};
    Rc4State receive_cipher_{};
    std::vector<std::uint8_t> in_;  // bytes received, deciphered
    std::deque<MonitorFrame> kept_;
};
