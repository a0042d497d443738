#pragma once
// The host profile store: one program-wide list of at most 100 host profiles
// read from profiles.dat in the configuration folder (or, when that yields no
// profile, from the older s24cfg.dat), lookups and classification, and the
// one writer, SaveWebProfile.
//
// A profile is a fixed byte image: the session-monitor server sends the nodes
// to its console byte for byte, so the packed layout below is a contract
// (little-endian, texts zero-terminated within their size, offsets checked by
// static_assert). Callers are handed the payload (`HostProfileData`, which
// starts at node offset 5). Texts in a node are bytes (UTF-8).
//
// Password fields are stored enciphered in the files (field cipher below);
// their clear values live only in memory and never reach the log.
// User-interface thread only; no locks.

#include "platform/win_types.h"

#include <bit>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

static_assert(std::endian::native == std::endian::little, "profile images are little-endian");

constexpr int MAX_HOST_PROFILES = 100;
constexpr DWORD HOST_PROFILE_SIZE = 4546;  // bytes from offset 5 to the end of the entries
constexpr BYTE HOST_PROFILE_VERSION = 14;
constexpr int HOLLANT_ENTRY_SLOTS = 3;
constexpr int PROFILE_SESSION_COUNT = 4;

#pragma pack(push, 1)

struct HollantEntry {
    BYTE Type;
    BYTE Disconnect;
    BYTE SslSupport;
    char Address[51];
    WORD Port;
    WORD ReconnectLength;  // bytes used of ReconnectString, at most 512
    BYTE ReconnectString[512];
    BYTE EncryptionType;
    BYTE EncryptionKey[20];
    BYTE EncryptionKeyLength;
    BYTE NoClientAutoReconnect;
};
static_assert(sizeof(HollantEntry) == 593);

// Offsets in comments are node offsets; the payload starts at node offset 5.
struct HostProfileData {
    char ServerAddress[51];          // 5
    char AliasName[51];              // 56
    WORD Port;                       // 107
    char TerminalType[21];           // 109
    char LuId[101];                  // 130
    BYTE SslSupport;                 // 231
    WORD CodePage;                   // 232
    WORD ConversionType;             // 234
    BYTE UseHollantOnly;             // 236
    BYTE AutoLaunchSession;          // 237: session 1-4 that starts this profile, 0 none
    char KeyboardType[4];            // 238
    char LoginNamePrompt[61];        // 242
    char NameToUse[31];              // 303
    char PasswordPrompt[61];         // 334
    char PasswordToUse[31];          // 395
    char TelnetNegotiationString[21];  // 426
    char CommandPrompt[61];          // 447
    char CommandToUse[31];           // 508
    BYTE SshEnable;                  // 539
    // Web profiles use bytes 540-1916 for their own settings; the SSH and
    // Telnet-proxy settings of the other profiles share bytes 540-1046.
    union {
        struct {
            BYTE SshHostListOnly;        // 540
            BYTE SshNoSavePasswords;     // 541
            WORD SshPrivateKeyId;        // 542
            BYTE Ssh2PrivateKey;         // 544
            BYTE SshTunnel;              // 545
            char SshTunnelAddress[51];   // 546
            WORD SshTunnelPort;          // 597
            char SshLoginName[31];       // 599
            char SshPassword[101];       // 630
            BYTE ProxyType;              // 731
            char ProxyHost[51];          // 732
            WORD ProxyPort;              // 783
            char ProxyUsername[31];      // 785
            char ProxyPassword[101];     // 816
            BYTE ProxyDns;               // 917
            char ProxyTelnetCommand[129];  // 918
        };
        struct {
            char WebAddress[501];        // 540
            BYTE HttpAccessType;         // 1041
            char HttpProxyServer[51];    // 1042
            WORD HttpProxyPort;          // 1093
            BYTE HttpProxyLocalBypass;   // 1095
            BYTE HttpsAccessType;        // 1096
            char HttpsProxyServer[51];   // 1097
            WORD HttpsProxyPort;         // 1148
            BYTE HttpsProxyLocalBypass;  // 1150
            BYTE WebAllowLocal;          // 1151
            char WebFilters[501];        // 1152: zero-terminated items, ended by an empty item
            char HttpProxyUsername[31];  // 1653
            char HttpProxyPassword[101];  // 1684
            char HttpsProxyUsername[31];  // 1785
            char HttpsProxyPassword[101];  // 1816
        };
    };
    BYTE Reserved1917;                // 1917
    char AutologinProgram[11];        // 1918
    char AutologinMenu[11];           // 1929
    char AutologinCurrentLibrary[11];  // 1940
    char WanConnectionName[21];       // 1951
    WORD WanConnectionType;           // 1972
    char WanConnectionDetails[151];   // 1974
    char WanUserName[31];             // 2125
    char WanPassword[101];            // 2156
    char WanDomain[151];              // 2257
    BYTE WanAutoDisconnect;           // 2408
    BYTE WanOverwriteConnection;      // 2409
    BYTE WanUseWlanIfAvailable;       // 2410
    BYTE WanSpecificIpAddr;           // 2411
    BYTE WanSwCompression;            // 2412
    BYTE WanIpHeaderCompression;      // 2413
    BYTE WanSpecificNameServers;      // 2414
    char WanIpAddr[151];              // 2415
    char WanDnsAddr[51];              // 2566
    char WanAltDnsAddr[51];           // 2617
    char WanWinsAddr[51];             // 2668
    char WanAltWinsAddr[51];          // 2719
    BYTE UseLoadBalancing;            // 2770
    BYTE HollantEntryCount;           // 2771: 0-3
    HollantEntry HollantEntries[HOLLANT_ENTRY_SLOTS];  // 2772
    BYTE Reserved4551;                // 4551
};

