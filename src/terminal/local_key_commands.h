#pragma once
// State of the local key commands read by the key waits.

// Set when the user confirmed the program exit key.
extern bool Exit_confirmed;
