// What a 3270 session sends, end to end: Enter, PF3 and PA1 to the
// mainframe emulator (one a connection: it has no program to answer), and the
// answers to the scripted host's form, reads and queries, plainly and over
// TN3270E. Each record is read back by tshark's TN3270 dissector from a
// loopback capture, and the AID records are compared with those s3270 sends
// for the same keys. The keys go through the core's pending-input queue.
//
// Each server and the capture run in their own process groups, started and
// stopped by the test.
#include "ibm3270_peer_hosts.h"
#include "session/host_link_port.h"
#include "support/folder_wait.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace ibm3270_peers;

// ---- What we send

constexpr const char* DUMPCAP = "/usr/bin/dumpcap";
constexpr const char* TSHARK = "/usr/bin/tshark";

// A loopback capture of one TCP port, by dumpcap in its own process group.
struct Capture {
    pid_t pid = -1;
    std::string file;

    bool start(const std::string& folder, int port) {
        file = folder + "/capture-" + std::to_string(port) + ".pcapng";
        const std::string filter = "tcp port " + std::to_string(port);
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(DUMPCAP, DUMPCAP, "-q", "-i", "lo", "-f", filter.c_str(), "-w", file.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid < 0) return false;
        ::setpgid(pid, pid);
        // dumpcap writes the file's header once it captures.
        const bool capturing = test_support::wait_for_folder_change({folder}, pid, HOST_LIMIT, [this] {
            struct stat st {};
            return ::stat(file.c_str(), &st) == 0 && st.st_size > 0;
        });
        if (!capturing) stop();
        return capturing;
    }

    // Ends the capture; the file then holds every frame.
    void stop() {
        if (pid <= 0) return;
        ::kill(-pid, SIGINT);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    ~Capture() { stop(); }
};

struct Dissected {
    std::vector<std::string> aids;  // tshark's AID names of the inbound records, in order
    int query_replies = 0;          // structured fields of the query replies
    int malformed = 0;              // frames the dissector refuses
    // Of those, frames whose last structured field is a Color query reply:
    // tshark 4.0's Color dissector reads past a Color reply that ends the
    // record, s3270's as well as ours (seen with s3270 on the same trace).
    int malformed_after_color = 0;
    std::string text;               // the malformed frames' dissection, for messages
};

// tshark's reading of the capture, the port decoded as Telnet (whose
// negotiation hands the records to the TN3270 dissector).
Dissected dissect(const Capture& capture, int port) {
    Dissected d;
    const std::string base = std::string(TSHARK) + " -r '" + capture.file + "' -d tcp.port==" + std::to_string(port) +
                             ",telnet 2>/dev/null";
    // The malformed frames' TN3270 layer, else a summary of the whole capture.
    d.text = test_support::RunCommand(base + " -Y _ws.malformed -O tn3270,_ws.malformed -V").out;
    if (d.text.empty()) d.text = test_support::RunCommand(base + " -O tn3270").out;
    const std::string aids = test_support::RunCommand(base + " -Y tn3270.aid -T fields -e tn3270.aid").out;
    std::size_t at = 0;
    while (at < aids.size()) {
        std::size_t end = aids.find('\n', at);
        if (end == std::string::npos) end = aids.size();
        if (end > at) d.aids.push_back(aids.substr(at, end - at));
        at = end + 1;
    }
    const std::string replies = test_support::RunCommand(base + " -Y 'tn3270.aid == 0x88' -T fields -e tn3270.sf_id").out;
    for (char c : replies) d.query_replies += c == ',' || c == '\n';
    const std::string refused = test_support::RunCommand(base + " -Y _ws.malformed -T fields -e tn3270.sf_id").out;
    std::size_t at_line = 0;
    while (at_line < refused.size()) {
        std::size_t end = refused.find('\n', at_line);
        if (end == std::string::npos) end = refused.size();
        const std::string codes = refused.substr(at_line, end - at_line);
        ++d.malformed;
        if (codes.size() >= 6 && codes.compare(codes.size() - 6, 6, "0x8186") == 0) ++d.malformed_after_color;
        at_line = end + 1;
    }
    return d;
}

// Waits (bounded) until the capture file holds `count` inbound AIDs, so that
// the capture is not ended before dumpcap has written the last frames.
void wait_for_aids(const Capture& capture, int port, std::size_t count) {
    const std::string base = std::string(TSHARK) + " -r '" + capture.file + "' -d tcp.port==" + std::to_string(port) +
                             ",telnet -Y tn3270.aid 2>/dev/null | wc -l";
    // Read again each time dumpcap writes.
    const std::string folder = capture.file.substr(0, capture.file.find_last_of('/'));
    test_support::wait_for_folder_change({folder}, capture.pid, HOST_LIMIT, [&] {
        return static_cast<std::size_t>(std::atoi(test_support::RunCommand(base).out.c_str())) >= count;
    });
}

// The records our emulation handed to the connection layer (| marks a record end).
std::vector<std::string> sent_records;
std::string sent_piece;
int (*real_send_to_host)(int, bool, const void*, int) = nullptr;

class Ibm3270SendTest : public Ibm3270HerculesTest {
protected:
    void SetUp() override {
        Ibm3270HerculesTest::SetUp();
        if (IsSkipped()) return;
        if (::access(DUMPCAP, X_OK) != 0 || ::access(TSHARK, X_OK) != 0)
            GTEST_SKIP() << "dumpcap or tshark not installed (scripts/setup-deps installs them)";
        sent_records.clear();
        sent_piece.clear();
        HostLinkPort& link = Host_link();
        real_send_to_host = link.Send_to_host;
        link.Send_to_host = [](int session, bool eor, const void* data, int length) {
            sent_piece.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
            if (eor) {
                sent_records.push_back(sent_piece);
                sent_piece.clear();
            }
            return real_send_to_host(session, eor, data, length);
        };
    }

