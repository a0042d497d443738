// The stored login of TERMINFO.DAT through the real program, on an X server of
// the test's own: a profile whose login name is "*TERM*" answers the host's
// "login:" with the name the file holds (the file in the configuration folder
// the program finds at start-up), and the login-options menu, opened with
// Alt+V and answered with keys typed at the window, writes the changed name
// back to the file on Save, keeping the fields it did not change.
#include "x_server_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using namespace program_run;
using x_server_run::Child;

const std::string SOURCE_DIR = KELVARA_SOURCE_DIR;
constexpr std::size_t FIELD = 101;  // each of the three fields: text, CR, NUL

// The login record as the file holds it: three NUL-padded fields.
std::string login_record(const std::string& name, const std::string& password, const std::string& command) {
    std::string record(3 * FIELD, '\0');
    record.replace(0, name.size(), name);
    record.replace(FIELD, password.size(), password);
    record.replace(2 * FIELD, command.size(), command);
    return record;
}

std::string field_of(const std::string& record, int index) {
    const std::string field = record.substr(static_cast<std::size_t>(index) * FIELD, FIELD);
    return field.substr(0, field.find('\0'));
}

using LoginFileProgramTest = x_server_run::XServerTest;

TEST_F(LoginFileProgramTest, TermProfileLogsInWithTheFileNameAndTheMenuSavesANewOne) {
    if (::access(TELNETD, X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "telnetd (inetutils-telnetd) or python3 is not installed";
    const std::string received = dir_.file("received");
    const std::string host_program = dir_.file("login.sh");
    WriteFileBytes(host_program, "#!/bin/sh\nexec /usr/bin/python3 " + SOURCE_DIR + "/tools/hosts/login_prompt.py " +
                                     received + " alice not-used\n");
    ::chmod(host_program.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir_, host_program));
    const Install install = make_install(dir_, host.port, "stored");
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=stored\nport_number=" +
                       std::to_string(host.port) + "\ntelnet_terminal_type=VT220\nname_to_use=*TERM*\n");
    const std::string terminfo = install.folder + "/Config/TERMINFO.DAT";
    WriteFileBytes(terminfo, login_record("alice\r", "Kv-kept-1\r", "menu\r"));
    ::chmod(terminfo.c_str(), 0600);

    Child program;
    start_program(program, install, {"/profile", install.profile});
    // The profile's "*TERM*" answer: the file's name, sent at the prompt.
    ASSERT_TRUE(wait_for_file_text(received, "name alice\n", SHORT_LIMIT, program.pid))
        << ReadFileBytes(received) << ReadFileBytes(install.log).substr(0, 4000);
    ASSERT_TRUE(focus(program)) << ReadFileBytes(dir_.file("tools.out"));

    // Alt+V: the menu; L: login options; 1: the user name; a new name and
    // Enter; Q back to the first page, Q again to the save question; Y.
    for (const char* k : {"alt+v", "l", "1"}) ASSERT_TRUE(key(k));
    ASSERT_TRUE(type("carol"));
    for (const char* k : {"Return", "q", "q", "y"}) ASSERT_TRUE(key(k));
    ASSERT_TRUE(wait_for_file(terminfo, SHORT_LIMIT, program.pid, [](const std::string& bytes) -> std::optional<bool> {
        if (bytes.rfind("carol\r", 0) == 0) return true;
        return std::nullopt;
    })) << ReadFileBytes(install.log).substr(0, 4000);
    const std::string saved = ReadFileBytes(terminfo);
    EXPECT_EQ(saved.size(), 3 * FIELD);
    EXPECT_EQ(field_of(saved, 0), "carol\r");
    EXPECT_EQ(field_of(saved, 1), "Kv-kept-1\r") << "the field not edited is the one read at start-up";
    EXPECT_EQ(field_of(saved, 2), "menu\r");
    struct stat st {};
    ASSERT_EQ(::stat(terminfo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds a password";
    screenshot("login_options_saved.png");
    program.stop();
}

}  // namespace
