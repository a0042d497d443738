// Proxy framing: frames in and out between the TCP library and the transport,
// the disconnect frame, and the session cipher.
#include "connection/wire/proxy_framing.h"

#include "connection/wire/tcp_internal.h"
#include "connection/wire/tcp_session.h"
#include "connection/wire/wire_services.h"
#include "foundation/cipher_constants.h"
#include "foundation/sha1.h"
#include "platform/byte_io.h"
#include "platform/format.h"
#include "platform/text_kit.h"
#include "session/host_link_record.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr int NONCE_KEY_LENGTH = 8;  // bytes of the SHA-1 digest that key each RC4 state


// The logging hooks are optional function pointers, so a missing query hook counts as the log
// being off.
bool netlog_on() { return Wire_services().Netlog_is_enabled && Wire_services().Netlog_is_enabled(); }

void netlog_line(const std::string& text) {
    if (Wire_services().Netlog_write) Wire_services().Netlog_write(text.c_str(), true);
}

// An unknown session is dumped without the EBCDIC column, since the terminal type can't be looked
// up. Empty payloads leave no dump.
void netlog_dump(int session, const BYTE* data, int length) {
    if (!Wire_services().Netlog_hex_dump || length <= 0) return;
    // EBCDIC text only for IBM sessions.
    const TelnetSession* t = Get_telnet_session(session);
    const bool ebcdic = t && Is_ibm_terminal_type(t->term_type);
    Wire_services().Netlog_hex_dump(data, length, ebcdic);
}

// Grows a frame buffer to at least `wanted` bytes, keeping its first `keep`.
bool grow(std::unique_ptr<BYTE[]>& buffer, std::int32_t& size, int wanted, int keep, const char* note) {
    if (size >= wanted) return true;
    BYTE* bigger = new (std::nothrow) BYTE[static_cast<std::size_t>(wanted)];
    if (!bigger) {
        LogLine(5, TCP_LOG_MASK, "Out of memory allocating Hollant buffer.");
        return false;
    }
    if (keep > 0) std::memcpy(bigger, buffer.get(), static_cast<std::size_t>(keep));
    buffer.reset(bigger);
    size = wanted;
    LogLine(0, TCP_LOG_MASK, note, static_cast<unsigned>(wanted));
    return true;
}

// Hands out up to `size` unpacked bytes and moves the rest to the front.
int take_unpacked(TcpSession& s, void* buffer, int size) {
    const int n = std::min(size, static_cast<int>(s.frame_out_len));
    std::memcpy(buffer, s.frame_out.get(), static_cast<std::size_t>(n));
    s.frame_out_len -= n;
    if (s.frame_out_len > 0)
        std::memmove(s.frame_out.get(), s.frame_out.get() + n, static_cast<std::size_t>(s.frame_out_len));
    return n;
}

int fail(TcpSession& s, int* error, int code) {
    // The damaged frame goes; nothing of it was counted as payload.
    s.frame_in_len = 0;
    *error = code;
    return -1;
}

