#include "terminal/session_table.h"

#include "connection/core_connection_services.h"
#include "emulation/ibm3270/ibm3270_services.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/vthp/vthp_services.h"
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
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "terminal/core_services.h"
#include "terminal/ebcdic_tables.h"
#include "terminal/host_services.h"
#include "terminal/idle_loop.h"
#include "terminal/terminal_config_services.h"
#include "terminal/terminal_log.h"

#include <cstdlib>
#include <cstring>

BYTE* Work_buffer_5250 = nullptr;
BYTE* Scan_buffer = nullptr;
std::size_t Scan_buffer_capacity = 0;

namespace {

CoreAllocator allocator = nullptr;
BYTE scan_buffer_fallback[SCAN_BUFFER_FALLBACK_SIZE];
bool scan_buffer_on_heap = false;

// Sizes of the 5250 field scan-setting work areas.
constexpr std::size_t FIELD_DATA_ID_AREA_SIZE = 1000;
constexpr std::size_t CURSOR_AREA_SIZE = 500;
constexpr std::size_t FIELD_AREA_SIZE = 1000;

void* core_alloc(std::size_t size) { return allocator ? allocator(size) : std::malloc(size); }

void* core_alloc_zero(std::size_t size) {
    void* block = core_alloc(size);
    if (block) std::memset(block, 0, size);
    return block;
}

SessionRecord* record_of(int index) {
    return index >= 0 && index < SESSION_TABLE_SIZE ? Session_table[index] : nullptr;
}

std::uint32_t type_of(int index) {
    const SessionRecord* record = record_of(index);
    return record ? record->emulation_type : EMULATION_NONE;
}

bool is_5250(std::uint32_t type) { return type == EMULATION_5250 || type == EMULATION_5250_OTHER; }

Screen5250* screen_5250(int index) { return index >= 0 && index < IBM5250_SESSIONS ? Screen5250_table[index] : nullptr; }

VtScreen* vt_screen(int index) { return index >= 0 && index < VTHP_SESSIONS ? Vt_screens[index] : nullptr; }

void free_field_scan_areas() {
    FieldScanWorkAreas5250& areas = Field_scan_work_areas_5250;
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
    for (SessionRecord*& record : Session_table) {
        std::free(record);
        record = nullptr;
    }
}

// The code-page translators rebuild a session's host tables from the default
// EBCDIC tables and report the 5250 attribute range through this.
void attribute_range_to_5250(BYTE first_display_byte) { Core().Set_5250_attribute_range(first_display_byte); }

void register_translator_tables() {
    TranslatorCharacterTables tables;
    tables.e2a = Ebcdic_tables.E2A;
    tables.a2e = Ebcdic_tables.A2E;
    SetTranslatorCharacterTables(tables);
    SetAttributeRangeHandler(attribute_range_to_5250);
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

const char* Start_emulations_status_name(int code) {
    static const char* const names[] = {"Success", "Memory", "Message", "CP File", "CP Header", "CP Version",
                                        "CP Data"};
    return code >= 0 && code < static_cast<int>(std::size(names)) ? names[code] : "";
}

void Set_core_allocator(CoreAllocator replacement) { allocator = replacement; }

void* Core_alloc(std::size_t size) { return core_alloc(size); }

int Start_emulations(int argument_count, char** arguments) {
    CoreServices& core = Core();
    for (SessionRecord*& record : Session_table) record = nullptr;
    Work_buffer_5250 = static_cast<BYTE*>(core_alloc(WORK_BUFFER_5250_SIZE));
    if (!Work_buffer_5250) return START_MEMORY;
    if (LoadMessageFile() != 0) return START_MESSAGE;
    Session_count = SESSION_TABLE_SIZE;
    Create_session_records();
    if (const int status = Init_terminal_core(argument_count, arguments); status != 0) return status;
    if (const int status = Load_ebcdic_tables(); status != 0) return status;
    register_translator_tables();
    core.Init_dspt_layer(argument_count, arguments);
    core.Init_5250_data_stream(argument_count, arguments);
    core.Init_3270_layer(argument_count, arguments);
    if (const int status = core.Init_vthp_layer(argument_count, arguments); status != 0) return status;
    core.Init_5250_screens();
    return core.Telnet_layer_init(argument_count, arguments) ? START_SUCCESS : START_TELNET;
}

void Create_session_records() {
    for (int index = 0; index < Session_count; ++index) {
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

int Init_terminal_core(int argument_count, char** arguments) {
    CoreServices& core = Core();
    Current_session = 0;
    Terminal_display_active = 1;
    Terminal_display_companion = 1;

    if (!Scan_buffer) {
        Scan_buffer = static_cast<BYTE*>(core_alloc(SCAN_BUFFER_SIZE));
        if (Scan_buffer) {
            scan_buffer_on_heap = true;
            Scan_buffer_capacity = SCAN_BUFFER_SIZE - 1;
        } else {
            Scan_buffer = scan_buffer_fallback;
            Scan_buffer_capacity = SCAN_BUFFER_FALLBACK_SIZE;
        }
    }

    FieldScanWorkAreas5250& areas = Field_scan_work_areas_5250;
    areas.field_data_ids = static_cast<BYTE*>(core_alloc(FIELD_DATA_ID_AREA_SIZE));
    if (!areas.field_data_ids) return START_MEMORY;
    areas.cursor_area = static_cast<BYTE*>(core_alloc(CURSOR_AREA_SIZE));
    if (!areas.cursor_area) return START_MEMORY;
    areas.cursor_area_end = areas.cursor_area + CURSOR_AREA_SIZE;
    for (std::size_t i = 0; i < std::size(areas.areas); ++i) {
        const bool zeroed = i + 2 >= std::size(areas.areas);
        areas.areas[i] = static_cast<BYTE*>(zeroed ? core_alloc_zero(FIELD_AREA_SIZE) : core_alloc(FIELD_AREA_SIZE));
        if (!areas.areas[i]) return START_MEMORY;
    }

    Stamp_activity(0);
    core.Setup_the_scanner();
    core.Load_host_config(0, -1, 2, true);
    core.Start_host_services(argument_count, arguments);
    core.Save_symbology_info(pConfig);
    return START_SUCCESS;
}

void Stop_emulations() {
    CoreServices& core = Core();
    for (int index = 0; index < Session_count; ++index) {
        if (type_of(index) != EMULATION_NONE) core.Close_telnet_session(index, 0, 0);
    }
    LogLine(CORE_LOG_TRACE, LOG_CORE, "--Shutting down--");
    core.Telnet_layer_shutdown();
    core.Shutdown_dspt_layer();
    core.Shutdown_5250_data_stream();
    core.Free_vt_holding_buffer();
    Shutdown_terminal_core();
    free_session_records();
    FreeMessageFile();
    std::free(Work_buffer_5250);
    Work_buffer_5250 = nullptr;
}

void Shutdown_terminal_core() {
    if (pConfig) {
        FreeKeyMacros(pConfig);
        FreeDataEditRuleLists(pConfig);
        FreeMonitorPeers(pConfig);
    }
    Core().Stop_host_services();
    Clear_5250_field_data_ids();
    Clear_5250_field_prefixes();
    free_field_scan_areas();
    free_scan_buffer();
}

void Reload_host_config() { Core().Load_host_config(Current_session, -1, 2, false); }

bool Start_session_emulation(int index, int emulation_type) {
    CoreServices& core = Core();
    SessionRecord* record = record_of(index);
    if (!record) return false;
    core.Load_host_config(index, Chosen_profile_index(index), 1, true);
    bool set_up = false;
    switch (emulation_type) {
    case EMULATION_3270:
        set_up = core.Setup_3270_session(index);
        break;
    case EMULATION_5250:
        set_up = core.Setup_5250_session(index, EMULATION_5250);
        break;
    case EMULATION_VTHP:
        Apply_session_terminal_level(index);
        set_up = core.Setup_vthp_session(index, EMULATION_VTHP);
        break;
    case EMULATION_WEB:
        record->emulation_type = EMULATION_WEB;
        set_up = true;
        break;
    default:
        break;  // 3 and unknown types are not set up here
    }
    record->auto_key_time = GetEpochSeconds();
    // An interval beyond the signed range counts as off (negative).
    record->auto_key_interval = pConfig ? static_cast<std::int32_t>(pConfig->AutoKeyInterval) : 0;
    record->auto_key_code = pConfig ? pConfig->AutoKeyCode : 0;
    if (set_up) core.Activate_session_state(index, false);
    return set_up;
}

void Stop_session_emulation(int index) {
    CoreServices& core = Core();
    SessionRecord* record = record_of(index);
    if (!record) return;
    switch (record->emulation_type) {
    case EMULATION_3270:
        core.Shutdown_3270_session(index);
        break;
    case EMULATION_5250:
    case EMULATION_5250_OTHER:
        core.Free_5250_screen(index);
        break;
    case EMULATION_VTHP:
        core.Shutdown_vthp_session(index);
        break;
    default:
        break;
    }
    record->emulation_type = EMULATION_NONE;
    if (TelnetSession* session = Get_telnet_session(index)) {
        session->profile_index = -1;
        session->term_type = TERM_TYPE_NONE;
    }
    if (index == Current_session) {
        SessionStopping = true;
        core.Activate_session(index);
        SessionStopping = false;
    }
}

void Route_host_data(int index, const BYTE* data, WORD length, bool end_of_record, bool more_data) {
    CoreServices& core = Core();
    if (Resume_pause) Resume_pause = 0;  // host data: the network is back
    const std::uint32_t type = type_of(index);
    switch (type) {
    case EMULATION_3270:
        core.Parse_3270_data_stream(index, data, length, end_of_record, more_data, true);
        break;
    case EMULATION_5250:
        core.Handle_dspt_parcel(index, data, length);
        break;
    case EMULATION_VTHP:
        core.Handle_vthp_host_data(index, data, length);
        break;
    default:
        break;  // 0, 3 and 5 take no host data here
    }

    // Re-arm the scanner once a new screen is there and the keyboard is free.
    if (!Host_screen_changed || Input_is_inhibited(Current_session) || type == EMULATION_VTHP) return;
    if (is_5250(type) && pConfig && pConfig->CursorFieldCheck5250 != 0) {
        const Screen5250* screen = screen_5250(Current_session);
        if (!screen || !screen->cursor_in_input_field) return;
    }
    if (Scanner_forward_request_5250 || Scanner_forward_request_3270) {
        core.Turn_scanner_off_forward_trigger(0);
    } else if (Scanner_off_request_5250 || Scanner_off_request_3270) {
        core.Turn_scanner_off(0);
    } else {
        core.Turn_scanner_on(0);
    }
}

void Send_key_to_emulation(int index, WORD key) {
    CoreServices& core = Core();
    switch (type_of(index)) {
    case EMULATION_5250:
        core.Handle_5250_key(index, key, 1);
        break;
    case EMULATION_3270:
        core.Handle_3270_key(index, key, 1);
        break;
    case EMULATION_VTHP:
        core.Handle_vthp_key(index, key);
        break;
    default:
        break;  // 3: the second 5250 kind has no key handler here; 0 and 5 take none
    }
}

void Send_enter_key(int index) {
    if (index < 0 || type_of(index) == EMULATION_VTHP) return;
    Send_key_to_emulation(index, 1);
}

void Get_session_cursor(int index, BYTE* row, BYTE* column) {
    BYTE r = 0;
    BYTE c = 0;
    const std::uint32_t type = type_of(index);
    if (is_5250(type)) {
        if (const Screen5250* screen = screen_5250(index)) {
            r = static_cast<BYTE>(screen->cursor_row);
            c = static_cast<BYTE>(screen->cursor_column);
        }
    } else if (type == EMULATION_3270) {
        if (const Session3270* session = Get_3270_session(index)) {
            const int columns = GetSessionColumns(index);
            if (columns > 0) {
                r = static_cast<BYTE>(session->cursor_address / columns);
                c = static_cast<BYTE>(session->cursor_address % columns);
            }
        }
    } else if (type == EMULATION_VTHP) {
        if (const VtScreen* screen = vt_screen(index)) {
            r = screen->cursor_row;
            c = screen->cursor_column;
        }
    }
    if (row) *row = r;
    if (column) *column = c;
}

void Set_session_cursor(int index, BYTE row, BYTE column) {
    const std::uint32_t type = type_of(index);
    if (is_5250(type)) {
        if (Screen5250* screen = screen_5250(index)) {
            screen->cursor_row = row;
            screen->cursor_column = column;
        }
    } else if (type == EMULATION_3270) {
        if (Session3270* session = Sessions_3270[index]) {
            const int address = row * GetSessionColumns(index) + column;
            // A position beyond the buffer is refused rather than wrapped.
            if (address < IBM3270_BUFFER_SIZE) session->cursor_address = static_cast<WORD>(address);
        }
    } else if (type == EMULATION_VTHP) {
        if (VtScreen* screen = vt_screen(index)) {
            screen->cursor_row = row;
            screen->cursor_column = column;
        }
    }
    Core().SM_notify_cursor_position(index);
}

void Report_session_cursor(int index) {
    if (!Terminal_display_active || index != Current_session) return;
    BYTE row = 0;
    BYTE column = 0;
    Get_session_cursor(index, &row, &column);
    Core().MoveScreenCursor(row, column);
}

void Set_5250_cursor(int index, BYTE row, BYTE column) {
    if (!is_5250(type_of(index))) return;
    if (Screen5250* screen = screen_5250(index)) {
        screen->cursor_row = row;
        screen->cursor_column = column;
    }
}

bool Screen_has_input_fields(int index) {
    const std::uint32_t type = type_of(index);
    if (is_5250(type)) {
        const Screen5250* screen = screen_5250(index);
        return screen && screen->field_count > 0;
    }
    if (type == EMULATION_3270) return Core().Has_3270_input_field(index);
    return false;
}

bool Cursor_in_last_field(int index) {
    const std::uint32_t type = type_of(index);
    if (type == EMULATION_5250) {
        const Screen5250* screen = screen_5250(index);
        return screen && screen->field_count > 0 && screen->current_field == screen->field_count - 1;
    }
    if (type == EMULATION_3270) return Core().Is_3270_cursor_in_input_field(index);
    return false;
}

bool Cursor_in_input_field(int index) {
    const std::uint32_t type = type_of(index);
    if (is_5250(type)) {
        const Screen5250* screen = screen_5250(index);
        return screen && screen->cursor_in_input_field;
    }
    if (type == EMULATION_3270) {
        const Session3270* session = Get_3270_session(index);
        if (!session) return false;
        WORD position = session->cursor_address;
        return !(Find_3270_attribute_before(index, &position) & 0x20);
    }
    return false;
}

bool Is_5250_in_error(int index) {
    const SessionRecord* record = record_of(index);
    const Screen5250* screen = screen_5250(index);
    if (screen && (screen->operator_error || screen->error_code != -1)) return true;
    return record && record->message_ack_required;
}

bool Is_5250_host_locked(int index) {
    const SessionRecord* record = record_of(index);
    const DsptSession* dspt = index >= 0 && index < IBM5250_SESSIONS ? Dspt_sessions[index] : nullptr;
    return record && dspt && dspt->hold == 0 && record->host_state >= 3;
}

bool Input_is_inhibited(int index) {
    const std::uint32_t type = type_of(index);
    if (is_5250(type)) {
        if (Is_5250_in_error(index)) {
            LogLine(CORE_LOG_TRACE, LOG_CORE, "Input_is_inhibited() 5250 error");
            return true;
        }
        if (Is_5250_host_locked(index)) {
            LogLine(CORE_LOG_TRACE, LOG_CORE, "Input_is_inhibited() 5250 host");
            return true;
        }
    } else if (type == EMULATION_3270) {
        const bool inhibited = Core().Is_3270_input_inhibited(index);
        LogLine(CORE_LOG_TRACE, LOG_CORE, inhibited ? "Input_is_inhibited() 3270 TRUE" : "Input_is_inhibited() 3270 FALSE");
        return inhibited;
    }
    LogLine(CORE_LOG_TRACE, LOG_CORE, "Input_is_inhibited() FALSE");
    return false;
}

void Get_session_size(int index, BYTE* rows, BYTE* columns) {
    if (rows) *rows = GetSessionRows(index);
    if (columns) *columns = GetSessionColumns(index);
}

bool Scan_must_wait_for_host() {
    const SessionRecord* record = record_of(Current_session);
    if (!pConfig || !pConfig->HoldScansWhileInhibited || !record || record->message_ack_required) return false;
    const std::uint32_t type = record->emulation_type;
    if (type == EMULATION_3270) return Core().Is_3270_input_inhibited(Current_session);
    if (is_5250(type)) return Is_5250_host_locked(Current_session);
    return false;
}

bool Parse_hex_byte(const char* text, BYTE* out) {
    if (!text) return false;
    const std::size_t length = std::strlen(text);
    if (length < 1 || length > 2) return false;
    int value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (!is_hex_digit(text[i])) return false;
        value = value * 16 + HexCharValue(static_cast<unsigned char>(text[i]));
    }
    if (out) *out = static_cast<BYTE>(value);
    return true;
}

BYTE Hex_pair_value(const char* text) {
    if (!text || !is_hex_digit(text[0]) || !is_hex_digit(text[1])) return 0;
    return static_cast<BYTE>(HexCharValue(static_cast<unsigned char>(text[0])) * 16 +
                             HexCharValue(static_cast<unsigned char>(text[1])));
}

bool String_not_blank(const char* text) {
    if (!text) return false;
    for (; *text; ++text) {
        if (*text != ' ') return true;
    }
    return false;
}

std::string Get_termcfg_path() { return ResolveFileNoCase(GetConfigurationFolder(), TERMINAL_CONFIG_FILE_NAME); }

void Get_termcfg_path(char* buffer, std::size_t size) {
    if (!buffer || size == 0) return;
    const std::string path = Get_termcfg_path();
    const std::size_t n = path.size() < size - 1 ? path.size() : size - 1;
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
}

void Reset_session_table() {
    free_session_records();
    std::free(Work_buffer_5250);
    Work_buffer_5250 = nullptr;
    free_field_scan_areas();
    free_scan_buffer();
    Session_count = SESSION_TABLE_SIZE;
    Current_session = 0;
    allocator = nullptr;
}
