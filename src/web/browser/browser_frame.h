#pragma once
// One frame of a web page: its name, URL and page source, in a tree under the
// browser's main page (first child, next sibling). The concrete host fills
// the URL and source as documents complete and runs scripts in the frame.
// Owned by its parent; deleting a frame deletes its children and the
// siblings after it.

#include <memory>
#include <string>

class CBrowser;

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
    void SetPageSource(std::string source) { m_PageSource = std::move(source); }
    const std::string& GetPageSource() const { return m_PageSource; }
    void SetName(std::string name) { m_Name = std::move(name); }
    const std::string& GetName() const { return m_Name; }

    // Takes ownership; the new child goes after the existing ones.
    CBrowserFrame* AddChild(std::unique_ptr<CBrowserFrame> child);
    void ClearChildren();
    CBrowserFrame* FirstChild() const { return m_pFirstChildFrame.get(); }
    CBrowserFrame* NextSibling() const { return m_pNextNeighborFrame.get(); }

protected:
    CBrowser* m_pBrowser;

private:
    std::string m_Name;
    std::string m_pszUrl;
    std::string m_PageSource;
    std::unique_ptr<CBrowserFrame> m_pFirstChildFrame;
    std::unique_ptr<CBrowserFrame> m_pNextNeighborFrame;
};
