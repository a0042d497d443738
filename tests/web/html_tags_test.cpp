// The page tag scanner: the cases of its rules as one table, then every
// proper prefix of each fixture page read in an exact-size buffer (no 0 at
// the end), so a look-ahead past the text is seen by the sanitizer, and
// fixed-seed random bytes.
#include "web/browser/html_tags.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using test_support::ReadFileBytes;

const char* end_of(const std::string& s) { return s.data() + s.size(); }

// What a scan over `page` gives, as text: the part from the result on (up
// to 12 characters), or "null".
std::string from(const std::string& page, const char* at) {
    if (!at) return "null";
    return page.substr(std::size_t(at - page.data()), 12);
}

struct TagCase {
    const char* name;
    std::string page;
    // "first NAME STOP" | "next" | "skip" | "attr INDEX [WANTED]" | "name"
    std::string operation;
    std::string expected;
};

std::string run(const TagCase& c) {
    const std::string& p = c.page;
    const char* end = end_of(p);
    std::vector<std::string> words;
    for (std::size_t at = 0; at < c.operation.size();) {
        const std::size_t space = c.operation.find(' ', at);
        words.push_back(c.operation.substr(at, space - at));
        at = space == std::string::npos ? c.operation.size() : space + 1;
    }
    if (words[0] == "first")
        return from(p, FindFirstTag(p.data(), end, words[1].c_str(), words.size() > 2 ? words[2].c_str() : nullptr));
    if (words[0] == "next") return from(p, FindNextTag(p.data(), end));
    if (words[0] == "skip") return from(p, SkipTag(p.data(), end));
    if (words[0] == "name") {
        char name[8];
        return GetTagName(p.data(), end, name, sizeof name) ? name : "none";
    }
    char name[32];
    char value[12];
    const bool found = GetTagAttribute(p.data(), end, std::stoi(words[1]), name, sizeof name, value, sizeof value,
                                       words.size() > 2 ? words[2].c_str() : nullptr);
    return found ? std::string(name) + "=" + value : "none";
}

