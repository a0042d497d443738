// A login script end to end through the real program: kelvara connects its
// profile to a loopback Telnet host serving a login dialogue (never a login
// shell), and the connection script from SCRIPTS.BIN waits for each prompt,
// types the name and the password with the terminal type's Enter, waits for
// "Welcome" and ends the program with exit code 42. With a wrong password
// the wait for "Welcome" times out and the script ends the program with 3.
#include "program_run.h"

#include "script/script_store.h"
#include "script_screen_waits.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace program_run;
using namespace script_test;

const std::string SOURCE_DIR = KELVARA_SOURCE_DIR;
const char* const USER_NAME = "alice";
const char* const PASSWORD = "Kv-s3cret-7431";
// Enter of terminal type 20 (VT220, the profile's type).
constexpr std::int32_t VT220_ENTER = 0x14010018;

using script_screen_waits::EXIT_APPLICATION;
enum : std::uint32_t { KEYPRESS_STRING = 19, KEYPRESS_KEY = 20, LOGGING_ON = 28 };

ScriptAction* add(ScriptRecord* s, std::uint32_t type) { return Add_action(s, type); }

// Until the text is on the screen; the program ends with 3 when none comes in time.
void wait_for_text(ScriptRecord* s, const char* text, std::int32_t timeout_ms) {
    script_screen_waits::wait_for_text(s, text, timeout_ms, 3);
}

void type_line(ScriptRecord* s, const char* text) {
    Set_text(add(s, KEYPRESS_STRING)->values[0], text);
    Set_number(add(s, KEYPRESS_KEY)->values[0], VT220_ENTER);
}

// SCRIPTS.BIN with the connection script, as the store writes it.
std::string login_scripts_file(const std::string& log_path, const char* password) {
    OwnedScript s = Make_script("Login");
    s->connection = 1;
    ScriptAction* logging = add(s.get(), LOGGING_ON);
    Set_text(logging->values[0], log_path);
    Set_boolean(logging->values[1], true);
    wait_for_text(s.get(), "login:", 30000);
    type_line(s.get(), USER_NAME);
    wait_for_text(s.get(), "Password:", 30000);
    type_line(s.get(), password);
    wait_for_text(s.get(), "Welcome", 3000);
    Set_number(add(s.get(), EXIT_APPLICATION)->values[0], 42);
    std::string image;
    EXPECT_TRUE(Build_scripts_image(s.get(), nullptr, &image));
    return image;
}

std::string hex_of(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct LoginRun {
    int status = -1;
    std::vector<std::string> received;   // the host's record, line by line, without discards
    std::vector<std::string> discarded;  // hex of what arrived before a prompt
    std::string script_log;
    mode_t script_log_mode = 0;
    std::string program_log;
};

LoginRun run_login(const char* password) {
    LoginRun out;
    TempDir dir;
    const std::string record = dir.file("received");
    const std::string host_program = dir.file("login.sh");
    WriteFileBytes(host_program, "#!/bin/sh\nexec /usr/bin/python3 " + SOURCE_DIR + "/tools/hosts/login_prompt.py " +
                                     record + " " + USER_NAME + " " + PASSWORD + "\n");
    ::chmod(host_program.c_str(), 0755);
    Host host;
    if (!start_host(host, dir, host_program)) {
        ADD_FAILURE() << "the loopback host did not start";
        return out;
    }
    const Install install = make_install(dir, host.port, "loginhost");
    const std::string script_log = dir.file("login_script.log");
    const std::string scripts = install.folder + "/Config/SCRIPTS.BIN";
    WriteFileBytes(scripts, login_scripts_file(script_log, password));
    ::chmod(scripts.c_str(), 0600);
    out.status = run_program(install, dir, {}, RUN_LIMIT);
    std::string line;
    for (const char ch : ReadFileBytes(record)) {
        if (ch == '\n') {
            if (line.rfind("discarded ", 0) == 0) out.discarded.push_back(line.substr(10));
            else out.received.push_back(line);
            line.clear();
        } else {
            line += ch;
        }
    }
    out.script_log = ReadFileBytes(script_log);
    struct stat st {};
    if (::stat(script_log.c_str(), &st) == 0) out.script_log_mode = st.st_mode & 0777;
    out.program_log = ReadFileBytes(install.log) + ReadFileBytes(dir.file("kelvara.out"));
    return out;
}

bool tools_missing() { return ::access(TELNETD, X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0; }

TEST(ScriptLoginProgram, ConnectionScriptLogsInAndExitsWith42) {
    if (tools_missing()) GTEST_SKIP() << "telnetd (inetutils-telnetd) or python3 is not installed";
    const LoginRun r = run_login(PASSWORD);
    EXPECT_EQ(r.status, 42) << r.program_log.substr(0, 4000);
    const std::vector<std::string> expected = {"prompt login", std::string("name ") + USER_NAME, "prompt password",
                                               std::string("password ") + PASSWORD, "result welcome"};
    EXPECT_EQ(r.received, expected) << "name and password once each, after their prompts";
    // Line ends may trail a typed line; nothing typed came before its prompt.
    for (const std::string& d : r.discarded) {
        EXPECT_EQ(d.find(hex_of(USER_NAME)), std::string::npos) << d;
        EXPECT_EQ(d.find(hex_of(PASSWORD)), std::string::npos) << d;
    }
    EXPECT_NE(r.script_log.find("Logging Started for script \"Login\""), std::string::npos) << r.script_log;
    EXPECT_EQ(r.script_log_mode, 0600u);
    EXPECT_FALSE(r.program_log.empty());
    EXPECT_EQ(r.program_log.find(PASSWORD), std::string::npos) << "the program log holds no copy of the password";
}

TEST(ScriptLoginProgram, WrongPasswordTakesTheTimeOutBranchAndExitsWith3) {
    if (tools_missing()) GTEST_SKIP() << "telnetd (inetutils-telnetd) or python3 is not installed";
    const LoginRun r = run_login("not-the-password");
    EXPECT_EQ(r.status, 3) << r.program_log.substr(0, 4000);
    ASSERT_EQ(r.received.size(), 5u);
    EXPECT_EQ(r.received.back(), "result incorrect");
    EXPECT_EQ(r.program_log.find("not-the-password"), std::string::npos);
}

}  // namespace
