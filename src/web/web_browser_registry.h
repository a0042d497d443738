#pragma once
// The browser settings the web sessions override while they exist and give
// back at shutdown, on the registry stand-in. Each value changed is first
// kept under its name with ".old" appended, so a run that ends without
// restoring leaves the copies, which the next web connection writes back
// before saving again. Of these values only "Anchor Underline" acts here (the
// pages' user style sheet, AnchorUnderlineWanted); the others are kept for
// the settings' owners and have no effect on this system.

// What of the configuration the save step reads.
struct BrowserRegistryWishes {
    bool http11 = true;         // HTTP 1.1 on: "EnableHttp1_1" is left alone
    bool proxy_http11 = false;  // HTTP 1.1 through proxies on: "ProxyHttp1.1" is left alone
    bool underline_links = true;
};

// Saves and overrides the values for a new web connection; true when a
// value changed.
bool SaveBrowserRegistry(const BrowserRegistryWishes& wishes);
// Writes the saved values back and deletes the copies; true when a value was written.
bool RestoreSavedBrowserRegistry();
// Links are underlined unless "Anchor Underline" says "no".
bool AnchorUnderlineWanted();
// Tests: forgets the saved values (a new process).
void ResetBrowserRegistryState();
