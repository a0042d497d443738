/*
 * Checks the file layer against a real file system, with each test working in a temporary folder
 * of its own. It covers splitting and joining paths with either separator, finding names
 * regardless of case, moving, copying and deleting, bounded reads, whole-file replacement, unique
 * names and the judging of settings folders. Failing calls report through their result, and many
 * tests then read the last file error, which is kept per thread and so has to be read on the
 * thread that made the call.
 */
#include "platform/files.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

namespace {

// Only the nine rwx bits are returned, without the file type or the sticky bit. stat follows
// links, so a link would show its target's bits.
unsigned permissions(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Counts files and folders directly inside the folder, not those deeper down. The tests use it to
// notice temporary files left behind, whatever their names.
std::size_t entries(const std::string& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

}  // namespace

// Folders come back with forward slashes and no trailing one, except for the root, which stays
// "/". A path ending in a separator has an empty file name.
TEST(Files, PathPartsAcceptBothSeparators) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        {"C:\\Kelvara\\Session.ini", "C:/Kelvara", "Session.ini"},
        {"dir/sub\\file.txt", "dir/sub", "file.txt"},
        {"bare.txt", "", "bare.txt"},
        {"/root.txt", "/", "root.txt"},
        {"folder\\", "folder", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PathFolder(c.path), c.folder);
        EXPECT_EQ(PathFileName(c.path), c.name);
    }
    EXPECT_EQ(NormalizePath("a\\b\\c"), "a/b/c");
    EXPECT_EQ(JoinPath("a\\b", "c.ini"), "a/b/c.ini");
    // Separators on both sides of the joint collapse into one, and in the next two cases an empty
    // part adds none.
    EXPECT_EQ(JoinPath("a/", "\\c.ini"), "a/c.ini");
    EXPECT_EQ(JoinPath("", "c.ini"), "c.ini");
    EXPECT_EQ(JoinPath("a", ""), "a");
}

TEST(Files, ExecutableComesFromProc) {
    const std::string& exe = GetExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    // This is the name of the test binary itself, so renaming the build target means changing it
    // here.
    EXPECT_EQ(PathFileName(exe), "platform_files_test");
    EXPECT_EQ(GetExecutableFolder(), PathFolder(exe));
    EXPECT_TRUE(DirectoryExists(GetExecutableFolder()));
}

// This needs a case-sensitive file system, since SESSION.INI and Session.ini must exist side by
// side.
TEST(Files, FindIgnoresCaseButPrefersTheExactName) {
    TempDir dir;
    WriteFileBytes(dir.file("SESSION.INI"), "upper");
    WriteFileBytes(dir.file("Session.ini"), "mixed");
    WriteFileBytes(dir.file("other.txt"), "x");
    std::filesystem::create_directory(dir.file("Keyboards"));
    WriteFileBytes(dir.file("Keyboards/Host.KBD"), "k");

    struct Case {
        const char* name;
        std::optional<std::string> expected;
    };
    // An exact match wins. Otherwise the first name in byte order is taken: SESSION.INI comes
    // before Session.ini because 'E' is 0x45 and 'e' is 0x65. Case is ignored in each part of the
    // path, and a plain file in the middle of a path or an empty name finds nothing.
    const Case cases[] = {
        {"Session.ini", dir.file("Session.ini")},
        {"SESSION.INI", dir.file("SESSION.INI")},
        {"session.ini", dir.file("SESSION.INI")},  // first in byte order
        {"OTHER.TXT", dir.file("other.txt")},
        {"keyboards\\host.kbd", dir.file("Keyboards/Host.KBD")},
        {"missing.ini", std::nullopt},
        {"other.txt/inner", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindFileNoCase(dir.path(), c.name), c.expected);
    }
    // Backslashes in the folder too.
    std::string backslashed = dir.path();
    for (char& ch : backslashed)
        if (ch == '/') ch = '\\';
    EXPECT_EQ(FindFileNoCase(backslashed, "other.TXT"), dir.file("other.txt"));

    // Resolving always gives a path here, unlike finding. An existing file is returned under its
    // stored name; a missing one keeps the spelling asked for, below whatever folder did match, so
    // KEYBOARDS\New.kbd lands in the existing Keyboards folder and not in a second one.
    EXPECT_EQ(ResolveFileNoCase(dir.path(), "other.TXT"), dir.file("other.txt"));
    EXPECT_EQ(ResolveFileNoCase(dir.path(), "New.Ini"), dir.file("New.Ini"));
    EXPECT_EQ(ResolveFileNoCase(dir.path(), "KEYBOARDS\\New.kbd"), dir.file("Keyboards/New.kbd"));
    EXPECT_FALSE(FindFileNoCase(dir.file("no-such-folder"), "x").has_value());
    EXPECT_EQ(LastFileError(), ENOENT);
}

