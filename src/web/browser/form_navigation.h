#pragma once
// The page's form elements as the browser host reads them from the
// document (every frame's elements in place of its frame element), and the
// decisions made over them: which are tab stops, the order Tab and
// Shift+Tab visit them in, which element is "the same" after the page
// changed, where a scan goes when the active element is no text field, and
// what the session monitor is shown of a value.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A Tab or Shift+Tab tries at most this many elements.
constexpr int TAB_STEP_LIMIT = 100;
// Tab indexes from here on count as this one.
constexpr int TAB_INDEX_CEILING = 65279;
// A text written into a field holds at most this many characters.
constexpr std::size_t ELEMENT_TEXT_MAX = 4999;

struct FormElement {
    int source_index = -1;
    std::string outer_html;
    std::string tag;   // lower case: "input", "textarea", "select", "a", ...
    std::string type;  // an input's type, lower case
    std::string name;
    std::string value;
    int tab_index = 0;
    bool tab_index_readable = true;
    bool checked = false;
    int parent = -1;        // the parent element's identity (radio groups are siblings)
    std::string frame_path; // the frame whose document holds it ("" the main page)
};

struct TabOrderKey {
    int tab_index = 0;
    int ordinal = 0;
    std::int32_t sort_key = 0;
};
TabOrderKey MakeTabOrderKey(int tab_index, int ordinal);

bool IsSameElement(const FormElement* a, const FormElement* b);
bool IsFirstOfUncheckedRadioGroup(const std::vector<FormElement>& elements, std::size_t radio);
bool IsTabStop(const std::vector<FormElement>& elements, std::size_t index);
bool IsTextField(const FormElement& element);

// The tab stops by sort key (value: index into the elements).
std::map<std::int32_t, std::size_t> TabOrderMap(const std::vector<FormElement>& elements);

// Tab (forward) or Shift+Tab from the active element: each candidate in
// turn is offered to focus(index), which answers whether the focus moved
// onto it. The index focused, or nothing after TAB_STEP_LIMIT tries.
// Without an active element in the order the walk starts before the first
// (after the last for Shift+Tab).
std::optional<std::size_t> MoveFocusInTabOrder(const std::vector<FormElement>& elements, const FormElement* active,
                                               bool forward, const std::function<bool(std::size_t)>& focus);

// The text field a scan goes to when the active element is not one: the
// first after it, else the first before it; the first without one.
std::optional<std::size_t> NextTextField(const std::vector<FormElement>& elements, const FormElement* active);

// A field's new text: appended or replacing, cut to ELEMENT_TEXT_MAX.
std::string ElementTextAfterInsert(const std::string& current, const std::string& text, bool append);

// The value the session monitor is shown: a password field's as asterisks.
std::string MonitorElementValue(const FormElement& element);

// The start tag of an element's outer HTML (through its first '>'); a
// password input's value attribute blanked.
std::string ElementStartTag(const FormElement& element);

// The element of the frame (path) whose start tag matches `tag`: the same
// tag name, and each of its id, name, type, maxlength, alt, rows, columns
// (and value, first) attributes present in `tag` with the same value, any
// case. A value changed since the console saw the tag is found on the
// second search, which leaves values out.
std::optional<std::size_t> FindElementByTag(const std::vector<FormElement>& elements, const std::string& frame_path,
                                            const std::string& tag);
