// Golden replay traces: every tests/golden/{vt,hp}/*.trace is turned from its
// symbolic source into host bytes, run through the replay tool, and the
// screen it prints is compared with the trace's "= screen" block. The format
// is described in tests/golden/README.md. A mismatch prints a unified diff of
// the block; UPDATE_GOLDEN=1 rewrites the block in place (source lines kept)
// so the change can be reviewed in version control instead.
#include "support/command_output.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each trace file becomes one parameterised case. parse_trace splits its text into options, a byte
// stream and the expected screen, the case hands the bytes to the replay tool through a temporary
// file, and screen_block puts the tool's output in the form of the trace's block so the two
// compare line by line. The reading helpers report trouble as a returned message, empty for
// success, and parse_trace puts the file and line in front of it. The plain tests at the end check
// the reader and the diff without running the tool.
const std::string REPLAY = std::string(KELVARA_BIN_DIR) + "/replay";
const std::string SCREEN_MARK = "= screen";

struct Trace {
    // Kept as text because they are only pasted into the replay command. parse_options limits them
    // to three known names and to at most three digits, so they need no shell quoting there.
    std::string emulation, rows, columns;
    std::string bytes;
    std::string source;                  // every line before "= screen", verbatim
    // A mark with nothing under it gives an empty list, not an absent one, so such a trace fails
    // with a diff instead of the request to add a block.
    std::optional<std::vector<std::string>> screen;  // the block's lines, absent in a new trace
};

// When error is set, trace holds only what was read up to the bad line, so look at error first.
struct Parsed {
    Trace trace;
    std::string error;  // "file:line: what", empty when the trace is well formed
};

