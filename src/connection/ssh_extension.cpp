// The SSH extension module's wrapper, the session's SSH connection in its
// login and tunnel forms, and the callbacks through which the module asks
// the user (message boxes, user names, passphrases).
#include "connection/ssh_extension.h"

#include "connection/connection_folders.h"
#include "connection/session_monitor.h"
#include "connection/ssh_settings.h"
#include "connection/wire/resume_store.h"
#include "connection/wire/telnet.h"
#include "foundation/log.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/pass_marks.h"
#include "platform/seam_table.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The object whose module is bound, set by RegisterCalls and cleared by that object's destructor.
// It does not own the object; while it is null, Open_ssh_session returns null.
CSshExtensionInterface* g_pSsh = nullptr;

// A loopback port free a moment ago, as the kernel picks it: another user
// cannot know it in advance, and the module accepts only this program's own
// connection on it anyway. 0 when the kernel gives none.
unsigned kernel_chosen_port() {
    SOCKET s = SocketCreateStream();
    if (s == INVALID_SOCKET) return 0;
    std::uint32_t loopback = 0;
    ParseIPv4Address("127.0.0.1", &loopback);
    // Binding to port 0 lets the kernel choose. The number must be read before the socket is
    // closed, and the close then leaves the port free for the module to listen on.
    const unsigned port = SocketBind(s, loopback, 0) ? SocketLocalPort(s) : 0;
    SocketClose(s);
    return port;
}

// Prompt answers are at most this long, whatever buffer the module offers.
constexpr int PROMPT_SIZE_LIMIT = 1000;
// The markers' longest length less one: what a read keeps for the next.
const std::size_t MARKER_TAIL =
    std::max(std::strlen(SSH_MARKER_CONNECTED), std::strlen(SSH_MARKER_ABORTED)) - 1;

// Gives an untyped export address its function type. A missing export stays null, which the tests
// in BindExports and in the wrappers rely on.
template <typename Fn>
Fn bind_as(void* address) {
    return reinterpret_cast<Fn>(address);
}

// Passed to Build_ssh_settings as its address resolver; it wraps the buffer-filling call so that
// the result is a string of its own.
std::string relative_address(const char* address) {
    char out[256];
    ResolveRelativeAddress(out, sizeof out, address);
    return out;
}

// The name the login form asks the server's pty for.
std::string terminal_type_name(const TelnetSession& t) {
    // The profile's override wins if it is not empty, then the name of the session's type. A type
    // outside the table takes the first entry's name, so the index never leaves the table.
    const char* custom = Terminal_type_override();
    if (custom && *custom) return custom;
    if (Is_listed_terminal_type(t.term_type)) return Terminal_types[t.term_type].name;
    return Terminal_types[0].name;
}

// Adds our own keys after the table's, before the block's closing empty key.
void add_own_keys(std::string& block, int session) {
    if (block.empty()) return;
    // The block is key, 0, value, 0 and so on, closed by one more 0. That last 0 must go before
    // anything is appended, or a reader would take it for the end and miss the new keys; it is put
    // back after the last pair.
    block.pop_back();
    const auto add = [&](const char* key, const std::string& value) {
        block.append(key);
        block.push_back('\0');
        block.append(value);
        block.push_back('\0');
    };
    add(SSH_KEY_KNOWN_HOSTS_FILE, Connection_config_folder() + "/" + SSH_KNOWN_HOSTS_FILE);
    add(SSH_KEY_CREDENTIAL_FILE, Ssh_credential_file_path());
    add(SSH_KEY_TERMINAL_COLUMNS, std::to_string(Screen().GetSessionColumns(session)));
    add(SSH_KEY_TERMINAL_ROWS, std::to_string(Screen().GetSessionRows(session)));
    block.push_back('\0');
}

