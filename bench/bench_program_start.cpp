// The whole program's start, as a user meets it: `kelvara` from an install
// folder of its own (the build's files linked into it), with a fresh
// configuration store, timed by the program's own log line at its first
// frame ("First frame drawn N ms after the process started (M ms of
// processor time)"), offscreen and on a private Xvfb display; the processor
// time of all its threads until then is the figure a busy machine moves
// least. Each iteration is one process, ended by its id once the figure is
// in the log.
//
// Also here: the program file's dynamic section (its libraries and
// relocations; the page engine must not be among them) and a web session's
// start cost, from a run on a WEB profile against tools/hosts/web_host.py:
// the engine module's load and the first page after it, each from the log.
#include "support/script_host.h"

#include "whole_program_bench.h"

#include <benchmark/benchmark.h>

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench_display::Xvfb;
using bench_display::Bin_folder;
using bench_display::Read_file;

// The files of a run of the program, from the build's bin folder.
const char* const PROGRAM_FILES[] = {"kelvara",   "Ostravin.kvc", "emulate.msg", "EBCDIC.BIN", "CHARSET.BIN",
                                     "VTUni.asc", "KeyMap.asc",   "kvweb.so",    "corvex.so",  "tunvex.so"};
// A guard against a run that never draws, not a measure.
constexpr auto RUN_LIMIT = std::chrono::seconds(120);


