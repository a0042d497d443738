#pragma once
// A named step of the GUI thread's own work (a step of the start-up) for the
// slow-pass log (pass_log.h), marked as a window message is: a slow pass names
// it as its longest work, "longest: step \"windows\" 31 ms". Without Qt, so
// that any code of the thread can mark a step.

#include <cstdint>

class PassLogStep {
public:
    // `name` is a literal, kept by its address. Nothing when the log is off
    // or on another thread.
    explicit PassLogStep(const char* name);
    ~PassLogStep();
    PassLogStep(const PassLogStep&) = delete;
    PassLogStep& operator=(const PassLogStep&) = delete;

private:
    const char* name_ = nullptr;  // null: not counted
    std::int64_t start_ns_ = 0;
};
