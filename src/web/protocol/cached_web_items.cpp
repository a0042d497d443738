/*
 * Keeps web items in memory by owner and URL, in one list under one mutex, with a running byte
 * total that has to change along with the list. FindCachedWebItem counts a reference, to be given
 * back with ReleaseCachedWebItem; until then the item is not freed and its pointer stays valid.
 * Storing also sweeps out stale items and then evicts the oldest unheld ones while the total is
 * over the limit. Log and console copies are gathered under the lock and delivered once it is
 * released.
 */
#include "web/protocol/cached_web_items.h"

#include "foundation/log.h"
#include "platform/clock.h"
#include "platform/seam_table.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "session/host_link_port.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

struct CachedWebItem {
    int owner = 0;
    std::string url;  // cut at its first '#'
    std::string content_type;
    // Shared and constant: a replacement swaps the pointer, so content handed out earlier keeps
    // its old bytes.
    std::shared_ptr<const std::string> data;
    std::uint64_t time = 0;  // stored or last used (GetTickCount64)
    // Finds not yet released; above zero the item is neither swept, evicted nor freed.
    int references = 0;
    std::uint64_t sent = 0;  // when it went to the console; 0: not sent
};

namespace {

std::mutex g_lock;
std::list<std::unique_ptr<CachedWebItem>> g_items;  // newest first
// Sum of the data sizes of the listed items, including those that lost their owner but are still
// held.
std::uint64_t g_bytes = 0;
// An item whose session went while a handler still held it: found by no
// one, freed at its last release.
constexpr int NO_OWNER = -1;

// A sent time of 0 means "not sent", so the clock's first millisecond counts as 1.
std::uint64_t now_ms() { return std::max<std::uint64_t>(GetTickCount64(), 1); }

// Without a '#', find gives npos and substr takes the whole string. "page#a" and "page#b" both
// become "page" and so share an item.
std::string without_fragment(const std::string& url) { return url.substr(0, url.find('#')); }

// The port's functions may be unset, so each is tested before it is called.
bool netlog_enabled() { return Host_link().Netlog_is_enabled && Host_link().Netlog_is_enabled(); }
bool console_attached() { return Host_link().SM_is_attached && Host_link().SM_is_attached(); }

// What leaves the list after its lock is let go: the trace entry and the
// console's copy (the console's own lock is taken while it asks the list
// for an item, so neither is called with the list's lock held).
struct Outgoing {
    int owner = 0;
    std::string url;
    std::string content_type;
    std::shared_ptr<const std::string> data;
    bool log = false;
    bool log_with_data = true;
    bool to_monitor = false;
};

// Copies the pointer to the bytes and not the bytes, so it is cheap under the lock and stays
// usable if the item is freed before delivery.
Outgoing outgoing_of(const CachedWebItem& item) {
    Outgoing o;
    o.owner = item.owner;
    o.url = item.url;
    o.content_type = item.content_type;
    o.data = item.data;
    return o;
}

void deliver(const Outgoing& o) {
    // Loaded once, so the pointer tested is the pointer called even if another thread changes the
    // hook in between.
    const CachedWebItemLogger logger = Cached_web_item_hooks().Log_item.load();
    if (o.log && logger) logger(o.owner, o.url, o.content_type, *o.data, o.log_with_data);
    if (o.to_monitor && Host_link().SM_send_cached_item) {
        const std::u16string url = Utf8ToUtf16(o.url);
        const std::u16string type = Utf8ToUtf16(o.content_type);
        Host_link().SM_send_cached_item(o.owner, url.c_str(), type.c_str(), o.data->data(),
                                        static_cast<DWORD>(o.data->size()));
    }
}

void unlink(std::list<std::unique_ptr<CachedWebItem>>::iterator it) {
    // The size has to be read before the erase, which destroys the item.
    g_bytes -= (*it)->data->size();
    g_items.erase(it);
}

// Frees the items `which` selects; one still held loses its owner instead.
template <typename Which>
void free_items(Which which) {
    for (auto it = g_items.begin(); it != g_items.end();) {
        // Taken before the item is looked at, since unlink invalidates the iterator.
        auto next = std::next(it);
        if (which(**it)) {
            if ((*it)->references > 0) (*it)->owner = NO_OWNER;
            else unlink(it);
        }
        it = next;
    }
}

// While the items hold more than the cap (with `incoming` bytes to come),
// the oldest item that no one holds goes; `keep` is never chosen.
void make_room(std::uint64_t incoming, const CachedWebItem* keep) {
    // Each pass scans the whole list and removes one item, so the total is tested again after
    // every eviction.
    while (g_bytes + incoming > CACHED_WEB_ITEMS_BYTE_LIMIT) {
        auto oldest = g_items.end();
        for (auto it = g_items.begin(); it != g_items.end(); ++it) {
            if ((*it)->references > 0 || it->get() == keep) continue;
            // The time decides, not the position, because a read refreshes the time without moving
            // the item. On equal times the later one in the list wins, which is the one put at the
            // head earlier.
            if (oldest == g_items.end() || (*it)->time <= (*oldest)->time) oldest = it;
        }
        // Nothing left to evict: the total may stay above the limit while items are held.
        if (oldest == g_items.end()) return;
        LogLine(2, LOG_HTTP, "Cached web item %s evicted for room (%u bytes)", (*oldest)->url.c_str(),
                static_cast<unsigned>((*oldest)->data->size()));
        unlink(oldest);
    }
}

bool starts_with(const std::string& data, std::size_t at, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return data.size() >= at + n && std::memcmp(data.data() + at, prefix, n) == 0;
}

}  // namespace

