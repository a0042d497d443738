// The script port's entries for the screen reformatter against the real
// engine: scripts found and started by name, why one may not start now, key
// names by terminal type, and an action string starting a script.
#include "reformatter/action_strings.h"
#include "reformatter/reformatter_ports.h"
#include "script/script_capture.h"
#include "script/script_ports.h"
#include "script_engine_support.h"
#include "web/web_features.h"
#include "session/script_port.h"
#include "session/web_port.h"

#include <gtest/gtest.h>

using namespace script_test;

namespace {

// Session 0 is set up as a 5250 session and the real ports are bound, so calls through Scripts()
// reach the engine. The terminal type entry is shared by the whole process, so it is saved first
// and put back at the end.
class ScriptEntriesTest : public ScriptEngineTest {
protected:
    SessionRecord record{};
    int (*terminal_type)(int) = nullptr;
    void SetUp() override {
        terminal_type = Capture_services().Terminal_type;
        ScriptEngineTest::SetUp();
        record.index = 0;
        record.emulation_type = EMULATION_5250;
        Session_table[0] = &record;
        Bind_script_ports();
        Bind_reformatter_ports();
        // Action strings start scripts through the web layer's script links;
        // its queue is not open here, so they start at once.
        Web().RunWebScript = [](int session, const char* link, std::string* name) {
            return RunWebScript(session, link, name, WebScriptSource::program);
        };
    }
    void TearDown() override {
        // The table points at a member of this fixture, which is about to be destroyed.
        Session_table[0] = nullptr;
        Script_editor_open = false;
        Capture_services().Terminal_type = terminal_type;
        ScriptEngineTest::TearDown();
    }
};

TEST_F(ScriptEntriesTest, ScansAndSpeechStartScriptsThatPagesMayNot) {
    ScriptRecord* plain = New_listed_script("Plain");
    ASSERT_FALSE(plain->from_other_script);
    Activate_script_from_web(plain, nullptr, 0, false);
    EXPECT_FALSE(Script_running_on_session(plain, 0)) << "a page starts only scripts meant to be called";
    // The name is found without regard to case, with or without the "action:" prefix. The lookup
    // further down also skips a leading space and the argument list in parentheses.
    EXPECT_TRUE(Perform_action_string(0, u"action:script:plain", 1));
    EXPECT_TRUE(Script_running_on_session(plain, 0));
    EXPECT_TRUE(Scripts().Script_running_on_session(0, Scripts().Find_script_by_name(" Plain(x=1)")));

    ScriptRecord* triggered = New_listed_script("OnScreen");
    // A script tied to a screen update is refused even to an action string, though a plain one is
    // not.
    triggered->screen_update = 1;
    EXPECT_FALSE(Perform_action_string(0, u"script:OnScreen", 0));
    EXPECT_FALSE(Script_running_on_session(triggered, 0));
}

TEST_F(ScriptEntriesTest, ParametersAndStartRefusals) {
    ScriptRecord* script = New_listed_script("Label");
    Add_parameter(script, '"', "count");
    Add_parameter(script, '!', "tag");
    Add_parameter(script, '$', "ok");
    // The handle is the script record itself, passed as an untyped pointer, which is why a record
    // can be handed to the port directly further down.
    const void* handle = Scripts().Find_script_by_name("label");
    ASSERT_EQ(handle, script);
    const std::vector<ScriptParameterInfo> parameters = Scripts().Script_parameters(handle);
    ASSERT_EQ(parameters.size(), 3u);
    EXPECT_EQ(parameters[0].type, ScriptParameterInfo::integer);
    EXPECT_EQ(parameters[1].type, ScriptParameterInfo::text);
    EXPECT_EQ(parameters[2].type, ScriptParameterInfo::boolean);
    EXPECT_EQ(parameters[1].name, "tag");

    // A passing refusal may end by itself, as when the editor closes or a slot becomes free. A
    // lasting one comes from the session: not connected, or a script bound to another host.
    EXPECT_EQ(Scripts().Script_start_refusal(handle, 0), ScriptStartRefusal::none);
    EXPECT_EQ(Scripts().Script_start_refusal(handle, 1), ScriptStartRefusal::lasting) << "session 1 is not connected";
    Script_editor_open = true;
    EXPECT_EQ(Scripts().Script_start_refusal(handle, 0), ScriptStartRefusal::passing);
    Script_editor_open = false;
    for (int i = 0; i < SCRIPT_SLOTS; ++i) Scripts().Activate_script(handle, nullptr, 0, false);
    EXPECT_EQ(Scripts().Script_start_refusal(handle, 0), ScriptStartRefusal::passing) << "every slot is taken";

    ScriptRecord* elsewhere = New_listed_script("Elsewhere");
    Add_host_profile(elsewhere, "Another host");
    EXPECT_EQ(Scripts().Script_start_refusal(elsewhere, 0), ScriptStartRefusal::lasting);
}

TEST_F(ScriptEntriesTest, KeyNamesComeFromTheSessionsTerminalType) {
    Capture_services().Terminal_type = [](int) { return 7; };  // the 5250 keys
    EXPECT_EQ(Scripts().Key_code_by_name(0, "enter/send"), 0x0A);
    EXPECT_EQ(Scripts().Key_code_by_name(0, "No such key"), 0);
    // Terminal_type still returns 7 here, yet "Enter" gives 0x0D, so without an emulation the
    // terminal type is not what decides.
    record.emulation_type = EMULATION_NONE;  // no emulation: the default keys
    EXPECT_EQ(Scripts().Key_code_by_name(0, "Enter"), 0x0D);
}

}  // namespace
