#pragma once
// The external-control interface: the channels other programs of the same
// user open over the control socket, the commands they run and the
// notifications they get. The listener (shell/app) reads each request frame
// and sends it to the user-interface thread, where ExternalControlDispatch
// runs it against the channel list; replies and notifications go back as
// frames through the channel's sink (its connection).
//
// What a client can do: read sessions, screen rows, the cursor and profile
// names; switch sessions; connect the current session to an existing
// profile; disconnect; get or set the voice XML file and one host's voice
// item in HostCfgs.bin; receive connection and scan notifications. No command
// types keys or sends host data.
//
// Core code (no Qt, no sockets). User-interface thread only; the sinks are
// the only part other threads touch.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Result codes of commands.
constexpr int EXTCTL_DONE = 0;
constexpr int EXTCTL_UNKNOWN = 1;        // unknown command; no emulation record or a web session
constexpr int EXTCTL_BAD_ARGUMENT = 2;   // bad argument, unknown host or row, XML file not accepted
constexpr int EXTCTL_CONNECTED = 3;      // already connected
constexpr int EXTCTL_NOT_CONNECTED = 4;
constexpr int EXTCTL_NOT_AVAILABLE = 5;  // no screen, not connected, no voice engine, busy
constexpr int EXTCTL_FILE_FAILED = 99;   // a step of the HostCfgs.bin edit failed

// Notification types.
constexpr std::uint32_t EXTCTL_NOTIFY_CONNECTION = 7;
constexpr std::uint32_t EXTCTL_NOTIFY_SCAN = 19;

// The first channel id; ids grow by one per channel, program-wide.
constexpr std::uint32_t EXTCTL_FIRST_CHANNEL_ID = 1001;
// One channel per connection, and no more than this many at once: each holds
// a connection and its queued notifications.
constexpr std::size_t EXTCTL_CHANNEL_LIMIT = 16;
// Longest profile name in a list, notification or search (characters).
constexpr std::size_t EXTCTL_NAME_LIMIT = 200;
// Scan data in a notification (characters).
constexpr std::size_t EXTCTL_SCAN_LIMIT = 8999;
// The voice XML file item's value in HostCfgs.bin (bytes) and the
// configuration's voice XML file setting (bytes).
constexpr std::size_t EXTCTL_VOICE_ITEM_LIMIT = 200;
constexpr std::size_t EXTCTL_VOICE_SETTING_LIMIT = 359;
// The program version a new channel is told.
inline constexpr const char16_t* EXTCTL_VERSION_TEXT = u"7.3.299";

// Where a channel's notifications go: the channel's connection. Deliver never
// waits; false when the frame was not taken (the client does not read, or
// has gone). Open is false once the connection has ended.
class ExternalControlSink {
public:
    virtual ~ExternalControlSink() = default;
    virtual bool Deliver(std::uint32_t channel, std::uint32_t type, const std::u16string& text) = 0;
    virtual bool Open() const = 0;
};

struct ExternalControlChannel {
    std::uint32_t id = 0;  // 0 once closed
    std::uint32_t version = 0;
    std::shared_ptr<ExternalControlSink> sink;
    // Commands 7 and 19: notifications of that kind wanted.
    bool connection_window = false;
    bool scan_window = false;
    // A command of this channel is running: the channel is not freed until
    // it returns.
    bool running = false;
    // One log line per run of lost notifications.
    bool loss_logged = false;
};

struct ExternalControlList {
    std::vector<std::unique_ptr<ExternalControlChannel>> channels;  // newest first
    std::uint32_t next_id = EXTCTL_FIRST_CHANNEL_ID;
    // A command runs (it may pump messages); another one that arrives
    // meanwhile is answered EXTCTL_NOT_AVAILABLE.
    bool busy = false;
};

// A request as it arrived, by value, and its result text (several 0-ended
// texts one after another).
struct ExternalControlRequest {
    std::uint32_t command = 0;
    std::u16string text;    // the request text area as sent
    std::u16string result;  // written by the command
    // For an open request: where the new channel's notifications go.
    std::shared_ptr<ExternalControlSink> sink;
};

// What the commands act on. The defaults reach the sessions, profiles and
// files through the session ports and the foundation; the shell binds the
// screen, the session switch and the voice engine; tests bind fakes.
struct ExternalControlServices {
    // The working defaults, built in shell/external_control.cpp.
    static ExternalControlServices Defaults();
    int (*current_session)();
    int (*session_count)();
    // The session's link has connection state 3.
    bool (*session_connected)(int session);
    void (*set_connection_state)(int session, int state);
    // The profile name the session is connected with.
    std::u16string (*connected_profile_name)(int session);
    // The session has an emulation record and is not a web session.
    bool (*has_terminal_emulation)(int session);
    void (*set_active_session)(int session);
    // Loads the profiles and gives their alias-or-address names in order.
    std::vector<std::u16string> (*profile_names)();
    bool (*select_host_profile)(int session, int profile);
    void (*connect_session)(int session);
    void (*post_disconnect)();
    // The screen: false when there is none.
    bool (*screen_size)(int* rows, int* columns);
    char16_t (*cell_char)(int row, int column);
    void (*screen_cursor)(int* row, int* column);
    // The current session's profile display name; empty when it has none.
    std::u16string (*session_profile_name)(int session);
    // The profile index of a name (as the profile store finds it), -1 none.
    int (*find_profile)(const std::u16string& name);
    // The path of HostCfgs.bin.
    std::string (*host_configs_path)();
    // The voice engine.
    bool (*voice_loaded)();
    std::u16string (*voice_current_file)();
    std::u16string (*voice_requested_file)();
    void (*set_voice_file_setting)(const std::string& file);  // empty: cleared
    int (*voice_set_xml_file)(const std::u16string& file);   // non-zero: not accepted
    void (*voice_notify_screen)();
};
ExternalControlServices Default_external_control_services();
ExternalControlServices& External_control_services();
void Bind_external_control_services(const ExternalControlServices& services);

// channel 0 with argument 1 opens a channel (result: its id; 0 at the
// channel limit; 1 for another argument); another id runs the request's
// command on that channel (0 when there is none). A channel closed by its
// command is freed before this returns.
std::uint32_t ExternalControlDispatch(ExternalControlList& list, std::uint32_t channel_id, std::uint32_t argument,
                                      ExternalControlRequest& request);
ExternalControlChannel* ExternalControlOpenChannel(ExternalControlList& list, std::uint32_t version,
                                                   std::shared_ptr<ExternalControlSink> sink);
int HandleExternalControlCommand(ExternalControlChannel& channel, ExternalControlRequest& request);

// Tell every channel that wants it.
void ExternalControlNotifyConnection(ExternalControlList& list, int session, bool connected);
// length < 0: data is 0-terminated.
void ExternalControlNotifyScanData(ExternalControlList& list, int session, int symbology, const char* data,
                                   int length);
// Frees every channel whose connection has ended (unless its command runs).
void ExternalControlPrune(ExternalControlList& list);
// Prunes, then reports whether a channel is left.
bool ExternalControlHasClients(ExternalControlList& list);
// Closes the channel of a connection that ended (command 1 without a reply).
void ExternalControlCloseChannel(ExternalControlList& list, std::uint32_t channel_id);

// The program's list (owned by the shell's application object).
ExternalControlList& External_control_list();
void Reset_external_control();
