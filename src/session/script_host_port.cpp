// The script-host port in force.
#include "session/script_host_port.h"

#include "platform/seam_table.h"

ScriptHostPort& Script_host() { return Seam_table<ScriptHostPort>(); }
void Bind_script_host_port(const ScriptHostPort& port) { Script_host() = port; }
// Overwrites the whole table, so the nested field and speech entries revert as well.
void Reset_script_host_port() { Script_host() = {}; }
