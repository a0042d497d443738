// A scan's text field on the web engine, offscreen: with a button focused
// the scan goes to the text field after it, appended or replacing as the
// setting says; the page answers whether a field took it, and the text
// arrives exactly (quotes, '%2', CR LF).
#include "browser_host_fixture.h"

#include <optional>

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

}  // namespace
