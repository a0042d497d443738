#pragma once
// Print jobs of a VT session's printer controller and a VT host's RFID
// commands, until the printer and RFID layers exist: each request is
// recorded in the log, so that a run shows what reached the device side;
// nothing is printed.

#include "platform/win_types.h"

#include <cstddef>
#include <string>

// A job opened for a session (true: data may follow).
bool PrintJobStart(int session);
void PrintJobData(int session, const BYTE* data, int length);
void PrintJobEnd(int session);
// Bytes the session's open job has taken so far (0 when none is open).
std::size_t PrintJobBytes(int session);

void RfidHostCommand(int session, const BYTE* parameters, int length, BYTE final);

// Tests: no job open.
void Reset_print_jobs();
