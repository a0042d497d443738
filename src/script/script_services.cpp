#include "script/script_services.h"

void Run_scripts(int) {}

char* Device_command_capture = nullptr;
