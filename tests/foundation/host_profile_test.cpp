/*
 * Tests the host profile code on several levels: the byte layout of a node, the reader and writer
 * of the text file, access to fields by name, the reader of older binary records, and the store
 * that loads, looks up and saves profiles in a folder. Text cases build their input with small
 * helpers, parse it and compare single fields or whole nodes byte by byte; the write tests also
 * feed the written text back to the reader. Binary cases assemble records at fixed offsets and
 * encipher the fields as the newer format expects. The store keeps process-wide state, so its
 * fixture resets it before and after each test and gives each test its own temporary folder.
 */
#include "foundation/host_profile.h"

#include "platform/files.h"
#include "platform/text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

// Stops at the first zero or at the field's size, so a field filled to its last byte without a
// terminator is still read within its bounds. The macro below takes the size from sizeof, which
// works only while the member is an array; with a pointer member it would give the pointer's size.
std::string Text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }
#define FIELD(data, name) Text((data).name, sizeof((data).name))

std::string Hex(const std::string& bytes) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up do not give a negative index into
    // HEX. The byte 0xE9, for example, gives c >> 4 = 14 and c & 0xF = 9, hence "e9".
    for (unsigned char c : bytes) {
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
    return out;
}

// The value an enciphered key carries: zero-padded to a multiple of 8 (at
// least one zero), enciphered, in hexadecimal.
std::string Enciphered(const std::string& alias, const std::string& clear) {
    std::string padded = clear;
    // Dividing first and then adding one block gives the extra zero even when the length is
    // already a multiple of 8: "pw" grows from 2 to 8 bytes and becomes 16 hex digits, while a
    // text of 8 characters grows to 16 bytes and becomes 32 digits.
    padded.resize((clear.size() / 8 + 1) * 8, '\0');
    // The cipher works in place and is keyed by the alias, so a test must pass the same alias here
    // as it puts in the section, or the reader will not get the clear text back.
    HostProfileFieldCipher(alias, reinterpret_cast<BYTE*>(padded.data()), padded.size());
    return Hex(padded);
}

// The text in more follows the two fixed lines, so it may go on with further keys or open a
// [Hollant] section of its own. It has to end with a line end whenever another section is
// appended, since otherwise the next [profile] header would run into its last line.
std::string Section(const std::string& alias, const std::string& type, const std::string& more = "") {
    return "[profile]\r\nserver_alias_name=" + alias + "\r\ntelnet_terminal_type=" + type + "\r\n" + more;
}

// Copies the whole node, including bytes behind the terminators of its texts. Two nodes therefore
// compare equal only if the unused rest of each field is the same too, which catches leftovers
// that a comparison of texts would miss.
std::vector<BYTE> NodeBytes(const HostProfile& node) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&node);
    return std::vector<BYTE>(p, p + sizeof(node));
}

// Pins the layout of the node in memory. The size and version take the first 5 bytes, and three
// entries of 593 bytes from offset 2772 end at 2772 + 1779 = 4551, so the stored size 4546 counts
// what follows those 5 bytes. Moving or widening a field breaks these offsets.
TEST(HostProfileLayout, FieldsLandAtTheirImageOffsets) {
    auto node = NewHostProfileNode();
    node->data.Port = 0x1234;
    node->data.HollantEntries[2].Port = 0xBEEF;
    const auto bytes = NodeBytes(*node);
    EXPECT_EQ(bytes[0] | (bytes[1] << 8), 4546);
    EXPECT_EQ(bytes[4], 14);
    // The port starts at the odd offset 107 with its low byte first, so 0x1234 is stored as 34 12.
    // A 16-bit field can only sit there if the structure is packed.
    EXPECT_EQ(bytes[107], 0x34);
    EXPECT_EQ(bytes[108], 0x12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[242])), "login:");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[334])), "password:");
    // The port lies 54 bytes into an entry, so that of the third entry is at 2772 + 1186 + 54 =
    // 4012, again low byte first.
    EXPECT_EQ(bytes[2772 + 2 * 593 + 54], 0xEF);
    EXPECT_EQ(bytes[2772 + 2 * 593 + 55], 0xBE);
}

