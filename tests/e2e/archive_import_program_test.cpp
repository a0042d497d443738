// Import/Export through the real program: the command asks the advanced
// password, starts the Archive program from the install folder, which
// restores an archive carrying PROFILES.DAT; when it has ended the program
// reloads its profiles, and the profile selection lists the restored ones.
#include "archive/config_archive.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace program_run;

// The same constant is set as the advanced password, typed into dialog 3004 and searched for in
// the transcript and log at the end, so the leak checks look for exactly what was typed.
constexpr const char* PASSWORD = "Archive-Gate-7";

std::string picture_path(const std::string& name) {
    const char* folder = std::getenv("KELVARA_SCREENSHOT_DIR");
    // An empty variable counts as unset and falls back to the folder beside the binaries. The
    // mkdir result is ignored because the folder usually exists already; only the last path level
    // is created.
    const std::string path = folder && *folder ? folder : BIN_DIR + "/../screenshots";
    ::mkdir(path.c_str(), 0755);
    return path + "/" + name;
}

// "kelvara --set-config-password advanced" with the password on its input,
// in the test's KELVARA_HOME; its exit code.
int set_advanced_password(const TempDir& dir) {
    // The file is written before the fork and becomes the child's standard input, so the command
    // reads one line and then end of file instead of waiting on a terminal.
    WriteFileBytes(dir.file("password.txt"), std::string(PASSWORD) + "\n");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(dir.file("password.txt").c_str(), O_RDONLY);
        const int out = ::open(dir.file("password.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::setenv("KELVARA_HOME", dir.file("home").c_str(), 1);
        const std::string program = BIN_DIR + "/kelvara";
        ::execl(program.c_str(), program.c_str(), "--set-config-password", "advanced", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, and a failed exec gives 127, so the caller's comparison
    // with 0 catches both.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Both sections built with this point at the same loopback port, so only the alias tells the
// profiles apart in the selection dialog.
std::string profile_section(const std::string& alias, int port) {
    return "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=" + alias + "\nport_number=" +
           std::to_string(port) + "\ntelnet_terminal_type=VT220\n";
}

// Polls the file (bounded) until `text` appears `count` times, while the
// program runs.
bool wait_for_text(BackgroundProgram& program, const std::string& path, const std::string& text, int count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole file is read afresh on each round because the running programs are still
        // adding to it.
        const std::string bytes = ReadFileBytes(path);
        int seen = 0;
        // The search resumes one character after each hit, so every occurrence is counted, even
        // overlapping ones.
        for (std::size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++seen;
        if (seen >= count) return true;
        // This wait is also the pause between reads, at most 100 ms. A program that has ended
        // stops the polling at once instead of using up the whole limit.
        if (program.Wait(std::chrono::milliseconds(100)) != BackgroundProgram::STILL_RUNNING) return false;
    }
    return false;
}

// Three parties run side by side: the program under its key script, Archive under its own, and a
// shell script as the telnet host. The test keeps them in step through a FIFO, which it releases
// only after seeing the reload in the log.
TEST(ArchiveImportProgram, ImportExportStartsArchiveAndTheRestoredProfilesAreOffered) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (package inetutils-telnetd) is not installed";
    TempDir dir;
    std::filesystem::create_directories(dir.file("home"));
    ASSERT_EQ(set_advanced_password(dir), 0) << ReadFileBytes(dir.file("password.out"));

    // The host goes on once the test has seen the program reload its files.
    const std::string go = dir.file("go");
    // The script opens the FIFO for both reading and writing, so the open does not block and the
    // read sees no end of file; it waits until the test writes a line. The long sleep keeps the
    // connection up until the program closes it.
    const std::string host_program = dir.file("host.sh");
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    WriteFileBytes(host_program, "#!/bin/sh\nexec 3<>'" + go + "'\nprintf 'ARCHIVE HOST\\r\\n'\nread line <&3\n"
                                 "printf 'RESTORE SEEN\\r\\n'\nexec sleep 300\n");
    ::chmod(host_program.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, host_program)) << "the loopback host did not start";
    // The install needs the host's port, so the host has to be running first.
    const Install install = make_install(dir, host.port, "GateHost");
    link_or_copy(BIN_DIR + "/archive", install.folder + "/archive");

    // The archive: another device's profiles, two of them.
    const std::string source = dir.file("device");
    std::filesystem::create_directories(source + "/Config");
    const std::string profile =
        profile_section("RestoredHost", host.port) + "\n" + profile_section("SpareHost", host.port);
    WriteFileBytes(source + "/PROFILES.DAT", profile);
    const std::string archive = dir.file("profiles.qvkna");
    BYTE digest[20];
    // The selection is a list of table indexes closed by ARCHIVE_SELECTION_END; without that end
    // mark the writer could not tell where the list stops.
    const DWORD profiles_only[] = {0, ARCHIVE_SELECTION_END};
    ASSERT_TRUE(WriteConfigArchive(source.c_str(), (source + "/Config").c_str(), archive.c_str(), digest, profiles_only));

    // Archive's own script: import, the file, the result's box.
    const std::string archive_script = dir.file("archive_keys.txt");
    const std::string shot_102 = picture_path("kelvara_archive_102.png");
    const std::string shot_111 = picture_path("kelvara_archive_box_111.png");
    // The file answer is given before OK is pressed, because OK is what opens the file dialog.
    // Import needs no press of its own, being the choice checked at start.
    WriteFileBytes(archive_script, "wait-dialog 102\n"
                                   "dialog-picture 102 " + shot_102 + "\n"
                                   "answer-file " + archive + "\n"
                                   "press 102 OK\n"
                                   "wait-dialog 0\n"
                                   "dialog-text 0 65535\n"
                                   "dialog-picture 0 " + shot_111 + "\n"
                                   "press 0 1\n");

    const std::string shot_3004 = picture_path("kelvara_archive_password_3004.png");
    const std::string shot_106 = picture_path("kelvara_archive_profiles_106.png");
    const std::string keys = dir.file("keys.txt");
    // Wrapping the first literal in std::string is what lets PASSWORD, a plain pointer, be joined
    // to it with +.
    WriteFileBytes(keys, std::string("wait-connected\n"
                                     "wait-text ARCHIVE HOST\n"
                                     "answer yes\n"
                                     "command 40161\n"
                                     "wait-dialog 3004\n"
                                     "dialog-type 3004 1014 ") + PASSWORD + "\n"
                             "dialog-picture 3004 " + shot_3004 + "\n"
                             "press 3004 OK\n"
                             // The host's line comes after Archive's whole run
                             // and the program's reload: more than the usual
                             // wait on a busy machine.
                             "wait-limit 180\n"
                             "wait-text RESTORE SEEN\n"
                             "menu\n"
                             // A new connection asks which profile.
                             "command 40008\n"
                             "wait-disconnected\n"
                             "wait-text [Enter] to Connect\n"
                             "key Return\n"
                             "wait-dialog 106\n"
                             "choose 106 1009 RestoredHost\n"
                             "choose 106 1009 SpareHost\n"
                             "dialog-picture 106 " + shot_106 + "\n"
                             "press 106 Cancel\n"
                             "wait-no-dialog 106\n"
                             "command 40027\n");
    const std::string transcript = keys + ".out";
    BackgroundProgram program;
    // Archive is started by the program, not by the test, so its script path goes into the
    // program's environment to be inherited from there.
    ASSERT_TRUE(start_program(program, install, dir,
                              {"KELVARA_KEY_SCRIPT=" + keys, "KELVARA_ARCHIVE_KEY_SCRIPT=" + archive_script}));

    // Archive ran and ended; the program refreshed its files after it.
    ASSERT_TRUE(wait_for_text(program, archive_script + ".out", "done"))
        << ReadFileBytes(archive_script + ".out") << ReadFileBytes(transcript) << ReadFileBytes(dir.file("kelvara.out"));
    // The second occurrence is awaited, since a single one would not show that a reload followed
    // Archive's run.
    ASSERT_TRUE(wait_for_text(program, install.log, "Refreshing configuration files", 2))
        << ReadFileBytes(install.log);
    // Only now may the host print RESTORE SEEN, the text the key script waits for before it opens
    // the profile selection. Releasing the pipe earlier could let the dialog list the old
    // profiles.
    ASSERT_TRUE(tell_pipe(go)) << "the host is not waiting on its pipe";

    const int status = program.Wait(RUN_LIMIT);
    const std::string out = ReadFileBytes(transcript);
    EXPECT_EQ(status, 0) << out << ReadFileBytes(dir.file("kelvara.out"));
    const std::string archive_out = ReadFileBytes(archive_script + ".out");
    EXPECT_NE(archive_out.find("text 0 65535: The settings were restored successfully."), std::string::npos)
        << archive_out;
    EXPECT_EQ(archive_out.find("failed"), std::string::npos) << archive_out;
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;
    // The picture step comes after both choose steps, so this line also shows that the script got
    // past choosing each restored profile.
    EXPECT_NE(out.find("picture: " + shot_106), std::string::npos) << out;
    // The restored file must equal the archived bytes exactly, in the configuration folder as well
    // as by name in the dialog.
    EXPECT_EQ(ReadFileBytes(install.folder + "/Config/profiles.dat"), profile);
    // The password reached neither transcript nor log.
    EXPECT_EQ(out.find(PASSWORD), std::string::npos);
    EXPECT_EQ(ReadFileBytes(install.log).find(PASSWORD), std::string::npos);
}

}  // namespace
