// The screen reformatter on a 5250 session end to end: the real terminal
// core against the scripted TN5250 host (tools/hosts/tn5250_host.py) playing
// the Sign On screen of its signon_keys trace. REFORMAT.BIN (from the source below) holds a
// Sign On group: it becomes current, the screen object shows its small
// screen, its field value fills the user field, and the record sent on
// Enter carries that value as the host's trace expects it; the screen-verify
// text lists the group's tests. A click on a
// copied region of the reformatted screen moves the host cursor into the
// field it shows; the next screen ends the reformatting.
//
// The host runs in its own process group, started and stopped by the test.
#include "emulation/ibm5250/ds5250_keys.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "foundation/terminal_config.h"
#include "loopback_core_fixture.h"
#include "reformat_source.h"
#include "reformatter/reformatter_ports.h"
#include "reformatter/reformatter_runtime.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/reformatter_port.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Only ends a hung run: a loaded machine may take long to start a host.
constexpr auto HOST_LIMIT = std::chrono::seconds(120);
constexpr int QUIET_POLL_MS = 100;
const std::string SOURCE = KELVARA_SOURCE_DIR;
const std::string TRACES = SOURCE + "/tools/hosts/traces5250/";

// The Sign On group: the user field shown at row 2 of a 4 x 40 screen and
// filled with the made-up user of the host's trace.
const char* const DEFINITIONS = R"(group "Sign On"
test text-matches 0 35 "Sign On"
test field 5 52 10
screen 4 40
text 0 0 "Sign on, please"
copy 5 52 2 10 1 10
copy 6 52 3 10 1 10
field-value 5 52 10 "DEMOUSR"
)";

struct ScriptedHost {
    pid_t pid = -1;
    int port = 0;
    int output = -1;
    std::string text;

    bool start(const std::vector<std::string>& arguments) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            std::vector<std::string> args{"python3", SOURCE + "/tools/hosts/tn5250_host.py"};
            args.insert(args.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        output = fds[0];
        if (pid < 0) return false;
        ::setpgid(pid, pid);
        return read_until("\n", std::chrono::milliseconds(HOST_LIMIT).count()) && std::sscanf(text.c_str(), "port %d", &port) == 1;
    }
    bool read_until(const std::string& marker, int wait_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (text.find(marker) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[512];
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n <= 0) return false;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    ~ScriptedHost() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (output >= 0) ::close(output);
    }
};

std::vector<std::string> sent_records;
std::string sending;
int received = 0;
int (*real_send)(int, bool, const void*, int) = nullptr;
void (*real_host_data)(int, const BYTE*, WORD, bool, bool) = nullptr;

void take_input() {
    while (Key_available()) Process_one_input();
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class Reformatter5250Test : public loopback_core::LoopbackCoreTest {
protected:
    void SetUp() override {
        std::string bytes, error;
        ASSERT_TRUE(Build_reformat_file(DEFINITIONS, &bytes, &error)) << error;
        test_support::WriteFileBytes(dir_.path() + "/REFORMAT.BIN", bytes);
        Reformatter_config_folder = dir_.path();
        Bind_reformatter_ports();
        start_core(24, 80);
        sent_records.clear();
        sending.clear();
        received = 0;
        HostLinkPort link = Host_link();
        real_send = link.Send_to_host;
        link.Send_to_host = [](int session, bool eor, const void* data, int length) {
            sending.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
            if (eor) {
                sent_records.push_back(sending);
                sending.clear();
            }
            return real_send(session, eor, data, length);
        };
        Bind_host_link_port(link);
        EmulationPort& port = Emulation_port(EMULATION_5250);
        real_host_data = port.Host_data;
        port.Host_data = [](int index, const BYTE* data, WORD length, bool end_of_record, bool more) {
            if (end_of_record) ++received;
            real_host_data(index, data, length, end_of_record, more);
        };
    }
    void TearDown() override {
        LoopbackCoreTest::TearDown();
        Reformatter_config_folder.clear();
    }
};

}  // namespace