// Copies an answer into the module's buffer, always terminated.
void copy_answer(char* buffer, int size, const std::string& answer) {
    // The size must be at least 1, which prompt ensures, because one byte is kept for the
    // terminator: with size 5, "abcdef" is stored as "abcd".
    const std::size_t n = std::min(answer.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, answer.data(), n);
    buffer[n] = '\0';
}

// Shared by the user name and passphrase callbacks. The buffer works both ways: its text on entry
// is the suggested answer, and it receives the new one. Returns 1 with the buffer filled, or 0
// when the prompt was cancelled or the buffer cannot be used.
int prompt(char* buffer, int size, const char* text, const char* fallback, bool password) {
    if (!buffer || size <= 0) return 0;
    size = std::min(size, PROMPT_SIZE_LIMIT);
    // The last byte is set to 0 before the buffer is read, so the suggested text has an end within
    // the size.
    buffer[size - 1] = '\0';
    std::u16string answer = Utf8ToUtf16(std::string(buffer, strnlen(buffer, static_cast<std::size_t>(size))));
    const std::u16string question = Utf8ToUtf16(text ? text : fallback);
    // Under remote control the console answers; a console that does not
    // within two minutes cancels the prompt.
    int result = SM_mirror_input_box(question, u"Tarnwick SSH", &answer, 1, size - 1, password, 120000);
    // Only a negative result, meaning the console did not take the box, leads to the local one. A
    // 0 is the console's cancel or its silence, and must not bring up a second prompt here.
    if (result < 0) result = Main_window().Input_box(question, u"Tarnwick SSH", &answer, 1, size - 1, password);
    if (result != 1) {
        // The text may be a passphrase, so it is overwritten on the cancelled path too; the
        // accepted path does the same with both its UTF-16 and UTF-8 forms once they have been
        // used.
        std::fill(answer.begin(), answer.end(), u'\0');
        return 0;
    }
    std::string bytes = Utf16ToUtf8(answer);
    std::fill(answer.begin(), answer.end(), u'\0');
    copy_answer(buffer, size, bytes);
    std::fill(bytes.begin(), bytes.end(), '\0');
    return 1;
}

}  // namespace

// Searches the kept tail together with the new bytes, so a marker split over two reads is still
// found. Were the longest marker 12 characters, 11 would be kept: enough for any unfinished
// marker, too few for that one whole. Shorter text is kept entirely, so reads of one byte add up.
CSshConsoleWatch::Result CSshConsoleWatch::Feed(const char* data, int length) {
    if (!data || length <= 0) return WAITING;
    std::string text = m_sTail;
    text.append(data, static_cast<std::size_t>(length));
    // The first marker in the stream decides.
    const std::size_t connected = text.find(SSH_MARKER_CONNECTED);
    const std::size_t aborted = text.find(SSH_MARKER_ABORTED);
    // If both markers are in the text, the earlier one counts, whichever it is.
    if (connected != std::string::npos && (aborted == std::string::npos || connected < aborted)) return CONNECTED;
    if (aborted != std::string::npos) return ABORTED;
    m_sTail = text.size() > MARKER_TAIL ? text.substr(text.size() - MARKER_TAIL) : text;
    return WAITING;
}

// Gives null when memory runs out instead of throwing; the caller has to test for it.
CTelnetExtensionInterface* CSshExtensionInterface::Create() { return new (std::nothrow) CSshExtensionInterface(); }

// The module is shut down first, while the base part of the object still exists. The call table
// and g_pSsh are withdrawn only if they still point at this object, because another one may have
// registered since; left in place, they would point into freed memory.
CSshExtensionInterface::~CSshExtensionInterface() {
    Shutdown();
    if (Ssh_extension_calls() == &m_Calls) Set_ssh_extension_calls(nullptr);
    if (g_pSsh == this) g_pSsh = nullptr;
}

// Exports are looked up only after the base class has taken the module. Load does the same for a
// module given by path, and both report failure when a required export is missing or the module
// does not start.
bool CSshExtensionInterface::Initialize(HMODULE module, bool owns) {
    if (!CTelnetExtensionInterface::Initialize(module, owns)) return false;
    return BindExports() != 0;
}

