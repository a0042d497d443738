#pragma once
// Key-map files, character data and the Unicode tables: what the program
// reads at start-up to change the key tables (CharData.bin, KeyMap.asc and
// its device forms) and the display tables (IBMUni.asc, VTUni.asc), and the
// writer of key maps that the key-map editor saves with.
//
// Files are outside input: key-map and Unicode files are read whole only up
// to KEY_MAP_FILE_LIMIT; character data is checked against the file's size.
//
// User-interface thread only.

#include "platform/win_types.h"
#include "terminal/key_tables.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A key map holds at most 6 x 4 x 256 lines of some 60 bytes; a larger file
// is not a key map and is not read.
constexpr std::size_t KEY_MAP_FILE_LIMIT = 1024 * 1024;
// Character data: 12-byte entries after a 4-byte count; a file beyond this
// size is refused rather than read (a full set of entries is 6 KB).
constexpr std::size_t CHAR_DATA_FILE_LIMIT = 1024 * 1024;
constexpr std::size_t KEYMAP_DESCRIPTION_SIZE = 100;
// Sticky-key mask bits.
constexpr DWORD STICKY_ALT = 1, STICKY_CTRL = 2, STICKY_SHIFT = 4, STICKY_FUNCTION = 16;
// Tries of ".bak%u" before a save gives up rather than search on.
constexpr unsigned KEYMAP_BACKUP_LIMIT = 1000;

extern char Keymap_description[KEYMAP_DESCRIPTION_SIZE];
extern std::u16string Keymap_file_path;
extern DWORD Sticky_key_mask;

// The key-map editor's working copies (default, VT, HP, 5250, 3270, web) and
// its working sticky mask: what SaveKeyMap writes.
extern KeyTableSet Keymap_edit_sets[6];
extern DWORD Keymap_edit_sticky;

// What a loaded device extension tells the loader; none loaded by default.
struct KeyMapDevice {
    bool loaded = false;
    int key_count = 0;            // -1 when the extension lacks the export
    std::string layout_id;        // empty: no layout key map
};

void LoadKeyMaps(const KeyMapDevice& device = {});
void LoadUnicodeTables();
int SaveKeyMap(const std::u16string& path);

// Text helpers of the loaders (text ends at a NUL).
int Parse_hex_number(const char* text, WORD* result, int max_digits);
const char* Skip_token(const char* text);
const char* Skip_line(const char* text);
const char* Skip_blanks(const char* text);
bool Is_assignment_line(const char* text);

// A key-map text applied to the live sets and mask (description, sections,
// tags, mappings, sticky lines).
void Apply_key_map_text(const std::string& text);
// A character-data image applied to all six sets; the number of entries
// stored, or -1 when the image is refused (short, count 0 or too large).
int Apply_char_data(const std::string& image);
// A Unicode table text stored into the table (entries not named keep theirs).
void Apply_unicode_table_text(const std::string& text, WORD* table);
// The file read whole (up to the limit) and applied; false when it cannot be
// read or is too large.
bool Load_unicode_table_file(const std::string& path, WORD* table);

// Fresh default sets, as the key tables start: six sets in the order of
// Key_table_sets.
void Fresh_key_table_sets(KeyTableSet (&sets)[6]);

// Tests: globals back to their start-up values.
void Reset_key_map_files();