// Control names as ECMA-48 gives them. The C1 names stand for their single
// 8-bit byte (CSI is 9b, not ESC "["), which only a VT220 acts on.
const std::map<std::string, unsigned char>& control_names() {
    static const std::map<std::string, unsigned char> names = [] {
        static const char* const c0[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                         "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                         "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                         "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
        std::map<std::string, unsigned char> m;
        // The position in the table is the byte value, so the order of c0 matters: ESC is entry
        // 27, which is 0x1b.
        for (int i = 0; i < 32; ++i) m[c0[i]] = static_cast<unsigned char>(i);
        m["SP"] = 0x20;
        m["DEL"] = 0x7f;
        const std::pair<const char*, unsigned char> c1[] = {{"IND", 0x84}, {"NEL", 0x85}, {"HTS", 0x88},
                                                            {"RI", 0x8d},  {"SS2", 0x8e}, {"SS3", 0x8f},
                                                            {"DCS", 0x90}, {"CSI", 0x9b}, {"ST", 0x9c},
                                                            {"OSC", 0x9d}};
        for (const auto& [name, byte] : c1) m[name] = byte;
        return m;
    }();
    return names;
}

// The cast is needed because isdigit is undefined for negative values, which a signed char gives
// for bytes from 0x80 up.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
// Empty text is refused, so a caller may pass what it accepts to stoi once it has also limited the
// length.
bool all_digits(const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// One "<" line's items into bytes. Returns an error message or "".
std::string parse_host_bytes(const std::string& text, std::string& out) {
    std::size_t at = 0;
    // Local to the call, so *N cannot reach back to an item on the line before.
    std::optional<std::string> last;  // the previous item, for "*N"
    while (at < text.size()) {
        const char c = text[at];
        if (c == ' ' || c == '\t') {
            ++at;
            continue;
        }
        // Only a # outside quotes gets here, since the quoted branch below consumes its whole
        // text. "#" in quotes is therefore an ordinary byte.
        if (c == '#') break;
        std::string item;
        if (c == '"') {
            ++at;
            for (;;) {
                if (at >= text.size()) return "unterminated quoted text";
                const char q = text[at++];
                if (q == '"') break;
                if (q == '\\') {
                    if (at >= text.size() || (text[at] != '"' && text[at] != '\\'))
                        return "only \\\" and \\\\ are escapes in quoted text; write other bytes in hex";
                    item += text[at++];
                } else if (q < 0x20 || q > 0x7e) {
                    // Bytes from 0x80 up end here whether char is signed or not: signed they are
                    // below 0x20, unsigned above 0x7e.
                    return "quoted text holds printable ASCII only; write other bytes in hex";
                } else {
                    item += q;
                }
            }
            out += item;
            last = item;
            continue;
        }
        // A quote or # also ends a word, so ESC"[2J" needs no blank between its items. A star does
        // not: ESC*3 is read as one word and refused. The word is never empty, because none of the
        // end characters can stand at its start.
        const std::size_t end = text.find_first_of(" \t\"#", at);
        const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end;
        if (word[0] == '*') {
            const std::string digits = word.substr(1);
            if (!last) return "\"" + word + "\" repeats nothing";
            // The checks run left to right: stoi sees only one to six digits, which fit an int,
            // and *0 is then refused.
            if (!all_digits(digits) || digits.size() > 6 || std::stoi(digits) < 1)
                return "\"" + word + "\" is not a repeat count (*1 to *999999)";
            // The item is already written once.
            for (int i = 1; i < std::stoi(digits); ++i) out += *last;
            // A count cannot follow another count: in "a" *2 *3 the second has nothing to repeat.
            last.reset();
            continue;
        }
        // Names are tried before hex, and hex is lower case only, which keeps FF (form feed, 0c)
        // apart from ff (the byte 0xff).
        if (const auto named = control_names().find(word); named != control_names().end()) {
            item = std::string(1, static_cast<char>(named->second));
        } else if (word.size() == 2 && is_lower_hex(word[0]) && is_lower_hex(word[1])) {
            item = std::string(1, static_cast<char>(std::stoi(word, nullptr, 16)));
        } else {
            return "\"" + word + "\" is neither quoted text, a control name, two lower-case hex digits nor *N";
        }
        out += item;
        last = item;
    }
    return "";
}

// Takes the whole options line with the keys in any order. A trailing # comment is not understood
// here: the # is refused as an unknown word.
std::string parse_options(const std::string& text, Trace& t) {
    std::istringstream words(text);
    std::string word;
    words >> word;  // "options"
    // Values are gathered first and checked after the loop, so a repeated or missing key is
    // reported before any value is judged.
    std::map<std::string, std::string> seen;
    while (words >> word) {
        const std::size_t eq = word.find('=');
        // Without "=", eq is npos and key is the whole word; the next test refuses that before eq
        // + 1 is used.
        const std::string key = word.substr(0, eq);
        if (eq == std::string::npos || (key != "emulation" && key != "rows" && key != "columns"))
            return "\"" + word + "\" is not emulation=, rows= or columns=";
        if (!seen.emplace(key, word.substr(eq + 1)).second) return key + " given twice";
    }
    for (const char* key : {"emulation", "rows", "columns"}) {
        if (!seen.count(key)) return std::string("options lacks ") + key + "=";
    }
    t.emulation = seen["emulation"];
    t.rows = seen["rows"];
    t.columns = seen["columns"];
    if (t.emulation != "vt100" && t.emulation != "vt220" && t.emulation != "hp") return "emulation is vt100, vt220 or hp";
    for (const std::string* n : {&t.rows, &t.columns}) {
        if (!all_digits(*n) || n->size() > 3) return "rows and columns are numbers";
    }
    return "";
}

// name serves only the error messages. A trace without a screen block is well formed, which is how
// a new one starts.
Parsed parse_trace(const std::string& name, const std::string& text) {
    Parsed p;
    bool have_options = false, in_screen = false;
    std::istringstream in(text);
    std::string line;
    // Every line counts, blank lines and comments too, so the number agrees with an editor's.
    for (int number = 1; std::getline(in, line); ++number) {
        // Traces with CRLF line ends are read too; since source is rebuilt with "\n", a rewrite
        // leaves them with LF only.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto fail = [&](const std::string& what) {
            p.error = name + ":" + std::to_string(number) + ": " + what;
            return p;
        };
        if (in_screen) {
            // Blank lines in the block are skipped; an empty screen row has to be written as "|".
            if (line.empty()) continue;
            if (line[0] != '|' && line.rfind("cursor ", 0) != 0)
                return fail("a screen line starts with \"|\" or is the cursor line");
            p.trace.screen->push_back(line);
            continue;
        }
        // The mark must match exactly. Everything after it belongs to the block, so no comment or
        // "<" line can follow.
        if (line == SCREEN_MARK) {
            if (!have_options) return fail("\"= screen\" before the options line");
            in_screen = true;
            p.trace.screen.emplace();
            continue;
        }
        // Stored before the line is judged, so comments and blank lines survive a rewrite.
        p.trace.source += line + "\n";
        // Comments may be indented, but "options" and "<" must begin in the first column.
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        if (line.rfind("options ", 0) == 0) {
            if (have_options) return fail("a second options line");
            if (const std::string e = parse_options(line, p.trace); !e.empty()) return fail(e);
            have_options = true;
        } else if (line.rfind("< ", 0) == 0 || line == "<") {
            if (!have_options) return fail("host bytes before the options line");
            // The text after "<" is appended to the bytes of earlier lines; a bare "<" adds none.
            if (const std::string e = parse_host_bytes(line.substr(1), p.trace.bytes); !e.empty()) return fail(e);
        } else {
            return fail("expected \"options\", \"<\", \"= screen\", \"#\" or a blank line");
        }
    }
    // This error has no line number, as the fault is in no single line. An empty file ends here
    // too.
    if (!have_options) p.error = name + ": no options line";
    return p;
}

using Replayed = test_support::CommandOutput;

Replayed run(const std::string& command) { return test_support::RunCommand(command); }

// The replay output in the block's own form: rows as "|text" with trailing
// blanks trimmed, then the cursor line unchanged.
std::vector<std::string> screen_block(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // row is erased and becomes "|".
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line.rfind("cursor ", 0) == 0 ? line : "|" + line);
    }
    return lines;
}

