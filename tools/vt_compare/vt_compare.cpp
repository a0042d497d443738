// vt_compare: feeds the same host bytes to our VT emulation and to libvterm,
// an outside screen oracle, and reports each stream's speed ratio and whether
// the final screens (characters and cursor) are identical. Test tool only:
// the program never links libvterm.
//
//   vt_compare                        the fixed-seed benchmark streams
//   vt_compare FILE...                recorded host streams
//   vt_compare --write DIR            writes those streams to DIR
//   vt_compare --only ours|oracle FILE  replays one side only (for timing
//                                     whole processes on the same file)
//   vt_compare --time N FILE...       times whole processes: each side of
//                                     each file replayed N times by --only,
//                                     the lowest CPU time (user + system) of
//                                     each side, their ratio, and whether the
//                                     two printed the same screen
//
// Both sides get the bytes in 2000-byte blocks, as a host read gives them, on
// a 24 x 80 screen. The oracle starts with autowrap off, as our reset leaves
// the screen, so the two interpret the same modes.

#include "headless_vt.h"
#include "vt_streams.h"

#include "platform/files.h"

#include <vterm.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int ROWS = 24;
constexpr int COLUMNS = 80;
constexpr std::size_t BLOCK = 2000;

struct Screen {
    std::vector<std::string> rows;
    int cursor_row = 0;
    int cursor_column = 0;
};

void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

class Oracle {
public:
    Oracle() {
        vt_ = vterm_new(ROWS, COLUMNS);
        vterm_set_utf8(vt_, 0);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        static const char autowrap_off[] = "\x1b[?7l";
        vterm_input_write(vt_, autowrap_off, sizeof autowrap_off - 1);
    }
    ~Oracle() { vterm_free(vt_); }
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    void Feed(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += BLOCK) {
            vterm_input_write(vt_, bytes.data() + at, std::min(BLOCK, bytes.size() - at));
        }
    }
    void Feed(const char* data, std::size_t length) { vterm_input_write(vt_, data, length); }
    Screen Read() const {
        Screen s;
        for (int r = 0; r < ROWS; ++r) {
            std::string row;
            for (int c = 0; c < COLUMNS; ++c) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
                append_utf8(row, cell.chars[0] ? cell.chars[0] : ' ');
            }
            s.rows.push_back(row);
        }
        VTermPos cursor{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
        s.cursor_row = cursor.row;
        s.cursor_column = cursor.col;
        return s;
    }

private:
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

template <typename Side>
Side make_side();
template <>
Oracle make_side<Oracle>() {
    return Oracle();
}
template <>
HeadlessVtSession make_side<HeadlessVtSession>() {
    return HeadlessVtSession(HeadlessVtOptions{});
}

