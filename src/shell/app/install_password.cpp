// Installation passwords (see the header). The password itself never leaves
// this file: buffers that held it are wiped before they are released.
#include "shell/app/install_password.h"

#include "platform/registry.h"
#include "platform/text.h"
#include "platform/text_kit.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/stringoptions.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include <termios.h>
#include <unistd.h>

namespace {

// Turns a password into its digest: case is folded, the result is encoded as UTF-8, and PBKDF2
// runs over those bytes. Setting and checking both come through here, so the two sides hash the
// same bytes: "Straße" and "STRASSE" both fold to "strasse" and give the same digest for one salt
// and count. A change to the folding or encoding would make stored digests stop matching.
bool derive(std::u16string_view password, const unsigned char* salt, std::uint32_t iterations, unsigned char* out) {
    std::u16string folded = FoldPasswordCase(password);
    std::string utf8 = Utf16ToUtf8(folded);
    Wipe_secret(folded);
    const int ok = PKCS5_PBKDF2_HMAC(utf8.data(), static_cast<int>(utf8.size()), salt,
                                     static_cast<int>(INSTALL_PASSWORD_SALT_LENGTH), static_cast<int>(iterations),
                                     EVP_sha256(), static_cast<int>(INSTALL_PASSWORD_DIGEST_LENGTH), out);
    Wipe_secret(utf8);
    return ok == 1;
}

// The stored value of a kind, when it has the expected length and a sane count.
bool read_value(int kind, unsigned char (&value)[INSTALL_PASSWORD_VALUE_LENGTH], std::uint32_t* iterations) {
    const char16_t* name = InstallPasswordValueName(kind);
    if (!name) return false;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, INSTALL_PASSWORD_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    // Goes in as the buffer's capacity and comes back as the stored length, so a value shorter
    // than the full 52 bytes is caught by the size check below.
    DWORD size = sizeof value;
    const LONG result = RegQueryValueEx(key, name, &type, value, &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_BINARY || size != INSTALL_PASSWORD_VALUE_LENGTH) return false;
    // Assembled byte by byte, so the result does not depend on the machine's byte order: C0 27 09
    // 00 gives 0x000927C0, which is 600000.
    const std::uint32_t count = std::uint32_t(value[0]) | std::uint32_t(value[1]) << 8 |
                                std::uint32_t(value[2]) << 16 | std::uint32_t(value[3]) << 24;
    // The upper limit also keeps the count within an int, which derive casts it to. On refusal the
    // caller's count is left untouched.
    if (count == 0 || count > INSTALL_PASSWORD_MAX_ITERATIONS) return false;
    *iterations = count;
    return true;
}

// One line from the terminal with echo off, or from standard input.
bool read_secret_line(const char* prompt, std::string* out) {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        if (tcgetattr(STDIN_FILENO, &saved) != 0) return false;
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed before echo went off, so stray keys do not become
        // part of the password.
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return false;
    }
    out->clear();
    // Tells an empty line from the end of input: a bare newline returns true with an empty text,
    // so callers that need a password must test for empty too.
    bool got = false;
    for (int c; (c = std::getchar()) != EOF;) {
        got = true;
        if (c == '\n') break;
        out->push_back(static_cast<char>(c));
    }
    // Input with CR LF line ends would otherwise leave a carriage return in the password:
    // "abc\r\n" is read as "abc".
    if (!out->empty() && out->back() == '\r') out->pop_back();
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the cursor is moved to the next line here.
        std::fputc('\n', stderr);
    }
    return got;
}

}  // namespace

std::u16string FoldPasswordCase(std::u16string_view text) {
    if (text.empty()) return {};
    // Full folding may grow a text (German sharp s becomes "ss"); three
    // units for each one is more than any folding needs.
    std::u16string out(text.size() * 3, u'\0');
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &error);
    // When folding fails the text is used as it stands. The same spelling still matches then, but
    // case counts.
    if (U_FAILURE(error) || length < 0) {
        Wipe_secret(out);
        return std::u16string(text);
    }
    // Clear the unused tail before the size shrinks over it.
    Wipe_secret(out.data() + length, (out.size() - static_cast<std::size_t>(length)) * sizeof(char16_t));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

const char16_t* InstallPasswordValueName(int kind) {
    switch (kind) {
    case 0: return INSTALL_PASSWORD_ADVANCED_VALUE;
    case 1: return INSTALL_PASSWORD_TERMINAL_VALUE;
    default: return nullptr;
    }
}

