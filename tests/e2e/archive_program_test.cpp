// The real Archive program, offscreen, driven by its key script: export of
// all settings in one home, refusal of a damaged copy and restore of the
// intact one in another, the selection dialog that keeps itself open when
// nothing is selected, About and Cancel. Every dialog and box is pictured.
#include "foundation/config_refresh.h"
#include "foundation/sha1.h"
#include "platform/registry.h"
#include "program_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

const std::string BIN_DIR = KELVARA_BIN_DIR;
// A run that takes longer than this is killed by run_archive and reported as -1, so a script stuck
// on a missing dialog cannot hang the suite.
constexpr auto RUN_LIMIT = std::chrono::seconds(120);

std::string picture_path(const std::string& name) {
    const char* folder = std::getenv("KELVARA_SCREENSHOT_DIR");
    // An empty variable is treated like an unset one. The folder may exist already, so the mkdir
    // result is not looked at.
    const std::string path = folder && *folder ? folder : BIN_DIR + "/../screenshots";
    ::mkdir(path.c_str(), 0755);
    return path + "/" + name;
}

// Returns the 20 raw digest bytes, not hex text, so the result can be compared directly with a
// slot cut out of Config.tim.
std::string sha1(const std::string& bytes) {
    Sha1Context c;
    Sha1Init(&c);
    Sha1Update(&c, bytes.data(), bytes.size());
    BYTE d[20];
    Sha1Final(d, &c);
    return std::string(reinterpret_cast<const char*>(d), 20);
}

// One machine: its registry (KELVARA_HOME) names its install and
// configuration folders.
struct Machine {
    std::string home, install, config;
};

// Keys in `files` carry a two-character prefix: "C/" puts the file in the configuration folder,
// anything else in the install folder. "C/SCRIPTS.BIN" becomes SCRIPTS.BIN under m.config, for
// example.
Machine make_machine(const TempDir& dir, const std::string& name, const std::map<std::string, std::string>& files) {
    Machine m;
    m.home = dir.file(name + "-home");
    m.install = dir.file(name + "-install");
    m.config = dir.file(name + "-config");
    fs::create_directories(m.home);
    fs::create_directories(m.install);
    fs::create_directories(m.config);
    for (const auto& [where, bytes] : files)
        WriteFileBytes((where.rfind("C/", 0) == 0 ? m.config : m.install) + "/" + where.substr(2), bytes);
    ::setenv("KELVARA_HOME", m.home.c_str(), 1);
    // The registry cache has to be dropped after KELVARA_HOME changes; otherwise the two writes
    // below could land in a home loaded earlier in this process.
    ResetRegistryCache();
    // The path is widened one char at a time, which is right only for ASCII paths, such as the
    // temporary folders used here.
    RegistryWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tarnwick\\Telnet", u"InstallDir",
                        std::u16string(m.install.begin(), m.install.end()));
    RegistryWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tarnwick\\Telnet", u"ConfigDir",
                        std::u16string(m.config.begin(), m.config.end()));
    ::unsetenv("KELVARA_HOME");
    // Dropping the cache again, now without the variable, keeps this machine's registry from
    // leaking into the next make_machine call.
    ResetRegistryCache();
    return m;
}

// Every file of both folders, by its place.
std::map<std::string, std::string> contents(const Machine& m) {
    std::map<std::string, std::string> out;
    // The tags match the prefixes make_machine takes, so a file can be looked up under the same
    // key before and after a run. Subfolders are not descended into.
    for (const auto& [tag, root] : {std::pair<std::string, std::string>{"I/", m.install}, {"C/", m.config}})
        for (const auto& e : fs::directory_iterator(root))
            out[tag + e.path().filename().string()] = ReadFileBytes(e.path().string());
    return out;
}