bool CSshExtensionInterface::Load(const char16_t* path) {
    if (!CTelnetExtensionInterface::Load(path)) return false;
    return BindExports() != 0;
}

// Six exports are required: initialize, open, test, close, send and receive. The other four may be
// null, so their users must test them. The object is registered only after the module has started,
// so a failure on the way leaves the current registration unchanged.
int CSshExtensionInterface::BindExports() {
    m_pfnInitialize = bind_as<SshInitializeFn>(BindExport(SSH_EXPORT_INITIALIZE));
    m_pfnShutdown = bind_as<SshShutdownFn>(BindExport(SSH_EXPORT_SHUTDOWN));
    m_pfnOpenConnection = bind_as<SshOpenConnectionFn>(BindExport(SSH_EXPORT_OPEN_CONNECTION));
    m_pfnTestConnection = bind_as<SshTestConnectionFn>(BindExport(SSH_EXPORT_TEST_CONNECTION));
    m_pfnCloseConnection = bind_as<SshCloseConnectionFn>(BindExport(SSH_EXPORT_CLOSE_CONNECTION));
    m_pfnSendData = bind_as<SshSendDataFn>(BindExport(SSH_EXPORT_SEND_DATA));
    m_pfnReceiveData = bind_as<SshReceiveDataFn>(BindExport(SSH_EXPORT_RECEIVE_DATA));
    m_pfnAddRandomData = bind_as<SshAddRandomDataFn>(BindExport(SSH_EXPORT_ADD_RANDOM_DATA));
    m_pfnAddRandomEvent = bind_as<SshAddRandomEventFn>(BindExport(SSH_EXPORT_ADD_RANDOM_EVENT));
    m_pfnServiceConnection = bind_as<SshServiceConnectionFn>(BindExport(SSH_EXPORT_SERVICE_CONNECTION));
    if (!m_pfnInitialize || !m_pfnOpenConnection || !m_pfnTestConnection || !m_pfnCloseConnection ||
        !m_pfnSendData || !m_pfnReceiveData) {
        LogLine(3, LOG_EXTENSIONS, "SSH extension lacks a required export; not bound");
        return 0;
    }
    if (!InitializeModule()) {
        LogLine(3, LOG_EXTENSIONS, "SSH extension did not start");
        return 0;
    }
    RegisterCalls();
    return 1;
}

int CSshExtensionInterface::InitializeModule() {
    // The module is started once; its non-zero answer is kept as the mark. After a failed start
    // the mark is still 0, so another call tries again.
    if (m_pfnInitialize && !m_nInitialized) {
        m_nInitialized = m_pfnInitialize();
        if (m_nInitialized) LogLine(1, LOG_EXTENSIONS, "SSH extension started");
    }
    return m_nInitialized;
}

void CSshExtensionInterface::RegisterCalls() {
    // Opening is not offered through the table: it needs the settings block and the callbacks,
    // which ConnectSession supplies.
    m_Calls.open = nullptr;
    m_Calls.test = m_pfnTestConnection;
    m_Calls.send = m_pfnSendData;
    m_Calls.receive = m_pfnReceiveData;
    m_Calls.close = m_pfnCloseConnection;
    m_Calls.service = m_pfnServiceConnection;
    // The address of a member is registered, so this object must outlive its use by others; the
    // destructor takes it back.
    Set_ssh_extension_calls(&m_Calls);
    g_pSsh = this;
}

void CSshExtensionInterface::Shutdown() {
    // Clearing the mark makes a second call do nothing, as when the destructor follows an explicit
    // shutdown.
    if (m_pfnShutdown && m_nInitialized) {
        m_pfnShutdown();
        m_nInitialized = 0;
    }
}