struct HostProfile {
    DWORD Size;     // HOST_PROFILE_SIZE
    BYTE Version;   // HOST_PROFILE_VERSION
    HostProfileData data;
    DWORD Next;     // pointer slot of the image: always 0, not sent
};

#pragma pack(pop)

static_assert(sizeof(HostProfileData) == 4547);
static_assert(sizeof(HostProfile) == 4556);

// Node offset of a payload field (for the checks below only).
#define HOST_PROFILE_OFFSET(field) (offsetof(HostProfile, data) + offsetof(HostProfileData, field))
static_assert(offsetof(HostProfile, data) == 5);
static_assert(HOST_PROFILE_OFFSET(AliasName) == 56);
static_assert(HOST_PROFILE_OFFSET(Port) == 107);
static_assert(HOST_PROFILE_OFFSET(TerminalType) == 109);
static_assert(HOST_PROFILE_OFFSET(LuId) == 130);
static_assert(HOST_PROFILE_OFFSET(SslSupport) == 231);
static_assert(HOST_PROFILE_OFFSET(CodePage) == 232);
static_assert(HOST_PROFILE_OFFSET(AutoLaunchSession) == 237);
static_assert(HOST_PROFILE_OFFSET(KeyboardType) == 238);
static_assert(HOST_PROFILE_OFFSET(LoginNamePrompt) == 242);
static_assert(HOST_PROFILE_OFFSET(NameToUse) == 303);
static_assert(HOST_PROFILE_OFFSET(PasswordPrompt) == 334);
static_assert(HOST_PROFILE_OFFSET(PasswordToUse) == 395);
static_assert(HOST_PROFILE_OFFSET(TelnetNegotiationString) == 426);
static_assert(HOST_PROFILE_OFFSET(CommandPrompt) == 447);
static_assert(HOST_PROFILE_OFFSET(CommandToUse) == 508);
static_assert(HOST_PROFILE_OFFSET(SshEnable) == 539);
static_assert(HOST_PROFILE_OFFSET(SshHostListOnly) == 540);
static_assert(HOST_PROFILE_OFFSET(SshPrivateKeyId) == 542);
static_assert(HOST_PROFILE_OFFSET(SshTunnelAddress) == 546);
static_assert(HOST_PROFILE_OFFSET(SshTunnelPort) == 597);
static_assert(HOST_PROFILE_OFFSET(SshPassword) == 630);
static_assert(HOST_PROFILE_OFFSET(ProxyType) == 731);
static_assert(HOST_PROFILE_OFFSET(ProxyPort) == 783);
static_assert(HOST_PROFILE_OFFSET(ProxyPassword) == 816);
static_assert(HOST_PROFILE_OFFSET(ProxyDns) == 917);
static_assert(HOST_PROFILE_OFFSET(ProxyTelnetCommand) == 918);
static_assert(HOST_PROFILE_OFFSET(WebAddress) == 540);
static_assert(HOST_PROFILE_OFFSET(HttpAccessType) == 1041);
static_assert(HOST_PROFILE_OFFSET(HttpProxyPort) == 1093);
static_assert(HOST_PROFILE_OFFSET(HttpsProxyServer) == 1097);
static_assert(HOST_PROFILE_OFFSET(HttpsProxyPort) == 1148);
static_assert(HOST_PROFILE_OFFSET(WebAllowLocal) == 1151);
static_assert(HOST_PROFILE_OFFSET(WebFilters) == 1152);
static_assert(HOST_PROFILE_OFFSET(HttpProxyUsername) == 1653);
static_assert(HOST_PROFILE_OFFSET(HttpProxyPassword) == 1684);
static_assert(HOST_PROFILE_OFFSET(HttpsProxyUsername) == 1785);
static_assert(HOST_PROFILE_OFFSET(HttpsProxyPassword) == 1816);
static_assert(HOST_PROFILE_OFFSET(Reserved1917) == 1917);
static_assert(HOST_PROFILE_OFFSET(AutologinProgram) == 1918);
static_assert(HOST_PROFILE_OFFSET(WanConnectionName) == 1951);
static_assert(HOST_PROFILE_OFFSET(WanConnectionType) == 1972);
static_assert(HOST_PROFILE_OFFSET(WanPassword) == 2156);
static_assert(HOST_PROFILE_OFFSET(WanAutoDisconnect) == 2408);
static_assert(HOST_PROFILE_OFFSET(WanSpecificNameServers) == 2414);
static_assert(HOST_PROFILE_OFFSET(WanIpAddr) == 2415);
static_assert(HOST_PROFILE_OFFSET(WanAltWinsAddr) == 2719);
static_assert(HOST_PROFILE_OFFSET(UseLoadBalancing) == 2770);
static_assert(HOST_PROFILE_OFFSET(HollantEntryCount) == 2771);
static_assert(HOST_PROFILE_OFFSET(HollantEntries) == 2772);
static_assert(HOST_PROFILE_OFFSET(Reserved4551) == 4551);
static_assert(offsetof(HostProfile, Next) == 4552);
static_assert(offsetof(HollantEntry, Address) == 3);
static_assert(offsetof(HollantEntry, Port) == 54);
static_assert(offsetof(HollantEntry, ReconnectLength) == 56);
static_assert(offsetof(HollantEntry, ReconnectString) == 58);
static_assert(offsetof(HollantEntry, EncryptionType) == 570);
static_assert(offsetof(HollantEntry, EncryptionKey) == 571);
static_assert(offsetof(HollantEntry, EncryptionKeyLength) == 591);
static_assert(offsetof(HollantEntry, NoClientAutoReconnect) == 592);
#undef HOST_PROFILE_OFFSET

