/*
 * Starts and stops the terminal core, owns the session records and shared work buffers, and passes
 * per-session calls to the emulation port of the session's type. Start_emulations goes from memory
 * and message file through the records, the core and the emulation layers to the Telnet layer, and
 * returns the status of the first step that fails. Stop_emulations closes the sessions and the
 * Telnet layer first and frees the shared memory last. In between, host data comes in through
 * Route_host_data and keys leave through Send_key_to_emulation.
 */
#include "terminal/session_table.h"

#include "foundation/code_page_translator.h"
#include "foundation/config_command.h"
#include "foundation/config_refresh.h"
#include "foundation/data_edit_rules.h"
#include "foundation/log.h"
#include "foundation/message_catalogue.h"
#include "foundation/terminal_config.h"
#include "foundation/utilities.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/seam_table.h"
#include "platform/text_kit.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/reformatter_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "terminal/core_services.h"
#include "terminal/host_services.h"
#include "terminal/idle_loop.h"
#include "terminal/terminal_config_services.h"
#include "terminal/test_mode.h"
#include "terminal/terminal_log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

BYTE* Work_buffer_5250 = nullptr;
BYTE* Scan_buffer = nullptr;
std::size_t Scan_buffer_capacity = 0;

namespace {

BYTE scan_buffer_fallback[SCAN_BUFFER_FALLBACK_SIZE];
// Tells whether Scan_buffer came from the allocator or is the static fallback, which must not be
// passed to free.
bool scan_buffer_on_heap = false;

// Sizes of the 5250 field scan-setting work areas.
constexpr std::size_t FIELD_DATA_ID_AREA_SIZE = 1000;
constexpr std::size_t CURSOR_AREA_SIZE = 500;
constexpr std::size_t FIELD_AREA_SIZE = 1000;

// The hook can replace malloc, but the blocks are released with std::free, so a hook must return
// memory that free accepts, or null to report a failure.
void* core_alloc(std::size_t size) {
    const CoreAllocator allocate = Core_allocator_hooks().Allocate;
    return allocate ? allocate(size) : std::malloc(size);
}

void* core_alloc_zero(std::size_t size) {
    void* block = core_alloc(size);
    if (block) std::memset(block, 0, size);
    return block;
}

SessionRecord* record_of(int index) { return Session_record(index); }

EmulationType type_of(int index) { return Session_emulation_type(index); }

std::string failed_file;  // see Start_emulations_failed_file

std::string current_folder() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::current_path(error);
    // The error_code overload does not throw when the folder cannot be read; "." then stands in
    // for it in the failure text.
    return error ? std::string(".") : path.string();
}

// Work areas allocated at start-up for the 5250 field scan settings, so a
// start without the memory for them fails at once; freed at shutdown.
struct FieldScanWorkAreas5250 {
    BYTE* field_data_ids = nullptr;    // 1000 bytes
    BYTE* cursor_area = nullptr;       // 500 bytes
    BYTE* cursor_area_end = nullptr;   // cursor_area + 500
    BYTE* areas[6] = {};               // 1000 bytes each; the last two zero-filled
};
FieldScanWorkAreas5250 field_scan_work_areas;

// Works after a start that failed half-way, since free ignores null pointers. cursor_area_end
// points into cursor_area and is not freed. The final reset leaves all pointers null, so a second
// call does no harm.
void free_field_scan_areas() {
    FieldScanWorkAreas5250& areas = field_scan_work_areas;
    std::free(areas.field_data_ids);
    std::free(areas.cursor_area);
    for (BYTE*& area : areas.areas) {
        std::free(area);
        area = nullptr;
    }
    areas = FieldScanWorkAreas5250{};
}

void free_scan_buffer() {
    if (scan_buffer_on_heap) std::free(Scan_buffer);
    Scan_buffer = nullptr;
    Scan_buffer_capacity = 0;
    scan_buffer_on_heap = false;
}

