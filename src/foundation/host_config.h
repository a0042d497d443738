#pragma once
// Per-host configuration: the loader that combines TERMCFG.BIN with a host
// profile's records of HostCfgs.bin (written by the configuration tools) and
// HostDffs.bin (the local-settings editor's differences, see
// host_diff_recorder.h) into a terminal configuration record, and two small
// helpers: the letter-placeholder formatter and the poster of the Emulation
// Parameters command.
//
// A host's record is copied out of its chain into a temporary file with a
// unique name in the configuration folder, loaded, and deleted again, so a
// load never touches a file another writer (an open local-settings
// recording) uses.
//
// User-interface thread only.

#include <cstddef>
#include <cstdint>

inline constexpr const char* HOST_CONFIGS_FILE_NAME = "HostCfgs.bin";

// Modes of Load_host_config.
constexpr int HOST_CONFIG_LOCAL_EDIT = 0;  // HostBaseConfig and HostLocalConfig, for the local-settings editor
constexpr int HOST_CONFIG_CURRENT = 1;     // the current record with the host's records
constexpr int HOST_CONFIG_BASE = 2;        // the current record from TERMCFG.BIN alone

// Loads a configuration record. Every mode resets its target and loads
// TERMCFG.BIN of the configuration folder into it (the current record is
// allocated on first use). Then:
//   HOST_CONFIG_BASE: nothing more;
//   HOST_CONFIG_CURRENT: the host's HostCfgs.bin record, then its HostDffs.bin
//     record, into the current record;
//   HOST_CONFIG_LOCAL_EDIT: the host's HostCfgs.bin record into
//     HostBaseConfig, a whole copy of that into HostLocalConfig (lists and
//     texts duplicated), then the host's HostDffs.bin record into
//     HostLocalConfig; the current record is not touched.
// A missing HostCfgs.bin record is logged and leaves TERMCFG.BIN's values; a
// missing HostDffs.bin record is silent. With `apply` the current record is
// then handed to the devices (ApplyTerminalConfig). Every load ends with the
// inactivity watchdog's reset, as a load may hold the thread for a while.
// An unknown mode loads nothing (logged).
void Load_host_config(int session, int host_index, int mode, bool apply);

// Loads HostBaseConfig and HostLocalConfig for the local-settings editor. A
// negative index first lets the user pick a host profile (-1 when none is
// picked). Returns the index.
int ReloadHostConfig(int host_index);

// Posts the Emulation Parameters menu command with `parameter` to the main
// window; false when there is none.
bool PostEmulationParametersCommand(std::intptr_t parameter);

// Expands a template: the i-th character of `letters` names the i-th text.
// "%" + optional decimal digits (a minimum width, padded on the left with
// '0') + a letter inserts that letter's text; "%%" inserts one '%'; a letter
// not among `letters` (or without a text) inserts nothing; a '%' at the very
// end stops the expansion. `out` is cleared to `out_size` zero bytes first
// and always ends with a 0 within `out_size`: at most out_size - 1
// characters are stored. Returns `out`.
char* FormatLetterTemplateList(char* out, std::size_t out_size, const char* text_template, const char* letters,
                               const char* const* texts, std::size_t text_count);

template <typename... Texts>
char* FormatLetterTemplate(char* out, std::size_t out_size, const char* text_template, const char* letters,
                           Texts... texts) {
    const char* list[] = {static_cast<const char*>(texts)..., nullptr};
    return FormatLetterTemplateList(out, out_size, text_template, letters, list, sizeof...(Texts));
}
