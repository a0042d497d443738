#include "terminal/local_key_commands.h"

bool Exit_confirmed = false;
