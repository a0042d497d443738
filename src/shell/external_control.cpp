// The external-control commands and notifications over the channel list.
// Requests arrive by value (external_control_protocol.h); every text and
// number in them is checked here before it is used.
#include "shell/external_control.h"

#include "foundation/config_command.h"
#include "foundation/config_refresh.h"
#include "foundation/host_config.h"
#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "foundation/menu_commands.h"
#include "foundation/record_chain.h"
#include "platform/files.h"
#include "platform/seam_table.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "shell/external_control_protocol.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

constexpr unsigned long EXTCTL_LOG_MASK = 0x100000;  // the shell's log mask

// Connection state while command 8 assigns a profile, and after.
constexpr int STATE_ASSIGNING = 1;
constexpr int STATE_IDLE = 0;

// The voice XML file item of a HostCfgs.bin record: group 9, command 'F'.
constexpr std::uint8_t VOICE_ITEM_GROUP = 9;
constexpr std::uint8_t VOICE_ITEM_COMMAND = 'F';
// The length digits are the last part of the header: offset 37 plus 5 digits ends at 42, where the
// items begin.
constexpr std::size_t CONFIG_HEADER_SIZE = 42;
constexpr std::size_t CONFIG_LENGTH_OFFSET = 37;
constexpr std::size_t CONFIG_LENGTH_DIGITS = 5;

ExternalControlList control_list;

std::u16string number_text(long value) { return Utf8ToUtf16(std::to_string(value)); }

