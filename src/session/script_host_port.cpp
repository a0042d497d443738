// The script-host port in force.
#include "session/script_host_port.h"

namespace {

ScriptHostPort script_host_port;

}  // namespace

ScriptHostPort& Script_host() { return script_host_port; }
void Bind_script_host_port(const ScriptHostPort& port) { script_host_port = port; }
void Reset_script_host_port() { script_host_port = {}; }
