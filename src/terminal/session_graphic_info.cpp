/*
 * Holds the display values of one session and tells registered listeners when the screen font or
 * the view origin changes. Listeners sit in a singly linked list that is walked by value when
 * notifying and searched by key when unlinking; the list owns its nodes but not the listeners they
 * point to. The setters store first and notify afterwards, so a listener that reads the record
 * back sees the new values. Margins, frame rectangle and text metrics change without notice.
 */
#include "terminal/session_graphic_info.h"

#include <new>

CCollection::CCollection() = default;

CCollection::~CCollection() {
    Node* node = sentinel_.next;
    while (node) {
        // The link is read before the delete, as the node is gone afterwards. The sentinel is a
        // member and the values belong to others, so neither is deleted.
        Node* next = node->next;
        delete node;
        node = next;
    }
}

bool CCollection::Add(std::int32_t key, void* value) {
    Node* node = new (std::nothrow) Node{key, value, nullptr};
    if (!node) return false;
    // Walking to the tail keeps the nodes in the order they were added, which is also the order of
    // notification.
    Node* last = &sentinel_;
    while (last->next) last = last->next;
    last->next = node;
    return true;
}

void* CCollection::First() const { return sentinel_.next ? sentinel_.next->value : nullptr; }

void* CCollection::NextAfter(const void* value) const {
    for (Node* node = sentinel_.next; node; node = node->next) {
        if (node->value == value) return node->next ? node->next->value : nullptr;
    }
    return nullptr;
}

bool CCollection::Remove(std::int32_t key, void** value) {
    // Starting at the sentinel lets the first node be unlinked like any later one.
    for (Node* previous = &sentinel_; previous->next; previous = previous->next) {
        Node* node = previous->next;
        if (node->key != key) continue;
        previous->next = node->next;
        if (value) *value = node->value;
        delete node;
        return true;
    }
    return false;
}

int CCollection::Count() const {
    int count = 0;
    for (Node* node = sentinel_.next; node; node = node->next) ++count;
    return count;
}

namespace {
std::int32_t listener_key(const CGraphicListener* listener) {
    // On a 64-bit platform 0x100001000 and 0x200001000 both give the key 0x1000.
    return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(listener) & 0xFFFFFFFFu);
}
}  // namespace

CSessionGraphicInfo::CSessionGraphicInfo() = default;

CSessionGraphicInfo::~CSessionGraphicInfo() {
    // Every node goes, the first one until none is left.
    while (void* first = m_Listeners.First()) {
        // Ends the loop if a removal fails; First would otherwise return the same listener for
        // ever.
        if (!RemoveListener(static_cast<CGraphicListener*>(first))) break;
    }
    m_VariablePitchFont.reset();
}

void CSessionGraphicInfo::SetMargins(int left, int top) {
    m_LeftMargin.Set(left);
    m_TopMargin.Set(top);
}

void CSessionGraphicInfo::SetFrameRect(const ScreenRect& rect) { m_FrameRect = rect; }

void CSessionGraphicInfo::SetTextMetrics(const ScreenTextMetrics& metrics) { m_TextMetrics = metrics; }

void CSessionGraphicInfo::SetFont(ScreenFontHandle font) {
    // Setting the same handle again tells no one.
    if (font == m_hScreenFont) return;
    m_hScreenFont = font;
    NotifyListeners(GRAPHIC_EVENT_FONT);
}

void CSessionGraphicInfo::SetViewOrigin(int column, int row) {
    m_ViewColumn.Set(column);
    m_ViewRow.Set(row);
    NotifyListeners(GRAPHIC_EVENT_VIEW_ORIGIN);
}

void CSessionGraphicInfo::MakeVariablePitchFont(const ScreenFontDescription& description) {
    m_FontDescription = description;
    ScreenFontDescription variable = description;
    variable.variable_pitch = true;
    variable.width = 0;
    m_VariablePitchFont = variable;
}

void CSessionGraphicInfo::NotifyListeners(int code) {
    // A listener may remove itself while it is told; the next one is found
    // before the call.
    void* value = m_Listeners.First();
    while (value) {
        void* next = m_Listeners.NextAfter(value);
        static_cast<CGraphicListener*>(value)->OnGraphicEvent(code, 0);
        value = next;
    }
}

bool CSessionGraphicInfo::AddListener(CGraphicListener* listener) {
    if (!listener) return false;
    return m_Listeners.Add(listener_key(listener), listener);
}

bool CSessionGraphicInfo::RemoveListener(CGraphicListener* listener) {
    // Keys are the low 32 bits of the pointer and could repeat; find the node
    // holding this very listener.
    for (void* value = m_Listeners.First(); value; value = m_Listeners.NextAfter(value)) {
        if (value != listener) continue;
        // Remove the first node with the key: when another listener shares
        // it and comes first, take it out and put it back at the end.
        void* removed = nullptr;
        // With A and B sharing a key and B to go, the first pass takes A out and appends it, and
        // the second pass takes B.
        while (m_Listeners.Remove(listener_key(listener), &removed)) {
            if (removed == listener) return true;
            m_Listeners.Add(listener_key(static_cast<CGraphicListener*>(removed)), removed);
        }
        return false;
    }
    return false;
}