TEST(Files, ExistenceAndSize) {
    TempDir dir;
    WriteFileBytes(dir.file("five"), "12345");
    EXPECT_TRUE(FileExists(dir.file("five")));
    EXPECT_FALSE(FileExists(dir.path()));
    EXPECT_TRUE(DirectoryExists(dir.path()));
    EXPECT_FALSE(DirectoryExists(dir.file("five")));
    EXPECT_EQ(FileSize(dir.file("five")), 5);
    // A missing file and a folder both give -1, so 0 is left to mean a file that is really empty.
    EXPECT_EQ(FileSize(dir.file("none")), -1);
    EXPECT_EQ(LastFileError(), ENOENT);
    EXPECT_EQ(FileSize(dir.path()), -1);
}

TEST(Files, CreateMoveCopyDelete) {
    TempDir dir;
    EXPECT_TRUE(CreateOneDirectory(dir.file("sub")));
    EXPECT_TRUE(CreateOneDirectory(dir.file("sub"))) << "an existing folder is fine";
    // Only the last part of the path is created; the missing parent is an error and is not made on
    // the way.
    EXPECT_FALSE(CreateOneDirectory(dir.file("a/b")));
    EXPECT_EQ(LastFileError(), ENOENT);
    WriteFileBytes(dir.file("blocker"), "");
    // An existing entry counts as success only if it is a folder, and here it is a file.
    EXPECT_FALSE(CreateOneDirectory(dir.file("blocker")));

    WriteFileBytes(dir.file("one"), "first");
    WriteFileBytes(dir.file("two"), "second");
    // Without permission to replace, the move fails and the target keeps its content; the same
    // call with true then overwrites it and the source name is gone.
    EXPECT_FALSE(MoveFilePath(dir.file("one"), dir.file("two"), false));
    EXPECT_EQ(LastFileError(), EEXIST);
    EXPECT_EQ(ReadFileBytes(dir.file("two")), "second");
    EXPECT_TRUE(MoveFilePath(dir.file("one"), dir.file("two"), true));
    EXPECT_EQ(ReadFileBytes(dir.file("two")), "first");
    EXPECT_FALSE(FileExists(dir.file("one")));
    EXPECT_TRUE(MoveFilePath(dir.file("two"), dir.file("sub\\three"), false));
    EXPECT_EQ(ReadFileBytes(dir.file("sub/three")), "first");

    WriteFileBytes(dir.file("other"), "other");
    // Copying follows the same replace flag as moving: first refused with the target intact, then
    // allowed.
    EXPECT_FALSE(CopyFilePath(dir.file("other"), dir.file("sub/three"), false));
    EXPECT_EQ(ReadFileBytes(dir.file("sub/three")), "first");
    EXPECT_TRUE(CopyFilePath(dir.file("other"), dir.file("sub/three"), true));
    EXPECT_EQ(ReadFileBytes(dir.file("sub/three")), "other");
    EXPECT_TRUE(CopyFilePath(dir.file("other"), dir.file("copy"), false));
    EXPECT_EQ(ReadFileBytes(dir.file("copy")), "other");
    EXPECT_FALSE(CopyFilePath(dir.file("none"), dir.file("copy2"), true));
    EXPECT_FALSE(CopyFilePath(dir.path(), dir.file("copy3"), true));
    EXPECT_EQ(LastFileError(), EISDIR);
    // The one entry is "three", which was the target of a move, a refused copy and a replacing
    // copy.
    EXPECT_EQ(entries(dir.file("sub")), 1u) << "no temporary files left behind";
    // A FIFO (no writer ever comes) and a device are refused at once: the
    // copy of a FIFO once waited for a writer for ever.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(CopyFilePath(dir.file("fifo"), dir.file("copy4"), true));
    EXPECT_EQ(LastFileError(), EINVAL);
    // This device never reaches an end of file, so a copy that simply read on would not finish.
    EXPECT_FALSE(CopyFilePath("/dev/zero", dir.file("copy5"), true));
    EXPECT_EQ(LastFileError(), EINVAL);
    EXPECT_FALSE(FileExists(dir.file("copy4")));
    EXPECT_FALSE(FileExists(dir.file("copy5")));

    EXPECT_TRUE(DeleteFilePath(dir.file("copy")));
    // Deleting what is already gone is a failure with ENOENT, not a silent success.
    EXPECT_FALSE(DeleteFilePath(dir.file("copy")));
    EXPECT_EQ(LastFileError(), ENOENT);
}