// Unpacks the whole frame held in frame_in behind the bytes already waiting;
// they count only once every check has passed. 1 data, 0 disconnect, -1 error.
int take_frame(TcpSession& s, int* error, int session) {
    const BYTE* header = s.frame_in.get();
    const BYTE action = header[0];
    const bool has_crc = (header[1] & PROXY_FLAG_CRC) != 0;
    const BYTE compression = header[2];
    const int unpacked = Get_u16be(header + 4);
    const int carried = Get_u16be(header + 6);
    const BYTE* payload = header + (has_crc ? PROXY_FRAME_CRC_HEADER : PROXY_FRAME_HEADER);
    if (action == PROXY_ACTION_DISCONNECT) {
        if (netlog_on()) netlog_line(FormatString("Session %d - Disconnect sent by Hollant\r\n", session + 1));
        // Besides ending the read with 0, this flag stops Proxy_send_disconnect from sending a
        // disconnect frame back.
        s.proxy_disconnected = 1;
        s.frame_in_len = 0;
        *error = 0;
        return 0;
    }
    if (action != PROXY_ACTION_DATA) {
        LogLine(5, TCP_LOG_MASK, "Hollant used an unsupported action %u", static_cast<unsigned>(action));
        return fail(s, error, PROXY_ERROR_PROTOCOL);
    }
    const int held = s.frame_out_len;
    // Room is reserved behind the `held` bytes, with 2000 as the minimum step: an unpacked length
    // of 300 asks for held + 2000, one of 3000 for held + 3000. `target` may be computed only
    // after the growth, because grow replaces the buffer.
    const int room = unpacked > PROXY_FRAME_BUFFER ? unpacked : PROXY_FRAME_BUFFER;
    if (s.frame_out_size - held < unpacked &&
        !grow(s.frame_out, s.frame_out_size, held + room, held, "Allocated processed Hollant buffer of size %u.")) {
        s.frame_in_len = 0;
        *error = 0;
        return -1;
    }
    BYTE* target = s.frame_out.get() + held;
    if (compression == PROXY_COMPRESSION_NONE) {
        // Without compression both header lengths describe the same bytes. The copy below uses
        // `carried` while the room was sized by `unpacked`, so the two must agree before anything
        // is copied.
        if (unpacked != carried) {
            LogLine(5, TCP_LOG_MASK, "Hollant protocol error (Uncompressed: %u != Compressed: %u)",
                    static_cast<unsigned>(unpacked), static_cast<unsigned>(carried));
            return fail(s, error, PROXY_ERROR_PROTOCOL);
        }
        if (carried > 0) std::memcpy(target, payload, static_cast<std::size_t>(carried));
    } else if (compression == PROXY_COMPRESSION_ZLIB) {
        // Exactly the announced length: a stream that unpacks to more is an
        // error, not an overrun of the buffer.
        uLongf produced = static_cast<uLongf>(unpacked);
        const int z = uncompress(target, &produced, payload, static_cast<uLong>(carried));
        if (z != Z_OK) {
            LogLine(5, TCP_LOG_MASK, "Hollant decompression returned error %d", z);
            return fail(s, error, PROXY_ERROR_DECOMPRESSION);
        }
        if (produced != static_cast<uLongf>(unpacked)) {
            LogLine(5, TCP_LOG_MASK, "Hollant decompression size %u, expected %u", static_cast<unsigned>(produced),
                    static_cast<unsigned>(unpacked));
            return fail(s, error, PROXY_ERROR_DECOMPRESSION);
        }
    } else {
        LogLine(5, TCP_LOG_MASK, "Hollant used an unsupported compression type %u", static_cast<unsigned>(compression));
        return fail(s, error, PROXY_ERROR_PROTOCOL);
    }
    if (has_crc) {
        const DWORD sent = Get_u32be(header + PROXY_FRAME_HEADER);
        // The checksum covers the unpacked bytes, so it can only be compared after decompression.
        // The inner crc32 call with Z_NULL yields zlib's starting value.
        const DWORD actual = static_cast<DWORD>(crc32(crc32(0L, Z_NULL, 0), target, static_cast<uInt>(unpacked)));
        if (sent != actual) {
            LogLine(5, TCP_LOG_MASK, "Hollant protocol error (CRC Sent: 0x%08X, Actual CRC: 0x%08X)",
                    static_cast<unsigned>(sent), static_cast<unsigned>(actual));
            return fail(s, error, PROXY_ERROR_CHECKSUM);
        }
    }
    // Until this line the new bytes lie beyond frame_out_len and are invisible to take_unpacked,
    // so a frame that failed a check leaves the waiting payload as it was.
    s.frame_out_len = held + unpacked;
    s.frame_in_len = 0;
    if (unpacked > 0 && netlog_on()) {
        netlog_line(FormatString("Session %d - Read %d Byte(s) (from Hollant)\r\n", session + 1, unpacked));
        netlog_dump(session, target, unpacked);
    }
    return 1;
}

