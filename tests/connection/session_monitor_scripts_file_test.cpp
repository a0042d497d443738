// The scripts file over the session-monitor channel: uploads in chunks that
// replace the file only when whole (in a private folder), downloads in
// numbered chunks, a FIFO or folder in the file's place, and the console
// tool doing both.
#include "session_monitor_fixture.h"

#include "foundation/log.h"
#include "session/script_port.h"

#include <dirent.h>
#include <sys/stat.h>

using namespace session_monitor_fixture;

namespace {

std::string scripts_path;
int scripts_replaced = 0;

Bytes chunk(std::uint32_t transfer, std::uint32_t number, const std::string& data, std::int64_t count = -1) {
    Bytes b;
    add_u32(b, transfer);
    add_u32(b, number);
    add_u32(b, std::uint32_t(count < 0 ? data.size() : count));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Entries of the folder whose name starts with the upload folder's prefix.
std::vector<std::string> upload_folders(const std::string& folder) {
    std::vector<std::string> found;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strncmp(e->d_name, ".monitor-upload-", 16) == 0) found.push_back(folder + "/" + e->d_name);
        ::closedir(d);
    }
    return found;
}

}  // namespace

class ScriptsFileTest : public SessionMonitorTest {
public:
    void SetUp() override {
        SessionMonitorTest::SetUp();
        scripts_path = folder_.file("SCRIPTS.BIN");
        scripts_replaced = 0;
        ScriptPort port = Scripts();
        port.Scripts_file_name = [] { return scripts_path; };
        port.Scripts_file_replaced = [] { ++scripts_replaced; };
        Bind_script_port(port);
        write_file(scripts_path, "old scripts");
        Start();
    }
    void Settle(MonitorClient& c) {
        MonitorFrame f;
        c.Send(SM_ECHO, 0, {});
        ASSERT_TRUE(c.Expect(SM_ECHO, &f, step()));
    }
    test_support::TempDir folder_;
};

// Uploads as sequences of chunks: only a complete upload in order replaces
// the file (the old one kept as the backup); anything else leaves it as it
// was and no partial file behind.
TEST_F(ScriptsFileTest, UploadReplacesTheFileOnlyWhenComplete) {
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::string content;  // of the scripts file after; "-" for deleted
        bool backup;
        int replaced;
    };
    const std::vector<Case> cases = {
        {"complete", {chunk(9, 0, "new "), chunk(9, 1, "scripts"), chunk(9, 2, "")}, "new scripts", true, 1},
        {"chunks 0, 1, 3 abandon at 3", {chunk(9, 0, "a"), chunk(9, 1, "b"), chunk(9, 3, "c"), chunk(9, 4, "")},
         "old scripts", false, 0},
        {"another transfer's chunk abandons", {chunk(9, 0, "a"), chunk(8, 1, "b"), chunk(9, 1, "")}, "old scripts",
         false, 0},
        {"a later chunk without an upload", {chunk(9, 1, "b"), chunk(9, 2, "")}, "old scripts", false, 0},
        {"chunk 0 without bytes deletes", {chunk(9, 0, "")}, "-", false, 1},
        {"count past the body", {chunk(9, 0, "abc", 4), chunk(9, 1, "")}, "old scripts", false, 0},
        {"count short of the body", {chunk(9, 0, "abc", 2), chunk(9, 1, "")}, "old scripts", false, 0},
        {"count that wraps 12 + count", {chunk(9, 0, "abc", 0xFFFFFFF7u), chunk(9, 1, "")}, "old scripts", false, 0},
        {"head only", {Bytes(11, 0)}, "old scripts", false, 0},
        {"a new chunk 0 starts over", {chunk(9, 0, "first"), chunk(7, 0, "second"), chunk(7, 1, "")}, "second", true,
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        write_file(scripts_path, "old scripts");
        ::unlink(folder_.file("SCRIPTS.BAK").c_str());
        scripts_replaced = 0;
        clients_.clear();
        for (int i = 0; i < 20 && SM_connection_count() > 0; ++i) Poll();
        // A second apart, as consoles that log in one after another: the
        // device answers new logins at most one a second past a few at once.
        clock_.clock.Advance(1000);
        MonitorClient& c = LoggedIn();
        for (const Bytes& b : k.chunks) c.Send(SM_SCRIPTS_UPLOAD, 0, b);
        Settle(c);
        if (k.content == "-") {
            EXPECT_FALSE(exists(scripts_path));
        } else {
            EXPECT_EQ(k.content, test_support::ReadFileBytes(scripts_path));
        }
        EXPECT_EQ(k.backup, exists(folder_.file("SCRIPTS.BAK")));
        if (k.backup) {
            EXPECT_EQ("old scripts", test_support::ReadFileBytes(folder_.file("SCRIPTS.BAK")));
        }
        EXPECT_EQ(k.replaced, scripts_replaced);
        EXPECT_TRUE(upload_folders(folder_.path()).empty());
        EXPECT_TRUE(SM_is_attached());
    }
}

