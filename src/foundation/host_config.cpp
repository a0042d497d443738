#include "foundation/host_config.h"

// The per-host loader, ReloadHostConfig for the local-settings editor, and
// the two helpers. Configuration files and chains come from the
// configuration folder the registry names (config_refresh.h).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/config_command.h"
#include "foundation/config_refresh.h"
#include "foundation/config_services.h"
#include "foundation/host_diff_recorder.h"
#include "foundation/log.h"
#include "foundation/menu_commands.h"
#include "foundation/record_chain.h"
#include "foundation/terminal_config.h"
#include "platform/files.h"

namespace {

// Copies record n of a chain file into a new temporary file in `folder`
// (unique name, created exclusively, owner-only: records may carry
// configuration passwords) and returns its path in *temp. Results as
// ExtractChainRecordToFile; *temp is empty unless a file was created.
int extract_to_temp(const std::string& chain_path, int n, const std::string& folder, const char* prefix,
                    std::string* temp) {
    temp->clear();
    std::string data;
    const int result = ReadChainRecord(chain_path.c_str(), n, &data);
    if (result != CHAIN_EXTRACT_OK) return result;
    std::string path;
    std::FILE* file = CreateUniqueFile(folder, prefix, ".bin", 0600, path);
    if (!file) return CHAIN_EXTRACT_NO_OUTPUT;
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    if (std::fclose(file) != 0 || !written) {
        DeleteFilePath(path);
        return CHAIN_EXTRACT_NO_OUTPUT;
    }
    *temp = path;
    return CHAIN_EXTRACT_OK;
}

const char* extract_failure(int result) {
    switch (result) {
        case CHAIN_EXTRACT_NO_CHAIN: return "the file cannot be opened";
        case CHAIN_EXTRACT_NO_OUTPUT: return "no temporary file could be written";
        case CHAIN_EXTRACT_NO_RECORD: return "the file ends before the record";
        default: return "unknown failure";
    }
}

// Loads record n of a chain into `record` through a temporary file, which is
// deleted afterwards whatever the load did. Returns the extraction's result.
int load_chain_record(TerminalConfig* record, const std::string& chain_path, int n, const std::string& folder,
                      const char* prefix, bool log_progress) {
    std::string temp;
    const int result = extract_to_temp(chain_path, n, folder, prefix, &temp);
    if (log_progress) {
        if (!temp.empty()) LogLine(0, LOG_CORE, "%s", temp.c_str());
        if (result != CHAIN_EXTRACT_OK)
            LogLine(3, LOG_CORE, "failed (%d): record %d of %s: %s", result, n, chain_path.c_str(),
                    extract_failure(result));
        else
            LogLine(0, LOG_CORE, "success/applying");
    }
    if (result == CHAIN_EXTRACT_OK) LoadTerminalConfigFile(record, temp.c_str());
    if (!temp.empty()) DeleteFilePath(temp);
    return result;
}

}  // namespace

void Load_host_config([[maybe_unused]] int session, int host_index, int mode, bool apply) {
    if (mode != HOST_CONFIG_LOCAL_EDIT && mode != HOST_CONFIG_CURRENT && mode != HOST_CONFIG_BASE) {
        LogLine(3, LOG_CORE, "Unknown host configuration mode %d", mode);
        return;
    }
    const std::string folder = GetConfigurationFolder();
    // The current record is allocated on first use in either mode that
    // loads into it.
    TerminalConfig* target = mode == HOST_CONFIG_LOCAL_EDIT ? &HostBaseConfig : EnsureCurrentTerminalConfig();
    ResetTerminalConfig(target);
    LoadTerminalConfigFile(target, ResolveFileNoCase(folder, TERMINAL_CONFIG_FILE_NAME).c_str());

    if (mode != HOST_CONFIG_BASE) {
        const std::string host_configs = ResolveFileNoCase(folder, HOST_CONFIGS_FILE_NAME);
        LogLine(0, LOG_CORE, "Loading perhost (%d)", host_index);
        LogLine(0, LOG_CORE, "%s", host_configs.c_str());
        load_chain_record(target, host_configs, host_index, folder, "HostCfg-", true);

        TerminalConfig* local = target;
        if (mode == HOST_CONFIG_LOCAL_EDIT) {
            // A whole copy: each record owns its lists and texts, so either
            // can be reset or reloaded without freeing the other's.
            CopyTerminalConfig(&HostLocalConfig, HostBaseConfig);
            local = &HostLocalConfig;
        }
        load_chain_record(local, ResolveFileNoCase(folder, HOST_DIFFS_FILE_NAME), host_index, folder, "HostDff-",
                          false);
    }

    if (apply) ApplyTerminalConfig();
    const ConfigServices& services = GetConfigServices();
    services.CheckActivityTimeouts(true);
}

int ReloadHostConfig(int host_index) {
    const ConfigServices& services = GetConfigServices();
    if (host_index < 0) {
        host_index = services.ChooseHostProfile();
        if (host_index < 0) return -1;
    }
    const int session = services.Get_current_session();
    Load_host_config(session, host_index, HOST_CONFIG_LOCAL_EDIT, false);
    return host_index;
}

bool PostEmulationParametersCommand(std::intptr_t parameter) {
    const ConfigServices& services = GetConfigServices();
    return services.Post_main_window_command(ID_EMULATION_PARAMETERS, parameter);
}

char* FormatLetterTemplateList(char* out, std::size_t out_size, const char* text_template, const char* letters,
                               const char* const* texts, std::size_t text_count) {
    if (!out || out_size == 0) return out;
    std::memset(out, 0, out_size);
    if (!text_template) return out;
    // One byte stays for the terminator.
    const std::size_t limit = out_size - 1;
    std::size_t written = 0;
    const char* p = text_template;
    while (*p && written < limit) {
        if (*p != '%') {
            out[written++] = *p++;
            continue;
        }
        ++p;
        if (*p == '\0') break;
        if (*p == '%') {
            out[written++] = '%';
            ++p;
            continue;
        }
        // The width saturates: no padding can be longer than the output.
        std::size_t width = 0;
        while (*p >= '0' && *p <= '9') {
            width = std::min<std::size_t>(width * 10 + static_cast<std::size_t>(*p - '0'), out_size);
            ++p;
        }
        if (*p == '\0') break;
        const char letter = *p++;
        const char* found = letters ? std::strchr(letters, letter) : nullptr;
        if (!found) continue;
        const std::size_t index = static_cast<std::size_t>(found - letters);
        const char* text = index < text_count && texts ? texts[index] : nullptr;
        if (!text) continue;
        const std::size_t length = std::strlen(text);
        for (std::size_t k = length; k < width && written < limit; ++k) out[written++] = '0';
        for (std::size_t k = 0; k < length && written < limit; ++k) out[written++] = text[k];
    }
    return out;
}
