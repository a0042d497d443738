#pragma once
// Log levels the terminal core writes at (the log's levels 0-5).

#include "platform/win_types.h"

constexpr DWORD CORE_LOG_TRACE = 0;  // "VE": trace of the core's work
constexpr DWORD CORE_LOG_ERROR = 5;  // "CR": failures that lose input or stop start-up