TEST(Files, ReadWithLimit) {
    TempDir dir;
    std::string big(200000, 'x');
    // The single 'y' marks index 150000. A limit of 150001 must end exactly on it, which shows
    // that the limit counts bytes and that this read cuts a longer file short and does not refuse
    // it.
    big[150000] = 'y';
    WriteFileBytes(dir.file("big"), big);
    EXPECT_EQ(ReadFileToString(dir.file("big")), big);
    EXPECT_EQ(ReadFileToString(dir.file("big"), 10), std::string(10, 'x'));
    EXPECT_EQ(ReadFileToString(dir.file("big"), 150001)->back(), 'y');
    EXPECT_FALSE(ReadFileToString(dir.file("none")).has_value());
    EXPECT_FALSE(ReadFileToString(dir.path()).has_value());
    WriteFileBytes(dir.file("empty"), "");
    // An empty file gives a present, empty string, which callers can tell from the absent value of
    // a missing file or a folder.
    EXPECT_EQ(ReadFileToString(dir.file("empty")), "");
}

TEST(Files, CheckedReadsRefuseWhatIsNotARegularFileWithinItsLimit) {
    // A FIFO in place of a file once blocked start-up in open(), and
    // /dev/zero (whose size reads 0) was read without end.
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    // No process opens the other end, so a blocking open for reading would wait here for ever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string small = dir.file("small");
    WriteFileBytes(small, "0123456789");
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(small.c_str(), link.c_str()), 0);
    struct Case {
        const char* name;
        std::string path;
        std::size_t limit;
        bool follow_links;
        const char* reason;  // null: read
    };
    // The limit is inclusive: the 10-byte file passes at 10 and is refused at 9. Unlike
    // ReadFileToString, these calls refuse a file that is too long and do not shorten it. A link
    // is accepted only when the caller says that links may be followed.
    const Case cases[] = {
        {"regular file within the limit", small, 10, true, nullptr},
        {"one byte over the limit", small, 9, true, "larger than 9 bytes"},
        {"FIFO", fifo, 1024, true, "not a regular file"},
        {"character device", "/dev/zero", 1024, true, "not a regular file"},
        {"folder", dir.path(), 1024, true, "a folder, not a file"},
        {"link where links are expected", link, 10, true, nullptr},
        {"link where none is expected", link, 10, false, "a symbolic link"},
        {"missing file", dir.file("none"), 10, true, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both calls get the same string, so the text compared below is whichever was written
        // last.
        std::string reason;
        const std::optional<std::string> bytes = ReadRegularFile(c.path, c.limit, &reason, c.follow_links);
        std::FILE* file = OpenRegularFile(c.path, c.limit, &reason, c.follow_links);
        if (!c.reason) {
            ASSERT_TRUE(bytes.has_value()) << reason;
            EXPECT_EQ(*bytes, "0123456789");
            ASSERT_NE(file, nullptr);
            char text[16] = {};
            // The buffer asks for 16 bytes and gets 10, so the handle stands at the start of the
            // file and the whole content can be read.
            EXPECT_EQ(std::fread(text, 1, sizeof text, file), 10u);
            std::fclose(file);
        } else {
            EXPECT_FALSE(bytes.has_value());
            EXPECT_EQ(file, nullptr);
            // EXPECT_EQ does not stop the test, so a handle that was returned against expectation
            // is still closed.
            if (file) std::fclose(file);
            EXPECT_EQ(reason, c.reason);
        }
    }
    // The older whole-file read takes no FIFO or device either.
    EXPECT_FALSE(ReadFileToString(fifo, 10).has_value());
    EXPECT_FALSE(ReadFileToString("/dev/zero", 10).has_value());
}

