#pragma once
// How one session is displayed: margins, frame rectangle, text metrics, the
// screen font and the view origin, kept up to date by the screen object while
// the session is shown; registered listeners hear of font and view changes.
// Each emulator object owns one. Core code: no Qt.

#include "terminal/screen_font_metrics.h"
#include "terminal/screen_types.h"

#include <optional>

// A value with a "set" flag, as the record's properties keep them.
template <typename T>
struct GraphicProperty {
    T value{};
    bool valid = false;
    void Set(T v) {
        value = v;
        valid = true;
    }
};

// A font of the user's, by description; the record keeps 20 empty ones.
struct CUserFont {
    std::optional<ScreenFontDescription> description;
};

// Listener of a session graphic info: OnGraphicEvent(code, 0) with code 0 when
// the screen font changed, 2 when the view origin changed.
class CGraphicListener {
public:
    virtual ~CGraphicListener() = default;
    virtual void OnGraphicEvent(int code, std::intptr_t argument) = 0;
};

constexpr int GRAPHIC_EVENT_FONT = 0;
constexpr int GRAPHIC_EVENT_VIEW_ORIGIN = 2;

// A small keyed list: a sentinel node (key -1) and nodes allocated one by one.
class CCollection {
public:
    CCollection();
    virtual ~CCollection();
    CCollection(const CCollection&) = delete;
    CCollection& operator=(const CCollection&) = delete;

    // Appends a node; false when no node could be allocated.
    bool Add(std::int32_t key, void* value);
    void* First() const;
    // The value after the first node holding value; null when value is last
    // or absent.
    void* NextAfter(const void* value) const;
    // Unlinks and frees the first node with the key; its value through *value.
    bool Remove(std::int32_t key, void** value);
    int Count() const;

private:
    struct Node {
        std::int32_t key;
        void* value;
        Node* next;
    };
    Node sentinel_{-1, nullptr, nullptr};
};

class CSessionGraphicInfo {
public:
    CSessionGraphicInfo();
    virtual ~CSessionGraphicInfo();
    CSessionGraphicInfo(const CSessionGraphicInfo&) = delete;
    CSessionGraphicInfo& operator=(const CSessionGraphicInfo&) = delete;

    void SetMargins(int left, int top);
    void SetFrameRect(const ScreenRect& rect);
    void SetTextMetrics(const ScreenTextMetrics& metrics);
    void SetFont(ScreenFontHandle font);
    void SetViewOrigin(int column, int row);
    void MakeVariablePitchFont(const ScreenFontDescription& description);
    void NotifyListeners(int code);

    // A listener's node holds the listener as key and as value. The key is
    // the pointer's low 32 bits, so Remove takes the listener, not a key.
    bool AddListener(CGraphicListener* listener);
    bool RemoveListener(CGraphicListener* listener);

    GraphicProperty<int> m_LeftMargin;
    GraphicProperty<int> m_TopMargin;
    GraphicProperty<int> m_ViewColumn;
    GraphicProperty<int> m_ViewRow;
    GraphicProperty<bool> m_VerticalScrollActive;
    GraphicProperty<bool> m_HorizontalScrollActive;
    ScreenRect m_FrameRect;
    ScreenTextMetrics m_TextMetrics;
    ScreenFontDescription m_FontDescription;
    ScreenFontHandle m_hScreenFont = 0;
    // The variable-pitch variant of the screen font (owned).
    std::optional<ScreenFontDescription> m_VariablePitchFont;
    CUserFont m_UserFonts[20];
    CCollection m_Listeners;
};