// A unified diff with three lines of context, from a longest-common-
// subsequence table; the blocks are a few dozen lines, so quadratic is fine.
std::string unified_diff(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t n = a.size(), m = b.size();
    // lcs[i][j] is the length of the longest common subsequence of a from i on and b from j on.
    // The extra row and column stay zero as the base, and filling from the end lets the walk below
    // go forwards.
    std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    struct Op {
        char kind;  // ' ', '-', '+'
        // The side a line does not come from still has its position recorded, because the hunk
        // header needs both.
        std::size_t i, j;  // positions in a and b before this line
    };
    std::vector<Op> ops;
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) ops.push_back({' ', i++, j++});
        // Removed lines before added ones, as diff -u prints them.
        else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) ops.push_back({'-', i++, j});
        else ops.push_back({'+', i, j++});
    }
    constexpr std::size_t CONTEXT = 3;
    std::string diff;
    for (std::size_t k = 0; k < ops.size();) {
        if (ops[k].kind == ' ') {
            ++k;
            continue;
        }
        // A hunk runs from CONTEXT lines before this change to CONTEXT lines
        // after its last change; changes at most 2*CONTEXT lines apart share one.
        const std::size_t start = k > CONTEXT ? k - CONTEXT : 0;
        std::size_t end = k, last_change = k;
        // Looks up to seven entries past the last change, so two changes with six equal lines
        // between them share a hunk and with seven they do not.
        while (end < ops.size() && end <= last_change + 2 * CONTEXT + 1) {
            if (ops[end].kind != ' ') last_change = end;
            ++end;
        }
        // Drops the scanned lines beyond the trailing context. The next change is at least eight
        // entries after last_change, so its leading context cannot overlap this hunk.
        end = std::min(ops.size(), last_change + CONTEXT + 1);
        std::size_t a_count = 0, b_count = 0;
        std::string body;
        for (std::size_t x = start; x < end; ++x) {
            const Op& op = ops[x];
            // Context lines count on both sides, removed lines only in a, added lines only in b.
            if (op.kind != '+') ++a_count;
            if (op.kind != '-') ++b_count;
            body += op.kind + (op.kind == '+' ? b[op.j] : a[op.i]) + "\n";
        }
        const auto range = [](std::size_t from, std::size_t count) {
            // Line numbers start at 1, but an empty side names the line before it: two lines added
            // to an empty block give "-0,0 +1,2".
            return std::to_string(count ? from + 1 : from) + "," + std::to_string(count);
        };
        diff += "@@ -" + range(ops[start].i, a_count) + " +" + range(ops[start].j, b_count) + " @@\n" + body;
        k = end;
    }
    return diff;
}

