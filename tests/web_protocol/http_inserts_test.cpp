// The session's changes to HTML pages, as pictures of the page before and
// after: the four insert positions and their fall-backs, the conditions of
// an item, an item already present, the head insert and a page's own
// viewport, and scrolling="no" on frames (self-closing, quoted, unquoted).
#include "web/protocol/http_inserts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

WebInsertItem item(const std::string& data, int position, const std::u16string& url = u"", const std::string& text = "") {
    WebInsertItem i;
    i.data = data;
    i.position = position;
    i.url_pattern = url;
    i.page_text = text;
    return i;
}

struct Case {
    const char* name;
    std::string page;
    std::vector<WebInsertItem> items;
    std::string head_insert;
    bool frames = false;
    std::string expected;  // "" = unchanged
};

}  // namespace

TEST(HtmlInserts, PagesBeforeAndAfter) {
    const std::string page = "<html><head><title>T</title></head><body><p>x</p></body></html>";
    const Case cases[] = {
        {"head top", page, {item("A", 1)}, "", false,
         "<html><head>\r\nA\r\n<title>T</title></head><body><p>x</p></body></html>"},
        {"head bottom", page, {item("A", 2)}, "", false,
         "<html><head><title>T</title>\r\nA\r\n</head><body><p>x</p></body></html>"},
        {"body top", page, {item("A", 3)}, "", false,
         "<html><head><title>T</title></head><body>\r\nA\r\n<p>x</p></body></html>"},
        {"body bottom", page, {item("A", 4)}, "", false,
         "<html><head><title>T</title></head><body><p>x</p>\r\nA\r\n</body></html>"},
        {"head top without a head: after the html tag", "<html><body>b</body></html>", {item("A", 1)}, "", false,
         "<html>\r\nA\r\n<body>b</body></html>"},
        {"head bottom without a head: before body", "<html><BODY>b</BODY></html>", {item("A", 2)}, "", false,
         "<html>\r\nA\r\n<BODY>b</BODY></html>"},
        {"body bottom without /body: before /html", "<html><body>b</html>", {item("A", 4)}, "", false,
         "<html><body>b\r\nA\r\n</html>"},
        {"no place at all leaves the page", "just text", {item("A", 1), item("B", 4)}, "", false, ""},
        {"position 5 is skipped", page, {item("A", 5)}, "", false, ""},
        {"a tag in a comment or script is not a place",
         "<html><!-- <head> --><script>var s='<head>';</script><head></head></html>", {item("A", 1)}, "", false,
         "<html><!-- <head> --><script>var s='<head>';</script><head>\r\nA\r\n</head></html>"},
        {"URL pattern not in the URL", page, {item("A", 1, u"CHECKOUT")}, "", false, ""},
        {"URL pattern found without case", page, {item("A", 3, u"PAGE")}, "", false,
         "<html><head><title>T</title></head><body>\r\nA\r\n<p>x</p></body></html>"},
        {"page text must be in the page as received", page, {item("A", 3, u"", "<p>y</p>")}, "", false, ""},
        {"page text found", page, {item("A", 3, u"", "<p>x</p>")}, "", false,
         "<html><head><title>T</title></head><body>\r\nA\r\n<p>x</p></body></html>"},
        {"an item already present is not inserted again",
         "<html><head><title>T</title>\r\nA\r\n</head><body></body></html>", {item("A", 2)}, "", false, ""},
        {"two items in list order", page, {item("A", 3), item("B", 3)}, "", false,
         "<html><head><title>T</title></head><body>\r\nB\r\n\r\nA\r\n<p>x</p></body></html>"},
        {"head insert", page, {}, "<meta name=\"viewport\" content=\"width=240\">", false,
         "<html><head>\r\n<meta name=\"viewport\" content=\"width=240\">\r\n<title>T</title></head><body><p>x</p>"
         "</body></html>"},
        {"a page with its own viewport gets no head insert",
         "<html><head><META NAME=ViewPort content='w'></head><body></body></html>", {}, "<meta x>", false, ""},
        {"a single-quoted viewport counts too", "<html><head><meta name='viewport'></head></html>", {}, "<m>",
         false, ""},
        {"a viewport after /head does not count", "<html><head></head><meta name=viewport></html>", {}, "<m>",
         false, "<html><head>\r\n<m>\r\n</head><meta name=viewport></html>"},
        {"frames", "<html><head></head><frameset><frame src=a><frame src='b' scrolling=yes>"
                   "<frame src=c SCROLLING=\"No\"><frame src=d /></frameset></html>",
         {}, "", true,
         "<html><head></head><frameset><frame src=a scrolling=\"no\"><frame src='b' scrolling=no>"
         "<frame src=c SCROLLING=\"No\"><frame src=d scrolling=\"no\" /></frameset></html>"},
        {"frames before /head are not touched", "<html><frame src=a><head></head><frame src=b></html>", {}, "",
         true, "<html><frame src=a><head></head><frame src=b scrolling=\"no\"></html>"},
        {"frames without body or /head", "<frame src=a>", {}, "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserSettings s;
        s.m_pFirstInsertItem = c.items;
        s.m_szHeadInsert = c.head_insert;
        s.m_bFramesNoScrolling = c.frames;
        std::string result = c.page;
        const bool changed = ApplyHtmlInserts(&result, "http://127.0.0.1/Page/login", s);
        const std::string expected = c.expected.empty() ? c.page : c.expected;
        EXPECT_EQ(result, expected);
        EXPECT_EQ(changed, !c.expected.empty());
    }
}

TEST(HtmlInserts, ContentTypesThatArePages) {
    EXPECT_TRUE(IsHtmlContentType("text/html"));
    EXPECT_TRUE(IsHtmlContentType("TEXT/HTML; charset=utf-8"));
    EXPECT_TRUE(IsHtmlContentType("application/xhtml+xml"));
    EXPECT_FALSE(IsHtmlContentType("text/htmlx"));
    EXPECT_FALSE(IsHtmlContentType("text/plain"));
    EXPECT_FALSE(IsHtmlContentType(""));
}
