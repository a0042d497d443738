#pragma once
// Installation passwords: the advanced and terminal configuration passwords
// an administrator sets for this machine ("kelvara --set-config-password"),
// used by the password gate when the terminal configuration sets none. Only
// a salted PBKDF2-HMAC-SHA256 digest of the case-folded password is kept, in
// an HKLM value; no password is built in.

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char16_t* INSTALL_PASSWORD_KEY = u"SOFTWARE\\Tarnwick\\Telnet";
// The value names of kinds 0 (advanced) and 1 (terminal).
inline constexpr const char16_t* INSTALL_PASSWORD_ADVANCED_VALUE = u"AdvancedConfigPasswordDigest";
inline constexpr const char16_t* INSTALL_PASSWORD_TERMINAL_VALUE = u"TerminalConfigPasswordDigest";

// Value layout: iterations (32-bit little-endian), salt, digest.
constexpr std::size_t INSTALL_PASSWORD_SALT_LENGTH = 16;
constexpr std::size_t INSTALL_PASSWORD_DIGEST_LENGTH = 32;
constexpr std::size_t INSTALL_PASSWORD_VALUE_LENGTH = 4 + INSTALL_PASSWORD_SALT_LENGTH + INSTALL_PASSWORD_DIGEST_LENGTH;
// Current guidance for PBKDF2-HMAC-SHA256; a stored value names its own count.
constexpr std::uint32_t INSTALL_PASSWORD_ITERATIONS = 600000;
// Stored counts outside 1..this are refused, so a damaged value cannot stall the gate.
constexpr std::uint32_t INSTALL_PASSWORD_MAX_ITERATIONS = 10000000;

// Folds letter case with the full Unicode folding, so both sides of a
// comparison ignore case the same way for every script.
std::u16string FoldPasswordCase(std::u16string_view text);

// The value name of a kind (0 or 1), null for any other kind.
const char16_t* InstallPasswordValueName(int kind);
// True when the machine holds a value for the kind (a damaged one too:
// it then refuses every entry).
bool HasInstallPassword(int kind);
// Compares an entry with the kind's stored digest (in constant time).
bool CheckInstallPassword(int kind, std::u16string_view entry);
// Stores the digest of `password` (not empty) for the kind with a fresh salt;
// false when it cannot be stored.
bool SetInstallPassword(int kind, std::u16string_view password,
                        std::uint32_t iterations = INSTALL_PASSWORD_ITERATIONS);

// The command line's "--set-config-password advanced|terminal": reads the
// password twice from the terminal without echo (once from standard input
// when that is not a terminal), stores it and returns the exit code.
int RunSetConfigPasswordCommand(const std::string& which);
