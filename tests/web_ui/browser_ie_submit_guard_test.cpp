// The page's guard against a form submitted twice, on the web engine,
// offscreen: a second submission with the same address, method and data
// within the duplicate delay is cancelled in the page; other data (a field
// changed, another button) or a later submission goes. The page's own
// submit handler sees whether the guard cancelled each one, and cancels the
// rest itself, so that the page stays.
#include "browser_host_fixture.h"

#include "web/browser/navigation_guard.h"

namespace {

constexpr const char* FORM_PAGE =
    "<html><head><title>Form</title></head><body>"
    "<form id=f method=post action='/nowhere'><input name=a value=1>"
    "<button id=b1 name=b value=1>One</button><button id=b2 name=b value=2>Two</button></form><script>"
    "var seen=[],form=document.getElementById('f');"
    "form.addEventListener('submit',function(e){seen.push(e.defaultPrevented?'x':'o');e.preventDefault();});"
    "addEventListener('load',function(){"
    " form.requestSubmit();form.requestSubmit();"                          // the same twice: o x
    " form.elements.a.value='2';form.requestSubmit();"                     // another value: o
    " form.requestSubmit(document.getElementById('b1'));"                  // a button's name and value: o
    " form.requestSubmit(document.getElementById('b1'));"                  // the same button again: x
    " form.requestSubmit(document.getElementById('b2'));"                  // the other button: o
    " setTimeout(function(){form.requestSubmit(document.getElementById('b2'));"  // later: o
    "  document.title='done '+seen.join('');},DELAY);});"
    "</script></body></html>";

class SubmitGuardTest : public BrowserHost {};

TEST_F(SubmitGuardTest, TheSameSubmissionWithinTheDelayIsCancelledOthersGo) {
    CBrowser& browser = make(0);
    std::string page = FORM_PAGE;
    // Past the delay, however late the timer runs.
    page.replace(page.find("DELAY"), 5, std::to_string(DUPLICATE_NAVIGATION_MS + 100));
    ASSERT_TRUE(browser.ShowHtml(page.c_str(), 1));
    ASSERT_TRUE(uitest::pump_until([&] { return title_of(browser).rfind("done ", 0) == 0; },
                                   std::chrono::seconds(30)))
        << title_of(browser);
    EXPECT_EQ(title_of(browser), "done oxooxoo");
}

}  // namespace
