#pragma once
// Idle hook of the display update (host-data serial port, cursor kept where
// the reformatted screen can show it, the reformatter's idle step). Until the
// display update and the reformatter exist there is nothing to do.

void Idle_reformat_cursor_check();