// Writes what is left of a frame the transport took only in part. True when
// nothing is left; otherwise *result holds what the caller returns.
bool flush_tail(TcpSession& s, ProxySendFn send, void* context, int* error, int* result) {
    while (!s.frame_tail.empty()) {
        const int n = send(context, s.frame_tail.data(), static_cast<int>(s.frame_tail.size()), error);
        if (n <= 0) {
            // A transport that takes nothing is reported as -1 with WSAEWOULDBLOCK, so callers see
            // a retryable condition and not a count of 0.
            if (n == 0) *error = WSAEWOULDBLOCK;
            *result = n < 0 ? n : -1;
            return false;
        }
        s.frame_tail.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

// Carries the transport arguments through the `context` pointer of the codec. The callers keep it
// on their stack, which suffices because the codec uses the pointer only during the call.
struct TunnelTarget {
    TunnelConnection* tunnel;
    SOCKET s;
    int session;
};

int tunnel_read(void* context, void* buffer, int size, int* error) {
    auto* t = static_cast<TunnelTarget*>(context);
    return Tunnel_receive(t->tunnel, t->s, buffer, size, error, t->session, false);
}

int tunnel_send(void* context, const void* data, int length, int* error) {
    auto* t = static_cast<TunnelTarget*>(context);
    return Tunnel_send(t->tunnel, t->s, data, length, error, t->session, false);
}

// Hashes first nonce, key and second nonce in that order, and keys the state with the first 8
// digest bytes. Both nonces must have `nonce_length` bytes, and `state` must already be allocated.
// The opening keystream is skipped, so both ends must skip the same amount to stay in step. The
// digest is wiped because it contains the key material.
void key_state(std::unique_ptr<Rc4State>& state, const BYTE* first, const BYTE* key, int key_length,
               const BYTE* second, int nonce_length) {
    Sha1Context sha;
    BYTE digest[SHA1_DIGEST_LENGTH];
    Sha1Init(&sha);
    Sha1Update(&sha, first, static_cast<std::size_t>(nonce_length));
    Sha1Update(&sha, key, static_cast<std::size_t>(key_length));
    Sha1Update(&sha, second, static_cast<std::size_t>(nonce_length));
    Sha1Final(digest, &sha);
    Rc4Init(state.get(), digest, NONCE_KEY_LENGTH);
    Rc4Skip(state.get(), RC4_SKIP_BYTES);
    Wipe_secret(digest, sizeof digest);
}

}  // namespace

bool Proxy_framing_in_force(const TcpSession& s) { return s.framing != 0 && !s.handshake_request.empty(); }

// For 5 data bytes, both length fields hold 5, the CRC fills bytes 8 to 11, the data start at byte
// 12 and the result is 17. The length fields have 16 bits, so a greater length would not fit them.
int Proxy_encode_data_frame(const BYTE* data, int length, BYTE* out) {
    out[0] = PROXY_ACTION_DATA;
    out[1] = PROXY_FLAG_CRC;
    out[2] = PROXY_COMPRESSION_NONE;
    out[3] = 0;
    Put_u16be(out + 4, static_cast<unsigned>(length));
    Put_u16be(out + 6, static_cast<unsigned>(length));
    Put_u32be(out + 8, static_cast<DWORD>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(length))));
    if (length > 0) std::memcpy(out + PROXY_FRAME_CRC_HEADER, data, static_cast<std::size_t>(length));
    return PROXY_FRAME_CRC_HEADER + length;
}

// Delivers payload from at most one new frame per call. A frame is gathered in frame_in over as
// many transport reads, and as many calls, as it takes, then take_frame unpacks it into frame_out
// and take_unpacked copies out what fits. All progress is kept in the session record, so an
// interrupted read continues where it stopped.
int Proxy_frame_read_with(TcpSession& s, ProxyReadFn read, void* context, void* buffer, int size, int* error,
                          int session) {
    int dummy = 0;
    if (!error) error = &dummy;
    *error = 0;
    if (!buffer || size <= 0) return 0;
    // Leftover payload goes out before the transport is touched, which keeps the byte order and
    // lets a small caller buffer drain a large frame over several calls.
    if (s.frame_out_len > 0) return take_unpacked(s, buffer, size);
    bool read_any = false;
    int last = 0;
    for (;;) {
        int frame_size = PROXY_FRAME_HEADER;
        int wanted = PROXY_FRAME_BUFFER;
        // The lengths can be trusted to be present only once 8 bytes have arrived, so the frame
        // size is worked out again on each pass. With a CRC and 3000 payload bytes, the frame is
        // 3012 bytes and the buffer at least 3100; the margin of 100 covers the header.
        if (s.frame_in_len >= PROXY_FRAME_HEADER) {
            const BYTE* h = s.frame_in.get();
            const int unpacked = Get_u16be(h + 4);
            const int carried = Get_u16be(h + 6);
            frame_size = ((h[1] & PROXY_FLAG_CRC) ? PROXY_FRAME_CRC_HEADER : PROXY_FRAME_HEADER) + carried;
            if (unpacked > PROXY_FRAME_BUFFER) wanted = unpacked + PROXY_FRAME_BUFFER_MARGIN;
            wanted = std::max(wanted, carried + PROXY_FRAME_BUFFER_MARGIN);
        }
        if (!grow(s.frame_in, s.frame_in_size, wanted, s.frame_in_len, "Allocated Hollant buffer of size %u.")) {
            s.frame_in_len = 0;
            return -1;
        }
        // Tested before reading, because a frame without CRC and payload is complete as soon as
        // its header is in, and a read for 0 missing bytes would follow otherwise.
        if (s.frame_in_len >= PROXY_FRAME_HEADER && s.frame_in_len == frame_size) {
            const int taken = take_frame(s, error, session);
            if (taken <= 0) return taken;
            break;
        }
        // Exactly the missing bytes, so that nothing of the next frame is taken early.
        const int missing = (s.frame_in_len < PROXY_FRAME_HEADER ? PROXY_FRAME_HEADER : frame_size) - s.frame_in_len;
        last = read(context, s.frame_in.get() + s.frame_in_len, missing, error);
        if (last <= 0) break;
        read_any = true;
        // The clamp keeps frame_in_len from passing the frame's end even if the reader reports
        // more than was asked for.
        s.frame_in_len += std::min(last, missing);
    }
    if (s.frame_out_len > 0) return take_unpacked(s, buffer, size);
    // An empty data frame, or a frame still arriving, delivers nothing yet.
    if (last < 0) return last;
    // Only a close before any byte of this call counts as closed. If some bytes came first, the
    // caller gets PROXY_FRAME_INCOMPLETE and can meet the close on its next read.
    if (last == 0 && !read_any) return 0;
    *error = 0;
    return PROXY_FRAME_INCOMPLETE;
}

