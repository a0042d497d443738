#include "terminal/login_options.h"

bool Login_options_menu_key() { return false; }

char Login_record[3][LOGIN_RECORD_FIELD_SIZE] = {};
