#pragma once
// The cached web items: the finished pages and files of each web session,
// kept for the session monitor (a console's request for an item, and each
// new item offered while a console is attached), the network trace and the
// frame-source reader (a frame of another origin, whose document the page
// cannot read). They are never used to answer a request again: a second
// POST or a refresh always reaches the server. The one exception is the
// Access Error page, which the handler stores and serves from here.
//
// One list for the process, newest first, under its own mutex: any thread.
// An item lives until a later store of the same URL replaces it, a store
// finds it old and no one holds it, the byte cap needs its room (oldest
// unheld first), or its session's browser goes.

#include "platform/seam_table.h"
#include "platform/win_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

// The most the items' data may hold together. A page past it is not kept.
constexpr std::uint64_t CACHED_WEB_ITEMS_BYTE_LIMIT = 64ull * 1024 * 1024;
// How long a store keeps an item no one holds: two minutes; ten for items of
// at most 100,000 bytes while someone watches (network trace or console).
constexpr std::uint64_t CACHED_WEB_ITEM_KEEP_MS = 120000;
constexpr std::uint64_t CACHED_WEB_ITEM_WATCHED_KEEP_MS = 600000;
constexpr std::size_t CACHED_WEB_ITEM_WATCHED_SIZE = 100000;

struct CachedWebItem;

// What an item holds. The data are shared: a reader keeps its bytes even
// when the item is replaced or evicted meanwhile.
struct CachedWebItemContent {
    std::string url;
    std::string content_type;
    std::shared_ptr<const std::string> data;
};

// Stores a page of session `owner` (the URL is cut at its first '#'; an
// empty type is guessed from the bytes). With `received` false an item of
// the same URL is replaced; with `received` true only when its bytes and
// type are the same (a page that changed is kept as a second, newer item).
// False when the data alone are past the byte cap.
bool StoreCachedWebItem(int owner, const std::string& url, const std::string& content_type, std::string data,
                        bool received);
// The newest item of the session whose URL equals `url` up to its first
// '#', with a reference taken (it is not evicted until released); null when
// there is none.
CachedWebItem* FindCachedWebItem(int owner, const std::string& url);
void ReleaseCachedWebItem(CachedWebItem* item);
CachedWebItemContent CachedWebItemContentOf(const CachedWebItem* item);
// The type and data of the session's item for `url` without holding it; its
// time becomes now (a store spares it for two minutes). False when none.
bool GetCachedWebItemData(int owner, const std::string& url, CachedWebItemContent* out);
// Sends the item to an attached console unless it (or a newer item of the
// same URL) was sent already; false when nothing was sent.
bool SendCachedWebItemToMonitor(CachedWebItem* item);
// The session's items are offered to the console again.
void ResetCachedWebItemsSent(int owner);
// The session's browser went: its items go too.
void FreeSessionCachedWebItems(int owner);

// The network trace's entry for an item (the web layer's; default: none).
// The console is reached through the host-link port.
using CachedWebItemLogger = void (*)(int owner, const std::string& url, const std::string& content_type,
                                     const std::string& data, bool with_data);
struct CachedWebItemHooks {
    SeamAtomicEntry<std::remove_pointer_t<CachedWebItemLogger>> Log_item;  // null: none
};
CachedWebItemHooks& Cached_web_item_hooks();

// For tests: the items held now, their bytes, and an empty list.
int CachedWebItemCount();
std::uint64_t CachedWebItemBytes();
void FreeAllCachedWebItems();
// The content type guessed for data that came without one.
std::string GuessCachedWebItemType(const std::string& data);
