// The parser of the symbolic REFORMAT.BIN source (see reformat_source.h).
#include "reformat_source.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// One source line after splitting. words and quoted run in parallel, index for index. Options are
// kept apart so they may stand anywhere without shifting the word numbers: `text 3 10 attr=7 "Hi"`
// gives the words text, 3, 10, Hi and the option attr.
struct Line {
    std::vector<std::string> words;            // bare words and quoted texts in order
    std::vector<bool> quoted;
    std::map<std::string, std::string> options;  // key=value words
};

// Cuts one line into words and options in a single pass, appending to *line without clearing it,
// so the caller must hand in a fresh Line. The only failure is a quoted text that is still open at
// the end of the line.
bool split(const std::string& text, Line* line, std::string* error) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r') {
            ++i;
            continue;
        }
        // A # starts a comment only where a new word could begin; inside a bare word or a quoted
        // text it is an ordinary character.
        if (text[i] == '#') break;
        std::string word;
        bool quoted = false;
        std::string key;
        if (text[i] != '"') {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '"') word += text[i++];
            // Only the first = separates, so `a=b=c` gives the key a with the value b=c. A word
            // that opens with a quote never gets here, which lets texts contain = freely.
            const std::size_t eq = word.find('=');
            if (eq != std::string::npos) {
                key = word.substr(0, eq);
                word = word.substr(eq + 1);
                // An empty value directly followed by a quote falls through to the quoted reader
                // below with key still set. Other values, including an empty one, are complete and
                // stored at once.
                if (word.empty() && i < text.size() && text[i] == '"') {
                    quoted = true;
                } else {
                    line->options[key] = word;
                    continue;
                }
            }
        }
        if (i < text.size() && text[i] == '"') {
            ++i;
            word.clear();
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                word += text[i++];
            }
            if (i >= text.size()) {
                *error = "a text has no closing quote";
                return false;
            }
            ++i;
            quoted = true;
        }
        // key is still set here only for the `key="some text"` form, whose value has just been
        // read.
        if (!key.empty()) {
            line->options[key] = word;
            continue;
        }
        // Both vectors must grow together, because text() looks up quoted with the index of the
        // word.
        line->words.push_back(word);
        line->quoted.push_back(quoted);
    }
    return true;
}

// Base 0 lets the source use decimal, 0x hexadecimal and leading-zero octal, so 0x1F is 31 and 010
// is 8. The whole word must be consumed, which refuses 12x; the empty word needs its own check
// because strtol stops at its terminator too.
bool number(const std::string& word, long* out) {
    char* end = nullptr;
    *out = std::strtol(word.c_str(), &end, 0);
    return !word.empty() && *end == 0;
}

// Applies split lines to the definitions one at a time. The only state carried from line to line
// is group_, the group opened last, which receives what follows until another group or global
// line. The line kinds fetch their operands through num(), text() and opt(), which read the
// current line_.
class Parser {
public:
    Parser(ReformatDefinitions* into, std::string* error) : into_(into), error_(error) {}

