#pragma once
// The services of a web session beside navigation: the popup text layout,
// the script links of pages, the address substitutions of the proxy bypass
// list and the local-subnet test, the page's device events (signal level).
// User-interface thread only.

#include "platform/win_types.h"

#include <array>
#include <cstdint>
#include <string>

// ---- The web popup: six static lines of 20 characters.
constexpr int WEB_POPUP_LINES = 6;
constexpr int WEB_POPUP_FIRST_CONTROL = 1249;  // controls 1249-1254, top to bottom
constexpr std::size_t WEB_POPUP_LINE_WIDTH = 20;
// The text laid out over the six lines, vertically centred: element k is
// the text of control WEB_POPUP_FIRST_CONTROL + k (empty when unused).
std::array<std::u16string, WEB_POPUP_LINES> LayoutWebPopupText(const std::u16string& text);
// True when the text holds something besides blanks.
bool WebPopupTextShowable(const char16_t* text);

// ---- Script links ("qvs:" links of pages).
constexpr std::size_t WEB_SCRIPT_LINK_MAX = 2999;       // bytes of a link text
constexpr std::size_t WEB_SCRIPT_ARGUMENTS_MAX = 1999;  // characters of the argument text
// '%' followed by two hexadecimal digits becomes that byte; every other
// byte, '+' and a '%' without two digits after it included, is kept.
std::string DecodeWebScriptLink(const std::string& link);
// What follows the first '(' up to the last ')' after it (to the end when
// there is none), at most WEB_SCRIPT_ARGUMENTS_MAX characters; empty
// without '('.
std::string WebScriptArguments(const std::string& decoded);

// ---- Addresses
// Writes the address a bypass-list entry or host text stands for: the DHCP
// server for "%DHCPServer%"; a numeric text with a mask suffix ("/n" or
// "|n", n 0-32) or beginning with '0' takes the network part of the
// device's own address; with resolve_names, a name is resolved. False when
// no address could be produced.
bool NormaliseWebAddress(std::string* out, const char* text, bool resolve_names);
// Whether the host lies in the device's own IPv4 subnet.
bool IsAddressInLocalSubnet(const char* host);
// The device's address and mask (network order), read again after 300 s or
// while 0.
DWORD GetCachedIpAddress();
DWORD GetCachedSubnetMask();
// Tests: forget the cached address and mask.
void ResetCachedWebAddresses();

// ---- Signal level of the page's "SignalNavigate" event.
// -2 without a network extension or when its adapter status is not 0;
// otherwise the adapter's quality, above 100 taken as 100, below -2 as -1.
int WebSignalLevel(bool have_extension, int adapter_status, int quality);
// Decides whether a level is reported: unless forced, only a level that
// differs from the last reported one; never -1 with an unknown network
// name (the last level then stays). A reported level becomes the last.
class WebSignalReporter {
public:
    bool Take(int level, bool essid_known, bool force);
    int last_level() const { return last_; }
    void Reset() { last_ = -3; }

private:
    int last_ = -3;  // differs from every level, so the first report goes out
};

// ---- Scripts started by name from a page, the session monitor or an
// action string.
enum class WebScriptSource {
    page,     // a page's "qvs:" link or META: only scripts marked to be called from outside
    program,  // the program's own action strings and the session monitor: any script
};
// Looks the script up by the decoded link text and starts it with the
// argument text (name=value assignments): queued for the idle loop while
// the web layer runs, else at once. False, with a "Script Error" box, for
// a script that is unknown or started by screen updates; false, logged,
// for a page asking for a script that is not marked to be called from
// outside. The script's name goes to *name when given.
bool RunWebScript(int index, const char* link, std::string* name, WebScriptSource source);
// Whether a request is queued: any (empty name) or for that script.
bool IsWebScriptRequestQueued(const char* name);
// The queue is open from WebConnectionInitialize to RestoreBrowserRegistry.
void OpenWebScriptRequestQueue();
void CloseWebScriptRequestQueue();
// Starts the oldest queued request: true when there was one.
bool RunNextWebScriptRequest();

