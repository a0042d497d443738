// The run loop and the triggers with the fake clock: the per-pass budget,
// sessions off the screen, cancels, waits, Disconnect, the argument text of
// an activation, the slot report and the Script Manager's snapshot.

#include "script_engine_support.h"

#include "platform/deadlines.h"
#include "script/script_authoring_services.h"
#include "script/script_ports.h"
#include "session/device_port.h"
#include "session/host_link_record.h"
#include "session/script_port.h"
#include "session/screen_port.h"

using namespace script_test;

namespace {

// The tests start scripts in slots and then call Pass, which runs the loop once and moves the fake
// clock on by 50 ms. Starting, cancelling and disconnecting mostly take full effect only in the
// next Pass.
class RunLoop : public ScriptEngineTest {
protected:
    // A script that adds one to N forever (its only action, so the last
    // action continues at the first).
    ScriptRecord* Counter(const char* name) {
        ScriptRecord* s = New_listed_script(name);
        // Overwritten by each call, so Count works only for the script made last. A test that
        // counts makes just one counter or keeps its own variable.
        n_ = Add_variable(s, 2, "N");
        Append(s, Act(T_NUMBER_PLUS, {Var(n_), N(1)}, n_));
        return s;
    }
    // Reads the instance's own copy of the variable, not the one in the script. The slot must hold
    // a running instance, because the pointer is not checked.
    std::int32_t Count(int session, int slot) {
        return Find_instance_number_variable(Script_instance_table[session].instances[slot], n_)->value;
    }
    ScriptVariable* n_ = nullptr;
};

// The script has a single action, so each action adds one and N is the number of actions run. The
// budget of 100 per pass is what keeps such a loop from holding up the whole program.
TEST_F(RunLoop, ALoopThatNeverWaitsRunsAHundredActionsPerPass) {
    const int slot = Start_script_in_slot(Counter("Loop"), 0, false);
    Pass();
    EXPECT_EQ(Count(0, slot), 100);
    Pass();
    EXPECT_EQ(Count(0, slot), 200) << "after the last action it continues at the first";
}

TEST_F(RunLoop, OffTheScreenNoProgressButACancelStillEnds) {
    // Session 1 has to be connected before a script can start there. Session 0 remains the one on
    // the screen, so the first Pass must leave the count at 0.
    Scripts_on_connect(1);
    ScriptRecord* s = Counter("Loop");
    const int slot = Start_script_in_slot(s, 1, false);
    Pass();
    EXPECT_EQ(Count(1, slot), 0);
    Current_session = 1;
    Pass();
    EXPECT_EQ(Count(1, slot), 100);
    // Takes the session off the screen again before the cancel. Otherwise the test would not show
    // that a cancel is handled for hidden sessions, whose scripts otherwise stand still.
    Current_session = 0;
    Cancel_script_instance(1, slot);
    Pass();
    EXPECT_EQ(Script_instance_table[1].instances[slot], nullptr);
    EXPECT_EQ(Script_instance_table[1].scripts_active, 0);
}

TEST_F(RunLoop, CancelClosesAnOpenBoxAndFreesTheInstance) {
    ScriptRecord* s = New_listed_script("Divider");
    // Dividing 7 by 0 is the simplest way to an error box: the action reports it to the user, and
    // the slot then waits for the answer.
    Append(s, Act(T_NUMBER_DIVIDE, {N(7), N(0)}));
    const int slot = Start_script_in_slot(s, 0, false);
    Pass();
    ASSERT_EQ(BoxLog::texts().size(), 1u);
    ASSERT_NE(Script_instance_table[0].message_box[slot], nullptr);
    Pass();
    EXPECT_EQ(BoxLog::texts().size(), 1u) << "the slot waits for the box";
    Cancel_script_instance(0, slot);
    Pass();
    EXPECT_EQ(BoxLog::closed(), 1);
    EXPECT_EQ(Script_instance_table[0].message_box[slot], nullptr);
    EXPECT_EQ(Script_instance_table[0].instances[slot], nullptr);
}

// The disconnect itself leaves the instance in its slot; the pass after it frees the slot and
// brings the count of active scripts back to 0.
TEST_F(RunLoop, LostConnectionEndsTheInstances) {
    const int slot = Start_script_in_slot(Counter("Loop"), 0, false);
    Scripts_on_disconnect(0);
    Pass();
    EXPECT_EQ(Script_instance_table[0].instances[slot], nullptr);
    EXPECT_EQ(Script_instance_table[0].scripts_active, 0);
}

TEST_F(RunLoop, DelayEndsOnTime) {
    ScriptRecord* s = New_listed_script("Sleepy");
    ScriptVariable* done = Add_variable(s, 3, "Done");
    Append(s, Act(T_DELAY, {N(1000)}));
    Append(s, Act(T_BOOLEAN_SET, {B(true)}, done));
    // Keeps the script from starting over. After its last action a script continues at the first,
    // so without this wait it would go straight into the Delay again.
    Append(s, Act(T_WAIT_SCREEN));
    const int slot = Start_script_in_slot(s, 0, false);
    ScriptInstance* in = Script_instance_table[0].instances[slot];
    // Drops whatever earlier code noted, so that the 1000 read below can only come from this
    // Delay.
    Reset_deadlines();
    Pass();  // t=50: the Delay runs, wake-up at 1050
    EXPECT_EQ(Milliseconds_to_next_deadline(), 1000) << "the idle pacing knows when the Delay ends";
    Reset_deadlines();
    // Nineteen passes, at 100 up to 1000, each of which must leave the flag at 0. The next one
    // reaches 1050, exactly 1000 ms after the Delay began at 50.
    for (int t = 100; t < 1050; t += 50) {
        Pass();
        ASSERT_EQ(Find_instance_boolean_variable(in, done)->value, 0) << "woke early at " << t;
    }
    Pass();  // t=1050
    EXPECT_EQ(Find_instance_boolean_variable(in, done)->value, 1);
}

// Runs the same wait twice, once to its end and once cut short by a screen update. Done tells when
// the script went on, and Got holds the reason: TRUE for an update, FALSE for a timeout.
TEST_F(RunLoop, TimedWaitReportsTimeoutOrScreenUpdate) {
    for (bool update : {false, true}) {
        SCOPED_TRACE(update ? "screen updated" : "timed out");
        Reset_script_store();
        Scripts_on_connect(0);
        ScriptRecord* s = New_listed_script("Timed");
        ScriptVariable* got = Add_variable(s, 3, "Got");
        ScriptVariable* done = Add_variable(s, 3, "Done");
        Append(s, Act(T_WAIT_TIMEOUT, {N(1000)}, got));
        Append(s, Act(T_BOOLEAN_SET, {B(true)}, done));
        Append(s, Act(T_WAIT_SCREEN));
        const int slot = Start_script_in_slot(s, 0, false);
        ScriptInstance* in = Script_instance_table[0].instances[slot];
        // Gives the instance a log of its own that the test can read back. The test closes it as
        // well and then clears the pointer, so the engine is not left with a closed file.
        in->log_file = std::tmpfile();
        Pass();  // starts waiting until t=1050
        for (int i = 0; i < 5; ++i) Pass();
        EXPECT_EQ(Find_instance_boolean_variable(in, done)->value, 0);
        if (update) Scripts_on_screen_update(0);
        int passes = 0;
        // The limit of 40 passes turns a wait that never ends into a failure instead of a hang.
        while (!Find_instance_boolean_variable(in, done)->value && passes < 40) {
            Pass();
            ++passes;
        }
        EXPECT_EQ(Find_instance_boolean_variable(in, got)->value, update ? 1 : 0);
        // The first Pass is at 50 and five more lead to 300. The timeout at 1050 is then 750 ms
        // away, which is 15 passes of 50 ms. With an update, the very next pass resumes.
        EXPECT_EQ(passes, update ? 1 : 15) << "resumed at once, or at t=1050";
        // The wait is logged once however many passes it took.
        const std::string log = Read_log(in->log_file);
        std::size_t count = 0;
        for (std::size_t at = 0; (at = log.find("Action \"Wait_For_Screen_Update_With_Timeout\":", at)) != std::string::npos; ++at)
            ++count;
        EXPECT_EQ(count, 1u) << log;
        EXPECT_NE(log.find(update ? "Boolean Returned: TRUE" : "Boolean Returned: FALSE"), std::string::npos) << log;
        std::fclose(in->log_file);
        in->log_file = nullptr;
    }
}

// The engine finds the session in the global Telnet table, so the test puts its own record there
// and later reads the reason from it. The second script shows that a Disconnect ends every
// instance on the session, not just the one that asked, and within the same pass.
TEST_F(RunLoop, DisconnectClosesTheSessionWithItsReason) {
    TelnetSession* record = new TelnetSession();
    Telnet_sessions[0] = record;
    const int saved_count = Telnet_session_count;
    Telnet_session_count = 1;
    ScriptRecord* s = New_listed_script("Leaver");
    Append(s, Act(T_DISCONNECT));
    ScriptRecord* other = Counter("Other");
    Start_script_in_slot(s, 0, false);
    Start_script_in_slot(other, 0, false);
    Pass();
    EXPECT_EQ(closed_sessions(), std::vector<int>{0});
    EXPECT_STREQ(record->status_text, "Session disconnected by \"Leaver\" script.");
    EXPECT_EQ(Count_script_instances(0), 0);
    // The table and the count are put back before the record is deleted, so no entry points at
    // freed memory.
    Telnet_sessions[0] = nullptr;
    Telnet_session_count = saved_count;
    delete record;
}

// An activation can carry values for the script's variables as a list of name=value pairs. Names
// ignore case, spaces around a pair are skipped, and a comma inside quotes belongs to the value.
// Variables that are not named keep "" or 0.
TEST_F(RunLoop, ActivationArgumentTexts) {
    struct Case {
        const char* name;
        const char* text;
        const char* a;
        std::int32_t b;
        std::uint8_t c;
        const char* box;  // the error shown, or null
    };
    // Numbers keep their low 32 bits. 4294967298 is 2 to the power of 32 plus 2, which leaves 2,
    // and 0x1FFFFFFFF leaves 32 one bits, which is -1. A decimal number ends at the first other
    // character, so 12abc gives 12.
    const Case cases[] = {
        {"quoted text, hex and yes", "A = 'x, y' , B=0x1F, C=yes", "x, y", 31, 1, nullptr},
        {"double quotes and decimal", "a=\"q\",b=12abc,c=0", "q", 12, 0, nullptr},
        {"decimal overflow wraps", "B=4294967298", "", 2, 0, nullptr},
        {"hex overflow wraps", "B=0x1FFFFFFFF", "", -1, 0, nullptr},
        {"no value", "A", "", 0, 0, "The variable \"A\" for script \"Args\" has no value."},
        {"unknown variable", "Z=1", "", 0, 0, "The variable \"Z\" does not exist in script \"Args\"."},
        {"junk after a quoted value", "A='x' y", "", 0, 0,
         "The variable \"A\" for script \"Args\" has an invalid value format."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty store and empty queues, so its instance is always in slot
        // 0 and the boxes counted are its own.
        Reset_script_store();
        Scripts_on_connect(0);
        BoxLog::Install();
        ClearQueuedMessageBoxes();
        ScriptRecord* s = New_listed_script("Args");
        ScriptVariable* a = Add_variable(s, 1, "A");
        ScriptVariable* b = Add_variable(s, 2, "B");
        ScriptVariable* cv = Add_variable(s, 3, "C");
        Append(s, Act(T_RETURN));
        Activate_script(s, c.text, 0, false);
        ScriptInstance* in = Script_instance_table[0].instances[0];
        ASSERT_NE(in, nullptr);
        const auto boxes = QueuedMessageBoxes();
        // A faulty argument does not prevent the instance from being created. It is flagged for
        // cancelling at once, and since the flag is already set, no action runs with half-set
        // variables. The a, b and c columns are not used for these rows.
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(Utf16ToUtf8(boxes[0].text), c.box);
            EXPECT_EQ(Utf16ToUtf8(boxes[0].caption), "Scripting Error");
            EXPECT_EQ(Script_instance_table[0].cancel[0], 1) << "left for the run loop to cancel";
            continue;
        }
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(Find_instance_string_variable(in, a)->text, c.a);
        EXPECT_EQ(Find_instance_number_variable(in, b)->value, c.b);
        EXPECT_EQ(Find_instance_boolean_variable(in, cv)->value, c.c);
    }
    ClearQueuedMessageBoxes();
}

// The loop fills every slot with the same script, which is allowed, and succeeds without a
// message. Only the call for the unconnected session and the one after the loop are refused, so
// exactly two boxes are queued, in that order.
TEST_F(RunLoop, ActivationRefusals) {
    ScriptRecord* s = Counter("Busy");
    ClearQueuedMessageBoxes();
    Activate_script(s, nullptr, 2, false);  // session 2 is not connected
    for (int i = 0; i < SCRIPT_SLOTS; ++i) Activate_script(s, nullptr, 0, false);
    Activate_script(s, nullptr, 0, false);
    const auto boxes = QueuedMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(boxes[0].text), "Unable to activate the script \"Busy\".  The session is not connected.");
    EXPECT_EQ(Utf16ToUtf8(boxes[1].text), "Unable to activate the script \"Busy\".  Too many scripts are still running.");
    ClearQueuedMessageBoxes();
}

