// Reading dialog templates from the .ui subset described in
// dialog_template.h. Anything outside the subset is refused with a reason,
// so a mistake in a template shows when the module is checked, not as a
// missing control at run time.
#include "platform/ui/dialog_template.h"

#include "platform/ui/tree_view.h"

#include "platform/ui/controls.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/window.h"

#include <QRect>
#include <QString>
#include <QXmlStreamReader>

#include <map>

namespace {

// One property's value. The tag inside the property decides which field is filled: `rect` for a
// rect, `flag` for a bool, `text` for the others, numbers included. The other fields keep their
// defaults, so a reader has to pick the field that suits the property.
struct Value {
    QString text;
    QRect rect;
    bool flag = false;
};

// A widget as read, before any mapping to controls. The parser builds the whole tree first;
// add_items then flattens it. A property missing from the map differs from one set to false, and
// add_items relies on that for its defaults. A repeated property keeps its last value.
struct Node {
    QString class_name;
    QString name;
    std::map<QString, Value> properties;
    std::vector<Node> children;
};

// The id of controls the program never addresses.
constexpr int IDC_STATIC_ID = -1;

// Deeper nesting than this is refused (templates are flat in practice).
constexpr int MAX_NESTING = 16;

// Each read function starts with the reader on its element's start tag and, on success, has
// consumed the element up to its end tag. A false result is passed up through all callers, which
// stops the reading.
struct Parser {
    QXmlStreamReader xml;
    QString error;

    bool fail(const QString& reason) {
        // The first reason is kept, with the line where it arose, so a later failure can't hide
        // the cause. Returning false lets callers write "return fail(...)".
        if (error.isEmpty())
            error = QString("line %1: %2").arg(xml.lineNumber()).arg(reason);
        return false;
    }

    // Skips the current element with everything inside it.
    void skip() { xml.skipCurrentElement(); }

    bool read_rect(QRect* rect) {
        int x = 0, y = 0, w = 0, h = 0;
        while (xml.readNextStartElement()) {
            const QString tag = xml.name().toString();
            bool ok = false;
            // The number is read before the tag is looked at, so a child with an unknown tag must
            // hold a valid number too.
            const int v = xml.readElementText().trimmed().toInt(&ok);
            if (!ok || v < -MAX_TEMPLATE_EXTENT || v > MAX_TEMPLATE_EXTENT) return fail("bad number in rect");
            if (tag == "x") x = v;
            else if (tag == "y") y = v;
            else if (tag == "width") w = v;
            else if (tag == "height") h = v;
        }
        // Positions may be negative, sizes may not.
        if (w < 0 || h < 0) return fail("negative size");
        *rect = QRect(x, y, w, h);
        return true;
    }

    bool read_property(Node& node) {
        const QString name = xml.attributes().value("name").toString();
        Value value;
        // Stays false when the property holds only tags that aren't read, such as a font. No entry
        // is stored then, and the property counts as absent.
        bool have = false;
        while (xml.readNextStartElement()) {
            const QString tag = xml.name().toString();
            if (tag == "rect") {
                if (!read_rect(&value.rect)) return false;
            } else if (tag == "string" || tag == "enum" || tag == "number" || tag == "set" || tag == "cstring") {
                value.text = xml.readElementText();
            } else if (tag == "bool") {
                value.flag = xml.readElementText().trimmed() == "true";
            } else {
                skip();
                continue;
            }
            have = true;
        }
        if (have) node.properties[name] = value;
        return true;
    }

