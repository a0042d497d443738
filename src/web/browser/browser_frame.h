#pragma once
// One frame of a web page in a tree under the browser's main page (first
// child, next sibling): its URL, a copy of its page source and the key
// handlers its page declares, and the page META actions (key handlers,
// scanner, printing, printer choice, speech, start-up actions and the
// callbacks other parts invoke by name). The concrete host fills URL and
// source as documents complete and runs scripts in the frame.
//
// Pages are outside input: a frame whose page is not trusted (see
// page_trust.h) may run its own scripts and navigations, zoom and beep, but
// what reaches beyond the page (exit, boot, keyboards, scanner, printing,
// speech, script links, the stylus) is dropped and logged.
//
// Owned by its parent; deleting a frame deletes its children and the
// siblings after it. Used on the user-interface thread.

#include "platform/win_types.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CBrowser;

constexpr std::size_t FRAME_PATH_MAX = 49;         // characters of a frame path ("S0S2..."), the 50th the 0
constexpr std::size_t META_NAME_MAX = 99;          // characters of a META name read from a tag
constexpr std::size_t META_CONTENT_MAX = 1099;     // characters of a META content read from a tag
constexpr std::size_t META_ARGUMENT_MAX = 1000;    // characters of one argument used in an expansion
constexpr int META_ARGUMENTS = 5;

// Up to five narrow arguments of a META action; null for none.
using MetaArguments = std::array<const char*, META_ARGUMENTS>;

struct KeyHandlerEntry {
    DWORD code = 0;
    std::string content;
    bool hex_name = false;  // declared as "OnKey0x..."
};

class CBrowserFrame {
public:
    explicit CBrowserFrame(CBrowser* browser) : m_pBrowser(browser) {}
    virtual ~CBrowserFrame();
    CBrowserFrame(const CBrowserFrame&) = delete;
    CBrowserFrame& operator=(const CBrowserFrame&) = delete;

    // Runs the script text in this frame; with wait set the call is held
    // until the page has finished loading. A negative result is a failure.
    virtual int CallScript(const std::u16string& script, int wait);

    void SaveUrl(const std::string& url) { m_pszUrl = url; }
    const std::string& GetUrl() const { return m_pszUrl; }
    // A new source is read for its META actions; the same bytes again are
    // not. Empty clears the handlers without reading.
    bool SetPageSource(const std::string& source);
    bool ClearPageSource() { return SetPageSource(std::string()); }
    const std::string& GetPageSource() const { return m_PageSource; }
    void SetName(std::string name) { m_Name = std::move(name); }
    const std::string& GetName() const { return m_Name; }
    // Empty for the main frame; "S0", "S1S2", ... for the others.
    const std::string& GetFramePath() const { return m_szFramePath; }

    // Takes ownership; the new child goes after the existing ones. A child
    // whose path would not fit FRAME_PATH_MAX is left out (logged): null.
    CBrowserFrame* AddChild(std::unique_ptr<CBrowserFrame> child);
    void ClearChildren();
    CBrowserFrame* FirstChild() const { return m_pFirstChildFrame.get(); }
    CBrowserFrame* NextSibling() const { return m_pNextNeighborFrame.get(); }

    // Runs every META of that name in this frame (and, unless one ran and
    // all_frames is clear, in its children) with the arguments.
    virtual bool PerformActionIfMetaExists(const char* name, bool all_frames, int least, int most, bool report,
                                           const MetaArguments& arguments);
    // One META content: an in-page action, a script link, a script call with
    // the arguments expanded, or a URL. report_name (null: none) names the
    // META in the argument-count messages.
    virtual bool PerformActionContent(const char* name, const char* content, int least, int most,
                                      const char* report_name, const MetaArguments& arguments);
    // The focused element's start tag: its attributes as META names.
    virtual bool ParseActiveTag(const char* tag);
    virtual bool RunKeyHandler(DWORD key);
    virtual CBrowserFrame* FindFrameByPath(const char* path);
    virtual void OnBeforeMetaScan() {}

    void ClearKeyHandlers();
    // Mode 0: a page was loaded; mode 1: the focus moved and the page is read again.
    void GetInitialFrameInfo(int mode);
    const std::vector<KeyHandlerEntry>& KeyHandlers() const { return m_pFirstKeyHandler; }
    bool HasAllKeysHandler() const { return m_bAllKeysHandler; }
    bool TranslatesKeys() const { return m_bTranslateKeys; }
    // Whether this frame's page may use what reaches beyond the page.
    bool IsTrusted() const;

protected:
    CBrowser* m_pBrowser;

private:
    void ParseInitialFrameTag(const char* name, const char* content, bool* reset_print);
    void ParseInitialFrameOrElementTag(const char* name, const char* content, bool* symbology_changed, bool quiet,
                                       int pass);
    // Drops (and logs) what an untrusted page asks beyond its own page.
    bool refused(const char* what, const char* detail) const;
    bool queue_action(int code, const std::u16string& error);

    std::string m_Name;
    std::string m_szFramePath;
    std::string m_pszUrl;
    std::string m_PageSource;
    std::unique_ptr<CBrowserFrame> m_pFirstChildFrame;
    std::unique_ptr<CBrowserFrame> m_pNextNeighborFrame;
    std::vector<KeyHandlerEntry> m_pFirstKeyHandler;  // newest first
    bool m_bAllKeysHandler = false;
    std::string m_pszAllKeysHandler;
    bool m_bTranslateKeys = false;
    bool m_bParsingTag = false;  // the attributes of the focused element's tag are being read
};

// A relative address (a path, or one beginning with '/') against a page's
// URL; its query and fragment are left out.
std::string ResolvePageAddress(const std::string& base_url, const std::string& text);
// The in-page actions an untrusted page may still use: navigation, zoom, beeps.
bool InPageActionAllowedForUntrustedPage(int code);
// The terminal key code as the page sees it when keys are translated; 0
// for a key that has no such code.
DWORD TranslatePageKey(DWORD key);