std::vector<fs::path> trace_files() {
    std::vector<fs::path> files;
    // With ec given, a folder that cannot be opened yields no entries instead of throwing while
    // the cases are being listed.
    std::error_code ec;
    for (const char* folder : {"vt", "hp"}) {
        for (const auto& entry : fs::directory_iterator(fs::path(KELVARA_GOLDEN_DIR) / folder, ec)) {
            if (entry.path().extension() == ".trace") files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting keeps the order of the cases the same from run to
    // run.
    std::sort(files.begin(), files.end());
    return files;
}

bool updating() {
    const char* v = std::getenv("UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

class GoldenReplay : public testing::TestWithParam<fs::path> {};

TEST_P(GoldenReplay, ScreenMatchesTheTrace) {
    const fs::path path = GetParam();
    const std::string name = "tests/golden/" + path.parent_path().filename().string() + "/" + path.filename().string();
    const Parsed parsed = parse_trace(name, test_support::ReadFileBytes(path.string()));
    // FAIL leaves the test, so a malformed trace is never rewritten, even with UPDATE_GOLDEN=1.
    if (!parsed.error.empty()) FAIL() << "malformed trace: " << parsed.error;
    const Trace& trace = parsed.trace;

    test_support::TempDir dir;
    const std::string stream = dir.file("stream.bin");
    test_support::WriteFileBytes(stream, trace.bytes);
    // 2>&1 puts the tool's error text into r.out for the failure message. In a successful run,
    // anything it writes there is compared as screen rows too.
    const Replayed r = run(REPLAY + " --emulation " + trace.emulation + " --rows " + trace.rows + " --columns " +
                           trace.columns + (trace.emulation == "hp" ? " --hp-attributes" : "") + " '" + stream + "' 2>&1");
    // Comes before the update branch, so the output of a failed replay cannot replace a good
    // block.
    ASSERT_EQ(r.status, 0) << name << ": replay failed:\n" << r.out;
    const std::vector<std::string> actual = screen_block(r.out);

    if (updating()) {
        // An absent block equals no list, so a new trace always gets written, while one that
        // already matches is left untouched.
        if (trace.screen == actual) return;
        std::string text = trace.source + SCREEN_MARK + "\n";
        for (const std::string& line : actual) text += line + "\n";
        test_support::WriteFileBytes(path.string(), text);
        std::printf("rewrote the screen of %s\n", name.c_str());
        return;
    }
    // Must stay ahead of the comparison, which dereferences the optional.
    ASSERT_TRUE(trace.screen) << name << ": no \"= screen\" block; run with UPDATE_GOLDEN=1 to add it";
    if (*trace.screen != actual) {
        ADD_FAILURE() << name << ": the screen differs from the trace\n--- " << name << "\n+++ replay\n"
                      << unified_diff(*trace.screen, actual) << "(after review, UPDATE_GOLDEN=1 rewrites the block)";
    }
}

// GoogleTest accepts only letters, digits and underscores here and needs unique names. The folder
// prefix separates equal names in vt and hp, but a-b.trace and a_b.trace in one folder would
// collide.
std::string case_name(const testing::TestParamInfo<fs::path>& info) {
    std::string name = info.param.parent_path().filename().string() + "_" + info.param.stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// The list is read when the program registers its tests, so a new trace needs no rebuild. Both
// folders come under the Vt prefix; the hp cases are told apart by hp_ in their names.
INSTANTIATE_TEST_SUITE_P(Vt, GoldenReplay, testing::ValuesIn(trace_files()), case_name);

// The reader itself: the symbolic forms give the bytes they name, and a
// malformed trace is reported at its file and line.
TEST(GoldenTraceReader, SymbolicSourceGivesItsBytes) {
    const Parsed p = parse_trace("t.trace",
                                 "# note\n"
                                 "options emulation=vt100 rows=2 columns=80\n"
                                 "< \"a\\\"b\\\\\" ESC \"[2J\" CR LF  # comment \"x\"\n"
                                 "< 1b 9b FF ff CSI \"#\"\n"
                                 "< \"ab\" *3 NUL *2\n"
                                 "= screen\n"
                                 "|a\n"
                                 "cursor 0,1\n");
    ASSERT_EQ(p.error, "");
    // The length is given because the text ends in two NUL bytes, which a plain literal would
    // lose: 10 bytes from the first line, 6 from the second, 8 from the third.
    EXPECT_EQ(p.trace.bytes, std::string("a\"b\\\x1b[2J\r\n\x1b\x9b\x0c\xff\x9b#ababab\0\0", 24));
    EXPECT_EQ(p.trace.source.find("= screen"), std::string::npos);
    EXPECT_EQ(*p.trace.screen, (std::vector<std::string>{"|a", "cursor 0,1"}));
}

TEST(GoldenTraceReader, MalformedTracesNameTheFileAndLine) {
    const std::string options = "options emulation=vt220 rows=2 columns=80\n";
    const struct {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"unterminated text", options + "< \"abc\n", "t.trace:2: unterminated quoted text"},
        {"upper-case hex", options + "<\n< 1B\n", "t.trace:3: \"1B\" is neither"},
        {"C escape in text", options + "< \"\\n\"\n", "t.trace:2: only \\\" and \\\\ are escapes"},
        {"repeat of nothing", options + "< *4 \"a\"\n", "t.trace:2: \"*4\" repeats nothing"},
        {"bytes before options", "< \"a\"\n" + options, "t.trace:1: host bytes before the options line"},
        {"missing columns", "options emulation=vt220 rows=2\n", "t.trace:1: options lacks columns="},
        {"unknown emulation", "options emulation=vt52 rows=2 columns=80\n", "t.trace:1: emulation is vt100"},
        {"stray line", options + "> 1b\n", "t.trace:2: expected \"options\""},
        {"row without bar", options + "= screen\n|a\nb\ncursor 0,0\n", "t.trace:4: a screen line starts"},
        {"no options", "# only a note\n", "t.trace: no options line"},
    };
    for (const auto& c : cases) {
        // The loop goes on after a failed case, so the trace is what tells which one it was.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_trace("t.trace", c.text).error.rfind(c.error, 0), 0u) << parse_trace("t.trace", c.text).error;
    }
}

TEST(GoldenTraceReader, DiffShowsEachChangeInItsOwnHunk) {
    const std::vector<std::string> expected = {"|1", "|2", "|3", "|4", "|5", "|6", "|7", "|8", "|9", "|10", "|11"};
    std::vector<std::string> actual = expected;
    actual[0] = "|one";
    actual.erase(actual.begin() + 9);  // |10
    EXPECT_EQ(unified_diff(expected, actual),
              "@@ -1,4 +1,4 @@\n-|1\n+|one\n |2\n |3\n |4\n"
              "@@ -7,5 +7,4 @@\n |7\n |8\n |9\n-|10\n |11\n");
    EXPECT_EQ(unified_diff(expected, expected), "");
}

}  // namespace