void free_session_records() {
    // Goes through the whole table rather than Session_count, which may have been lowered. Records
    // are raw zeroed memory, so no destructor runs and SessionRecord must not come to need one.
    for (SessionRecord*& record : Session_table) {
        std::free(record);
        record = nullptr;
    }
}

}  // namespace

const char* Start_emulations_status_name(int code) {
    // The status code is the index, so the order must follow the numeric values of the codes.
    // Anything outside 0 to 6 gives an empty string.
    static const char* const names[] = {"Success", "Memory", "Message", "CP File", "CP Header", "CP Version",
                                        "CP Data"};
    return code >= 0 && code < static_cast<int>(std::size(names)) ? names[code] : "";
}

CoreAllocatorHooks& Core_allocator_hooks() { return Seam_table<CoreAllocatorHooks>(); }

void* Core_alloc(std::size_t size) { return core_alloc(size); }

const std::string& Start_emulations_failed_file() { return failed_file; }

int Start_emulations(int argument_count, char** arguments) {
    failed_file.clear();
    // Entries are set to null without being freed: the records of an earlier run must already have
    // been released by Stop_emulations or Reset_session_table.
    for (SessionRecord*& record : Session_table) record = nullptr;
    Work_buffer_5250 = static_cast<BYTE*>(core_alloc(WORK_BUFFER_5250_SIZE));
    if (!Work_buffer_5250) return START_MEMORY;
    if (LoadMessageFile() != 0) {
        // The catalogue is looked for in the current folder, then beside the program.
        failed_file = std::string(MESSAGE_FILE_NAME) + ", looked for in " + current_folder() + " and " +
                      GetExecutableFolder();
        return START_MESSAGE;
    }
    // Set to the full size first; Create_session_records lowers it when memory runs short, and
    // start-up goes on with fewer sessions.
    Session_count = SESSION_TABLE_SIZE;
    Create_session_records();
    if (const int status = Init_terminal_core(argument_count, arguments); status != 0) return status;
    for (const EmulationType type : EMULATION_LAYER_TYPES) {
        if (const int status = Emulation_port(type).Start_layer(argument_count, arguments); status != 0) {
            // The 5250 and 3270 layers fail on EBCDIC.BIN, the VT/HP layer on
            // CHARSET.BIN; both live in the install folder.
            if (status >= START_CP_FILE && status <= START_CP_DATA)
                failed_file = std::string(type == EMULATION_VTHP ? "CHARSET.BIN" : "EBCDIC.BIN") +
                              ", looked for in " + GetInstallFolder();
            return status;
        }
    }
    // A second pass, so that no layer starts its screens before all layers have started.
    for (const EmulationType type : EMULATION_LAYER_TYPES) Emulation_port(type).Start_screens();
    return Host_link().Telnet_layer_init(argument_count, arguments) ? START_SUCCESS : START_TELNET;
}

void Create_session_records() {
    for (int index = 0; index < Session_count; ++index) {
        // Zero bytes are the record's starting state, as no constructor runs. If the allocation
        // for index 2 fails, records 0 and 1 stay and the count becomes 2.
        auto* record = static_cast<SessionRecord*>(core_alloc_zero(sizeof(SessionRecord)));
        if (!record) {
            LogLine(CORE_LOG_ERROR, LOG_CORE, "Error during malloc of session structure, reduced to %d", index);
            Session_count = index;
            return;
        }
        record->index = index;
        Session_table[index] = record;
    }
}