TEST_F(Reformatter5250Test, SignOnIsReformattedAndItsFieldValueTravelsOnEnter) {
    ScriptedHost host;
    ASSERT_TRUE(host.start({TRACES + "signon_keys.trace"})) << host.text;
    ASSERT_TRUE(LoopbackCoreTest::connect(static_cast<std::uint16_t>(host.port), "midrange", "IBM-3179-2", HOST_LIMIT))
        << Get_telnet_session(0)->status_text << host.text;
    ASSERT_TRUE(pass_until([] { return received >= 1; }, HOST_LIMIT, QUIET_POLL_MS)) << host.text;
    while (pass(QUIET_POLL_MS) || Redisplay_needed) {
    }

    ASSERT_TRUE(Screen_group_is_current());
    EXPECT_EQ(Current_screen_group()->name, u"Sign On");
    CReformattedScreen* shown = screen_->GetReformatScreen();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->m_nRows, 4);
    // What the screen-verify command (menu 40210) shows for it.
    EXPECT_EQ(Reformatter().Get_screen_group_info(),
              u"Screen Name:  Sign On\r\n\r\nRow 1, Column 36:  Text is \"Sign On\" (Length 7)\r\n"
              u"Field at Row 6, Column 53, Length 10\r\n");
    const Screen5250& screen = *Screen5250_table[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(screen.presentation_space) + 5 * 80 + 52, 7), "DEMOUSR");

    // A click on the copied password row, third cell, puts the host cursor
    // there in the host's field (with the configuration's cursor moves on).
    int row = 3, column = 12;
    ASSERT_TRUE(shown->MapToHostPosition(&row, &column));
    EXPECT_EQ(row, 6);
    EXPECT_EQ(column, 54);
    ASSERT_NE(pConfig, nullptr);
    pConfig->HostCursorKeys = 1;
    Cursor_move_mode = true;
    ScreenRect cell;
    {
        ReformatViewScope bracket(*screen_);
        screen_->GetCellRect(&cell, 3, 12, 1);
    }
    const std::intptr_t at = ((cell.top + cell.Height() / 2) << 16) | (cell.left + cell.Width() / 2);
    screen_->OnLButtonDown(0, at);
    screen_->OnLButtonUp(0, at);
    take_input();
    while (pass(QUIET_POLL_MS) || Redisplay_needed) {
    }
    EXPECT_EQ(screen.cursor_row, 6);
    EXPECT_EQ(screen.cursor_column, 54);
    // Back to the start of the user field for the keys below.
    Session_emulation(0).Move_cursor(0, 5, 52);
    Cursor_move_mode = false;

    // Only the password is typed: the user came from the field value.
    // The keys as the keyboard queues them: Tab to the next field, New Line
    // (the 5250 Enter; CR would be Field Exit).
    Append_key(0x09, INPUT_KEY, 0);
    for (const char* c = "DEMOPWD"; *c; ++c) Append_key(static_cast<BYTE>(*c), INPUT_KEY, 0);
    Append_key(0x0A, INPUT_KEY, 0);
    take_input();
    ASSERT_TRUE(pass_until([] { return !sent_records.empty(); }, HOST_LIMIT, QUIET_POLL_MS)) << host.text;
    EXPECT_EQ(hex(sent_records[0]), "002112a0000004000003073cf1110635c4c5d4d6e4e2d9110735c4c5d4d6d7e6c4");
    // The next screen (the Main Menu) ends the reformatting.
    ASSERT_TRUE(pass_until([] { return received >= 2; }, HOST_LIMIT, QUIET_POLL_MS)) << host.text;
    while (pass(QUIET_POLL_MS) || Redisplay_needed) {
    }
    EXPECT_FALSE(Screen_group_is_current());
    EXPECT_EQ(screen_->GetReformatScreen(), nullptr);
}
