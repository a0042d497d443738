// A scan's text field on the web engine, offscreen: with a button focused
// the scan goes to the text field after it, appended or replacing as the
// setting says; the page answers whether a field took it, and the text
// arrives exactly (quotes, '%2', CR LF). A page's scanner mode stays with
// that page when a newer load overtakes the reading of its source or the
// performing of its request.
#include "browser_host_fixture.h"

#include "platform/seam_table.h"
#include "web/browser/in_page_action_names.h"
#include "web/in_page_actions.h"

#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr const char* SCAN_FORM_PAGE =
    "<html><head><title>Scan Form</title><script>"
    "function show(){var d=document;d.title='v:'+d.getElementById('x').value+'|'+d.getElementById('y').value+'|'+"
    "JSON.stringify(d.getElementById('t').value);}"
    "document.addEventListener('input',show,true);"
    "</script></head><body><form>"
    "<input id=x name=x><input type=button id=go name=go value=Go><input id=y name=y value=12>"
    "<textarea id=t name=t></textarea></form></body></html>";

class BrowserScan : public BrowserHost {
protected:
    bool title_is(const std::string& want) {
        return uitest::pump_until([&] { return title_of(*browser_) == want; }, std::chrono::seconds(30));
    }
    // The page's answer to an insert.
    std::optional<bool> insert(const std::string& text) {
        std::optional<bool> answer;
        browser_->InsertText(text.data(), int(text.size()), 242, [&](bool taken) { answer = taken; });
        uitest::pump_until([&] { return answer.has_value(); }, std::chrono::seconds(30));
        return answer;
    }
};

TEST_F(BrowserScan, AFocusedButtonSendsTheScanToTheNextTextField) {
    CBrowser& browser = make(0);
    ASSERT_TRUE(browser.ShowHtml(SCAN_FORM_PAGE, 1));
    ASSERT_TRUE(shows("Scan Form"));
    ASSERT_TRUE(browser.RequestElement("", "<input type=button id=go name=go value=Go>", "", CBrowser::ELEMENT_FOCUS));
    ASSERT_TRUE(active_is("go"));
    // The button takes no text.
    EXPECT_EQ(insert("34"), std::optional<bool>(false));

    browser.m_sSettings.m_bAppendInsertedText = 1;
    browser.FocusTextField("34", 2, 242);
    ASSERT_TRUE(active_is("y"));
    EXPECT_EQ(insert("34"), std::optional<bool>(true));
    EXPECT_TRUE(title_is("v:|1234|\"\"")) << title_of(browser);

    // Replacing; the text area after it; the text exactly as scanned.
    browser.m_sSettings.m_bAppendInsertedText = 0;
    EXPECT_EQ(insert("56"), std::optional<bool>(true));
    EXPECT_TRUE(title_is("v:|56|\"\"")) << title_of(browser);
    ASSERT_TRUE(browser.RequestElement("", "<textarea id=t name=t>", "", CBrowser::ELEMENT_FOCUS));
    ASSERT_TRUE(active_is("t"));
    browser.FocusTextField("", 0, 242);  // a text field already: it stays
    EXPECT_EQ(insert("a'b\"%2%1\r\n"), std::optional<bool>(true));
    EXPECT_TRUE(title_is("v:|56|\"a'b\\\"%2%1\\n\"")) << title_of(browser);
}

// The in-page actions the browser queued, in order.
std::vector<int> queued_actions;

// The source of a page that turns the scanner off is read back only after
// the next page (one without a word on the scanner) has started loading,
// as when a user or a scan follows a link the moment the page is drawn on
// a slow device. Its "Disable" belongs to the page being left: the next
// page gets the scanner the settings give at each load.
TEST_F(BrowserScan, ALeftPagesScannerModeDoesNotCarryIntoTheNextLoad) {
    std::vector<std::function<void()>> held;
    bool holding = true;
    // Unbound before what the entries hold goes, however the test ends.
    struct Unbind {
        ~Unbind() { Reset_seams(); }
    } unbind;
    queued_actions.clear();
    Browser_hooks().Queue_in_page_action = [](CBrowser*, int code, const std::u16string&) {
        queued_actions.push_back(code);
    };
    Page_source_arrival().Deliver = [&](std::function<void()> apply) {
        if (holding) held.push_back(std::move(apply));
        else apply();
    };
    CBrowser& browser = make(0);
    browser.m_sSettings.m_nNavigationScannerMode = BROWSER_SCANNER_ENABLED;
    ASSERT_TRUE(browser.ShowHtml("<html><head><title>Scanner Off</title>"
                                 "<meta http-equiv='Scanner' content='Disable'></head><body>off</body></html>",
                                 1));
    ASSERT_TRUE(uitest::pump_until([&] { return held.size() == 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(browser.ShowHtml("<html><head><title>Plain</title></head><body>plain</body></html>", 1));
    ASSERT_TRUE(uitest::pump_until([&] { return held.size() == 2 && title_of(browser) == "Plain"; },
                                   std::chrono::seconds(60)));
    holding = false;
    queued_actions.clear();
    for (auto& apply : held) apply();

    EXPECT_EQ(queued_actions, std::vector<int>{ZUM_SCAN_ENABLE});
    EXPECT_EQ(browser.GetScannerMode(), BROWSER_SCANNER_ENABLED);
    EXPECT_NE(browser.GetMainFrame()->GetPageSource().find("<title>Plain</title>"), std::string::npos);
    // The page's read (with its frames) ends its load: held-back scans may
    // go to it.
    EXPECT_TRUE(uitest::pump_until([&] { return !browser.IsNavigating(); }, std::chrono::seconds(60)));
}

// The page's "Disable" was read and still waits in the action queue (the
// idle loop had other work) when the next load starts: that load overtakes
// it, so it is never performed on the next page, which gets the scanner the
// settings give.
TEST_F(BrowserScan, AScannerRequestStillQueuedWhenTheNextLoadStartsStaysWithItsPage) {
    struct Unbind {
        ~Unbind() {
            Reset_seams();
            InPageActionQueue::Clear();
        }
    } unbind;
    InPageActionQueue::Clear();
    Browser_hooks().Queue_in_page_action = [](CBrowser* b, int code, const std::u16string& error) {
        queued_actions.push_back(code);
        InPageActionQueue::Append(b, code, error);
    };
    CBrowser& browser = make(0);
    browser.m_sSettings.m_nNavigationScannerMode = BROWSER_SCANNER_ENABLED;
    ASSERT_TRUE(browser.ShowHtml("<html><head><title>Scanner Off</title>"
                                 "<meta http-equiv='Scanner' content='Disable'></head><body>off</body></html>",
                                 1));
    ASSERT_TRUE(shows("Scanner Off"));
    ASSERT_EQ(InPageActionQueue::Count(), 1u);
    queued_actions.clear();
    ASSERT_TRUE(browser.ShowHtml("<html><head><title>Plain</title></head><body>plain</body></html>", 1));
    ASSERT_TRUE(shows("Plain"));

    EXPECT_EQ(queued_actions, std::vector<int>{ZUM_SCAN_ENABLE});
    EXPECT_EQ(InPageActionQueue::Count(), 1u);
    EXPECT_EQ(browser.GetScannerMode(), BROWSER_SCANNER_ENABLED);
}

}  // namespace