// Sets up the buffers first, then the scanner, the configuration of session 0, the serial port and
// the host services. The order from the configuration on matters, because the later steps work
// with the loaded settings. On a memory failure the areas obtained so far stay in
// field_scan_work_areas, where free_field_scan_areas finds them.
int Init_terminal_core(int argument_count, char** arguments) {
    CoreServices& core = Core();
    Current_session = 0;
    Terminal_display_active = 1;
    Terminal_display_companion = 1;

    // A buffer that is already there is kept, together with its capacity.
    if (!Scan_buffer) {
        Scan_buffer = static_cast<BYTE*>(core_alloc(SCAN_BUFFER_SIZE));
        if (Scan_buffer) {
            scan_buffer_on_heap = true;
            Scan_buffer_capacity = SCAN_BUFFER_SIZE - 1;
        } else {
            // Without heap memory for the scan buffer the static one takes its place, so this
            // shortage does not stop the start.
            Scan_buffer = scan_buffer_fallback;
            Scan_buffer_capacity = SCAN_BUFFER_FALLBACK_SIZE;
        }
    }

    FieldScanWorkAreas5250& areas = field_scan_work_areas;
    areas.field_data_ids = static_cast<BYTE*>(core_alloc(FIELD_DATA_ID_AREA_SIZE));
    if (!areas.field_data_ids) return START_MEMORY;
    areas.cursor_area = static_cast<BYTE*>(core_alloc(CURSOR_AREA_SIZE));
    if (!areas.cursor_area) return START_MEMORY;
    areas.cursor_area_end = areas.cursor_area + CURSOR_AREA_SIZE;
    for (std::size_t i = 0; i < std::size(areas.areas); ++i) {
        // True for the last two of the six areas, i = 4 and i = 5.
        const bool zeroed = i + 2 >= std::size(areas.areas);
        areas.areas[i] = static_cast<BYTE*>(zeroed ? core_alloc_zero(FIELD_AREA_SIZE) : core_alloc(FIELD_AREA_SIZE));
        if (!areas.areas[i]) return START_MEMORY;
    }

    Stamp_activity(0);
    Devices().Setup_the_scanner();
    Config().Load_host_config(0, -1, 2, true);
    // After the settings: capture on opens the serial port now.
    Devices().Com_port_init();
    core.Start_host_services(argument_count, arguments);
    Devices().Save_symbology_info(pConfig);
    return START_SUCCESS;
}

// Closes the open sessions while the layers still run, then stops the Telnet layer, the emulation
// layers and the core. The records are freed only after that, so these steps can still look
// sessions up.
void Stop_emulations() {
    for (int index = 0; index < Session_count; ++index) {
        if (type_of(index) != EMULATION_NONE) Host_link().Close_telnet_session(index, 0, 0);
    }
    LogLine(CORE_LOG_TRACE, LOG_CORE, "--Shutting down--");
    Host_link().Telnet_layer_shutdown();
    for (const EmulationType type : EMULATION_LAYER_TYPES) Emulation_port(type).Stop_layer();
    Shutdown_terminal_core();
    free_session_records();
    FreeMessageFile();
    std::free(Work_buffer_5250);
    Work_buffer_5250 = nullptr;
}

void Shutdown_terminal_core() {
    // Frees the lists hanging from the configuration, not the configuration itself; without one
    // there is nothing to free.
    if (pConfig) {
        FreeKeyMacros(pConfig);
        FreeDataEditRuleLists(pConfig);
        FreeMonitorPeers(pConfig);
    }
    // Host services stop before the buffers are freed, so they no longer run once that memory is
    // gone.
    Core().Stop_host_services();
    for (const EmulationType type : EMULATION_LAYER_TYPES) Emulation_port(type).Release_work_areas();
    free_field_scan_areas();
    free_scan_buffer();
}

void Reload_host_config() { Config().Load_host_config(Current_session, -1, 2, false); }

// Loads the session's configuration before the set-up, which also makes the automatic key values
// below those of this session. They are stored even when the set-up fails; only the activation
// depends on it.
bool Start_session_emulation(int index, EmulationType emulation_type) {
    CoreServices& core = Core();
    SessionRecord* record = record_of(index);
    if (!record) return false;
    Config().Load_host_config(index, Chosen_profile_index(index), 1, true);
    // Types without a table (3, unknown) are not set up here.
    const bool set_up = Emulation_port(emulation_type).Setup_session(index, emulation_type);
    record->auto_key_time = GetEpochSeconds();
    // An interval beyond the signed range counts as off (negative).
    record->auto_key_interval = pConfig ? static_cast<std::int32_t>(pConfig->AutoKeyInterval) : 0;
    record->auto_key_code = pConfig ? pConfig->AutoKeyCode : 0;
    // The configuration was loaded a few lines above, so the activation is told not to reload it.
    if (set_up) core.Activate_session_state(index, false);
    return set_up;
}

