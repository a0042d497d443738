#pragma once
// Rebooting and suspending the device. A program must never power a machine
// down by accident, least of all under test, so nothing happens until the
// program installs actions: without them every request is logged and refused
// (false). The shell installs the real actions; tests install recorders.

class PowerActions {
public:
    virtual ~PowerActions() = default;
    // A planned reboot of the system; false when the system refuses.
    virtual bool Reboot() = 0;
    // Suspend (or hibernate) with wake events left enabled; force skips
    // asking running programs. False when the system refuses.
    virtual bool Suspend(bool hibernate, bool force) = 0;
};

// The actions in force (null, the default: refusing); the caller of a bind
// keeps ownership.
struct PowerHooks {
    PowerActions* Actions = nullptr;
};
PowerHooks& Power_hooks();
bool RequestSystemReboot();
bool RequestSystemSuspend(bool hibernate, bool force);