// Decimal digits only (no sign, no blanks, no letters), at most 9 of them.
std::optional<long> parse_number(const std::u16string& text) {
    // Nine digits give at most 999999999, which fits a 32-bit long, so the loop below cannot
    // overflow.
    if (text.empty() || text.size() > 9) return std::nullopt;
    long value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The limit counts UTF-16 units, not bytes and not whole characters.
std::u16string cut(const std::u16string& text, std::size_t limit) {
    return text.size() > limit ? text.substr(0, limit) : text;
}

// Refers to the current session only; a negative index means there is none and counts as not
// connected.
bool connected() {
    const int session = External_control_services().current_session();
    return session >= 0 && External_control_services().session_connected(session);
}

// ---- HostCfgs.bin record: header, items, editing.

struct ConfigItem {
    std::uint8_t group = 0;
    std::uint8_t command = 0;
    std::string data;
};

enum class RecordBody { Empty, Items, Damaged };

// The items of a record. A record shorter than a header or with another
// header text has no items; a valid header whose length field is not five
// digits, whose body runs past the record, or an item that runs past the
// body is a damaged record, which is never rewritten.
RecordBody record_items(const std::string& record, std::vector<ConfigItem>* items) {
    items->clear();
    if (record.size() < CONFIG_HEADER_SIZE ||
        record.compare(0, TERMINAL_CONFIG_HEADER_TEXT_SIZE, TERMINAL_CONFIG_HEADER_TEXT) != 0)
        return RecordBody::Empty;
    std::size_t body = 0;
    // The digits are read as a decimal number with leading zeros: "00012" gives a body of 12
    // bytes.
    for (std::size_t i = 0; i < CONFIG_LENGTH_DIGITS; ++i) {
        const char c = record[CONFIG_LENGTH_OFFSET + i];
        if (c < '0' || c > '9') return RecordBody::Damaged;
        body = body * 10 + static_cast<std::size_t>(c - '0');
    }
    // The subtraction cannot wrap because the record was found to hold at least a full header.
    // Bytes behind the declared body are ignored.
    if (body > record.size() - CONFIG_HEADER_SIZE) return RecordBody::Damaged;
    std::size_t at = CONFIG_HEADER_SIZE;
    const std::size_t end = CONFIG_HEADER_SIZE + body;
    while (at < end) {
        // An item starts with three bytes, group, data length and command, and the length covers
        // the data only. An item with 4 data bytes therefore moves `at` on by 7, and fewer than 3
        // bytes left cannot be an item.
        if (end - at < 3) return RecordBody::Damaged;
        ConfigItem item;
        item.group = static_cast<std::uint8_t>(record[at]);
        const std::size_t length = static_cast<std::uint8_t>(record[at + 1]);
        item.command = static_cast<std::uint8_t>(record[at + 2]);
        if (length > end - at - 3) return RecordBody::Damaged;
        item.data = record.substr(at + 3, length);
        items->push_back(std::move(item));
        at += 3 + length;
    }
    return RecordBody::Items;
}

bool is_voice_item(const ConfigItem& item) {
    return item.group == VOICE_ITEM_GROUP && item.command == VOICE_ITEM_COMMAND;
}

// The profile a command 17/18 request names; -1 (result 2) when empty or
// unknown.
int named_profile(const std::u16string& name) {
    if (name.empty()) return -1;
    return External_control_services().find_profile(name);
}

// Rebuilds the record of the named profile: the other items are copied in their order, the new
// voice item is appended, and the whole chain file is written again. An empty value only removes
// the item. A record without a valid header counts as having no items, so it gets a fresh header
// here.
int set_voice_item(const std::u16string& name, const std::u16string& value) {
    const int index = named_profile(name);
    if (index < 0) return EXTCTL_BAD_ARGUMENT;
    const std::string path = External_control_services().host_configs_path();
    std::string record;
    if (ReadChainRecord(path.c_str(), index, &record) != CHAIN_EXTRACT_OK) return EXTCTL_FILE_FAILED;
    std::vector<ConfigItem> items;
    if (record_items(record, &items) == RecordBody::Damaged) {
        LogLine(3, EXTCTL_LOG_MASK, "External control: the HostCfgs.bin record of host %d is damaged; left as it is.",
                index);
        return EXTCTL_FILE_FAILED;
    }
    std::string body;
    for (const ConfigItem& item : items) {
        // Every old voice item is dropped, so a record that held several ends up with one at most.
        if (is_voice_item(item)) continue;
        body.push_back(static_cast<char>(item.group));
        // The size fits one byte, since the data were cut out by a one-byte length in
        // record_items.
        body.push_back(static_cast<char>(item.data.size()));
        body.push_back(static_cast<char>(item.command));
        body += item.data;
    }
    if (!value.empty()) {
        std::string bytes = Utf16ToUtf8(value);
        if (bytes.size() > EXTCTL_VOICE_ITEM_LIMIT) {
            // Shortening works on UTF-8 bytes. If the cut leaves E2 82 at the end, the loop
            // removes the continuation byte 82 and the next test removes the lead byte E2.
            bytes.resize(EXTCTL_VOICE_ITEM_LIMIT);
            // Never end inside a character.
            while (!bytes.empty() && (static_cast<unsigned char>(bytes.back()) & 0xC0) == 0x80) bytes.pop_back();
            if (!bytes.empty() && static_cast<unsigned char>(bytes.back()) >= 0xC0) bytes.pop_back();
        }
        body.push_back(static_cast<char>(VOICE_ITEM_GROUP));
        // The stored length includes the closing 0 byte: a name of 9 bytes is stored with length
        // 10. get_voice_item cuts the value at that 0.
        body.push_back(static_cast<char>(bytes.size() + 1));
        body.push_back(static_cast<char>(VOICE_ITEM_COMMAND));
        body += bytes;
        body.push_back('\0');
    }
    if (body.size() > 99999) return EXTCTL_FILE_FAILED;  // the length field has five digits
    RecordChainNode* chain = nullptr;
    // The file is rewritten as a whole, so the full chain is loaded although only one record
    // changes. The chain is freed on this path too, in case a failed read left nodes behind.
    if (ReadRecordChain(path.c_str(), &chain) <= 0) {
        FreeRecordChain(&chain);
        return EXTCTL_FILE_FAILED;
    }
    bool ok = true;
    if (!body.empty()) {
        // The header is made anew from the final body size, which keeps its length digits in step
        // with the items. The size limit is tested before the chain is touched and before the size
        // is narrowed to the 16-bit Length.
        const std::string image = TerminalConfigFileHeader(body.size()) + body;
        ok = image.size() <= RECORD_CHAIN_MAX_RECORD && SetChainRecordFromFile(&chain, index, nullptr) == 0;
        if (ok) {
            // Walks `index` links from the head to reach the record, then replaces Data and Length
            // together, because the length must always describe the buffer beside it.
            RecordChainNode* node = chain;
            for (int i = 0; node && i < index; ++i) node = node->Next;
            ok = node != nullptr;
            if (ok) {
                node->Data = std::make_unique<std::uint8_t[]>(image.size());
                std::memcpy(node->Data.get(), image.data(), image.size());
                node->Length = static_cast<std::uint16_t>(image.size());
            }
        }
    } else {
        // Record n belongs to host n: unlinking a record in the middle would
        // hand every later host the record of the host after it. Only the
        // last record goes; one before others is left empty.
        int count = 0;
        // With three records, index 2 is unlinked, while index 1 is only emptied so that record 2
        // keeps its place. An index past the end needs no change.
        for (RecordChainNode* node = chain; node; node = node->Next) ++count;
        if (index == count - 1)
            DeleteChainRecord(&chain, index);
        else if (index < count)
            ok = SetChainRecordFromFile(&chain, index, nullptr) == 0;
    }
    // A chain that is null afterwards, as when its only record was removed, is accepted even if
    // the write does not report a positive result.
    if (ok) ok = WriteRecordChain(path.c_str(), &chain) > 0 || chain == nullptr;
    FreeRecordChain(&chain);
    return ok ? EXTCTL_DONE : EXTCTL_FILE_FAILED;
}

// The first voice item wins. A record without one still gives EXTCTL_DONE with an empty result, so
// a client tells "not set" from a failure by the return code.
int get_voice_item(const std::u16string& name, std::u16string* result) {
    const int index = named_profile(name);
    result->clear();
    if (index < 0) return EXTCTL_BAD_ARGUMENT;
    std::string record;
    if (ReadChainRecord(External_control_services().host_configs_path().c_str(), index, &record) != CHAIN_EXTRACT_OK)
        return EXTCTL_FILE_FAILED;
    std::vector<ConfigItem> items;
    if (record_items(record, &items) == RecordBody::Damaged) return EXTCTL_FILE_FAILED;
    for (const ConfigItem& item : items) {
        if (!is_voice_item(item)) continue;
        const std::string value = item.data.substr(0, item.data.find('\0'));
        AppendExtctlText(*result, Utf8ToUtf16(value));
        return EXTCTL_DONE;
    }
    return EXTCTL_DONE;
}

// ---- Commands

// The request text, index 0 or 1; nothing when it does not end inside the
// request area.
std::optional<std::u16string> request_text(const ExternalControlRequest& request, std::size_t index = 0) {
    return ExtctlTextAt(request.text, index);
}

// Serves commands 12, 13 and 14, which share the same conditions. No screen or no connection gives
// EXTCTL_NOT_AVAILABLE; a connected session without a host emulation gives EXTCTL_UNKNOWN.
int screen_command(int command, ExternalControlRequest& request) {
    ExternalControlServices& services = External_control_services();
    int rows = 0, columns = 0;
    if (!services.screen_size(&rows, &columns) || !connected()) return EXTCTL_NOT_AVAILABLE;
    if (!services.has_terminal_emulation(services.current_session())) return EXTCTL_UNKNOWN;
    request.result.clear();
    // Reports the highest row and column, not the counts: a 24 by 80 screen gives "23" and "79".
    if (command == 12) {
        AppendExtctlText(request.result, number_text(rows - 1));
        AppendExtctlText(request.result, number_text(columns - 1));
        return EXTCTL_DONE;
    }
    if (command == 14) {
        int row = 0, column = 0;
        services.screen_cursor(&row, &column);
        AppendExtctlText(request.result, number_text(row));
        AppendExtctlText(request.result, number_text(column));
        return EXTCTL_DONE;
    }
    const auto text = request_text(request);
    if (!text) return EXTCTL_BAD_ARGUMENT;
    const auto row = parse_number(*text);
    // Rows count from 0, so a 24-row screen accepts 0 to 23. A negative row needs no test, as
    // parse_number refuses a sign.
    if (!row || *row >= rows || columns <= 0) return EXTCTL_BAD_ARGUMENT;
    std::u16string line;
    for (int column = 0; column < columns; ++column) {
        const char16_t c = services.cell_char(static_cast<int>(*row), column);
        // A cell holding 0 is sent as a blank: a 0 would end the text early, and skipping the cell
        // would shift the columns after it.
        line.push_back(c == 0 ? u' ' : c);
    }
    AppendExtctlText(request.result, line);
    return EXTCTL_DONE;
}

// Sends as many names as fit, in profile order. It stops at the first name that does not fit, even
// if a shorter one follows, so the client gets an unbroken start of the list. A 5-character name
// takes 12 bytes, and 2 more must stay free for the closing empty text.
int profile_list(ExternalControlRequest& request) {
    request.result.clear();
    std::size_t used = 0;  // bytes
    for (const std::u16string& name : External_control_services().profile_names()) {
        const std::u16string shown = cut(name, EXTCTL_NAME_LIMIT);
        // The name, its 0 and the closing empty text must all fit the area.
        if (used + (shown.size() + 1) * 2 + 2 > EXTCTL_REQUEST_TEXT_LIMIT) break;
        AppendExtctlText(request.result, shown);
        used += (shown.size() + 1) * 2;
    }
    AppendExtctlText(request.result, u"");
    return EXTCTL_DONE;
}

// Logs the first failed delivery and then stays quiet until one succeeds, so a client that stops
// reading cannot fill the log. A missing or closed sink returns false without a log line.
bool deliver(ExternalControlChannel& channel, std::uint32_t type, const std::u16string& text) {
    if (!channel.sink || !channel.sink->Open()) return false;
    if (channel.sink->Deliver(channel.id, type, text)) {
        channel.loss_logged = false;
        return true;
    }
    if (!channel.loss_logged) {
        LogLine(3, EXTCTL_LOG_MASK, "External control: channel %u does not read; notifications are dropped.",
                channel.id);
        channel.loss_logged = true;
    }
    return false;
}

// Sends three texts: the session number, "1" or "0", and the profile name, which is empty for a
// disconnect. Nothing goes to a closed channel or to one that did not ask for these notices with
// command 7.
void notify_connection(ExternalControlChannel& channel, int session, bool is_connected) {
    if (channel.id == 0 || !channel.connection_window) return;
    std::u16string text;
    AppendExtctlText(text, number_text(session));
    AppendExtctlText(text, is_connected ? u"1" : u"0");
    const std::u16string profile =
        is_connected ? cut(External_control_services().connected_profile_name(session), EXTCTL_NAME_LIMIT) : u"";
    AppendExtctlText(text, profile);
    deliver(channel, EXTCTL_NOTIFY_CONNECTION, text);
}

// EXTCTL_DONE means that the request was accepted, not that a connection exists. If the profile
// cannot be selected, the asking channel gets a "not connected" notice instead of an error code.
int connect_by_profile(ExternalControlChannel& channel, ExternalControlRequest& request) {
    if (connected()) return EXTCTL_CONNECTED;
    const auto name = request_text(request);
    if (!name) return EXTCTL_BAD_ARGUMENT;
    const std::vector<std::u16string> names = External_control_services().profile_names();
    int profile = -1;
    // Names are compared after the same cut that command 5 applies, so a client can send back a
    // name exactly as it was listed. If two long names become equal by the cut, the first one is
    // taken.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (Equal_no_case(cut(names[i], EXTCTL_NAME_LIMIT), *name)) {
            profile = static_cast<int>(i);
            break;
        }
    if (profile < 0) return EXTCTL_BAD_ARGUMENT;
    const int session = External_control_services().current_session();
    // The assigning state lasts only while the profile is selected. It is set back on success and
    // on failure alike, before the connection is started.
    External_control_services().set_connection_state(session, STATE_ASSIGNING);
    const bool selected = External_control_services().select_host_profile(session, profile);
    External_control_services().set_connection_state(session, STATE_IDLE);
    if (selected)
        External_control_services().connect_session(session);
    else
        notify_connection(channel, session, false);
    return EXTCTL_DONE;
}