Screen read_ours(const HeadlessVtSession& session) {
    Screen s;
    s.rows = session.Rows();
    s.cursor_row = session.CursorRow();
    // A cursor waiting one past the end for a wrap stands on the last column.
    s.cursor_column = std::min(session.CursorColumn(), COLUMNS - 1);
    return s;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Compares one stream; true when the screens are identical.
bool compare(const char* name, const std::string& bytes) {
    HeadlessVtOptions options;
    options.rows = ROWS;
    options.columns = COLUMNS;
    HeadlessVtSession ours(options);
    if (!ours.ok()) {
        std::fprintf(stderr, "vt_compare: the VT session could not be set up\n");
        return false;
    }
    auto start = std::chrono::steady_clock::now();
    ours.Feed(bytes.data(), bytes.size());
    const double our_time = seconds_since(start);
    Oracle oracle;
    start = std::chrono::steady_clock::now();
    oracle.Feed(bytes);
    const double oracle_time = seconds_since(start);

    const Screen a = read_ours(ours);
    const Screen b = oracle.Read();
    bool same = a.cursor_row == b.cursor_row && a.cursor_column == b.cursor_column;
    for (int r = 0; r < ROWS; ++r) same = same && r < static_cast<int>(a.rows.size()) && a.rows[r] == b.rows[r];
    const double mb = static_cast<double>(bytes.size()) / (1u << 20);
    std::printf("%-20s %8.1f MB  ours %8.1f MB/s  oracle %8.1f MB/s  ratio %5.2fx  screens %s\n", name, mb,
                mb / our_time, mb / oracle_time, oracle_time / our_time, same ? "identical" : "DIFFER");
    if (!same) {
        for (int r = 0; r < ROWS; ++r) {
            const std::string& ra = r < static_cast<int>(a.rows.size()) ? a.rows[r] : std::string();
            if (ra == b.rows[r]) continue;
            std::printf("  row %2d ours   |%s|\n  row %2d oracle |%s|\n", r, ra.c_str(), r, b.rows[r].c_str());
        }
        std::printf("  cursor ours %d,%d oracle %d,%d\n", a.cursor_row, a.cursor_column, b.cursor_row,
                    b.cursor_column);
    }
    return same;
}

Screen read_screen(const Oracle& oracle) { return oracle.Read(); }
Screen read_screen(const HeadlessVtSession& ours) { return read_ours(ours); }

// Feeds a file to one side in host-sized blocks and reads its screen.
template <typename Side>
Screen replay_file(std::FILE* in) {
    Side side = make_side<Side>();
    char block[BLOCK];
    for (;;) {
        const std::size_t n = std::fread(block, 1, sizeof block, in);
        if (n > 0) side.Feed(block, n);
        if (n < sizeof block) break;
    }
    return read_screen(side);
}

int usage() {
    std::fprintf(stderr, "usage: vt_compare [--write DIR | --only ours|oracle FILE | --time N FILE... | FILE...]\n");
    return 2;
}

struct SideRun {
    bool ok = false;
    double cpu_seconds = 0;  // user + system of the whole process
    std::string output;      // what it printed, when asked for
};

// Runs this program with --only `side` on `file` as a process of its own,
// started with posix_spawn (no copy of the caller's memory to charge to the
// child), and takes its CPU time from wait4.
SideRun run_side(const char* side, const char* file, bool keep_output) {
    SideRun run;
    int pipe_ends[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keep_output) {
        if (pipe(pipe_ends) != 0) return run;
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    char self[] = "/proc/self/exe";
    char only[] = "--only";
    std::string side_arg = side;
    std::string file_arg = file;
    char* argv[] = {self, only, side_arg.data(), file_arg.data(), nullptr};
    pid_t pid = -1;
    const int started = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (keep_output) {
        close(pipe_ends[1]);
        if (started == 0) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(pipe_ends[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(n));
        }
        close(pipe_ends[0]);
    }
    if (started != 0) return run;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

// Whole-process timing of both sides on each file; true when every run
// worked and every pair of screens is identical.
bool time_files(int runs, char** files, int count) {
    bool all_same = true;
    for (int f = 0; f < count; ++f) {
        const SideRun ours_screen = run_side("ours", files[f], true);
        const SideRun oracle_screen = run_side("oracle", files[f], true);
        if (!ours_screen.ok || !oracle_screen.ok) {
            std::fprintf(stderr, "vt_compare: a side could not replay %s\n", files[f]);
            return false;
        }
        const bool same = ours_screen.output == oracle_screen.output;
        all_same = all_same && same;
        double ours = 1e9;
        double oracle = 1e9;
        for (int i = 0; i < runs; ++i) {
            // Taken in turns, so that a change of load on the machine weighs
            // on both sides alike.
            const SideRun a = run_side("ours", files[f], false);
            const SideRun b = run_side("oracle", files[f], false);
            if (!a.ok || !b.ok) return false;
            ours = std::min(ours, a.cpu_seconds);
            oracle = std::min(oracle, b.cpu_seconds);
        }
        std::printf("%-24s ours %8.1f ms  oracle %8.1f ms  ratio %5.2fx  screens %s\n", files[f], ours * 1000,
                    oracle * 1000, oracle / ours, same ? "identical" : "DIFFER");
    }
    return all_same;
}

}  // namespace

int main(int argc, char** argv) {
    struct Named {
        const char* name;
        std::string bytes;
    };
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        const std::string dir = argv[2];
        const Named streams[] = {{"plain.vt", vt_streams::scrolling_text()},
                                 {"region.vt", vt_streams::scrolling_region()},
                                 {"dense.vt", vt_streams::colour_changes()},
                                 {"cursor.vt", vt_streams::cursor_addressing()},
                                 {"indexed.vt", vt_streams::indexed_colours()},
                                 {"direct.vt", vt_streams::direct_colours()},
                                 {"direct-fg.vt", vt_streams::direct_colours(vt_streams::STREAM_BYTES, true, false)},
                                 {"direct-bg.vt", vt_streams::direct_colours(vt_streams::STREAM_BYTES, false, true)}};
        for (const Named& s : streams) {
            if (!WriteFileAtomic(JoinPath(dir, s.name), s.bytes)) {
                std::fprintf(stderr, "vt_compare: cannot write %s\n", s.name);
                return 1;
            }
        }
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--only") == 0) {
        // Streamed in blocks, as the replay tool does, so that a whole-process
        // timing measures the emulations and not the reading.
        std::FILE* in = std::fopen(argv[3], "rb");
        if (!in) return usage();
        const bool oracle_side = std::strcmp(argv[2], "oracle") == 0;
        if (!oracle_side && std::strcmp(argv[2], "ours") != 0) {
            std::fclose(in);
            return usage();
        }
        // The file is read in large pieces whichever side runs, so that
        // read calls do not weigh on the timing of either.
        static char file_buffer[1 << 16];
        std::setvbuf(in, file_buffer, _IOFBF, sizeof file_buffer);
        // Only the side being timed is set up, so that neither process pays
        // for the other's start-up.
        const Screen s = oracle_side ? replay_file<Oracle>(in) : replay_file<HeadlessVtSession>(in);
        std::fclose(in);
        for (const std::string& row : s.rows) std::printf("%s\n", row.c_str());
        std::printf("cursor %d,%d\n", s.cursor_row, s.cursor_column);
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "--time") == 0) {
        const int runs = std::atoi(argv[2]);
        if (runs < 1) return usage();
        return time_files(runs, argv + 3, argc - 3) ? 0 : 1;
    }
    bool all_same = true;
    if (argc == 1) {
        all_same &= compare("plain", vt_streams::scrolling_text());
        all_same &= compare("region", vt_streams::scrolling_region());
        all_same &= compare("dense", vt_streams::colour_changes());
        all_same &= compare("cursor", vt_streams::cursor_addressing());
        all_same &= compare("indexed", vt_streams::indexed_colours());
        all_same &= compare("direct", vt_streams::direct_colours());
        all_same &= compare("direct-fg", vt_streams::direct_colours(vt_streams::STREAM_BYTES, true, false));
        all_same &= compare("direct-bg", vt_streams::direct_colours(vt_streams::STREAM_BYTES, false, true));
        return all_same ? 0 : 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') return usage();
        const auto bytes = ReadFileToString(argv[i]);
        if (!bytes) {
            std::fprintf(stderr, "vt_compare: cannot read %s\n", argv[i]);
            return 1;
        }
        all_same &= compare(argv[i], *bytes);
    }
    return all_same ? 0 : 1;
}