TEST_F(RunLoop, WebPagesStartOnlyScriptsMeantForOutsideCalls) {
    ScriptRecord* closed = Counter("Internal");
    ScriptRecord* open = Counter("Public");
    open->from_other_script = 1;
    Activate_script_from_web(closed, nullptr, 0, false);
    EXPECT_EQ(Count_script_instances(0), 0);
    Activate_script_from_web(open, nullptr, 0, false);
    EXPECT_EQ(Count_script_instances(0), 1);
    Activate_script(closed, nullptr, 0, false);  // the reformatter and the debugger start any script
    EXPECT_EQ(Count_script_instances(0), 2);
}

// The count grows by one for each kind of trigger, and a repeated connect or screen update adds
// nothing while its script still runs. The triggers start scripts at once, without a Pass.
TEST_F(RunLoop, TriggersStartOnceAndByName) {
    ScriptRecord* on_connect = Counter("OnConnect");
    on_connect->connection = 1;
    ScriptRecord* on_screen = Counter("OnScreen");
    on_screen->screen_update = 1;
    ScriptRecord* on_key = Counter("OnKey");
    // Both the key and the modifier must match. The same key with modifier 0 returns false, so the
    // key stays free for its usual use.
    on_key->on_key_key = 0x70;
    on_key->on_key_modifier = 0x11;
    Scripts_on_connect(0);
    Scripts_on_connect(0);
    EXPECT_EQ(Count_script_instances(0), 1) << "a connection script already running is not started again";
    Scripts_on_screen_update(0);
    Scripts_on_screen_update(0);
    EXPECT_EQ(Count_script_instances(0), 2);
    EXPECT_FALSE(Scripts_on_key(0, 0x70, 0));
    EXPECT_TRUE(Scripts_on_key(0, 0x70, 0x11));
    EXPECT_EQ(Count_script_instances(0), 3);
    // Leading spaces, case and an argument list in parentheses do not count in a lookup. An
    // unknown name gives null.
    EXPECT_EQ(Find_script_by_name("  onkey (x=1)"), on_key);
    EXPECT_EQ(Find_script_by_name("OnScreen"), on_screen);
    EXPECT_EQ(Find_script_by_name("missing"), nullptr);
}