// The three commands differ in what they need: 10 answers with an empty result when there is no
// connection, 16 needs only a loaded engine, and 11 needs a connection, a host emulation and the
// engine.
int voice_command(int command, ExternalControlRequest& request) {
    const int session = External_control_services().current_session();
    if (command == 10) {
        request.result.clear();
        if (!connected()) return EXTCTL_DONE;
        if (!External_control_services().has_terminal_emulation(session)) return EXTCTL_UNKNOWN;
        if (!External_control_services().voice_loaded()) return EXTCTL_NOT_AVAILABLE;
        AppendExtctlText(request.result, External_control_services().voice_current_file());
        return EXTCTL_DONE;
    }
    if (command == 16) {
        request.result.clear();
        if (!External_control_services().voice_loaded()) return EXTCTL_NOT_AVAILABLE;
        AppendExtctlText(request.result, External_control_services().voice_requested_file());
        return EXTCTL_DONE;
    }
    // Command 11.
    if (!connected()) return EXTCTL_NOT_AVAILABLE;
    if (!External_control_services().has_terminal_emulation(session)) return EXTCTL_UNKNOWN;
    if (!External_control_services().voice_loaded()) return EXTCTL_NOT_AVAILABLE;
    const auto file = request_text(request);
    if (!file) return EXTCTL_BAD_ARGUMENT;
    std::string setting = Utf16ToUtf8(*file);
    // The limit counts UTF-8 bytes, and a longer name is refused, not shortened, because a cut
    // file name would mean another file.
    if (setting.size() > EXTCTL_VOICE_SETTING_LIMIT) return EXTCTL_BAD_ARGUMENT;
    External_control_services().set_voice_file_setting(setting);
    if (External_control_services().voice_set_xml_file(*file) != 0) return EXTCTL_BAD_ARGUMENT;
    // With an empty name no file was set, so there is no reason to show the engine the current
    // screen.
    if (!file->empty()) External_control_services().voice_notify_screen();
    return EXTCTL_DONE;
}

