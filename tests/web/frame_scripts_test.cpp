// The script calls a frame keeps until its document is ready, their
// retries when the frame's document is out of reach, and the language a
// script text names.
#include "web/browser/frame_scripts.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameScripts, LanguageOfAText) {
    struct Row {
        std::u16string text;
        const char* language;
        std::u16string code;
    };
    // A language prefix is returned as it was spelled and removed from the code. Without one the
    // language is "Javascript" and the text stays whole. A colon alone makes no prefix: the one in
    // {x: 2} and the one after "my script", which holds a blank, are left in the code.
    const Row rows[] = {
        {u"vbscript:MsgBox 1", "vbscript", u"MsgBox 1"},
        {u"javascript:go('13')", "javascript", u"go('13')"},
        {u"go('13')", "Javascript", u"go('13')"},
        {u"a = 1; b = {x: 2}", "Javascript", u"a = 1; b = {x: 2}"},
        {u"my script:x", "Javascript", u"my script:x"},
        {u"JScript:x()", "JScript", u"x()"},
    };
    for (const Row& r : rows) {
        const ScriptText t = SplitScriptLanguage(r.text);
        EXPECT_EQ(t.language, r.language);
        EXPECT_EQ(t.code, r.code);
    }
}

TEST(FrameScripts, CallsWaitForTheirStateAndRunOnce) {
    FrameScriptQueue q;
    // Queued twice on purpose: the equal call must run only once.
    q.Queue(u"a()", false);
    q.Queue(u"a()", false);
    q.Queue(u"loaded()", true);
    std::vector<std::u16string> ran;
    auto run = [&](const std::u16string& t, bool) {
        ran.push_back(t);
        return ScriptResult::Done;
    };
    // The second argument of Queue picks the state a call waits for: false the first flag of Run,
    // true the second. With both flags false nothing runs and the calls stay queued.
    q.Run(false, false, run, {});
    EXPECT_TRUE(ran.empty());
    q.Run(true, false, run, {});
    EXPECT_EQ(ran, (std::vector<std::u16string>{u"a()"}));
    EXPECT_FALSE(q.Empty());
    // a() was removed when it ran, so this round adds only loaded().
    q.Run(true, true, run, {});
    EXPECT_EQ(ran, (std::vector<std::u16string>{u"a()", u"loaded()"}));
    EXPECT_TRUE(q.Empty());
}

TEST(FrameScripts, DeniedCallsGetThreeAttemptsThenGoSilently) {
    FrameScriptQueue q;
    q.Queue(u"x()", false);
    int runs = 0;
    int reports = 0;
    auto denied = [&](const std::u16string&, bool) {
        ++runs;
        return ScriptResult::AccessDenied;
    };
    auto report = [&](const std::u16string&, int) { ++reports; };
    q.Run(true, false, denied, report);
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(q.CompleteQueue().size(), 1u);
    // A denied call is kept in the complete queue with its attempt count, although it was queued
    // with false.
    EXPECT_EQ(q.CompleteQueue().front().attempts, 1);
    q.Run(true, true, denied, report);
    // This one Run makes both remaining attempts, taking the count from 1 to 3, and then drops the
    // call without a report.
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(reports, 0);
}

TEST(FrameScripts, AFailureIsReportedOnceAndStopsTheRound) {
    FrameScriptQueue q;
    q.Queue(u"bad()", false);
    q.Queue(u"good()", false);
    q.Queue(u"later()", true);
    std::vector<std::u16string> ran;
    std::vector<std::pair<std::u16string, int>> reports;
    auto run = [&](const std::u16string& t, bool) {
        ran.push_back(t);
        return t == u"bad()" ? ScriptResult::Failed : ScriptResult::Done;
    };
    q.Run(true, true, run, [&](const std::u16string& t, int n) { reports.push_back({t, n}); });
    // Both flags are set, so good() and later() were ready too, but the failure ends the round
    // before them.
    EXPECT_EQ(ran, (std::vector<std::u16string>{u"bad()"}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, u"bad()");
    EXPECT_EQ(reports[0].second, 1);
    q.Run(true, true, run, [&](const std::u16string& t, int n) { reports.push_back({t, n}); });
    // A failed call is not tried again, unlike a denied one. The next round takes up the calls
    // left behind, in their order.
    EXPECT_EQ(ran, (std::vector<std::u16string>{u"bad()", u"good()", u"later()"}));
    EXPECT_TRUE(q.Empty());
}

}  // namespace
