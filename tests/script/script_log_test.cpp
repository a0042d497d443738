// The script log against a reviewed golden file: the byte-order mark, time
// stamps, indentation, escaped control bytes, the cut of a long line at
// 3,990 characters and a masked secret. UPDATE_GOLDEN=1 rewrites the file.

#include "script_engine_support.h"

#include "platform/files.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace script_test;

namespace {

// Reads in binary so the carriage returns and the byte-order mark stay as written. A file that
// cannot be opened gives an empty string, so a missing golden file fails the comparison and shows
// the whole log as added lines.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Line-by-line differences, so a failure reads as a diff.
std::string line_diff(const std::string& expected, const std::string& actual) {
    // Long lines are shortened for display only. The test's verdict comes from comparing the whole
    // texts.
    auto split = [](const std::string& t) {
        std::vector<std::string> lines;
        std::stringstream s(t);
        for (std::string line; std::getline(s, line);) lines.push_back(line.size() > 120 ? line.substr(0, 120) + "..." : line);
        return lines;
    };
    const auto e = split(expected);
    const auto a = split(actual);
    std::string out;
    // Lines are paired by position, so one inserted line makes the lines after it show as changed
    // too. Past the end of the shorter text the pointer is null and only the other side is
    // printed.
    for (std::size_t i = 0; i < std::max(e.size(), a.size()); ++i) {
        const std::string* x = i < e.size() ? &e[i] : nullptr;
        const std::string* y = i < a.size() ? &a[i] : nullptr;
        if (x && y && *x == *y) continue;
        if (x) out += "-" + *x + "\n";
        if (y) out += "+" + *y + "\n";
    }
    return out;
}

class ScriptLog : public ScriptEngineTest {};

TEST_F(ScriptLog, MatchesTheGoldenFile) {
    test_support::TempDir dir;
    // The path as a script gives it, with the other separator.
    const std::string path = dir.path() + "\\run.log";
    ScriptRecord* s = New_listed_script("Logger");
    ScriptVariable* text = Add_variable(s, 1, "Text");
    ScriptVariable* password = Add_variable(s, 1, "Password");
    ScriptVariable* copy = Add_variable(s, 1, "Copy");
    // Five of these combine to 5,000 characters, enough to reach the cut at 3,990.
    const std::string k(1000, 'k');
    Append(s, Act(T_LOGGING_ON, {S(path), B(true)}));
    Append(s, Act(T_STRING_SET, {S("tab\there\r\n")}, text));
    Append(s, Act(T_STRING_COMBINE, {S(k), S(k), S(k), S(k), S(k)}, text));
    // Copying the secret makes the log mention its value, which must come out masked.
    Append(s, Act(T_STRING_SET, {Var(password)}, copy));
    Append(s, Act(T_LOGGING_OFF));
    Append(s, Act(T_RETURN));
    const int slot = Start_script_in_slot(s, 0, false);
    ScriptInstance* in = Script_instance_table[0].instances[slot];
    // The value belongs to the running instance, so it can be set only after the start, and it
    // must be there before the pass that runs the copy. The final true marks it as secret.
    Set_instance_string_value(Find_instance_string_variable(in, password), "hunter2", 7, true);
    Pass();
    // One pass runs the script through its Return and empties the slot, so the log is complete
    // before it is read.
    ASSERT_EQ(Script_instance_table[0].instances[slot], nullptr);

    const std::string native = NormalizePath(path);
    struct stat st {};
    ASSERT_EQ(::stat(native.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "scripts log what users type";
    const std::string actual = read_file(native);
    EXPECT_EQ(actual.find("hunter2"), std::string::npos);

    const std::string golden = std::string(KELVARA_GOLDEN_DIR) + "/script/script_log.txt";
    const char* update = std::getenv("UPDATE_GOLDEN");
    // A rewrite ends as skipped, so it does not count as a passed comparison.
    if (update && *update == '1') {
        std::ofstream(golden, std::ios::binary) << actual;
        GTEST_SKIP() << "golden rewritten: review it";
    }
    const std::string expected = read_file(golden);
    EXPECT_TRUE(expected == actual) << line_diff(expected, actual)
                                << "(after review, UPDATE_GOLDEN=1 rewrites " << golden << ")";
}

TEST_F(ScriptLog, LinesAreCutAndControlBytesEscaped) {
    std::FILE* f = std::tmpfile();
    Write_script_log(f, 2, "a\x01%s", std::string(5000, 'x').c_str());
    const std::string line = Read_log(f);
    // The indentation and the escape text count towards the 3,990 characters, while the line end
    // is added on top.
    ASSERT_EQ(line.size(), 3990u + 2);
    // Level 2 gives four spaces, then come "a" and the byte 1 written as the three characters \01,
    // eight in all.
    EXPECT_EQ(line.substr(0, 8), "    a\\01");
    EXPECT_EQ(line.substr(3990), "\r\n");
    std::fclose(f);
    Write_script_log(nullptr, 0, "nothing");  // no file, no effect
}

}  // namespace
