#pragma once
// The script calls a frame holds until its document is ready: a queue for
// calls that need the document interactive and one for calls that need it
// complete, run from the frame's own 50 ms timer. A call the frame refuses
// (another origin's document: access denied) moves to the complete queue
// and gets three attempts in all, then is dropped without a message; any
// other failure is reported once.

#include <functional>
#include <list>
#include <string>

enum class ScriptResult {
    Done,          // ran (or the engine reported the script's own error)
    NotReady,      // the document is not in the state the call needs
    AccessDenied,  // the frame's document is out of reach
    Failed,
};

// The language of a script text: "xxxscript:" before the first colon with
// no white space names it; everything else runs whole as "Javascript".
struct ScriptText {
    std::string language;
    std::u16string code;
};
ScriptText SplitScriptLanguage(const std::u16string& text);

class FrameScriptQueue {
public:
    struct Entry {
        std::u16string text;
        int attempts = 0;
        bool running = false;
    };
    // How a queued call runs: wait_complete tells which state it needed.
    using Runner = std::function<ScriptResult(const std::u16string& text, bool wait_complete)>;
    // A failed call to report (text, attempts).
    using Reporter = std::function<void(const std::u16string& text, int attempts)>;
    using Logger = std::function<void(int attempts, bool again)>;

    // Adds a call unless the same text waits in that queue already.
    void Queue(const std::u16string& text, bool complete);
    bool Empty() const { return ready_.empty() && complete_.empty(); }
    // One timer round with the document's state.
    void Run(bool interactive, bool complete, const Runner& run, const Reporter& report, const Logger& log = {});
    const std::list<Entry>& ReadyQueue() const { return ready_; }
    const std::list<Entry>& CompleteQueue() const { return complete_; }

private:
    std::list<Entry> ready_;
    std::list<Entry> complete_;
};