using HostProfileList = std::vector<std::unique_ptr<HostProfile>>;

// ---- The store (program-wide)

// Profiles that count: the list's length, at most MAX_HOST_PROFILES.
extern int HostProfileCount;
// Per session, the index of the profile it uses (-1 none).
extern int SessionProfileIndex[PROFILE_SESSION_COUNT];

// The configuration folder the store reads and writes (set at start-up).
void SetHostProfileFolder(std::string_view folder);
// Path of profiles.dat in the configuration folder.
std::string GetProfilesFilePath();

int LoadHostProfiles();
void FreeHostProfiles();
// Payload of profile n (0-based), or null past the end of the list.
HostProfileData* GetHostProfile(int n);
int GetSessionProfileIndex(int session);
// Sets the session's profile and hands it to the connection layer; 0 when
// there is no profile n (or no connection layer).
int ConnectSessionToProfile(int session, int n);
// Index of the first profile whose address equals `name` exactly, else of
// the first whose alias does; -1 when none.
int FindHostProfile(const char16_t* name);
// Why FindHostProfile found no profile of that name, for the user: a profile
// of profiles.dat with that name was left out (the field and its value), or
// one differs only in case (its name), or there is no profile at all (the
// missing configuration folder or file, or a file without one); empty when
// none of these.
std::string HostProfileNotFoundReason(const char16_t* name);
// The alias, else the address, else empty (also for n of 100 or more).
std::u16string GetHostProfileDisplayName(int n);
bool HostProfileIsVtHp(int n);
bool HostProfileIsWeb(int n);
bool HostProfileIsIbm(int n);
bool HostProfileAutoLaunches(int n, int session);
// Creates or updates the web profile `name` and rewrites profiles.dat.
// 1 on success; 0 when no profile can be added or the file cannot be written.
int SaveWebProfile(const char16_t* name, const char16_t* address);