    // A key as the keyboard gives it, through the core's pending-input queue,
    // taken from it as the terminal window's idle step takes it.
    static void press(WORD key) {
        ASSERT_TRUE(Append_key(key, INPUT_KEY, 0));
        while (Key_available()) Process_one_input();
    }

    static bool screen_holds(const std::vector<std::string>& rows, const std::string& text) {
        return std::any_of(rows.begin(), rows.end(), [&](const std::string& r) { return r.find(text) != std::string::npos; });
    }
};

std::string address_bytes(int position) {
    BYTE code[2];
    Encode_3270_address(0, code, static_cast<WORD>(position));
    return std::string(reinterpret_cast<const char*>(code), 2);
}

TEST_F(Ibm3270SendTest, EnterPf3AndPa1LeaveForTheMainframeEmulatorWithItsCursorAddress) {
    const int port = tcp_test::free_local_ports(1, 78);
    ASSERT_NE(port, 0);
    Capture capture;
    if (!capture.start(dir_.path(), port)) GTEST_SKIP() << "no loopback capture (dumpcap needs capture rights)";
    Hercules server;
    std::string error;
    ASSERT_TRUE(server.start(dir_.path(), port, &error)) << error;

    struct KeyCase {
        const char* name;
        WORD pc_key;
        BYTE aid;
        bool short_read;
    };
    const KeyCase keys[] = {{"Enter", 13, 0x7D, false}, {"PF3", 0x3D00, 0xF3, false}, {"PA1", 0xCE31, 0x6C, true}};
    // One key a connection: the server has no program to answer, so the
    // keyboard stays locked after the AID, as a user would see it.
    bool first = true;
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.name);
        records_received = 0;
        if (!first) {
            // A fresh core for each connection, as a program started again.
            TearDown();
            SetUp();
        }
        ASSERT_TRUE(connect(static_cast<std::uint16_t>(port))) << Get_telnet_session(0)->status_text;
        first = false;
        ASSERT_TRUE(pass_until([] { return records_received > 0; })) << "no screen came";
        while (pass(QUIET_POLL_MS) || Redisplay_needed) {
        }
        ASSERT_TRUE(screen_holds(shown(), "KELVARA 3270 PEER SCREEN"));
        ASSERT_FALSE(Is_3270_input_inhibited(0));
        const int cursor = Sessions_3270[0]->cursor;
        const std::size_t before = sent_records.size();
        press(k.pc_key);
        ASSERT_TRUE(pass_until([&] { return sent_records.size() > before; }));
        const std::string expected =
            k.short_read ? std::string(1, static_cast<char>(k.aid)) : std::string(1, static_cast<char>(k.aid)) + address_bytes(cursor);
        EXPECT_EQ(hex(expected), hex(sent_records.back()));
        EXPECT_TRUE(Is_3270_input_inhibited(0)) << "the keyboard waits for the host";
        Close_telnet_session(0, 1, 0);
        ASSERT_TRUE(pass_until([] { return Get_telnet_session(0)->state == TELNET_NOT_CONNECTED; }));
        ASSERT_TRUE(pass_until([&] { return hosts::Listening_on_loopback(static_cast<std::uint16_t>(port)); }));
    }
    wait_for_aids(capture, port, 3);
    capture.stop();
    const Dissected d = dissect(capture, port);
    EXPECT_EQ((std::vector<std::string>{"0x7d", "0xf3", "0x6c"}), d.aids) << d.text;
    EXPECT_EQ(0, d.malformed) << d.text;
    // The Telnet options we agreed to, as the capture shows our side of them.
    const std::string negotiation =
        test_support::RunCommand(std::string(TSHARK) + " -r '" + capture.file + "' -d tcp.port==" + std::to_string(port) +
                                 ",telnet -Y 'telnet && tcp.dstport == " + std::to_string(port) + "' -V 2>/dev/null")
            .out;
    for (const char* option : {"Will Terminal Type", "Value: IBM-3278-2-E", "Will End of Record", "Do End of Record",
                               "Will Binary Transmission", "Do Binary Transmission"})
        EXPECT_NE(std::string::npos, negotiation.find(option)) << option;
    std::cout << "tshark read our records to the mainframe emulator as AIDs:";
    for (const std::string& a : d.aids) std::cout << " " << a;
    std::cout << "\n";
}

