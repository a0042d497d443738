// What the program's start loads before its first frame: of the libraries
// the program is linked with, as the loader maps them at every start, none
// that only a later path needs (the page engine, opened with the first web
// session). libcurl and ALSA stay linked: opened later, the thread-local data
// of the libraries they bring would be dynamic TLS once a module loads them,
// which the sanitizer build's leak checker misread at exit.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

TEST(ProgramLibraries, TheStartMapsNoLibraryOnlyALaterPathNeeds) {
    const std::string command = std::string("ldd '") + KELVARA_BIN_DIR + "/kelvara' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) listing.append(buffer, n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << listing;
    // The listing is the loader's own: the toolkit the first frame needs is in it.
    ASSERT_NE(listing.find("libQt6Widgets"), std::string::npos) << listing;
    for (const char* later : {"libQt6WebEngine"})
        EXPECT_EQ(listing.find(later), std::string::npos) << later << " is mapped at every start:\n" << listing;
}

}  // namespace
