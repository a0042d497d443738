/*
 * Hands out one shared, resettable service table.
 */
#include "foundation/config_services.h"

#include "platform/seam_table.h"

ConfigServices& GetConfigServices() { return Seam_table<ConfigServices>(); }

// Assigns in place, so held references stay valid.
void ResetConfigServices() { GetConfigServices() = ConfigServices{}; }