bool HasInstallPassword(int kind) {
    // Any value counts, also a damaged one: it then refuses every entry
    // until the password is set again, instead of leaving the kind open.
    const char16_t* name = InstallPasswordValueName(kind);
    if (!name) return false;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, INSTALL_PASSWORD_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD size = 0;
    // With no data buffer, only the value's existence is asked for; its type and length are not
    // judged.
    const LONG result = RegQueryValueEx(key, name, &type, nullptr, &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool CheckInstallPassword(int kind, std::u16string_view entry) {
    unsigned char value[INSTALL_PASSWORD_VALUE_LENGTH];
    std::uint32_t iterations = 0;
    // A missing value, a wrong type or length and a count out of range end here, before any
    // hashing is done.
    if (!read_value(kind, value, &iterations)) return false;
    unsigned char derived[INSTALL_PASSWORD_DIGEST_LENGTH];
    if (!derive(entry, value + 4, iterations, derived)) return false;
    const bool equal =
        CRYPTO_memcmp(derived, value + 4 + INSTALL_PASSWORD_SALT_LENGTH, INSTALL_PASSWORD_DIGEST_LENGTH) == 0;
    Wipe_secret(derived, sizeof derived);
    return equal;
}

// Builds the whole value in memory before the registry is touched, so a failure of the random
// source or the derivation leaves an earlier password in force.
bool SetInstallPassword(int kind, std::u16string_view password, std::uint32_t iterations) {
    const char16_t* name = InstallPasswordValueName(kind);
    if (!name || password.empty() || iterations == 0 || iterations > INSTALL_PASSWORD_MAX_ITERATIONS) return false;
    unsigned char value[INSTALL_PASSWORD_VALUE_LENGTH];
    value[0] = static_cast<unsigned char>(iterations);
    value[1] = static_cast<unsigned char>(iterations >> 8);
    value[2] = static_cast<unsigned char>(iterations >> 16);
    value[3] = static_cast<unsigned char>(iterations >> 24);
    // The salt fills bytes 4 to 19 and must be there before derive reads it; the digest then goes
    // into bytes 20 to 51.
    if (RAND_bytes(value + 4, static_cast<int>(INSTALL_PASSWORD_SALT_LENGTH)) != 1) return false;
    if (!derive(password, value + 4, iterations, value + 4 + INSTALL_PASSWORD_SALT_LENGTH)) return false;
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, INSTALL_PASSWORD_KEY, KEY_WRITE, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const bool stored = RegSetValueEx(key, name, REG_BINARY, value, sizeof value) == ERROR_SUCCESS;
    RegCloseKey(key);
    return stored;
}

// Returns 2 for an unknown kind, 1 when nothing was stored and 0 on success. Prompts and messages
// go to stderr.
int RunSetConfigPasswordCommand(const std::string& which) {
    int kind = -1;
    if (which == "advanced") kind = 0;
    if (which == "terminal") kind = 1;
    if (kind < 0) {
        std::fputs("kelvara: --set-config-password takes \"advanced\" or \"terminal\"\n", stderr);
        return 2;
    }
    std::string first, second;
    if (!read_secret_line("New password: ", &first) || first.empty()) {
        std::fputs("kelvara: no password given; nothing stored\n", stderr);
        Wipe_secret(first);
        return 1;
    }
    // Piped input supplies a single line, so only a person typing unseen is asked to repeat it.
    if (isatty(STDIN_FILENO)) {
        const bool got = read_secret_line("Repeat the password: ", &second);
        // The lengths are compared first because CRYPTO_memcmp reads first.size() bytes from both
        // buffers.
        const bool same = got && second.size() == first.size() &&
                          CRYPTO_memcmp(first.data(), second.data(), first.size()) == 0;
        Wipe_secret(second);
        if (!same) {
            Wipe_secret(first);
            std::fputs("kelvara: the two entries differ; nothing stored\n", stderr);
            return 1;
        }
    }
    std::u16string wide = Utf8ToUtf16(first);
    Wipe_secret(first);
    const bool stored = SetInstallPassword(kind, wide);
    Wipe_secret(wide);
    if (!stored) {
        std::fputs("kelvara: the password could not be stored\n", stderr);
        return 1;
    }
    std::fprintf(stderr, "kelvara: the %s configuration password is set for this machine\n", which.c_str());
    return 0;
}
