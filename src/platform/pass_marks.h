#pragma once
// Named steps of the user-interface thread's work for the slow-pass log
// (platform/ui/pass_log.h). Code without Qt (the terminal core's idle pass,
// the connection layer) wraps a step in a PassMark, so that the line of a
// slow pass says where its time went: each name with its own time in the
// pass (the step's time less that of the marked steps inside it), longest
// first.
//
// Off, a mark costs one atomic load. On, marks count only on the thread
// that turned them on (the log's thread); elsewhere they do nothing.

#include <cstddef>
#include <cstdint>
#include <string>

class PassMark {
public:
    // `name` is a literal: it is kept by its address.
    explicit PassMark(const char* name);
    ~PassMark();
    PassMark(const PassMark&) = delete;
    PassMark& operator=(const PassMark&) = delete;

private:
    bool on_ = false;
    std::uint64_t generation_ = 0;  // the start of the marks it was counted under
};

// The log's side, all on the thread whose work is marked.
// Marks count from now on this thread.
void StartPassMarks();
// Marks count no more; the pass's times are dropped.
void StopPassMarks();
bool PassMarksOn();
// A pass begins: its times start from nothing, and the steps still open
// count from now (what they did before belongs to an earlier pass).
void BeginPassMarks();
// The own times of the pass so far, longest first, steps still open
// included: "host data 40 ms, key input 3 ms" with at most `count` names
// and none under a millisecond; empty when no marked step took one.
std::string PassMarksSummary(std::size_t count);
