// The cached web items on a fake clock: which store replaces and which keeps
// a second copy, the URL cut at '#', eviction by age (longer while someone
// watches), the 64 MiB cap taking the oldest item no one holds, items of a
// session that goes while one is held, and what reaches the console and the
// network trace.
#include "web/protocol/cached_web_items.h"

#include "platform/clock.h"
#include "platform/text.h"
#include "session/host_link_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t MIB = 1024 * 1024;

// What the console and the trace got, as lines.
std::vector<std::string> g_seen;
bool g_console = false;
bool g_netlog = false;

class CachedItems : public ::testing::Test {
protected:
    void SetUp() override {
        FreeAllCachedWebItems();
        saved_ = Host_link();
        HostLinkPort p = Host_link();
        p.SM_is_attached = [] { return g_console; };
        p.Netlog_is_enabled = [] { return g_netlog; };
        p.SM_send_cached_item = [](int session, const char16_t* url, const char16_t* type, const void* data,
                                   DWORD length) {
            g_seen.push_back("console " + std::to_string(session) + " " + Utf16ToUtf8(url) + " " +
                             Utf16ToUtf8(type) + " " + std::string(static_cast<const char*>(data), length));
        };
        Bind_host_link_port(p);
        Cached_web_item_hooks().Log_item = [](int owner, const std::string& url, const std::string& type, const std::string& data,
                                  bool with_data) {
            g_seen.push_back("trace " + std::to_string(owner) + " " + url + " " + type + " " +
                             (with_data ? data : "(recorded)"));
        };
        g_seen.clear();
        g_console = g_netlog = false;
        clock_.clock.now_ms = 1000;
    }
    void TearDown() override {
        FreeAllCachedWebItems();
        Cached_web_item_hooks().Log_item = nullptr;
        Bind_host_link_port(saved_);
    }
    // The data of the session's item for `url`, "-" when there is none.
    static std::string data_of(int owner, const std::string& url) {
        CachedWebItemContent c;
        return GetCachedWebItemData(owner, url, &c) ? *c.data : "-";
    }
    HostLinkPort saved_;
    ScopedFakeClock clock_;
};

