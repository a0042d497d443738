#pragma once
// The configuration folder as the connection layer's own files see it: the
// network trace log keeps its files in its "NetLog" sub-folder and the
// statistics reporter writes "RealTimeStats.txt" there. The program sets it
// at start-up from the global settings; until then (and in tests that set
// nothing) it is the program's own folder.

#include <string>

void Set_connection_config_folder(const std::string& folder);
std::string Connection_config_folder();
