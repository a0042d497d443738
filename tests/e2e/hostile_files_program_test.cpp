// The real program with a FIFO, /dev/zero (by a link) or a 200 MB file in
// place of each file it reads at start-up: it starts, or it refuses with a
// box naming the file, within the limit, never blocked in an open() or a
// read without end.
#include "program_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace program_run;

namespace {

constexpr auto START_LIMIT = std::chrono::seconds(60);

enum class Form { Fifo, DevZero, Huge };

const char* form_name(Form f) {
    switch (f) {
        case Form::Fifo: return "FIFO";
        case Form::DevZero: return "/dev/zero";
        case Form::Huge: return "200 MB file";
    }
    return "";
}

// Puts the hostile form at `path` in place of whatever was there.
bool plant(const std::string& path, Form form) {
    ::unlink(path.c_str());
    switch (form) {
        case Form::Fifo: return ::mkfifo(path.c_str(), 0600) == 0;
        case Form::DevZero: return ::symlink("/dev/zero", path.c_str()) == 0;
        case Form::Huge: {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (!f) return false;
            // Sparse: 200 MB of zero bytes to read, no disk used.
            const bool ok = ::ftruncate(::fileno(f), 200L * 1024 * 1024) == 0;
            std::fclose(f);
            return ok;
        }
    }
    return false;
}

// One form in place of each file in turn; one test a form, so that the
// three run side by side.
void expect_start_or_refusal_with(Form form) {
    // The files start-up reads from the install folder and its Config folder.
    const char* const files[] = {
        "Ostravin.kvc", "emulate.msg",          "EBCDIC.BIN",         "CHARSET.BIN",       "VTUni.asc",
        "KeyMap.asc",   "Function.kmt",         "RESOURCE.BIN",       "EMNONE.KBB",        "Config/profiles.dat",
        "Config/SCRIPTS.BIN", "Config/PersistentVars.bin", "Config/TERMCFG.BIN", "Config/sessions.dat",
    };
    for (const char* file : files) {
        SCOPED_TRACE(std::string(file) + " as " + form_name(form));
        TempDir dir;
        // A port nothing listens on: the session fails to connect, the
        // program runs on.
        const Install install = make_install(dir, 1, "Hostile");
        const std::string path = install.folder + "/" + file;
        ASSERT_TRUE(plant(path, form));
        BackgroundProgram program;
        ASSERT_TRUE(start_program(program, install, dir));
        const std::string name = file;
        const std::string base = name.substr(name.rfind('/') + 1);
        const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
        bool started = false, refused = false;
        int exit_code = BackgroundProgram::STILL_RUNNING;
        while (std::chrono::steady_clock::now() < deadline) {
            if (ReadFileBytes(install.log).find("Main message loop started.") != std::string::npos) {
                started = true;
                break;
            }
            exit_code = program.Wait(std::chrono::milliseconds(100));
            if (exit_code != BackgroundProgram::STILL_RUNNING) {
                const std::string out = ReadFileBytes(dir.file("kelvara.out"));
                refused = out.find("kelvara: box") != std::string::npos && out.find(base) != std::string::npos;
                break;
            }
        }
        EXPECT_TRUE(started || refused) << "exit " << exit_code << "\n"
                                        << ReadFileBytes(dir.file("kelvara.out"));
        program.Stop();
    }
}

}  // namespace

TEST(HostileFilesProgram, AFifoInPlaceOfEachFileStartsOrIsRefusedByName) {
    expect_start_or_refusal_with(Form::Fifo);
}

TEST(HostileFilesProgram, DevZeroInPlaceOfEachFileStartsOrIsRefusedByName) {
    expect_start_or_refusal_with(Form::DevZero);
}

TEST(HostileFilesProgram, A200MbFileInPlaceOfEachFileStartsOrIsRefusedByName) {
    expect_start_or_refusal_with(Form::Huge);
}
