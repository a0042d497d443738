#include "terminal/screen_status_set.h"

void CScreenStatusSet::Update(const TerminalConfig*, bool) {}
