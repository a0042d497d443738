// Dialog templates: the .ui text of the resource module, parsed as the
// program parses it before it makes a dialog. A template that parses stays
// within its limits on controls and sizes; one that does not says why.
#include "platform/ui/dialog_template.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool within(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto parsed = ParseDialogTemplate(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!parsed) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (parsed->items.size() > MAX_TEMPLATE_ITEMS) __builtin_trap();
    if (!within(parsed->cx, 0, MAX_TEMPLATE_EXTENT) || !within(parsed->cy, 0, MAX_TEMPLATE_EXTENT)) __builtin_trap();
    for (const DialogItemTemplate& item : parsed->items) {
        if (item.class_name.empty()) __builtin_trap();
        if (!within(item.cx, 0, MAX_TEMPLATE_EXTENT) || !within(item.cy, 0, MAX_TEMPLATE_EXTENT)) __builtin_trap();
    }
    return 0;
}
