#include "script/script_services.h"

void Run_scripts(int) {}
