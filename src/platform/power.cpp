#include "platform/power.h"

#include <cstdio>

namespace {

PowerActions* installed = nullptr;

}  // namespace

void SetPowerActions(PowerActions* actions) { installed = actions; }

// The platform layer has no log of its own: refusals go to standard error,
// where a misrouted request is seen without anything being powered down.
bool RequestSystemReboot() {
    if (!installed) {
        std::fprintf(stderr, "power: reboot refused: no power actions installed\n");
        return false;
    }
    return installed->Reboot();
}

bool RequestSystemSuspend(bool hibernate, bool force) {
    if (!installed) {
        std::fprintf(stderr, "power: suspend refused: no power actions installed\n");
        return false;
    }
    return installed->Suspend(hibernate, force);
}
