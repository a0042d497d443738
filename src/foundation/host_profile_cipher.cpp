// The host-profile field cipher and the blank node.
#include "foundation/host_profile.h"

#include "foundation/field_cipher_constants.h"
#include "foundation/rc4.h"

#include "foundation/cipher_constants.h"
#include "platform/text_kit.h"

#include <cstring>

namespace {

// The word goes in lowest byte first by shifting, so the key comes out the same whatever the
// machine's byte order.
void xor_word(BYTE* key, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) key[i] ^= static_cast<BYTE>(word >> (8 * i));
}

}  // namespace

void HostProfileFieldCipher(std::string_view alias, BYTE* data, std::size_t length) {
    if (!data || length == 0) return;
    BYTE key[FIELD_CIPHER_KEY_LENGTH] = {};
    // An empty alias leaves zeros here, so its key consists of the constants alone. A change
    // within these first alias bytes changes the keystream, and text enciphered before it no
    // longer deciphers.
    for (std::size_t i = 0; i < alias.size() && i < sizeof(key) && alias[i] != 0; ++i)
        key[i] = static_cast<BYTE>(alias[i]);
    // The three words overlap (bytes 4-7, 2-5 and 0-3), so bytes 2-5 take two of them. Changing an
    // offset would make existing files unreadable.
    xor_word(key + 4, FIELD_CIPHER_CONSTANT_1);
    xor_word(key + 2, FIELD_CIPHER_CONSTANT_2);
    xor_word(key + 0, FIELD_CIPHER_CONSTANT_3);
    Rc4State state;
    Rc4Init(&state, key, sizeof(key));
    Rc4Skip(&state, RC4_SKIP_BYTES);
    // Fields are small (at most a few hundred bytes); feed in int-sized pieces anyway.
    while (length > 0) {
        const int piece = length > 0x10000 ? 0x10000 : static_cast<int>(length);
        Rc4Crypt(&state, data, piece);
        data += piece;
        length -= static_cast<std::size_t>(piece);
    }
    Wipe_secret(key, sizeof(key));
    Wipe_secret(&state, sizeof(state));
}

std::unique_ptr<HostProfile> NewHostProfileNode() {
    auto node = std::make_unique<HostProfile>();
    std::memset(node.get(), 0, sizeof(HostProfile));
    node->Size = HOST_PROFILE_SIZE;
    node->Version = HOST_PROFILE_VERSION;
    // The counts 7 and 10 include the terminating zero. The writer leaves these two texts out, so
    // reading relies on them being set here.
    std::memcpy(node->data.LoginNamePrompt, "login:", 7);
    std::memcpy(node->data.PasswordPrompt, "password:", 10);
    return node;
}