TEST(HtmlTags, TheRulesCases) {
    const std::string error_meta = "<meta http-equiv=\"OnKey13\" content=\"zum:ZUM_REFRESH\">";
    const std::string commented =
        "<html><!-- <head><meta http-equiv=x content=y> --><head><title>t</title></head></html>";
    const std::string scripted =
        "<html><script>if (a<b && c>d) x='<head>';</script><head></head></html>";
    const TagCase cases[] = {
        {"error page META, attribute 0", error_meta, "attr 0", "http-equiv=OnKey13"},
        {"error page META, attribute 1", error_meta, "attr 1", "content=zum:ZUM_REF"},
        {"by name in upper case", error_meta, "attr 5 HTTP-EQUIV", "http-equiv=OnKey13"},
        {"no third attribute", error_meta, "attr 2", "none"},
        {"quoted '>' does not end the tag", "<a title=\"x>y\" href=z>after", "skip", "after"},
        {"a tag not closed before the next '<'", "<b class=x <i>text", "skip", "<i>text"},
        {"a comment ends after -->", "<!-- <p> -->rest", "skip", "rest"},
        {"a comment never closed", "<!-- <p> --", "skip", "null"},
        {"a script block is skipped whole", "<script>a<b;'</scr'</script >x<p>", "skip", "x<p>"},
        {"a tag that never ends", "<p class=x", "skip", "null"},
        {"a quote never closed", "<p title=\"x>y", "skip", "y"},
        {"a comment holding a head tag", commented, "first head", "<head><title"},
        {"a script holding '<' and a head tag", scripted, "first head", "<head></head"},
        {"next over a script block", "<script>x<y</script><p>", "next", "</script><p>"},
        {"next over a comment after a tag", "<p>a<!-- <q> --><r>", "next", "<r>"},
        {"meta after the head's end", "<head></head><meta http-equiv=a content=b>", "first meta /head", "null"},
        {"stop tag with a blank after '<'", "<head>< /head><meta>", "first meta /head", "null"},
        {"a name must end at '>' or a blank", "<metadata><meta>", "first meta", "<meta>"},
        {"nothing to find", "plain text", "first meta", "null"},
        {"doubled quote gives one quote", "<i a=\"x\"\"y\">", "attr 0", "a=x\"y"},
        {"unquoted value runs to a blank", "<i a=x\"y b=z>", "attr 0", "a=x\"y"},
        {"unquoted value ends at the tag end", "<i a=x>y b=z>", "attr 0", "a=x"},
        {"no '=' gives an empty value", "<i checked a=b>", "attr 0", "checked="},
        {"value ends at a tag end", "<i a=x/>", "attr 0", "a=x"},
        {"quote before a letter belongs to a later closed value", "<i a=\"5\"x\">", "attr 0", "a=5\"x"},
        {"quote before a letter ends the value without one", "<i a=\"5\"x b=c>", "attr 0", "a=5"},
        {"quote followed by a blank ends the value", "<i a=\"5\" x\">", "attr 0", "a=5"},
        {"a quoted value ends at a line end", "<i a=\"x\ny\">", "attr 0", "a=x"},
        {"quoted name", "<i \"a b\"=c>", "attr 0", "a b=c"},
        {"a long value is cut and terminated", "<i a=\"0123456789abcdef\">", "attr 0", "a=0123456789a"},
        {"attributes end at the next tag's '<'", "<meta a=b <meta c=d>", "attr 1", "none"},
        {"an unquoted value ends at a '<'", "<i a=x<y>", "attr 0", "a=x"},
        {"a name ends at a '<'", "<i a<b>", "attr 0", "a="},
        {"a quoted value keeps its '<'", "<i a=\"x<y\">", "attr 0", "a=x<y"},
        {"a tag name ends at a '<'", "<meta<i>", "name", "meta"},
        {"a quoted value never closed ends at the next tag", "<meta b=\"<i c=d>", "attr 0", "b="},
        {"a value closed in the next tag gives that tag no attributes here",
         "<meta a=\"x\" b=\"<meta a=\"x\" b=\"<i c=d>", "attr 4", "none"},
        {"tag name", "< meta a=b>", "name", "meta"},
        {"tag name cut", "<blockquote>", "name", "blockqu"},
        {"empty tag name", "<>", "name", "none"},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c), c.expected);
    }
    const std::string end_cases = " /> >";
    EXPECT_TRUE(IsTagEnd(end_cases.data(), end_of(end_cases), true));
    EXPECT_FALSE(IsTagEnd(end_cases.data(), end_of(end_cases), false));
    EXPECT_TRUE(IsTagEnd(end_cases.data() + 4, end_of(end_cases), false));
    // "/" as the last character is no tag end: its '>' would lie past the text.
    const std::string slash = "/>";
    EXPECT_FALSE(IsTagEnd(slash.data(), slash.data() + 1, false));
}

// Every attribute of a tag as the one-pass walk gives it, and as asking
// GetTagAttribute for each index in turn gives it: the same list.
std::vector<std::string> walked(const std::string& tag, std::size_t keep) {
    std::vector<std::string> out;
    ForEachTagAttribute(tag.data(), end_of(tag), keep, [&](const std::string& n, const std::string& v) {
        out.push_back(n + "=" + v);
        return true;
    });
    return out;
}
std::vector<std::string> by_index(const std::string& tag) {
    std::vector<std::string> out;
    char name[32];
    char value[32];
    for (int i = 0; GetTagAttribute(tag.data(), end_of(tag), i, name, sizeof name, value, sizeof value, nullptr); ++i)
        out.push_back(std::string(name) + "=" + value);
    return out;
}

TEST(HtmlTags, AllAttributesInOnePassAreTheIndexedOnes) {
    const std::string tags[] = {
        "<meta http-equiv=\"OnKey13\" content=\"zum:ZUM_REFRESH\">",
        "<i a=\"x\"\"y\" b=x\"y checked c=\"5\"x\" d=\"5\"x e=f>",
        "<i a=\"1>2\"3\"4\" b=\"1<2\"3\" c>",
        "<i a=\"5\" x\" \"q r\"=s t=\"u\nv\" w/>",
        "<i a=\"unclosed",
        "<i =x ==y a= b>",
        "<   >",
    };
    for (const std::string& tag : tags) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(walked(tag, 31), by_index(tag));
    }
    // Stopping early stops the walk.
    int seen = 0;
    ForEachTagAttribute(tags[1].data(), end_of(tags[1]), 31, [&](const std::string&, const std::string&) {
        return ++seen < 2;
    });
    EXPECT_EQ(seen, 2);
    // Names and values are cut to what the caller keeps.
    EXPECT_EQ(walked("<i abcdef=\"0123456789\">", 4), std::vector<std::string>{"abcd=0123"});
}

