/*
 * Defines the idle step and connection notices with empty bodies.
 */
#include "script/script_services.h"

void Run_scripts(int) {}

void Scripts_on_connect(int) {}

void Scripts_on_disconnect(int) {}