TEST_F(RunLoop, APressedScriptButtonCountsAsAScreenChange) {
    static void (*press)(int, void*) = nullptr;
    static int id = 0;
    press = nullptr;
    Screen().CreateScreenButton = [](int, BYTE, BYTE, const char*, int, int, int, void (*callback)(int, void*),
                                     void*) {
        press = callback;
        return id = 43001;
    };
    // Maker makes the button and then waits for the screen, as does Waiter,
    // which counts the waits that ended.
    ScriptRecord* maker = New_listed_script("Maker");
    ScriptVariable* pressed = Add_variable(maker, 3, "P");
    Append(maker, Act(31, {S("Go"), N(1), N(1), N(0), Var(pressed)}));
    // The label and the jump keep Maker at its wait. Without them it would return to its first
    // action after each screen change and create the button again.
    Append(maker, Act(T_LABEL, {S("w")}));
    Append(maker, Act(T_WAIT_SCREEN));
    Append(maker, Act(T_GOTO, {S("w")}));
    ScriptRecord* waiter = New_listed_script("Waiter");
    ScriptVariable* n = Add_variable(waiter, 2, "N");
    // These two actions repeat, so N is the number of waits that have ended. It must stay at 0
    // until the press.
    Append(waiter, Act(T_WAIT_SCREEN));
    Append(waiter, Act(T_NUMBER_PLUS, {Var(n), N(1)}, n));
    ScriptRecord* on_screen = Counter("OnScreen");
    on_screen->screen_update = 1;
    const int maker_slot = Start_script_in_slot(maker, 0, false);
    const int waiter_slot = Start_script_in_slot(waiter, 0, false);
    Pass();
    Pass();
    ASSERT_NE(press, nullptr);
    ScriptInstance* w = Script_instance_table[0].instances[waiter_slot];
    EXPECT_EQ(Find_instance_number_variable(w, n)->value, 0);
    EXPECT_EQ(Count_script_instances(0), 2);

    // Acts at once: the variable is set and the Screen_Update script started before any Pass. The
    // scripts that were already waiting go on only in the next one.
    press(id, nullptr);
    EXPECT_TRUE(
        Get_instance_boolean_value(Find_instance_boolean_variable(Script_instance_table[0].instances[maker_slot], pressed)));
    EXPECT_EQ(Count_script_instances(0), 3) << "the press starts the session's Screen_Update script";
    Pass();
    EXPECT_EQ(Find_instance_number_variable(w, n)->value, 1) << "every script waiting on the session looked again";
}