void* CSshExtensionInterface::OpenConnection(const char* settings, SshMessageBoxFn message_box, SshPromptFn user_name,
                                             SshPromptFn passphrase) {
    if (!m_pfnOpenConnection) return nullptr;
    // The module gets no window of ours: its boxes come back through the
    // message-box callback, which owns them to the terminal window.
    return m_pfnOpenConnection(nullptr, settings, message_box, user_name, nullptr, passphrase, nullptr);
}

int CSshExtensionInterface::TestConnection(void* handle) {
    // Without the export the caller gets a result code of its own, so it can treat a missing
    // module like any other failed call. Sending and receiving do the same.
    return m_pfnTestConnection ? m_pfnTestConnection(handle) : SSH_MODULE_UNBOUND;
}

int CSshExtensionInterface::SendData(void* handle, const void* data, int length) {
    return m_pfnSendData ? m_pfnSendData(handle, data, length) : SSH_MODULE_UNBOUND;
}

int CSshExtensionInterface::ReceiveData(void* handle, void* buffer, int size, int* received) {
    return m_pfnReceiveData ? m_pfnReceiveData(handle, buffer, size, received) : SSH_MODULE_UNBOUND;
}

void CSshExtensionInterface::CloseConnection(void* handle) {
    if (m_pfnCloseConnection) m_pfnCloseConnection(handle);
}

void CSshExtensionInterface::AddRandomEvent(UINT message, std::uintptr_t wparam, std::intptr_t lparam) {
    if (m_pfnAddRandomEvent) m_pfnAddRandomEvent(message, wparam, lparam);
}