// Erases channels marked closed by id 0. One whose command is still running stays, because
// ExternalControlDispatch holds a plain pointer to it and frees it after the command.
void free_closed(ExternalControlList& list) {
    auto& channels = list.channels;
    channels.erase(std::remove_if(channels.begin(), channels.end(),
                                  [](const std::unique_ptr<ExternalControlChannel>& c) {
                                      return c->id == 0 && !c->running;
                                  }),
                   channels.end());
}

// ---- Default services

bool default_connected(int session) {
    const TelnetSession* t = Get_telnet_session(session);
    return t && t->state == TELNET_CONNECTED;
}

void default_set_state(int session, int state) {
    if (TelnetSession* t = Get_telnet_session(session)) t->state = state;
}

std::u16string default_connected_name(int session) {
    const TelnetSession* t = Get_telnet_session(session);
    if (!t) return u"";
    // The read is bounded by the array size, so a name that fills display_name without a closing 0
    // does not run past it.
    return Utf8ToUtf16(std::string(t->display_name, strnlen(t->display_name, sizeof(t->display_name))));
}

bool default_has_emulation(int session) { return Is_host_emulation(Session_emulation_type(session)); }

std::vector<std::u16string> default_profile_names() {
    std::vector<std::u16string> names;
    const int count = LoadHostProfiles();
    for (int i = 0; i < count; ++i) names.push_back(GetHostProfileDisplayName(i));
    return names;
}