// The order of the tests matters: binary signatures at the very first byte, then markup after
// leading white space, then a scan for control bytes. Empty data matches no signature and has no
// byte to fail the scan, so it ends as text/plain.
std::string GuessCachedWebItemType(const std::string& data) {
    if (starts_with(data, 0, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with(data, 0, "GIF87a") || starts_with(data, 0, "GIF89a")) return "image/gif";
    if (starts_with(data, 0, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with(data, 0, "%PDF-")) return "application/pdf";
    // Skips the three bytes of a UTF-8 byte order mark, then white space: for "  <HTML>" at
    // becomes 2 and the tag matches whatever its case.
    std::size_t at = starts_with(data, 0, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    // These are prefixes, not whole tags, so "<p" also takes in "<pre>". A comment before an XML
    // declaration makes the data text/html, as this loop runs first.
    for (const char* tag : {"<!doctype html", "<html", "<head", "<body", "<frameset", "<title", "<!--", "<p", "<div",
                            "<table", "<script", "<meta"})
        if (Starts_no_case(std::string_view(data).substr(at), tag)) return "text/html";
    if (Starts_no_case(std::string_view(data).substr(at), "<?xml")) return "text/xml";
    // Text: no control bytes other than the usual white space in the first 512 bytes.
    const std::size_t n = std::min<std::size_t>(data.size(), 512);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        // Zero bytes count as control bytes, so plain English text in UTF-16 comes out as
        // application/octet-stream.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return "application/octet-stream";
    }
    return "text/plain";
}

CachedWebItemHooks& Cached_web_item_hooks() { return Seam_table<CachedWebItemHooks>(); }

// With received false, an item of the same owner and URL is overwritten in place. With it true,
// that happens just for identical content; different content becomes a new item at the head and
// the older copy stays behind it, where lookups, which walk from the head, meet the new one first.
bool StoreCachedWebItem(int owner, const std::string& url, const std::string& content_type, std::string data,
                        bool received) {
    // Both are asked before the list's lock is taken, for the same reason that deliver runs after
    // it.
    const bool watched_by_console = console_attached();
    const bool logging = netlog_enabled();
    // Negative owners are kept out because NO_OWNER is one of them.
    if (owner < 0) return false;
    const std::string key = without_fragment(url);
    const std::string type = content_type.empty() ? GuessCachedWebItemType(data) : content_type;
    if (data.size() > CACHED_WEB_ITEMS_BYTE_LIMIT) {
        LogLine(3, LOG_HTTP, "Cached web item %s of %zu bytes is past the cache's limit; not kept", key.c_str(),
                data.size());
        return false;
    }
    // Takes over the caller's buffer, so data must not be read after this line.
    auto bytes = std::make_shared<const std::string>(std::move(data));
    Outgoing out;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        const std::uint64_t now = now_ms();
        CachedWebItem* replaced = nullptr;
        for (auto it = g_items.begin(); it != g_items.end();) {
            CachedWebItem& item = **it;
            // With no console attached the marks of the items passed are dropped, so that a
            // console attached later can be sent them again.
            if (!watched_by_console) item.sent = 0;
            if (item.owner == owner && item.url == key) {
                const bool same = item.data->size() == bytes->size() && *item.data == *bytes &&
                                  item.content_type == type;
                if (!received || same) {
                    // The newest copy of this URL: it takes the new bytes and goes to the head.
                    g_bytes -= item.data->size();
                    g_bytes += bytes->size();
                    item.data = bytes;
                    item.content_type = type;
                    item.time = now;
                    // Splicing moves the node without copying it, so pointers held to the item
                    // stay valid. The break below also ends the sweep; stale items further on wait
                    // for a later store.
                    g_items.splice(g_items.begin(), g_items, it);
                    replaced = &item;
                    out = outgoing_of(item);
                    out.log = true;
                    // While the log is on, a repeat with identical content is logged without its
                    // bytes.
                    out.log_with_data = !(logging && same);
                    break;
                }
            }
            // Clamped so that a time ahead of now gives age 0 instead of wrapping round: now 1000
            // and time 1005 give 1000 - 1000.
            const std::uint64_t age = now - std::min(now, item.time);
            const bool watched = logging || watched_by_console;
            // Held items stay at any age, others up to and including the normal limit. While the
            // log or the console is watching, items of no more than CACHED_WEB_ITEM_WATCHED_SIZE
            // bytes are also kept if within the watched limit.
            const bool keep = item.references > 0 || age <= CACHED_WEB_ITEM_KEEP_MS ||
                              (watched && age <= CACHED_WEB_ITEM_WATCHED_KEEP_MS &&
                               item.data->size() <= CACHED_WEB_ITEM_WATCHED_SIZE);
            if (keep) {
                ++it;
            } else {
                auto gone = it++;
                unlink(gone);
            }
        }
        CachedWebItem* stored = replaced;
        if (!stored) {
            auto item = std::make_unique<CachedWebItem>();
            item->owner = owner;
            item->url = key;
            item->content_type = type;
            item->data = bytes;
            item->time = now;
            g_bytes += bytes->size();
            // Taken before the unique_ptr moves into the list; the object itself does not move, so
            // the pointer stays good.
            stored = item.get();
            g_items.push_front(std::move(item));
            out = outgoing_of(*stored);
            out.log = true;
        }
        // The new bytes are already in the total, hence 0 to come. Naming the item as the one to
        // keep means stored is still valid below.
        make_room(0, stored);
        if (watched_by_console && stored->sent == 0) {
            // Marked under the lock, before the delivery, so that another thread does not choose
            // the same item in the meantime.
            stored->sent = now;
            out.to_monitor = true;
        }
    }
    deliver(out);
    return true;
}

// The reference is counted under the same lock as the search, so the item cannot be freed in
// between. Its time is not refreshed.
CachedWebItem* FindCachedWebItem(int owner, const std::string& url) {
    const std::string key = without_fragment(url);
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto& item : g_items) {
        if (item->owner == owner && item->url == key) {
            ++item->references;
            return item.get();
        }
    }
    return nullptr;
}

