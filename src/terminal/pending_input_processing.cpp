#include "terminal/pending_input_processing.h"

#include "terminal/session_table.h"

void Handle_session_key(int index, WORD key) { Send_key_to_emulation(index, key); }