// Cuts the data into frames of at most 988 payload bytes: 2000 bytes become pieces of 988, 988 and
// 24, sent as frames of 1000, 1000 and 36 bytes. The result counts payload, not headers, so the
// caller can advance its own data by it.
int Proxy_frame_write_with(TcpSession& s, ProxySendFn send, void* context, const void* data, int length,
                           int* error, int session) {
    int dummy = 0;
    if (!error) error = &dummy;
    *error = 0;
    int result = 0;
    if (!flush_tail(s, send, context, error, &result)) return result;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    // Null data or a negative length is treated as length 0, and the do-while loop then still
    // sends one empty data frame.
    if (!bytes || length < 0) length = 0;
    BYTE frame[PROXY_FRAME_CRC_HEADER + PROXY_FRAME_PIECE];
    int written = 0;
    int offset = 0;
    do {
        const int piece = std::min(PROXY_FRAME_PIECE, length - offset);
        int frame_size;
        if (piece == 0) {
            // The empty data frame: header only.
            std::memset(frame, 0, PROXY_FRAME_HEADER);
            frame[0] = PROXY_ACTION_DATA;
            frame_size = PROXY_FRAME_HEADER;
        } else {
            frame_size = Proxy_encode_data_frame(bytes + offset, piece, frame);
        }
        const int n = send(context, frame, frame_size, error);
        if (netlog_on() && piece > 0) {
            netlog_line(n < 0 ? FormatString("Session %d - Error %d Writing %d Byte(s) (to Hollant)\r\n", session + 1,
                                             *error, piece)
                              : FormatString("Session %d - Wrote %d Byte(s) (to Hollant)\r\n", session + 1, piece));
            netlog_dump(session, bytes + offset, piece);
        }
        // Pieces already handed over must be reported, or the caller would send them again. The
        // transport's negative result is returned only when no piece went out in this call.
        if (n < 0) return written > 0 ? written : n;
        if (n < frame_size) {
            // The transport took part of the frame: the rest goes out first
            // next time, and the piece counts as written.
            try {
                // If the transport takes 600 of a 1000-byte frame, the last 400 bytes are kept
                // here and all 988 payload bytes count as written. The caller must not resend
                // them; a later write or flush finishes the frame.
                s.frame_tail.assign(reinterpret_cast<const char*>(frame) + n, static_cast<std::size_t>(frame_size - n));
            } catch (const std::bad_alloc&) {
                *error = WSAENOBUFS;
                return written > 0 ? written : -1;
            }
            *error = 0;
            return written + piece;
        }
        written += piece;
        offset += piece;
    } while (offset < length);
    return written;
}

// Without a session record or framing in force, the call goes straight to the transport and its
// result is returned as is, so PROXY_FRAME_INCOMPLETE arises only on the framed path.
int Proxy_frame_read(TunnelConnection* tunnel, SOCKET s, void* buffer, int size, int* error, int session) {
    TcpSession* record = Tcp_get_session(session);
    if (!record || !Proxy_framing_in_force(*record))
        return Tunnel_receive(tunnel, s, buffer, size, error, session, true);
    TunnelTarget target{tunnel, s, session};
    return Proxy_frame_read_with(*record, tunnel_read, &target, buffer, size, error, session);
}

