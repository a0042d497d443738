// Starting programs with posix_spawn from an argument vector, and waiting for
// them. The checks before the spawn give a clear error number for the common
// failures (missing program, not executable) instead of a child that dies at
// once with status 127.
#include "platform/process.h"

#include <cerrno>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ProcessStart StartProcess(const ProcessLaunch& command) {
    ProcessStart result;
    if (command.program.empty() || command.program[0] != '/') {
        result.error = EINVAL;
        return result;
    }
    struct stat info {};
    if (::stat(command.program.c_str(), &info) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(info.st_mode) || ::access(command.program.c_str(), X_OK) != 0) {
        result.error = EACCES;
        return result;
    }
    std::vector<char*> argv;
    argv.reserve(command.arguments.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        result.error = ENOMEM;
        return result;
    }
    if (!command.working_folder.empty()) {
        const int rc = posix_spawn_file_actions_addchdir_np(&actions, command.working_folder.c_str());
        if (rc != 0) {
            posix_spawn_file_actions_destroy(&actions);
            result.error = rc;
            return result;
        }
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        result.error = rc;
        return result;
    }
    result.pid = pid;
    return result;
}

int WaitForProcess(int pid) {
    if (pid <= 0) return -1;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) return exit_status(status);
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
}

int PollProcess(int pid) {
    if (pid <= 0) return -1;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return -2;
    if (r == pid) return exit_status(status);
    return -1;
}

namespace {

rlimit saved_core_limit{};
bool core_limit_saved = false;

}  // namespace

bool DisableCoreDumps() {
    rlimit limit{};
    if (!core_limit_saved && ::getrlimit(RLIMIT_CORE, &limit) == 0) {
        saved_core_limit = limit;
        core_limit_saved = true;
    }
    // Both: a zero limit does not stop a core handed to a pipe (a system
    // crash collector); not dumpable does.
    limit.rlim_cur = 0;
    limit.rlim_max = core_limit_saved ? saved_core_limit.rlim_max : 0;
    const bool limited = ::setrlimit(RLIMIT_CORE, &limit) == 0;
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
}

bool EnableCoreDumps() {
    bool ok = ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0;
    if (core_limit_saved) ok = ::setrlimit(RLIMIT_CORE, &saved_core_limit) == 0 && ok;
    return ok;
}
