// A session-monitor console's element request (frame, start tag, value, as
// its message body carries them) matched against the form elements of a
// page (their outer HTML, one a line): both are outside input.
#include "web/browser/form_navigation.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
std::string next_part(const std::string& text, std::size_t* at, char separator) {
    if (*at >= text.size()) return std::string();
    std::size_t end = text.find(separator, *at);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(*at, end - *at);
    *at = end + 1;
    return part;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x40000) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    const std::string frame = next_part(text, &at, '\0');
    const std::string tag = next_part(text, &at, '\0');
    const std::string value = next_part(text, &at, '\0');
    std::vector<FormElement> elements;
    while (at < text.size() && elements.size() < 500) {
        FormElement e;
        e.outer_html = next_part(text, &at, '\n');
        e.tag = e.outer_html.size() > 1 ? "input" : "a";
        e.type = elements.size() % 3 == 0 ? "password" : "text";
        e.value = value;
        e.source_index = int(elements.size());
        elements.push_back(e);
    }
    const auto found = FindElementByTag(elements, frame, tag);
    if (found && *found >= elements.size()) std::abort();
    for (const FormElement& e : elements) {
        const std::string start = ElementStartTag(e);
        if (start.size() > e.outer_html.size()) std::abort();
        // A password field's value never shows, neither in the tag's value nor as the monitor's
        // value (a type attribute of "password" on anything but an input is no password field).
        if (e.tag == "input" && e.type == "password" &&
            MonitorElementValue(e).find_first_not_of('*') != std::string::npos)
            std::abort();
    }
    return 0;
}
