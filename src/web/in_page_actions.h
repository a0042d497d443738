#pragma once
// In-page actions: performing one, and the queue through which actions
// found by pages (META contents, links, navigations) are performed later,
// one per idle pass, on the user-interface thread. The names and codes are
// in web/browser/in_page_action_names.h.

#include "web/browser/browser.h"

#include <cstddef>
#include <string>

constexpr std::size_t IN_PAGE_ACTION_QUEUE_SIZE = 50;

// Performs one action now. Browser actions (codes 20-40) need a ready
// browser; the others run with or without one (then for the current session).
void PerformInPageAction(CBrowser* browser, int code, const std::u16string& error);

class InPageActionQueue {
public:
    // Dropped when 50 are held, or when the last held entry is the same.
    static void Append(CBrowser* browser, int code, const std::u16string& error);
    // Performs the first entry (discarded when its browser has closed):
    // false when empty or while an entry is being performed.
    static bool RunNext();
    static void Clear();
    // A browser closes: its entries go now, so a browser made later at the
    // same address never runs them.
    static void Forget(const CBrowser* browser);
    // A load starts that sets the scanner itself: the scanner requests the
    // browser's page still has queued are overtaken, and go.
    static void ForgetScannerActions(const CBrowser* browser);
    static std::size_t Count();
};

// An action string's action (the reformatter): queued for the session's
// browser, or performed at once when it has none; false for no action.
bool WebConnectionPerformAction(int index, const std::u16string& text);
