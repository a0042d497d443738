#pragma once
// The browser host's guards against duplicate navigations: on a transaction
// terminal a double Enter, a double scan or a second click on a form would
// otherwise submit it twice. Asked once for every navigation of the page
// (after its in-page actions and script links were taken out), it answers
// whether the navigation goes ahead, and keeps what the next answer needs:
// the navigation under way and the last navigation that carried a post or
// a query. Times are tick counts (platform/clock.h); the caller passes them,
// so the rules are tested without waiting. One thread (the host's).

#include "platform/win_types.h"

#include <optional>
#include <string>

// How close the repeat must follow to count as a duplicate.
constexpr DWORD DUPLICATE_NAVIGATION_MS = 300;
constexpr std::size_t LAST_POST_URL_MAX = 4000;  // characters of the post's URL remembered

enum class NavigationVerdict {
    go,
    double_navigation,       // while loading, within 300 ms of an injected Enter key
    unnecessary_navigation,  // the navigation under way again (same URL and target)
    repeated_post,           // the same post or query within 300 ms
};

struct NavigationRequest {
    std::u16string url;
    std::u16string target;  // the frame's name, empty for the whole page
    // The post data; nullopt when the navigation carries none. A page's own
    // form post whose body the engine does not show is given as an empty
    // body: two posts of it to one address within 300 ms count as the same.
    std::optional<std::string> post;
};

class NavigationGuard {
public:
    // `navigating`: a page load (other than a script URL) is under way;
    // `enter_recent`: an Enter key was injected within the last 300 ms.
    NavigationVerdict BeforeNavigate(const NavigationRequest& request, bool navigating, bool enter_recent,
                                     DWORD now);
    // A navigation that goes whatever the guards say (the engine has
    // already given up the one under way for it): remembered as the one
    // under way, and as the last post when it is one.
    void Replace(const NavigationRequest& request, DWORD now);
    // The navigation under way committed, failed or was stopped: the same
    // URL may be loaded again.
    void NavigateComplete() { remembered_.reset(); }
    bool HasRemembered() const { return remembered_.has_value(); }

private:
    struct Remembered {
        std::u16string url;
        std::u16string target;
    };
    std::optional<Remembered> remembered_;
    std::u16string last_post_url_;
    DWORD last_post_tick_ = 0;
    std::string last_post_data_;
    bool have_last_post_ = false;
};

// Whether a URL is a script URL ("javascript:", any case), which starts no page load.
bool IsScriptUrl(const std::u16string& url);
