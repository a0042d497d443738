#pragma once
// What the terminal core and the connection layer need of the script engine:
// its idle step and the connection notices.

// One pass of the run loop (the terminal core's idle routine, every 50 ms):
// no_menu_refresh leaves the session menus alone.
void Run_scripts(int no_menu_refresh);

// The session's host connection came up (starts its connection scripts) or
// went down (its scripts end on the next pass).
void Scripts_on_connect(int session);
void Scripts_on_disconnect(int session);
