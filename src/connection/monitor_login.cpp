// The session-monitor login state machine and its digests (see
// monitor_login.h). Called by the monitor server on the user-interface
// thread and by the console tool; a context belongs to one caller.
#include "connection/monitor_login.h"

#include "foundation/sha1.h"
#include "platform/byte_io.h"
#include "platform/seam_table.h"
#include "platform/text_kit.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace {

// Device nonces issued lately, oldest overwritten first. A nonce matters
// only while its login is open (15 s at most, one login at a time), so a
// short ring covers every live one with room to spare.
constexpr std::size_t ISSUED_NONCE_LIMIT = 64;
BYTE issued_nonces[ISSUED_NONCE_LIMIT][SM_NONCE_LENGTH] = {};
std::size_t issued_count = 0;  // filled slots
// While the ring fills, this equals issued_count. After the 64th nonce it wraps to 0, so the 65th
// overwrites slot 0 and issued_count stays at 64.
std::size_t issued_next = 0;   // slot to write next

bool kernel_nonce(BYTE nonce[SM_NONCE_LENGTH]) {
    std::size_t filled = 0;
    while (filled < SM_NONCE_LENGTH) {
        // getrandom may hand over fewer bytes than asked for, so each pass asks only for the rest.
        // A signal that interrupts the call is retried and does not count as a failure.
        const ssize_t n = getrandom(nonce + filled, SM_NONCE_LENGTH - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

// Constant time, so a wrong answer does not tell how many bytes were right.
bool same_bytes(const BYTE* a, const BYTE* b, std::size_t length) {
    // Each differing bit stays set in the accumulator: 0x12 against 0x13 leaves 0x01, and no later
    // equal byte can clear it.
    BYTE difference = 0;
    for (std::size_t i = 0; i < length; ++i) difference |= static_cast<BYTE>(a[i] ^ b[i]);
    return difference == 0;
}

// Writes the header that starts each login message: the word 1, the length, the code. The length
// counts the header itself, and callers add the nonce and response bytes behind it afterwards.
struct Reply {
    BYTE* out;
    int* out_length;
    void set(unsigned length, unsigned code) {
        Put_u16le(out, 1);
        Put_u16le(out + 2, length);
        Put_u16le(out + 4, code);
        *out_length = static_cast<int>(length);
    }
};

// Ends the login for good. Later calls land here again through the state check, each producing
// another error reply, until SM_auth_reset or SM_auth_init starts over.
int fail(SmLoginContext* context, Reply& reply) {
    reply.set(SM_LOGIN_HEADER, SM_LOGIN_ERROR);
    context->state = SM_AUTH_FAILED_FOR_GOOD;
    context->received_count = 0;
    return SM_AUTH_ERROR;
}

bool was_issued(const BYTE nonce[SM_NONCE_LENGTH]) {
    bool found = false;
    // Only filled slots are compared, so the zeros of an unused slot never pass for an issued
    // nonce. There is no early exit, which keeps the time independent of the slot that matches.
    for (std::size_t i = 0; i < issued_count; ++i) found |= same_bytes(issued_nonces[i], nonce, SM_NONCE_LENGTH);
    return found;
}

void note_issued(const BYTE nonce[SM_NONCE_LENGTH]) {
    std::memcpy(issued_nonces[issued_next], nonce, SM_NONCE_LENGTH);
    issued_next = (issued_next + 1) % ISSUED_NONCE_LIMIT;
    if (issued_count < ISSUED_NONCE_LIMIT) ++issued_count;
}

void digest_response(const BYTE nonce[SM_NONCE_LENGTH], const BYTE digest[SM_DIGEST_LENGTH], const char* text,
                     std::size_t text_length, BYTE response[SM_DIGEST_LENGTH]) {
    Sha1Context sha;
    Sha1Init(&sha);
    Sha1Update(&sha, nonce, SM_NONCE_LENGTH);
    Sha1Update(&sha, digest, SM_DIGEST_LENGTH);
    Sha1Update(&sha, text, text_length);
    Sha1Final(response, &sha);
    // The hash state has absorbed the password digest, so it must not stay behind on the stack.
    Wipe_secret(&sha, sizeof sha);
}

// Wipes the whole buffer, not just the received part. Anything still needed from the message has
// to be copied or compared before this call.
void clear_buffer(SmLoginContext* context) {
    Wipe_secret(context->receive_buffer, sizeof context->receive_buffer);
    context->received_count = 0;
}

}  // namespace

MonitorLoginHooks& Monitor_login_hooks() { return Seam_table<MonitorLoginHooks>(); }

bool SM_make_nonce(BYTE nonce[SM_NONCE_LENGTH]) {
    const SmNonceSource source = Monitor_login_hooks().Make_nonce;
    return source ? source(nonce) : kernel_nonce(nonce);
}

void SM_hash_password(const char* password, BYTE digest[SM_DIGEST_LENGTH]) {
    Sha1Context sha;
    Sha1Init(&sha);
    // A null password hashes like an empty one: both give the SHA-1 of SM_PASSWORD_TEXT alone. The
    // sizeof less one below keeps the text's NUL out of the hash.
    if (password) Sha1Update(&sha, password, std::strlen(password));
    Sha1Update(&sha, SM_PASSWORD_TEXT, sizeof SM_PASSWORD_TEXT - 1);
    Sha1Final(digest, &sha);
    Wipe_secret(&sha, sizeof sha);
}

void SM_compute_response(const BYTE nonce[SM_NONCE_LENGTH], const BYTE digest[SM_DIGEST_LENGTH],
                         BYTE response[SM_DIGEST_LENGTH]) {
    digest_response(nonce, digest, SM_RESPONSE_TEXT, sizeof SM_RESPONSE_TEXT - 1, response);
}

// Differs from SM_compute_response only in the closing text, so the same nonce and digest give a
// different answer in each direction and one side's answer cannot serve as the other's.
void SM_compute_console_response(const BYTE nonce[SM_NONCE_LENGTH], const BYTE digest[SM_DIGEST_LENGTH],
                                 BYTE response[SM_DIGEST_LENGTH]) {
    digest_response(nonce, digest, SM_CONSOLE_RESPONSE_TEXT, sizeof SM_CONSOLE_RESPONSE_TEXT - 1, response);
}

void SM_forget_issued_nonces() {
    Wipe_secret(issued_nonces, sizeof issued_nonces);
    issued_count = 0;
    issued_next = 0;
}

void SM_auth_init(SmLoginContext* context, bool initiator, const BYTE digest[SM_DIGEST_LENGTH]) {
    std::memcpy(context->password_digest, digest, SM_DIGEST_LENGTH);
    SM_auth_reset(context, initiator);
}

// Keeps the password digest, so another login can start without hashing again. After SM_auth_clear
// the digest is gone and SM_auth_init is needed instead.
void SM_auth_reset(SmLoginContext* context, bool initiator) {
    context->state = initiator ? SM_AUTH_INITIATOR_START : SM_AUTH_RESPONDER_START;
    Wipe_secret(context->first_nonce, SM_NONCE_LENGTH);
    Wipe_secret(context->second_nonce, SM_NONCE_LENGTH);
    clear_buffer(context);
}

void SM_auth_clear(SmLoginContext* context) {
    Wipe_secret(context->password_digest, SM_DIGEST_LENGTH);
    Wipe_secret(context->first_nonce, SM_NONCE_LENGTH);
    Wipe_secret(context->second_nonce, SM_NONCE_LENGTH);
    clear_buffer(context);
    context->state = SM_AUTH_IDLE;
}

// The initiator takes three steps: send a nonce, check the device's answer and send its own, read
// the verdict. The responder takes two: answer the nonce, then judge the console's answer. Pieces
// of a message only accumulate in between. A reply can accompany SM_AUTH_WRONG and SM_AUTH_ERROR
// too, so callers go by *out_length, not by the result.
int SM_auth_state_machine(SmLoginContext* context, BYTE* out, int* out_length, const BYTE* data, int count) {
    if (!context || !out || !out_length) return SM_AUTH_ERROR;
    *out_length = 0;
    // This state has the value 0, so a context must start from its member defaults or
    // SM_auth_init; one filled with zero bytes would count as logged in.
    if (context->state == SM_AUTH_LOGGED_IN) return SM_AUTH_DONE;
    Reply reply{out, out_length};
    if (context->state == SM_AUTH_FAILED_FOR_GOOD || context->state == SM_AUTH_IDLE) return fail(context, reply);

    // Append what came, keeping at most one whole login message.
    if (data && count > 0) {
        // Cannot wrap: received_count grows only by what fits in this room. Bytes beyond it are
        // dropped, not kept for the next step.
        const std::size_t room = SM_LOGIN_WITH_RESPONSE - context->received_count;
        const std::size_t take = static_cast<std::size_t>(count) < room ? static_cast<std::size_t>(count) : room;
        std::memcpy(context->receive_buffer + context->received_count, data, take);
        context->received_count += static_cast<DWORD>(take);
    }

    const BYTE* in = context->receive_buffer;
    unsigned length = 0;
    if (context->received_count >= SM_LOGIN_HEADER) {
        length = Get_u16le(in + 2);
        const unsigned code = Get_u16le(in + 4);
        // Checked as soon as the header is in. A length above the largest message could never be
        // completed by the capped buffer, and the login would wait forever.
        if (Get_u16le(in) != 1 || length > SM_LOGIN_WITH_RESPONSE || length < SM_LOGIN_HEADER)
            return fail(context, reply);
        if (code == SM_LOGIN_SUCCESS) {
            // Only an initiator that has already verified the device's answer reaches this state,
            // so a success code sent early, or sent to the responder, cannot skip the check.
            if (context->state != SM_AUTH_INITIATOR_WAIT_VERDICT) return fail(context, reply);
            context->state = SM_AUTH_LOGGED_IN;
            clear_buffer(context);
            return SM_AUTH_DONE;
        }
        if (code == SM_LOGIN_FAILURE) {
            // Either side can report a wrong answer: the device to a waiting console, or the
            // console to a device whose answer did not match.
            if (context->state != SM_AUTH_INITIATOR_WAIT_VERDICT && context->state != SM_AUTH_RESPONDER_WAIT_ANSWER)
                return fail(context, reply);
            context->state = SM_AUTH_FAILED;
            clear_buffer(context);
            return SM_AUTH_WRONG;
        }
        if (code != SM_LOGIN_CONTINUE) return fail(context, reply);
    }
    // Until the header is complete length is still 0, so the second test alone would call an empty
    // buffer a whole message.
    const bool whole = context->received_count >= SM_LOGIN_HEADER && context->received_count >= length;
    BYTE response[SM_DIGEST_LENGTH];

    switch (context->state) {
    case SM_AUTH_INITIATOR_START:
        // This step needs no input; the first call may pass no data, and anything that did arrive
        // is discarded below.
        if (!SM_make_nonce(context->first_nonce)) return fail(context, reply);
        reply.set(SM_LOGIN_WITH_NONCE, SM_LOGIN_CONTINUE);
        std::memcpy(out + SM_LOGIN_HEADER, context->first_nonce, SM_NONCE_LENGTH);
        clear_buffer(context);
        context->state = SM_AUTH_INITIATOR_WAIT_NONCE;
        return SM_AUTH_CONTINUE;

    case SM_AUTH_INITIATOR_WAIT_NONCE:
        if (!whole) return SM_AUTH_CONTINUE;
        if (length != SM_LOGIN_WITH_RESPONSE) return fail(context, reply);
        SM_compute_response(context->first_nonce, context->password_digest, response);
        // The device proves itself first. On a mismatch the console stops here and never sends an
        // answer computed from its own digest.
        if (!same_bytes(response, in + SM_LOGIN_WITH_NONCE, SM_DIGEST_LENGTH)) {
            reply.set(SM_LOGIN_HEADER, SM_LOGIN_FAILURE);
            context->state = SM_AUTH_FAILED;
            clear_buffer(context);
            return SM_AUTH_WRONG;
        }
        // Copied out now because `in` points into the receive buffer, which is wiped before this
        // step returns.
        std::memcpy(context->second_nonce, in + SM_LOGIN_HEADER, SM_NONCE_LENGTH);
        // A reflected nonce would make the device answer its own challenge.
        if (same_bytes(context->second_nonce, context->first_nonce, SM_NONCE_LENGTH)) return fail(context, reply);
        reply.set(SM_LOGIN_WITH_RESPONSE, SM_LOGIN_CONTINUE);
        std::memcpy(out + SM_LOGIN_HEADER, context->second_nonce, SM_NONCE_LENGTH);
        SM_compute_console_response(context->second_nonce, context->password_digest, out + SM_LOGIN_WITH_NONCE);
        clear_buffer(context);
        context->state = SM_AUTH_INITIATOR_WAIT_VERDICT;
        return SM_AUTH_CONTINUE;

    case SM_AUTH_INITIATOR_WAIT_VERDICT:
        if (!whole) return SM_AUTH_CONTINUE;
        // Success and failure codes have returned above, so a whole message here is a continue
        // code, which has no place at this point.
        return fail(context, reply);

    case SM_AUTH_RESPONDER_START:
        if (!whole) return SM_AUTH_CONTINUE;
        if (length != SM_LOGIN_WITH_NONCE) return fail(context, reply);
        std::memcpy(context->first_nonce, in + SM_LOGIN_HEADER, SM_NONCE_LENGTH);
        // A challenge this device issued, offered back as a console's nonce,
        // asks the device to answer its own challenge.
        if (was_issued(context->first_nonce)) return fail(context, reply);
        {
            // A nonce is never issued twice; a source that keeps repeating
            // itself is broken, and the login ends rather than loop.
            int tries = 0;
            do {
                // At most 8 nonces are drawn; the ninth pass fails before asking for another.
                if (++tries > 8 || !SM_make_nonce(context->second_nonce)) return fail(context, reply);
            } while (same_bytes(context->second_nonce, context->first_nonce, SM_NONCE_LENGTH) ||
                     was_issued(context->second_nonce));
        }
        // Recorded before the answer goes out, so the nonce stays refused even if this login is
        // abandoned.
        note_issued(context->second_nonce);
        reply.set(SM_LOGIN_WITH_RESPONSE, SM_LOGIN_CONTINUE);
        std::memcpy(out + SM_LOGIN_HEADER, context->second_nonce, SM_NONCE_LENGTH);
        SM_compute_response(context->first_nonce, context->password_digest, out + SM_LOGIN_WITH_NONCE);
        clear_buffer(context);
        context->state = SM_AUTH_RESPONDER_WAIT_ANSWER;
        return SM_AUTH_CONTINUE;

    case SM_AUTH_RESPONDER_WAIT_ANSWER: {
        if (!whole) return SM_AUTH_CONTINUE;
        if (length != SM_LOGIN_WITH_RESPONSE) return fail(context, reply);
        // The console must echo the nonce of this very login. A different one is a protocol error,
        // not a wrong password, and gets the error code instead of the failure verdict.
        if (!same_bytes(in + SM_LOGIN_HEADER, context->second_nonce, SM_NONCE_LENGTH)) return fail(context, reply);
        SM_compute_console_response(context->second_nonce, context->password_digest, response);
        // Compared before the buffer is wiped, since the console's answer still lies in it.
        const bool right = same_bytes(response, in + SM_LOGIN_WITH_NONCE, SM_DIGEST_LENGTH);
        clear_buffer(context);
        if (right) {
            reply.set(SM_LOGIN_HEADER, SM_LOGIN_SUCCESS);
            context->state = SM_AUTH_LOGGED_IN;
            return SM_AUTH_DONE;
        }
        reply.set(SM_LOGIN_HEADER, SM_LOGIN_FAILURE);
        context->state = SM_AUTH_FAILED;
        return SM_AUTH_WRONG;
    }

    default:
        // SM_AUTH_FAILED ends up here: after one wrong answer the next call turns the context into
        // a permanent failure, as does a state value outside the protocol.
        return fail(context, reply);
    }
}