void Stop_session_emulation(int index) {
    CoreServices& core = Core();
    SessionRecord* record = record_of(index);
    if (!record) return;
    // The port is chosen by the record's type, so the shutdown must come before the type is
    // cleared.
    Emulation_port(record->emulation_type).Shutdown_session(index);
    record->emulation_type = EMULATION_NONE;
    if (TelnetSession* session = Get_telnet_session(index)) {
        // Clears the profile and terminal type too, so the link record no longer describes the
        // stopped session.
        session->profile_index = -1;
        session->term_type = TERM_TYPE_NONE;
    }
    if (index == Current_session) {
        // The flag is up only during this activation, so that code run by it can tell a stop from
        // an ordinary switch.
        SessionStopping = true;
        core.Activate_session(index);
        SessionStopping = false;
    }
}

// Hands the data to the session's emulation, then acts on what that did to the screen:
// Host_screen_changed is read after the call. The scanner part looks at the current session,
// whichever session the data was for.
void Route_host_data(int index, const BYTE* data, WORD length, bool end_of_record, bool more_data) {
    if (Resume_pause) Resume_pause = 0;  // host data: the network is back
    EmulationPort& emulation = Session_emulation(index);
    emulation.Host_data(index, data, length, end_of_record, more_data);
    if (Host_screen_changed) Reformatter().Note_reformatted_screen_change(index);
    // Data may come in several parts; only the last one counts as the host's reply in a test.
    if (!more_data) Note_test_host_reply(index);

    // Re-arm the scanner once a new screen is there and the keyboard is free.
    if (!Host_screen_changed || Input_is_inhibited(Current_session) || emulation.Scanner_waits(Current_session)) return;
    int request = 0;
    for (const EmulationType type : EMULATION_LAYER_TYPES)
        request = std::max(request, Emulation_port(type).Scanner_request());
    if (request == 2) {
        Devices().Turn_scanner_off_forward_trigger(0);
    } else if (request == 1) {
        Devices().Turn_scanner_off(0);
    } else {
        Devices().Turn_scanner_on(0);
    }
}

void Send_key_to_emulation(int index, WORD key) { Session_emulation(index).Key(index, key); }

void Send_enter_key(int index) {
    // VT/HP sessions are left out, as are negative indexes.
    if (index < 0 || type_of(index) == EMULATION_VTHP) return;
    Send_key_to_emulation(index, 1);
}

void Get_session_cursor(int index, BYTE* row, BYTE* column) { Session_emulation(index).Get_cursor(index, row, column); }

void Set_session_cursor(int index, BYTE row, BYTE column) {
    Session_emulation(index).Set_cursor(index, row, column);
    // The link is told after the emulation has moved its cursor.
    Host_link().SM_notify_cursor_position(index);
}

void Report_session_cursor(int index) {
    // Sessions in the background keep their own cursor; only the one on display may move the
    // screen's.
    if (!Terminal_display_active || index != Current_session) return;
    BYTE row = 0;
    BYTE column = 0;
    Get_session_cursor(index, &row, &column);
    Core().MoveScreenCursor(row, column);
}

void Set_5250_cursor(int index, BYTE row, BYTE column) {
    // Does nothing for other session types and, unlike Set_session_cursor, does not notify the
    // host link.
    if (type_of(index) == EMULATION_5250) Emulation_port(EMULATION_5250).Set_cursor(index, row, column);
}

