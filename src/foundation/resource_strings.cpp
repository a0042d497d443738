// The installed source of resource-module strings (see resource_strings.h).
#include "foundation/resource_strings.h"

#include <mutex>

namespace {

std::mutex g_source_mutex;
ResourceStringSource g_source;

}  // namespace

void SetResourceStringSource(ResourceStringSource source) {
    std::lock_guard<std::mutex> hold(g_source_mutex);
    g_source = std::move(source);
}

std::optional<std::u16string> FindResourceString(UINT number) {
    // The source is copied under the lock and called after its release, so a slow source does not
    // block other threads and one that calls SetResourceStringSource does not deadlock.
    ResourceStringSource source;
    {
        std::lock_guard<std::mutex> hold(g_source_mutex);
        source = g_source;
    }
    if (!source) return std::nullopt;
    return source(number);
}
