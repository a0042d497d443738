// The low-memory exit through the real program: with the exit percentage
// set to 1 (the machine's memory load is above that), the host closing the
// only connected session ends the program through the memory exit, without
// anyone touching it. The load is the kernel's own (/proc/meminfo).
#include "program_run.h"
#include "scripts_run.h"

#include "platform/memory_status.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

using namespace program_run;

TEST(LowMemoryExitProgram, TheHostClosingTheLastSessionAboveTheLoadEndsTheProgram) {
    const int load = GetMemoryLoadPercent();
    if (load < 1) GTEST_SKIP() << "the memory load cannot be read here (or is 0 %): " << load;
    TempDir dir;
    // The host says goodbye and hangs up.
    const std::string host_program = dir.file("host.sh");
    WriteFileBytes(host_program, "#!/bin/sh\nprintf 'going away\\r\\n'\n");
    ::chmod(host_program.c_str(), 0755);
    Host host;
    ASSERT_TRUE(start_host(host, dir, host_program));
    const Install install = make_install(dir, host.port, "LEAVING");
    // DisconnectMemoryExitPercent (group 9, command 167) at 1 %.
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(9, 167, std::string(1, '\x01'))}));
    // Seen on busy machines: the program idle, connected, after the host's
    // line. Whether the host's side ever closed tells the host from the program.
    const int status = run_program(install, dir, {}, RUN_LIMIT, [&host] {
        std::fprintf(stderr, "connections of the host's port %d:\n%s", host.port, tcp_states_of_port(host.port).c_str());
    });
    const std::string log = ReadFileBytes(install.log);
    EXPECT_EQ(status, 0) << ReadFileBytes(dir.file("kelvara.out")).substr(0, 4000);
    const std::size_t exit_line = log.find("Special memory exit handling activated.");
    ASSERT_NE(exit_line, std::string::npos) << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    EXPECT_NE(log.find("Destroying main window.", exit_line), std::string::npos) << "the terminate sequence ran";
}

}  // namespace
