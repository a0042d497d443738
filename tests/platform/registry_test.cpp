/*
 * Tests a registry kept as one text file per root key in the home folder, through both the handle
 * calls (RegOpenKeyEx and its relatives) and the one-line RegistryRead and RegistryWrite helpers.
 * The fixture gives a test its own home and empties the in-memory cache before and after it. A
 * typical test writes, calls ResetRegistryCache to drop what is in memory, and reads again, so
 * that the answer has to come from disk. Others go round the calls and edit the file, change the
 * folder's mode, or write from a forked process or several threads, to check that memory and disk
 * stay in step.
 */
#include "platform/registry.h"

#include "platform/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>

using test_support::ReadFileBytes;
using test_support::ScopedKelvaraHome;
using test_support::WriteFileBytes;

namespace {

// Three levels deep, so writing a value here also has to create the levels above it.
const std::u16string KEY = u"SOFTWARE\\Tarnwick\\Telnet";

// The bytes a REG_SZ value holds for this text: UTF-16 with the low byte first, then a two-byte 0.
// "Profile A" has 9 units and so gives 20 bytes.
std::vector<BYTE> sz_bytes(const std::u16string& text) {
    std::vector<BYTE> out;
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Owns a key handle for the length of a test.
class Key {
public:
    Key() = default;
    // A Key whose open failed, or was never tried, holds null and closes nothing. Use one Key per
    // open: a second open into the same h would overwrite the first handle without closing it.
    ~Key() {
        if (h) RegCloseKey(h);
    }
    HKEY h = nullptr;
};

// The home member is built before SetUp and destroyed after TearDown, so both resets run while the
// temporary home is in place. Without them a test could read values cached from the home of the
// test before.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ResetRegistryCache(); }
    void TearDown() override { ResetRegistryCache(); }
    ScopedKelvaraHome home;
};

// Lists the direct subkeys in the order the store gives them, asking for index 0, 1, 2 and so on
// until it reports no more.
std::vector<std::u16string> subkeys(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        // Size is the buffer's room on the way in and the name's length without its 0 on the way
        // out, so it has to be set again for each call.
        DWORD size = 256;
        const LONG r = RegEnumKeyEx(key, i, name, &size);
        if (r == ERROR_NO_MORE_ITEMS) break;
        EXPECT_EQ(r, ERROR_SUCCESS);
        // EXPECT_EQ does not leave the loop; without this break an error that repeats at each
        // index would keep it running for good.
        if (r != ERROR_SUCCESS) break;
        EXPECT_EQ(size, std::u16string(name).size());
        names.emplace_back(name);
    }
    return names;
}

}  // namespace