TEST(Files, AtomicWriteReplacesWholeAndHonoursTheMode) {
    TempDir dir;
    // The mask belongs to the whole process. Pinning it to 022 makes the result independent of the
    // caller's environment, and it takes no bits from 0600 or 0644.
    const mode_t old_mask = ::umask(022);
    const std::string target = dir.file("Secret.dat");
    // The explicit length of 3 keeps the zero byte inside the data; a plain C string would end
    // after "a".
    ASSERT_TRUE(WriteFileAtomic(target, std::string("a\0b", 3), 0600));
    EXPECT_EQ(ReadFileBytes(target), std::string("a\0b", 3));
    EXPECT_EQ(permissions(target), 0600u);
    // The replacement takes the mode given now and does not inherit 0600 from the file it
    // replaces.
    ASSERT_TRUE(WriteFileAtomic(target, "replaced", 0644));
    EXPECT_EQ(ReadFileBytes(target), "replaced");
    EXPECT_EQ(permissions(target), 0644u);
    ASSERT_TRUE(WriteFileAtomic(dir.path() + "\\empty.txt", ""));
    EXPECT_EQ(FileSize(dir.file("empty.txt")), 0);
    EXPECT_EQ(entries(dir.path()), 2u) << "no temporary files left behind";

    EXPECT_FALSE(WriteFileAtomic(dir.file("missing/x.txt"), "x"));
    EXPECT_EQ(LastFileError(), ENOENT);
    std::filesystem::create_directory(dir.file("folder"));
    EXPECT_FALSE(WriteFileAtomic(dir.file("folder"), "x")) << "a folder is not replaced";
    EXPECT_TRUE(DirectoryExists(dir.file("folder")));
    // The entries are Secret.dat, empty.txt and the folder, so the two failed writes left nothing
    // behind.
    EXPECT_EQ(entries(dir.path()), 3u);
    ::umask(old_mask);
}