// The pointer must not be used after the call. An item that still has its owner stays listed for
// later finds; one that lost it is freed with its last reference.
void ReleaseCachedWebItem(CachedWebItem* item) {
    if (!item) return;
    std::lock_guard<std::mutex> guard(g_lock);
    if (item->references > 0) --item->references;
    if (item->references == 0 && item->owner == NO_OWNER)
        free_items([item](const CachedWebItem& i) { return &i == item; });
}

// Copies under the lock because a store may replace the item's fields at the same time. The caller
// must still hold the item.
CachedWebItemContent CachedWebItemContentOf(const CachedWebItem* item) {
    CachedWebItemContent c;
    if (!item) return c;
    std::lock_guard<std::mutex> guard(g_lock);
    c.url = item->url;
    c.content_type = item->content_type;
    c.data = item->data;
    return c;
}

// Counts no reference, so there is nothing to release: the copied pointer keeps the bytes alive.
// The refreshed time puts off expiry and eviction, also when out is null and the call just asks
// whether the item exists.
bool GetCachedWebItemData(int owner, const std::string& url, CachedWebItemContent* out) {
    const std::string key = without_fragment(url);
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto& item : g_items) {
        if (item->owner == owner && item->url == key) {
            item->time = now_ms();
            if (out) {
                out->url = item->url;
                out->content_type = item->content_type;
                out->data = item->data;
            }
            return true;
        }
    }
    return false;
}

bool SendCachedWebItemToMonitor(CachedWebItem* item) {
    if (!item || !console_attached()) return false;
    Outgoing out;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Example: this item was sent at 100 and another copy of its URL at 150, so the mark goes
        // back to 0 and this one is sent again. Without such a copy the mark stands and the call
        // returns false.
        if (item->sent != 0) {
            // The console holds a newer copy of the URL when one was sent since.
            for (const auto& other : g_items)
                if (other.get() != item && other->owner == item->owner && other->url == item->url &&
                    other->sent >= item->sent)
                    item->sent = 0;
        }
        if (item->sent != 0) return false;
        // now_ms gives at least 1, so the mark cannot be mistaken for "not sent".
        item->sent = now_ms();
        out = outgoing_of(*item);
        out.to_monitor = true;
    }
    deliver(out);
    return true;
}

// Affects the marks alone; an item goes out again when it is next stored or passed to
// SendCachedWebItemToMonitor.
void ResetCachedWebItemsSent(int owner) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto& item : g_items)
        if (item->owner == owner) item->sent = 0;
}

void FreeSessionCachedWebItems(int owner) {
    std::lock_guard<std::mutex> guard(g_lock);
    free_items([owner](const CachedWebItem& i) { return i.owner == owner; });
}

// Includes items that lost their owner and wait for their last release.
int CachedWebItemCount() {
    std::lock_guard<std::mutex> guard(g_lock);
    return static_cast<int>(g_items.size());
}

std::uint64_t CachedWebItemBytes() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_bytes;
}

// Held items survive this without an owner, so the count and the byte total may be above zero
// afterwards.
void FreeAllCachedWebItems() {
    std::lock_guard<std::mutex> guard(g_lock);
    free_items([](const CachedWebItem&) { return true; });
}
