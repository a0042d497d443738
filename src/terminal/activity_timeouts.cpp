#include "terminal/activity_timeouts.h"

void CheckActivityTimeouts(int) {}
