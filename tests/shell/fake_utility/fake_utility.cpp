// A stand-in configuration utility for the launcher tests. It follows the
// commands of the file named like itself with ".do" added, one a line:
//   args <path>          write its arguments and working folder, one a line
//   touch <path>         give the file a new modification time (creating it)
//   wait <path>          wait until the file exists
//   exit <n>             end with status n (the default is 0)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

int main(int argc, char** argv) {
    std::ifstream commands(std::string(argv[0]) + ".do");
    std::string line;
    while (std::getline(commands, line)) {
        const std::size_t blank = line.find(' ');
        const std::string verb = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (verb == "args") {
            std::ofstream out(rest);
            for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
            char folder[4096] = {};
            if (getcwd(folder, sizeof folder)) out << "cwd " << folder << "\n";
        } else if (verb == "touch") {
            std::ofstream(rest, std::ios::app).close();
            // A time well after any the test saw, whatever the clock's resolution.
            struct stat info {};
            stat(rest.c_str(), &info);
            utimbuf times{info.st_atime, info.st_mtime + 10};
            utime(rest.c_str(), &times);
        } else if (verb == "wait") {
            // Woken by its folder's changes until the file is there.
            const std::size_t slash = rest.find_last_of('/');
            const std::string folder = slash == std::string::npos ? "." : rest.substr(0, slash + 1);
            const int changes = inotify_init1(IN_CLOEXEC);
            if (changes < 0 || inotify_add_watch(changes, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
                return 125;
            struct stat info {};
            char events[4096];
            while (stat(rest.c_str(), &info) != 0)
                if (read(changes, events, sizeof events) < 0 && errno != EINTR) return 125;
            close(changes);
        } else if (verb == "exit") {
            return std::atoi(rest.c_str());
        }
    }
    return 0;
}