TEST(Files, LastErrorIsPerThread) {
    TempDir dir;
    EXPECT_FALSE(DeleteFilePath(dir.file("none")));
    // Starting from -1 shows that the thread really stored its 0. The failure on the main thread
    // is not seen there, and it is still readable here after the join.
    int other = -1;
    std::thread([&] { other = LastFileError(); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(LastFileError(), ENOENT);
}

TEST(Files, UniqueFilesAreNewPrivateAndNeverReuseAName) {
    TempDir dir;
    const mode_t old_mask = ::umask(022);
    std::string first, second;
    std::FILE* a = CreateUniqueFile(dir.path(), "HostDff-", ".bin", 0600, first);
    // The same prefix and suffix are used again while the first file exists, and the trailing
    // backslash on the folder must not matter.
    std::FILE* b = CreateUniqueFile(dir.path() + "\\", "HostDff-", ".bin", 0600, second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(PathFolder(first), dir.path());
    // rfind with position 0 can match only at the very start, so this tests for the prefix.
    EXPECT_EQ(PathFileName(first).rfind("HostDff-", 0), 0u);
    EXPECT_EQ(PathFileName(first).substr(PathFileName(first).size() - 4), ".bin");
    EXPECT_EQ(permissions(first), 0600u);

    // Open for update: what is written can be read back through the same handle.
    ASSERT_GE(std::fputs("abc", a), 0);
    // C requires a repositioning call between writing and reading on the same stream; rewind also
    // sends out the buffered text.
    std::rewind(a);
    char back[4] = {};
    EXPECT_EQ(std::fread(back, 1, 3, a), 3u);
    EXPECT_STREQ(back, "abc");
    std::fclose(a);
    std::fclose(b);
    EXPECT_EQ(ReadFileBytes(first), "abc");

    std::string none;
    EXPECT_EQ(CreateUniqueFile(dir.file("missing"), "x", "", 0600, none), nullptr);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(LastFileError(), ENOENT);
    // A separator in the prefix would put the file in the parent folder, so it is refused with
    // EINVAL.
    EXPECT_EQ(CreateUniqueFile(dir.path(), "../x", "", 0600, none), nullptr) << "a prefix cannot leave the folder";
    EXPECT_EQ(LastFileError(), EINVAL);
    ::umask(old_mask);
}

TEST(Files, PathKindsPermissionsAndSecondNamesNeverFollowALink) {
    TempDir dir;
    const std::string file = dir.file("TERMCFG.BIN");
    const std::string link = dir.file("link");
    WriteFileBytes(file, "terminal");
    ::chmod(file.c_str(), 0640);
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(GetPathKind(file), PathKind::regular);
    // The link is reported as a link even though it points to a regular file.
    EXPECT_EQ(GetPathKind(link), PathKind::link);
    EXPECT_EQ(GetPathKind(dir.path()), PathKind::folder);
    EXPECT_EQ(GetPathKind(dir.file("missing")), PathKind::missing);
    EXPECT_EQ(GetPathKind("/dev/null"), PathKind::other);
    EXPECT_EQ(GetFilePermissions(file), std::optional<unsigned>(0640u));
    EXPECT_FALSE(GetFilePermissions(dir.file("missing")));

    std::string second;
    // The second name is a hard link in the same folder: no bytes are copied, and both names share
    // one inode, as checked below.
    ASSERT_TRUE(LinkUniqueName(file, ".TERMCFG.BIN.", ".old", second));
    EXPECT_EQ(PathFolder(second), NormalizePath(dir.path()));
    EXPECT_EQ(ReadFileBytes(second), "terminal");
    struct stat a {}, b {};
    ::stat(file.c_str(), &a);
    ::stat(second.c_str(), &b);
    EXPECT_EQ(a.st_ino, b.st_ino) << "the same file under a second name";
    // The second name of a link is a link again, not the file it points to.
    std::string of_link;
    ASSERT_TRUE(LinkUniqueName(link, "l.", "", of_link));
    EXPECT_EQ(GetPathKind(of_link), PathKind::link);
    // second still holds the name from the earlier success, so finding it empty shows that a
    // failure clears the output.
    EXPECT_FALSE(LinkUniqueName(dir.file("missing"), "m.", "", second));
    EXPECT_TRUE(second.empty());

    std::string temporary;
    std::FILE* out = CreateUniqueFile(dir.path(), "t.", ".tmp", 0600, temporary);
    ASSERT_NE(out, nullptr);
    // The mode is changed through the open handle, from the 0600 given at creation, and read back
    // by name once the file is closed.
    EXPECT_TRUE(SetFilePermissions(out, 0644));
    EXPECT_TRUE(SyncFile(out));
    std::fclose(out);
    EXPECT_EQ(GetFilePermissions(temporary), std::optional<unsigned>(0644u));

    const std::string folder = dir.file("Config");
    ASSERT_TRUE(CreateOneDirectory(folder));
    WriteFileBytes(folder + "/x", "x");
    EXPECT_FALSE(RemoveEmptyDirectory(folder)) << "a folder with files stays";
    ::unlink((folder + "/x").c_str());
    EXPECT_TRUE(RemoveEmptyDirectory(folder));
    EXPECT_FALSE(DirectoryExists(folder));
}

// A settings folder is the user's own and writable by nobody else, with no
// other user's or open folder above it (a root-owned sticky folder aside); a
// folder still to be made is judged by those above it.
TEST(Files, SettingsFolderRefusalNamesTheFolderAndTheReason) {
    TempDir dir;
    // Refusals quote folder paths, so links in the temporary path are resolved first; otherwise
    // the expected texts might not match.
    const std::string base = std::filesystem::canonical(dir.path()).string();
    // Giving a folder to another uid needs root, so that case is skipped for ordinary users.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        const char* folder;  // below the test's folder
        mode_t mode;         // 0: not made
        bool other_owner;    // chown to another uid (root only)
        const char* reason;  // empty: accepted
    };
    // The sticky case shows that the exception for sticky folders does not extend to the settings
    // folder itself, which is refused when others may write to it.
    const Case cases[] = {
        {"private", "private", 0700, false, ""},
        {"readable by all", "readable", 0755, false, ""},
        {"not made yet", "missing/deeper", 0, false, ""},
        {"open to all", "open", 0777, false, "may be written by other users"},
        {"writable by its group", "group", 0770, false, "may be written by other users"},
        {"sticky and open", "sticky", 01777, false, "may be written by other users"},
        {"another user's", "foreign", 0700, true, "is not the user's own folder (its owner is uid 23456)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.other_owner && !root) continue;
        const std::string folder = base + "/" + c.folder;
        if (c.mode) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            // mkdir applies the umask to its mode, so chmod sets the exact bits, such as 0777 and
            // the sticky bit.
            ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
            if (c.other_owner) ASSERT_EQ(::chown(folder.c_str(), 23456, 23456), 0);
        }
        const std::string why = SettingsFolderRefusal(folder);
        if (!*c.reason) EXPECT_EQ(why, "");
        else EXPECT_EQ(why, folder + " " + c.reason);
    }

    // An open folder on the way: the folder below it, and one still to be
    // made there, are refused by the folder above.
    const std::string open = base + "/open";
    // This reuses the 0777 folder made by the "open" case above. The inner folder is private at
    // 0700, so the refusal can come only from its parent.
    ASSERT_EQ(::mkdir((open + "/inner").c_str(), 0700), 0);
    EXPECT_EQ(SettingsFolderRefusal(open + "/inner"),
              open + " (on the way to " + open + "/inner) may be written by other users");
    EXPECT_EQ(SettingsFolderRefusal(open + "/not-made"),
              open + " (on the way to " + open + "/not-made) may be written by other users");
    // A link to an open folder is judged by where it leads.
    ASSERT_EQ(::symlink(open.c_str(), (base + "/link").c_str()), 0);
    // The text names the link as it was given, then the folder it leads to in brackets.
    EXPECT_EQ(SettingsFolderRefusal(base + "/link"), base + "/link (" + open + ") may be written by other users");
    // A file where a folder should be.
    WriteFileBytes(base + "/plain", "");
    // The refusal names the file that blocks the path, not the folder below it that was asked
    // about.
    EXPECT_EQ(SettingsFolderRefusal(base + "/plain/sub"), base + "/plain is not a folder");
}
