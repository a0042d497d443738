#pragma once
// Test mode: the load test run from the device itself. After the access
// code the operator types one or two test strings, each closed by an aid
// key (or chooses a block of repeated digits on a 5250 screen), a number of
// cycles and a dwell between cycles; the cycle engine of session linking
// then types them into the session, or into every linked session, and the
// results screen shows the cycles and the time per cycle.
//
// The dialogue runs one key at a time from the core's idle loop while the
// modal state is test mode; it builds the settings in its own record and
// hands them to the engine when they are complete (Set_test_settings); the
// start key sets the engine's running flag (Start_test_run). The settings
// and the results screen are logged; the access code typed never is.
// User-interface thread only.

#include <cstdint>
#include <string>

#include "platform/win_types.h"
#include "terminal/session_linking.h"

// Dialogue steps.
constexpr int TEST_STEP_CONFIRM = 0;
constexpr int TEST_STEP_ACCESS_CODE = 1;
constexpr int TEST_STEP_STRINGS = 2;
constexpr int TEST_STEP_BLOCK_SIZE = 3;
constexpr int TEST_STEP_BLOCK_AID = 4;
constexpr int TEST_STEP_CYCLES = 5;
constexpr int TEST_STEP_READY = 6;
constexpr int TEST_STEP_RUNNING = 7;
constexpr int TEST_STEP_RESULTS = 8;  // the results screen waits for a key

// Per session: when its test started. The start time is the calendar's, as
// shown to people; the elapsed time is measured on the monotonic clock, so
// a change of the wall clock during a test cannot distort it.
struct TestSessionStats {
    std::int64_t start_time = 0;      // seconds since 1970
    std::uint64_t start_tick_ms = 0;  // monotonic
    std::int64_t elapsed = 0;         // seconds, filled by the results
};

// The test dialogue's entries so far.
struct TestDialogue {
    bool strings_shown[TEST_STRING_COUNT] = {};
    bool block_shown = false;
    bool cycles_shown = false;
    bool dwell_shown = false;
    bool ready_shown = false;
    bool cycle_count_chosen = false;
    std::string entry;  // access code typed; never logged
    int string_index = 0;
    std::string summary;  // string 1 and its aid key, for the string-2 screen
    std::string digits;
    WORD block_maximum = 0;
    WORD block_count = 0;
    int dwell_field = 0;  // 0 maximum, 1 minimum
    DWORD dwell_maximum = 0;
    TestModeSettings settings;  // chosen so far; the engine's once complete
};

// The module's state, put back whole by Reset_test_mode. The failure counter
// outlives Exit_test_mode, which starts only the dialogue afresh.
struct TestModeState {
    TestSessionStats Test_session_stats[4];
    int Test_dialogue_step = TEST_STEP_CONFIRM;
    TestDialogue dialogue;
    int access_failures = 0;
};
// The record, to read (it is private to test_mode.cpp).
const TestModeState& Test_mode();
// Starts the session's run clock (calendar and monotonic) from now.
void Start_test_session_clock(int index);

void Prompt_test_mode();
bool Process_test_mode_state();
void Process_test_mode_key(WORD key);
void Exit_test_mode();
// The results screen when a test runs; test mode ends either way. The
// results stay until the next key, which the test-mode state takes.
void Show_test_results();

// A VT/HP session's host answered while its test strings were out: the
// reply completes the cycle on the next idle pass.
void Note_test_host_reply(int index);
// The idle loop's part: cycles completed by replies since the last pass.
void Run_test_reply_cycles();

// Tests: the dialogue back to its start, the failure counter too.
void Reset_test_mode();
