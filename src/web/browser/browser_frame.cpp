#include "web/browser/browser_frame.h"

CBrowserFrame::~CBrowserFrame() {
    // Siblings are unlinked one by one so a long sibling list does not
    // recurse once per frame.
    std::unique_ptr<CBrowserFrame> next = std::move(m_pNextNeighborFrame);
    while (next) next = std::move(next->m_pNextNeighborFrame);
}

int CBrowserFrame::CallScript(const std::u16string&, int) { return -1; }

CBrowserFrame* CBrowserFrame::AddChild(std::unique_ptr<CBrowserFrame> child) {
    std::unique_ptr<CBrowserFrame>* slot = &m_pFirstChildFrame;
    while (*slot) slot = &(*slot)->m_pNextNeighborFrame;
    *slot = std::move(child);
    return slot->get();
}

void CBrowserFrame::ClearChildren() { m_pFirstChildFrame.reset(); }
