// Scans and keys into a 3270 session of the real program: kelvara on an X
// server of the test's own, against the scripted TN3270 host playing a flow
// the test writes, scans handed in through tools/sendscan and keys through
// the X server. The screens are left in the build's screenshots folder.
//
// 1. A scan that exactly fills its field, then a second scan: the second goes
//    to the next field and both reach the host with Enter; a scan too long
//    for its field empties it and its message stays on the screen through
//    the redraw that follows the scan.
// 2. PA1, PA2 and PA3 from the keyboard's default keys reach the host as
//    their AIDs (6C, 6E, 6B), each the record's only byte.
#include "held_keyboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using namespace held_keyboard;

using XServerTest = x_server_run::XServerTest;

const std::string EXTCTL = BIN_DIR + "/extctl";
const std::string SENDSCAN = BIN_DIR + "/sendscan";

// Upper-case letters, digits, blank and colon in code page 37, as hex.
std::string ebcdic_hex(const std::string& text) {
    std::string out;
    char hex[3];
    for (char c : text) {
        int b = 0x40;
        if (c >= 'A' && c <= 'I') b = 0xC1 + (c - 'A');
        else if (c >= 'J' && c <= 'R') b = 0xD1 + (c - 'J');
        else if (c >= 'S' && c <= 'Z') b = 0xE2 + (c - 'S');
        else if (c >= '0' && c <= '9') b = 0xF0 + (c - '0');
        else if (c == ':') b = 0x7A;
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

// Set Buffer Address with a 14-bit address.
std::string sba(int position) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "11%02x%02x", position >> 8, position & 0xFF);
    return hex;
}

std::string sf(const char* attribute) { return std::string("1d") + attribute; }

// Erase/Write, keyboard restored: a title on row 0; on row 2 the fields
// ITEM (167-172), QTY (180-185) and NOTE (194-197, holding XXXX), each
// behind a protected label that is not autoskip; the cursor in ITEM.
std::string entry_screen() {
    return "f5c3" + sba(0) + sf("60") + ebcdic_hex("SCAN TEST") + sba(160) + sf("60") + ebcdic_hex("ITEM:") + sf("40") +
           sba(173) + sf("60") + ebcdic_hex(" QTY:") + sf("40") + sba(186) + sf("60") + ebcdic_hex(" NOTE:") +
           sf("40") + ebcdic_hex("XXXX") + sf("60") + sba(167) + "13";
}

// `title` on row 0, keyboard restored.
std::string answer_screen(const std::string& title = "RECEIVED") {
    return "f5c3" + sba(0) + sf("60") + ebcdic_hex(title);
}

class Ibm3270InputProgramTest : public XServerTest {
protected:
    // The host plays `flow` (one line per record) and records what the
    // client sends, one line per record; the program is started on it.
    void start(const std::vector<std::string>& flow) {
        home_ = dir_.file("home");
        std::string text;
        // Each record closed by IAC EOR, as on the wire.
        for (const std::string& line : flow) text += line + "ffef\n";
        WriteFileBytes(dir_.file("input.flow"), text);
        host_out_ = dir_.file("host.out");
        sent_ = dir_.file("client_records.txt");
        host_.pid = spawn({"python3", HOSTS + "tn3270_host.py", dir_.file("input.flow"), "--wait-client", "--record",
                           sent_, "--limit", "300"},
                          {}, host_out_);
        ASSERT_TRUE(wait_for_count(host_out_, "port ", 1)) << ReadFileBytes(host_out_);
        int port = 0;
        ASSERT_EQ(std::sscanf(ReadFileBytes(host_out_).c_str(), "port %d", &port), 1) << ReadFileBytes(host_out_);
        install_ = held_install(dir_, port, "IBM-3278-2-E", false);
        start_held_program(program_, install_, home_, display_, dir_.file("kelvara.out"));
    }