bool default_screen_size(int* rows, int* columns) { return Screen().Cell_area(rows, columns); }

std::u16string default_session_profile_name(int session) {
    const int index = GetSessionProfileIndex(session);
    return index < 0 ? std::u16string() : GetHostProfileDisplayName(index);
}

int default_find_profile(const std::u16string& name) {
    LoadHostProfiles();
    return FindHostProfile(name.c_str());
}

std::string default_host_configs_path() {
    const std::string folder = GetConfigurationFolder();
    return ResolveFileNoCase(folder, HOST_CONFIGS_FILE_NAME);
}

}  // namespace

ExternalControlServices ExternalControlServices::Defaults() { return Default_external_control_services(); }

// A full set of working entries. Setting the active session does nothing here and the cursor is
// reported at 0, 0 until other entries are bound.
ExternalControlServices Default_external_control_services() {
    ExternalControlServices s{};
    s.current_session = [] { return Current_session; };
    s.session_count = [] { return Session_count; };
    s.session_connected = default_connected;
    s.set_connection_state = default_set_state;
    s.connected_profile_name = default_connected_name;
    s.has_terminal_emulation = default_has_emulation;
    s.set_active_session = [](int) {};
    s.profile_names = default_profile_names;
    s.select_host_profile = [](int session, int profile) {
        return Terminal().SelectHostProfileForSession(session, profile);
    };
    s.connect_session = [](int session) { Host_link().Connect_telnet_session(session); };
    s.post_disconnect = [] { Main_window().Post_command(ID_TERM_CLOSE, 0); };
    s.screen_size = default_screen_size;
    s.cell_char = [](int row, int column) { return Screen().Cell_char(row, column); };
    s.screen_cursor = [](int* row, int* column) { *row = *column = 0; };
    s.session_profile_name = default_session_profile_name;
    s.find_profile = default_find_profile;
    s.host_configs_path = default_host_configs_path;
    // No voice engine until one is bound.
    s.voice_loaded = [] { return false; };
    s.voice_current_file = [] { return std::u16string(); };
    s.voice_requested_file = [] { return std::u16string(); };
    s.set_voice_file_setting = [](const std::string&) {};
    s.voice_set_xml_file = [](const std::u16string&) { return 1; };
    s.voice_notify_screen = [] {};
    return s;
}