TEST_F(CachedItems, WhichStoreReplacesAndWhichKeepsASecondCopy) {
    struct Case {
        const char* name;
        std::string first;
        std::string first_type;
        std::string second;
        std::string second_type;
        bool received;
        int items;  // after both stores
    } cases[] = {
        {"an answer received again with other bytes", "<p>one</p>", "text/html", "<p>two</p>", "text/html", true, 2},
        {"the same answer received again", "<p>one</p>", "text/html", "<p>one</p>", "text/html", true, 1},
        {"the same bytes with another type", "<p>one</p>", "text/html", "<p>one</p>", "text/plain", true, 2},
        {"a page the program made replaces", "<p>one</p>", "text/html", "<p>two</p>", "text/html", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeAllCachedWebItems();
        ASSERT_TRUE(StoreCachedWebItem(1, "http://h/p", c.first_type, c.first, true));
        clock_.clock.Advance(10);
        ASSERT_TRUE(StoreCachedWebItem(1, "http://h/p#part", c.second_type, c.second, c.received));
        EXPECT_EQ(CachedWebItemCount(), c.items);
        // The newest is found, with or without a fragment in the URL asked for.
        EXPECT_EQ(data_of(1, "http://h/p"), c.second);
        EXPECT_EQ(data_of(1, "http://h/p#elsewhere"), c.second);
        CachedWebItem* item = FindCachedWebItem(1, "http://h/p");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(CachedWebItemContentOf(item).content_type, c.second_type);
        EXPECT_EQ(CachedWebItemContentOf(item).url, "http://h/p");
        ReleaseCachedWebItem(item);
    }
    // Another session's page and a URL that only begins the same are not it.
    EXPECT_EQ(data_of(2, "http://h/p"), "-");
    EXPECT_EQ(data_of(1, "http://h/p2"), "-");
    EXPECT_EQ(data_of(1, "http://h/"), "-");
}

TEST_F(CachedItems, AStoreDropsOldItemsThatNoOneHoldsAndKeepsWatchedSmallOnesLonger) {
    struct Case {
        const char* name;
        bool console;
        bool netlog;
        bool held;
        std::size_t size;
        std::uint64_t age_ms;
        bool kept;
    } cases[] = {
        {"two minutes old", false, false, false, 10, 120000, true},
        {"just past two minutes", false, false, false, 10, 120001, false},
        {"held by a handler", false, false, true, 10, 3600000, true},
        {"watched by the trace", false, true, false, 10, 600000, true},
        {"watched by a console", true, false, false, 10, 600000, true},
        {"watched, past ten minutes", true, true, false, 10, 600001, false},
        {"watched but large", true, false, false, 100001, 120001, false},
        {"watched at the size limit", false, true, false, 100000, 599999, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeAllCachedWebItems();
        g_console = c.console;
        g_netlog = c.netlog;
        ASSERT_TRUE(StoreCachedWebItem(0, "http://h/old", "text/plain", std::string(c.size, 'o'), true));
        CachedWebItem* held = c.held ? FindCachedWebItem(0, "http://h/old") : nullptr;
        clock_.clock.Advance(c.age_ms);
        ASSERT_TRUE(StoreCachedWebItem(0, "http://h/new", "text/plain", "new", true));
        EXPECT_EQ(data_of(0, "http://h/old") != "-", c.kept);
        ReleaseCachedWebItem(held);
    }
}

TEST_F(CachedItems, TheirBytesAreCappedAndTheOldestUnheldItemGoesFirst) {
    // Items of 20 MiB stored a second apart ("a" oldest); the store of the
    // last one needs room.
    struct Case {
        const char* name;
        std::vector<bool> held;    // of a, b, c
        std::size_t last;          // size of the last item, d
        std::string kept;          // which of a-d remain
    } cases[] = {
        {"the oldest goes", {false, false, false}, 20 * MIB, "bcd"},
        {"a held item is passed over", {true, false, false}, 20 * MIB, "acd"},
        {"two go for a large one", {false, false, false}, 40 * MIB, "cd"},
        {"the whole cap", {false, false, false}, 64 * MIB, "d"},
        {"all held: the cap waits for them", {true, true, true}, 20 * MIB, "abcd"},
        {"room without eviction", {false, false, false}, 4 * MIB, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeAllCachedWebItems();
        std::vector<CachedWebItem*> held;
        for (int i = 0; i < 3; ++i) {
            const std::string url = std::string("http://h/") + char('a' + i);
            ASSERT_TRUE(StoreCachedWebItem(0, url, "text/plain", std::string(20 * MIB, char('a' + i)), true));
            if (c.held[i]) held.push_back(FindCachedWebItem(0, url));
            clock_.clock.Advance(1000);
        }
        // A read makes an item young again: reading "a" would change the order, so nothing is read.
        ASSERT_TRUE(StoreCachedWebItem(0, "http://h/d", "text/plain", std::string(c.last, 'd'), true));
        std::string kept;
        for (char name : std::string("abcd")) {
            CachedWebItemContent content;
            if (GetCachedWebItemData(0, std::string("http://h/") + name, &content)) kept += name;
        }
        EXPECT_EQ(kept, c.kept);
        if (c.held != std::vector<bool>{true, true, true}) {
            EXPECT_LE(CachedWebItemBytes(), CACHED_WEB_ITEMS_BYTE_LIMIT);
        }
        for (CachedWebItem* item : held) ReleaseCachedWebItem(item);
    }
    // One page past the cap is not kept at all.
    FreeAllCachedWebItems();
    EXPECT_FALSE(StoreCachedWebItem(0, "http://h/huge", "text/plain", std::string(64 * MIB + 1, 'h'), true));
    EXPECT_EQ(CachedWebItemCount(), 0);
}

TEST_F(CachedItems, ARecentReadKeepsAnItemFromTheCapLonger) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(StoreCachedWebItem(0, std::string("http://h/") + char('a' + i), "text/plain",
                                       std::string(20 * MIB, 'x'), true));
        clock_.clock.Advance(1000);
    }
    CachedWebItemContent content;
    ASSERT_TRUE(GetCachedWebItemData(0, "http://h/a", &content));  // the frame reader used it: now the youngest
    ASSERT_TRUE(StoreCachedWebItem(0, "http://h/d", "text/plain", std::string(20 * MIB, 'd'), true));
    EXPECT_TRUE(GetCachedWebItemData(0, "http://h/a", &content));
    EXPECT_FALSE(GetCachedWebItemData(0, "http://h/b", &content));
    // The bytes read before stay with the reader.
    EXPECT_EQ(content.data->size(), 20 * MIB);
}

TEST_F(CachedItems, ASessionsItemsGoWithItsBrowserEvenWhileOneIsHeld) {
    ASSERT_TRUE(StoreCachedWebItem(0, "http://h/a", "text/html", "<p>a</p>", true));
    ASSERT_TRUE(StoreCachedWebItem(0, "http://h/b", "text/html", "<p>b</p>", true));
    ASSERT_TRUE(StoreCachedWebItem(1, "http://h/a", "text/html", "<p>other session</p>", true));
    CachedWebItem* held = FindCachedWebItem(0, "http://h/a");
    ASSERT_NE(held, nullptr);
    FreeSessionCachedWebItems(0);
    EXPECT_EQ(data_of(0, "http://h/a"), "-");
    EXPECT_EQ(data_of(0, "http://h/b"), "-");
    EXPECT_EQ(data_of(1, "http://h/a"), "<p>other session</p>");
    // The holder still reads its item; the last release frees it (the
    // sanitizer sees any use after that).
    EXPECT_EQ(*CachedWebItemContentOf(held).data, "<p>a</p>");
    EXPECT_EQ(CachedWebItemCount(), 2);
    ReleaseCachedWebItem(held);
    EXPECT_EQ(CachedWebItemCount(), 1);
    EXPECT_EQ(CachedWebItemBytes(), std::string("<p>other session</p>").size());
}

TEST_F(CachedItems, TheConsoleGetsEachItemOnceAndTheTraceEachNewOne) {
    // Without a console or a trace nothing leaves.
    ASSERT_TRUE(StoreCachedWebItem(0, "http://h/quiet", "text/html", "q", true));
    EXPECT_EQ(g_seen, std::vector<std::string>{"trace 0 http://h/quiet text/html q"});
    g_seen.clear();
    g_console = true;
    g_netlog = true;
    ASSERT_TRUE(StoreCachedWebItem(2, "http://h/p#x", "", "<html><p>page</p></html>", true));
    // The same answer again: the trace says it was recorded, the console has it.
    ASSERT_TRUE(StoreCachedWebItem(2, "http://h/p", "text/html", "<html><p>page</p></html>", true));
    EXPECT_EQ(g_seen, (std::vector<std::string>{"trace 2 http://h/p text/html <html><p>page</p></html>",
                                                "console 2 http://h/p text/html <html><p>page</p></html>",
                                                "trace 2 http://h/p text/html (recorded)"}));
    g_seen.clear();
    CachedWebItem* item = FindCachedWebItem(2, "http://h/p");
    EXPECT_FALSE(SendCachedWebItemToMonitor(item)) << "sent already";
    ResetCachedWebItemsSent(2);
    EXPECT_TRUE(SendCachedWebItemToMonitor(item));
    EXPECT_FALSE(SendCachedWebItemToMonitor(item));
    EXPECT_EQ(g_seen, std::vector<std::string>{"console 2 http://h/p text/html <html><p>page</p></html>"});
    g_seen.clear();
    // A newer copy of the URL went to the console: the older one is sent again when asked.
    clock_.clock.Advance(5);
    ASSERT_TRUE(StoreCachedWebItem(2, "http://h/p", "text/html", "<p>newer</p>", true));
    EXPECT_TRUE(SendCachedWebItemToMonitor(item));
    ReleaseCachedWebItem(item);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"trace 2 http://h/p text/html <p>newer</p>",
                                                "console 2 http://h/p text/html <p>newer</p>",
                                                "console 2 http://h/p text/html <html><p>page</p></html>"}));
    // The console went: a store forgets what was sent, so a new console gets everything.
    g_seen.clear();
    g_console = false;
    ASSERT_TRUE(StoreCachedWebItem(2, "http://h/other", "text/plain", "o", true));
    g_console = true;
    item = FindCachedWebItem(2, "http://h/p");
    EXPECT_TRUE(SendCachedWebItemToMonitor(item));
    ReleaseCachedWebItem(item);
    g_console = false;
    item = FindCachedWebItem(2, "http://h/other");
    EXPECT_FALSE(SendCachedWebItemToMonitor(item)) << "no console";
    ReleaseCachedWebItem(item);
}

TEST(CachedItemType, IsGuessedFromTheBytesWhenTheServerGaveNone) {
    struct Case {
        std::string data;
        const char* type;
    } cases[] = {
        {"<!DOCTYPE html><html></html>", "text/html"},
        {"\xEF\xBB\xBF  \r\n<HTML><body>x</body>", "text/html"},
        {"<?xml version='1.0'?><a/>", "text/xml"},
        {"\x89PNG\r\n\x1a\n....", "image/png"},
        {"GIF89a....", "image/gif"},
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"%PDF-1.4", "application/pdf"},
        {"plain words\r\nand lines\t", "text/plain"},
        {std::string("bin\0ary", 7), "application/octet-stream"},
        {"", "text/plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(GuessCachedWebItemType(c.data), c.type) << c.data;
}

}  // namespace
