// Launching utilities and watching them from launcher threads that the
// program joins at shutdown.
#include "foundation/ui/utility_launcher.h"

#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "foundation/utilities.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/seam_table.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/gui_thread.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

// How often a launcher thread looks at its utility.
constexpr auto POLL_PERIOD = std::chrono::milliseconds(200);
// The utility is brought forward at most this often.
constexpr DWORD FRONT_INTERVAL_MS = 1000;

// One launch in progress. The thread stays empty when the program could not be started, so code
// that joins it tests joinable() first.
struct Launch {
    UtilityDone done;
    std::thread thread;
};

// The launches whose completion has not run yet, by number. The GUI thread
// takes an entry out to run its completion; shutdown takes them all.
struct Launches {
    // Guards stopping, next and running; launcher threads sleep on wake with it.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    unsigned next = 1;
    std::map<unsigned, Launch> running;

    // Runs when the static instance is destroyed at exit: destroying a std::thread that is still
    // joinable would terminate the process.
    ~Launches() { stop_and_join(); }

    // Takes the entries out under the lock but joins after releasing it, because a launcher thread
    // needs the mutex to wake up and return; joining with it held would deadlock. The completions
    // taken are destroyed without being called. A second call finds an empty map.
    void stop_and_join() {
        std::map<unsigned, Launch> taken;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            taken.swap(running);
        }
        wake.notify_all();
        for (auto& [number, launch] : taken)
            if (launch.thread.joinable()) launch.thread.join();
    }
};

Launches& launches() {
    static Launches l;
    return l;
}

// On the GUI thread: the launch has ended; its completion runs unless
// shutdown took it first.
void finish(unsigned number, bool started) {
    Launch launch;
    {
        Launches& l = launches();
        std::lock_guard<std::mutex> lock(l.mutex);
        auto it = l.running.find(number);
        // Shutdown emptied the map after this call was posted, so there is nothing left to join or
        // report.
        if (it == l.running.end()) return;
        launch = std::move(it->second);
        l.running.erase(it);
    }
    // The thread has posted this as its last act.
    if (launch.thread.joinable()) launch.thread.join();
    // Called with the mutex released, so a completion may itself launch another utility.
    if (launch.done) launch.done(started);
}

void watch(unsigned number, int pid, std::string program, bool guard) {
    Launches& l = launches();
    // Set one interval back so that the first pass can already bring the utility forward. The
    // unsigned subtraction below stays right when the tick count wraps.
    DWORD last_front = GetTickCount() - FRONT_INTERVAL_MS;
    for (;;) {
        const int status = PollProcess(pid);
        // Only -2 keeps the loop going; any other status ends the watch.
        if (status != -2) {
            LogLine(2, LOG_SHELL, "%s ended with status %d", program.c_str(), status);
            break;
        }
        std::unique_lock<std::mutex> lock(l.mutex);
        // Sleeps up to one poll period with the mutex released, and returns true only on shutdown.
        // Nothing is posted then, since shutdown has already taken the entry.
        if (l.wake.wait_for(lock, POLL_PERIOD, [&] { return l.stopping; })) return;
        lock.unlock();
        if (guard && Utility_launcher_hooks().Bring_to_front && GetTickCount() - last_front >= FRONT_INTERVAL_MS) {
            last_front = GetTickCount();
            PostToGuiThread([pid] {
                // Tested again because this runs later, on the GUI thread.
                if (Utility_launcher_hooks().Bring_to_front) Utility_launcher_hooks().Bring_to_front(pid);
            });
        }
    }
    std::lock_guard<std::mutex> lock(l.mutex);
    // Posted under the lock, so either shutdown is seen here or the entry is still in the map when
    // the call is queued.
    if (!l.stopping) PostToGuiThread([number] { finish(number, true); });
}

}  // namespace

UtilityLauncherHooks& Utility_launcher_hooks() { return Seam_table<UtilityLauncherHooks>(); }

bool LaunchUtility(const ProcessLaunch& command, UtilityDone done, bool guard) {
    // The completion comes back through the GUI thread's invoker.
    if (IsGuiThread()) InitGuiThreadInvoker();
    Launches& l = launches();
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        // A refusal during shutdown drops the completion; it is not called with false.
        if (l.stopping) return false;
    }
    const ProcessStart start = StartProcess(command);
    // Held until the thread is stored in its entry. The new thread needs this mutex before it can
    // post finish, so finish finds a thread it can join.
    std::lock_guard<std::mutex> lock(l.mutex);
    const unsigned number = l.next++;
    Launch& launch = l.running[number];
    launch.done = std::move(done);
    if (start.pid < 0) {
        LogLine(3, LOG_SHELL, "Unable to start %s (error %d)", command.program.c_str(), start.error);
        // Queued, not called directly, so the completion does not run inside the caller's own
        // call.
        PostToGuiThread([number] { finish(number, false); });
        return false;
    }
    LogLine(2, LOG_SHELL, "Started %s, process %d", command.program.c_str(), start.pid);
    launch.thread = std::thread(watch, number, start.pid, command.program, guard);
    return true;
}

// Wraps the plain function for the form above. The argument is kept as a bare pointer and must
// stay valid until the completion has run or shutdown has dropped it.
bool LaunchUtility(const ProcessLaunch& command, UtilityCompletion completion, void* argument, bool guard) {
    return LaunchUtility(
        command,
        [completion, argument](bool started) {
            if (completion) completion(argument, started);
        },
        guard);
}

void StopUtilityLaunchers() { launches().stop_and_join(); }

void ResumeUtilityLaunchers() {
    Launches& l = launches();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.stopping = false;
}

int RunningUtilityLaunchers() {
    Launches& l = launches();
    std::lock_guard<std::mutex> lock(l.mutex);
    int n = 0;
    // A failed start has no thread and is not counted; a utility that has ended counts until
    // finish takes its entry.
    for (const auto& [number, launch] : l.running) n += launch.thread.joinable() ? 1 : 0;
    return n;
}

void OnOstrelleExited(void*, bool started) {
    if (!started) {
        MessageBox(nullptr, u"The Host Profile editor (Ostrelle.exe) could not be started.", u"Host Profiles",
                   MB_OK | MB_ICONERROR);
        return;
    }
    // The editor may have rewritten profiles.dat.
    FreeHostProfiles();
    LoadHostProfiles();
    // Called last so that the hook finds the reloaded profiles. It is not tested for null, so a
    // binding must name a function.
    Utility_launcher_hooks().Host_profile_editor_exited();
}

std::string GetUtilityInstallFolder() {
    std::u16string value;
    if (ReadProgramRegistryString(nullptr, u"InstallDir", value)) {
        // Only an absolute path to an existing folder is accepted; a relative value such as
        // "tools" falls back to the program's folder.
        const std::string folder = NormalizePath(Utf16ToUtf8(value));
        if (!folder.empty() && folder[0] == '/' && DirectoryExists(folder)) return folder;
    }
    return GetExecutableFolder();
}