    bool read_widget(Node& node, int depth) {
        // The top-level widget has depth 0, so 16 levels below it are accepted and the 17th is
        // refused. This also bounds the recursion in add_items.
        if (depth > MAX_NESTING) return fail("widgets nested too deep");
        node.class_name = xml.attributes().value("class").toString();
        node.name = xml.attributes().value("name").toString();
        while (xml.readNextStartElement()) {
            const QString tag = xml.name().toString();
            if (tag == "property") {
                if (!read_property(node)) return false;
            } else if (tag == "widget") {
                // The child is filled in place. The reference stays valid because the recursion
                // adds to the child's own list, not to this one.
                node.children.emplace_back();
                if (!read_widget(node.children.back(), depth + 1)) return false;
            } else if (tag == "layout") {
                // Skipping a layout like other unknown elements would silently lose the widgets
                // inside it.
                return fail("layouts are not supported: place controls with a geometry");
            } else {
                skip();
            }
        }
        return true;
    }
};

// "prompt_1160" gives 1160: the digits start at 7 and an underscore stands before them. "label2"
// gives -1 for want of the underscore, while a name of digits alone is accepted.
int id_from_name(const QString& name) {
    qsizetype start = name.size();
    while (start > 0 && name[start - 1].isDigit()) --start;
    if (start == name.size() || (start > 0 && name[start - 1] != u'_')) return IDC_STATIC_ID;
    bool ok = false;
    const int id = name.mid(start).toInt(&ok);
    // toInt fails on numbers too large for an int, and ids above 0xFFFF are refused, so "ok_70000"
    // gives -1.
    return ok && id <= 0xFFFF ? id : IDC_STATIC_ID;
}

struct StyleName {
    const char* name;
    DWORD value;
};

// A style has to be listed here to be usable: one unknown name refuses the whole template. Names
// starting with "LVS_" also turn a QListWidget into a list view.
constexpr StyleName STYLE_NAMES[] = {
    {"WS_TABSTOP", WS_TABSTOP},       {"WS_GROUP", WS_GROUP},
    {"WS_DISABLED", WS_DISABLED},     {"ES_MULTILINE", ES_MULTILINE},
    {"ES_UPPERCASE", ES_UPPERCASE},   {"ES_LOWERCASE", ES_LOWERCASE},
    {"ES_PASSWORD", ES_PASSWORD},     {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
    {"ES_READONLY", ES_READONLY},     {"ES_NUMBER", ES_NUMBER},
    {"SS_CENTER", SS_CENTER},         {"SS_RIGHT", SS_RIGHT},
    {"SS_ICON", SS_ICON},             {"SS_BITMAP", SS_BITMAP},
    {"LBS_NOTIFY", LBS_NOTIFY},
    {"LBS_SORT", LBS_SORT},           {"CBS_SORT", CBS_SORT},
    {"LBS_MULTIPLESEL", LBS_MULTIPLESEL},
    {"LVS_ICON", LVS_ICON},           {"LVS_REPORT", LVS_REPORT},
    {"LVS_SMALLICON", LVS_SMALLICON}, {"LVS_LIST", LVS_LIST},
    {"LVS_SINGLESEL", LVS_SINGLESEL}, {"LVS_SHOWSELALWAYS", LVS_SHOWSELALWAYS},
    {"LVS_AUTOARRANGE", LVS_AUTOARRANGE},
    {"WS_HSCROLL", WS_HSCROLL},       {"WS_VSCROLL", WS_VSCROLL},
    // Top-level dialogs only: a sizing frame and a maximize box.
    {"WS_THICKFRAME", WS_THICKFRAME}, {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
};

// Adds to the bits already in `*style`. On failure the styles before the unknown name have been
// added, so the caller must discard the result. `*list_view` is set but not cleared here, so it
// must start as false.
bool parse_styles(const QString& text, DWORD* style, bool* list_view, QString* error) {
    for (const QString& part : text.split(u'|', Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        bool found = false;
        for (const StyleName& s : STYLE_NAMES) {
            if (name == QLatin1String(s.name)) {
                *style |= s.value;
                found = true;
                if (name.startsWith("LVS_")) *list_view = true;
                break;
            }
        }
        if (!found) {
            *error = "unknown style " + name;
            return false;
        }
    }
    return true;
}

// QString already holds UTF-16, so the code units are copied as they are, with an explicit length.
std::u16string to_u16(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }

// Appends the controls below `parent` in document order, which becomes the tab order. `dx` and
// `dy` are the parent's position in the dialog, added to each child's own.
bool add_items(const Node& parent, int dx, int dy, DialogTemplate& out, QString* error) {
    for (const Node& node : parent.children) {
        // Checked before each widget at every level: with 500 items present, one more widget
        // fails, even a plain QWidget that would add no item itself.
        if (out.items.size() >= MAX_TEMPLATE_ITEMS) {
            *error = "too many controls";
            return false;
        }
        const auto prop = [&](const char* name) -> const Value* {
            auto it = node.properties.find(QLatin1String(name));
            return it == node.properties.end() ? nullptr : &it->second;
        };
        const QRect geometry = prop("geometry") ? prop("geometry")->rect : QRect();
        DialogItemTemplate item;
        item.id = id_from_name(node.name);
        // A button at (5, 8) in a group box at (10, 20) gets (15, 28). Without a geometry the
        // control has no size and lies at its parent's origin.
        item.x = geometry.x() + dx;
        item.y = geometry.y() + dy;
        item.cx = geometry.width();
        item.cy = geometry.height();
        item.style = WS_CHILD;
        // Controls are visible and enabled unless the template says otherwise, so an absent
        // property must not be read as false.
        if (!prop("visible") || prop("visible")->flag) item.style |= WS_VISIBLE;
        if (prop("enabled") && !prop("enabled")->flag) item.style |= WS_DISABLED;
        if (const Value* v = prop("text")) item.text = to_u16(v->text);
        bool list_view = false;
        // Read before the class is mapped, because an "LVS_" style decides which control a
        // QListWidget becomes.
        if (const Value* v = prop("windowStyle")) {
            if (!parse_styles(v->text, &item.style, &list_view, error)) return false;
        }
        const QString& c = node.class_name;
        // A plain QWidget only groups: it adds no item, and only its position is handed on to its
        // children.
        if (c == "QWidget") {
            if (!add_items(node, item.x, item.y, out, error)) return false;
            continue;
        }
        if (c == "QLabel") {
            item.class_name = WC_STATIC;
        } else if (c == "QLineEdit") {
            item.class_name = WC_EDIT;
            item.style |= WS_TABSTOP | ES_AUTOHSCROLL;
            // Matches the end of the value, so both "Password" and "QLineEdit::Password" work.
            if (const Value* v = prop("echoMode"); v && v->text.endsWith("Password")) item.style |= ES_PASSWORD;
            if (const Value* v = prop("readOnly"); v && v->flag) item.style |= ES_READONLY;
        } else if (c == "QPlainTextEdit") {
            item.class_name = WC_EDIT;
            item.style |= WS_TABSTOP | ES_MULTILINE;
            if (const Value* v = prop("readOnly"); v && v->flag) item.style |= ES_READONLY;
        } else if (c == "QPushButton") {
            item.class_name = WC_BUTTON;
            item.style |= WS_TABSTOP | ((prop("default") && prop("default")->flag) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        } else if (c == "QCheckBox" || c == "QRadioButton") {
            item.class_name = WC_BUTTON;
            item.style |= WS_TABSTOP | (c == "QCheckBox" ? BS_AUTOCHECKBOX : BS_AUTORADIOBUTTON);
            item.checked = prop("checked") && prop("checked")->flag;
        } else if (c == "QGroupBox") {
            item.class_name = WC_BUTTON;
            item.style |= BS_GROUPBOX;
            if (const Value* v = prop("title")) item.text = to_u16(v->text);
        } else if (c == "QListWidget" && !list_view) {
            item.class_name = WC_LISTBOX;
            item.style |= WS_TABSTOP | LBS_NOTIFY;
        } else if (c == "QListWidget" || c == "QListView") {
            // A QListWidget comes here only with an "LVS_" style; a QListView needs none.
            item.class_name = WC_LISTVIEW;
            item.style |= WS_TABSTOP;
        } else if (c == "QTreeWidget" || c == "QTreeView") {
            item.class_name = WC_TREEVIEW;
            item.style |= WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS;
            // Labels can be edited only if the property is present and doesn't name
            // NoEditTriggers.
            if (const Value* v = prop("editTriggers"); v && !v->text.contains("NoEditTriggers")) item.style |= TVS_EDITLABELS;
        } else if (c == "QComboBox") {
            item.class_name = WC_COMBOBOX;
            item.style |= WS_TABSTOP | ((prop("editable") && prop("editable")->flag) ? CBS_DROPDOWN : CBS_DROPDOWNLIST);
        } else {
            *error = "unsupported widget class " + c;
            return false;
        }
        out.items.push_back(std::move(item));
        // The box goes into the list before its children. `item` has been moved from, so the
        // position is read from the stored copy; it is passed by value, as the recursion may
        // reallocate the list.
        if (c == "QGroupBox" && !add_items(node, out.items.back().x, out.items.back().y, out, error)) return false;
    }
    return true;
}

}  // namespace

// Works in two stages: the XML is read into a tree of nodes, then the tree is turned into the
// template. Each check runs only while no error is recorded, so the first reason is the one
// reported. `error` may be null.
std::optional<DialogTemplate> ParseDialogTemplate(std::string_view ui_text, std::string* error) {
    Parser p;
    p.xml.addData(QByteArray(ui_text.data(), static_cast<qsizetype>(ui_text.size())));
    Node root;
    bool have_root = false;
    if (p.xml.readNextStartElement() && p.xml.name() == QLatin1String("ui")) {
        while (p.xml.readNextStartElement()) {
            // Only the first top-level widget is read; other elements beside it are skipped.
            if (p.xml.name() == QLatin1String("widget") && !have_root) {
                if (!p.read_widget(root, 0)) break;
                have_root = true;
            } else {
                p.skip();
            }
        }
    } else {
        p.fail("not a .ui file");
    }
    // Broken or truncated XML ends the reading loops just as a normal end tag does, so only this
    // check tells them apart. It comes before the missing-widget check to report the real cause.
    if (p.error.isEmpty() && p.xml.hasError()) p.fail(p.xml.errorString());
    if (p.error.isEmpty() && !have_root) p.fail("no dialog widget");
    if (p.error.isEmpty() && root.class_name != "QDialog" && root.class_name != "QWidget")
        p.fail("the top-level widget must be a QDialog");
    DialogTemplate out;
    if (p.error.isEmpty()) {
        auto title = root.properties.find("windowTitle");
        if (title != root.properties.end()) out.title = to_u16(title->second.text);
        auto geometry = root.properties.find("geometry");
        if (geometry != root.properties.end()) {
            // Only the size is taken. The children's positions are relative to the dialog, so its
            // own position plays no part.
            out.cx = geometry->second.rect.width();
            out.cy = geometry->second.rect.height();
        }
        QString item_error;
        auto style = root.properties.find("windowStyle");
        bool list_view = false;
        if (style != root.properties.end() && !parse_styles(style->second.text, &out.style, &list_view, &item_error))
            p.error = item_error;
        else if (!add_items(root, 0, 0, out, &item_error))
            p.error = item_error;
    }
    if (!p.error.isEmpty()) {
        if (error) *error = p.error.toStdString();
        // A partly filled template is dropped here; callers get a complete one or nothing.
        return std::nullopt;
    }
    return out;
}

std::optional<DialogTemplate> LoadDialogTemplate(HMODULE module, UINT id) {
    const auto text = LoadModuleTemplateText(module, id);
    if (!text) return std::nullopt;
    // The reason is not asked for, so a missing template and a refused one look the same to the
    // caller.
    auto parsed = ParseDialogTemplate(*text, nullptr);
    // The text doesn't carry the template's id, so it is set here; a template from
    // ParseDialogTemplate alone keeps 0.
    if (parsed) parsed->id = id;
    return parsed;
}
