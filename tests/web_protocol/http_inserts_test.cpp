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

namespace {

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

struct ClockReset {
    ~ClockReset() { ResetHtmlInserts(); }
};

}  // namespace

// WEBDATA.BIN of 100,000 items (a file inside the size limit) costs a page
// no more than HTML_INSERT_ITEMS_MAX inserts; the items that do not apply
// to the page are passed over without counting.
TEST(HtmlInserts, ManyItemsAreBoundedInNumber) {
    // A clock that stands still: only the number of items bounds the work.
    ClockReset reset;
    Html_inserts_hooks().Clock_ms = [] { return std::uint64_t(0); };
    BrowserSettings s;
    for (int i = 0; i < 100000; ++i) s.m_pFirstInsertItem.push_back(item("<p>" + std::to_string(i) + "</p>", 4));
    std::string page = "<html><head></head><body></body></html>";
    EXPECT_TRUE(ApplyHtmlInserts(&page, "http://127.0.0.1/p", s));
    EXPECT_EQ(count_of(page, "<p>"), HTML_INSERT_ITEMS_MAX);
    EXPECT_EQ(count_of(page, "<p>255</p>"), 1u);
    EXPECT_EQ(count_of(page, "<p>256</p>"), 0u);

    // Items for another page first: they do not count.
    BrowserSettings other;
    for (int i = 0; i < 1000; ++i) other.m_pFirstInsertItem.push_back(item("<x>", 4, u"checkout"));
    other.m_pFirstInsertItem.push_back(item("<p>mine</p>", 3));
    page = "<html><head></head><body></body></html>";
    EXPECT_TRUE(ApplyHtmlInserts(&page, "http://127.0.0.1/p", other));
    EXPECT_EQ(count_of(page, "<p>mine</p>"), 1u);
    EXPECT_EQ(count_of(page, "<x>"), 0u);
}

// The bytes a page may gain, and the time its inserts may take, are bounded
// too: what is left out is left out, and the page goes on as changed so far.
TEST(HtmlInserts, BytesAndTimeAreBounded) {
    ClockReset reset;
    Html_inserts_hooks().Clock_ms = [] { return std::uint64_t(0); };
    const std::string big(HTML_INSERT_BYTES_MAX / 2, 'b');
    BrowserSettings s;
    for (int i = 0; i < 3; ++i) s.m_pFirstInsertItem.push_back(item("<p>" + big + "</p>", 4));
    s.m_pFirstInsertItem.push_back(item("<p>small</p>", 4));
    std::string page = "<html><body></body></html>";
    EXPECT_TRUE(ApplyHtmlInserts(&page, "http://127.0.0.1/p", s));
    EXPECT_EQ(count_of(page, big), 1u);
    EXPECT_EQ(count_of(page, "<p>small</p>"), 1u);

    // A clock that moves 100 ms at every look: the time limit stops the
    // items after the first few, and the head insert still comes.
    static std::uint64_t now = 0;
    now = 0;
    Html_inserts_hooks().Clock_ms = [] { return now += 100; };
    BrowserSettings slow;
    for (int i = 0; i < 50; ++i) slow.m_pFirstInsertItem.push_back(item("<i>t</i>", 3));
    slow.m_szHeadInsert = "<meta x>";
    page = "<html><head></head><body></body></html>";
    EXPECT_TRUE(ApplyHtmlInserts(&page, "http://127.0.0.1/p", slow));
    const std::size_t done = count_of(page, "<i>t</i>");
    EXPECT_GE(done, 1u);
    EXPECT_LE(done, std::size_t(HTML_INSERT_TIME_LIMIT.count() / 100 + 1));
    EXPECT_EQ(count_of(page, "<meta x>"), 1u);
}

// A page of thousands of frames gets its attribute on each, in one pass.
TEST(HtmlInserts, ThousandsOfFramesEachGetTheirAttribute) {
    std::string page = "<html><head></head><frameset>";
    for (int i = 0; i < 5000; ++i) page += i % 2 ? "<frame src=a>" : "<frame src=b scrolling=yes>";
    page += "</frameset></html>";
    BrowserSettings s;
    s.m_bFramesNoScrolling = 1;
    EXPECT_TRUE(ApplyHtmlInserts(&page, "http://127.0.0.1/p", s));
    EXPECT_EQ(count_of(page, "<frame src=a scrolling=\"no\">"), 2500u);
    EXPECT_EQ(count_of(page, "<frame src=b scrolling=no>"), 2500u);
}

// Regression: the head insert's look for the page's own viewport read each
// of 4,000 metas without their '>' on to the page's end (36 s) and ran
// outside the inserts' time. Now the look is linear, and a clock past the
// time leaves the text out rather than guess.
TEST(HtmlInserts, TheViewportLookOverUnclosedMetasIsLinearAndTimed) {
    ClockReset reset;
    std::string metas;
    for (int i = 0; i < 4000; ++i) metas += "<meta http-equiv=OnKey" + std::to_string(i % 10) + " content=x ";
    BrowserSettings s;
    s.m_szHeadInsert = "<meta name=viewport content=w>";
    const struct {
        const char* name;
        std::string own;   // the page's own meta after the unclosed ones
        bool clock_runs;   // 100 ms more at every look
        bool inserted;
    } cases[] = {
        {"no viewport of its own", "", false, true},
        {"its own viewport after them", "<meta name='viewport' content=v>", false, false},
        {"the time runs out among them", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        static std::uint64_t now = 0;
        now = 0;
        Html_inserts_hooks().Clock_ms = c.clock_runs ? +[] { return now += 100; } : +[] { return std::uint64_t(0); };
        std::string page = "<html><head>" + metas + c.own + "</head><body></body></html>";
        EXPECT_EQ(ApplyHtmlInserts(&page, "http://127.0.0.1/p", s), c.inserted);
        EXPECT_EQ(count_of(page, "<meta name=viewport content=w>"), c.inserted ? 1u : 0u);
    }
}