// The tags that once held the window for minutes: read whole, with the
// values the rules give.
TEST(HtmlTags, ThousandsOfAttributesAndQuotes) {
    std::string many = "<meta http-equiv=\"OnKey0x41\"";
    for (int i = 0; i < 8000; ++i) many += " a" + std::to_string(i) + "=\"b\"";
    many += " content=\"javascript:k(%s)\">";
    const std::vector<std::string> all = walked(many, 1099);
    ASSERT_EQ(all.size(), 8002u);
    EXPECT_EQ(all.front(), "http-equiv=OnKey0x41");
    EXPECT_EQ(all[4000], "a3999=b");
    EXPECT_EQ(all.back(), "content=javascript:k(%s)");
    char name[100];
    char value[1100];
    ASSERT_TRUE(GetTagAttribute(many.data(), end_of(many), 0, name, sizeof name, value, sizeof value, "CONTENT"));
    EXPECT_STREQ(value, "javascript:k(%s)");

    // 100,000 quotes after "http-equiv=": the first ends the value (a letter
    // follows and no later quote is followed by the tag's end); the rest is
    // one long name.
    std::string quotes = "<meta http-equiv=";
    for (int i = 0; i < 100000; ++i) quotes += "\"a";
    quotes += ">";
    std::vector<std::string> read = walked(quotes, 1099);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], "http-equiv=a");
    EXPECT_EQ(read[1].size(), 1100u);  // 1,099 name characters and the '='

    // A value of 50,000 quotes each followed by a letter, closed at the tag's
    // end: every quote belongs to the value.
    std::string value_quotes = "<meta content=\"";
    std::string expected;
    for (int i = 0; i < 50000; ++i) value_quotes += "x\"y ";
    for (int i = 0; expected.size() < 1099; ++i) expected += "x\"y ";
    expected.resize(1099);
    value_quotes += "\">";
    read = walked(value_quotes, 1099);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], "content=" + expected);
}

// Regression: the attribute walk did not stop at the next '<', so each of
// thousands of META tags without their '>' was read on to the page's end
// (1,000 took 3 s, 4,000 a minute). Each tag now gives its own attributes
// only, and the walk over all of them reads the page a bounded number of
// times.
TEST(HtmlTags, TagsWithoutTheirEndGiveOnlyTheirOwnAttributes) {
    std::string page = "<html><head>";
    for (int i = 0; i < 16000; ++i) page += "<meta http-equiv=OnKey" + std::to_string(i) + " content=\"k\" ";
    page += "</head></html>";
    const char* end = end_of(page);
    int tags = 0;
    for (const char* meta = FindFirstTag(page.data(), end, "meta", "/head"); meta;) {
        const std::string own = "http-equiv=OnKey" + std::to_string(tags);
        std::vector<std::string> seen;
        ForEachTagAttribute(meta, end, 100, [&](const std::string& n, const std::string& v) {
            seen.push_back(n + "=" + v);
            return true;
        });
        ASSERT_EQ(seen, (std::vector<std::string>{own, "content=k"})) << tags;
        char name[8];
        ASSERT_TRUE(GetTagName(meta, end, name, sizeof name));
        ASSERT_STREQ(name, "meta");
        ++tags;
        const char* next = FindNextTag(meta, end);
        meta = next ? FindFirstTag(next, end, "meta", "/head") : nullptr;
    }
    EXPECT_EQ(tags, 16000);
}

// Regression: a META whose content value opens a quote that never closes
// (its quote pairs with one in the next tag) read on to the page's end, and
// did so again for every tag after it: 3,000 such tags took 100 s. Each tag
// now gives only attributes from within its own extent.
TEST(HtmlTags, ValuesWithoutTheirClosingQuoteStayInTheirTag) {
    std::string page = "<html><head>";
    for (int i = 0; i < 16000; ++i) page += "<meta http-equiv=\"ZUM\" content=\"";
    page += "x\"></head></html>";
    const char* end = end_of(page);
    int tags = 0;
    for (const char* meta = FindFirstTag(page.data(), end, "meta", "/head"); meta;) {
        std::vector<std::string> seen;
        ForEachTagAttribute(meta, end, 100, [&](const std::string& n, const std::string& v) {
            seen.push_back(n + "=" + v);
            return true;
        });
        ASSERT_FALSE(seen.empty()) << tags;
        ASSERT_EQ(seen[0], "http-equiv=ZUM") << tags;
        // Nothing of the page's end: the last tag's own "x" is met only by it.
        for (const std::string& a : seen) ASSERT_EQ(a.find("x\">"), std::string::npos) << tags << ": " << a;
        ASSERT_LE(seen.size(), 4u) << tags;
        ++tags;
        const char* next = FindNextTag(meta, end);
        meta = next ? FindFirstTag(next, end, "meta", "/head") : nullptr;
    }
    // A tag's open quote pairs with a quote of the next tag, which its
    // extent takes in: the walk meets every other one.
    EXPECT_EQ(tags, 8000);
}

