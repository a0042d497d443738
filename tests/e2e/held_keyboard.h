#pragma once
// What the tests of a keyboard the host holds share: the scripted TN3270 or
// TN5250 host playing its "typeahead" trace, which after the first Enter
// holds the answer that unlocks the keyboard until a file appears, and the
// real program on it, on the test's own X server.
#include "scripts_run.h"
#include "x_server_run.h"

#include <cstdio>
#include <string>
#include <vector>

namespace held_keyboard {

using namespace program_run;
using x_server_run::Child;
using x_server_run::spawn;
using x_server_run::wait_for_count;

const std::string HOSTS = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/";

// Starts the host: `arguments` are its script and trace under tools/hosts,
// then its options. Its port once it says it listens, else 0.
inline int start_held_host(Child& host, const std::vector<std::string>& arguments, const std::string& out) {
    std::vector<std::string> command{"python3"};
    for (std::size_t i = 0; i < arguments.size(); ++i) command.push_back(i < 2 ? HOSTS + arguments[i] : arguments[i]);
    host.pid = spawn(command, {}, out);
    if (!wait_for_count(out, "port ", 1)) return 0;
    int port = 0;
    return std::sscanf(ReadFileBytes(out).c_str(), "port %d", &port) == 1 ? port : 0;
}

// An install whose profile "Held" reaches the host at `port` as
// `terminal_type`. With `hold_input` the terminal configuration holds keys
// typed while the keyboard is inhibited (group 9 command 162), which is off
// by default.
inline Install held_install(const TempDir& dir, int port, const std::string& terminal_type, bool hold_input) {
    Install install = make_install(dir, port, "Held");
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Held\nport_number=" +
                       std::to_string(port) + "\ntelnet_terminal_type=" + terminal_type + "\n");
    if (hold_input)
        WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                       scripts_run::terminal_config_file({scripts_run::config_command(9, 162, "\x01")}));
    return install;
}

// kelvara on the install's profile, on the X server. The sanitizer's leak
// scan at the very end of the process is left off: it takes more than a
// second of its own on a busy machine, and it is not the program's exit,
// which these tests time (other tests look for leaks).
inline void start_held_program(Child& program, const Install& install, const std::string& home,
                               const std::string& display, const std::string& out) {
    program.pid = spawn({install.folder + "/kelvara", "/profile", install.profile},
                        {"KELVARA_HOME=" + home, "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display,
                         "ASAN_OPTIONS=detect_leaks=0"},
                        out);
}

}  // namespace held_keyboard
