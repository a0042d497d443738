// Local key commands in the real program, with real keys: the session keys
// between a VT session and a web session show each one's own screen in the
// window, and the error beep named as a wave file plays it to the sound
// output (ALSA's file plugin, so no sound card is needed). The pictures stay
// in the build's screenshots folder, to be looked at.
#include "program_run.h"
#include "scripts_run.h"
#include "web_program_run.h"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {
using namespace program_run;
using web_program_run::engine_environment;
using web_program_run::WebHost;

bool tools_missing() { return ::access(TELNETD, X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0; }

// The share of a picture's pixels that are near white (a page) and near
// black (a VT screen's background).
struct Shares {
    double white = 0;
    double black = 0;
};
Shares shares_of(const std::string& path) {
    const QImage image(QString::fromStdString(path));
    Shares s;
    if (image.isNull()) return s;
    long white = 0, black = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() >= 240 && c.green() >= 240 && c.blue() >= 240) ++white;
            if (c.red() <= 16 && c.green() <= 16 && c.blue() <= 16) ++black;
        }
    }
    const double all = static_cast<double>(image.width()) * image.height();
    s.white = white / all;
    s.black = black / all;
    return s;
}

// Session 1 on a VT host, session 2 a web session on the web host's start
// page. Alt+= shows the page, Alt+- the VT screen again, Alt+= the page
// once more: each time the window shows the session it went to (the page
// used to stay over the VT screen, and the way back gave a bare grey
// window).
TEST(LocalKeysProgram, SessionKeysBetweenAVtAndAWebSessionShowEachOnesScreen) {
    if (tools_missing()) GTEST_SKIP() << "telnetd (inetutils-telnetd) or python3 is not installed";
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "VT HOST SCREEN\\r\\n")));
    WebHost web;
    ASSERT_TRUE(web.Start(dir));
    Install install = make_install(dir, host.port, "vthost");
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   ReadFileBytes(install.folder + "/Config/profiles.dat") +
                       "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Web\nport_number=80\n"
                       "telnet_terminal_type=WEB\nszWebAddress=" + web.Url("/") + "\nnAutoLaunchSession=2\n");
    // Two sessions (group 0 command 83).
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 83, std::string(1, '\x02'))}));
    ::mkdir(dir.file("runtime").c_str(), 0700);
    const std::string vt_first = picture_path("local_keys_vt_first.png");
    const std::string web_first = picture_path("local_keys_web_first.png");
    const std::string vt_again = picture_path("local_keys_vt_again.png");
    const std::string web_again = picture_path("local_keys_web_again.png");
    for (const std::string& p : {vt_first, web_first, vt_again, web_again}) ::unlink(p.c_str());
    const std::string script = dir.file("keys.txt");
    WriteFileBytes(script, "wait-text VT HOST SCREEN\n"
                           "settle\n"
                           "picture " + vt_first + "\n"
                           "key Alt+=\n"
                           "wait-title Kelvara Start\n"
                           "wait-painted\n"
                           "picture " + web_first + "\n"
                           "key Alt+-\n"
                           "wait-text VT HOST SCREEN\n"
                           // A picture other than the page's: the VT screen is drawn.
                           "wait-painted\n"
                           "screen\n"
                           "picture " + vt_again + "\n"
                           "key Alt+=\n"
                           "wait-title Kelvara Start\n"
                           "wait-painted\n"
                           "picture " + web_again + "\n"
                           "command 40027\n");
    std::vector<std::string> env = engine_environment(dir);
    env.push_back("KELVARA_KEY_SCRIPT=" + script);
    const int status = run_program(install, dir, env, web_program_run::WEB_LIMIT);
    const std::string transcript = ReadFileBytes(script + ".out");
    const std::string output = ReadFileBytes(dir.file("kelvara.out"));
    EXPECT_EQ(status, 0) << output.substr(0, 4000);
    EXPECT_EQ(transcript.find("timeout"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("failed"), std::string::npos) << transcript;
    struct Row {
        const char* name;
        std::string picture;
        bool page;
    };
    const Row rows[] = {
        {"VT first", vt_first, false},
        {"the page", web_first, true},
        {"back on VT", vt_again, false},
        {"the page again", web_again, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Shares s = shares_of(row.picture);
        if (row.page) {
            EXPECT_GT(s.white, 0.5) << "the page's white";
        } else {
            EXPECT_GT(s.black, 0.5) << "the VT screen's black";
            EXPECT_LT(s.white, 0.1) << "no page over the VT screen";
        }
    }
}

// A canonical 16-bit mono RIFF WAVE image of the samples.
std::string wave_image(const std::string& pcm, unsigned rate) {
    const auto le = [](std::string& s, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string image = "RIFF";
    le(image, static_cast<std::uint32_t>(36 + pcm.size()), 4);
    image += "WAVEfmt ";
    le(image, 16, 4);
    le(image, 1, 2);         // PCM
    le(image, 1, 2);         // one channel
    le(image, rate, 4);
    le(image, rate * 2, 4);  // bytes a second
    le(image, 2, 2);         // block alignment
    le(image, 16, 2);        // bits a sample
    image += "data";
    le(image, static_cast<std::uint32_t>(pcm.size()), 4);
    return image + pcm;
}

// The error beep (group 0 command 170) names a wave file of the program's
// folder. The next-session key with one session only is refused with the
// error beep: the file's samples reach the sound output.
TEST(LocalKeysProgram, AWaveFileSetForTheErrorBeepPlays) {
    if (tools_missing()) GTEST_SKIP() << "telnetd (inetutils-telnetd) or python3 is not installed";
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "HOST READY\\r\\n")));
    Install install = make_install(dir, host.port, "beephost");
    std::string pcm;
    for (int i = 0; i < 4000; ++i) {
        const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>((i % 40) * 800 - 16000));
        pcm += static_cast<char>(sample & 0xFF);
        pcm += static_cast<char>(sample >> 8);
    }
    WriteFileBytes(install.folder + "/errbeep.wav", wave_image(pcm, 8000));
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   scripts_run::terminal_config_file({scripts_run::config_command(0, 170, "errbeep.wav")}));
    const std::string audio = dir.file("sound.raw");
    const std::string played = dir.file("played");
    const std::string script = dir.file("keys.txt");
    WriteFileBytes(script, "wait-text HOST READY\n"
                           "key Alt+=\n"
                           "wait-notice Only one session\n"
                           "wait-file " + played + "\n"
                           "command 40027\n");
    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir,
                              {"KELVARA_KEY_SCRIPT=" + script, "KELVARA_SOUND_DEVICE=file:FILE=" + audio + ",FORMAT=raw"}));
    // Other sounds may come before it (the connection's beep): the file's
    // samples are looked for whole among them.
    const bool heard = wait_for_file(audio, RUN_LIMIT, program.pid, [&](const std::string& bytes) -> std::optional<bool> {
        if (bytes.find(pcm) != std::string::npos) return true;
        return std::nullopt;
    });
    WriteFileBytes(played, "");
    EXPECT_TRUE(heard) << "sound output: " << ReadFileBytes(audio).size() << " bytes\n"
                       << ReadFileBytes(script + ".out") << ReadFileBytes(install.log).substr(0, 4000);
    EXPECT_EQ(program.Wait(RUN_LIMIT), 0) << ReadFileBytes(dir.file("kelvara.out")).substr(0, 4000);
    EXPECT_NE(ReadFileBytes(script + ".out").find("notice: "), std::string::npos) << ReadFileBytes(script + ".out");
}

}  // namespace