std::vector<std::string> fixture_pages() {
    std::vector<std::string> pages;
    DIR* dir = ::opendir(WEB_PAGES_DIR);
    if (!dir) return pages;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') pages.push_back(ReadFileBytes(std::string(WEB_PAGES_DIR) + "/" + entry->d_name));
    ::closedir(dir);
    return pages;
}

// Every tag and attribute of the text; results stay inside it.
void scan_all(const char* begin, const char* end) {
    char name[100];
    char value[1100];
    for (const char* tag = FindFirstTag(begin, end, "meta", nullptr); tag;) {
        ASSERT_TRUE(tag >= begin && tag < end);
        for (int i = 0; i < 8 && GetTagAttribute(tag, end, i, name, sizeof name, value, sizeof value, nullptr); ++i) {
            ASSERT_LT(std::strlen(name), sizeof name);
        }
        const char* next = FindNextTag(tag, end);
        ASSERT_TRUE(!next || (next > tag && next <= end));
        tag = next ? FindFirstTag(next, end, "meta", nullptr) : nullptr;
    }
    for (const char* tag = FindFirstTag(begin, end, "html", nullptr); tag; tag = FindNextTag(tag, end)) {
        GetTagName(tag, end, name, sizeof name);
        const char* after = SkipTag(tag, end);
        ASSERT_TRUE(!after || (after > tag && after <= end));
    }
}

TEST(HtmlTags, EveryProperPrefixOfAFixturePageStaysInsideIt) {
    const std::vector<std::string> pages = fixture_pages();
    ASSERT_GE(pages.size(), 4u);
    for (const std::string& page : pages) {
        for (std::size_t n = 0; n < page.size(); ++n) {
            SCOPED_TRACE(n);
            // No room for a 0 after the copy: a read past n bytes is an overflow.
            std::unique_ptr<char[]> copy(new char[n ? n : 1]);
            std::memcpy(copy.get(), page.data(), n);
            scan_all(copy.get(), copy.get() + n);
        }
    }
}

TEST(HtmlTags, RandomBytesStayInsideTheText) {
    std::mt19937 random(81);
    const char alphabet[] = "<>\"=/!- \r\nametheadscriptHEAD'x";
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = random() % 80;
        std::unique_ptr<char[]> text(new char[n ? n : 1]);
        for (std::size_t i = 0; i < n; ++i) text[i] = alphabet[random() % (sizeof alphabet - 1)];
        scan_all(text.get(), text.get() + n);
    }
}

// Regression: a META address with two query parameters reached the page's
// host as "...&amp;b=" (the engine's serialised page writes '&' so).
TEST(HtmlTags, CharacterReferencesOfAValueAreDecoded) {
    const struct {
        const char* name;
        const char* text;
        const char* expected;
    } cases[] = {
        {"query of an address", "/s?a=%s&amp;b=%s", "/s?a=%s&b=%s"},
        {"named", "&lt;&gt;&quot;&apos;", "<>\"'"},
        {"decimal and hexadecimal", "&#65;&#x42;&#X43;", "ABC"},
        {"beyond ASCII in UTF-8", "&#233;&#x20AC;&#x1F600;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"unknown name stays", "&copy2; &bogus;", "&copy2; &bogus;"},
        {"no semicolon stays", "a & b &amp", "a & b &amp"},
        {"out of range stays", "&#0; &#x110000; &#xD800; &#12345678;", "&#0; &#x110000; &#xD800; &#12345678;"},
        {"not decoded twice", "&amp;amp;", "&amp;"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode_html_references(c.text), c.expected);
    }
}

}  // namespace
