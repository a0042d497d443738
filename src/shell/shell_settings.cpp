// The shell's own settings record.
#include "shell/shell_settings.h"

namespace {
ShellSettings g_settings;
}

ShellSettings& Shell_settings() { return g_settings; }
void Reset_shell_settings() { g_settings = ShellSettings{}; }
