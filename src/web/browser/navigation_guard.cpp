#include "web/browser/navigation_guard.h"

#include "foundation/log.h"
#include "platform/text_kit.h"

bool IsScriptUrl(const std::u16string& url) { return Starts_no_case(url, u"javascript:"); }

NavigationVerdict NavigationGuard::BeforeNavigate(const NavigationRequest& request, bool navigating,
                                                  bool enter_recent, DWORD now) {
    // The Enter key that submitted the form while its page still loads: a
    // second one within the delay submits it again.
    if (navigating && enter_recent) {
        LogLine(0, LOG_WEB, "Canceling navigation to avoid double navigation.");
        return NavigationVerdict::double_navigation;
    }
    bool remembered_now = false;
    if (remembered_) {
        if (remembered_->url == request.url && remembered_->target == request.target && !IsScriptUrl(request.url)) {
            LogLine(0, LOG_WEB, "Canceling navigation to avoid unnecessary navigation.");
            return NavigationVerdict::unnecessary_navigation;
        }
    } else {
        remembered_ = Remembered{request.url, request.target};
        remembered_now = true;
    }
    const bool has_query = request.url.find(u'?') != std::u16string::npos;
    if (request.post || has_query) {
        const std::string data = request.post ? *request.post : std::string();
        std::u16string url = request.url.substr(0, LAST_POST_URL_MAX);
        // Unsigned arithmetic: a tick count that wrapped still measures the gap.
        if (have_last_post_ && url == last_post_url_ && DWORD(now - last_post_tick_) <= DUPLICATE_NAVIGATION_MS &&
            data == last_post_data_) {
            // A cancelled navigation never completes: it must not stay
            // remembered, or the next real one to its URL would be refused.
            if (remembered_now) remembered_.reset();
            return NavigationVerdict::repeated_post;
        }
        last_post_url_ = std::move(url);
        last_post_tick_ = now;
        last_post_data_ = data;
        have_last_post_ = true;
    }
    return NavigationVerdict::go;
}

void NavigationGuard::Replace(const NavigationRequest& request, DWORD now) {
    remembered_ = Remembered{request.url, request.target};
    if (!request.post && request.url.find(u'?') == std::u16string::npos) return;
    last_post_url_ = request.url.substr(0, LAST_POST_URL_MAX);
    last_post_tick_ = now;
    last_post_data_ = request.post ? *request.post : std::string();
    have_last_post_ = true;
}