ExternalControlServices& External_control_services() { return Seam_table<ExternalControlServices>(); }

// Replaces the whole table, not single entries. The commands call entries without testing them, so
// a caller who wants to change a few should start from the default set.
void Bind_external_control_services(const ExternalControlServices& services) { External_control_services() = services; }

ExternalControlList& External_control_list() { return control_list; }

// Puts back the default services and drops every channel. Numbering starts again, so ids handed
// out earlier may be given to new channels.
void Reset_external_control() {
    External_control_services() = Default_external_control_services();
    control_list.channels.clear();
    control_list.next_id = EXTCTL_FIRST_CHANNEL_ID;
    control_list.busy = false;
}

// The list owns the channel, and the returned pointer stays good when others are inserted, since
// only the owning pointers move. The newest channel stands first and is therefore notified first.
// Null means that the limit is reached.
ExternalControlChannel* ExternalControlOpenChannel(ExternalControlList& list, std::uint32_t version,
                                                   std::shared_ptr<ExternalControlSink> sink) {
    if (list.channels.size() >= EXTCTL_CHANNEL_LIMIT) return nullptr;
    auto channel = std::make_unique<ExternalControlChannel>();
    channel->id = list.next_id++;
    channel->version = version;
    channel->sink = std::move(sink);
    ExternalControlChannel* out = channel.get();
    list.channels.insert(list.channels.begin(), std::move(channel));
    return out;
}