// ---- Device events for the page and the network log.
// The page's "PowerOn" META (the device resumed), when the session has a browser.
void WebConnectionPowerOn(int index);
// The page's "BatteryNavigate" META with the AC line, battery percent,
// power state and a fourth value (255, not known), as decimal texts.
void WebConnectionBatteryNavigate(int index);
// The page's "SignalNavigate" META with the signal level, the network name
// and the device's MAC address ("<unknown>" for what is not known). Unless
// forced: asked at most every 5 s and reported only when the level changed.
void WebConnectionSignalNavigate(int index, bool force);
// Tests: the last reported level and poll time forgotten.
void ResetWebSignalState();
// A navigation the page host starts: user activity and one transaction in
// the session's statistics.
void CountWebTransaction(int index);
// The secure-page indicator of the session (state != 0: an https page).
void SetWebIndicator(int index, int state, bool redraw);
// The page's window was closed: the main window decides what follows.
void PostBrowserClosedCommand(int index);
// Posts the terminal window its buttons update (WM_KELVARACE_BUTTONS_UPDATE)
// with the phase as wParam: the browser host asks for it when the engine's
// commands changed state and when a page is complete, so the indicators and
// on-screen buttons are drawn again over the page.
void PostButtonsUpdate(std::uintptr_t phase);
// A page of the session is complete: its screen-update scripts run.
void WebScreenUpdate(int index);
// Sends every frame's page of the session to the session-monitor console,
// depth first from the main frame, each after its cached item; with reset
// the cached items count as not yet sent. False without a browser.
bool WebConnectionSendPageToMonitor(int index, bool reset);
// A web item in the network log (only while logging is on); with_data adds
// its bytes as a hex dump, without them a note that they were logged before.
void LogWebItem(int index, const std::string& url, const std::string& content_type, const BYTE* data, int length,
                bool with_data);

// ---- The windows of the page's host. The browser host installs them (the
// default shows no popup and moves no focus).
struct WebWindowHooks {
    // Closes a popup that is up; then, when the session has a browser and
    // the text holds more than blanks, shows the text over the page's
    // window. With close_on_click a left click closes it too.
    void (*show_popup)(int index, const char16_t* text, int close_on_click) = nullptr;
    // Gives the keyboard focus to a window of the page (0: none).
    void (*focus_window)(std::uintptr_t window) = nullptr;
    // Closes the popup that is up, whichever session it was shown for.
    void (*close_popup)() = nullptr;
    // Whether a popup is up (the user may have closed it since it was shown).
    bool (*popup_shown)() = nullptr;
};
// The table in force; bound by assigning it or an entry.
WebWindowHooks& Web_window_hooks();

// ---- The pages' cached items (the HTTP engine keeps them); the default
// has none.
struct WebItemCacheHooks {
    // Marks every cached item of the session as not yet sent to the console.
    void (*reset_sent)(int index) = nullptr;
    // Sends the session's cached item of that URL to the console unless it
    // was sent already; false when there is none.
    bool (*send_item)(int index, const char* url) = nullptr;
};
// The table in force; bound by assigning it or an entry.
WebItemCacheHooks& Web_item_cache_hooks();

// ---- The purges at the first web connection: the page host clears the
// HTTP cache and the cookies of every session's browser profile.
struct WebPurgeHooks {
    void (*purge)(bool cache, bool cookies) = nullptr;
};
// The table in force; bound by assigning it or an entry.
WebPurgeHooks& Web_purge_hooks();
void PurgeWebProfiles(bool cache, bool cookies);
void ShowWebPopup(int index, const char16_t* text, int close_on_click);
void CloseWebPopup();
bool IsWebPopupShown();

// An on-screen button's command (43000-43999) in a web session: false
// when no such button with a callback exists. The focus goes to the page;
// the callback runs unless a session-monitor console has remote control (a
// source of -1, the console itself, runs even then).
bool RunWebButtonCommand(int index, int command, int source);