int Proxy_frame_write(TunnelConnection* tunnel, SOCKET s, const void* data, int length, int* error, int session) {
    TcpSession* record = Tcp_get_session(session);
    if (!record || !Proxy_framing_in_force(*record)) return Tunnel_send(tunnel, s, data, length, error, session, true);
    TunnelTarget target{tunnel, s, session};
    return Proxy_frame_write_with(*record, tunnel_send, &target, data, length, error, session);
}

// The error code is dropped here: false means only that bytes remain in frame_tail, where a later
// flush or write will try them again.
bool Proxy_frame_flush_with(TcpSession& s, ProxySendFn send, void* context) {
    int error = 0;
    int result = 0;
    return flush_tail(s, send, context, &error, &result);
}

bool Proxy_frame_flush(TunnelConnection* tunnel, SOCKET s, int session) {
    TcpSession* record = Tcp_get_session(session);
    // An empty tail returns before the transport is called, so flushing after each send costs
    // nothing when there is nothing left over.
    if (!record || record->frame_tail.empty()) return true;
    TunnelTarget target{tunnel, s, session};
    return Proxy_frame_flush_with(*record, tunnel_send, &target);
}

bool Session_uses_proxy_host(int session) {
    const TelnetSession* t = Get_telnet_session(session);
    // The index is checked against the session's own count and against the fixed table size, so a
    // count larger than the table cannot lead past the array.
    if (!t || t->host_index < 0 || t->host_index >= t->host_count || t->host_index >= TELNET_HOST_ENTRIES)
        return false;
    return t->hosts[t->host_index].host_type >= HOST_TYPE_PROXY;
}

// The tunnel is closed on every path. The disconnect frame is skipped when the unfinished frame
// cannot be completed, and a failure to send it does not hold up the close.
void Proxy_send_disconnect(TunnelConnection* tunnel, SOCKET s, int session, int reason, int winsock_error) {
    TcpSession* record = Tcp_get_session(session);
    if (record && Proxy_framing_in_force(*record) && !record->proxy_disconnected && reason == TUNNEL_CLOSE_BY_CLIENT &&
        winsock_error == 0) {
        TunnelTarget target{tunnel, s, session};
        int error = 0;
        int result = 0;
        // A frame the transport took only in part is finished first, else the
        // disconnect frame would start inside it.
        if (flush_tail(*record, tunnel_send, &target, &error, &result)) {
            if (netlog_on()) netlog_line(FormatString("Session %d - Disconnect sent to Hollant\r\n", session + 1));
            static const BYTE DISCONNECT_FRAME[PROXY_FRAME_HEADER] = {PROXY_ACTION_DISCONNECT, 0, 0, 0, 0, 0, 0, 0};
            Tunnel_send(tunnel, s, DISCONNECT_FRAME, sizeof DISCONNECT_FRAME, &error, session, false);
        }
    }
    Close_tunnel_connection(tunnel, s, session, reason, winsock_error);
}

void Proxy_set_cipher_keys(int session, const BYTE* key, int key_length, const BYTE* client_nonce,
                           const BYTE* proxy_nonce, int nonce_length) {
    TcpSession* record = Tcp_get_session(session);
    if (!record) return;
    // The old states go first, so calling with a null key simply removes the cipher, and an early
    // return below leaves the session with no states instead of outdated ones.
    record->rc4_send.reset();
    record->rc4_receive.reset();
    if (!key || key_length <= 0 || !client_nonce || !proxy_nonce || nonce_length <= 0) return;
    std::unique_ptr<Rc4State> send(new (std::nothrow) Rc4State);
    std::unique_ptr<Rc4State> receive(new (std::nothrow) Rc4State);
    // Both states are allocated before either is installed, so the record ends up with a pair or
    // with none.
    if (!send || !receive) return;
    // The nonce order is swapped between the two calls, giving each direction its own keystream.
    // The other end has to use the opposite assignment: its receive state must match this send
    // state.
    key_state(send, client_nonce, key, key_length, proxy_nonce, nonce_length);
    key_state(receive, proxy_nonce, key, key_length, client_nonce, nonce_length);
    record->rc4_send = std::move(send);
    record->rc4_receive = std::move(receive);
}