// Runs archive in the machine's install folder with the script; the exit
// code, -1 when it had to be killed. The transcript is script + ".out".
int run_archive(const TempDir& dir, const Machine& m, const std::string& script_name, const std::string& script) {
    const std::string path = dir.file(script_name);
    WriteFileBytes(path, script);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Both output streams go to a file of their own, which the tests print when a run fails;
        // the key script's transcript stays separate.
        const int out = ::open((path + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        // Exit code 126 means the folder could not be entered and 127 that the program could not
        // be started, so the two are told apart. The child leaves by _exit, so it never carries on
        // with the parent's tests.
        if (::chdir(m.install.c_str()) != 0) ::_exit(126);
        ::setenv("KELVARA_HOME", m.home.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("KELVARA_ARCHIVE_KEY_SCRIPT", path.c_str(), 1);
        const std::string program = BIN_DIR + "/archive";
        ::execl(program.c_str(), program.c_str(), nullptr);
        ::_exit(127);
    }
    const int status = program_run::wait_for_exit(pid, RUN_LIMIT);
    // A crash is reported as 128 plus the signal number, for example 139 for signal 11, and so
    // cannot be mistaken for the -1 of a run that was killed on timeout.
    if (status >= 0) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// The lines must appear in the transcript in this order.
void expect_in_order(const std::string& transcript, const std::vector<std::string>& lines) {
    // Each search begins where the last match ended, so a line listed twice must also appear
    // twice, and other lines may stand in between.
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = transcript.find(line, at);
        // An ASSERT leaves only this helper, not the calling test, which goes on with its
        // remaining checks.
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << transcript;
        at = found + line.size();
    }
    // Looked for in the whole transcript, because a script step that went wrong may stand before,
    // between or after the expected lines.
    EXPECT_EQ(transcript.find("failed"), std::string::npos) << transcript;
}

// Picks the import choice (checked at start), answers the open dialog and
// pictures the box that reports the result.
std::string import_script(const std::string& archive, const std::string& box_picture) {
    // The path must be supplied before OK, since pressing OK opens the file dialog. Dialog 0 is
    // the message box that follows, and its item 65535 holds the text that the tests look for.
    return "wait-dialog 102\n"
           "answer-file " + archive + "\n"
           "press 102 OK\n"
           "wait-dialog 0\n"
           "dialog-text 0 65535\n"
           "dialog-picture 0 " + box_picture + "\n"
           "press 0 1\n";
}

// Picks "export all", answers the save dialog and (when a path is given)
// pictures the box that reports the result.
std::string export_all_script(const std::string& archive, const std::string& box_picture = {}) {
    // Unlike import, this choice must be pressed first. With no picture path the picture step is
    // left out and the rest of the script stays the same.
    return "wait-dialog 102\n"
           "press 102 1001\n"
           "answer-file " + archive + "\n"
           "press 102 OK\n"
           "wait-dialog 0\n"
           "dialog-text 0 65535\n" +
           (box_picture.empty() ? std::string() : "dialog-picture 0 " + box_picture + "\n") +
           "press 0 1\n";
}

// Machine a writes the archive; machine b is first offered a damaged copy and then the intact one.
// The order matters: b must still have its own settings when the refusal is checked.
TEST(ArchiveProgram, ExportsAllThenRefusesADamagedCopyAndRestoresTheIntactOne) {
    TempDir dir;
    // TERMCFG.BIN exists in both folders with different contents, so a mix-up of the two records
    // would show. The install copy starts with control bytes to check that binary data survives,
    // and its length of 15 is 2 control bytes plus 13 characters.
    const std::map<std::string, std::string> a_files = {
        {"I/PROFILES.DAT", "[profile]\nserver_alias_name=Restored\n"},
        {"I/SSHAUTH.DAT", "keys of A"},
        {"I/TERMCFG.BIN", std::string("\x01\x02terminal of A", 15)},
        {"I/EMVT.KB", "vt keys"},
        {"C/TERMCFG.BIN", "working terminal of A"},
        {"C/SCRIPTS.BIN", "scripts of A"},
    };
    const Machine a = make_machine(dir, "a", a_files);
    const std::string archive = dir.file("all.qvkna");
    const std::string shot_102 = picture_path("archive_102_export_all.png");
    const std::string shot_105 = picture_path("archive_box_105_exported.png");
    ASSERT_EQ(run_archive(dir, a, "export.txt",
                          "wait-dialog 102\n"
                          "press 102 1001\n"
                          // The click is played after the step: picture the dialog once it took effect.
                          "settle\n"
                          "dialog-picture 102 " + shot_102 + "\n"
                          "answer-file " + archive + "\n"
                          "press 102 OK\n"
                          "wait-dialog 0\n"
                          "dialog-text 0 65535\n"
                          "dialog-picture 0 " + shot_105 + "\n"
                          "press 0 1\n"),
              0)
        << ReadFileBytes(dir.file("export.txt.stderr"));
    // The save dialog has to come before the success text, and "done" last shows that the script
    // ran to its end.
    expect_in_order(ReadFileBytes(dir.file("export.txt.out")),
                    {"picture: " + shot_102, "save dialog: ", "(qvkna)",
                     "text 0 65535: The settings were exported successfully.", "picture: " + shot_105, "done"});
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    // The settings include key data, so only the owner may read or write the archive. The mask
    // drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // B has settings of its own.
    const Machine b = make_machine(dir, "b",
                                   {{"I/PROFILES.DAT", "[profile]\nserver_alias_name=Old\n"},
                                    {"I/TERMCFG.BIN", "terminal of B"},
                                    {"C/TERMCFG.BIN", "working terminal of B"},
                                    {"C/Config.tim", std::string(500, '\x44')}});
    // Taken before any import, as the reference for the refusal check. Config.tim is filled with
    // one byte value, so any slot that gets rewritten stands out from those left alone.
    const auto b_before = contents(b);

    // A damaged copy: one content byte changed near the end.
    std::string damaged = ReadFileBytes(archive);
    // Flipping one bit keeps the file's length and record layout as they were, so the damage shows
    // up only when the digest is compared.
    damaged[damaged.size() - 3] ^= 0x01;
    WriteFileBytes(dir.file("damaged.qvkna"), damaged);
    const std::string shot_110 = picture_path("archive_box_110_damaged.png");
    // A refused archive still ends with exit code 0; the outcome is reported in the box and the
    // transcript, which is why the text is checked separately.
    ASSERT_EQ(run_archive(dir, b, "damaged.txt", import_script(dir.file("damaged.qvkna"), shot_110)), 0);
    const std::string refused = ReadFileBytes(dir.file("damaged.txt.out"));
    // The digest starts at offset 12, after the 8 bytes of magic and the 4 bytes of version.
    expect_in_order(refused, {"open dialog: ", "text 0 65535: Unable to get the settings from the file.",
                              "offset 12: the stored digest does not match the contents", "done"});
    EXPECT_EQ(contents(b), b_before) << "a refused archive changes nothing";

    // The intact archive.
    const std::string shot_111 = picture_path("archive_box_111_restored.png");
    ASSERT_EQ(run_archive(dir, b, "restore.txt", import_script(archive, shot_111)), 0);
    expect_in_order(ReadFileBytes(dir.file("restore.txt.out")),
                    {"text 0 65535: The settings were restored successfully.", "done"});
    const auto b_after = contents(b);
    // Every file of a must be found on b under the same folder and name, with b's old versions
    // replaced.
    for (const auto& [where, bytes] : a_files) EXPECT_EQ(b_after.at(where), bytes) << where;
    // Install-folder files reach the configuration folder too, unless a
    // configuration-folder record of their own came later.
    EXPECT_EQ(b_after.at("C/PROFILES.DAT"), a_files.at("I/PROFILES.DAT"));
    EXPECT_EQ(b_after.at("C/EMVT.KB"), "vt keys");
    // Here the configuration folder had a record of its own, so it wins over the install copy of
    // the same name.
    EXPECT_EQ(b_after.at("C/TERMCFG.BIN"), a_files.at("C/TERMCFG.BIN"));
    // The companions of the profiles the archive did not carry are emptied.
    EXPECT_EQ(b_after.at("I/CERTLIST.PEM"), "");
    EXPECT_EQ(b_after.at("I/WEBDATA.BIN"), "");
    const std::string tim = b_after.at("C/Config.tim");
    // 500 bytes are 25 slots of 20 bytes. The size is asserted first because the substr calls
    // below rely on it.
    ASSERT_EQ(tim.size(), 500u);
    // Slot n begins at byte 20 * n. The digest is that of the install-folder file, even though the
    // TERMCFG.BIN in the configuration folder has other contents.
    EXPECT_EQ(tim.substr(20 * CONFIG_SLOT_TERMCFG, 20), sha1(a_files.at("I/TERMCFG.BIN")));
    EXPECT_EQ(tim.substr(20 * CONFIG_SLOT_PROFILES, 20), sha1(a_files.at("I/PROFILES.DAT")));
    EXPECT_EQ(tim.substr(20 * CONFIG_SLOT_SSHAUTH, 20), sha1(a_files.at("I/SSHAUTH.DAT")));
    EXPECT_EQ(tim.substr(20 * CONFIG_SLOT_HOSTCFGS, 20), std::string(20, '\x44')) << "slots of other files are kept";
}

// One script goes through two rounds of the same dialog: the first OK, with nothing checked, must
// lead to an error box and back, and the second, with one box checked, to a finished export.
TEST(ArchiveProgram, ExportSelectedWithEveryBoxClearedKeepsTheSelectionDialog) {
    TempDir dir;
    const Machine m = make_machine(dir, "m",
                                   {{"I/TERMCFG.BIN", "terminal"}, {"I/PROFILES.DAT", "profiles"},
                                    {"C/TERMCFG.BIN", "working terminal"}});
    // The script supplies this path only in the second round; the first OK ends in the message box
    // and asks for no file.
    const std::string archive = dir.file("selected.qvkna");
    const std::string shot_100 = picture_path("archive_100_about.png");
    const std::string shot_129 = picture_path("archive_129_select.png");
    const std::string shot_113 = picture_path("archive_box_113_nothing_selected.png");
    // Checked at start: host profiles, emulation parameters, scripts, screen
    // reformatter and resource editor resources.
    ASSERT_EQ(run_archive(dir, m, "selected.txt",
                          "wait-dialog 102\n"
                          "command 16\n"
                          "wait-dialog 100\n"
                          "dialog-picture 100 " + shot_100 + "\n"
                          "press 100 OK\n"
                          "wait-no-dialog 100\n"
                          "press 102 1002\n"
                          "press 102 OK\n"
                          "wait-dialog 129\n"
                          "dialog-picture 129 " + shot_129 + "\n"
                          "press 129 1003\npress 129 1004\npress 129 1005\npress 129 1006\npress 129 1009\n"
                          "press 129 OK\n"
                          "wait-dialog 0\n"
                          "dialog-text 0 65535\n"
                          "dialog-picture 0 " + shot_113 + "\n"
                          "press 0 1\n"
                          "wait-no-dialog 0\n"
                          // Still there: now the emulation parameters alone.
                          "wait-dialog 129\n"
                          "press 129 1004\n"
                          "answer-file " + archive + "\n"
                          "press 129 OK\n"
                          "wait-dialog 0\n"
                          "dialog-text 0 65535\n"
                          "press 0 1\n"),
              0)
        << ReadFileBytes(dir.file("selected.txt.stderr"));
    // The save dialog is expected only after the "no settings" text, so an export begun in the
    // first round would break the order.
    expect_in_order(ReadFileBytes(dir.file("selected.txt.out")),
                    {"picture: " + shot_100, "picture: " + shot_129,
                     "text 0 65535: An export file cannot be generated with no settings.", "picture: " + shot_113,
                     "save dialog: ", "text 0 65535: The settings were exported successfully.", "done"});
    // Only the two terminal configuration files, in the table's order.
    const std::string bytes = ReadFileBytes(archive);
    // This finds the first occurrence of the name, which could also be the tail of the "Config\"
    // record. Were the install record missing, the hit would lie 7 characters after config_record
    // and the order check below would fail.
    const std::size_t install_record = bytes.find("TERMCFG.BIN");
    const std::size_t config_record = bytes.find("Config\\TERMCFG.BIN");
    EXPECT_NE(install_record, std::string::npos);
    EXPECT_NE(config_record, std::string::npos);
    EXPECT_LT(install_record, config_record);
    // Host profiles were unchecked in the first round and not checked again, so their file must
    // stay out although it exists on the machine.
    EXPECT_EQ(bytes.find("PROFILES.DAT"), std::string::npos);
}

// Covers the fallback used when the registry gives neither InstallDir nor ConfigDir: the current
// folder serves as the install folder and its Config subfolder as the configuration folder.
TEST(ArchiveProgram, WithoutFolderSettingsTheCurrentFolderAndItsConfigAreExported) {
    TempDir dir;
    // A home whose machine store names no folders; the program runs in the
    // install folder, as the launcher starts it.
    Machine m;
    // The machine is built by hand because make_machine would write both folder names into the
    // registry. run_archive changes into m.install, which makes it the current folder.
    m.home = dir.file("bare-home");
    m.install = dir.file("bare-install");
    m.config = m.install + "/Config";
    fs::create_directories(m.home);
    // Creates the install folder as well, being the parent of Config.
    fs::create_directories(m.config);
    WriteFileBytes(m.install + "/PROFILES.DAT", "profiles here");
    WriteFileBytes(m.config + "/TERMCFG.BIN", "working terminal here");
    const std::string archive = dir.file("bare.qvkna");
    ASSERT_EQ(run_archive(dir, m, "bare.txt", export_all_script(archive)), 0)
        << ReadFileBytes(dir.file("bare.txt.stderr"));
    expect_in_order(ReadFileBytes(dir.file("bare.txt.out")),
                    {"text 0 65535: The settings were exported successfully.", "done"});
    const std::string bytes = ReadFileBytes(archive);
    // A record is a length byte, the name, a four-byte size with the low byte first, and the
    // contents. 0x0C is the 12 characters of PROFILES.DAT and 0x0D the 13 bytes of "profiles
    // here". The explicit length 4 keeps the zero bytes in the string.
    EXPECT_NE(bytes.find(std::string("\x0C") + "PROFILES.DAT" + std::string("\x0D\0\0\0", 4) + "profiles here"),
              std::string::npos);
    // Here 0x12 is 18, the length of the name with its "Config\" prefix, and 0x15 is 21 bytes of
    // contents. The length byte is a literal of its own because the C of Config would otherwise be
    // read as another hex digit.
    EXPECT_NE(bytes.find(std::string("\x12") + "Config\\TERMCFG.BIN" + std::string("\x15\0\0\0", 4) +
                         "working terminal here"),
              std::string::npos);
}

TEST(ArchiveProgram, AnExportThatCannotBeWrittenShowsTheErrorBox) {
    TempDir dir;
    const Machine m = make_machine(dir, "m", {{"I/PROFILES.DAT", "profiles"}});
    // The chosen file's folder cannot be made: a plain file stands where its parent would be.
    WriteFileBytes(dir.file("plain"), "a file, not a folder");
    // The folder "sub" would have to be created beneath a plain file, which fails for every user,
    // root included; a folder without write permission would not stop root.
    const std::string archive = dir.file("plain") + "/sub/all.qvkna";
    const std::string shot_104 = picture_path("archive_box_104_not_exported.png");
    ASSERT_EQ(run_archive(dir, m, "failed.txt", export_all_script(archive, shot_104)), 0)
        << ReadFileBytes(dir.file("failed.txt.stderr"));
    expect_in_order(ReadFileBytes(dir.file("failed.txt.out")),
                    {"save dialog: ", "text 0 65535: Unable to create the settings file.", "picture: " + shot_104, "done"});
    // Neither the file standing in the way nor the machine's own settings may be altered by the
    // failed export.
    EXPECT_EQ(ReadFileBytes(dir.file("plain")), "a file, not a folder");
    EXPECT_EQ(ReadFileBytes(m.install + "/PROFILES.DAT"), "profiles");
}

TEST(ArchiveProgram, CancelEndsWithoutAFileDialogOrBoxAndNonArchivesAreNamed) {
    TempDir dir;
    const Machine m = make_machine(dir, "m", {{"I/PROFILES.DAT", "profiles"}});
    ASSERT_EQ(run_archive(dir, m, "cancel.txt", "wait-dialog 102\npress 102 Cancel\nanswer-file\n"), 0);
    const std::string cancelled = ReadFileBytes(dir.file("cancel.txt.out"));
    // This fragment occurs in both "open dialog: " and "save dialog: ", so one check covers either
    // kind of file dialog.
    EXPECT_EQ(cancelled.find("dialog: "), std::string::npos) << cancelled;
    EXPECT_EQ(cancelled.find("box"), std::string::npos) << cancelled;

    // Another program's file, and an archive of another version.
    WriteFileBytes(dir.file("notes.qvkna"), "just some notes");
    // The header is 8 bytes of magic, its closing zero included, and version 2 in four bytes with
    // the low byte first. The length 12 must be given, or the string would end at the first zero,
    // after 7 characters.
    WriteFileBytes(dir.file("newer.qvkna"), std::string("QVKNARC\0\x02\0\0\0", 12) + std::string(21, '\0'));
    const std::string shot_108 = picture_path("archive_box_108_not_an_archive.png");
    const std::string shot_109 = picture_path("archive_box_109_newer_version.png");
    ASSERT_EQ(run_archive(dir, m, "notes.txt", import_script(dir.file("notes.qvkna"), shot_108)), 0);
    expect_in_order(ReadFileBytes(dir.file("notes.txt.out")),
                    {"text 0 65535: The selected file is not a valid settings file.", "done"});
    ASSERT_EQ(run_archive(dir, m, "newer.txt", import_script(dir.file("newer.qvkna"), shot_109)), 0);
    expect_in_order(ReadFileBytes(dir.file("newer.txt.out")),
                    {"text 0 65535: The selected file was created with a newer version of the client.", "done"});
    // Both refused imports ran on this machine, so a single check at the end covers them together.
    EXPECT_EQ(ReadFileBytes(m.install + "/PROFILES.DAT"), "profiles");
}

// A configuration file that is a FIFO: the export is refused at once (no
// wait for a writer that never comes), the box naming the file and why; an
// archive of the magic alone, or of version 0, is no settings file (never
// "a newer version").
TEST(ArchiveProgram, AFifoRefusesTheExportAndACutArchiveIsNotCalledNewer) {
    TempDir dir;
    const Machine m = make_machine(dir, "m", {{"I/PROFILES.DAT", "profiles"}});
    // The FIFO takes the place of a file that "export all" includes. Opening it for reading in the
    // ordinary way would block, and the run would end at RUN_LIMIT with -1.
    const std::string fifo = m.config + "/TERMCFG.BIN";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string archive = dir.file("all.qvkna");
    const std::string shot = picture_path("archive_box_104_fifo_refused.png");
    ASSERT_EQ(run_archive(dir, m, "fifo.txt", export_all_script(archive, shot)), 0)
        << ReadFileBytes(dir.file("fifo.txt.stderr"));
    const std::string out = ReadFileBytes(dir.file("fifo.txt.out"));
    expect_in_order(out, {"save dialog: ", "text 0 65535: Unable to create the settings file.", "done"});
    // The box text alone is general; this checks that the full path and the reason are reported
    // too.
    EXPECT_NE(out.find(fifo + ": not a regular file"), std::string::npos) << out;
    // The refusal must not leave a partial or empty archive behind at the chosen path.
    EXPECT_FALSE(fs::exists(archive));

    // Only the 8 magic bytes: the file ends before the version field, so there is no version to
    // judge.
    WriteFileBytes(dir.file("magic.qvkna"), std::string("QVKNARC\0", 8));
    // 8 + 25 gives 33 bytes, as long as the version 2 file in the test above, but bytes 8 to 11
    // now hold version 0. The header is complete, so the version itself is what is wrong.
    WriteFileBytes(dir.file("zero.qvkna"), std::string("QVKNARC\0", 8) + std::string(25, '\0'));
    for (const char* name : {"magic", "zero"}) {
        // Adds the name to any failure message, since both cases run through the same lines.
        SCOPED_TRACE(name);
        const std::string script = std::string(name) + ".txt";
        ASSERT_EQ(run_archive(dir, m, script,
                              import_script(dir.file(std::string(name) + ".qvkna"),
                                            picture_path("archive_box_108_" + std::string(name) + ".png"))),
                  0);
        const std::string text = ReadFileBytes(dir.file(script + ".out"));
        expect_in_order(text, {"text 0 65535: The selected file is not a valid settings file.", "done"});
        // Checked apart from the expected text, so that a second message blaming a newer version
        // would be noticed as well.
        EXPECT_EQ(text.find("newer version"), std::string::npos) << text;
    }
}

}  // namespace