// The caller passes its own instance, which is spared. Of the instances in slots 0 to 2, those in
// 0 and 2 are flagged, so the first call returns 2. The second finds nothing new to flag and
// returns 0, although both still sit in their slots until the Pass.
TEST_F(RunLoop, CancelByNameFlagsEveryOtherInstance) {
    ScriptRecord* s = Counter("Same");
    for (int i = 0; i < 3; ++i) Start_script_in_slot(s, 0, false);
    const ScriptInstance* me = Script_instance_table[0].instances[1];
    EXPECT_EQ(Cancel_scripts_by_name(0, "", me), 2);
    EXPECT_EQ(Cancel_scripts_by_name(0, "", me), 0) << "already flagged";
    Pass();
    EXPECT_EQ(Count_script_instances(0), 1);
    EXPECT_EQ(Script_instance_table[0].instances[1], me);
}

// Starting and cancelling each send a report at once, without a Pass. The body has a fixed size:
// two state bytes, the cancel flags from offset 2 and the names from offset 12, each in a field of
// 100 bytes. Slot 1's name thus begins at 112, and a zero there marks the slot as free.
TEST_F(RunLoop, SlotReportBodyHasItsLayout) {
    ScriptRecord* s = Counter("Reported");
    SentMessages::all().clear();
    Activate_script(s, nullptr, 0, false);
    ASSERT_FALSE(SentMessages::all().empty());
    const auto& m = SentMessages::all().back();
    EXPECT_EQ(m.type, 72u);
    EXPECT_EQ(m.session, 0);
    ASSERT_EQ(m.body.size(), 1012u);
    EXPECT_EQ(m.body[0], 1);  // active
    EXPECT_EQ(m.body[1], 1);  // connected
    EXPECT_EQ(m.body[2], 0);  // slot 0 not flagged
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m.body[12])), "Reported");
    EXPECT_EQ(m.body[12 + 100], 0) << "slot 1 is free";
    Cancel_script_instance(0, 0);
    EXPECT_EQ(SentMessages::all().back().body[2], 1);
    EXPECT_EQ(m.body[1011], 0);
}