// The upload is written in a private folder (0700, file 0600) and a console
// that leaves mid-upload leaves the scripts file whole.
TEST_F(ScriptsFileTest, UploadInProgressIsPrivateAndTheFileSurvivesTheConsoleLeaving) {
    MonitorClient& c = LoggedIn();
    c.Send(SM_SCRIPTS_UPLOAD, 0, chunk(5, 0, "half of a new"));
    Settle(c);
    const std::vector<std::string> folders = upload_folders(folder_.path());
    ASSERT_EQ(1u, folders.size());
    struct stat st {};
    ASSERT_EQ(0, ::stat(folders[0].c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, ::stat((folders[0] + "/upload").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ("old scripts", test_support::ReadFileBytes(scripts_path));
    c.Close();
    for (int i = 0; i < 100 && SM_is_attached(); ++i) Poll();
    EXPECT_EQ("old scripts", test_support::ReadFileBytes(scripts_path));
    Reset_session_monitor();
    EXPECT_TRUE(upload_folders(folder_.path()).empty()) << "the partial upload is removed";
    EXPECT_EQ("old scripts", test_support::ReadFileBytes(scripts_path));
}

// The download: chunks of up to 8000 bytes numbered from 0 under one
// transfer identifier, then a closing chunk without bytes; a missing file
// gives the closing chunk alone.
TEST_F(ScriptsFileTest, DownloadSendsChunksAndAClosingChunk) {
    std::string content(20000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + 3);
    write_file(scripts_path, content);
    MonitorClient& c = LoggedIn();
    MonitorFrame f;
    c.Send(SM_SCRIPTS_DOWNLOAD, 0, {});
    std::string received;
    std::vector<std::uint32_t> counts;
    std::uint32_t transfer = 0;
    for (std::uint32_t n = 0;; ++n) {
        ASSERT_TRUE(c.Expect(SM_SCRIPTS_DOWNLOAD, &f, step()));
        ASSERT_GE(f.body.size(), 12u);
        if (n == 0) transfer = u32_at(f.body, 0);
        EXPECT_EQ(transfer, u32_at(f.body, 0));
        EXPECT_EQ(n, u32_at(f.body, 4));
        const std::uint32_t count = u32_at(f.body, 8);
        ASSERT_EQ(12u + count, f.body.size());
        counts.push_back(count);
        received.append(f.body.begin() + 12, f.body.end());
        if (count == 0) break;
    }
    EXPECT_EQ((std::vector<std::uint32_t>{8000, 8000, 4000, 0}), counts);
    EXPECT_EQ(content, received);
    ::unlink(scripts_path.c_str());
    c.Send(SM_SCRIPTS_DOWNLOAD, 0, {});
    ASSERT_TRUE(c.Expect(SM_SCRIPTS_DOWNLOAD, &f, step()));
    EXPECT_EQ(12u, f.body.size());
    EXPECT_EQ(0u, u32_at(f.body, 4));
    EXPECT_EQ(0u, u32_at(f.body, 8));
}

// Regression: the download opened the scripts file with a plain open, so a
// FIFO in its place held the user-interface thread until a writer came. A
// FIFO or a folder there is sent as the closing chunk alone, at once, and
// the log says which file and why.
TEST_F(ScriptsFileTest, DownloadOfAFifoOrAFolderEndsAtOnceAndIsLogged) {
    const std::string log_file = folder_.file("monitor.log");
    SetLogSettings(3, 0xFFFFFFFF, log_file.c_str(), 1 << 20, 0);
    MonitorClient& c = LoggedIn();
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {{"fifo", "not a regular file"}, {"folder", "a folder, not a file"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ::unlink(scripts_path.c_str());
        ::rmdir(scripts_path.c_str());
        if (std::string(k.name) == "fifo") {
            ASSERT_EQ(0, ::mkfifo(scripts_path.c_str(), 0600));
        } else {
            ASSERT_EQ(0, ::mkdir(scripts_path.c_str(), 0700));
        }
        MonitorFrame f;
        c.Send(SM_SCRIPTS_DOWNLOAD, 0, {});
        ASSERT_TRUE(c.Expect(SM_SCRIPTS_DOWNLOAD, &f, step()));
        EXPECT_EQ(12u, f.body.size());
        EXPECT_EQ(0u, u32_at(f.body, 4));
        EXPECT_EQ(0u, u32_at(f.body, 8));
        EXPECT_TRUE(SM_is_attached());
    }
    SetLogSettings(LOG_LEVEL_OFF, 0xFFFFFFFF, "", 1024, 0);
    ::rmdir(scripts_path.c_str());
    const std::string log = test_support::ReadFileBytes(log_file);
    for (const auto& k : cases)
        EXPECT_NE(log.find("scripts file " + scripts_path + " not sent: " + k.reason), std::string::npos)
            << k.name << "\n" << log;
}

// The tool replaces the scripts file and fetches it back, over an
// enciphered channel.
TEST_F(ScriptsFileTest, ConsoleToolUploadsAndDownloads) {
    std::string content(17000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 13 + 1);
    write_file(folder_.file("new.bin"), content);
    ToolRun tool;
    ASSERT_TRUE(tool.Start({"login", "encrypt", "upload", folder_.file("new.bin"), "send", "11", "0", "-", "expect",
                            "11", "download", folder_.file("back.bin")}));
    while (!tool.Step()) Poll();
    ASSERT_TRUE(WIFEXITED(tool.status));
    EXPECT_EQ(0, WEXITSTATUS(tool.status)) << tool.output;
    EXPECT_EQ(content, test_support::ReadFileBytes(scripts_path));
    EXPECT_EQ(content, test_support::ReadFileBytes(folder_.file("back.bin")));
    EXPECT_EQ("old scripts", test_support::ReadFileBytes(folder_.file("SCRIPTS.BAK")));
    EXPECT_EQ(1, scripts_replaced);
}