// A port outside 1-65535 was cut to 16 bits (70000 connected to 4464); now
// such a profile is not valid and is left out of the list, as one without an
// alias is, while the profiles around it stay.
TEST(HostProfileRead, PortOutsideTheRangeMakesTheProfileInvalid) {
    // The values cover both ends of the range, signs, trailing letters and numbers that would look
    // valid after wrapping: 4294967319 is 2^32 + 23 and would turn into port 23 in 32 bits, just
    // as 65536 would turn into 0 in 16 bits.
    const struct {
        const char* value;
        int port;  // 0: the profile is refused
    } cases[] = {
        {"1", 1}, {"23", 23}, {"65535", 65535}, {"0", 0}, {"65536", 0}, {"70000", 0}, {"-1", 0},
        {"abc", 0}, {"23abc", 0}, {"+23", 0}, {"4294967319", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The profile under test stands between two valid ones, so a refusal that also swallowed a
        // neighbour, or carried a value into the next section, would show in the count or in the
        // port 24 of the last profile.
        const ProfileReadResult r = ReadProfilesText(Section("before", "VT100", "port_number=23\n") +
                                                     Section("p", "VT220", std::string("port_number=") + c.value + "\n") +
                                                     Section("after", "VT100", "port_number=24\n"));
        const bool kept = c.port != 0;
        ASSERT_EQ(r.profiles.size(), kept ? 3u : 2u);
        EXPECT_EQ(FIELD(r.profiles[0]->data, AliasName), "before");
        EXPECT_EQ(FIELD(r.profiles.back()->data, AliasName), "after");
        // The unary plus makes a temporary int. EXPECT_EQ takes its arguments by reference, and a
        // reference cannot be bound to a misaligned 16-bit field of a packed structure. The same
        // plus appears before the other wide fields in these tests.
        EXPECT_EQ(+r.profiles.back()->data.Port, 24);
        if (kept) {
            EXPECT_EQ(FIELD(r.profiles[1]->data, AliasName), "p");
            EXPECT_EQ(+r.profiles[1]->data.Port, c.port);
        }
    }
}

// A refused profile is kept aside as read, the refused value left unset, so
// an editor can offer it for correction: its other fields are all there.
TEST(HostProfileRead, ARefusedProfileIsKeptAsideWithoutTheRefusedValue) {
    // The code page line comes after the refused port on purpose: finding 65001 in the node shows
    // that reading goes on to the end of the section instead of stopping at the bad value.
    const ProfileReadResult r = ReadProfilesText(
        Section("Broken", "VT220", "server_ip_address=10.1.2.3\nport_number=70000\nnConversionType=65001\n"));
    ASSERT_TRUE(r.profiles.empty());
    ASSERT_EQ(r.refused.size(), 1u);
    EXPECT_EQ(r.refused[0].alias, "Broken");
    // The reason is a sentence fragment without a subject or full stop, because the store later
    // puts it behind "The profile ... was left out:" and adds the stop itself. It quotes the value
    // as written in the file, not as a number.
    EXPECT_EQ(r.refused[0].reason, "its port_number \"70000\" is not a port 1-65535");
    ASSERT_NE(r.refused[0].node, nullptr);
    const HostProfileData& data = r.refused[0].node->data;
    EXPECT_EQ(FIELD(data, AliasName), "Broken");
    EXPECT_EQ(FIELD(data, TerminalType), "VT220");
    EXPECT_EQ(FIELD(data, ServerAddress), "10.1.2.3");
    EXPECT_EQ(+data.ConversionType, 65001);
    // Zero means unset here. A value cut to 16 bits would have left 70000 - 65536 = 4464 instead.
    EXPECT_EQ(+data.Port, 0);
}

// The tunnel's, the proxies' and the Hollant proxy's ports take the host
// port's rule: 1-65535 or the profile is refused, never wrapped to 16 bits.
TEST(HostProfileRead, EveryPortKeyTakesTheRangeRule) {
    // Each row pairs a key with a function that fetches its field, so one loop can check them all.
    // Hollant_nPort needs a [Hollant] line in front of it, as it has no entry to go to otherwise
    // and would be ignored instead of being checked.
    const struct {
        const char* key;
        std::function<WORD(const HostProfileData&)> field;
        const char* group;  // lines that put the key in force
    } keys[] = {
        {"nSshTunnelPort", [](const HostProfileData& d) { return d.SshTunnelPort; }, ""},
        {"nProxyPort", [](const HostProfileData& d) { return d.ProxyPort; }, ""},
        {"nHttpProxyPort", [](const HostProfileData& d) { return d.HttpProxyPort; }, ""},
        {"nHttpsProxyPort", [](const HostProfileData& d) { return d.HttpsProxyPort; }, ""},
        {"Hollant_nPort", [](const HostProfileData& d) { return d.HollantEntries[0].Port; }, "[Hollant]\n"},
    };
    const struct {
        const char* value;
        int port;  // 0: the profile is refused
    } values[] = {{"1", 1}, {"8022", 8022}, {"65535", 65535}, {"0", 0}, {"65536", 0}, {"70000", 0}, {"x1", 0}};
    for (const auto& k : keys) {
        for (const auto& v : values) {
            SCOPED_TRACE(std::string(k.key) + "=" + v.value);
            const ProfileReadResult r = ReadProfilesText(
                Section("p", "VT220", std::string("port_number=23\n") + k.group + k.key + "=" + v.value + "\n") +
                Section("after", "VT100", "port_number=24\n"));
            // With a refused value only the profile "after" is left, so index 0 is the profile
            // under test only in the branch where the port is valid.
            ASSERT_EQ(r.profiles.size(), v.port ? 2u : 1u);
            if (v.port) {
                EXPECT_EQ(k.field(r.profiles[0]->data), v.port);
            }
        }
    }
}

// Each row holds an input text, the number of profiles it must yield and a check of the details.
// The loop at the end asserts the count before it calls the check, so the checks can index the
// profiles directly.
TEST(HostProfileRead, ParserTable) {
    using Check = std::function<void(const ProfileReadResult&)>;
    const struct {
        const char* name;
        std::string text;
        std::size_t count;
        Check check;
    } cases[] = {
        {"upper-case key and quoted value equal lower-case and bare",
         "[profile]\r\nSERVER_ALIAS_NAME = \"My Host\" \r\nTelnet_Terminal_Type=IBM-3179-2\r\n"
         "[profile]\r\nserver_alias_name=My Host\r\ntelnet_terminal_type=IBM-3179-2\r\n",
         2,
         [](const ProfileReadResult& r) {
             EXPECT_EQ(FIELD(r.profiles[0]->data, AliasName), "My Host");
             // Comparing whole nodes shows that upper-case key names, blanks around the equals
             // sign and the quotes leave no trace anywhere in the node, not just that the alias
             // reads the same.
             EXPECT_EQ(NodeBytes(*r.profiles[0]), NodeBytes(*r.profiles[1]));
         }},
        {"section without alias is dropped and its node reused",
         "[profile]\nserver_ip_address=10.0.0.9\ntelnet_terminal_type=VT100\n" + Section("b", "VT220"), 1,
         [](const ProfileReadResult& r) {
             EXPECT_EQ(FIELD(r.profiles[0]->data, AliasName), "b");
             // The dropped section had set 10.0.0.9. An empty address here shows that the node was
             // cleared before it was used again; without that, "b" would inherit the address of a
             // profile that is not in the list.
             EXPECT_EQ(FIELD(r.profiles[0]->data, ServerAddress), "");
         }},
        {"lines before the first section and odd lines are ignored",
         "server_alias_name=early\n" + Section("a", "VT100", "1port=5\nLU_ID=\nno equals sign\nunknown_key=1\n  port_number = 2323 \n"),
         1,
         [](const ProfileReadResult& r) {
             const auto& d = r.profiles[0]->data;
             EXPECT_EQ(FIELD(d, AliasName), "a");
             EXPECT_EQ(+d.Port, 2323);
             EXPECT_EQ(FIELD(d, LuId), "");
         }},
        {"values are cut to the field and numbers to its width",
         Section(std::string(80, 'x'), "VT100", "nSslSupport=300\nnCodePage=-1\n"), 1,
         [](const ProfileReadResult& r) {
             const auto& d = r.profiles[0]->data;
             // The alias field has 51 bytes, so 80 characters are cut to 50 and a terminator.
             EXPECT_EQ(FIELD(d, AliasName), std::string(50, 'x'));
             // Numbers other than ports are cut to the width of their field instead of refusing
             // the profile: 300 - 256 = 44 in 8 bits, and -1 becomes 0xFFFF in the 16 bits of the
             // code page.
             EXPECT_EQ(d.SslSupport, 44);
             EXPECT_EQ(+d.CodePage, 0xFFFF);
         }},
        {"enciphered values are keyed by the alias",
         Section("host", "VT100",
                 "enc_password_to_use=" + Enciphered("host", "s3cret") + "\nENC_name_to_use=" +
                     Enciphered("host", "user") + "\n"),
         1,
         [](const ProfileReadResult& r) {
             EXPECT_EQ(FIELD(r.profiles[0]->data, PasswordToUse), "s3cret");
             EXPECT_EQ(FIELD(r.profiles[0]->data, NameToUse), "user");
         }},
        {"Hollant sections fill their entries, keys before the first go nowhere",
         Section("h", "IBM-3179-2",
                 "Hollant_nPort=1\n[Hollant]\nHollant_nType=1\nHollant_szAddr=p1\nHollant_nPort=4000\n"
                 "[HOLLANT]\nHollant_nType=2\nHollant_nReconnectString=ab%0D%0Acd%zz\n"),
         1,
         [](const ProfileReadResult& r) {
             const auto& d = r.profiles[0]->data;
             EXPECT_EQ(d.HollantEntryCount, 2);
             EXPECT_EQ(d.HollantEntries[0].Type, 1);
             EXPECT_EQ(FIELD(d.HollantEntries[0], Address), "p1");
             EXPECT_EQ(+d.HollantEntries[0].Port, 4000);
             EXPECT_EQ(d.HollantEntries[1].Type, 2);
             // The two valid escapes become one byte each, while %zz is not hexadecimal and stays
             // as three characters: 2 + 2 + 2 + 3 = 9. The length is stored separately because the
             // string may hold any byte, so it cannot be measured by a terminator.
             EXPECT_EQ(+d.HollantEntries[1].ReconnectLength, 9);
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.HollantEntries[1].ReconnectString), 9), "ab\r\ncd%zz");
         }},
        {"web filters are split at commas",
         Section("w", "WEB", "szWebFilters=a.com,,b.org,c\nszWebAddress=\"http://x/a b\"\n"), 1,
         [](const ProfileReadResult& r) {
             const auto& d = r.profiles[0]->data;
             // Each filter ends in a zero and the empty one between the two commas is skipped: 6 +
             // 6 + 2 = 14 bytes. The explicit length is needed because a std::string made from the
             // literal alone would end at the first zero. The zero at index 14 closes the list.
             EXPECT_EQ(std::string(d.WebFilters, 14), std::string("a.com\0b.org\0c\0", 14));
             EXPECT_EQ(d.WebFilters[14], 0);
             EXPECT_EQ(FIELD(d, WebAddress), "http://x/a b");
         }},
        {"WAN flags default on without a connection name",
         Section("a", "VT100") + Section("b", "VT100", "szWanConnectionName=dial\n"), 2,
         [](const ProfileReadResult& r) {
             const auto& a = r.profiles[0]->data;
             const auto& b = r.profiles[1]->data;
             // Adding the three flags checks them together: 3 means each default is set, and 0 for
             // the profile with a connection name means that the defaults are not applied where
             // the file could have given its own values.
             EXPECT_EQ(a.WanAutoDisconnect + a.WanUseWlanIfAvailable + a.WanSwCompression, 3);
             EXPECT_EQ(b.WanAutoDisconnect + b.WanUseWlanIfAvailable + b.WanSwCompression, 0);
         }},
        {"the rest of an over-long line is not read as a line",
         Section("a", "VT100", "LU_ID=" + std::string(1993, 'q') + "telnet_terminal_type=BAD\n"), 1,
         [](const ProfileReadResult& r) { EXPECT_EQ(FIELD(r.profiles[0]->data, TerminalType), "VT100"); }},
        {"a last line without line end counts", "[profile]\nserver_alias_name=z\ntelnet_terminal_type=VT100", 1,
         [](const ProfileReadResult& r) { EXPECT_EQ(FIELD(r.profiles[0]->data, TerminalType), "VT100"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProfileReadResult result = ReadProfilesText(c.text);
        // An assertion that fails here ends the whole test, not just this row, which keeps the
        // check from indexing a profile that was not read.
        ASSERT_EQ(result.profiles.size(), c.count);
        EXPECT_FALSE(result.truncated);
        c.check(result);
    }
}

// A node has room for three entries. Both texts must give the same bytes, so the keys of the
// surplus section may neither be written behind the array nor fall back onto the third entry,
// whose type has to stay 3 and not become 9.
TEST(HostProfileRead, FourthHollantSectionChangesNothing) {
    std::string three = Section("h", "IBM-3179-2");
    for (int k = 1; k <= 3; ++k) three += "[Hollant]\nHollant_nType=" + std::to_string(k) + "\nHollant_szAddr=p\n";
    const std::string four = three + "[Hollant]\nHollant_nType=9\nHollant_szAddr=fourth\nHollant_nPort=7\n";
    const auto a = ReadProfilesText(three);
    const auto b = ReadProfilesText(four);
    ASSERT_EQ(a.profiles.size(), 1u);
    ASSERT_EQ(b.profiles.size(), 1u);
    EXPECT_EQ(b.profiles[0]->data.HollantEntryCount, 3);
    EXPECT_EQ(NodeBytes(*a.profiles[0]), NodeBytes(*b.profiles[0]));
}

// A node with values that take every path of the writer.
std::unique_ptr<HostProfile> SampleProfile(const std::string& alias, const std::string& type) {
    // Starting from a fresh node matters, as it brings the size, the version and the default
    // prompts. The values are short literals because strcpy does not check that they fit.
    auto node = NewHostProfileNode();
    HostProfileData& d = node->data;
    std::strcpy(d.AliasName, alias.c_str());
    std::strcpy(d.TerminalType, type.c_str());
    std::strcpy(d.ServerAddress, "host.example");
    d.Port = 23;
    d.CodePage = 37;
    std::strcpy(d.LoginNamePrompt, "User:");
    std::strcpy(d.NameToUse, "alice");
    // Blanks, inner quotes and leading or trailing blanks are here to test quoting: without quotes
    // in the file, the reader would strip the blanks around "  two  blanks  ", and it must not
    // take the quotes inside a value for its end.
    std::strcpy(d.PasswordToUse, "pa ss\"word");
    std::strcpy(d.CommandPrompt, "  two  blanks  ");
    std::strcpy(d.CommandToUse, "say \"hi\"");
    std::strcpy(d.AutologinProgram, "PGM");
    d.UseLoadBalancing = 1;
    return node;
}

// Fixes the exact text: the order of the keys, the CR LF line ends and the empty line before each
// section. Fields left at zero or empty, such as the entry's port, and prompts at their defaults
// do not appear at all.
TEST(HostProfileWrite, GoldenText) {
    auto node = NewHostProfileNode();
    HostProfileData& d = node->data;
    std::strcpy(d.ServerAddress, "10.0.0.1");
    std::strcpy(d.AliasName, "host");
    d.Port = 23;
    std::strcpy(d.TerminalType, "IBM-3179-2");
    std::strcpy(d.PasswordToUse, "pw");
    std::strcpy(d.CommandPrompt, "a b");
    d.HollantEntries[0].Type = 1;
    std::strcpy(d.HollantEntries[0].Address, "proxy");
    d.HollantEntries[0].ReconnectLength = 2;
    d.HollantEntries[0].ReconnectString[0] = 'A';
    // The percent sign starts an escape in the file, so it has to be escaped itself. The writer
    // turns each byte of this string into %XX, even the plain letter: A is written as %41 and % as
    // %25.
    d.HollantEntries[0].ReconnectString[1] = '%';
    HostProfileList list;
    list.push_back(std::move(node));
    EXPECT_EQ(WriteProfilesText(list),
              "\r\n[profile]\r\n"
              "server_ip_address=10.0.0.1\r\n"
              "server_alias_name=host\r\n"
              "port_number=23\r\n"
              "telnet_terminal_type=IBM-3179-2\r\n"
              "enc_password_to_use=" + Enciphered("host", "pw") + "\r\n"
              "command_prompt=\"a b\"\r\n"
              "\r\n[Hollant]\r\n"
              "Hollant_nType=1\r\n"
              "Hollant_szAddr=proxy\r\n"
              "Hollant_nReconnectString=%41%25\r\n");
    // The test sets no count. The writer works it out from the entries in use and stores it in the
    // caller's node, so writing a list also changes it.
    EXPECT_EQ(list[0]->data.HollantEntryCount, 1);
}

// Each profile is built to reach a different group of keys: plain Telnet, SSH with a WAN
// connection, web with its proxies, and Hollant entries on an IBM and on a VT type. New groups of
// fields need a profile here that has them in force.
TEST(HostProfileWrite, RoundTripKeepsEveryField) {
    HostProfileList list;
    list.push_back(SampleProfile("plain", "VT220"));

    auto ssh = SampleProfile("ssh host", "VT100");
    // A Telnet profile has its SSH fields written only while this flag is set. Without it the
    // tunnel and its password would be missing from the file and the comparison would fail.
    ssh->data.SshEnable = 1;
    ssh->data.SshTunnelPort = 22;
    std::strcpy(ssh->data.SshPassword, "tunnel secret");
    std::strcpy(ssh->data.ProxyPassword, "proxy secret");
    std::strcpy(ssh->data.ProxyTelnetCommand, "connect %h %p");
    std::strcpy(ssh->data.WanConnectionName, "dial");
    std::strcpy(ssh->data.WanPassword, "wan");
    ssh->data.WanSpecificNameServers = 1;
    list.push_back(std::move(ssh));

    auto web = SampleProfile("web", "WEB");
    std::strcpy(web->data.WebAddress, "http://intranet/start?a=1&b=%20");
    // The filters are kept as zero-terminated pieces one after another, so strcpy would stop after
    // a.com. The 12 bytes are 6 for each of the two filters with their zeros.
    std::memcpy(web->data.WebFilters, "a.com\0b.org\0", 12);
    std::strcpy(web->data.HttpProxyPassword, "h1");
    std::strcpy(web->data.HttpsProxyPassword, "h2");
    web->data.HttpsProxyPort = 8443;
    list.push_back(std::move(web));

    auto ibm = SampleProfile("5250", "IBM-3477-FC");
    for (int k = 0; k < 2; ++k) {
        HollantEntry& e = ibm->data.HollantEntries[k];
        e.Type = static_cast<BYTE>(k + 1);
        e.Port = static_cast<WORD>(5000 + k);
        std::strcpy(e.Address, "proxy");
        e.ReconnectLength = 4;
        // Contains a quote and a control character, neither of which could stand in a line as it
        // is. The hexadecimal escape in the literal ends at z, which is not a hex digit, so the
        // four bytes are a, a quote, 1 and z.
        std::memcpy(e.ReconnectString, "a\"\x01z", 4);
        e.EncryptionType = 2;
        // Fills all 20 bytes although the key length below is 16, so the comparison also shows
        // that the bytes beyond the stated length survive. The largest value is 19 * 13 + 1 = 248,
        // so none wraps.
        for (int i = 0; i < 20; ++i) e.EncryptionKey[i] = static_cast<BYTE>(i * 13 + k);
        e.EncryptionKeyLength = 16;
        e.NoClientAutoReconnect = 1;
    }
    list.push_back(std::move(ibm));

    auto vt = SampleProfile("vt", "VT100");
    vt->data.HollantEntries[0].Type = 1;
    vt->data.HollantEntries[0].ReconnectLength = 3;
    std::memcpy(vt->data.HollantEntries[0].ReconnectString, "x y", 3);
    list.push_back(std::move(vt));

    const std::string text = WriteProfilesText(list);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    // The tunnel password goes to the file enciphered, so its clear text must not be found there.
    EXPECT_EQ(text.find("tunnel secret"), std::string::npos);
    const ProfileReadResult back = ReadProfilesText(text);
    ASSERT_EQ(back.profiles.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(FIELD(list[i]->data, AliasName));
        // Reading sets the WAN defaults of a profile without a connection.
        if (list[i]->data.WanConnectionName[0] == 0) {
            list[i]->data.WanAutoDisconnect = 1;
            list[i]->data.WanUseWlanIfAvailable = 1;
            list[i]->data.WanSwCompression = 1;
        }
        // Taken after the writer has run, because that is what puts the count of Hollant entries
        // into the original nodes. Copies made before writing would still have a count of 0 and
        // differ from what was read back.
        const auto expected = NodeBytes(*list[i]);
        const auto actual = NodeBytes(*back.profiles[i]);
        // Compares byte by byte to report the offset of the first difference, which can be looked
        // up in the node's layout; comparing the two vectors at once would print thousands of
        // bytes.
        for (std::size_t at = 0; at < expected.size(); ++at)
            ASSERT_EQ(expected[at], actual[at]) << "first difference at node offset " << at;
    }
}

// The editor's view of a profile: every field set by name, written to the
// file and read back shows the same text (SSH fields and the Hollant
// entries on a Telnet profile, web fields on a web one).
TEST(HostProfileFields, EveryFieldSetByNameReadsBackThroughTheFile) {
    // Telnet and web profiles need separate rounds because each type writes groups that the other
    // leaves out. A value set in a group that is not written could not be read back.
    for (const bool web : {false, true}) {
        SCOPED_TRACE(web ? "web profile" : "Telnet profile");
        HostProfileList list;
        list.push_back(NewHostProfileNode());
        HostProfile& node = *list.back();
        std::vector<std::pair<std::string, std::string>> expected;  // "entry/name", text
        int n = 0;
        auto value_for = [&](const HostProfileField& f) -> std::string {
            // Counting up for each value gives neighbouring text and 16-bit fields different
            // contents, so two names mapped to the same field or swapped with each other are
            // noticed.
            ++n;
            switch (f.kind) {
            case HostProfileFieldKind::Text: return "t" + std::to_string(n) + std::string(f.size > 12 ? 6 : 0, 'x');
            // Stays between 1 and 200, so it fits in 8 bits and is not zero, which is also the
            // value of an unset field. The 16-bit values begin above 1000 and are valid ports as
            // well.
            case HostProfileFieldKind::U8: return std::to_string(1 + n % 200);
            case HostProfileFieldKind::U16: return std::to_string(1000 + n);
            case HostProfileFieldKind::Filters: return "a.example,b.example";
            // The editor's form escapes only what needs it, here the carriage return and the
            // percent sign, while the file has each byte as %XX. The text must already be in the
            // form that the getter returns, as it is compared literally.
            case HostProfileFieldKind::Reconnect: return "up%0D%25done";
            case HostProfileFieldKind::HollantKey: return "00112233445566778899aabbccddeeff01020304";
            }
            return {};
        };
        for (const HostProfileField& f : HostProfileFields()) {
            if (f.group == HostProfileFieldGroup::Ssh && web) continue;
            if (f.group == HostProfileFieldGroup::Web && !web) continue;
            if (f.group == HostProfileFieldGroup::Hollant && web) continue;  // a web profile has no Hollant entries
            // Hollant fields exist once per entry, so they are set for entries 0 to 2; other
            // groups have a single value and run once as entry 0.
            for (int entry = 0; entry < (f.group == HostProfileFieldGroup::Hollant ? 3 : 1); ++entry) {
                std::string value = value_for(f);
                // Some fields steer how the rest is read or written and cannot take a generated
                // value. The alias keys the cipher and names the profile, the terminal type
                // decides which groups apply, and an entry counts as used only with a type other
                // than zero.
                if (std::string(f.name) == "server_alias_name") value = "Editor";
                if (std::string(f.name) == "telnet_terminal_type") value = web ? "WEB" : "VT220";
                if (std::string(f.name) == "bSshEnable") value = "0";        // the SSH group is written anyway below
                if (std::string(f.name) == "Hollant_nType") value = "1";     // an entry in use
                if (std::string(f.name) == "Hollant_nEncryptionType") value = "2";
                if (std::string(f.name) == "Hollant_nEncryptionKeyLength") value = "20";
                ASSERT_TRUE(SetHostProfileFieldText(node, f, value, entry)) << f.name;
                EXPECT_EQ(GetHostProfileFieldText(node, f, entry), value) << f.name;
                expected.emplace_back(std::to_string(entry) + "/" + f.name, value);
            }
        }
        // Telnet profiles write their SSH group only with SSH on.
        if (!web) {
            // Switched on after the loop, so the list of expected values still says 0 for this
            // field and has to be corrected below before it is compared.
            ASSERT_TRUE(SetHostProfileFieldText(node, *FindHostProfileField("bSshEnable"), "1"));
        }
        for (auto& [key, value] : expected)
            if (key == "0/bSshEnable" && !web) value = "1";
        const ProfileReadResult back = ReadProfilesText(WriteProfilesText(list));
        ASSERT_EQ(back.profiles.size(), 1u);
        for (const auto& [key, value] : expected) {
            // The key has the entry number before the slash and the field name after it:
            // "2/Hollant_nPort" is split into entry 2 and Hollant_nPort.
            const std::size_t slash = key.find('/');
            const HostProfileField* f = FindHostProfileField(key.substr(slash + 1));
            ASSERT_NE(f, nullptr) << key;
            EXPECT_EQ(GetHostProfileFieldText(*back.profiles[0], *f, std::stoi(key.substr(0, slash))), value) << key;
        }
    }
}

TEST(HostProfileFields, ValuesAFieldCannotTakeChangeNothing) {
    auto node = NewHostProfileNode();
    const HostProfileField& port = *FindHostProfileField("port_number");
    const HostProfileField& proxy_port = *FindHostProfileField("nProxyPort");
    const HostProfileField& ssl = *FindHostProfileField("nSslSupport");
    const HostProfileField& key = *FindHostProfileField("Hollant_nEncryptionKey");
    ASSERT_TRUE(SetHostProfileFieldText(*node, port, "2323"));
    // The rows run in order on one node, and each shown value depends on the rows before it: the
    // refused ports leave 2323 in place until "23" is taken. Reordering the table changes what
    // must be expected.
    struct Case {
        const HostProfileField& field;
        const char* value;
        bool taken;
        const char* shown;
    } cases[] = {
        {port, "0", false, "2323"},        {port, "65536", false, "2323"},  {port, "23a", false, "2323"},
        {port, "", false, "2323"},         {port, "23", true, "23"},        {proxy_port, "0", true, "0"},
        {proxy_port, "70000", false, "0"}, {ssl, "256", false, "0"},        {ssl, "255", true, "255"},
        {key, "XYZ", false, "0000000000000000000000000000000000000000"},
        {key, "0102", true, "0102000000000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field.name) + "=" + c.value);
        // Setting by name is stricter than reading a file in one way and looser in another. 256 is
        // refused for nSslSupport, where the file reader would cut it to 8 bits, and 0 is taken
        // for nProxyPort, where the same text in a file refuses the profile. A short key such as
        // 0102 fills the first bytes and leaves the remaining 18 at zero.
        EXPECT_EQ(SetHostProfileFieldText(*node, c.field, c.value), c.taken);
        EXPECT_EQ(GetHostProfileFieldText(*node, c.field), c.shown);
    }
    // A text longer than its field is cut to it.
    const HostProfileField& alias = *FindHostProfileField("server_alias_name");
    EXPECT_TRUE(SetHostProfileFieldText(*node, alias, std::string(80, 'a')));
    // The size of a field includes its terminator, so one character less than the size is kept.
    EXPECT_EQ(GetHostProfileFieldText(*node, alias), std::string(alias.size - 1, 'a'));
}

TEST(HostProfileWrite, DefaultPromptsAreLeftOutAndReadBack) {
    HostProfileList list;
    list.push_back(NewHostProfileNode());
    std::strcpy(list[0]->data.AliasName, "a");
    std::strcpy(list[0]->data.TerminalType, "VT100");
    const std::string text = WriteProfilesText(list);
    // The writer leaves out a prompt that equals the default, and the reader begins with a fresh
    // node that already holds it. Both sides must agree on the default: if it changed, files
    // written earlier without the key would read back with the new prompt.
    EXPECT_EQ(text.find("login_name_prompt"), std::string::npos);
    EXPECT_EQ(text.find("password_prompt"), std::string::npos);
    const auto back = ReadProfilesText(text);
    ASSERT_EQ(back.profiles.size(), 1u);
    EXPECT_EQ(FIELD(back.profiles[0]->data, LoginNamePrompt), "login:");
    EXPECT_EQ(FIELD(back.profiles[0]->data, PasswordPrompt), "password:");
}

TEST(HostProfileWrite, ValuesCannotBreakTheFileSyntax) {
    HostProfileList list;
    auto node = NewHostProfileNode();
    std::strcpy(node->data.AliasName, "a");
    std::strcpy(node->data.TerminalType, "WEB");
    // Written unchanged, this address would end its own line and open a second profile named
    // "evil". The writer replaces each CR and each LF by a blank, which is why two blanks appear
    // at each former line end below.
    std::strcpy(node->data.WebAddress, "http://x/\r\n[profile]\r\nserver_alias_name=evil\r\ntelnet_terminal_type=VT100");
    std::strcpy(node->data.LuId, "\" quoted start");
    list.push_back(std::move(node));
    const auto back = ReadProfilesText(WriteProfilesText(list));
    ASSERT_EQ(back.profiles.size(), 1u);
    const auto& d = back.profiles[0]->data;
    EXPECT_EQ(FIELD(d, AliasName), "a");
    EXPECT_EQ(FIELD(d, WebAddress), "http://x/  [profile]  server_alias_name=evil  telnet_terminal_type=VT100");
    // A quote at the start of a value would be taken for the opening quote when read, so it is
    // written as an apostrophe. This changes the value for good: the original quote does not come
    // back.
    EXPECT_EQ(FIELD(d, LuId), "' quoted start");
}

TEST(HostProfileRead, RandomTextDoesNotCrash) {
    // A fixed seed makes each run of the same build go through the same texts, so a failing round
    // can be repeated.
    std::mt19937 random(1105);
    const std::vector<std::string> pieces = {"[profile]\n", "[Hollant]\n", "server_alias_name=", "enc_password_to_use=",
                                             "telnet_terminal_type=", "Hollant_nReconnectString=", "szWebFilters=",
                                             "Hollant_nEncryptionKey=", "=", "\"", "%", ",", "\r\n", "ab12", " "};
    for (int round = 0; round < 500; ++round) {
        std::string text;
        const int parts = static_cast<int>(random() % 60);
        for (int i = 0; i < parts; ++i) {
            // About one piece in five is a run of up to 39 copies of one random byte, which may be
            // zero or above 0x7F. The others are real section headers, keys and separators, so
            // that the text often gets past the first checks of the parser.
            if (random() % 5 == 0)
                text += std::string(random() % 40, static_cast<char>(random()));
            else
                text += pieces[random() % pieces.size()];
        }
        const auto result = ReadProfilesText(text);
        for (const auto& node : result.profiles) {
            EXPECT_LE(node->data.HollantEntryCount, 3);
            EXPECT_LE(+node->data.HollantEntries[0].ReconnectLength, 512);
        }
        HostProfileList copy;
        // Writing updates the nodes it is given, so a deep copy goes to the writer and the result
        // just checked stays as it was read.
        for (const auto& node : result.profiles) copy.push_back(std::make_unique<HostProfile>(*node));
        const auto again = ReadProfilesText(WriteProfilesText(copy));
        // The same number of profiles must come back even when the first reading produced odd
        // aliases or values. A value that broke the syntax when written would add or lose a
        // section here.
        EXPECT_EQ(again.profiles.size(), result.profiles.size());
    }
}

// ---- s24cfg.dat fixtures

// One record in the layout of the newest versions (before the entries).
struct LegacyRecord {
    // The record starts out filled with zeros, and Text copies no terminator of its own. A text is
    // therefore ended by the zeros around it, and writing a shorter text over a longer one would
    // leave the old end in place.
    std::string bytes = std::string(2068, '\0');
    void Text(std::size_t at, const std::string& text) { std::memcpy(&bytes[at], text.data(), text.size()); }
    void Word(std::size_t at, WORD value) {
        bytes[at] = static_cast<char>(value & 0xFF);
        bytes[at + 1] = static_cast<char>(value >> 8);
    }
    // Works in place on the given range, so it has to run after the texts in that range are set.
    // The length is that of the whole field, not of its text, because the padding is enciphered
    // too.
    void Encipher(const std::string& alias, std::size_t at, std::size_t length) {
        HostProfileFieldCipher(alias, reinterpret_cast<BYTE*>(&bytes[at]), length);
    }
};

LegacyRecord BaseRecord(const std::string& address, const std::string& alias, const std::string& type) {
    LegacyRecord r;
    r.Text(0, address);
    r.Text(51, alias);
    r.Word(72, 23);
    r.Text(74, type);
    r.Text(95, "LU01");
    r.bytes[124] = 2;
    r.Text(125, "US");
    // From here to the password the node's offset is the record's plus 103: 139 + 103 = 242 and
    // 292 + 103 = 395. The difference is not constant over the record; it is 102 from byte 437 and
    // 702 for the later fields.
    r.Text(139, "login:");    // node 242
    r.Text(200, "bob");       // node 303
    r.Text(231, "password:");  // node 334
    r.Text(292, "hunter2");   // node 395
    return r;
}

std::string Header(int version) {
    std::string header(19, 'H');
    // The version is the last of the 19 header bytes and decides how the records behind it are
    // laid out. The bytes before it are mere filling in these tests.
    header[18] = static_cast<char>(version);
    return header;
}

std::string Prefixed(const std::string& record) {
    const auto size = static_cast<std::uint32_t>(record.size());
    std::string out;
    // Writes the size with its low byte first, followed by the version byte 14. The size counts
    // the record without these 5 bytes: a record of 2068 bytes, or 0x0814, gets 14 08 00 00 0E in
    // front.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
    out += '\x0E';
    return out + record;
}

TEST(HostProfileLegacy, Version6Records) {
    LegacyRecord a = BaseRecord("10.1.1.1", "six-a", "IBM-3179-2");
    LegacyRecord b = BaseRecord("10.1.1.2", "six-b", "VT220");
    // A record of this version ends at byte 435; nothing after it is read.
    const std::string file = Header(6) + a.bytes.substr(0, 436) + b.bytes.substr(0, 436);
    const auto result = ReadLegacyProfiles(file);
    ASSERT_EQ(result.profiles.size(), 2u);
    const auto& d = result.profiles[0]->data;
    // The node does not keep the old record's size or version but gets those of the current
    // layout, so the rest of the program has a single form to deal with.
    EXPECT_EQ(+result.profiles[0]->Size, 4546u);
    EXPECT_EQ(result.profiles[0]->Version, 14);
    EXPECT_EQ(FIELD(d, ServerAddress), "10.1.1.1");
    EXPECT_EQ(FIELD(d, AliasName), "six-a");
    EXPECT_EQ(+d.Port, 23);
    EXPECT_EQ(FIELD(d, TerminalType), "IBM-3179-2");
    EXPECT_EQ(FIELD(d, LuId), "LU01");
    EXPECT_EQ(d.AutoLaunchSession, 2);
    EXPECT_EQ(FIELD(d, KeyboardType), "US");
    EXPECT_EQ(FIELD(d, NameToUse), "bob");
    EXPECT_EQ(FIELD(d, PasswordToUse), "hunter2");  // not enciphered before version 10
    // Records of this version follow one another without a size prefix. Finding the second alias
    // shows that the reader moved on by exactly 436 bytes.
    EXPECT_EQ(FIELD(result.profiles[1]->data, AliasName), "six-b");
}

// Two version-14 records: an SSH profile with two 600-byte entries and ten
// bytes the image has no room for, and a web profile.
std::string Version14File() {
    const std::string alias = "fourteen";
    LegacyRecord ssh = BaseRecord("10.2.2.2", alias, "VT100");
    ssh.Encipher(alias, 292, 31);
    ssh.bytes[437] = 1;                 // SshEnable
    ssh.Text(444, "tunnel.example");    // node 546
    ssh.Text(528, "sshpw");             // node 630
    ssh.Encipher(alias, 528, 101);
    ssh.Text(714, "proxypw");           // node 816
    ssh.Encipher(alias, 714, 101);
    ssh.Text(1216, "PGM");              // node 1918
    ssh.Text(1249, "dial");             // node 1951
    ssh.Word(122, 600);                 // entries of 600 bytes
    ssh.bytes[436] = 2;
    // The ten extra bytes bring the part before the entries to 2068 + 10 = 2078, which a reader
    // relying on the length it knows would get wrong. With the two entries the record has 2078 +
    // 1200 = 3278 bytes, and the entries are its last 1200.
    std::string record = ssh.bytes.substr(0, 437) + ssh.bytes.substr(437) + std::string(10, 'x');
    for (int k = 0; k < 2; ++k) {
        // An entry is 7 bytes longer than the 593 of the node, so the reader has to step by the
        // size stored in the record and not by its own.
        std::string entry(600, '\0');
        entry[0] = static_cast<char>(k + 1);
        std::memcpy(&entry[3], "hollant", 7);
        entry[54] = static_cast<char>(0xA0);
        entry[55] = 0x0F;  // port 4000
        entry[570] = 1;    // encryption type
        for (int i = 0; i < 20; ++i) entry[571 + i] = static_cast<char>(i + 1);
        entry[591] = 20;
        // The 21 bytes cover the key at 571 to 590 and its length at 591. The call must come after
        // both are set, and a reader can trust neither before it has deciphered the range.
        HostProfileFieldCipher(alias, reinterpret_cast<BYTE*>(&entry[571]), 21);
        record += entry;
    }

    const std::string web_alias = "webby";
    LegacyRecord web = BaseRecord("", web_alias, "WEB");
    web.Text(438, "http://intranet/");  // WebAddress
    // Byte 589 lies within 528 to 628, the range that holds the SSH password in other profiles and
    // is enciphered below for this one too. The 1 comes back only if that range is deciphered for
    // web profiles as well.
    web.bytes[589] = 1;                 // node 1041: HttpAccessType
    web.Text(700, "a.com,b.org");       // WebFilters
    web.Text(951, "huser");             // node 1653
    web.Text(982, "hpass");             // node 1684
    web.Text(1114, "spass");            // node 1816
    // The writer enciphers the same byte ranges whatever the record holds.
    for (const auto& [at, length] : {std::pair{292, 31}, {528, 101}, {714, 101}, {982, 100}, {1114, 100}})
        web.Encipher(web_alias, at, length);

    return Header(14) + Prefixed(record) + Prefixed(web.bytes);
}

TEST(HostProfileLegacy, Version14RecordsWithEntriesAndEncipheredFields) {
    const std::string alias = "fourteen";
    const auto result = ReadLegacyProfiles(Version14File());
    ASSERT_EQ(result.profiles.size(), 2u);

    const auto& d = result.profiles[0]->data;
    EXPECT_EQ(FIELD(d, AliasName), alias);
    EXPECT_EQ(FIELD(d, PasswordToUse), "hunter2");
    EXPECT_EQ(d.SshEnable, 1);
    EXPECT_EQ(FIELD(d, SshTunnelAddress), "tunnel.example");
    EXPECT_EQ(FIELD(d, SshPassword), "sshpw");
    EXPECT_EQ(FIELD(d, ProxyPassword), "proxypw");
    EXPECT_EQ(FIELD(d, AutologinProgram), "PGM");
    EXPECT_EQ(FIELD(d, WanConnectionName), "dial");
    EXPECT_EQ(d.HollantEntryCount, 2);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const HollantEntry& e = d.HollantEntries[k];
        EXPECT_EQ(e.Type, k + 1);
        EXPECT_EQ(FIELD(e, Address), "hollant");
        EXPECT_EQ(+e.Port, 4000);
        EXPECT_EQ(e.EncryptionKey[0], 1);
        EXPECT_EQ(e.EncryptionKey[19], 20);
        EXPECT_EQ(e.EncryptionKeyLength, 20);
    }
    // The record names two entries, so the third must stay empty in the node.
    EXPECT_EQ(d.HollantEntries[2].Type, 0);

    const auto& w = result.profiles[1]->data;
    EXPECT_EQ(FIELD(w, WebAddress), "http://intranet/");
    EXPECT_EQ(w.HttpAccessType, 1);
    // The record has the filters separated by a comma, the node has them as pieces ending in zero,
    // so the conversion is the same as for the text file.
    EXPECT_EQ(std::string(w.WebFilters, 12), std::string("a.com\0b.org\0", 12));
    EXPECT_EQ(FIELD(w, HttpProxyUsername), "huser");
    EXPECT_EQ(FIELD(w, HttpProxyPassword), "hpass");
    EXPECT_EQ(FIELD(w, HttpsProxyPassword), "spass");
}

TEST(HostProfileLegacy, EveryProperPrefixIsReadCleanly) {
    const std::string file = Version14File();
    // Adds the header, the prefix, the 2078 bytes before the entries and the entries themselves:
    // 19 + 5 + 2078 + 1200 = 3302. One byte less must give no profile; from 3302 up to the last
    // byte but one of the file, the first record counts and the cut second one is left out.
    const std::size_t first_record_end = 19 + 5 + 437 + 1641 + 2 * 600;
    for (std::size_t length = 0; length < file.size(); ++length) {
        const std::string prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        const auto result = ReadLegacyProfiles(prefix);
        ASSERT_EQ(result.profiles.size(), length < first_record_end ? 0u : 1u) << "prefix of " << length;
    }
}

TEST(HostProfileLegacy, OversizedCountsAndSizesAreRefused) {
    LegacyRecord good = BaseRecord("10.3.3.3", "good", "VT100");
    // A record may end after byte 436, where the count of entries is, and is still accepted. It
    // goes first in several files below to show that a bad record costs only itself and not the
    // good one before it.
    const std::string good_record = Prefixed(good.bytes.substr(0, 437));

    LegacyRecord many = BaseRecord("10.3.3.4", "many", "VT100");
    many.bytes[436] = static_cast<char>(200);  // 200 entries of 593 bytes in a record of 2068

    // The sizes are chosen to catch sums that are not checked: 200 entries of 593 bytes need
    // 118600 bytes, and the size 0xFFFFFFF0 wraps round in 32 bits when a position is added to it.
    // The version 8 file claims 255 entries but has only 1140 bytes for them.
    const struct {
        const char* name;
        std::string file;
        std::size_t kept;
    } cases[] = {
        {"entry count beyond the record", Header(14) + good_record + Prefixed(many.bytes), 1},
        {"record size beyond the file",
         Header(14) + good_record + std::string("\xF0\xFF\xFF\xFF\x0E", 5) + many.bytes.substr(0, 600), 1},
        {"version 8 count beyond the file", Header(8) + good.bytes.substr(0, 436) + std::string(1, '\xFF') +
                                                std::string(570 * 2, 'e'),
         0},
        {"truncated old record", Header(6) + good.bytes.substr(0, 436) + good.bytes.substr(0, 100), 1},
        {"header only", Header(14), 0},
        {"unknown version", Header(15) + good_record, 0},
        {"short header", std::string(10, '\x0E'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy, so a read past the end is caught.
        const std::string exact(c.file.begin(), c.file.end());
        const auto result = ReadLegacyProfiles(exact);
        EXPECT_EQ(result.profiles.size(), c.kept);
        if (c.kept > 0) {
            EXPECT_EQ(FIELD(result.profiles[0]->data, AliasName), "good");
        }
    }
}

TEST(HostProfileLegacy, RandomBytesDoNotCrash) {
    std::mt19937 random(24);
    for (int round = 0; round < 400; ++round) {
        // Gives versions 4 to 14, so both the records without a prefix and those with one are
        // tried.
        std::string file = Header(4 + static_cast<int>(random() % 11));
        file.resize(19 + random() % 6000);
        // About two bytes in three are zero. Purely random bytes would mostly give huge sizes and
        // counts that are refused at once, while zeros let more of the input reach the later
        // steps.
        for (std::size_t i = 19; i < file.size(); ++i) file[i] = static_cast<char>(random() % 3 == 0 ? random() : 0);
        const std::string exact(file.begin(), file.end());
        const auto result = ReadLegacyProfiles(exact);
        for (const auto& node : result.profiles) {
            EXPECT_LE(node->data.HollantEntryCount, 3);
            // Index 50 is the last byte of the address field and has to stay a terminator, even if
            // the record fills the whole field with other bytes.
            EXPECT_EQ(node->data.ServerAddress[50], 0);
        }
    }
}

// ---- The store

int FakeFindTerminalType(const char* name) {
    // Stands in for the terminal table and knows just the types that the lookup test classifies.
    // Others give -1, among them VT220, which other tests load all the same: an unknown type does
    // not keep a profile out of the list. The name must not be null, as it is turned into a
    // std::string.
    const std::string type = name;
    if (type == "IBM-3179-2") return 0;
    if (type == "IBM-3278-2") return 10;
    if (type == "HP700/92") return 18;
    if (type == "VT100") return 23;
    if (type == "VT420") return 25;
    if (type == "WEB") return 26;
    return -1;
}

// Lies outside the fixture because the callback below captures nothing and could not reach a
// member. SetUp empties it, so calls from one test do not show up in the next.
std::vector<std::string> connect_calls;

class HostProfileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what an earlier test may have left in the store before the folder and the
        // services are set, since a reset after them could undo both.
        ResetHostProfilesForTesting();
        SetHostProfileFolder(dir_.path());
        HostProfileServices services;
        services.find_terminal_type = &FakeFindTerminalType;
        services.use_host_profile = [](int session, int index, HostProfileData* profile, int) {
            connect_calls.push_back(std::to_string(session) + ":" + std::to_string(index) + ":" +
                                    FIELD(*profile, AliasName));
            // An arbitrary value that the store would hardly produce itself, so a test that sees 7
            // knows that it came from this callback.
            return 7;
        };
        SetHostProfileServices(services);
        connect_calls.clear();
    }
    void TearDown() override { ResetHostProfilesForTesting(); }

    TempDir dir_;
};

TEST_F(HostProfileStoreTest, ANameNotFoundGetsItsReason) {
    // Three sections, of which one is usable: the second has a port out of range and the third an
    // empty terminal type. The store keeps the aliases of the refused ones to explain later why a
    // name is not found.
    WriteFileBytes(dir_.file("profiles.dat"), Section("Payroll", "VT220", "port_number=2323\n") +
                                                  Section("Broken", "VT220", "port_number=99999\n") +
                                                  Section("NoType", "", "port_number=23\n"));
    ASSERT_EQ(LoadHostProfiles(), 1);
    const struct {
        const char16_t* name;
        std::string reason;
    } cases[] = {
        {u"Broken", "The profile \"Broken\" in profiles.dat was left out: its port_number \"99999\" is not a port 1-65535."},
        {u"NoType", "The profile \"NoType\" in profiles.dat was left out: it has no telnet_terminal_type."},
        {u"payroll", "A profile is named \"Payroll\"."},
        {u"Elsewhere", ""},
        {u"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(FindHostProfile(c.name), -1);
        // The reasons go from the specific to the general: a profile left out under this name,
        // then one whose name differs only in letter case. With profiles loaded and neither of
        // these true, the reason is empty.
        EXPECT_EQ(HostProfileNotFoundReason(c.name), c.reason);
    }
}

TEST_F(HostProfileStoreTest, WithoutAnyProfileTheReasonNamesWhatIsMissing) {
    const std::string folder = dir_.path();
    const struct {
        const char* name;
        std::string profile_folder;
        std::string file;  // profiles.dat, none when empty
        std::string reason;
    } cases[] = {
        {"no configuration folder", folder + "/Config", "",
         "The configuration folder \"" + folder + "/Config\" does not exist."},
        {"no profiles file", folder, "", "There is no profiles.dat in \"" + folder + "\"."},
        {"a file without a usable profile", folder, "[profile]\nserver_alias_name=NoType\n",
         "The profile \"NoType\" in profiles.dat was left out: it has no telnet_terminal_type."},
        {"an empty file", folder, "\n", "profiles.dat in \"" + folder + "\" holds no profile."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a store without the profiles and refusals of the row before. The folder
        // has to be set again after the reset, and the file of the previous row is deleted so that
        // a row without one finds none.
        ResetHostProfilesForTesting();
        SetHostProfileFolder(c.profile_folder);
        ::unlink(dir_.file("profiles.dat").c_str());
        if (!c.file.empty()) WriteFileBytes(dir_.file("profiles.dat"), c.file);
        ASSERT_EQ(LoadHostProfiles(), 0);
        // Only the third row has a refused profile to name. In the others no section was refused,
        // so the reason describes the folder or the file, whatever name is asked for.
        const char16_t* name = std::string(c.name) == "a file without a usable profile" ? u"NoType" : u"Payroll";
        EXPECT_EQ(HostProfileNotFoundReason(name), c.reason);
    }
}

TEST_F(HostProfileStoreTest, LookupsAndClassification) {
    // The last section has an empty alias and is dropped, leaving five. "odd" stays in the list
    // although its terminal type is unknown, and it belongs to none of the three classes below.
    WriteFileBytes(dir_.file("profiles.dat"),
                   Section("first", "IBM-3179-2", "server_ip_address=shared\nnAutoLaunchSession=2\n") +
                       Section("shared", "VT100", "server_ip_address=10.0.0.2\n") + Section("Web", "WEB") +
                       Section("hp", "HP700/92", "server_ip_address=hp.example\n") + Section("odd", "NOPE") +
                       Section("", "VT420", "server_ip_address=noalias\n"));
    ASSERT_EQ(LoadHostProfiles(), 5);
    EXPECT_EQ(GetProfilesFilePath(), dir_.file("profiles.dat"));

    EXPECT_EQ(FindHostProfile(u"shared"), 0);  // the address match wins over the alias
    EXPECT_EQ(FindHostProfile(u"10.0.0.2"), 1);
    EXPECT_EQ(FindHostProfile(u"web"), -1);    // letter case counts
    EXPECT_EQ(FindHostProfile(u"Web"), 2);
    // The profile "Web" has no address. A null or empty name compared with it directly would
    // match, so such names have to be turned away before the search.
    EXPECT_EQ(FindHostProfile(nullptr), -1);  // not the profile without an address
    EXPECT_EQ(FindHostProfile(u""), -1);

    EXPECT_EQ(GetHostProfileDisplayName(0), u"first");
    EXPECT_EQ(GetHostProfileDisplayName(5), u"");
    EXPECT_EQ(GetHostProfileDisplayName(100), u"");

    // The rows go beyond the list on both sides: 5 is the first free index, 100 is past the number
    // of profiles the store counts, and -1 is what a failed search returns. Each must give false
    // and not read outside the list.
    const struct {
        int n;
        bool ibm, vthp, web;
    } rows[] = {{0, true, false, false},  {1, false, true, false},  {2, false, false, true},
                {3, false, true, false},  {4, false, false, false}, {5, false, false, false},
                {100, false, false, false}, {-1, false, false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.n);
        EXPECT_EQ(HostProfileIsIbm(row.n), row.ibm);
        EXPECT_EQ(HostProfileIsVtHp(row.n), row.vthp);
        EXPECT_EQ(HostProfileIsWeb(row.n), row.web);
    }

    EXPECT_TRUE(HostProfileAutoLaunches(0, 1));
    EXPECT_FALSE(HostProfileAutoLaunches(0, 0));
    EXPECT_FALSE(HostProfileAutoLaunches(9, 1));

    EXPECT_EQ(ConnectSessionToProfile(2, 1), 7);
    EXPECT_EQ(GetSessionProfileIndex(2), 1);
    EXPECT_EQ(ConnectSessionToProfile(3, 42), 0);
    EXPECT_EQ(GetSessionProfileIndex(3), -1);
    // Profile 0 exists, yet the call gives 0 without reaching the service and session 4 gets no
    // index. The list of calls below therefore has a single line, for session 2 and profile 1.
    EXPECT_EQ(ConnectSessionToProfile(4, 0), 0);
    EXPECT_EQ(GetSessionProfileIndex(4), -1);
    EXPECT_EQ(connect_calls, std::vector<std::string>{"2:1:shared"});
}

TEST_F(HostProfileStoreTest, MoreThanAHundredProfilesCountAsAHundred) {
    std::string text;
    for (int i = 0; i < 120; ++i) text += Section("p" + std::to_string(i), "VT100");
    WriteFileBytes(dir_.file("profiles.dat"), text);
    EXPECT_EQ(LoadHostProfiles(), 100);
    EXPECT_EQ(HostProfileCount, 100);
    // The nodes past the first hundred stay reachable by index up to 119, although the count stops
    // at 100 and a search by name does not get as far as p110. Code that walks the list by its
    // count does not see them.
    EXPECT_NE(GetHostProfile(119), nullptr);
    EXPECT_EQ(GetHostProfile(120), nullptr);
    EXPECT_EQ(FindHostProfile(u"p110"), -1);
    FreeHostProfiles();
    EXPECT_EQ(HostProfileCount, 0);
    EXPECT_EQ(GetHostProfile(0), nullptr);
}

TEST_F(HostProfileStoreTest, FallsBackToTheLegacyFile) {
    // There is no file at all at this point. The second load finds a profiles.dat whose one
    // section has no alias, so it counts as giving no profile and the older file is used.
    EXPECT_EQ(LoadHostProfiles(), 0);
    WriteFileBytes(dir_.file("profiles.dat"), Section("", "VT100"));  // no usable profile
    LegacyRecord r = BaseRecord("10.9.9.9", "legacy", "VT100");
    WriteFileBytes(dir_.file("S24CFG.DAT"), Header(5) + r.bytes.substr(0, 436));
    ASSERT_EQ(LoadHostProfiles(), 1);
    EXPECT_EQ(GetHostProfileDisplayName(0), u"legacy");
}

TEST_F(HostProfileStoreTest, SaveWebProfileWritesThenReadsBack) {
    WriteFileBytes(dir_.file("profiles.dat"),
                   Section("ssh", "VT100", "bSshEnable=1\nenc_szSshPassword=" + Enciphered("ssh", "tunnelpw") + "\n") +
                       Section("keep", "IBM-3179-2", "enc_password_to_use=" + Enciphered("keep", "pw1") +
                                                         "\n[Hollant]\nHollant_nType=1\nHollant_nEncryptionType=1\n"
                                                         "Hollant_nEncryptionKey=" +
                                                         Hex(std::string(20, '\0')) + "\n"));
    ASSERT_EQ(LoadHostProfiles(), 2);

    EXPECT_EQ(SaveWebProfile(u"portal", u"http://portal/\u00e9"), 1);
    // The alias is already taken, so this save replaces that profile in its place instead of
    // adding one. That is why it is found at index 0 below, while the new "portal" comes last at
    // index 2.
    EXPECT_EQ(SaveWebProfile(u"ssh", u"http://ssh-now-web/"), 1);

    struct stat info {};
    ASSERT_EQ(stat(dir_.file("profiles.dat").c_str(), &info), 0);
    // The file has passwords in it, so it may be read and written by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = ReadFileBytes(dir_.file("profiles.dat"));
    EXPECT_EQ(text.find("pw1"), std::string::npos);

    // Empties the list first, so the checks below see what was written to the file and not the
    // nodes that the saves left in memory.
    FreeHostProfiles();
    ASSERT_EQ(LoadHostProfiles(), 3);
    const HostProfileData* ssh = GetHostProfile(0);
    // The profile had SSH switched on before it became a web profile; saving has to clear the flag
    // along with changing the type.
    EXPECT_EQ(ssh->SshEnable, 0);
    EXPECT_EQ(FIELD(*ssh, TerminalType), "WEB");
    EXPECT_EQ(FIELD(*ssh, WebAddress), "http://ssh-now-web/");
    const HostProfileData* keep = GetHostProfile(1);
    // Saving one profile rewrites the whole file, so the untouched profile must come through it:
    // its password is deciphered, enciphered again and still readable, and its Hollant entry is
    // kept.
    EXPECT_EQ(FIELD(*keep, PasswordToUse), "pw1");
    EXPECT_EQ(keep->HollantEntryCount, 1);
    EXPECT_EQ(keep->HollantEntries[0].EncryptionType, 1);
    const HostProfileData* portal = GetHostProfile(2);
    EXPECT_EQ(FIELD(*portal, AliasName), "portal");
    EXPECT_EQ(FIELD(*portal, TerminalType), "WEB");
    EXPECT_EQ(+portal->Port, 23);
    // The address is passed as UTF-16 and stored as UTF-8, so the single character U+00E9 takes
    // the two bytes C3 A9.
    EXPECT_EQ(FIELD(*portal, WebAddress), "http://portal/\xC3\xA9");
    EXPECT_EQ(portal->WanAutoDisconnect, 1);
}

TEST_F(HostProfileStoreTest, SaveWebProfileCreatesTheFile) {
    EXPECT_EQ(SaveWebProfile(u"first", u"http://a/"), 1);
    FreeHostProfiles();
    ASSERT_EQ(LoadHostProfiles(), 1);
    EXPECT_EQ(FIELD(*GetHostProfile(0), WebAddress), "http://a/");
}

TEST_F(HostProfileStoreTest, SaveWebProfileFailsWhenTheFileCannotBeWritten) {
    // The parent folder does not exist either. Saving reports the failure with 0 and does not
    // create the folders.
    SetHostProfileFolder(dir_.file("missing/folder"));
    EXPECT_EQ(SaveWebProfile(u"x", u"http://x/"), 0);
}


TEST_F(HostProfileStoreTest, AnOutsizedFileIsRefusedWholeAndKept) {
    // A good profile first, then (sparse) past the 16 MB the store reads.
    const std::string path = dir_.file("profiles.dat");
    WriteFileBytes(path, Section("Payroll", "VT220"));
    // Lengthens the file to 17 MB with zeros behind the valid profile. A reader that took just the
    // first part would find "Payroll", so a count of 0 shows that the file is refused as a whole.
    ASSERT_EQ(::truncate(path.c_str(), 17L * 1024 * 1024), 0);
    EXPECT_EQ(LoadHostProfiles(), 0);
    EXPECT_EQ(SaveWebProfile(u"new", u"http://new/"), 0);
    // Saving had to fail as well: the store has not read this file, and writing its own list over
    // it would have destroyed the contents.
    EXPECT_EQ(FileSize(path), 17L * 1024 * 1024);
}

TEST_F(HostProfileStoreTest, AFileReadOnlyInPartIsNotOverwritten) {
    std::string text;
    // Five profiles more than the reader takes in, so the list in memory is incomplete. A save
    // would write only what was read and lose the rest, hence it must return 0 and leave the file
    // unchanged to the byte.
    for (std::size_t i = 0; i < MAX_PROFILE_NODES + 5; ++i) text += Section("p" + std::to_string(i), "VT100");
    WriteFileBytes(dir_.file("profiles.dat"), text);
    EXPECT_EQ(LoadHostProfiles(), 100);
    EXPECT_EQ(SaveWebProfile(u"new", u"http://new/"), 0);
    EXPECT_EQ(ReadFileBytes(dir_.file("profiles.dat")), text);
}

}  // namespace