// A list shown to the user may be out of date when a row is chosen. The serial tells instances
// apart that used the same slot one after the other, so a cancel from an old row cannot hit the
// wrong script.
TEST_F(RunLoop, SnapshotAndCancelCheckTheSerial) {
    ScriptRecord* s = Counter("Listed");
    Start_script_in_slot(s, 0, false);
    Start_script_in_slot(s, 0, false);
    const auto rows = Snapshot_script_instances();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Listed");
    EXPECT_NE(rows[0].serial, rows[1].serial);
    // The row disappears from the snapshot at once, while the instance itself stays in its slot
    // until the next Pass.
    EXPECT_TRUE(Cancel_script_instance_if(0, rows[0].slot, rows[0].serial));
    EXPECT_EQ(Snapshot_script_instances().size(), 1u) << "an instance being cancelled is not listed";
    Pass();
    // The slot is reused by a new instance: the old row no longer cancels.
    Start_script_in_slot(s, 0, false);
    // The new instance has taken over slot 0, but its serial differs from the one in the old row,
    // so nothing is cancelled and both instances remain.
    EXPECT_FALSE(Cancel_script_instance_if(0, rows[0].slot, rows[0].serial));
    EXPECT_EQ(Count_script_instances(0), 2);
    EXPECT_FALSE(Cancel_script_instance_if(0, 9, 1));
    EXPECT_FALSE(Cancel_script_instance_if(5, 0, 1));
}