// Entry point for requests. Channel id 0 asks for a new channel and returns its id; any other id
// must belong to an open channel and returns the result of its command.
std::uint32_t ExternalControlDispatch(ExternalControlList& list, std::uint32_t channel_id, std::uint32_t argument,
                                      ExternalControlRequest& request) {
    // One command runs at a time. If handling a command leads to another request before it
    // returns, that request is turned away here and the running one is left undisturbed.
    if (list.busy) {
        request.result.clear();
        return EXTCTL_NOT_AVAILABLE;
    }
    if (channel_id == 0) {
        request.result.clear();
        if (argument != 1) return EXTCTL_UNKNOWN;
        ExternalControlChannel* channel = ExternalControlOpenChannel(list, 1, request.sink);
        if (!channel) {
            LogLine(3, EXTCTL_LOG_MASK, "External control: %zu channels are open; another one is refused.",
                    EXTCTL_CHANNEL_LIMIT);
            return 0;
        }
        AppendExtctlText(request.result, EXTCTL_VERSION_TEXT);
        return channel->id;
    }
    ExternalControlChannel* channel = nullptr;
    for (const auto& c : list.channels)
        if (c->id == channel_id) channel = c.get();
    if (!channel) return 0;
    list.busy = true;
    // While this mark is set, free_closed keeps the channel even if its id becomes 0. Both marks
    // are taken back before free_closed runs, so a channel that closed itself is released right
    // there.
    channel->running = true;
    const int result = HandleExternalControlCommand(*channel, request);
    channel->running = false;
    list.busy = false;
    free_closed(list);
    return static_cast<std::uint32_t>(result);
}

// Runs one command for a channel. Results are built as a row of texts in request.result, which is
// cleared before or after the work so that no text of an earlier request is sent back.
int HandleExternalControlCommand(ExternalControlChannel& channel, ExternalControlRequest& request) {
    const int command = static_cast<int>(request.command);
    switch (command) {
    case 0:
        request.result.clear();
        return static_cast<int>(channel.id);
    case 1:
        request.result.clear();
        // Only marks the channel as closed. Freeing it here would destroy the object this function
        // is still working with.
        channel.id = 0;
        return EXTCTL_DONE;
    case 2:
        request.result.clear();
        AppendExtctlText(request.result, number_text(External_control_services().current_session()));
        return EXTCTL_DONE;
    case 3:
        request.result.clear();
        // Gives the highest session index, not the count: four sessions give "3", which is also
        // the largest number command 4 accepts.
        AppendExtctlText(request.result, number_text(External_control_services().session_count() - 1));
        return EXTCTL_DONE;
    case 4: {
        const auto text = request_text(request);
        request.result.clear();
        const auto n = text ? parse_number(*text) : std::nullopt;
        if (!n || *n > External_control_services().session_count() - 1) return EXTCTL_BAD_ARGUMENT;
        External_control_services().set_active_session(static_cast<int>(*n));
        return EXTCTL_DONE;
    }
    case 5:
        return profile_list(request);
    case 6:
        request.result.clear();
        AppendExtctlText(request.result, connected() ? u"1" : u"0");
        return EXTCTL_DONE;
    case 7:
    case 19: {
        const auto text = request_text(request);
        request.result.clear();
        // Any number but 0 switches the notices on, and 0 switches them off. Text that is not a
        // plain number leaves the setting as it was.
        const auto n = text ? parse_number(*text) : std::nullopt;
        if (!n) return EXTCTL_BAD_ARGUMENT;
        (command == 7 ? channel.connection_window : channel.scan_window) = *n != 0;
        return EXTCTL_DONE;
    }
    case 8: {
        const int result = connect_by_profile(channel, request);
        request.result.clear();
        return result;
    }
    case 9:
        request.result.clear();
        if (!connected()) return EXTCTL_NOT_CONNECTED;
        External_control_services().post_disconnect();
        return EXTCTL_DONE;
    case 10:
    case 11:
    case 16: {
        const int result = voice_command(command, request);
        if (command == 11) request.result.clear();
        return result;
    }
    case 12:
    case 13:
    case 14: {
        const int result = screen_command(command, request);
        // Clears whatever was built before a failure, so a client never gets a partial answer
        // along with an error code.
        if (result != EXTCTL_DONE) request.result.clear();
        return result;
    }
    case 15: {
        request.result.clear();
        ExternalControlServices& services = External_control_services();
        const std::u16string name = services.session_profile_name(services.current_session());
        if (!name.empty()) AppendExtctlText(request.result, name);
        return EXTCTL_DONE;
    }
    case 17: {
        const auto name = request_text(request, 0);
        const auto value = request_text(request, 1);
        request.result.clear();
        // A missing text is an error, while an empty second text is valid and removes the item.
        if (!name || !value) return EXTCTL_BAD_ARGUMENT;
        return set_voice_item(*name, *value);
    }
    case 18: {
        const auto name = request_text(request, 0);
        request.result.clear();
        if (!name) return EXTCTL_BAD_ARGUMENT;
        return get_voice_item(*name, &request.result);
    }
    default:
        request.result.clear();
        return EXTCTL_UNKNOWN;
    }
}

