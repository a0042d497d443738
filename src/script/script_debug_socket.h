#pragma once
// The debugger's end of the command channel for a debugger that runs as its
// own program: a Unix-domain socket in the user's runtime folder (folder
// 0700, socket 0600), whose peer must be a process of the same user. One
// client is served at a time. The run loop gives the bridge its turn at the
// start and the end of each pass (user-interface thread): it turns each
// frame into Post_debug_command and, acting as the debugger window, drains
// Process_debug_replies into frames.
//
// The run loop never waits on the client: reads and writes are
// non-blocking, and a client that stops reading is dropped once its unsent
// replies pass DEBUG_SOCKET_OUT_MAX. A client that sends a frame that cannot
// be read is dropped too (after a log line): its stream cannot be trusted to
// be in step any more. When the client goes, its unhandled commands are
// dropped, the script it debugged is stopped, and every breakpoint and halt
// is cleared: no script stays halted with nobody to release it.

#include <cstddef>
#include <string>

constexpr const char* SCRIPT_DEBUGGER_SOCKET_NAME = "script-debugger";
// The debugger program, beside this one; its one argument is the socket's
// folder.
constexpr const char* SCRIPT_DEBUGGER_PROGRAM = "script_debugger";
// Unsent replies kept for a slow client: far more than a debugging session
// produces between two reads.
constexpr std::size_t DEBUG_SOCKET_OUT_MAX = 4u << 20;

// $XDG_RUNTIME_DIR/kelvara, or the "run" folder under the program's home.
std::string Script_debugger_folder();
// Menu command 40207: starts listening in the runtime folder and starts the
// debugger program. When the debugger is already open, its window is brought
// to the front. False when the socket could not be opened or the program not
// started.
bool Open_script_debugger();
// The same in a given folder, without starting the program (tests, and a
// debugger started by hand).
bool Open_script_debugger_in(const std::string& folder);
// Stops listening, drops the client and frees what it left queued.
void Close_script_debugger();
// One turn of the bridge (bound into the run loop while open).
void Poll_script_debugger();
bool Script_debugger_client_connected();