namespace scan {
// Collects what is given back to the usual scan handling. It is global because the device port
// takes a plain function, and a test has to clear it before use.
std::vector<std::string> handed_back;
// Copies by length, so the data need not end in a zero and stay valid after the call.
void handback(const char* data, int length, int) { handed_back.emplace_back(data, length); }
}  // namespace scan

// The script names the two variables that receive the scan: one for the data, one for the type.
// They are filled as the instance starts, so the values can be read without a Pass.
TEST_F(RunLoop, ScanDataStartsTheOnInputScript) {
    ScriptRecord* s = New_listed_script("Scan");
    s->on_input_string = Add_variable(s, 1, "Data");
    s->on_input_number = Add_variable(s, 2, "Type");
    Append(s, Act(T_WAIT_SCREEN));
    // A refused scan starts nothing, so the instance checked below in slot 0 comes from the second
    // call.
    EXPECT_FALSE(Dispatch_scan_to_script(0, std::string(4300, 'x').c_str(), 4300, 1)) << "too long";
    ASSERT_TRUE(Dispatch_scan_to_script(0, "12345", 5, 7));
    ScriptInstance* in = Script_instance_table[0].instances[0];
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(Find_instance_string_variable(in, s->on_input_string)->text, "12345");
    EXPECT_EQ(Find_instance_number_variable(in, s->on_input_number)->value, 7);
}

// With two candidates the engine cannot choose. It returns false both times, leaving the data to
// the caller, but tells the user only on the first scan, so that a series of scans does not bring
// up a box each time.
TEST_F(RunLoop, TwoOnInputScriptsTakeNothingAndWarnOnce) {
    for (const char* name : {"First", "Second"}) {
        ScriptRecord* s = New_listed_script(name);
        s->on_input_string = Add_variable(s, 1, "Data");
        s->on_input_number = Add_variable(s, 2, "Type");
        Append(s, Act(T_RETURN));
    }
    ClearQueuedMessageBoxes();
    EXPECT_FALSE(Dispatch_scan_to_script(0, "1", 1, 0));
    EXPECT_FALSE(Dispatch_scan_to_script(0, "2", 1, 0));
    EXPECT_EQ(QueuedMessageBoxes().size(), 1u);
    EXPECT_EQ(Count_script_instances(0), 0);
    ClearQueuedMessageBoxes();
}

