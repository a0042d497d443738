#pragma once
// The settings record of one web session's browser: defaults set by the
// constructor, then filled from the host profile and the terminal
// configuration by CreateWebConnection. Heap texts are owned by the record.

#include "platform/win_types.h"

#include <cstdint>
#include <string>
#include <vector>

// Longest entry of the session's access list, and of the user agent.
constexpr std::size_t WEB_ACCESS_ENTRY_MAX = 50;
constexpr std::size_t WEB_USER_AGENT_MAX = 200;

// One address of the session's access list (at most 50 characters).
struct WebAccessListEntry {
    std::string address;
};

// One HTML fragment to insert into the pages of a host profile (a record
// of WEBDATA.BIN, web/browser/web_insert_items.h).
struct WebInsertItem {
    std::string data;            // the fragment, narrow text
    std::int32_t position = 0;   // 1 head top, 2 head bottom, 3 body top, 4 body bottom
    std::u16string url_pattern;  // found in the request URL without case; empty: every URL
    std::string page_text;       // found in the page as received; empty: no condition
};

struct BrowserSettings {
    std::int32_t m_nHttpProxyKind = 1;  // 0 the browser default, 3 a named proxy, other values none
    std::string m_pszHttpProxyHost;
    std::uint16_t m_nHttpProxyPort = 0;
    std::int32_t m_bHttpProxyBypassLocal = 0;
    std::u16string m_pwszHttpProxyUser;      // at most 30 characters
    std::u16string m_pwszHttpProxyPassword;  // at most 100 characters; never logged
    std::int32_t m_nHttpsProxyKind = 1;
    std::string m_pszHttpsProxyHost;
    std::uint16_t m_nHttpsProxyPort = 0;
    std::int32_t m_bHttpsProxyBypassLocal = 0;
    std::u16string m_pwszHttpsProxyUser;
    std::u16string m_pwszHttpsProxyPassword;
    std::int32_t m_bAllowOwnSubnet = 0;
    std::vector<WebAccessListEntry> m_pFirstAccessItem;
    std::int32_t m_bHttp11 = 0;
    std::int32_t m_bProxyHttp11 = 0;
    std::string m_szUserAgent;  // at most 200 characters
    std::int32_t m_bAcceptEncoding = 1;
    std::int32_t m_nZoomLevel = -1;  // 0-4; negative: leave the view's zoom
    std::int32_t m_nZoomLevelScaling = 100;
    std::int32_t m_bUseCookies = 1;
    std::int32_t m_bHttpErrorPages = 0;
    std::int32_t m_bDownloadImages = 1;
    std::int32_t m_bBackgroundSounds = 1;
    std::int32_t m_bShowProgress = 1;
    std::int32_t m_bBusyCursor = 0;
    std::int32_t m_bSuppressScrollBars = 0;
    std::int32_t m_bSuppressScrollBars2 = 0;
    std::int32_t m_bFramesNoScrolling = 0;
    std::int32_t m_bDragScroll = 0;
    std::int32_t m_bDragScrollFollowsPointer = 0;
    std::int32_t m_nNavigationScannerMode = 2;  // 2: leave the scanner alone
    std::int32_t m_nDefaultScanTerminator = 0;
    std::int32_t m_nScanTerminator = 0;
    std::int32_t m_nFunctionKeyMode = 1;
    std::int32_t m_bTypeAsCharacters = 0;
    std::int32_t m_bInterceptCtrlAlt = 0;
    std::int32_t m_bAppendInsertedText = 0;
    std::u16string m_pwszNotFoundPage;       // at most 5,000 characters
    std::u16string m_pwszCannotConnectPage;  // at most 5,000 characters
    std::string m_szHeadInsert;              // at most 256 characters
    std::int32_t m_bTypePasswordsAsCharacters = 0;
    std::vector<WebInsertItem> m_pFirstInsertItem;
    std::int32_t m_nConnectTimeout = 30000;  // milliseconds
    std::int32_t m_nReceiveTimeout = 30000;  // milliseconds

    // Frees the texts and lists; the numbers keep their values.
    void Free();
};
