// Menu templates of a resource module: parsed from their bytes; a template
// that parses stays within its limits on items and depth.
#include "platform/ui/menu_template.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

int count(const std::vector<MenuTemplateItem>& items, int depth) {
    if (depth > MENU_TEMPLATE_MAX_DEPTH) std::abort();
    int n = 0;
    for (const MenuTemplateItem& item : items) {
        if (item.text.size() > MENU_TEMPLATE_MAX_TEXT) std::abort();
        if (item.kind == MenuTemplateItem::COMMAND && (item.id == 0 || item.id > 0xFFFF)) std::abort();
        n += 1 + count(item.children, depth + 1);
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto items = ParseMenuTemplate(std::string_view(reinterpret_cast<const char*>(data), size));
    if (items && count(*items, 1) > MENU_TEMPLATE_MAX_ITEMS) std::abort();
    return 0;
}
