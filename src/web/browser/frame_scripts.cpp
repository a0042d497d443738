/*
 * Separates a language prefix from script text and holds scripts until their page can run them.
 * Scripts wait in one of two lists, for an interactive or a complete document, and each run works
 * from the front of a list to keep their order. A script denied access in the first list moves to
 * the second for further tries. A failure ends the run, and what is still queued waits for the
 * next one.
 */
#include "web/browser/frame_scripts.h"

#include <cctype>

namespace {

constexpr int DENIED_ATTEMPTS = 3;

// The range test comes before the narrowing cast; without it U+0173 would be cut to 0x73 and pass
// for 's'.
bool contains_script(const std::u16string& text) {
    static const std::u16string word = u"script";
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && text[i + k] < 128 &&
               std::tolower(static_cast<unsigned char>(text[i + k])) == word[k])
            ++k;
        if (k == word.size()) return true;
    }
    return false;
}

}  // namespace

// "VBScript:MsgBox 1" gives "VBScript" and "MsgBox 1". In "a = b ? 1 : 2" the text before the
// colon holds blanks, so the whole text stays Javascript.
ScriptText SplitScriptLanguage(const std::u16string& text) {
    const std::size_t colon = text.find(u':');
    if (colon != std::u16string::npos) {
        const std::u16string head = text.substr(0, colon);
        bool blank = false;
        for (char16_t c : head) blank = blank || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
        if (!blank && contains_script(head)) {
            std::string language;
            for (char16_t c : head) language += c < 128 ? char(c) : '?';
            return {language, text.substr(colon + 1)};
        }
    }
    return {"Javascript", text};
}

void FrameScriptQueue::Queue(const std::u16string& text, bool complete) {
    std::list<Entry>& queue = complete ? complete_ : ready_;
    // Duplicates are looked for in the chosen list alone; the same text may wait in both.
    for (const Entry& e : queue)
        if (e.text == text) return;
    queue.push_back({text, 0, false});
}

void FrameScriptQueue::Run(bool interactive, bool complete, const Runner& run, const Reporter& report,
                           const Logger& log) {
    bool failed = false;
    Entry failure;
    if (!ready_.empty() && (interactive || complete)) {
        while (!ready_.empty()) {
            Entry e = ready_.front();
            ready_.pop_front();
            const ScriptResult r = run(e.text, false);
            if (r == ScriptResult::AccessDenied) {
                ++e.attempts;
                if (log) log(e.attempts, true);
                complete_.push_back(e);
            } else if (r == ScriptResult::NotReady) {
                // Back to the front, so that later scripts can't overtake it.
                ready_.push_front(e);
                break;
            } else if (r == ScriptResult::Failed) {
                failed = true;
                failure = e;
                break;
            }
        }
    }
    if (!failed && complete) {
        while (!complete_.empty()) {
            Entry& e = complete_.front();
            // Guards against run() leading back into Run: the nested call stops at the entry
            // already executing. As this is a std::list, the reference e survives entries appended
            // meanwhile.
            if (e.running) break;
            e.running = true;
            const ScriptResult r = run(e.text, true);
            e.running = false;
            if (r == ScriptResult::AccessDenied) {
                ++e.attempts;
                // Denials from the first list count too: a script moved from there gets two more
                // tries, a fresh one three.
                if (e.attempts < DENIED_ATTEMPTS) {
                    if (log) log(e.attempts, true);
                    continue;  // the same entry again at once
                }
                complete_.pop_front();
            } else if (r == ScriptResult::NotReady) {
                break;
            } else if (r == ScriptResult::Failed) {
                failed = true;
                // Copied before the pop, which destroys the entry e refers to.
                failure = e;
                complete_.pop_front();
                break;
            } else {
                complete_.pop_front();
            }
        }
    }
    if (failed) {
        // attempts counts denials, so a script that failed without one is reported as attempt 1.
        if (log) log(failure.attempts < 1 ? 1 : failure.attempts, false);
        if (report) report(failure.text, failure.attempts < 1 ? 1 : failure.attempts);
    }
}