TEST_F(RegistryTest, ValuesSurviveAReopenFromDisk) {
    // The accented letter checks that text beyond ASCII survives the file.
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, KEY, u"InstallDir", u"/opt/kelvara \u00e9"));
    // The top bit is set, so a path through a signed number would show up as a different value.
    ASSERT_TRUE(RegistryWriteDword(HKEY_CURRENT_USER, KEY, u"Count", 0xDEADBEEF));
    Key k;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, KEY.c_str(), KEY_ALL_ACCESS, &k.h, nullptr), ERROR_SUCCESS);
    // Bytes that would break a text file made of lines if stored raw: a 0, a newline, and the %
    // that marks escapes in names.
    const BYTE blob[] = {0, 1, 2, 0xFF, '\n', '%'};
    ASSERT_EQ(RegSetValueEx(k.h, u"Blob", REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(k.h, u"", REG_BINARY, nullptr, 0), ERROR_SUCCESS) << "default value, empty";
    // Three bytes are no whole number of UTF-16 units, yet the type is REG_SZ. The store must keep
    // the bytes as given, and the name's backslash, percent sign, euro sign and newline as well.
    ASSERT_EQ(RegSetValueEx(k.h, u"odd name \\ % \u20ac\n", REG_SZ, blob, 3), ERROR_SUCCESS);
    Key empty;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Empty\\Key", KEY_ALL_ACCESS, &empty.h, nullptr), ERROR_SUCCESS);

    ResetRegistryCache();  // as a new process would start

    EXPECT_EQ(RegistryReadString(HKEY_LOCAL_MACHINE, KEY, u"InstallDir"), u"/opt/kelvara \u00e9");
    EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, KEY, u"Count"), 0xDEADBEEFu);
    EXPECT_EQ(RegistryReadDword(HKEY_LOCAL_MACHINE, KEY, u"Count"), std::nullopt) << "roots are separate";
    BYTE got[16];
    DWORD size = sizeof got;
    DWORD type = 0;
    Key r;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, KEY.c_str(), 0, KEY_READ, &r.h), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueEx(r.h, u"Blob", &type, got, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(std::vector<BYTE>(got, got + size), std::vector<BYTE>(blob, blob + sizeof blob));
    size = sizeof got;
    // A null name means the same default value that was set above with an empty name.
    ASSERT_EQ(RegQueryValueEx(r.h, nullptr, &type, got, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    // The call before left 0 here, the length of the default value; without the reset the next
    // query would offer no room.
    size = sizeof got;
    ASSERT_EQ(RegQueryValueEx(r.h, u"ODD NAME \\ % \u20ac\n", &type, got, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    Key e;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"empty\\key", 0, KEY_READ, &e.h), ERROR_SUCCESS);

    struct stat st {};
    // The file must be readable and writable by its owner and nobody else.
    ASSERT_EQ(::stat((home.path() + "/HKEY_LOCAL_MACHINE.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, StoresUnderDifferentHomesAreSeparate) {
    ASSERT_TRUE(RegistryWriteString(HKEY_CURRENT_USER, KEY, u"Who", u"first"));
    {
        ScopedKelvaraHome other;
        // The first home's store has already been used in this process, so a cache that ignored
        // the change of home would answer "first" here.
        EXPECT_EQ(RegistryReadString(HKEY_CURRENT_USER, KEY, u"Who"), std::nullopt);
        ASSERT_TRUE(RegistryWriteString(HKEY_CURRENT_USER, KEY, u"Who", u"second"));
        EXPECT_EQ(RegistryReadString(HKEY_CURRENT_USER, KEY, u"Who"), u"second");
    }
    EXPECT_EQ(RegistryReadString(HKEY_CURRENT_USER, KEY, u"Who"), u"first");
}

// Regression: a store in a folder open to others (or another user's) was
// read: a planted machine store's values took effect.
TEST_F(RegistryTest, AStoreInAFolderOthersMayWriteIsNeitherReadNorWritten) {
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, KEY, u"MonitorListenAddress", u"0.0.0.0"));
    // The cache is not reset after the write above, so the refusal must hold even for a store this
    // process has already used.
    ASSERT_EQ(::chmod(home.path().c_str(), 0777), 0);
    EXPECT_EQ(RegistryReadString(HKEY_LOCAL_MACHINE, KEY, u"MonitorListenAddress"), std::nullopt);
    Key k;
    // Denied, not "not found": a caller can tell a refused store from a missing key.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, KEY.c_str(), 0, KEY_READ, &k.h), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(RegistryWriteDword(HKEY_CURRENT_USER, KEY, u"V", 1));
    EXPECT_FALSE(FileExists(home.path() + "/HKEY_CURRENT_USER.reg")) << "nothing is written there either";
    // Back to the user's alone: read again.
    ASSERT_EQ(::chmod(home.path().c_str(), 0700), 0);
    // The old value is back, so the refusal left the file as it was.
    EXPECT_EQ(RegistryReadString(HKEY_LOCAL_MACHINE, KEY, u"MonitorListenAddress"), u"0.0.0.0");
}

// Checks the order of choice: KELVARA_HOME as it stands, then an absolute XDG_CONFIG_HOME with
// /kelvara added, then .config/kelvara under HOME.
TEST_F(RegistryTest, HomeFolderDefaults) {
    // Copied into strings because a pointer from getenv may not outlive the setenv calls below.
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* saved_xdg_raw = std::getenv("XDG_CONFIG_HOME");
    const std::string saved_xdg = saved_xdg_raw ? saved_xdg_raw : "";
    EXPECT_EQ(KelvaraHomeFolder(), home.path());
    unsetenv("KELVARA_HOME");
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(KelvaraHomeFolder(), "/cfg/kelvara");
    setenv("XDG_CONFIG_HOME", "relative", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(KelvaraHomeFolder(), "/home/u/.config/kelvara") << "a relative XDG_CONFIG_HOME is ignored";
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(KelvaraHomeFolder(), "/home/u/.config/kelvara");
    setenv("HOME", saved_home.c_str(), 1);
    // Put back only if it was set before. The raw pointer is used just for that null test; the
    // text comes from the copy.
    if (saved_xdg_raw) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
    // The fixture's home must be in force again before TearDown and the tests that follow.
    setenv("KELVARA_HOME", home.path().c_str(), 1);
}

TEST_F(RegistryTest, KeysAndValueNamesIgnoreCaseAndKeepTheirSpelling) {
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, u"Software\\Tarnwick\\SSL", u"ExtensionDllPath", u"a"));
    // Differs from the line above in case alone, so it must replace the value "a" rather than add
    // a second key or value beside it.
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TARNWICK\\ssl", u"EXTENSIONDLLPATH", u"b"));
    EXPECT_EQ(RegistryReadString(HKEY_LOCAL_MACHINE, u"software\\tarnwick\\Ssl", u"extensiondllpath"), u"b");

    Key k;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\tarnwick", KEY_ALL_ACCESS, &k.h, &disposition),
              ERROR_SUCCESS);
    // Created in another spelling, the key is found and opened, not made anew.
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(subkeys(k.h), std::vector<std::u16string>{u"SSL"});
    Key ssl;
    ASSERT_EQ(RegOpenKeyEx(k.h, u"ssl", 0, KEY_READ, &ssl.h), ERROR_SUCCESS);
    char16_t name[64];
    DWORD name_size = 64;
    ASSERT_EQ(RegEnumValue(ssl.h, 0, name, &name_size, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"ExtensionDllPath") << "first spelling kept";
    // The length leaves out the ending 0: "ExtensionDllPath" is 16 units.
    EXPECT_EQ(name_size, 16u);

    ResetRegistryCache();
    // One root entry in its first spelling, also after a reload: the file must not hold both
    // "Software" and "SOFTWARE".
    EXPECT_EQ(subkeys(HKEY_LOCAL_MACHINE), std::vector<std::u16string>{u"Software"});
}

TEST_F(RegistryTest, SmallBufferReportsTheSize) {
    ASSERT_TRUE(RegistryWriteString(HKEY_CURRENT_USER, KEY, u"Session 1", u"Profile A"));
    Key k;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, KEY.c_str(), 0, KEY_READ, &k.h), ERROR_SUCCESS);
    const std::vector<BYTE> expected = sz_bytes(u"Profile A");
    DWORD type = 0;
    DWORD size = 0;
    // A null buffer with a size asks for the length and succeeds, unlike a buffer that is too
    // small.
    ASSERT_EQ(RegQueryValueEx(k.h, u"Session 1", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(type, REG_SZ);
    BYTE small[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueEx(k.h, u"Session 1", &type, small, &size), ERROR_MORE_DATA);
    // The size changes from the 4 bytes offered to the 20 needed, so a caller can allocate and ask
    // again.
    EXPECT_EQ(size, expected.size());
    // Exactly the 20 bytes of "Profile A" with its 0, to catch a check that asks for one byte too
    // many.
    BYTE exact[20];
    size = static_cast<DWORD>(expected.size());
    ASSERT_EQ(RegQueryValueEx(k.h, u"Session 1", &type, exact, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::vector<BYTE>(exact, exact + size), expected);
    // With a buffer but no size the call cannot know how much fits, so it refuses.
    EXPECT_EQ(RegQueryValueEx(k.h, u"Session 1", &type, exact, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueEx(k.h, u"Session 2", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);

    char16_t name[4];
    DWORD name_size = 4;
    EXPECT_EQ(RegEnumValue(k.h, 0, name, &name_size, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // On failure the count includes the ending 0, so it is the room to allocate; on success it
    // leaves the 0 out.
    EXPECT_EQ(name_size, 10u) << "\"Session 1\" and its 0";
    // Back to the real room of name; the failed call left 10 there.
    name_size = 4;
    Key parent;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"SOFTWARE\\Tarnwick", 0, KEY_READ, &parent.h), ERROR_SUCCESS);
    EXPECT_EQ(RegEnumKeyEx(parent.h, 0, name, &name_size), ERROR_MORE_DATA);
    // "Telnet" and its 0.
    EXPECT_EQ(name_size, 7u);
    char16_t value_name[16];
    name_size = 16;
    // Here the name fits in its 16 units and the data does not fit in 2 bytes, so the error must
    // come from the data and report its 20 bytes.
    size = 2;
    EXPECT_EQ(RegEnumValue(k.h, 0, value_name, &name_size, &type, exact, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, expected.size());
}

TEST_F(RegistryTest, EnumerationAndDeletion) {
    Key k;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Root", KEY_ALL_ACCESS, &k.h, nullptr), ERROR_SUCCESS);
    // "gamma\\inner" creates both levels in one call, so gamma turns up in the list below although
    // it was not created by itself.
    for (const char16_t* sub : {u"beta", u"Alpha", u"gamma\\inner", u"Delta"}) {
        Key s;
        ASSERT_EQ(RegCreateKeyEx(k.h, sub, KEY_ALL_ACCESS, &s.h, nullptr), ERROR_SUCCESS);
    }
    // Subkeys come sorted without regard to case. Sorted by code unit, "Delta" would stand before
    // "beta".
    EXPECT_EQ(subkeys(k.h), (std::vector<std::u16string>{u"Alpha", u"beta", u"Delta", u"gamma"}));

    const DWORD one = 1, two = 2, three = 3;
    // Names out of alphabetical order, to show that values, unlike subkeys, are listed in the
    // order they were set.
    ASSERT_EQ(RegSetValueEx(k.h, u"Zed", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(k.h, u"Amy", REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(k.h, u"Mid", REG_DWORD, reinterpret_cast<const BYTE*>(&three), 4), ERROR_SUCCESS);
    std::vector<std::pair<std::u16string, DWORD>> values;
    for (DWORD i = 0;; ++i) {
        char16_t name[32];
        // Both sizes are overwritten by the call, so they start afresh in each round.
        DWORD name_size = 32, type = 0, data = 0, size = 4;
        const LONG r = RegEnumValue(k.h, i, name, &name_size, &type, reinterpret_cast<BYTE*>(&data), &size);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        EXPECT_EQ(type, REG_DWORD);
        values.emplace_back(name, data);
    }
    EXPECT_EQ(values, (std::vector<std::pair<std::u16string, DWORD>>{{u"Zed", 1}, {u"Amy", 2}, {u"Mid", 3}}));

    EXPECT_EQ(RegDeleteValue(k.h, u"amy"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(k.h, u"amy"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(k.h, u"GAMMA"), ERROR_ACCESS_DENIED) << "it has a subkey";
    // Deletion goes from the leaf up: once inner is gone, gamma has no subkeys and can go too.
    EXPECT_EQ(RegDeleteKey(k.h, u"gamma\\INNER"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(k.h, u"gamma"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(k.h, u"gamma"), ERROR_FILE_NOT_FOUND);
    // An empty name would mean the open key itself, which cannot be deleted this way.
    EXPECT_EQ(RegDeleteKey(k.h, u""), ERROR_INVALID_PARAMETER);

    Key delta;
    ASSERT_EQ(RegOpenKeyEx(k.h, u"Delta", 0, KEY_ALL_ACCESS, &delta.h), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(k.h, u"delta"), ERROR_SUCCESS);
    // A handle outlives its key, but writing through it must fail and not bring the key back.
    EXPECT_EQ(RegSetValueEx(delta.h, u"x", REG_BINARY, nullptr, 0), ERROR_KEY_DELETED);

    ResetRegistryCache();
    // The handle k was opened before the reset and must still find its key in the reloaded store,
    // now without Delta and gamma.
    EXPECT_EQ(subkeys(k.h), (std::vector<std::u16string>{u"Alpha", u"beta"}));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(k.h, u"Amy", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueEx(k.h, u"Mid", nullptr, nullptr, &size), ERROR_SUCCESS);
}

TEST_F(RegistryTest, AccessRightsAndBadArguments) {
    ASSERT_TRUE(RegistryWriteDword(HKEY_LOCAL_MACHINE, KEY, u"V", 7));
    Key ro;
    // The WOW64 flag is accepted along with the read right and grants no more than that.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, KEY.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &ro.h), ERROR_SUCCESS);
    const DWORD v = 9;
    EXPECT_EQ(RegSetValueEx(ro.h, u"V", REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(ro.h, u"V"), ERROR_ACCESS_DENIED);
    Key sub;
    EXPECT_EQ(RegCreateKeyEx(ro.h, u"New", KEY_ALL_ACCESS, &sub.h, nullptr), ERROR_ACCESS_DENIED);
    // A failed create must leave the handle null, or Key would try to close a handle that was not
    // given out.
    EXPECT_EQ(sub.h, nullptr);
    EXPECT_EQ(RegistryReadDword(HKEY_LOCAL_MACHINE, KEY, u"V"), 7u);

    Key wo;
    // Write access alone does not let the handle read.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, KEY.c_str(), 0, KEY_WRITE, &wo.h), ERROR_SUCCESS);
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueEx(wo.h, u"V", nullptr, nullptr, &size), ERROR_ACCESS_DENIED);

    // A REG_DWORD must be exactly 4 bytes long; 3 is refused, not padded.
    EXPECT_EQ(RegSetValueEx(wo.h, u"D", REG_DWORD, reinterpret_cast<const BYTE*>(&v), 3), ERROR_INVALID_PARAMETER);
    // Null data is fine with size 0, as for an empty value, but not with a size that promises
    // bytes.
    EXPECT_EQ(RegSetValueEx(wo.h, u"D", REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER);
    // One level of a path may not be 256 units long.
    const std::u16string long_level(256, u'k');
    Key bad;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, long_level.c_str(), KEY_ALL_ACCESS, &bad.h, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Missing", 0, KEY_READ, &bad.h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

    int not_a_handle = 0;
    // The address of a local int was not given out by an open call, so it has to be refused as a
    // handle.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&not_a_handle)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueEx(nullptr, u"V", nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    // A plain HKEY instead of a Key, because the test closes it by hand and then once more.
    HKEY closed = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, KEY.c_str(), 0, KEY_READ, &closed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    // Closing a root key is accepted, so callers need not treat roots apart.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ChangesFromAnotherProcessAreSeen) {
    ASSERT_TRUE(RegistryWriteDword(HKEY_CURRENT_USER, KEY, u"Shared", 1));
    Key k;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, KEY.c_str(), 0, KEY_READ, &k.h), ERROR_SUCCESS);
    // Makes sure this process has the value 1 in use before the child changes the file.
    EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, KEY, u"Shared"), 1u);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child writes with its own copy of the store, as another program would.
        const bool ok = RegistryWriteDword(HKEY_CURRENT_USER, KEY, u"Shared", 2) &&
                        RegistryWriteString(HKEY_CURRENT_USER, KEY, u"FromChild", u"hello");
        // _exit ends the child at once. A normal return would run the fixture's cleanup and the
        // rest of the test program a second time in the child.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // The child must have finished before the reads below, or they could see the old value quite
    // rightly.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The cache is not reset here: the read itself has to notice that the file has changed.
    EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, KEY, u"Shared"), 2u);
    EXPECT_EQ(RegistryReadString(HKEY_CURRENT_USER, KEY, u"FromChild"), u"hello");
    // Our next write builds on the child's state instead of overwriting it.
    ASSERT_TRUE(RegistryWriteDword(HKEY_CURRENT_USER, KEY, u"Parent", 3));
    // Now the file alone answers, and it must hold the child's change and ours side by side.
    ResetRegistryCache();
    EXPECT_EQ(RegistryReadString(HKEY_CURRENT_USER, KEY, u"FromChild"), u"hello");
    EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, KEY, u"Parent"), 3u);
}

TEST_F(RegistryTest, ASameSizedRewriteInTheSameInstantIsSeen) {
    // Same length, written back to back: only the content tells them apart.
    ASSERT_TRUE(RegistryWriteDword(HKEY_CURRENT_USER, KEY, u"N", 1));
    EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, KEY, u"N"), 1u);
    const std::string path = home.path() + "/HKEY_CURRENT_USER.reg";
    std::string bytes = ReadFileBytes(path);
    // A DWORD is stored as hex with the low byte first, so 1 is 01000000 and its replacement 5 is
    // 05000000.
    const std::size_t at = bytes.find("01000000");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 8, "05000000");
    // Writes the file without the registry calls, so the cache gets no hint of the change.
    ASSERT_TRUE(WriteFileAtomic(path, bytes, 0600));
    // Size and time stamp may both equal those of the cached copy, so a comparison of these two
    // alone could still answer 1.
    EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, KEY, u"N"), 5u);
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
    std::vector<std::thread> threads;
    // Four threads with 25 names each, T0_a to T3_y, share one key and one file. If two writes
    // started from the same old state, the later one would drop the other's value.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                const std::u16string name = u"T" + std::u16string(1, char16_t(u'0' + t)) + u"_" +
                                            std::u16string(1, char16_t(u'a' + i));
                // The value tells thread and step: T2_c holds 202. Results are not looked at here;
                // the loop after the join checks each name.
                RegistryWriteDword(HKEY_CURRENT_USER, KEY, name, static_cast<DWORD>(t * 100 + i));
                RegistryReadDword(HKEY_CURRENT_USER, KEY, name);
            }
        });
    }
    for (auto& th : threads) th.join();
    // The final check reads from disk, where a lost write would show, and not from memory.
    ResetRegistryCache();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i) {
            const std::u16string name =
                u"T" + std::u16string(1, char16_t(u'0' + t)) + u"_" + std::u16string(1, char16_t(u'a' + i));
            EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, KEY, name), static_cast<DWORD>(t * 100 + i));
        }
}