// When every slot is taken, the scan is kept and the user is asked what to do. Yes keeps it until
// a slot is free, No hands it to the usual scan handling, and Cancel drops it.
TEST_F(RunLoop, ScanKeptWhileSlotsAreBusyFollowsTheAnswer) {
    ScriptRecord* scan_script = New_listed_script("Scan");
    scan_script->on_input_string = Add_variable(scan_script, 1, "Data");
    scan_script->on_input_number = Add_variable(scan_script, 2, "Type");
    Append(scan_script, Act(T_WAIT_SCREEN));
    ScriptRecord* busy = Counter("Busy");
    for (int i = 0; i < SCRIPT_SLOTS; ++i) Start_script_in_slot(busy, 0, false);
    scan::handed_back.clear();
    Devices().DispatchScanData = scan::handback;
    struct Case {
        const char* name;
        int answer;
        bool starts;
        bool handed_back;
    };
    const Case cases[] = {{"yes waits for a slot", IDYES, true, false},
                          {"no hands the data back", IDNO, false, true},
                          {"cancel drops it", IDCANCEL, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scan::handed_back.clear();
        // Returns true although no script has started: the engine has taken the data over, and the
        // caller must not handle it as well.
        ASSERT_TRUE(Dispatch_scan_to_script(0, "kept", 4, 3));
        ASSERT_FALSE(BoxLog::texts().empty());
        EXPECT_EQ(BoxLog::texts().back().find("The script \"Scan\" cannot be run to handle the scan data"), 0u);
        Pass();
        EXPECT_EQ(Saved_scan_count(), 1u) << "unanswered: kept";
        BoxLog::last()->answer = c.answer;
        BoxLog::last()->done = true;
        Pass();
        // Yes alone does not start the script, since the slots are still full. Cancelling slot 0
        // makes room, and the two passes give the engine time to free the slot and then to start
        // the script with the kept scan.
        if (c.answer == IDYES) {
            EXPECT_EQ(Saved_scan_count(), 1u) << "no free slot yet";
            Cancel_script_instance(0, 0);
            Pass();
            Pass();
        }
        EXPECT_EQ(Saved_scan_count(), 0u);
        EXPECT_EQ(scan::handed_back.size(), c.handed_back ? 1u : 0u);
        const ScriptInstance* first = Script_instance_table[0].instances[0];
        EXPECT_EQ(first && first->script == scan_script, c.starts);
        // Puts a busy script back into slot 0, so that the next case again finds every slot taken.
        if (first && first->script == scan_script) {
            Cancel_script_instance(0, 0);
            Pass();
            Start_script_in_slot(busy, 0, false);
        }
    }
}

// With one menu script there is nothing to choose and it starts directly. With two, the choice is
// left to the dialog, and without a dialog nothing starts.
TEST_F(RunLoop, MenuStartsTheOneOrTheChosenScript) {
    ScriptRecord* a = Counter("A");
    a->from_menu = 1;
    Execute_script_from_menu(0);
    EXPECT_EQ(Count_script_instances(0), 1);
    ScriptRecord* b = Counter("B");
    b->from_menu = 1;
    EXPECT_EQ(Count_menu_scripts(0), 2);
    Execute_script_from_menu(0);
    EXPECT_EQ(Count_script_instances(0), 1) << "no dialog bound: nothing chosen";
    static ScriptRecord* offered_remembered = nullptr;
    // Picks the last script offered, which is B, and notes which one the engine suggests. The
    // first call makes the choice, so only the second can show that it was remembered.
    Script_dialogs().Select_dialog = [](int, const std::vector<ScriptRecord*>& scripts, ScriptRecord* remembered) {
        offered_remembered = remembered;
        return scripts.back();
    };
    Execute_script_from_menu(0);
    EXPECT_EQ(Count_script_instances(0), 2);
    EXPECT_EQ(Script_instance_table[0].instances[1]->script, b);
    Execute_script_from_menu(0);
    EXPECT_EQ(offered_remembered, b) << "the last choice is remembered";
    // The dialog hook is shared by all tests, so it is put back to its default.
    Reset_script_dialogs();
}

// Makes the same call before and after the binding. This shows that the start really goes through
// the port's entry and that an unbound port is harmless to call.
TEST_F(RunLoop, TheMenuCommandReachesTheEngineThroughTheScriptPort) {
    ScriptRecord* a = Counter("A");
    a->from_menu = 1;
    Scripts().Execute_script_from_menu(0);
    EXPECT_EQ(Count_script_instances(0), 0) << "the port's default does nothing";
    Bind_script_ports();
    Scripts().Execute_script_from_menu(0);
    ASSERT_EQ(Count_script_instances(0), 1);
    EXPECT_EQ(Script_instance_table[0].instances[0]->script, a);
}

// The idle passes slow down while nothing is to be done; a script asks for
// the usual pace only while it has work for them. One that waits for a screen
// update (host data start a pass) or for a deadline it noted asks for none,
// so an idle script does not keep the program waking twenty times a second.
TEST_F(RunLoop, ScriptsAskForPassesOnlyWhileTheyHaveWorkForThem) {
    Bind_script_ports();
    const auto wants = [] { return Scripts().Scripts_want_passes(); };
    EXPECT_FALSE(wants()) << "no scripts";

    // Waiting for the screen, over and over.
    ScriptRecord* watcher = New_listed_script("Watcher");
    Append(watcher, Act(T_WAIT_SCREEN));
    // This instance stays alive through the whole test; its slot is looked at again after the
    // disconnect at the end.
    const int slot = Start_script_in_slot(watcher, 0, false);
    EXPECT_TRUE(wants()) << "a fresh instance runs at the next pass";
    Pass();
    EXPECT_FALSE(wants()) << "waiting for a screen update";
    for (int i = 0; i < 40; ++i) Pass();
    EXPECT_FALSE(wants()) << "still only waiting";
    Scripts_on_screen_update(0);
    EXPECT_TRUE(wants()) << "the update lets it go on";
    Pass();
    EXPECT_FALSE(wants()) << "back at its wait";

    // A Delay: nothing until its end, which the pacing knows.
    ScriptRecord* sleeper = New_listed_script("Sleeper");
    Append(sleeper, Act(T_DELAY, {N(1000)}));
    Start_script_in_slot(sleeper, 0, false);
    Reset_deadlines();
    Pass();
    EXPECT_FALSE(wants()) << "both wait";
    EXPECT_EQ(Milliseconds_to_next_deadline(), 1000);
    // The t here counts from the Delay's own start, as the clock has already run through more than
    // 40 passes. Nineteen passes go by without work, and the one after the loop reaches the end of
    // the Delay.
    for (int t = 100; t < 1050; t += 50) {
        Pass();
        ASSERT_FALSE(wants()) << "at " << t;
    }
    Reset_deadlines();
    Pass();
    EXPECT_FALSE(wants()) << "the Delay ran again at its end and waits anew";
    EXPECT_EQ(Milliseconds_to_next_deadline(), 1000);

    // Work that the passes look at: a loop that never waits, an open box, a
    // cancel, a lost connection.
    ScriptRecord* loop = Counter("Loop");
    const int loop_slot = Start_script_in_slot(loop, 0, false);
    Pass();
    EXPECT_TRUE(wants()) << "a loop that never waits";
    Cancel_script_instance(0, loop_slot);
    Pass();
    EXPECT_FALSE(wants());
    // An open box is looked at in each pass, because nothing else tells the engine that it was
    // answered. That makes it work for the passes, unlike a wait for the screen.
    ScriptRecord* divider = New_listed_script("Divider");
    Append(divider, Act(T_NUMBER_DIVIDE, {N(7), N(0)}));
    const int box_slot = Start_script_in_slot(divider, 0, false);
    Pass();
    ASSERT_NE(Script_instance_table[0].message_box[box_slot], nullptr);
    EXPECT_TRUE(wants()) << "a box that the slot waits on";
    Cancel_script_instance(0, box_slot);
    EXPECT_TRUE(wants()) << "a cancel ends at the next pass";
    Pass();
    EXPECT_FALSE(wants());

    // Off the screen: it runs once its session is shown.
    Scripts_on_connect(1);
    Start_script_in_slot(Counter("Elsewhere"), 1, false);
    // No Pass is needed between these checks: the answer follows Current_session directly. A fresh
    // instance on a hidden session asks for nothing, and the same instance asks as soon as its
    // session is shown.
    EXPECT_FALSE(wants());
    Current_session = 1;
    EXPECT_TRUE(wants());
    Current_session = 0;

    Scripts_on_disconnect(0);
    EXPECT_TRUE(wants()) << "a lost connection ends the instances at the next pass";
    Pass();
    EXPECT_EQ(Script_instance_table[0].instances[slot], nullptr);
}

}  // namespace

