#pragma once
// Dialog templates: the layout of a dialog and its controls, in pixels.
//
// Templates are stored in the resource module as Qt Designer .ui files of a
// small subset, read here without Qt's form loader: one top-level QDialog
// with absolutely placed child widgets (no layouts), each control's id being
// the number at the end of its object name ("ok_1", "prompt_1160"; a name
// without a number is a control the program never addresses, id -1). The
// widget classes map to the control classes: QLabel Static, QLineEdit Edit
// (QPlainTextEdit a multi-line one),
// QPushButton / QCheckBox / QRadioButton / QGroupBox Button, QListWidget
// ListBox, QComboBox ComboBox, QListView / QListWidget with "LVS_" styles
// SysListView32. Properties read: geometry, text, title, windowTitle,
// visible, enabled, default, checked, echoMode (Password), readOnly,
// editable, and windowStyle (style names joined by "|", e.g. "ES_NUMBER").
// Group boxes may hold controls; their positions become the dialog's.

#include "platform/dynamic_library.h"
#include "platform/ui/ui_types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DialogItemTemplate {
    std::u16string class_name;
    int id = -1;
    DWORD style = 0;  // WS_CHILD | WS_VISIBLE | ... and the class's own style bits
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    std::u16string text;
    bool checked = false;  // buttons
};

struct DialogTemplate {
    UINT id = 0;
    std::u16string title;
    int cx = 0;
    int cy = 0;
    DWORD style = 0;  // added to a top-level dialog's own: WS_THICKFRAME, WS_MAXIMIZEBOX
    std::vector<DialogItemTemplate> items;  // in tab order
};

// Limits on what a template may hold, against a damaged module.
constexpr std::size_t MAX_TEMPLATE_ITEMS = 500;
constexpr int MAX_TEMPLATE_EXTENT = 8192;  // pixels

// Parses the .ui text; nothing (and *error set) for text outside the subset.
std::optional<DialogTemplate> ParseDialogTemplate(std::string_view ui_text, std::string* error);
// Template `id` of the module.
std::optional<DialogTemplate> LoadDialogTemplate(HMODULE module, UINT id);
