#include "web/web_services.h"

void ProcessWebIdle() {}
