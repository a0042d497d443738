// What the real program shows and says while it starts: the branding picture
// of the install folder ("Qvb.kvc", a bitmap file) is read for the splash,
// and once the text-to-speech engine (the recording stand-in, installed as
// the program's engine module) has loaded, the program says "Speech is
// available" when the engine's "language" setting is English, and nothing
// otherwise.
#include "program_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

using namespace program_run;

// A bitmap file of `width` x `height` 24-bit pixels, all one colour.
std::string bitmap_file(int width, int height) {
    const int row = (width * 3 + 3) / 4 * 4;
    const std::uint32_t image = static_cast<std::uint32_t>(row * height);
    std::string out;
    auto u16 = [&out](std::uint32_t v) { out += static_cast<char>(v & 0xFF), out += static_cast<char>(v >> 8 & 0xFF); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    out += "BM";
    u32(54 + image), u32(0), u32(54);
    u32(40), u32(static_cast<std::uint32_t>(width)), u32(static_cast<std::uint32_t>(height)), u16(1), u16(24), u32(0),
        u32(image), u32(2835), u32(2835), u32(0), u32(0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) out += std::string("\x20\x80\xE0", 3);
        out.append(static_cast<std::size_t>(row - width * 3), '\0');
    }
    return out;
}

struct LanguageCase {
    const char* name;
    const char* language;
    bool announced;
};

class StartupAnnouncements : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(StartupAnnouncements, BrandingPictureAndSpeechAnnouncement) {
    if (::access(TELNETD, X_OK) != 0) GTEST_SKIP() << "telnetd (inetutils-telnetd) is not installed";
    TempDir dir;
    Host host;
    ASSERT_TRUE(start_host(host, dir, write_program(dir, "CONNECTED\\r\\n")));
    const Install install = make_install(dir, host.port, "announced");
    link_or_copy(std::string(TEST_EXTENSION_DIR) + "/kvtts.so", install.folder + "/Sayburn.so");
    WriteFileBytes(install.folder + "/Qvb.kvc", bitmap_file(6, 3));
    const std::string spoken = dir.file("spoken.txt");
    BackgroundProgram program;
    ASSERT_TRUE(start_program(program, install, dir,
                              {"KVTTS_RECORD=" + spoken, std::string("KVTTS_LANGUAGE=") + GetParam().language}));
    if (GetParam().announced) {
        // The engine's short first text, then the sentence.
        ASSERT_TRUE(wait_for_file_text(spoken, "\" \"\nSpeech is available\n", RUN_LIMIT, program.pid))
            << ReadFileBytes(spoken) << ReadFileBytes(install.log).substr(0, 4000);
    } else {
        ASSERT_TRUE(wait_for_file_text(install.log, "Speech announcement left out", RUN_LIMIT, program.pid))
            << ReadFileBytes(install.log).substr(0, 4000);
    }
    program.Stop();
    const std::string log = ReadFileBytes(install.log);
    EXPECT_NE(log.find("/Qvb.kvc loaded (6x3)."), std::string::npos) << log.substr(0, 4000);
    EXPECT_EQ(log.find("Announcing that speech is available.") != std::string::npos, GetParam().announced);
    if (!GetParam().announced) {
        EXPECT_EQ(ReadFileBytes(spoken), "") << "nothing is said in another language";
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, StartupAnnouncements,
                         ::testing::Values(LanguageCase{"EnglishByName", "English (Great Britain)", true},
                                           LanguageCase{"EnglishByCode", "en-us", true},
                                           LanguageCase{"German", "de", false}),
                         [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

}  // namespace