bool Screen_has_input_fields(int index) { return Session_emulation(index).Has_input_fields(index); }

bool Cursor_in_last_field(int index) { return Session_emulation(index).Cursor_in_last_field(index); }

bool Cursor_in_input_field(int index) { return Session_emulation(index).Cursor_in_input_field(index); }

bool Is_5250_in_error(int index) {
    const SessionRecord* record = record_of(index);
    // A message still to be acknowledged counts as an error even when the 5250 layer reports none.
    // A missing record counts as nothing to acknowledge.
    return Emulation_port(EMULATION_5250).Operator_error(index) || (record && record->message_ack_required);
}

bool Is_5250_host_locked(int index) { return Emulation_port(EMULATION_5250).Scan_must_wait(index); }

bool Input_is_inhibited(int index) {
    if (Session_emulation(index).Input_inhibited(index)) return true;
    LogLine(CORE_LOG_TRACE, LOG_CORE, "Input_is_inhibited() FALSE");
    return false;
}

void Get_session_size(int index, BYTE* rows, BYTE* columns) {
    if (rows) *rows = GetSessionRows(index);
    if (columns) *columns = GetSessionColumns(index);
}

bool Scan_must_wait_for_host() {
    const SessionRecord* record = record_of(Current_session);
    // Scans are held only when the setting is on. A message waiting for acknowledgement lets them
    // through, whatever the emulation would say.
    if (!pConfig || !pConfig->HoldScansWhileInhibited || !record || record->message_ack_required) return false;
    return Session_emulation(Current_session).Scan_must_wait(Current_session);
}

// Accepts one or two hex digits: "A" gives 10 and "1F" gives 1 * 16 + 15 = 31, while "" and "123"
// are refused. On failure *out keeps its value; with a null out the function only checks the text.
bool Parse_hex_byte(const char* text, BYTE* out) {
    if (!text) return false;
    const std::size_t length = std::strlen(text);
    if (length < 1 || length > 2) return false;
    int value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (!Is_hex_digit(text[i])) return false;
        value = value * 16 + HexCharValue(static_cast<unsigned char>(text[i]));
    }
    if (out) *out = static_cast<BYTE>(value);
    return true;
}

BYTE Hex_pair_value(const char* text) {
    // The tests run left to right, so a one-character string stops at its terminator. Invalid text
    // gives 0, the same as "00"; characters after the second are ignored, so "2F3" gives 0x2F.
    if (!text || !Is_hex_digit(text[0]) || !Is_hex_digit(text[1])) return 0;
    return static_cast<BYTE>(HexCharValue(static_cast<unsigned char>(text[0])) * 16 +
                             HexCharValue(static_cast<unsigned char>(text[1])));
}

bool String_not_blank(const char* text) {
    if (!text) return false;
    for (; *text; ++text) {
        // Only the space counts as blank: a tab makes the text not blank. Null and empty text are
        // blank.
        if (*text != ' ') return true;
    }
    return false;
}

std::string Get_termcfg_path() { return ResolveFileNoCase(GetConfigurationFolder(), TERMINAL_CONFIG_FILE_NAME); }

void Get_termcfg_path(char* buffer, std::size_t size) {
    if (!buffer || size == 0) return;
    const std::string path = Get_termcfg_path();
    // Cuts a long path to fit: with size 8 at most 7 characters are copied before the terminator.
    // The check for size 0 above keeps size - 1 from wrapping round.
    const std::size_t n = path.size() < size - 1 ? path.size() : size - 1;
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
}

// Frees the memory held here without closing sessions or stopping layers, and restores the
// starting values. The allocator hooks are cleared as well, so later allocations use malloc again.
void Reset_session_table() {
    free_session_records();
    std::free(Work_buffer_5250);
    Work_buffer_5250 = nullptr;
    free_field_scan_areas();
    free_scan_buffer();
    Session_count = SESSION_TABLE_SIZE;
    Current_session = 0;
    Core_allocator_hooks() = {};
}