TEST_F(RegistryTest, ABatchWritesItsChangesOnceAtItsEndAndHoldsOtherWritersOff) {
    ASSERT_TRUE(RegistryWriteDword(HKEY_CURRENT_USER, KEY, u"Before", 1));
    const std::string path = home.path() + "/HKEY_CURRENT_USER.reg";
    // The file as it stands before the batch, to compare with while the batch is open.
    const std::string before = ReadFileBytes(path);
    // Another program, told to write while the batch is open.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // Forked before the batch opens, so the child does not inherit the batch.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c = 0;
        // The read blocks until the parent sends its byte. The write that follows then meets the
        // open batch and has to wait for it to end.
        const bool ok = read(go[0], &c, 1) == 1 && RegistryWriteDword(HKEY_CURRENT_USER, KEY, u"FromChild", 4);
        _exit(ok ? 0 : 1);
    }
    {
        RegistryBatch batch;
        ASSERT_TRUE(RegistryWriteDword(HKEY_CURRENT_USER, KEY, u"A", 2));
        ASSERT_TRUE(RegistryWriteString(HKEY_CURRENT_USER, KEY + u"\\New", u"B", u"two"));
        {
            // The inner batch closes first, and its end must not write the file; that is left to
            // the outermost one.
            RegistryBatch inner;
            ASSERT_TRUE(RegistryWriteDword(HKEY_CURRENT_USER, KEY, u"C", 3));
        }
        ASSERT_EQ(write(go[1], "x", 1), 1);
        // This thread reads its changes; the file has none of them yet.
        EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, KEY, u"A"), 2u);
        EXPECT_EQ(RegistryReadString(HKEY_CURRENT_USER, KEY + u"\\New", u"B"), u"two");
        EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, KEY, u"C"), 3u);
        // Unchanged bytes show both things: the batch has saved nothing yet, and the child's value
        // has not got in either.
        EXPECT_EQ(ReadFileBytes(path), before);
    }
    int status = 0;
    // Waiting has to happen after the block: inside it, the child would wait for the batch and the
    // parent for the child.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Nothing lost on either side: the other program wrote after the batch.
    ResetRegistryCache();
    EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, KEY, u"Before"), 1u);
    EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, KEY, u"A"), 2u);
    EXPECT_EQ(RegistryReadString(HKEY_CURRENT_USER, KEY + u"\\New", u"B"), u"two");
    EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, KEY, u"C"), 3u);
    // Present together with A, B and C, so the child took up the batch's result before adding its
    // own value.
    EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, KEY, u"FromChild"), 4u);
    close(go[0]);
    close(go[1]);
}

