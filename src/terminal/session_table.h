#pragma once
// The session table and the dispatch of per-session operations to the
// emulation that each session's record names; the start-up and shutdown of
// the whole emulation side.
//
// User-interface thread only; nothing here is locked. Every outward call
// goes through Core() (core_services.h).

#include "platform/win_types.h"
#include "session/session_state.h"

#include <cstddef>
#include <cstdint>
#include <string>

// 5250 work buffer, allocated first at start-up and freed last.
constexpr std::size_t WORK_BUFFER_5250_SIZE = 5941;
extern BYTE* Work_buffer_5250;

// Scan buffer: 4300 bytes from the heap (4299 usable), else a 50-byte static area.
constexpr std::size_t SCAN_BUFFER_SIZE = 4300;
constexpr std::size_t SCAN_BUFFER_FALLBACK_SIZE = 50;
extern BYTE* Scan_buffer;
extern std::size_t Scan_buffer_capacity;

// Start-up codes of Start_emulations.
constexpr int START_SUCCESS = 0;
constexpr int START_MEMORY = 1;
constexpr int START_MESSAGE = 2;
constexpr int START_CP_FILE = 3;
constexpr int START_CP_HEADER = 4;
constexpr int START_CP_VERSION = 5;
constexpr int START_CP_DATA = 6;
constexpr int START_TELNET = 7;
// "Success", "Memory", "Message", "CP File", "CP Header", "CP Version",
// "CP Data"; "" for any other code.
const char* Start_emulations_status_name(int code);
// After a failed Start_emulations: the data file behind the failure and the
// folders searched for it (for the start-up box), e.g. "EBCDIC.BIN, looked
// for in /opt/kelvara"; "" when the failure was not about a file.
const std::string& Start_emulations_failed_file();

// Heap blocks of the session table, the work buffers and the scan buffer
// come from here, so tests can make an allocation fail. Null: malloc.
using CoreAllocator = void* (*)(std::size_t size);
struct CoreAllocatorHooks {
    CoreAllocator Allocate = nullptr;
};
// The table in force; bound by assigning it or an entry.
CoreAllocatorHooks& Core_allocator_hooks();
// A block from the allocator in force (release with std::free); null when none.
void* Core_alloc(std::size_t size);

int Start_emulations(int argument_count, char** arguments);
void Stop_emulations();
void Reload_host_config();
int Init_terminal_core(int argument_count, char** arguments);
void Shutdown_terminal_core();
void Create_session_records();

bool Start_session_emulation(int index, EmulationType emulation_type);
void Stop_session_emulation(int index);
// end_of_record: the data end a Telnet record (IAC EOR); more_data: the
// connection layer holds more of the same screen.
void Route_host_data(int index, const BYTE* data, WORD length, bool end_of_record, bool more_data);
void Send_key_to_emulation(int index, WORD key);
void Send_enter_key(int index);
void Get_session_cursor(int index, BYTE* row, BYTE* column);
void Set_session_cursor(int index, BYTE row, BYTE column);
void Report_session_cursor(int index);
void Set_5250_cursor(int index, BYTE row, BYTE column);
bool Screen_has_input_fields(int index);
bool Cursor_in_last_field(int index);
bool Cursor_in_input_field(int index);
bool Input_is_inhibited(int index);
bool Is_5250_in_error(int index);
bool Is_5250_host_locked(int index);
void Get_session_size(int index, BYTE* rows, BYTE* columns);
bool Scan_must_wait_for_host();

// Helpers.
bool Parse_hex_byte(const char* text, BYTE* out);
BYTE Hex_pair_value(const char* text);
bool String_not_blank(const char* text);
// Path of TERMCFG.BIN in the configuration folder.
std::string Get_termcfg_path();
void Get_termcfg_path(char* buffer, std::size_t size);

// Tests: frees everything start-up allocated and puts every global back.
void Reset_session_table();
