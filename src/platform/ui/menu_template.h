#pragma once
// Menu templates: the text form of a menu in a resource module
// ("menus/<id>.txt") and in the program's own resources. One item a line,
// nested popups indented by two blanks more than their popup line:
//
//   popup &Term
//     item 40007 &Connect
//     separator
//     popup C&onfigure
//       item 40135 grey &Host Profiles...
//
// "item <id> [grey] [check] <text>", "separator", "popup [grey] <text>";
// blank lines and lines starting with # are skipped. Texts are UTF-8 and keep
// their "&" mnemonics. A module is outside input: a template that breaks
// these rules, or passes the limits below, is refused whole.
//
// Plain code (no Qt): the menu layer builds menus from the parsed tree.

#include "platform/ui/ui_types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Deeper than any menu the program shows (three levels), with room to spare.
constexpr int MENU_TEMPLATE_MAX_DEPTH = 8;
// Items of one template in all (the largest menu has about 40).
constexpr int MENU_TEMPLATE_MAX_ITEMS = 1000;
// Characters of one item's text (a menu line wider than this is unusable).
constexpr std::size_t MENU_TEMPLATE_MAX_TEXT = 255;

struct MenuTemplateItem {
    enum Kind { COMMAND, SEPARATOR, POPUP } kind = COMMAND;
    UINT id = 0;
    bool grey = false;
    bool check = false;
    std::u16string text;
    std::vector<MenuTemplateItem> children;  // a popup's items
};

// The top-level items; nothing when the text is not a valid template (the
// reason, with its line number, in `error`).
std::optional<std::vector<MenuTemplateItem>> ParseMenuTemplate(std::string_view text, std::string* error = nullptr);