TEST_F(RegistryTest, DamagedFileIsReadAsFarAsPossibleAndKeptAside) {
    const std::string path = home.path() + "/HKEY_LOCAL_MACHINE.reg";
    // A K line opens a key, and the V lines after it hold type, hex data and name for that key;
    // "-" stands for no data. Reading goes on after a bad line, but a bad K line takes its values
    // with it: LostWithItsKey belongs to the refused key and must not land under Good.
    WriteFileBytes(path,
                   "kelvara-registry 1\n"
                   "K :Good\n"
                   "V 4 07000000 :Seven\n"
                   "V 4 0700000 :OddHex\n"
                   "V 4 zz000000 :BadHex\n"
                   "V 99999999999 00 :BigType\n"
                   "V 1 - :Bad%zzzzName\n"
                   "V 3 ab\n"
                   "K :Bad%00\n"
                   "V 4 01000000 :LostWithItsKey\n"
                   "garbage line\n"
                   "K :Good\\Inner\n"
                   "V 3 - :%0000\r\n");
    EXPECT_EQ(RegistryReadDword(HKEY_LOCAL_MACHINE, u"Good", u"Seven"), 7u);
    DWORD size = 0;
    Key k;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Good", 0, KEY_READ, &k.h), ERROR_SUCCESS);
    // OddHex has seven digits, BadHex has letters outside hex, BigType has a type number beyond 32
    // bits. The fourth name follows the refused key.
    for (const char16_t* name : {u"OddHex", u"BadHex", u"BigType", u"LostWithItsKey"}) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(name)));
        EXPECT_EQ(RegQueryValueEx(k.h, name, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    }
    // Good appears twice as a parent in the file but stays one key, with Inner below it.
    EXPECT_EQ(subkeys(k.h), std::vector<std::u16string>{u"Inner"});
    Key inner;
    ASSERT_EQ(RegOpenKeyEx(k.h, u"inner", 0, KEY_READ, &inner.h), ERROR_SUCCESS);
    char16_t name[8];
    DWORD name_size = 8;
    EXPECT_EQ(RegEnumValue(inner.h, 0, name, &name_size, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS)
        << "a name holding a 0 unit is refused";

    // Taken before the first write, which replaces the damaged file with a well-formed one.
    const std::string original = ReadFileBytes(path);
    ASSERT_TRUE(RegistryWriteDword(HKEY_LOCAL_MACHINE, u"Good", u"Eight", 8));
    // Reading leaves the damaged file alone; the first write puts an exact copy aside, so what
    // could not be read is not lost.
    EXPECT_EQ(ReadFileBytes(path + ".corrupt"), original);
    ResetRegistryCache();
    EXPECT_EQ(RegistryReadDword(HKEY_LOCAL_MACHINE, u"Good", u"Seven"), 7u);
    EXPECT_EQ(RegistryReadDword(HKEY_LOCAL_MACHINE, u"Good", u"Eight"), 8u);
}

TEST_F(RegistryTest, RandomBytesAndTruncatedFilesDoNotCrash) {
    // A valid file to cut and to mutate.
    ASSERT_TRUE(RegistryWriteString(HKEY_CURRENT_USER, u"A\\B\\C", u"Name \u00e9", u"value"));
    ASSERT_TRUE(RegistryWriteDword(HKEY_CURRENT_USER, u"A", u"D", 42));
    const std::string path = home.path() + "/HKEY_CURRENT_USER.reg";
    const std::string valid = ReadFileBytes(path);
    // A fixed seed, so a round that crashes can be repeated.
    std::mt19937 rng(5250);

    // Loads the file as it stands and walks it with the public calls. Nothing is checked about the
    // content; the point is that no input crashes or hangs the reader.
    auto exercise = [&] {
        ResetRegistryCache();
        // Walk whatever was read: every key, every value, through the public calls.
        std::vector<std::u16string> pending{u""};
        // A limit on the walk, so a damaged file that yields many keys cannot make the test run
        // on.
        int visited = 0;
        while (!pending.empty() && visited < 200) {
            const std::u16string path_name = pending.back();
            pending.pop_back();
            ++visited;
            Key k;
            // The empty path opens the root itself, where the walk starts. A path that does not
            // open is skipped.
            if (RegOpenKeyEx(HKEY_CURRENT_USER, path_name.c_str(), 0, KEY_READ, &k.h) != ERROR_SUCCESS) continue;
            // Children are opened by their full path from the root, so it is joined here; the
            // root's own children get no leading backslash.
            for (const auto& sub : subkeys(k.h)) pending.push_back(path_name.empty() ? sub : path_name + u"\\" + sub);
            for (DWORD i = 0; i < 100; ++i) {
                char16_t name[16400];
                DWORD name_size = 16400, type = 0, data_size = 0;
                // A null data buffer asks for the type and size alone, so large values need no
                // room. The first error, or the end of the list, finishes this key.
                if (RegEnumValue(k.h, i, name, &name_size, &type, nullptr, &data_size) != ERROR_SUCCESS) break;
            }
        }
    };

    // Cuts the file at each length from 0 to one byte short of whole, so it ends inside each kind
    // of field once.
    for (std::size_t cut = 0; cut < valid.size(); ++cut) {
        WriteFileBytes(path, valid.substr(0, cut));
        exercise();
    }
    for (int round = 0; round < 300; ++round) {
        std::string bytes = valid;
        const int flips = 1 + static_cast<int>(rng() % 8);
        // One to eight bytes are overwritten, which keeps most of the structure and gets deeper
        // into the reader than pure noise.
        for (int f = 0; f < flips; ++f) bytes[rng() % bytes.size()] = static_cast<char>(rng());
        // In every third round the whole content is noise instead, 0 to 199 bytes long.
        if (round % 3 == 0) {
            bytes.resize(rng() % 200);
            for (char& c : bytes) c = static_cast<char>(rng());
        }
        WriteFileBytes(path, bytes);
        exercise();
    }
    // The store still works after all that.
    WriteFileBytes(path, valid);
    ResetRegistryCache();
    EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, u"A", u"D"), 42u);
}

