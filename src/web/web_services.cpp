/*
 * Placeholder web sessions: idle work does nothing, opening and closing fail.
 */
#include "web/web_services.h"

void ProcessWebIdle() {}

bool CreateWebConnection(int) { return false; }

bool CloseWebConnection(int, bool) { return false; }