void ExternalControlNotifyConnection(ExternalControlList& list, int session, bool is_connected) {
    for (const auto& channel : list.channels) notify_connection(*channel, session, is_connected);
}

// A negative length means that the data end with a 0 byte. The text is built once and shared by
// all channels that asked for scans; its last part is an empty text that closes the list.
void ExternalControlNotifyScanData(ExternalControlList& list, int session, int symbology, const char* data,
                                   int length) {
    if (!data) return;
    const std::size_t size = length < 0 ? std::strlen(data) : static_cast<std::size_t>(length);
    // Going through unsigned char keeps high bytes positive: byte E9 becomes character 00E9, not
    // FFE9.
    std::u16string scan;
    // Scan data are bytes: each becomes one character, so a cut never
    // splits one.
    for (std::size_t i = 0; i < size && scan.size() < EXTCTL_SCAN_LIMIT; ++i)
        scan.push_back(static_cast<char16_t>(static_cast<unsigned char>(data[i])));
    std::u16string text;
    AppendExtctlText(text, number_text(session));
    AppendExtctlText(text, number_text(symbology));
    AppendExtctlText(text, scan);
    AppendExtctlText(text, u"");
    for (const auto& channel : list.channels)
        if (channel->id != 0 && channel->scan_window) deliver(*channel, EXTCTL_NOTIFY_SCAN, text);
}

// Finds clients that went away without command 1. A channel without a sink is kept, since there is
// nothing to show that it closed.
void ExternalControlPrune(ExternalControlList& list) {
    for (const auto& channel : list.channels)
        if (channel->sink && !channel->sink->Open()) channel->id = 0;
    free_closed(list);
}

// Prunes first, so clients that have gone are not counted.
bool ExternalControlHasClients(ExternalControlList& list) {
    ExternalControlPrune(list);
    return !list.channels.empty();
}

// If the channel is in the middle of a command, it only loses its id here and
// ExternalControlDispatch frees it afterwards. An unknown id changes nothing.
void ExternalControlCloseChannel(ExternalControlList& list, std::uint32_t channel_id) {
    for (const auto& channel : list.channels)
        if (channel->id == channel_id) channel->id = 0;
    free_closed(list);
}