TEST_F(RegistryTest, AFailedWriteIsReportedAndNotKept) {
    // A folder where the store file should be: the rename onto it fails.
    ASSERT_EQ(::mkdir((home.path() + "/HKEY_CURRENT_USER.reg").c_str(), 0700), 0);
    Key k;
    // The key must not be reported as created when it could not be saved.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Lost", KEY_ALL_ACCESS, &k.h, nullptr), ERROR_CANTWRITE);
    EXPECT_EQ(k.h, nullptr);
    EXPECT_FALSE(RegistryWriteDword(HKEY_CURRENT_USER, u"", u"V", 1));
    EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, u"", u"V"), std::nullopt) << "memory matches the disk";
    // The failed create left nothing in memory either, or this open would succeed until the next
    // restart.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Lost", 0, KEY_READ, &k.h), ERROR_FILE_NOT_FOUND);

    // A home folder that cannot be made.
    WriteFileBytes(home.path() + "/plain-file", "");
    // A path below a plain file, where no folder can be created.
    setenv("KELVARA_HOME", (home.path() + "/plain-file/sub").c_str(), 1);
    EXPECT_FALSE(RegistryWriteDword(HKEY_LOCAL_MACHINE, u"A", u"V", 1));
    EXPECT_EQ(RegistryReadDword(HKEY_LOCAL_MACHINE, u"A", u"V"), std::nullopt);
    // The fixture's home goes back in place for TearDown.
    setenv("KELVARA_HOME", home.path().c_str(), 1);
}