// The answers trace: a form, reads, queries and AIDs; the host waits for each
// client record and writes them to a file.
const std::string ANSWERS_TRACE = std::string(KELVARA_SOURCE_DIR) + "/tools/hosts/traces3270/answers.trace";

std::vector<std::string> recorded(const std::string& path) {
    const std::string text = test_support::RunCommand("cat '" + path + "' 2>/dev/null").out;
    std::vector<std::string> records;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        records.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return records;
}

// Record positions in the answers trace.
constexpr std::size_t ANSWER_ENTER = 0, ANSWER_READ_MODIFIED = 1, ANSWER_READ_BUFFER = 2, ANSWER_QUERY = 3,
                      ANSWER_QUERY_LIST = 4, ANSWER_PA1 = 5, ANSWER_PF3 = 6, ANSWER_COUNT = 7;

std::string hex_text(const std::string& text) {
    std::string out;
    char two[3];
    for (unsigned char c : text) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

std::string ebcdic_hex(const std::string& text) {
    std::string bytes;
    for (char c : text) bytes += static_cast<char>(Sessions_3270[0]->display_to_host[static_cast<BYTE>(c)]);
    return hex_text(bytes);
}

class Ibm3270AnswersTest : public Ibm3270SendTest, public ::testing::WithParamInterface<Framing> {};

TEST_P(Ibm3270AnswersTest, TsharkReadsOurAnswersAndS3270SendsTheSameAidRecords) {
    const Framing& framing = GetParam();
    const bool e = !framing.options.empty();
    std::string error;
    // s3270 first, typing the keys below into the same form.
    const std::string theirs_file = dir_.path() + "/s3270.records";
    {
        std::vector<std::string> options = framing.options;
        options.insert(options.end(), {"--wait-client", "--record", theirs_file});
        ScriptedHost host;
        ASSERT_TRUE(host.start(ANSWERS_TRACE, options, &error)) << error;
        const std::string script = "Connect(127.0.0.1:" + std::to_string(host.port) +
                                   ")\\nWait(10,InputField)\\nString(JOHN)\\nTab()\\nString(SECRET)\\nTab()\\n"
                                   "String(A)\\nRight()\\nRight()\\nString(B)\\nEnter()\\nWait(3,Seconds)\\n"
                                   "PA(1)\\nWait(2,Seconds)\\nPF(3)\\nWait(2,Seconds)\\nQuit()\\n";
        const test_support::CommandOutput oracle = test_support::RunCommand(
            "printf '" + script + "' | timeout 40 " + std::string(S3270) + " -model 3278-2 2>&1");
        ASSERT_EQ(ANSWER_COUNT, recorded(theirs_file).size()) << oracle.out << "\nrecords: "
                                                               << test_support::RunCommand("cat '" + theirs_file + "'").out;
    }

    const std::string ours_file = dir_.path() + "/ours.records";
    std::vector<std::string> options = framing.options;
    options.insert(options.end(), {"--wait-client", "--record", ours_file});
    ScriptedHost host;
    ASSERT_TRUE(host.start(ANSWERS_TRACE, options, &error)) << error;
    Capture capture;
    const bool captured = capture.start(dir_.path(), host.port);
    ASSERT_TRUE(connect(static_cast<std::uint16_t>(host.port))) << Get_telnet_session(0)->status_text;
    ASSERT_TRUE(pass_until([] { return records_received > 0 && !Is_3270_input_inhibited(0); }));
    for (char c : std::string("JOHN")) press(static_cast<BYTE>(c));
    press(9);
    for (char c : std::string("SECRET")) press(static_cast<BYTE>(c));
    press(9);
    for (WORD k : {WORD{'A'}, WORD{0x4D00}, WORD{0x4D00}, WORD{'B'}, WORD{13}}) press(k);
    ASSERT_TRUE(pass_until([&] { return screen_holds(shown(), "PA1 NEXT") && !Is_3270_input_inhibited(0); }))
        << hex(received);
    press(0xCE31);
    ASSERT_TRUE(pass_until([&] { return screen_holds(shown(), "PF3 NEXT") && !Is_3270_input_inhibited(0); }));
    press(0x3D00);
    ASSERT_TRUE(pass_until([&] { return screen_holds(shown(), "ANSWERED"); }));
    while (pass(QUIET_POLL_MS) || Redisplay_needed) {
    }
    EXPECT_TRUE(Get_telnet_session(0)->state == TELNET_CONNECTED);
    EXPECT_EQ(e ? 1 : 0, Tcp_get_session(0)->tn3270e);
    // Our AID records, byte for byte: the name, the hidden password and the
    // note with its two nulls between A and B sent as spaces; the cursor
    // stands after the B at row 4, column 10.
    const std::string enter = "7d" + hex_text(address_bytes(4 * 80 + 10)) + "11" + hex_text(address_bytes(2 * 80 + 6)) +
                              ebcdic_hex("JOHN") + "11" + hex_text(address_bytes(3 * 80 + 10)) + ebcdic_hex("SECRET") +
                              "11" + hex_text(address_bytes(4 * 80 + 6)) + ebcdic_hex("A  B");
    Close_telnet_session(0, 1, 0);
    pass_until([] { return Get_telnet_session(0)->state == TELNET_NOT_CONNECTED; });

    const std::vector<std::string> ours = recorded(ours_file);
    const std::vector<std::string> theirs = recorded(theirs_file);
    ASSERT_EQ(ANSWER_COUNT, ours.size());
    const std::string header = e ? "0000000000" : "";
    EXPECT_EQ(header + enter, ours[ANSWER_ENTER]);
    EXPECT_EQ(header + "6c", ours[ANSWER_PA1]);
    // PF3 sends the fields again: the host's writes kept their modified tags.
    EXPECT_EQ(header + "f3" + enter.substr(2), ours[ANSWER_PF3]);
    EXPECT_EQ(header + "88", ours[ANSWER_QUERY].substr(0, header.size() + 2));
    EXPECT_EQ(header + "60", ours[ANSWER_READ_MODIFIED].substr(0, header.size() + 2));
    EXPECT_EQ(header + "60", ours[ANSWER_READ_BUFFER].substr(0, header.size() + 2));

    // s3270's AID records for the same keys (its TN3270E header carries its
    // own sequence numbers: compared after it). s3270 too sends the nulls
    // between A and B as spaces: the records are the same.
    const auto body = [&](const std::string& r) { return r.substr(std::min(r.size(), header.size())); };
    ASSERT_EQ(ANSWER_COUNT, theirs.size());
    EXPECT_EQ(body(ours[ANSWER_ENTER]), body(theirs[ANSWER_ENTER]));
    EXPECT_EQ(body(ours[ANSWER_PA1]), body(theirs[ANSWER_PA1]));
    EXPECT_EQ(body(ours[ANSWER_PF3]), body(theirs[ANSWER_PF3]));
    // The host's Read Modified and Read Buffer: the same replies byte for byte
    // (the write before them restored the keyboard: no AID; the fields keep
    // their modified tags; attributes in their data-stream form).
    EXPECT_EQ(body(ours[ANSWER_READ_MODIFIED]), body(theirs[ANSWER_READ_MODIFIED]));
    EXPECT_EQ(header + "60" + hex_text(address_bytes(4 * 80 + 10)) + enter.substr(6), ours[ANSWER_READ_MODIFIED]);
    // Read Buffer gives the buffer as it is: s3270 filled the two nulls the
    // cursor passed over before B with blanks as it typed, our buffer keeps
    // them as nulls (sent as blanks in the AID and Read Modified records,
    // as they are by Read Buffer). Everything else, field attributes in
    // their data-stream form included, is the same.
    std::string their_buffer = body(theirs[ANSWER_READ_BUFFER]);
    const std::string typed_note = "c14040c2";  // A, two blanks, B
    const std::size_t note_at = their_buffer.find(typed_note);
    ASSERT_NE(std::string::npos, note_at) << their_buffer;
    their_buffer.replace(note_at, typed_note.size(), "c10000c2");
    EXPECT_EQ(body(ours[ANSWER_READ_BUFFER]), their_buffer);
    std::cout << "s3270 records: ";
    for (const std::string& r : theirs) std::cout << r << " | ";
    std::cout << "\nour records:   ";
    for (const std::string& r : ours) std::cout << r << " | ";
    std::cout << "\n";

    if (!captured) GTEST_SKIP() << "no loopback capture (dumpcap needs capture rights)";
    wait_for_aids(capture, host.port, ANSWER_COUNT);
    capture.stop();
    const Dissected d = dissect(capture, host.port);
    // The listed replies end with Color (the list's order): the one frame the
    // dissector refuses, as it refuses s3270's answer to the same list.
    EXPECT_EQ(1, d.malformed_after_color) << d.text;
    EXPECT_EQ(d.malformed_after_color, d.malformed) << d.text;
    EXPECT_EQ((std::vector<std::string>{"0x7d", "0x60", "0x60", "0x88", "0x88", "0x6c", "0xf3"}), d.aids) << d.text;
    EXPECT_GE(d.query_replies, 9) << "seven replies and the two listed";
    std::cout << "tshark read our records as AIDs:";
    for (const std::string& a : d.aids) std::cout << " " << a;
    std::cout << "; query replies " << d.query_replies << "\n";
}

TEST_F(Ibm3270SendTest, AScanEndingInTheEscapeAndZeroSendsEnterWithTheScannedField) {
    const std::string ours_file = dir_.path() + "/scan.records";
    std::string error;
    ScriptedHost host;
    ASSERT_TRUE(host.start(ANSWERS_TRACE, {"--wait-client", "--record", ours_file}, &error)) << error;
    Capture capture;
    const bool captured = capture.start(dir_.path(), host.port);
    ASSERT_TRUE(connect(static_cast<std::uint16_t>(host.port))) << Get_telnet_session(0)->status_text;
    ASSERT_TRUE(pass_until([] { return records_received > 0 && !Is_3270_input_inhibited(0); }));
    // The scanner's data as they reach the core: JOHN, then the scan escape
    // character and 0, which presses Enter.
    const std::string scan = std::string("JOHN") + static_cast<char>(pConfig->ScanCommandChar) + "0";
    ASSERT_TRUE(Append_key_sequence(static_cast<WORD>(scan.size()), reinterpret_cast<const BYTE*>(scan.data()),
                                    INPUT_SCAN, 7));
    while (Key_available()) Process_one_input();
    ASSERT_TRUE(pass_until([] { return !sent_records.empty(); }));
    ASSERT_TRUE(pass_until([&] { return !recorded(ours_file).empty() && !recorded(ours_file)[0].empty(); }));
    // Enter, the cursor after JOHN, and the name field.
    const std::string enter = "7d" + hex_text(address_bytes(2 * 80 + 10)) + "11" + hex_text(address_bytes(2 * 80 + 6)) +
                              ebcdic_hex("JOHN");
    EXPECT_EQ(enter, recorded(ours_file)[0]);
    Close_telnet_session(0, 1, 0);
    pass_until([] { return Get_telnet_session(0)->state == TELNET_NOT_CONNECTED; });
    if (!captured) GTEST_SKIP() << "no loopback capture (dumpcap needs capture rights)";
    wait_for_aids(capture, host.port, 1);
    capture.stop();
    const Dissected d = dissect(capture, host.port);
    EXPECT_EQ(std::vector<std::string>{"0x7d"}, d.aids) << d.text;
    EXPECT_EQ(0, d.malformed) << d.text;
    std::cout << "tshark read our scan's record as AID " << (d.aids.empty() ? "none" : d.aids[0]) << ": " << enter
              << "\n";
}

const Framing ANSWER_FRAMINGS[] = {{"Plain", {}}, {"Tn3270e", {"--tn3270e"}}};

INSTANTIATE_TEST_SUITE_P(Framings, Ibm3270AnswersTest, ::testing::ValuesIn(ANSWER_FRAMINGS),
                         [](const ::testing::TestParamInfo<Framing>& info) { return std::string(info.param.name); });

}  // namespace
