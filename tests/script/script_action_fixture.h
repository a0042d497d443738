/*
 * Runs single script actions against a real interpreter instance while a fake host records their
 * effects and supplies the screen they read. SetUp binds the fake, then starts a script that only
 * returns, so that its instance can serve as the frame for actions run through Exec. Exec hands
 * back the return code, the result and the log text that one call added. The fake is a single
 * shared object, and installing it clears what the previous test left there.
 */
#pragma once
// A fixture for the action families of the terminal, device, speech and
// prompt actions: one instance in slot 0 of session 0 with a log in memory,
// actions executed directly through the interpreter's frame, and fakes of
// the script-host port that record what the actions did.

#include "script_engine_support.h"
#include "session/screen_port.h"
#include "session/script_host_port.h"

#include <string>
#include <vector>

namespace script_test {

// The code starts at -1, so an outcome that was never filled in does not look like code 0.
struct Outcome {
    int code = -1;
    EvaluatedValue result;
    std::string log;
};

// What the fakes saw, and the screen they show.
struct HostFake {
    // One shared object, because the port's lambdas capture nothing and need a fixed place to
    // reach.
    static HostFake& get() {
        static HostFake f;
        return f;
    }
    std::vector<std::pair<WORD, BYTE>> keys;
    std::vector<std::pair<int, int>> cursor_moves;
    // Rows may be missing or shorter than the screen is wide; reading them gives fewer characters,
    // with no padding.
    std::vector<std::u16string> screen;  // rows of the screen
    int rows = 24;
    int columns = 80;
    int visible_columns = 80;
    BYTE cursor_row = 0;
    BYTE cursor_column = 0;
    std::vector<std::vector<std::u16string>> overlays;  // six lines each ("" for none)

    void Install() {
        *this = HostFake{};
        // Starts from a copy of the current port, so entries not replaced below keep their binding
        // when the copy is bound.
        ScriptHostPort p = Script_host();
        p.PutKey = [](WORD key, BYTE type) {
            get().keys.emplace_back(key, type);
            return true;
        };
        p.Move_host_cursor = [](int row, int column) { get().cursor_moves.emplace_back(row, column); };
        p.GetScreenCursor = [](BYTE* row, BYTE* column) {
            *row = get().cursor_row;
            *column = get().cursor_column;
        };
        // Copies columns first to last, both inclusive, and returns the count without the
        // terminator. With a row of 10 characters, first 8 and last 20 give 2. A bad row or range
        // gives 0 and an empty string.
        p.GetScreenRowText = [](int row, int first, int last, char16_t* buffer, int length) {
            buffer[0] = 0;
            const HostFake& f = get();
            if (row < 0 || row >= static_cast<int>(f.screen.size()) || first < 0 || last < first) return 0;
            const std::u16string& text = f.screen[static_cast<std::size_t>(row)];
            int n = 0;
            // Stopping at length - 1 keeps room for the terminating zero.
            for (int c = first; c <= last && c < static_cast<int>(text.size()) && n < length - 1; ++c) buffer[n++] = text[c];
            buffer[n] = 0;
            return n;
        };
        p.Display_overlay_lines_w = [](const char16_t* l1, const char16_t* l2, const char16_t* l3, const char16_t* l4,
                                       const char16_t* l5, const char16_t* l6) {
            std::vector<std::u16string> lines;
            for (const char16_t* l : {l1, l2, l3, l4, l5, l6}) lines.emplace_back(l ? l : u"");
            get().overlays.push_back(lines);
            return true;
        };
        Bind_script_host_port(p);
        Screen().GetSessionRows = [](int) { return static_cast<BYTE>(get().rows); };
        Screen().GetSessionColumns = [](int) { return static_cast<BYTE>(get().columns); };
        // Each output may be null and is then skipped. The view starts at the origin and shows all
        // rows.
        Screen().GetScreenView = [](BYTE* origin_column, BYTE* origin_row, BYTE* visible_columns, BYTE* visible_rows) {
            if (origin_column) *origin_column = 0;
            if (origin_row) *origin_row = 0;
            if (visible_columns) *visible_columns = static_cast<BYTE>(get().visible_columns);
            if (visible_rows) *visible_rows = static_cast<BYTE>(get().rows);
        };
    }
};

class ActionTest : public ScriptEngineTest {
protected:
    void SetUp() override {
        ScriptEngineTest::SetUp();
        HostFake::get().Install();
        script_ = New_listed_script("Actions");
        text_ = Add_variable(script_, 1, "Text");
        flag_ = Add_variable(script_, 3, "Flag");
        Append(script_, Act(T_RETURN));
        slot_ = Start_script_in_slot(script_, 0, false);
        // A failed ASSERT in SetUp keeps the test body from running, which matters because
        // instance() uses the slot as an index.
        ASSERT_EQ(slot_, 0);
        instance()->log_file = std::tmpfile();
    }
    // Frees the actions before the base fixture tears down the engine.
    void TearDown() override {
        for (ScriptAction* a : owned_) Free_script_action(a, 1);
        owned_.clear();
        ScriptEngineTest::TearDown();
    }
    ScriptInstance* instance() { return Script_instance_table[0].instances[slot_]; }

    // Executes `a` (kept until the test ends, so it can run again).
    Outcome Exec(ScriptAction* a) {
        // An action may be run repeatedly but is listed once, so TearDown frees it once.
        if (std::find(owned_.begin(), owned_.end(), a) == owned_.end()) owned_.push_back(a);
        Outcome o;
        ScriptAction* next = nullptr;
        // The log keeps growing over the test; its earlier length is used to cut out what this
        // call wrote.
        const std::string before = Read_log(instance()->log_file);
        o.code = Execute_script_actions(instance(), a, &next, &o.result, 0, slot_, 0);
        o.log = Read_log(instance()->log_file).substr(before.size());
        return o;
    }
    // Reads the running instance's value, found through the script's variable definition.
    std::string Text_value() {
        return Get_instance_string_value(Find_instance_string_variable(instance(), text_));
    }
    bool Flag_value() { return Get_instance_boolean_value(Find_instance_boolean_variable(instance(), flag_)) != 0; }

    ScriptRecord* script_ = nullptr;
    ScriptVariable* text_ = nullptr;
    ScriptVariable* flag_ = nullptr;
    int slot_ = -1;
    std::vector<ScriptAction*> owned_;
};

}  // namespace script_test
