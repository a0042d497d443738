// Scripts started by name from pages: the request queue the idle loop
// empties. The queue may be filled from the browser's own threads, so every
// access holds its mutex, and no wait for it lasts longer than 10 s.
#include "web/web_features.h"

#include "foundation/log.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "session/script_port.h"

#include <chrono>
#include <deque>
#include <mutex>

namespace {

struct WebScriptRequest {
    int session = 0;
    // The script is found again by name when it starts: a handle does not
    // outlive a reload of the script list.
    std::string name;
    std::string arguments;
    WebScriptSource source = WebScriptSource::page;
};

constexpr auto QUEUE_WAIT = std::chrono::milliseconds(10000);
std::timed_mutex queue_mutex;
bool queue_open = false;  // guarded by queue_mutex
std::deque<WebScriptRequest> queue;

void script_error(const std::string& text) {
    ShowPlatformMessageBox(Utf8ToUtf16(text), u"Script Error", MB_OK | MB_ICONERROR);
}

// The request's script starts, when it is still there and still allowed.
void start(const WebScriptRequest& r) {
    const void* script = Scripts().Find_script_by_name(r.name.c_str());
    if (!script) {
        LogLine(2, LOG_WEB, "Script %s is no longer available", r.name.c_str());
        return;
    }
    const char* arguments = r.arguments.empty() ? nullptr : r.arguments.c_str();
    LogLine(2, LOG_WEB, "Session %d - Starting queued script %s", r.session + 1, r.name.c_str());
    if (r.source == WebScriptSource::page) Scripts().Activate_script_from_web(script, arguments, r.session, false);
    else Scripts().Activate_script(script, arguments, r.session, false);
}

}  // namespace

bool RunWebScript(int index, const char* link, std::string* name, WebScriptSource source) {
    const std::string decoded = DecodeWebScriptLink(link ? link : "");
    const void* script = Scripts().Find_script_by_name(decoded.c_str());
    if (!script) {
        script_error("The script \"" + decoded + "\" is not available.");
        return false;
    }
    const std::string script_name = Scripts().Script_name(script);
    if (Scripts().Script_has_screen_activation(script)) {
        script_error("Executing the script \"" + script_name + "\" is not allowed.");
        return false;
    }
    if (source == WebScriptSource::page && !Scripts().Script_callable_from_outside(script)) {
        LogLine(2, LOG_WEB, "Session %d - Script %s is not marked to be called from outside: a page may not start it",
                index + 1, script_name.c_str());
        return false;
    }
    if (name) *name = script_name;
    WebScriptRequest request{index, script_name, WebScriptArguments(decoded), source};
    {
        std::unique_lock lock(queue_mutex, QUEUE_WAIT);
        if (!lock.owns_lock()) {
            LogLine(2, LOG_WEB, "Session %d - Script %s not started: the script queue is busy", index + 1,
                    script_name.c_str());
            return false;
        }
        if (queue_open) {
            queue.push_back(std::move(request));
            return true;
        }
    }
    start(request);
    return true;
}

bool IsWebScriptRequestQueued(const char* name) {
    std::unique_lock lock(queue_mutex, QUEUE_WAIT);
    if (!lock.owns_lock()) return false;
    if (!name || !*name) return !queue.empty();
    for (const WebScriptRequest& r : queue)
        if (r.name == name) return true;
    return false;
}

void OpenWebScriptRequestQueue() {
    std::unique_lock lock(queue_mutex, QUEUE_WAIT);
    if (lock.owns_lock()) queue_open = true;
}

void CloseWebScriptRequestQueue() {
    std::unique_lock lock(queue_mutex, QUEUE_WAIT);
    if (!lock.owns_lock()) return;
    queue_open = false;
    queue.clear();
}

bool RunNextWebScriptRequest() {
    WebScriptRequest request;
    {
        std::unique_lock lock(queue_mutex, QUEUE_WAIT);
        if (!lock.owns_lock() || queue.empty()) return false;
        request = std::move(queue.front());
        queue.pop_front();
    }
    // Started outside the lock: the script may ask for another.
    start(request);
    return true;
}
