// The command-line switches: "shutdown", "profile" and "url" after a slash or
// a dash, without regard to case.
#include "shell/startup_switches.h"

#include <gtest/gtest.h>

namespace {

// Checks the text handling behind the start-up switches without an application object: finding the
// shutdown switch, taking the first profile or url switch with its value, testing an address and
// rebuilding one line from argv. ParseStartupSwitch cuts out the value, and IsStartupUrl
// separately decides whether a text passes as an address.
TEST(StartupSwitchesTest, ShutdownSwitch) {
    struct Case {
        const char* name;
        std::u16string line;
        // The match needs the separator but no word boundary around it, so the -shutdown within
        // a-shutdownhost counts as well.
        bool expected;
    } const cases[] = {
        {"slash", u"/shutdown", true},
        {"dash in capitals", u"-SHUTDOWN", true},
        {"after another switch", u"/profile Host /Shutdown", true},
        {"inside a word", u"/profile a-shutdownhost", true},
        {"no separator", u"shutdown", false},
        {"cut short", u"/shutdow", false},
        {"empty", u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HasShutdownSwitch(c.line), c.expected);
    }
}

TEST(StartupSwitchesTest, ProfileAndUrlValues) {
    using Kind = StartupSwitch::Kind;
    struct Case {
        const char* name;
        std::u16string line;
        Kind kind;
        // Unquoted, the value ends at the next space; quoted, at the closing mark or, if that is
        // missing, at the end of the line. A switch without a value keeps its kind and gives an
        // empty string.
        std::u16string value;
    } const cases[] = {
        {"plain profile", u"/profile Host1", Kind::profile, u"Host1"},
        {"spaces before the name", u"-PROFILE    Host1 more", Kind::profile, u"Host1"},
        {"quoted name with spaces", u"-profile \"My Host\" /url x:y", Kind::profile, u"My Host"},
        {"unclosed quotation", u"/profile \"My Host", Kind::profile, u"My Host"},
        {"url", u"/Url http://host/page", Kind::url, u"http://host/page"},
        {"other switch skipped", u"/x -y /profile P", Kind::profile, u"P"},
        {"other switch at the end", u"/other", Kind::none, u""},
        {"profile with nothing after it", u"/profile", Kind::profile, u""},
        {"first one wins", u"/url a:b /profile P", Kind::url, u"a:b"},
        {"none", u"plain words", Kind::none, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StartupSwitch s = ParseStartupSwitch(c.line);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.value, c.value);
    }
}

TEST(StartupSwitchesTest, LongAddressIsCut) {
    const std::u16string address = u"http:" + std::u16string(5000, u'a');
    const StartupSwitch s = ParseStartupSwitch(u"/url " + address);
    // 5 + 5000 = 5005 characters go in and 2047 are kept.
    EXPECT_EQ(s.value.size(), 2047u);
}

TEST(StartupSwitchesTest, UrlMustStartWithALetterAndHoldAColon) {
    EXPECT_TRUE(IsStartupUrl(u"http://host"));
    EXPECT_TRUE(IsStartupUrl(u"Z:x"));
    // Fails on its first character although it holds a colon; the next one starts with a letter
    // but has no colon.
    EXPECT_FALSE(IsStartupUrl(u"1http://host"));
    EXPECT_FALSE(IsStartupUrl(u"hostonly"));
    EXPECT_FALSE(IsStartupUrl(u""));
}

TEST(StartupSwitchesTest, ArgumentsWithSpacesAreQuoted) {
    char a0[] = "kelvara", a1[] = "/profile", a2[] = "My Host", a3[] = "-x";
    char* argv[] = {a0, a1, a2, a3};
    // The program name in argv[0] is left out, and only the argument holding a space gets
    // quotation marks, so the parser reads it back as one value.
    const std::u16string line = JoinCommandLine(4, argv);
    EXPECT_EQ(line, u"/profile \"My Host\" -x");
    EXPECT_EQ(ParseStartupSwitch(line).value, u"My Host");
}

}  // namespace
