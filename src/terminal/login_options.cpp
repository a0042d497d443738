#include "terminal/login_options.h"

bool Login_options_menu_key() { return false; }