    std::vector<std::string> extctl(const std::vector<std::string>& steps) {
        std::vector<std::string> argv = {EXTCTL, "--folder", home_, "--timeout", "20000"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        const scripts_run::Result r = scripts_run::run(argv, {}, dir_.file("extctl.out"), SHORT_LIMIT);
        last_extctl_ = r.output;
        if (r.status != 0) return {};
        return scripts_run::lines_of(r.output);
    }

    // The row's text: the text line after the command's reply (the lines
    // before it are the channel's greeting).
    std::string row(int n) {
        bool replied = false;
        for (const std::string& line : extctl({"13", std::to_string(n)})) {
            if (line.rfind("reply 13 ", 0) == 0) replied = true;
            else if (replied && line.rfind("text ", 0) == 0) return line.substr(5);
        }
        return {};
    }

    // Waits until row `n` passes `check`; each look asks the program, so the
    // wait follows its pace. The row last read is left in *last.
    template <typename Check>
    bool wait_for_row(int n, Check check, std::string* last) {
        const auto deadline = std::chrono::steady_clock::now() + SHORT_LIMIT;
        while (std::chrono::steady_clock::now() < deadline && program_.wait(std::chrono::seconds(0)) == -1) {
            *last = row(n);
            if (check(*last)) return true;
        }
        return false;
    }

    bool scan(const std::string& data) {
        const scripts_run::Result r =
            scripts_run::run({SENDSCAN, "--folder", home_, data}, {}, dir_.file("sendscan.out"), SHORT_LIMIT);
        return r.status == 0;
    }

    std::string home_, host_out_, sent_;
    std::string last_extctl_;  // what extctl last said, for a failure's message
    Install install_;
    Child host_;
    Child program_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Ibm3270InputProgramTest, AFullFieldScanIsKeptByTheNextAndATooLongScanSaysSo) {
    start({"S " + entry_screen(), "C 7d", "S " + answer_screen()});
    std::string shown;
    ASSERT_TRUE(wait_for_row(2, [](const std::string& r) { return has(r, "ITEM:"); }, &shown))
        << last_extctl_ << ReadFileBytes(host_out_);
    ASSERT_TRUE(focus(program_)) << ReadFileBytes(dir_.file("tools.out"));

    // Six characters fill ITEM: the cursor goes on to the label behind it.
    ASSERT_TRUE(scan("ABCDEF")) << ReadFileBytes(dir_.file("sendscan.out"));
    ASSERT_TRUE(wait_for_row(2, [](const std::string& r) { return has(r, "ABCDEF"); }, &shown)) << shown;
    // The next scan goes to QTY; ITEM keeps the first.
    ASSERT_TRUE(scan("123")) << ReadFileBytes(dir_.file("sendscan.out"));
    ASSERT_TRUE(wait_for_row(2, [](const std::string& r) { return has(r, "QTY: 123"); }, &shown)) << shown;
    EXPECT_TRUE(has(shown, "ITEM: ABCDEF")) << shown;
    screenshot("ibm3270_full_field_scans.png");

    // After QTY the cursor stands in NOTE (the scan's Erase EOF and Tab):
    // eleven characters do not fit its four. The field is emptied and the
    // message said; the redraw that shows the emptied field keeps it.
    ASSERT_TRUE(scan("TOOLONGDATA")) << ReadFileBytes(dir_.file("sendscan.out"));
    ASSERT_TRUE(wait_for_row(2, [](const std::string& r) { return !has(r, "XXXX") && has(r, "NOTE:"); }, &shown))
        << shown;
    EXPECT_FALSE(has(shown, "TOOL")) << shown;
    EXPECT_TRUE(has(shown, "ITEM: ABCDEF")) << shown;
    EXPECT_TRUE(has(ReadFileBytes(install_.log), "Data too long for")) << ReadFileBytes(install_.log);
    screenshot("ibm3270_scan_too_long.png");

    // A real Enter: both scans go to the host in one record.
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(wait_for_count(sent_, "\n", 1)) << ReadFileBytes(host_out_) << ReadFileBytes(install_.log);
    const std::string record = ReadFileBytes(sent_);
    EXPECT_EQ(record.rfind("7d", 0), 0u) << record;
    EXPECT_TRUE(has(record, ebcdic_hex("ABCDEF"))) << record;
    EXPECT_TRUE(has(record, ebcdic_hex("123"))) << record;
    EXPECT_TRUE(wait_for_row(0, [](const std::string& r) { return has(r, "RECEIVED"); }, &shown)) << shown;
}

// Each PA key locks the keyboard until the host answers, so the next key
// waits for the answer's title.
TEST_F(Ibm3270InputProgramTest, PaKeysReachTheHostAsTheirAids) {
    start({"S " + answer_screen("READY"), "C 6c", "S " + answer_screen("ANSWER ONE"), "C 6e",
           "S " + answer_screen("ANSWER TWO"), "C 6b", "S " + answer_screen("ANSWER THREE")});
    std::string shown;
    ASSERT_TRUE(wait_for_row(0, [](const std::string& r) { return has(r, "READY"); }, &shown))
        << last_extctl_ << ReadFileBytes(host_out_);
    ASSERT_TRUE(focus(program_)) << ReadFileBytes(dir_.file("tools.out"));
    struct PaKey {
        const char* keys;
        const char* aid;
        const char* answer;
    };
    const PaKey pa_keys[] = {{"alt+1", "6c", "ANSWER ONE"}, {"alt+2", "6e", "ANSWER TWO"}, {"alt+3", "6b", "ANSWER THREE"}};
    std::string expected;
    int n = 0;
    for (const PaKey& pa : pa_keys) {
        SCOPED_TRACE(pa.keys);
        ASSERT_TRUE(key(pa.keys));
        ASSERT_TRUE(wait_for_count(sent_, "\n", ++n)) << ReadFileBytes(host_out_) << ReadFileBytes(install_.log);
        // The AID alone: a PA key sends no cursor address and no fields.
        expected += std::string(pa.aid) + "\n";
        EXPECT_EQ(ReadFileBytes(sent_), expected);
        const std::string answer = pa.answer;
        ASSERT_TRUE(wait_for_row(0, [&](const std::string& r) { return has(r, answer); }, &shown)) << shown;
    }
    screenshot("ibm3270_pa_keys.png");
}

}  // namespace