    // Needs at least one word, since words[0] selects the line kind; the caller skips lines
    // without words.
    bool line(const Line& l) {
        line_ = &l;
        const std::string& what = l.words[0];
        if (what == "group") {
            into_->groups.push_back(std::make_unique<CScreenGroup>());
            // The group lives on the heap behind its unique_ptr, so this raw pointer stays valid
            // when more groups are added.
            group_ = into_->groups.back().get();
            // Name and comment are optional and may be bare words, as neither goes through text().
            if (l.words.size() > 1) group_->name = wide(l.words[1]);
            if (l.words.size() > 2) group_->comment = wide(l.words[2]);
            return true;
        }
        if (what == "global") {
            // A second global line replaces the first one together with everything gathered in it.
            into_->global = std::make_unique<CScreenGroup>();
            group_ = into_->global.get();
            return true;
        }
        // Has to stay after group and global, which set group_, and before all other kinds, which
        // dereference it.
        if (!group_) return fail("a line before any group");
        if (what == "test") return test();
        if (what == "screen") {
            long rows = 0, columns = 0;
            if (!num(1, &rows) || !num(2, &columns)) return false;
            // Existing modifications are resized, not replaced, so a screen line may also follow
            // lines that already created them. Font and background are set each time, and go to 0
            // when omitted.
            if (!group_->modifications) group_->modifications = std::make_unique<CScreenModifications>();
            group_->modifications->Resize(static_cast<int>(rows), static_cast<int>(columns));
            group_->modifications->m_nFontSize = static_cast<std::uint16_t>(opt("font", 0));
            group_->modifications->m_nBackgroundColour = static_cast<BYTE>(opt("background", 0));
            return true;
        }
        if (what == "text" || what == "variable-text") {
            long row = 0, column = 0;
            // Operands are checked before modifications() is called, so a refused line does not
            // create the object as a side effect.
            if (!num(1, &row) || !num(2, &column) || !text(3)) return false;
            auto action = std::make_unique<CReformatActionText>(nullptr);
            action->row = static_cast<int>(row);
            action->column = static_cast<int>(column);
            if (what == "text") action->SetFixedText(l.words[3], static_cast<DWORD>(opt("attr", 7)), static_cast<int>(opt("size", 0)));
            else action->SetVariable(l.words[3], static_cast<DWORD>(opt("attr", 7)), static_cast<int>(opt("size", 0)));
            return modifications()->Append(std::move(action)) != nullptr;
        }
        if (what == "copy") {
            long v[6] = {};
            // Word 0 is the keyword, hence i + 1. The six numbers are passed on in the order they
            // are written.
            for (int i = 0; i < 6; ++i)
                if (!num(i + 1, &v[i])) return false;
            modifications()->AddCopyRegion(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                           static_cast<int>(v[3]), static_cast<int>(v[4]), static_cast<int>(v[5]),
                                           static_cast<DWORD>(opt("options", 0)), static_cast<DWORD>(opt("attr", 0)),
                                           static_cast<int>(opt("size", 0)));
            return true;
        }
        if (what == "field-value") {
            long row = 0, column = 0, length = 0;
            if (!num(1, &row) || !num(2, &column) || !num(3, &length) || !text(4)) return false;
            auto action = std::make_unique<CReformatActionFieldValue>(nullptr);
            action->row = static_cast<int>(row);
            action->column = static_cast<int>(column);
            action->field_length = static_cast<int>(length);
            action->SetValue(l.words[4]);
            modifications()->Append(std::move(action));
            return true;
        }
        if (what == "support") return support();
        if (what == "closing") return closing();
        if (what == "result") {
            if (!text(1) || !text(2)) return false;
            if (!group_->results) group_->results = std::make_unique<CReformatItemList>(ReformatListKind::results);
            auto item = std::make_unique<CSpeechToTextResultToAction>();
            item->result = wide(l.words[1]);
            item->action = wide(l.words[2]);
            group_->results->Append(std::move(item));
            return true;
        }
        return fail("an unknown line");
    }

private:
    // Returns false so that callers can write `return fail(...)`. The line number is put in front
    // later, by Parse_reformat_source.
    bool fail(const char* why) {
        *error_ = why;
        return false;
    }
    // i counts words with the keyword as 0 and options left out. A missing word and a malformed
    // number give the same message.
    bool num(std::size_t i, long* out) {
        if (i >= line_->words.size() || !number(line_->words[i], out)) return fail("a number is missing");
        return true;
    }
    // Insists on quotes: `text 1 2 Hi` is refused while `text 1 2 "Hi"` passes.
    bool text(std::size_t i) {
        if (i >= line_->words.size() || !line_->quoted[i]) return fail("a quoted text is missing");
        return true;
    }
    // The fallback applies only when the key is absent from the line.
    long opt(const char* key, long fallback) {
        const auto it = line_->options.find(key);
        long v = fallback;
        if (it != line_->options.end()) number(it->second, &v);
        return v;
    }
    // Converts UTF-8 to UTF-16. The lead byte gives the sequence length n and its low bits, and
    // each following byte adds six more. For C3 A9, n is 2, the mask is 0x1F, cp starts at 3 and
    // becomes (3 << 6) | 0x29 = 0xE9.
    static std::u16string wide(const std::string& utf8) {
        std::u16string out;
        for (std::size_t i = 0; i < utf8.size();) {
            const unsigned char c = static_cast<unsigned char>(utf8[i]);
            char32_t cp = c;
            int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (n > 1) cp = c & (0x3F >> (n - 1));
            // The size check stops a sequence cut off by the end of the string from reading past
            // it.
            for (int k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
            i += static_cast<std::size_t>(n);
            // Code points beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
            // giving 0xD83D and 0xDE00.
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                out.push_back(static_cast<char16_t>(cp));
            }
        }
        return out;
    }
    // Creates a 24 by 80 screen on first use, so a group may place text without a screen line; a
    // later screen line still changes the size.
    CScreenModifications* modifications() {
        if (!group_->modifications) group_->modifications = std::make_unique<CScreenModifications>(24, 80);
        return group_->modifications.get();
    }
    // Handles `test KIND ...`. Operands start at word 2, after the keyword and the kind. Each test
    // is constructed with the list it is then appended to.
    bool test() {
        const Line& l = *line_;
        if (l.words.size() < 2) return fail("a test kind is missing");
        if (!group_->tests) group_->tests = std::make_unique<CVerifyScreenTestList>();
        CVerifyScreenTestList* list = group_->tests.get();
        const std::string& kind = l.words[1];
        long a = 0, b = 0, c = 0, d = 1;
        if (kind == "text-matches") {
            if (!num(2, &a) || !num(3, &b) || !text(4)) return false;
            auto t = std::make_unique<CVerifyScreenTestTextMatches>(list);
            const std::u16string w = wide(l.words[4]);
            // Counts UTF-16 units, so a character stored as a surrogate pair takes two cells. The
            // check must come before the loop that indexes characters and attributes.
            if (w.size() > RF_ROW_CELLS) return fail("a text test holds at most 133 cells");
            t->row = static_cast<int>(a);
            t->column = static_cast<int>(b);
            t->length = static_cast<int>(w.size());
            for (std::size_t i = 0; i < w.size(); ++i) {
                t->characters[i] = w[i];
                // One attr option covers the whole text; every cell gets the same value.
                t->attributes[i] = static_cast<WORD>(opt("attr", 0));
            }
            list->Append(std::move(t));
        } else if (kind == "field") {
            if (!num(2, &a) || !num(3, &b) || !num(4, &c)) return false;
            auto t = std::make_unique<CVerifyScreenTestField>(list);
            // Row and column are narrowed to a BYTE and length to a WORD, so the source must keep
            // them within 0 to 255 and 0 to 65535; a row of 256 would be stored as 0.
            t->row = static_cast<BYTE>(a);
            t->column = static_cast<BYTE>(b);
            t->length = static_cast<WORD>(c);
            list->Append(std::move(t));
        } else if (kind == "cursor") {
            if (!num(2, &a) || !num(3, &b)) return false;
            c = 1;
            // Height and width are read only as a pair. `test cursor 5 10 2 20` has six words and
            // gives height 2 and width 20; with fewer words both stay 1.
            if (l.words.size() > 5 && (!num(4, &c) || !num(5, &d))) return false;
            auto t = std::make_unique<CVerifyScreenTestCursor>(list);
            t->row = static_cast<int>(a);
            t->column = static_cast<int>(b);
            t->height = static_cast<int>(c);
            t->width = static_cast<int>(d);
            list->Append(std::move(t));
        } else if (kind == "host-profile") {
            if (!text(2)) return false;
            auto t = std::make_unique<CVerifyScreenTestHostProfile>(list);
            t->SetName(l.words[2].c_str());
            list->Append(std::move(t));
        } else if (kind == "text-different") {
            if (!num(2, &a) || !num(3, &b) || !num(4, &c) || !text(5)) return false;
            auto t = std::make_unique<CVerifyScreenTestTextDifferent>(list);
            t->row = static_cast<int>(a);
            t->column = static_cast<int>(b);
            // The length comes from the line itself and is not derived from the quoted text.
            t->length = static_cast<int>(c);
            t->SetText(wide(l.words[5]).c_str());
            list->Append(std::move(t));
        } else if (kind == "text-unchanged") {
            if (!num(2, &a) || !num(3, &b) || !num(4, &c)) return false;
            auto t = std::make_unique<CVerifyScreenTestTextNoChange>(list);
            t->row = static_cast<int>(a);
            t->column = static_cast<int>(b);
            t->length = static_cast<int>(c);
            list->Append(std::move(t));
        } else if (kind == "variable") {
            if (!text(2) || !text(3)) return false;
            auto t = std::make_unique<CVerifyScreenTestPersistentVariable>(list);
            t->Set(l.words[2].c_str(), l.words[3].c_str());
            list->Append(std::move(t));
        } else if (kind == "no-new-data") {
            list->Append(std::make_unique<CVerifyScreenTestNoNewData>(list));
        } else {
            return fail("an unknown test kind");
        }
        return true;
    }
    bool support() {
        const Line& l = *line_;
        if (l.words.size() < 2) return fail("a supporting action kind is missing");
        if (!group_->supporting) group_->supporting = std::make_unique<CReformatItemList>(ReformatListKind::supporting);
        const std::string& kind = l.words[1];
        if (kind == "speak") {
            if (!text(2)) return false;
            auto item = std::make_unique<CSupportActionTextToSpeech_Text>();
            item->text = wide(l.words[2]);
            group_->supporting->Append(std::move(item));
        } else if (kind == "speak-copy") {
            long a = 0, b = 0, c = 0;
            if (!num(2, &a) || !num(3, &b) || !num(4, &c)) return false;
            auto item = std::make_unique<CSupportActionTextToSpeech_Copy>();
            item->row = static_cast<int>(a);
            item->column = static_cast<int>(b);
            item->length = static_cast<int>(c);
            group_->supporting->Append(std::move(item));
        } else if (kind == "listen") {
            if (!text(2)) return false;
            auto item = std::make_unique<CSupportActionSpeechToText>();
            item->grammar = l.words[2];
            // The text counterpart of opt(): an absent option reads as an empty string.
            const auto option = [&l](const char* key) {
                const auto it = l.options.find(key);
                return it == l.options.end() ? std::string() : it->second;
            };
            item->script.Parse(option("script"));
            item->key_code = static_cast<int>(opt("key", 0));
            item->delay = static_cast<int>(opt("delay", 0));
            item->speech_settings = option("settings");
            // The mere presence of question, even an empty one, turns verification on. Without it
            // the other answer options on the line are ignored.
            if (l.options.count("question")) {
                item->verify = 1;
                item->question = wide(option("question"));
                item->verification_grammar = option("answer-grammar");
                item->affirmative = wide(option("affirmative"));
                item->text_verified = wide(option("verified"));
                item->text_not_verified = wide(option("not-verified"));
                item->answer_timeout_seconds = static_cast<int>(opt("answer-timeout", 10));
            }
            group_->supporting->Append(std::move(item));
        } else if (kind == "script") {
            if (!text(2)) return false;
            auto item = std::make_unique<CSupportActionScript>();
            item->script.Parse(l.words[2]);
            // The bare word wait counts only directly after the script text; anything else there
            // leaves the flag 0.
            item->wait_for_script = l.words.size() > 3 && l.words[3] == "wait" ? 1 : 0;
            group_->supporting->Append(std::move(item));
        } else {
            return fail("an unknown supporting action");
        }
        return true;
    }
    bool closing() {
        const Line& l = *line_;
        // Both kinds take their quoted text at word 2, so one check up front covers them and the
        // branches can use words[2] directly.
        if (l.words.size() < 3 || !text(2)) return fail("a closing action needs a kind and a text");
        if (!group_->closing) group_->closing = std::make_unique<CReformatItemList>(ReformatListKind::closing);
        if (l.words[1] == "speak") {
            auto item = std::make_unique<CClosingActionTextToSpeech_Text>();
            item->text = wide(l.words[2]);
            group_->closing->Append(std::move(item));
        } else if (l.words[1] == "script") {
            auto item = std::make_unique<CClosingActionScript>();
            item->script.Parse(l.words[2]);
            item->wait_timeout_ms = static_cast<std::uint32_t>(opt("timeout", 0));
            group_->closing->Append(std::move(item));
        } else {
            return fail("an unknown closing action");
        }
        return true;
    }