// The connection layer's services the store calls; installed at start-up by
// that layer. `find_terminal_type` maps a terminal-type name to its index in
// the terminal-type table (-1 unknown); `use_host_profile` applies a profile
// to a session and returns its result. Until installed every type is unknown
// and no profile is applied (0).
struct HostProfileServices {
    int (*find_terminal_type)(const char* name) = [](const char*) { return -1; };
    int (*use_host_profile)(int session, int profile_index, HostProfileData* profile, int keep) =
        [](int, int, HostProfileData*, int) { return 0; };
};
void SetHostProfileServices(const HostProfileServices& services);

// Tests: empty list, sessions without profiles, no folder, no services.
void ResetHostProfilesForTesting();

// ---- Codecs (pure; the store uses them on its files)

// The field cipher: RC4 keyed from the alias (at most its first 8 bytes) and
// the constants of field_cipher_constants.h, 256 keystream bytes discarded.
// Enciphering and deciphering are the same operation.
void HostProfileFieldCipher(std::string_view alias, BYTE* data, std::size_t length);

// A zero-filled node with the default prompts, size and version.
std::unique_ptr<HostProfile> NewHostProfileNode();

// ---- Fields by name (the host-profile editor)

// Every field profiles.dat holds, by its key name, in the order the writer
// emits them and grouped as it groups them. Web and SSH fields share bytes:
// a web profile (terminal type "WEB") uses the web group, every other one
// the SSH group. Hollant fields lie in one of the three Hollant entries.
enum class HostProfileFieldKind {
    Text,        // zero-terminated, at most size - 1 bytes
    U8,          // 0-255
    U16,         // 0-65535
    Filters,     // the web filter list, items separated by commas
    Reconnect,   // bytes, other than printable ones written as %XX
    HollantKey,  // 20 bytes in hexadecimal
};
enum class HostProfileFieldGroup { Basic, Ssh, Web, Autologin, Wan, Balance, Hollant };
struct HostProfileField {
    const char* name;
    std::size_t offset;  // in HostProfileData, or in HollantEntry for the Hollant group
    std::size_t size;
    HostProfileFieldKind kind;
    HostProfileFieldGroup group;
    bool enciphered;  // a secret: written enciphered, never shown
    const char* label;  // what an editor calls the field
};
std::vector<HostProfileField> HostProfileFields();
const HostProfileField* FindHostProfileField(std::string_view name);
// The names of the terminal-type table that a profile may take, in the
// table's order.
const std::vector<std::string>& HostProfileTerminalTypes();
// Whether `name` is one of them (case is not significant).
bool IsHostProfileTerminalType(std::string_view name);
// Whether the profile is a web profile (its terminal type is "WEB").
bool HostProfileNodeIsWeb(const HostProfile& node);
// The clear value of a field as text (numbers in decimal); `entry` is the
// Hollant entry (0-2) for the Hollant group.
std::string GetHostProfileFieldText(const HostProfile& node, const HostProfileField& field, int entry = 0);
// Sets a field from such a text (a longer text is cut to the field). False,
// with nothing changed, for a value the field cannot take: a port that is
// not 1-65535 (0 leaves a port other than the host's unset), a number out
// of range or not a number.
bool SetHostProfileFieldText(HostProfile& node, const HostProfileField& field, std::string_view value, int entry = 0);

// Nodes kept from one file: at most this many, to bound memory on a damaged
// or hostile file (the list needs only 100).
constexpr std::size_t MAX_PROFILE_NODES = 1000;

// A profile of the file that was left out, and why (for the user: the
// field and its value, cut to a short length).
struct RefusedProfile {
    std::string alias;
    std::string reason;
    // The profile as read with the value that made it unusable left unset,
    // so that an editor can show it for correction instead of losing it.
    std::unique_ptr<HostProfile> node;
};

struct ProfileReadResult {
    HostProfileList profiles;
    bool truncated = false;  // the file held more than MAX_PROFILE_NODES
    std::vector<RefusedProfile> refused;
};
// The profiles of the loaded profiles.dat that were left out, in file
// order (empty until LoadHostProfiles and after FreeHostProfiles).
const std::vector<RefusedProfile>& GetRefusedHostProfiles();
// profiles.dat text to nodes.
ProfileReadResult ReadProfilesText(std::string_view text);
// Nodes to profiles.dat text (recounts each node's HollantEntryCount).
std::string WriteProfilesText(HostProfileList& profiles);
// s24cfg.dat bytes to nodes; a damaged record ends the reading with the
// records before it.
ProfileReadResult ReadLegacyProfiles(std::string_view bytes);
