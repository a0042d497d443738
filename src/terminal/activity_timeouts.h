#pragma once
// The inactivity watchdog's check (reset flag: restart the activity stamps).
// Until the watchdog exists there is nothing to check.

void CheckActivityTimeouts(int reset);