    // Borrowed from the caller, like error_; both must outlive the parser.
    ReformatDefinitions* into_;
    std::string* error_;
    // Points into *into_, which owns the group; null until the first group or global line.
    CScreenGroup* group_ = nullptr;
    // Set anew by each line() call and good only during it, because the caller's Line is gone
    // afterwards.
    const Line* line_ = nullptr;
};

}  // namespace

// Fills *into while reading and stops at the first bad line, so after a failure it still holds
// whatever came before. Since each line is split on its own, a quoted text cannot run over a line
// end.
bool Parse_reformat_source(const std::string& source, ReformatDefinitions* into, std::string* error) {
    Parser parser(into, error);
    std::istringstream in(source);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        Line line;
        std::string why;
        // Blank lines, comment lines and lines holding only options have no words and are skipped,
        // though they still count in the line number. The emptiness test must come before
        // parser.line().
        if (!split(text, &line, &why) || (!line.words.empty() && !parser.line(line))) {
            if (!why.empty()) *error = why;
            *error = "line " + std::to_string(number) + ": " + *error;
            return false;
        }
    }
    return true;
}

// Parses into local definitions and assigns *bytes only once the whole source has been accepted,
// so a failed parse leaves the caller's bytes as they were.
bool Build_reformat_file(const std::string& source, std::string* bytes, std::string* error) {
    ReformatDefinitions definitions;
    if (!Parse_reformat_source(source, &definitions, error)) return false;
    *bytes = Save_reformatter_definitions(definitions);
    return true;
}