// Opens the connection in one of two forms. The login form returns as soon as the module gives a
// handle; the tunnel form also waits until the module's console reports the tunnel ready, and then
// sets *local_port. The caller owns the returned object. On failure it is deleted, an open handle
// is closed, and the result is null.
TunnelConnection* CSshExtensionInterface::ConnectSession(int session, TelnetSession* t, TerminalConfig* config,
                                                         unsigned* local_port) {
    if (!m_pfnOpenConnection || !t || !config) return nullptr;
    if (session < 0 || session >= TELNET_SESSIONS) return nullptr;
    auto* tunnel = new (std::nothrow) TunnelConnection{};
    if (!tunnel) return nullptr;

    unsigned tunnel_port = 0;
    if (t->ssh_tunnel) {
        const SshTunnelPortChooser chooser = Ssh_extension_hooks().Choose_tunnel_port;
        // A bound hook picks the port, otherwise the kernel does. Port 0 means none was found, and
        // the tunnel is given up before the module is asked for anything.
        tunnel_port = chooser ? chooser(session) : kernel_chosen_port();
        if (tunnel_port == 0) {
            LogLine(3, LOG_EXTENSIONS, "SSH tunnel for session %d: no free local port", session + 1);
            delete tunnel;
            return nullptr;
        }
    }
    std::string block =
        Build_ssh_settings(session, *t, *config, terminal_type_name(*t).c_str(), relative_address, tunnel_port);
    // Must come before the block is passed on. The block has zeros inside it, so the module gets
    // only a pointer and finds the end by the empty key.
    add_own_keys(block, session);

    if (!t->ssh_tunnel) {
        void* handle = OpenConnection(block.c_str(), SshMessageBoxCallback, nullptr, nullptr);
        // The block is wiped as soon as the open call returns, on success and failure alike, so
        // the module cannot go on reading it afterwards. Each later way out of the tunnel form
        // does this too.
        Wipe_ssh_settings(&block);
        if (!handle) {
            delete tunnel;
            return nullptr;
        }
        tunnel->pSshConnection = handle;
        return tunnel;
    }

    // A tunnel is of use only if the caller learns its port, so a missing local_port ends the
    // attempt before the module opens anything.
    if (!local_port) {
        Wipe_ssh_settings(&block);
        delete tunnel;
        return nullptr;
    }
    void* handle = OpenConnection(block.c_str(), SshMessageBoxCallback, SshUserNameCallback, SshPassphraseCallback);
    Wipe_ssh_settings(&block);
    if (!handle) {
        delete tunnel;
        return nullptr;
    }
    tunnel->pSshConnection = handle;
    // Used once a handle exists: it logs the reason, closes the handle before deleting the object
    // that refers to it, and yields the null that ConnectSession returns.
    const auto fail = [&](const char* why) {
        LogLine(3, LOG_EXTENSIONS, "SSH tunnel for session %d failed: %s", session + 1, why);
        CloseConnection(handle);
        delete tunnel;
        return nullptr;
    };
    if (TestConnection(handle) != 0) return fail("the connection test failed");

    // The module's console: its own progress lines, never the server's
    // text, read until one of the two markers appears.
    CSshConsoleWatch watch;
    char buffer[SSH_CONSOLE_BUFFER];
    const DWORD started = GetTickCount();
    for (;;) {
        int received = 0;
        const PassMark mark("SSH tunnel step");
        // One byte less than the buffer is offered, to leave room for the 0 stored after the text.
        // The clamp below keeps that index inside the buffer whatever count the module reports.
        const int r = ReceiveData(handle, buffer, SSH_CONSOLE_BUFFER - 1, &received);
        if (r != 0) return fail("the module's console closed");
        received = std::clamp(received, 0, SSH_CONSOLE_BUFFER - 1);
        buffer[received] = '\0';
        switch (watch.Feed(buffer, received)) {
            case CSshConsoleWatch::CONNECTED:
                *local_port = tunnel_port;
                LogLine(1, LOG_EXTENSIONS, "SSH tunnel for session %d ready at local port %u", session + 1,
                        *local_port);
                return tunnel;
            case CSshConsoleWatch::ABORTED: return fail("the module aborted");
            // This break leaves the switch only; the loop goes on to the time and shutdown tests.
            case CSshConsoleWatch::WAITING: break;
        }
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // it is 32 ms. The test follows the read, so a marker that arrives at the last moment
        // still counts.
        if (static_cast<DWORD>(GetTickCount() - started) > SSH_TUNNEL_WAIT_MS) return fail("no answer in time");
        // The wait keeps the program answering (the module's read already
        // waited one short poll), and ends when the program begins to end.
        if (received == 0) Terminal().ProcessPendingMessages();
        // Tested after the messages have been handled, since one of them may be what starts the
        // shutdown.
        if (Shutting_down) return fail("the program is quitting");
    }
}

CSshExtensionInterface* Ssh_extension() { return g_pSsh; }

SshExtensionHooks& Ssh_extension_hooks() { return Seam_table<SshExtensionHooks>(); }

// The entry for callers that do not hold the module's object; null means either that no module is
// bound or that the connection failed.
TunnelConnection* Open_ssh_session(int session, TelnetSession* t, TerminalConfig* config, unsigned* local_port) {
    return g_pSsh ? g_pSsh->ConnectSession(session, t, config, local_port) : nullptr;
}

int SshMessageBoxCallback(void*, const char* text, const char* caption, UINT style) {
    // The module may leave out the text or the caption; each is then shown as empty. The box's own
    // result goes back to the module unchanged.
    return ShowPlatformMessageBox(Utf8ToUtf16(text ? text : ""), Utf8ToUtf16(caption ? caption : ""), style);
}

int SshUserNameCallback(char* buffer, int size, const char* prompt_text) {
    // The fixed question is used only when the module passes a null text; an empty one is shown as
    // it is. The answer is typed openly, whereas the passphrase callback asks for a password box.
    return prompt(buffer, size, prompt_text, "SSH Tunnel Username:", false);
}

int SshPassphraseCallback(char* buffer, int size, const char* prompt_text) {
    return prompt(buffer, size, prompt_text, "SSH Tunnel Passphrase:", true);
}
