#include "foundation/config_services.h"

namespace {
ConfigServices g_services;
}

ConfigServices& GetConfigServices() { return g_services; }

void ResetConfigServices() { g_services = ConfigServices{}; }