void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A temporary folder, removed with everything in it.
struct TempFolder {
    std::string path;
    TempFolder() {
        char pattern[] = "/tmp/kelvara-start-XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

struct Install {
    std::string folder;
    std::string log;
    std::string home;
};

// An install folder with its own log (level 0, so every line is written, as
// the program's tests run it) and an empty store. `profiles` is the text of
// Config/profiles.dat, none when empty.
Install make_install(const TempFolder& dir, const std::string& profiles) {
    Install out;
    out.folder = dir.file("install");
    out.home = dir.file("home");
    ::mkdir(out.folder.c_str(), 0755);
    ::mkdir(out.home.c_str(), 0700);
    ::mkdir((out.folder + "/Config").c_str(), 0755);
    const std::string bin = Bin_folder();
    for (const char* file : PROGRAM_FILES) {
        const std::string from = bin + "/" + file;
        const std::string to = out.folder + "/" + file;
        if (::link(from.c_str(), to.c_str()) != 0) {
            std::error_code ignored;
            std::filesystem::copy_file(from, to, ignored);
        }
    }
    out.log = dir.file("kelvara.log");
    write_file(out.folder + "/qvlogcfg.txt", "file=" + out.log + "\nlevel=0\nfilter=0xFFFFFFFF\n");
    if (!profiles.empty()) write_file(out.folder + "/Config/profiles.dat", profiles);
    return out;
}

// The program started in its own process group; `display` empty means offscreen.
pid_t start_program(const Install& install, const TempFolder& dir, const std::string& display,
                    const std::vector<std::string>& env = {}, const char* profile = nullptr) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpgid(0, 0);
    const int fd = ::open(dir.file("kelvara.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
    }
    ::setenv("KELVARA_HOME", install.home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", install.home.c_str(), 1);
    if (display.empty()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    const std::string program = install.folder + "/kelvara";
    if (profile)
        ::execl(program.c_str(), program.c_str(), "/profile", profile, static_cast<char*>(nullptr));
    else
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

void end_program(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The number after `marker` in the log once it is there; nothing when the
// program ended or the limit passed first.
std::optional<long> wait_for_number(const std::string& log, const std::string& marker, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = Read_file(log);
        const std::size_t at = text.find(marker);
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            return std::strtol(text.c_str() + at + marker.size(), nullptr, 10);
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

constexpr const char* FIRST_FRAME = "First frame drawn ";
// On the same line: the processor time of all the program's threads until then.
constexpr const char* FIRST_FRAME_CPU = " started (";

struct FirstFrame {
    double ms = -1;
    double cpu_ms = -1;
};

// One run to the first frame; its milliseconds (-1 with the reason set) and
// its processor time.
FirstFrame first_frame_run(benchmark::State& state, const std::string& display) {
    TempFolder dir;
    const Install install = make_install(dir, "");
    const pid_t pid = start_program(install, dir, display);
    const std::optional<long> ms = wait_for_number(install.log, FIRST_FRAME, pid);
    end_program(pid);
    FirstFrame out;
    if (!ms) {
        state.SkipWithError(("no first frame: " + Read_file(dir.file("kelvara.out"))).c_str());
        return out;
    }
    out.ms = static_cast<double>(*ms);
    const std::string text = Read_file(install.log);
    const std::size_t line = text.find(FIRST_FRAME);
    const std::size_t cpu = text.find(FIRST_FRAME_CPU, line);
    if (line != std::string::npos && cpu != std::string::npos && cpu < text.find('\n', line))
        out.cpu_ms = static_cast<double>(std::strtol(text.c_str() + cpu + std::strlen(FIRST_FRAME_CPU), nullptr, 10));
    return out;
}

void count_first_frame(benchmark::State& state, const FirstFrame& frame) {
    state.SetIterationTime(frame.ms / 1000.0);
    state.counters["first_frame_ms"] = frame.ms;
    if (frame.cpu_ms >= 0) state.counters["first_frame_cpu_ms"] = frame.cpu_ms;
}

void BM_FirstFrameOffscreen(benchmark::State& state) {
    for (auto _ : state) {
        const FirstFrame frame = first_frame_run(state, "");
        if (frame.ms < 0) return;
        count_first_frame(state, frame);
    }
}

void BM_FirstFrameXvfb(benchmark::State& state) {
    static Xvfb server;
    if (server.display.empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    for (auto _ : state) {
        const FirstFrame frame = first_frame_run(state, server.display);
        if (frame.ms < 0) return;
        count_first_frame(state, frame);
    }
}

// The program file's dynamic section: how many libraries it names, how many
// dynamic relocations the loader applies, and whether the page engine is
// among the libraries (an error: it belongs in the module).
struct DynamicSection {
    bool valid = false;
    std::vector<std::string> needed;
    std::uint64_t relocations = 0;
};

DynamicSection read_dynamic(const std::string& path) {
    DynamicSection out;
    const std::string image = Read_file(path);
    if (image.size() < sizeof(Elf64_Ehdr)) return out;
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return out;
    if (eh.e_phoff + std::uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr) > image.size()) return out;
    std::vector<Elf64_Phdr> headers(eh.e_phnum);
    std::memcpy(headers.data(), image.data() + eh.e_phoff, headers.size() * sizeof(Elf64_Phdr));
    // An address of the image to its offset in the file, through the loaded segments.
    const auto offset_of = [&](std::uint64_t address) -> std::optional<std::uint64_t> {
        for (const Elf64_Phdr& h : headers)
            if (h.p_type == PT_LOAD && address >= h.p_vaddr && address < h.p_vaddr + h.p_filesz)
                return address - h.p_vaddr + h.p_offset;
        return std::nullopt;
    };
    for (const Elf64_Phdr& h : headers) {
        if (h.p_type != PT_DYNAMIC || h.p_offset + h.p_filesz > image.size()) continue;
        std::vector<std::uint64_t> needed_offsets;
        std::uint64_t strtab = 0;
        for (std::uint64_t at = h.p_offset; at + sizeof(Elf64_Dyn) <= h.p_offset + h.p_filesz; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            std::memcpy(&d, image.data() + at, sizeof d);
            if (d.d_tag == DT_NULL) break;
            if (d.d_tag == DT_NEEDED) needed_offsets.push_back(d.d_un.d_val);
            if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
            if (d.d_tag == DT_RELASZ) out.relocations += d.d_un.d_val / sizeof(Elf64_Rela);
            if (d.d_tag == DT_PLTRELSZ) out.relocations += d.d_un.d_val / sizeof(Elf64_Rela);
            if (d.d_tag == DT_RELRSZ) out.relocations += d.d_un.d_val / sizeof(Elf64_Relr);
        }
        const std::optional<std::uint64_t> strings = offset_of(strtab);
        if (!strings) return out;
        for (std::uint64_t n : needed_offsets) {
            if (*strings + n >= image.size()) return out;
            out.needed.emplace_back(image.c_str() + *strings + n);
        }
        out.valid = true;
    }
    return out;
}

void BM_ProgramFileLibraries(benchmark::State& state) {
    DynamicSection dynamic;
    for (auto _ : state) dynamic = read_dynamic(Bin_folder() + "/kelvara");
    if (!dynamic.valid) {
        state.SkipWithError("the program file's dynamic section could not be read");
        return;
    }
    for (const std::string& library : dynamic.needed)
        if (library.find("WebEngine") != std::string::npos) {
            state.SkipWithError(("the program links the page engine: " + library).c_str());
            return;
        }
    state.counters["needed_libraries"] = static_cast<double>(dynamic.needed.size());
    state.counters["dynamic_relocations"] = static_cast<double>(dynamic.relocations);
}

// A web session from the program's start: the module's load (engine
// libraries mapped and relocated) and its first page after it, each as the
// program logs it, and the first frame of the same run.
void BM_WebSessionStart(benchmark::State& state) {
    static test_support::ScriptHost* host = [] {
        auto* started = new test_support::ScriptHost();
        if (!started->Start(std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/web_host.py")) {
            delete started;
            return static_cast<test_support::ScriptHost*>(nullptr);
        }
        return started;
    }();
    if (!host) {
        state.SkipWithError("web_host did not start");
        return;
    }
    for (auto _ : state) {
        TempFolder dir;
        const Install install = make_install(
            dir, "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Web\nport_number=80\n"
                 "telnet_terminal_type=WEB\nszWebAddress=" + host->Url("/") + "\n");
        ::mkdir(dir.file("runtime").c_str(), 0700);
        // As the program's tests run the engine: no sandbox as root, no GPU.
        const pid_t pid = start_program(install, dir, "",
                                        {"QTWEBENGINE_DISABLE_SANDBOX=1", "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu",
                                         "XDG_RUNTIME_DIR=" + dir.file("runtime")},
                                        "Web");
        const std::optional<long> page = wait_for_number(install.log, "First web page loaded ", pid);
        const std::optional<long> module = wait_for_number(install.log, "Web engine module loaded in ", pid);
        const std::optional<long> frame = wait_for_number(install.log, FIRST_FRAME, pid);
        end_program(pid);
        if (!page || !module || !frame) {
            state.SkipWithError(("the web session did not show its page: " + Read_file(dir.file("kelvara.out")) +
                                 Read_file(install.log).substr(0, 20000))
                                    .c_str());
            return;
        }
        const double cost = static_cast<double>(*module + *page);
        state.SetIterationTime(cost / 1000.0);
        state.counters["module_load_ms"] = static_cast<double>(*module);
        state.counters["first_page_after_module_ms"] = static_cast<double>(*page);
        state.counters["first_frame_ms"] = static_cast<double>(*frame);
    }
}

}  // namespace

// Whole processes, so one iteration each; the median of the repetitions is
// the figure to quote.
BENCHMARK(BM_FirstFrameOffscreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(11);
BENCHMARK(BM_FirstFrameXvfb)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(11);
BENCHMARK(BM_ProgramFileLibraries)->Iterations(1);
BENCHMARK(BM_WebSessionStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK_MAIN();
