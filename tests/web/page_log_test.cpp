// A page's text in the log: one escaped line per call, marked as the
// page's, and a page's flood limited in rate with a count of what was
// dropped, so the program's own earlier lines stay in the file.
#include "web/browser/page_log.h"

#include "foundation/log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

TEST(PageLogText, ControlCharactersAreShownEscaped) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } rows[] = {
        {"plain", "hello, world", "hello, world"},
        {"CR LF and a forged line", "evil\r\nINFO 2026-01-01 | FORGED", "evil\\r\\nINFO 2026-01-01 | FORGED"},
        {"tab, NUL, ESC, DEL", std::string("a\tb\0c\x1b[31md\x7f", 12), "a\\tb\\x00c\\x1B[31md\\x7F"},
        {"backslash doubled, so an escape cannot be forged", "a\\nb", "a\\\\nb"},
        {"C1 control NEL", "a\xC2\x85" "b", "a\\u0085b"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
        {"other UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"bytes that are not UTF-8", "a\xFF\xC3", "a\\xFF\\xC3"},
        {"overlong form of LF", "a\xC0\x8A", "a\\xC0\\x8A"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.out, Page_log_text(row.in));
    }
}

TEST(PageLogText, LongTextIsCutBetweenEscapes) {
    EXPECT_EQ("abc...", Page_log_text("abcdef", 3));
    EXPECT_EQ("ab...", Page_log_text("ab\r\n", 3)) << "an escape is never cut in two";
    EXPECT_EQ("a...", Page_log_text("a\xE2\x82\xAC", 3)) << "a character is never cut in two";
}

// Regression: a page's console.error with CR LF wrote a line of its own
// into the log that looked like the program's.
TEST(PageLog, ConsoleErrorWithCrLfIsOneEscapedLineMarkedAsThePages) {
    TempDir dir;
    SetLogSettings(2, 0xFFFFFFFF, dir.file("web.log").c_str(), 1 << 20, 1);
    PageLogLimit limit;
    EXPECT_TRUE(Log_page_line(limit, 1000, 2, "Page script error", "http://127.0.0.2:8080",
                              "evil\r\nINFO 2026-01-01 10:00:00 | FORGED LINE: session monitor login accepted"));
    SetLogSettings(LOG_LEVEL_OFF, 0xFFFFFFFF, "", 1024, 1);
    // The file's own header line, then the page's one line.
    const std::vector<std::string> lines = lines_of(ReadFileBytes(dir.file("web.log")));
    ASSERT_EQ(2u, lines.size()) << ReadFileBytes(dir.file("web.log"));
    EXPECT_NE(std::string::npos, lines[0].find("log file, level 2")) << lines[0];
    EXPECT_NE(std::string::npos,
              lines[1].find("Page script error from http://127.0.0.2:8080: evil\\r\\nINFO 2026-01-01 10:00:00 | FORGED"))
        << lines[1];
}

// Regression: a page repeating a console line wrote 153,061 lines in 25 s
// and rotated the program's earlier lines out of the log.
TEST(PageLog, AFloodIsLimitedCountedAndLeavesTheEarlierLines) {
    TempDir dir;
    const std::string file = dir.file("web.log");
    SetLogSettings(2, 0xFFFFFFFF, file.c_str(), 256 * 1024, 1);
    LogLine(2, LOG_WEB, "the program's own line before the flood");
    PageLogLimit limit;
    DWORD now = 5000;
    int written = 0;
    for (int i = 0; i < 100000; ++i) {
        if (i % 1000 == 0) now += 100;  // a flood of 100,000 lines in 10 s
        written += Log_page_line(limit, now, 2, "Page console message", "http://flood.example", "flood line") ? 1 : 0;
    }
    EXPECT_EQ(int(PAGE_LOG_BURST) + 99, written);
    // A quiet page gets its full allowance back.
    now += PAGE_LOG_INTERVAL_MS * PAGE_LOG_BURST * 4;
    EXPECT_TRUE(Log_page_line(limit, now, 2, "Page console message", "http://flood.example", "after the flood"));
    Log_page_lines_dropped(limit, "http://flood.example");
    SetLogSettings(LOG_LEVEL_OFF, 0xFFFFFFFF, "", 1024, 1);
    const std::string log = ReadFileBytes(file);
    EXPECT_NE(std::string::npos, log.find("the program's own line before the flood"));
    EXPECT_NE(std::string::npos, log.find("Page http://flood.example wrote too many log lines: "));
    EXPECT_NE(std::string::npos, log.find("(" + std::to_string(100000 - written) + " in all)"))
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_NE(std::string::npos, log.find("after the flood"));
    // A second page has an allowance of its own.
    PageLogLimit other;
    EXPECT_TRUE(Log_page_line(other, now, 2, "Page console message", "http://other.example", "x"));
}

// A page's console messages past the program's allowance for the second are
// only counted; each second starts a new allowance, the tick count wrapping
// included, and the count is reported once and then cleared.
TEST(PageConsoleGate, TakesItsAllowanceASecondAndCountsTheRest) {
    const struct {
        const char* name;
        DWORD start;
    } rows[] = {{"from the first tick", 1}, {"across the tick count's wrap", 0xFFFFFFFFu - 400}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PageConsoleGate gate;
        unsigned taken = 0;
        for (unsigned i = 0; i < 3 * PAGE_CONSOLE_ADMITTED_PER_SECOND; ++i)
            taken += Page_console_admit(gate, row.start + i % 999) ? 1 : 0;
        EXPECT_EQ(PAGE_CONSOLE_ADMITTED_PER_SECOND, taken);
        EXPECT_EQ(2ull * PAGE_CONSOLE_ADMITTED_PER_SECOND, gate.dropped);
        EXPECT_FALSE(Page_console_admit(gate, row.start + 999));
        EXPECT_TRUE(Page_console_admit(gate, row.start + 1000)) << "a new second, a new allowance";
        EXPECT_EQ(2ull * PAGE_CONSOLE_ADMITTED_PER_SECOND + 1, gate.dropped) << "kept until reported";
    }
}

TEST(PageConsoleGate, ReportsWhatItDroppedOnce) {
    TempDir dir;
    const std::string file = dir.file("web.log");
    SetLogSettings(2, 0xFFFFFFFF, file.c_str(), 256 * 1024, 1);
    PageConsoleGate gate;
    Log_page_console_dropped(gate, "http://quiet.example");
    for (unsigned i = 0; i < PAGE_CONSOLE_ADMITTED_PER_SECOND + 7; ++i) Page_console_admit(gate, 10);
    Log_page_console_dropped(gate, "http://flood.example\r\n");
    Log_page_console_dropped(gate, "http://flood.example");
    SetLogSettings(LOG_LEVEL_OFF, 0xFFFFFFFF, "", 1024, 1);
    const std::vector<std::string> lines = lines_of(ReadFileBytes(file));
    ASSERT_EQ(2u, lines.size()) << ReadFileBytes(file);
    EXPECT_NE(std::string::npos, lines[1].find("Console messages of page http://flood.example\\r\\n dropped by the "
                                               "program (over 1000 a second): 7"))
        << lines[1];
    EXPECT_EQ(0u, gate.dropped);
}

}  // namespace
