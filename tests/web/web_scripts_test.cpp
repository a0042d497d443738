// Scripts started by name through the web layer, over a fake script port
// that records the starts: the boxes for unknown and screen-update scripts,
// the page's limit to scripts marked to be called from outside, the request
// queue the idle loop empties and its start at once while it is closed.
#include "web/web_connection.h"
#include "web/web_features.h"

#include "platform/message_box.h"
#include "session/script_port.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The object behind the opaque script pointers that the port hands out. Its two flags decide which
// starts RunWebScript refuses.
struct FakeScript {
    std::string name;
    bool screen_update = false;
    bool from_outside = false;
};
// OnScreen is also marked for outside calls, so its refusal can only come from the screen-update
// flag. Plain has neither flag and separates page requests from the program's own.
FakeScript report{"Report", false, true}, screen{"OnScreen", true, true}, plain{"Plain", false, false};
std::vector<std::string> starts;
std::vector<std::string> boxes;

// Valid only for pointers that came from the fake Find_script_by_name.
const FakeScript* as_script(const void* s) { return static_cast<const FakeScript*>(s); }

class WebScripts : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Scripts();
        // Starts from a copy of the bound port, so functions not replaced below keep their
        // binding.
        ScriptPort p = saved_;
        p.Find_script_by_name = [](const char* text) -> const void* {
            std::string name(text);
            // Cuts the arguments off: "Report(x=1)" gives "Report". Without a bracket find returns
            // npos and substr keeps the whole text.
            name = name.substr(0, name.find('('));
            for (FakeScript* s : {&report, &screen, &plain})
                if (s->name == name) return s;
            return nullptr;
        };
        p.Script_name = [](const void* s) { return as_script(s)->name; };
        p.Script_has_screen_activation = [](const void* s) { return as_script(s)->screen_update; };
        p.Script_callable_from_outside = [](const void* s) { return as_script(s)->from_outside; };
        // The two start functions record different words, "any" and "web", so a test can see which
        // one was used. Missing arguments are written as "null" to tell them from an empty list.
        p.Activate_script = [](const void* s, const char* arguments, int session, bool) {
            starts.push_back("any " + as_script(s)->name + " [" + (arguments ? arguments : "null") + "] " +
                             std::to_string(session));
        };
        p.Activate_script_from_web = [](const void* s, const char* arguments, int session, bool) {
            starts.push_back("web " + as_script(s)->name + " [" + (arguments ? arguments : "null") + "] " +
                             std::to_string(session));
        };
        Bind_script_port(p);
        // Answers each box at once with IDOK and keeps its caption and text for comparison.
        SetMessageBoxHandler([](const PlatformMessageBox& box) {
            boxes.push_back(std::string(box.caption.begin(), box.caption.end()) + ": " +
                            std::string(box.text.begin(), box.text.end()));
            return IDOK;
        });
        starts.clear();
        boxes.clear();
        // Leaves the web layer closed, so scripts start at once unless a test calls
        // WebConnectionInitialize.
        ResetWebConnections();
    }
    void TearDown() override {
        SetMessageBoxHandler({});
        Bind_script_port(saved_);
        ResetWebConnections();
    }
    ScriptPort saved_{};
};

TEST_F(WebScripts, StartsAtOnceWithoutTheQueue) {
    std::string name;
    // The request is percent-decoded before it is split: it becomes "Report(x=1)", with the name
    // "Report" and the arguments "x=1".
    EXPECT_TRUE(RunWebScript(1, "Report%28x%3D1%29", &name, WebScriptSource::page));
    EXPECT_EQ(name, "Report");
    EXPECT_TRUE(RunWebScript(0, "Report", nullptr, WebScriptSource::page));
    EXPECT_EQ(starts, (std::vector<std::string>{"web Report [x=1] 1", "web Report [null] 0"}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WebScripts, RefusalsShowTheirBox) {
    std::string name = "untouched";
    EXPECT_FALSE(RunWebScript(0, "Missing%28a%29", &name, WebScriptSource::page));
    EXPECT_FALSE(RunWebScript(0, "OnScreen(x=1)", &name, WebScriptSource::program));
    EXPECT_EQ(boxes, (std::vector<std::string>{"Script Error: The script \"Missing(a)\" is not available.",
                                               "Script Error: Executing the script \"OnScreen\" is not allowed."}));
    // The name is written only when the script is accepted; a refusal leaves the caller's string
    // alone.
    EXPECT_EQ(name, "untouched");
    EXPECT_TRUE(starts.empty());
}

TEST_F(WebScripts, PageStartsOnlyScriptsMarkedForOutsideCalls) {
    EXPECT_FALSE(RunWebScript(0, "Plain(x=1)", nullptr, WebScriptSource::page));
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(boxes.empty());  // logged, no box
    // The program's own action strings start any script.
    std::string name;
    EXPECT_TRUE(RunWebScript(2, "Plain(x=1)", &name, WebScriptSource::program));
    EXPECT_EQ(name, "Plain");
    EXPECT_EQ(starts, (std::vector<std::string>{"any Plain [x=1] 2"}));
}

TEST_F(WebScripts, QueuedUntilTheIdleLoopWhileTheLayerRuns) {
    WebConnectionInitialize();
    // Null asks whether any request is waiting; a name asks for that script only.
    EXPECT_FALSE(IsWebScriptRequestQueued(nullptr));
    EXPECT_TRUE(RunWebScript(0, "Report(a=1)", nullptr, WebScriptSource::page));
    EXPECT_TRUE(RunWebScript(1, "Plain(b=2)", nullptr, WebScriptSource::program));
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(IsWebScriptRequestQueued(nullptr));
    EXPECT_TRUE(IsWebScriptRequestQueued("Report"));
    EXPECT_FALSE(IsWebScriptRequestQueued("OnScreen"));

    // The result is 1 while another request still waits and 0 once the queue is empty.
    EXPECT_EQ(ProcessWebIdle(), 1);  // one a pass, one more waiting
    EXPECT_EQ(starts, (std::vector<std::string>{"web Report [a=1] 0"}));
    EXPECT_FALSE(IsWebScriptRequestQueued("Report"));
    EXPECT_EQ(ProcessWebIdle(), 0);
    EXPECT_EQ(starts, (std::vector<std::string>{"web Report [a=1] 0", "any Plain [b=2] 1"}));

    // After shutdown of the layer a request starts at once.
    RestoreBrowserRegistry();
    EXPECT_TRUE(RunWebScript(3, "Report(c=3)", nullptr, WebScriptSource::page));
    EXPECT_EQ(starts.back(), "web Report [c=3] 3");
}

TEST_F(WebScripts, QueuedFromAnotherThread) {
    WebConnectionInitialize();
    // The worker only queues requests; the starts are recorded by this thread in
    // RunNextWebScriptRequest, so the starts vector needs no lock.
    std::thread page([] {
        for (int i = 0; i < 20; ++i) RunWebScript(0, ("Report(n=" + std::to_string(i) + ")").c_str(), nullptr,
                                                  WebScriptSource::page);
    });
    std::size_t started = 0;
    while (started < 20) {
        // False means the queue was empty at that moment, which is normal while the worker is
        // still adding, so the loop simply tries again.
        if (RunNextWebScriptRequest()) ++started;
    }
    // Joined before the fatal check below, because leaving the test with a joinable thread would
    // end the program.
    page.join();
    ASSERT_EQ(starts.size(), 20u);
    // Requests from one thread must start in the order they were made, none lost or doubled.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(starts[i], "web Report [n=" + std::to_string(i) + "] 0");
}

}  // namespace
