#pragma once
// A small script builder and fixture for the interpreter's tests: scripts go
// into the engine's script list (the store frees them), actions are written
// as Act(type, {values...}, assigned), and the fixture runs the engine with
// a fake clock, a connected session 0 on the screen and the boxes answered
// by a recording presenter.

#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "script/script_engine.h"
#include "script/script_store.h"
#include "script_builders.h"
#include "session/host_link_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace script_test {

// One argument value as written in a test.
struct V {
    enum Kind { text, number, boolean, variable, action, none } kind = none;
    std::string s;
    std::int32_t n = 0;
    bool b = false;
    ScriptVariable* var = nullptr;
    ScriptAction* act = nullptr;
    std::uint32_t bits = 0;
};
inline V S(std::string s) { V v; v.kind = V::text; v.s = std::move(s); return v; }
inline V N(std::int32_t n) { V v; v.kind = V::number; v.n = n; return v; }
inline V B(bool b) { V v; v.kind = V::boolean; v.b = b; return v; }
inline V Var(ScriptVariable* x) { V v; v.kind = V::variable; v.var = x; return v; }
inline V Nested(ScriptAction* a, std::uint32_t data_bits) { V v; v.kind = V::action; v.act = a; v.bits = data_bits; return v; }
inline V None() { return V{}; }

inline void Apply_value(ScriptValue& target, const V& v) {
    switch (v.kind) {
        case V::text: Set_text(target, v.s); break;
        case V::number: Set_number(target, v.n); break;
        case V::boolean: Set_boolean(target, v.b); break;
        case V::variable: Set_variable(target, v.var); break;
        case V::action: Set_action(target, v.act, v.bits); break;
        case V::none: break;
    }
}

inline ScriptAction* Act(std::uint32_t type, std::initializer_list<V> values = {}, ScriptVariable* assigned = nullptr) {
    ScriptAction* a = New_action(type);
    int i = 0;
    for (const V& v : values) Apply_value(a->values[i++], v);
    a->assigned = assigned;
    return a;
}

inline void Append(ScriptRecord* s, ScriptAction* a) { append_node(&s->actions, a); }

// Action types used by the tests.
enum : std::uint32_t {
    T_COMMENT = 1, T_GOTO = 2, T_LABEL = 3, T_RETURN = 4, T_ABORT = 5, T_ABORT_ALL = 6, T_DISCONNECT = 7,
    T_IF = 9, T_IF_NOT = 10, T_ELSE = 11, T_END_IF = 12, T_WHILE = 13, T_WHILE_NOT = 14, T_END_WHILE = 15,
    T_CONTINUE = 16, T_BREAK = 17, T_WAIT_SCREEN = 26, T_DELAY = 27, T_LOGGING_ON = 28, T_LOGGING_OFF = 29,
    T_CALL = 30, T_BOOLEAN_SET = 35, T_NUMBER_LESS = 48, T_STRING_SET = 65, T_STRING_COMBINE = 66,
    T_NUMBER_SET = 99, T_NUMBER_PLUS = 100, T_NUMBER_DIVIDE = 103, T_WAIT_TIMEOUT = 158, T_CANCEL_OTHERS = 165,
    T_SWITCH = 176, T_CASE = 177, T_DEFAULT = 178, T_END_SWITCH = 179,
};

// Boxes shown by the engine, answered when the test says so.
struct BoxLog {
    static std::vector<std::string>& texts() {
        static std::vector<std::string> v;
        return v;
    }
    // The last box shown, for a test that knows it is still open.
    static PendingPromptRecord*& last() {
        static PendingPromptRecord* r = nullptr;
        return r;
    }
    static int& closed() {
        static int n = 0;
        return n;
    }
    static void Install() {
        texts().clear();
        last() = nullptr;
        closed() = 0;
        Bind_script_boxes({[](PendingPromptRecord* r) {
                               texts().push_back(Utf16ToUtf8(r->text));
                               last() = r;
                               return true;
                           },
                           [](PendingPromptRecord* r) {
                               ++closed();
                               r->answer = IDCANCEL;
                               r->done = true;
                           }});
    }
    // Answers the first box still open (the engine frees answered records
    // itself, so only the slots' records are looked at).
    static bool Answer(int answer) {
        for (ScriptSessionState& state : Script_instance_table) {
            for (PendingPromptRecord* r : state.message_box) {
                if (r && !r->done) {
                    r->answer = answer;
                    r->done = true;
                    return true;
                }
            }
        }
        return false;
    }
};

struct SentMessages {
    struct Message {
        DWORD type;
        int session;
        std::vector<std::uint8_t> body;
    };
    static std::vector<Message>& all() {
        static std::vector<Message> v;
        return v;
    }
};

class ScriptEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        Reset_script_store();
        Reset_ports();
        Current_session = 0;
        Session_count = 4;
        BoxLog::Install();
        SentMessages::all().clear();
        Host_link().SM_send_message = [](DWORD type, int session, const void* body, int length) {
            const auto* b = static_cast<const std::uint8_t*>(body);
            SentMessages::all().push_back({type, session, std::vector<std::uint8_t>(b, b + length)});
            return length;
        };
        Host_link().Close_telnet_session = [](int session, int, int) { closed_sessions().push_back(session); };
        closed_sessions().clear();
        Scripts_on_connect(0);
    }
    void TearDown() override {
        Reset_script_store();
        Bind_script_boxes({nullptr, nullptr});
        Reset_ports();
    }
    static std::vector<int>& closed_sessions() {
        static std::vector<int> v;
        return v;
    }

    ScriptRecord* New_listed_script(const char* name) {
        ScriptRecord* s = Make_script(name).release();
        Append_script_to_list(s);
        return s;
    }

    // One pass of the loop 50 ms after the last.
    void Pass() {
        clock_.clock.Advance(50);
        Run_scripts(0);
    }

    ScopedFakeClock clock_;
};

// A log file in memory: the text written so far.
inline std::string Read_log(std::FILE* f) {
    std::fflush(f);
    const long size = std::ftell(f);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    std::rewind(f);
    if (size > 0) out.resize(std::fread(out.data(), 1, out.size(), f));
    std::fseek(f, 0, SEEK_END);
    return out;
}

}  // namespace script_test
