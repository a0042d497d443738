#include "connection/connection_folders.h"

#include "platform/files.h"
#include "ssl_trust/ssl_trust.h"

#include <mutex>

namespace {
std::mutex g_lock;  // the trace log reads it from any writer's thread
std::string g_folder;
}  // namespace

void Set_connection_config_folder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_folder = folder;
    // The pin file of trusted certificates lives in the same folder.
    Set_ssl_trust_config_folder(folder);
}

std::string Connection_config_folder() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_folder.empty() ? GetExecutableFolder() : g_folder;
}