// The README's lines for mapping a COM port to a device, written by hand
// into the machine's store (the shell snippet's output), are read back as
// the string value the serial code asks for, also appended after keys the
// program wrote itself.
TEST_F(RegistryTest, AComPortMapAddedByHandIsReadBack) {
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, KEY, u"InstallDir", u"/opt/kelvara"));
    // Drops what the write left in memory, so the hand-edited file is loaded by the first read
    // below.
    ResetRegistryCache();
    const std::string store = home.path() + "/HKEY_LOCAL_MACHINE.reg";
    std::string text = ReadFileBytes(store);
    ASSERT_FALSE(text.empty());
    // Type 1 is REG_SZ and its data is UTF-16 in hex, low byte first: 2f00 is "/", 6400 is "d",
    // and the last 0000 ends the text. The 12 characters of /dev/ttyUSB0 and the ending 0 make 26
    // bytes, or 52 digits.
    text += "K :SOFTWARE\\Tarnwick\\Telnet\\Serial\n"
            "V 1 2f006400650076002f0074007400790055005300420030000000 :COM1\n";
    WriteFileBytes(store, text);
    // value_or turns a missing value into readable text, so a failure shows "(none)" beside the
    // expected device.
    EXPECT_EQ(RegistryReadString(HKEY_LOCAL_MACHINE, KEY + u"\\Serial", u"COM1").value_or(u"(none)"), u"/dev/ttyUSB0");
    // The appended key must not disturb what the program had written before it.
    EXPECT_EQ(RegistryReadString(HKEY_LOCAL_MACHINE, KEY, u"InstallDir").value_or(u"(none)"), u"/opt/kelvara");
}
