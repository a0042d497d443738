#pragma once
// A print scheduler of a test's own: cupsd in the foreground on a private
// folder (its configuration, spool and logs inside it, reached through a
// local socket there) with three raw queues on one device, stopped by its
// process group. Tests point the scheduler's clients at it with CUPS_SERVER.
#include "support/folder_wait.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace test_support {

constexpr const char* CUPSD = "/usr/sbin/cupsd";

namespace print_scheduler_detail {

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// True once something accepts on the local socket.
inline bool accepts(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace print_scheduler_detail

// cupsd on a folder of its own, with three raw queues on one device: "ready"
// (the default), "stopped" and "closed" (not accepting jobs).
class Scheduler {
public:
    Scheduler(const std::string& folder, std::uint16_t printer_port) : folder_(folder) {
        ::chmod(folder.c_str(), 0755);  // the backends run as the scheduler's user
        for (const char* sub : {"/spool", "/spool/tmp", "/cache", "/state", "/log"})
            ::mkdir((folder + sub).c_str(), 0755);
        print_scheduler_detail::write_file(folder + "/cups-files.conf",
                   "User lp\nGroup lp\nSystemGroup root\nServerRoot " + folder + "\nRequestRoot " + folder +
                       "/spool\nTempDir " + folder + "/spool/tmp\nCacheDir " + folder + "/cache\nStateDir " +
                       folder + "/state\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nAccessLog " + folder +
                       "/log/access_log\nErrorLog " + folder + "/log/error_log\nPageLog " + folder +
                       "/log/page_log\n");
        print_scheduler_detail::write_file(folder + "/cupsd.conf", "Listen " + socket_path() +
                                               "\nLogLevel debug\nBrowsing Off\nWebInterface No\n"
                                               "DefaultAuthType None\n<Location />\nOrder allow,deny\nAllow all\n"
                                               "</Location>\n");
        const std::string device = "DeviceURI socket://127.0.0.1:" + std::to_string(printer_port) + "\n";
        print_scheduler_detail::write_file(folder + "/printers.conf",
                   "<DefaultPrinter ready>\n" + device + "State Idle\nAccepting Yes\nShared No\n</DefaultPrinter>\n" +
                       "<Printer stopped>\n" + device + "State Stopped\nAccepting Yes\nShared No\n</Printer>\n" +
                       "<Printer closed>\n" + device + "State Idle\nAccepting No\nShared No\n</Printer>\n");
        const std::string conf = folder + "/cupsd.conf";
        const std::string files = folder + "/cups-files.conf";
        const std::string out = folder + "/log/stdout";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            ::execl(CUPSD, CUPSD, "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) return;
        ::setpgid(pid_, pid_);
        // Until it accepts on its socket, or has ended (a bad configuration):
        // asked again as it makes the socket and as it logs its start.
        ready_ = wait_for_folder_change({folder_, folder_ + "/log"}, pid_, std::chrono::seconds(30),
                                        [this] { return print_scheduler_detail::accepts(socket_path()); });
        if (!ready_ && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    }
    ~Scheduler() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    std::string socket_path() const { return folder_ + "/cups.sock"; }
    std::string log() const { return test_support::ReadFileBytes(folder_ + "/log/error_log"); }

private:
    std::string folder_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace test_support
