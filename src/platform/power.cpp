#include "platform/power.h"

#include "platform/seam_table.h"

#include <cstdio>

PowerHooks& Power_hooks() { return Seam_table<PowerHooks>(); }

// The platform layer has no log of its own: refusals go to standard error,
// where a misrouted request is seen without anything being powered down.
bool RequestSystemReboot() {
    PowerActions* installed = Power_hooks().Actions;
    if (!installed) {
        std::fprintf(stderr, "power: reboot refused: no power actions installed\n");
        return false;
    }
    return installed->Reboot();
}

bool RequestSystemSuspend(bool hibernate, bool force) {
    PowerActions* installed = Power_hooks().Actions;
    if (!installed) {
        std::fprintf(stderr, "power: suspend refused: no power actions installed\n");
        return false;
    }
    return installed->Suspend(hibernate, force);
}
