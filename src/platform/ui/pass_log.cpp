#include "platform/ui/pass_log.h"

#include "platform/format.h"
#include "platform/pass_marks.h"
#include "platform/text.h"
#include "platform/ui/key_repeat.h"
#include "platform/ui/ui_internal.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QEvent>
#include <QObject>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

namespace {

// Read on every message and event, from any thread.
std::atomic<bool> log_on{false};

// The rest belongs to the GUI thread.
struct PassState {
    int fd = -1;
    std::int64_t started_ns = 0;  // when the log started
    bool in_pass = false;
    std::int64_t pass_start_ns = 0;
    std::int64_t longest_ns = 0;
    std::string longest;
    QMetaObject::Connection awake;
    QMetaObject::Connection about_to_block;
};

PassState& pass() {
    static PassState s;
    return s;
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void write_line(const std::string& line) {
    const int fd = pass().fd;
    if (fd < 0) return;
    // One write a line, so lines of programs sharing the file never mix.
    const std::string text = line + "\n";
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
}

void begin_pass(std::int64_t now) {
    PassState& s = pass();
    s.in_pass = true;
    s.pass_start_ns = now;
    s.longest_ns = 0;
    s.longest.clear();
    BeginPassMarks();
}

// A piece of work that began at start_ns has ended: it counts from the
// pass's wake (time before it was spent waiting in a nested loop's passes).
template <typename Describe>
void piece_ended(std::int64_t start_ns, Describe describe) {
    PassState& s = pass();
    if (!s.in_pass) return;
    const std::int64_t took = now_ns() - std::max(start_ns, s.pass_start_ns);
    if (took <= s.longest_ns) return;
    s.longest_ns = took;
    s.longest = describe();
}

// A piece of work starts: the time, and the pass begun if the loop has
// waited since the last piece (not every event dispatcher says when it
// wakes, but each says when it is about to wait).
std::int64_t piece_started() {
    const std::int64_t now = now_ns();
    if (!pass().in_pass) begin_pass(now);
    return now;
}

// Named steps listed on a slow pass's line, longest first.
constexpr std::size_t PASS_LOG_STEPS = 4;

std::string ms(std::int64_t ns) { return FormatString("%lld ms", static_cast<long long>(ns / 1000000)); }

}  // namespace

bool PassLogOn() { return log_on.load(std::memory_order_relaxed); }

void PassLogAwake() {
    PassState& s = pass();
    if (!PassLogOn() || s.in_pass) return;
    begin_pass(now_ns());
}

void PassLogAboutToBlock() {
    PassState& s = pass();
    if (!PassLogOn() || !s.in_pass) return;
    s.in_pass = false;
    const std::int64_t end = now_ns();
    const std::int64_t took = end - s.pass_start_ns;
    if (took <= PASS_LOG_SLOW_MS * 1000000) return;
    const double at = static_cast<double>(s.pass_start_ns - s.started_ns) / 1e9;
    const std::string steps = PassMarksSummary(PASS_LOG_STEPS);
    write_line(FormatString("slow pass pid %d: %s at %.2f s; longest: %s%s%s", static_cast<int>(getpid()),
                            ms(took).c_str(), at,
                            s.longest.empty() ? "no marked work" : (s.longest + " " + ms(s.longest_ns)).c_str(),
                            steps.empty() ? "" : "; steps: ", steps.c_str()));
}

void PassLogLoopTurn() {
    if (!PassLogOn() || !is_gui_thread()) return;
    PassLogAboutToBlock();
    PassLogAwake();
}

bool StartPassLog() {
    const char* path = std::getenv("KELVARA_PASS_LOG");
    if (!path || !*path || !is_gui_thread() || PassLogOn()) return PassLogOn();
    PassState& s = pass();
    s.fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (s.fd < 0) return false;
    s.started_ns = now_ns();
    // The command line tells the runs that share a file apart.
    const QByteArray command = QCoreApplication::arguments().join(' ').toUtf8();
    write_line(FormatString("start pid %d %s", static_cast<int>(getpid()), command.constData()));
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        s.awake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [] { PassLogAwake(); });
        s.about_to_block =
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] { PassLogAboutToBlock(); });
    }
    StartPassMarks();
    log_on.store(true, std::memory_order_relaxed);
    // Start-up up to the loop's first wait is the first pass.
    PassLogAwake();
    return true;
}

void StopPassLog() {
    PassState& s = pass();
    log_on.store(false, std::memory_order_relaxed);
    StopPassMarks();
    QObject::disconnect(s.awake);
    QObject::disconnect(s.about_to_block);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.in_pass = false;
}

PassLogWork::PassLogWork(HWND hwnd, UINT message, WPARAM wparam) {
    if (!PassLogOn() || !is_gui_thread()) return;
    on_ = true;
    message_ = message;
    wparam_ = wparam;
    if (const auto rec = find_window(hwnd)) class_name_ = rec->class_name;
    start_ns_ = piece_started();
}

PassLogWork::~PassLogWork() {
    if (!on_) return;
    piece_ended(start_ns_, [this] {
        return FormatString("message 0x%04X wparam %llu to window \"%s\"", message_,
                            static_cast<unsigned long long>(wparam_), Utf16ToUtf8(class_name_).c_str());
    });
}

// Receivers include the page engine's own objects, whose classes are built
// without run-time type information: the sanitizer's dynamic-type check on
// a member call cannot read their type and stops the program, though the
// objects are whole (Qt delivers the event to them next). The check is off
// for this function only; it reads the receiver through QObject alone.
LoopTimedApplication::LoopTimedApplication(int& argc, char** argv) : QApplication(argc, argv) {
    UseServerKeyRepeatReports();
}

#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("vptr")))
#endif
bool LoopTimedApplication::notify(QObject* receiver, QEvent* event) {
    // A key of the window system's is noted before its delivery and answers
    // for its auto-repeat while it is delivered.
    struct DeliveredKeyScope {
        int token;
        ~DeliveredKeyScope() { EndWindowSystemKey(token); }
    } key_scope{BeginWindowSystemKey(receiver, event)};
    if (!PassLogOn() || !is_gui_thread() || !receiver || !event) return QApplication::notify(receiver, event);
    // Taken before: the event may delete its receiver.
    const char* class_name = receiver->metaObject()->className();
    const QByteArray object_name = receiver->objectName().toUtf8();
    const int type = static_cast<int>(event->type());
    const std::int64_t start = piece_started();
    const bool result = QApplication::notify(receiver, event);
    piece_ended(start, [&] {
        return FormatString("Qt event %d to %s \"%s\"", type, class_name, object_name.constData());
    });
    return result;
}
