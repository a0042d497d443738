// The Script Editor's settings pages (general, parameters, variables, host
// profiles), the key and scan-type value pages of the Action Editor, the
// variable and parameter dialogs, the list and combo fillers, the resizable
// sheet frame and saving a script as text. Pages keep their inputs in
// window properties and free them when destroyed.
#include "script_editor/ui/script_editor_ui_internal.h"

#include "foundation/host_profile.h"
#include "foundation/ui/dialog_helpers.h"
#include "foundation/ui/host_profile_selection.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/resource_module.h"
#include "script/script_action_table.h"
#include "script/script_engine.h"
#include "script/script_key_names.h"
#include "script/script_store.h"
#include "script_editor/script_editor_entries.h"
#include "script_editor/script_text_writer.h"
#include "session/host_link_record.h"
#include "session/scan_symbology.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace script_editor_ui {

namespace ids = script_ids;

std::uint32_t Last_key_emulation = 20;

int box(HWND owner, const std::u16string& text, const char16_t* caption, UINT type) {
    return MessageBox(owner, text.c_str(), caption, type);
}

// The second button is made the default, so pressing Enter without reading the question answers
// No. The result is true for IDYES alone.
bool ask_no_default(HWND owner, const std::u16string& text, const char16_t* caption) {
    return box(owner, text, caption, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

std::u16string wide(const char* utf8) { return utf8 ? Utf8ToUtf16(utf8) : std::u16string(); }
std::u16string dialog_text(HWND dialog, int id) { return GetDlgItemText(dialog, id); }
WORD command_id(WPARAM wparam) { return LowWord(static_cast<DWORD>(wparam)); }
WORD command_code(WPARAM wparam) { return HighWord(static_cast<DWORD>(wparam)); }
// For WM_NOTIFY, lparam points at the NMHDR that begins every notification structure. A null
// lparam gives 0.
UINT notify_code(LPARAM lparam) { return lparam ? reinterpret_cast<const NMHDR*>(lparam)->code : 0; }

// The property holds only the pointer. The window does not own what it points at, so whoever sets
// a property must also remove it and see that the data outlives its use.
void set_prop(HWND window, const char16_t* name, const void* value) { SetProp(window, name, const_cast<void*>(value)); }
void set_number(HWND window, const char16_t* name, std::intptr_t value) {
    SetProp(window, name, reinterpret_cast<void*>(value));
}
// A missing property reads as 0, the same as a stored 0. That is why the layout code below keeps
// separate flags, SheetSized and LayoutKnown, and does not test a measurement for zero.
std::intptr_t get_number(HWND window, const char16_t* name) {
    return reinterpret_cast<std::intptr_t>(GetProp(window, name));
}

// PSP_PREMATURE has the page window created along with the sheet and not at its first showing, so
// a page the user has not opened yet can already receive messages.
PROPSHEETPAGE make_page(UINT template_id, DLGPROC proc, LPARAM param, const std::u16string& title) {
    PROPSHEETPAGE page;
    page.flags = PSP_PREMATURE;
    page.module = GetResourceModule();
    page.template_id = template_id;
    page.proc = proc;
    page.lParam = param;
    page.title = title;
    return page;
}

// Ownership of `param` passes to this function when `free_param` is given: after a failure it has
// already been released and the caller must not touch it. On success the page keeps it. Without
// `free_param`, a failed call leaves `param` with the caller.
bool add_sheet_page(HWND sheet, UINT template_id, DLGPROC proc, LPARAM param, const std::u16string& title,
                    void (*free_param)(LPARAM)) {
    const HPROPSHEETPAGE handle = CreatePropertySheetPage(make_page(template_id, proc, param, title));
    if (!handle || !SendMessage(sheet, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(handle))) {
        // A page handle belongs to the sheet only once PSM_ADDPAGE has succeeded, so after a
        // refusal it has to be destroyed here.
        if (handle) DestroyPropertySheetPage(handle);
        if (free_param) free_param(param);
        return false;
    }
    // The sheet took its size from the pages it had before, so it must measure again in case the
    // new page is larger.
    SendMessage(sheet, PSM_RECALCPAGESIZES, 0, 0);
    return true;
}

// ---- List boxes through the renderer's sink.

namespace {

// Lets the line renderers write into a list box without knowing about windows. It keeps its own
// copy of each line so a renderer can read back what it has written. The copy starts empty, so the
// fillers clear the list box before making a sink; otherwise line numbers here and rows there
// would differ.
class ListBoxSink : public ScriptListSink {
public:
    explicit ListBoxSink(HWND list) : list_(list) {}
    int Add_line(const std::u16string& line, const ScriptListItem& item) override {
        const LRESULT at = SendMessage(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        if (at == LB_ERR) return -1;
        // Each row carries the address of its record, and the Get_listed functions rely on this to
        // get from a row back to the record. The list box does not own the record, so a list must
        // be refilled after one of its records is deleted.
        SendMessage(list_, LB_SETITEMDATA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(item.record));
        lines_.push_back(line);
        return static_cast<int>(at);
    }
    int Line_count() const override { return static_cast<int>(lines_.size()); }
    const std::u16string& Line(int index) const override { return lines_[static_cast<std::size_t>(index)]; }
    // The list's font is about seven pixels a character; the extent only
    // decides how far the list scrolls sideways.
    int Text_width(const std::u16string& text) const override { return static_cast<int>(text.size()) * 7; }
    int Average_character_width() const override { return 7; }
    void Set_horizontal_extent(int) override {}

private:
    HWND list_;
    std::vector<std::u16string> lines_;
};

// Selects the first row that carries `record`; when an action fills several rows, that is its top
// one. With a null or unlisted record the selection stays as it was, which after a refill means
// none. LB_SETCURSEL works on single-selection lists only.
void select_line_of(HWND list, const void* record) {
    const LRESULT count = SendMessage(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        if (record && reinterpret_cast<const void*>(SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0)) ==
                          record) {
            SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return;
        }
}

// Reads the first four bytes of a record whose type is not yet known, so each record type put into
// a row must begin with its 32-bit kind, and the record must still exist. A null record gives 0.
std::uint32_t record_kind(const void* record) {
    std::uint32_t kind = 0;
    if (record) std::memcpy(&kind, record, sizeof kind);
    return kind;
}

// Compares addresses only and never reads through `record`. `before` trails one step behind, so
// `previous` gets the node to relink when the found one is taken out, or null when it is the head.
// If nothing is found `previous` is not written, which is why the callers clear it first.
template <typename T>
T* find_in_list(T* head, const void* record, T** previous) {
    T* before = nullptr;
    for (T* r = head; r; before = r, r = r->next)
        if (r == record) {
            if (previous) *previous = before;
            return r;
        }
    return nullptr;
}

}  // namespace

int selected_line(HWND list) { return static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0)); }

// With `value_type` 0 the combo offers the actions as statements. Otherwise it offers those that
// can supply a value, and bit 0x40 must be set to allow actions at all; without it the combo is
// left untouched and 0 is returned. The return value counts the entries added.
int Fill_action_combo(HWND combo, std::uint32_t value_type, const ScriptRecord*, bool ends_script_only,
                      bool allow_waiting) {
    if (!combo) return 0;
    if (value_type != 0 && !(value_type & 0x40)) return 0;
    SendMessage(combo, CB_RESETCONTENT, 0, 0);
    int count = 0;
    for (std::uint32_t type = 0; type < static_cast<std::uint32_t>(SCRIPT_ACTION_TYPES); ++type) {
        const std::uint32_t result = Script_action_result_type(type);
        if (value_type != 0) {
            // The low four bits name the value types. For example, 0x42 keeps an action whose
            // result has bit 2 set, while a result of 1 gives 1 & 0x42 = 0 and is skipped.
            if (!(result & value_type & 0x0F)) continue;
            const char* name = Script_action_names[type].name;
            // The three assignment actions are held back only when a value is being chosen. With
            // `value_type` 0 they are still listed.
            if (!std::strcmp(name, "Boolean_Set") || !std::strcmp(name, "String_Set") ||
                !std::strcmp(name, "Number_Set"))
                continue;
        }
        if (ends_script_only && !Script_action_help[type].ends_script) continue;
        if (!allow_waiting && Script_action_help[type].waits) continue;
        const std::u16string name = wide(Script_action_names[type].name);
        const LRESULT at = SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        if (at == CB_ERR) continue;
        // The type has to travel with the entry because skipped actions make the position in the
        // combo differ from the type. It is stored with 0x60000 added, so action 5 becomes 0x60005
        // and a reader must strip the upper part.
        SendMessage(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(type | 0x60000));
        ++count;
    }
    SendMessage(combo, CB_SETCURSEL, 0, 0);
    return count;
}

// Bit 0x20 of a nonzero `value_type` must be set to allow variables. With `append` the entries
// already present stay, but the count returned covers only the new ones, and the selection still
// goes to the first entry of the whole combo.
int Fill_variable_combo(bool* has_parameters, const ScriptRecord* script, HWND combo, std::uint32_t value_type,
                        bool append, bool include_parameters) {
    if (has_parameters) *has_parameters = false;
    if (!combo || !script) return 0;
    if (value_type != 0 && !(value_type & 0x20)) return 0;
    if (!append) SendMessage(combo, CB_RESETCONTENT, 0, 0);
    // Turns the type bits into a list number, the lowest set bit winning: 0x21 gives 1 (string),
    // 0x22 gives 2 (number) and 0x24 gives 3 (boolean). Bit 4 maps to 3, so the bits cannot be
    // used as the kind directly.
    const std::uint32_t kind = (value_type & 1) ? 1 : (value_type & 2) ? 2 : (value_type & 4) ? 3 : 0;
    int count = 0;
    for (ScriptVariable* v = Script_variable_list(script, kind); v; v = v->next) {
        if (v->parameter) {
            // Set even when parameters are being left out, so the caller can tell a script without
            // parameters from one whose parameters were not listed.
            if (has_parameters) *has_parameters = true;
            if (!include_parameters) continue;
        }
        const std::u16string name = wide(v->name);
        const LRESULT at = SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        if (at == CB_ERR) continue;
        SendMessage(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(v));
        ++count;
    }
    SendMessage(combo, CB_SETCURSEL, 0, 0);
    return count;
}

// Rebuilds the whole list, since one changed action can alter the indentation and numbers of those
// after it. A null script leaves the list empty.
void Fill_action_list(const ScriptRecord* script, HWND list, bool expanded, const ScriptAction* select,
                      const ScriptAction*) {
    if (!list) return;
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    ListBoxSink sink(list);
    ScriptIndenter indenter;
    int number = 1;
    for (const ScriptAction* a = script ? script->actions : nullptr; a; a = a->next, ++number) {
        // The indenter carries the nesting from one action to the next, so it must see each action
        // once, in script order, from the first.
        const int indentation = indenter.Next(a);
        // The number counts actions and not rows. In an expanded list the two drift apart, so the
        // label cannot be used as a list index. Sixteen characters hold any 32-bit number.
        char label[16];
        std::snprintf(label, sizeof label, "%d", number);
        Render_action_line(a, wide(label), indentation, expanded, &sink, nullptr, 0);
    }
    Script_list_set_extent(&sink);
    select_line_of(list, select);
}

void Fill_variable_list(const ScriptRecord* script, HWND list, std::uint32_t kind, const ScriptVariable* select,
                        const ScriptVariable*) {
    if (!list) return;
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    ListBoxSink sink(list);
    // Variables that stand for parameters are passed over here; the parameters have their own
    // list, built by Fill_parameter_list.
    for (const ScriptVariable* v = Script_variable_list(script, kind); v; v = v->next)
        if (!v->parameter) Render_variable_line(v, u"", 0, &sink, nullptr, 0, true);
    Script_list_set_extent(&sink);
    select_line_of(list, select);
}

void Fill_parameter_list(const ScriptRecord* script, HWND list, const ScriptParameter* select,
                         const ScriptParameter*) {
    if (!list) return;
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    ListBoxSink sink(list);
    int number = 1;
    for (const ScriptParameter* p = script ? script->parameters : nullptr; p; p = p->next)
        Render_parameter_line(p, number++, &sink);
    Script_list_set_extent(&sink);
    select_line_of(list, select);
}

void Fill_argument_list(const ScriptArgument* head, HWND list, const ScriptArgument* select, const ScriptArgument*) {
    if (!list) return;
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    ListBoxSink sink(list);
    for (const ScriptArgument* g = head; g; g = g->next)
        Render_optional_argument_line(g, u"", 0, false, &sink, nullptr, 0);
    Script_list_set_extent(&sink);
    select_line_of(list, select);
}

// Fills a multiple-selection list, so the row to select is remembered while rendering and set with
// LB_SETSEL, where the other fillers use select_line_of. A null `select` matches no script and
// nothing is selected.
void Fill_script_list(HWND list, const ScriptRecord* select, const ScriptRecord*) {
    if (!list) return;
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    ListBoxSink sink(list);
    int at = -1;
    for (const ScriptRecord* s = Script_store().script_list; s; s = s->next) {
        const int line = Render_script_line(0, u"", s, &sink);
        if (s == select) at = line;
    }
    Script_list_set_extent(&sink);
    if (at >= 0) SendMessage(list, LB_SETSEL, TRUE, at);
}

// The row's kind is checked first, then the address is looked up in the store's list, so the
// result is a script that is still linked there. A negative index, such as selected_line gives
// when nothing is selected, returns null.
ScriptRecord* Get_listed_script(HWND list, int index, ScriptRecord** previous) {
    if (previous) *previous = nullptr;
    if (!list || index < 0) return nullptr;
    const void* record =
        reinterpret_cast<const void*>(SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(index), 0));
    if (record_kind(record) != SCRIPT_KIND_SCRIPT) return nullptr;
    return find_in_list(Script_store().script_list, record, previous);
}

// Searches upwards from the row until it meets an action of this script. If an action stands on
// row 4 and its arguments on rows 5 and 6, index 6 tries 6, 5 and then 4, and returns that action.
// `previous` is the action before it in the script, not the row above.
ScriptAction* Get_listed_action(HWND list, int index, const ScriptRecord* script, ScriptAction** previous) {
    if (previous) *previous = nullptr;
    if (!list || !script || index < 0) return nullptr;
    // A continuation line of an expanded action belongs to the action above it.
    for (int i = index; i >= 0; --i) {
        const void* record =
            reinterpret_cast<const void*>(SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0));
        if (record_kind(record) != SCRIPT_KIND_ACTION) continue;
        if (ScriptAction* a = find_in_list(script->actions, record, previous)) return a;
    }
    return nullptr;
}

// `kind` serves both as the tag the row must carry and as the choice of list to search, so a row
// of another variable type gives null.
ScriptVariable* Get_listed_variable(HWND list, int index, const ScriptRecord* script, std::uint32_t kind,
                                    ScriptVariable** previous) {
    if (previous) *previous = nullptr;
    if (!list || index < 0) return nullptr;
    const void* record =
        reinterpret_cast<const void*>(SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(index), 0));
    if (record_kind(record) != kind) return nullptr;
    return find_in_list(Script_variable_list(script, kind), record, previous);
}

ScriptParameter* Get_listed_parameter(HWND list, int index, const ScriptRecord* script, ScriptParameter** previous) {
    if (previous) *previous = nullptr;
    if (!list || !script || index < 0) return nullptr;
    const void* record =
        reinterpret_cast<const void*>(SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(index), 0));
    if (record_kind(record) != SCRIPT_KIND_PARAMETER) return nullptr;
    return find_in_list(script->parameters, record, previous);
}

ScriptArgument* Get_listed_argument(HWND list, int index, ScriptArgument* head, ScriptArgument** previous) {
    if (previous) *previous = nullptr;
    if (!list || index < 0) return nullptr;
    const void* record =
        reinterpret_cast<const void*>(SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(index), 0));
    if (record_kind(record) != SCRIPT_KIND_ARGUMENT) return nullptr;
    return find_in_list(head, record, previous);
}

// `y` is the new top in the dialog's client coordinates, while `x_offset` is added to the present
// left edge; the size is kept. GetWindowRect reports screen coordinates, hence the conversion
// before moving. A control the dialog lacks is ignored.
void Move_dialog_item(HWND dialog, int item, int y, int x_offset) {
    const HWND control = GetDlgItem(dialog, item);
    if (!control) return;
    RECT r{};
    GetWindowRect(control, &r);
    POINT at{r.left, r.top};
    ScreenToClient(dialog, &at);
    MoveWindow(control, at.x + x_offset, y, r.right - r.left, r.bottom - r.top, TRUE);
}

// ---- Parameters.

namespace {

// A parameter has no pointer to its variable. The two belong together only by equal name and kind,
// so this lookup works only while both agree.
ScriptVariable* parameter_variable(ScriptRecord* script, const ScriptParameter* p) {
    return Find_script_variable(Script_variable_list(script, p->variable_kind), p->name);
}

// An empty result means either that there is no variable or that nothing uses it.
// Remove_all_parameters treats both as free to delete.
std::u16string use_label(const ScriptRecord* script, const ScriptVariable* v) {
    const std::optional<std::string> line = v ? Find_variable_use_line(script, v) : std::nullopt;
    return line ? wide(line->c_str()) : std::u16string();
}

// Fills one placeholder per call, so nested calls fill them from left to right. A text without a
// placeholder comes back unchanged.
std::u16string replace_first(std::u16string text, const std::u16string& value) {
    const std::size_t at = text.find(u"%s");
    if (at != std::u16string::npos) text.replace(at, 2, value);
    return text;
}

}  // namespace

// Returns the address of the head pointer, not the head, so that adding to an empty list or
// removing the first variable needs no special case. Null for a missing script or an unknown kind.
ScriptVariable** variable_list_head(ScriptRecord* script, std::uint32_t kind) {
    if (!script) return nullptr;
    switch (kind) {
    case SCRIPT_KIND_STRING_VARIABLE: return &script->string_variables;
    case SCRIPT_KIND_NUMBER_VARIABLE: return &script->number_variables;
    case SCRIPT_KIND_BOOLEAN_VARIABLE: return &script->boolean_variables;
    default: return nullptr;
    }
}

// The script takes over the variable at the end of the list its kind selects. Its `next` must
// already be null, as it is not cleared here. With an unknown kind nothing is linked and the
// variable remains the caller's.
void append_variable(ScriptRecord* script, ScriptVariable* variable) {
    ScriptVariable** link = variable_list_head(script, variable->kind);
    if (!link) return;
    while (*link) link = &(*link)->next;
    *link = variable;
}

// Unlinks and frees the variable; one that is not in the script's list is left alone. Use by
// actions is not checked here, so the caller must rule that out first, as Remove_all_parameters
// does with use_label.
void delete_variable(ScriptRecord* script, ScriptVariable* v) {
    for (ScriptVariable** link = variable_list_head(script, v->kind); link && *link; link = &(*link)->next)
        if (*link == v) {
            *link = v->next;
            // The script can also point at the variable as the target of its input, outside the
            // list. These pointers are cleared before the delete so they do not refer to freed
            // memory.
            if (script->on_input_string == v) script->on_input_string = nullptr;
            if (script->on_input_number == v) script->on_input_number = nullptr;
            delete v;
            return;
        }
}

// These are the measurements layout_list_page stores on a page. A property added there must be
// added here too. Once they are gone, the next layout measures the page afresh.
void remove_layout_props(HWND page) {
    for (const char16_t* name :
         {u"LayoutKnown", u"DlgMarginX", u"DlgMarginY", u"ListMarginX", u"ListMarginY", u"OffsetButtonsY"})
        RemoveProp(page, name);
}

bool Remove_all_parameters(HWND owner, ScriptRecord* script, bool screen_update) {
    // All parameters are checked before any is deleted, so a refusal leaves the script exactly as
    // it was.
    for (ScriptParameter* p = script->parameters; p; p = p->next) {
        const std::u16string line = use_label(script, parameter_variable(script, p));
        if (line.empty()) continue;
        std::u16string text =
            screen_update ? u"Activation \"On Screen Update\" cancels \"Called from Another Script\" and removes "
                            u"all parameters.\n\nThe parameter \"%s\" cannot be deleted because it is being used "
                            u"by the action on line %s."
                          : u"Disabling the Activation \"Called from Another Script\" removes all parameters.\n\n"
                            u"The parameter \"%s\" cannot be deleted because it is being used by the action on "
                            u"line %s.";
        text = replace_first(replace_first(text, wide(p->name)), line);
        box(owner, text, u"Parameter Deletion Error", MB_OK | MB_ICONERROR);
        return false;
    }
    while (ScriptParameter* p = script->parameters) {
        // The variable must go first, because it is found through the name and kind held in the
        // parameter that is freed below.
        if (ScriptVariable* v = parameter_variable(script, p)) delete_variable(script, v);
        script->parameters = p->next;
        delete p;
    }
    return true;
}

// ---- The resizable sheet frame.

namespace {

constexpr const char16_t* ORIGINAL_PROC = u"wndProcOriginal";
// Everything listed here is removed when the sheet is destroyed, so a new sheet property needs its
// name in this list.
const char16_t* const SHEET_PROPS[] = {u"MinWidth",      u"MinHeight",       u"TabMarginX",     u"TabMarginY",
                                       u"InitTabWidth",  u"InitTabHeight",   u"LatestTabWidth", u"LatestTabHeight",
                                       u"OffsetOkX",     u"OffsetOkY",       u"OffsetCancelX",  u"SheetSized"};

// Stands in front of the sheet's own window procedure. It passes messages on, and after each
// WM_SIZE tells the pages how large the tab area has become through WM_SCRIPT_LAYOUT.
LRESULT resizable_sheet_wnd_proc(HWND sheet, UINT message, WPARAM wparam, LPARAM lparam) {
    // Read into a local before anything else, because the WM_DESTROY branch removes the property
    // and still has to forward the message.
    const auto original = reinterpret_cast<WNDPROC>(GetProp(sheet, ORIGINAL_PROC));
    if (message == WM_DESTROY) {
        for (const char16_t* name : SHEET_PROPS) RemoveProp(sheet, name);
        RemoveProp(sheet, ORIGINAL_PROC);
        SetWindowLongPtr(sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        return original ? CallWindowProc(original, sheet, message, wparam, lparam) : 0;
    }
    // The sheet lays out its own frame and buttons first.
    const LRESULT result = original ? CallWindowProc(original, sheet, message, wparam, lparam) : 0;
    if (message != WM_SIZE) return result;
    RECT tab{};
    if (!SendMessage(sheet, PSM_GETTABRECT, 0, reinterpret_cast<LPARAM>(&tab))) return result;
    const int width = tab.right - tab.left;
    const int height = tab.bottom - tab.top;
    // The first size message records the sheet as it was designed: its outer size as the minimum,
    // and the space around the tab area as margins. With a client width of 500 and a tab width of
    // 480, TabMarginX is 20. Later messages must not overwrite these values.
    if (!get_number(sheet, u"SheetSized")) {
        RECT r{};
        GetWindowRect(sheet, &r);
        RECT client{};
        GetClientRect(sheet, &client);
        set_number(sheet, u"SheetSized", 1);
        set_number(sheet, u"MinWidth", r.right - r.left);
        set_number(sheet, u"MinHeight", r.bottom - r.top);
        set_number(sheet, u"TabMarginX", client.right - width);
        set_number(sheet, u"TabMarginY", client.bottom - height);
        set_number(sheet, u"InitTabWidth", width);
        set_number(sheet, u"InitTabHeight", height);
    }
    // Kept for pages whose window is created after this message; post_initial_layout reads them.
    set_number(sheet, u"LatestTabWidth", width);
    set_number(sheet, u"LatestTabHeight", height);
    const int pages = static_cast<int>(SendMessage(sheet, PSM_GETPAGECOUNT, 0, 0));
    // A page without a window yet yields null and is skipped. It can catch up through
    // post_initial_layout.
    for (int i = 0; i < pages; ++i)
        if (const HWND page = reinterpret_cast<HWND>(SendMessage(sheet, PSM_INDEXTOHWND, static_cast<WPARAM>(i), 0)))
            SendMessage(page, WM_SCRIPT_LAYOUT, static_cast<WPARAM>(width), height);
    return result;
}

}  // namespace

// The sheet is altered in two stages. The sizing border goes into the template before the window
// exists; the window procedure and the maximize box can only be set once there is a window.
int Resizable_sheet_callback(HWND sheet, UINT message, LPARAM lparam) {
    if (message == PSCB_PRECREATE && lparam) {
        reinterpret_cast<DialogTemplate*>(lparam)->style |= WS_THICKFRAME;
    } else if (message == PSCB_INITIALIZED && sheet) {
        // The old procedure must be stored before the new one is installed, since the new one
        // looks it up on its very first message.
        SetProp(sheet, ORIGINAL_PROC, reinterpret_cast<void*>(GetWindowLongPtr(sheet, GWLP_WNDPROC)));
        SetWindowLongPtr(sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&resizable_sheet_wnd_proc));
        SetWindowLongPtr(sheet, GWL_STYLE, GetWindowLongPtr(sheet, GWL_STYLE) | static_cast<LONG_PTR>(WS_MAXIMIZEBOX));
    }
    return 0;
}

// Posted and not sent, so the page can finish its own setup before it is laid out. If the sheet
// has not recorded a size yet, nothing is posted and its next WM_SIZE will reach the page.
void post_initial_layout(HWND page) {
    const HWND sheet = GetParent(page);
    const std::intptr_t width = get_number(sheet, u"LatestTabWidth");
    const std::intptr_t height = get_number(sheet, u"LatestTabHeight");
    if (width > 0 && height > 0) PostMessage(page, WM_SCRIPT_LAYOUT, static_cast<WPARAM>(width), height);
}

// Resizes a page that has one list with a row of buttons under it. The list takes up the growth
// and the buttons keep their distance from the bottom edge. All buttons are given the same top, so
// they must form a single row.
void layout_list_page(HWND page, int list, const int* buttons, int button_count, int width, int height) {
    RECT own{};
    GetWindowRect(page, &own);
    const int page_cx = own.right - own.left;
    const int page_cy = own.bottom - own.top;
    // The first call only measures, and the size it then computes is the page's present one. If
    // width is 400 and the page is 390 wide with a 370 wide list, the margins are 10 and 20; a
    // later width of 500 gives a page of 490 and a list of 470.
    if (!get_number(page, u"LayoutKnown")) {
        RECT l{};
        GetWindowRect(GetDlgItem(page, list), &l);
        // Starts at the bottom edge and rises to the highest button found. With no buttons the
        // offset is 0. In a page 300 high whose top button starts at 260 the offset is 40, so at
        // height 380 the row moves to 340.
        int top = page_cy;
        for (int i = 0; i < button_count; ++i) {
            RECT b{};
            if (!GetWindowRect(GetDlgItem(page, buttons[i]), &b)) continue;
            top = std::min<int>(top, b.top - own.top);
        }
        set_number(page, u"LayoutKnown", 1);
        set_number(page, u"DlgMarginX", width - page_cx);
        set_number(page, u"DlgMarginY", height - page_cy);
        set_number(page, u"ListMarginX", page_cx - (l.right - l.left));
        set_number(page, u"ListMarginY", page_cy - (l.bottom - l.top));
        set_number(page, u"OffsetButtonsY", page_cy - top);
    }
    // The lower limit of 1 keeps a very small sheet from producing a zero or negative size.
    const int cx = std::max(1, width - static_cast<int>(get_number(page, u"DlgMarginX")));
    const int cy = std::max(1, height - static_cast<int>(get_number(page, u"DlgMarginY")));
    POINT at{own.left, own.top};
    // MoveWindow expects coordinates relative to the parent, so the page's screen position is
    // converted first. The page stays where it is and only its size changes.
    ScreenToClient(GetParent(page), &at);
    MoveWindow(page, at.x, at.y, cx, cy, TRUE);
    if (const HWND l = GetDlgItem(page, list)) {
        RECT r{};
        GetWindowRect(l, &r);
        POINT p{r.left, r.top};
        ScreenToClient(page, &p);
        MoveWindow(l, p.x, p.y, std::max(1, cx - static_cast<int>(get_number(page, u"ListMarginX"))),
                   std::max(1, cy - static_cast<int>(get_number(page, u"ListMarginY"))), TRUE);
    }
    for (int i = 0; i < button_count; ++i)
        Move_dialog_item(page, buttons[i], cy - static_cast<int>(get_number(page, u"OffsetButtonsY")), 0);
}

namespace {

// ---- The variable and parameter dialogs.

struct VariableDialogData {
    ScriptVariable* variable;
    ScriptRecord* script;
    bool accepted = false;
};

// The variable of any list with this name (ignoring case), other than `self`.
ScriptVariable* name_taken(const ScriptRecord* script, const std::string& name, const ScriptVariable* self,
                           std::uint32_t* kind_out) {
    // Goes through all three lists, string, number and boolean, so a name is unique across types
    // and not just within one. `kind_out` is written only when a clash is found.
    for (std::uint32_t kind = 1; kind <= 3; ++kind)
        for (ScriptVariable* v = Script_variable_list(script, kind); v; v = v->next)
            if (v != self && Script_names_equal(v->name, name.c_str())) {
                if (kind_out) *kind_out = kind;
                return v;
            }
    return nullptr;
}

// The variable is written only after every check has passed. A refused name returns TRUE without
// ending the dialog, so the user can correct it in place.
INT_PTR variable_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null until WM_INITDIALOG has stored it, as a dialog receives some messages earlier; the OK
    // branch therefore tests it.
    auto* data = get_prop<VariableDialogData>(dialog, u"EditVariableDlgData");
    switch (message) {
    case WM_INITDIALOG:
        data = reinterpret_cast<VariableDialogData*>(lparam);
        set_prop(dialog, u"EditVariableDlgData", data);
        PositionDialog(dialog, nullptr);
        SendDlgItemMessage(dialog, ids::DIALOG_NAME, EM_LIMITTEXT, SCRIPT_NAME_MAX, 0);
        SetDlgItemText(dialog, ids::DIALOG_NAME, wide(data->variable->name).c_str());
        CheckDlgButton(dialog, ids::PERSISTENT, data->variable->persistent ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    case WM_COMMAND:
        if (command_id(wparam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        if (command_id(wparam) == IDOK && data) {
            const std::string name = Script_name_entry(dialog_text(dialog, ids::DIALOG_NAME));
            if (name.empty()) {
                box(dialog, u"The variable name cannot be blank.", u"Variable Name Error", MB_OK | MB_ICONERROR);
                return TRUE;
            }
            std::uint32_t kind = 0;
            // The variable itself is excluded, so leaving the name as it is, or changing only its
            // case, is not reported as a clash.
            if (name_taken(data->script, name, data->variable, &kind)) {
                const char16_t* text = kind == 1   ? u"The variable name is already in use by a string variable."
                                       : kind == 2 ? u"The variable name is already in use by a number variable."
                                                   : u"The variable name is already in use by a boolean variable.";
                box(dialog, text, u"Variable Name Error", MB_OK | MB_ICONERROR);
                return TRUE;
            }
            if (Script_name_has_special_chars(name.c_str()) &&
                !ask_no_default(dialog,
                                u"Using characters other than numbers and letters in the variable name is not "
                                u"recommended.\nDo you want to keep this variable name?",
                                u"Variable Name Warning"))
                return TRUE;
            Set_script_name(data->variable->name, name.data(), name.size());
            data->variable->persistent = IsDlgButtonChecked(dialog, ids::PERSISTENT) == BST_CHECKED ? 1 : 0;
            data->accepted = true;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        RemoveProp(dialog, u"EditVariableDlgData");
        return FALSE;
    default:
        return FALSE;
    }
}

struct ParameterDialogData {
    ScriptParameter* parameter;
    ScriptRecord* script;
};

// Unlike the variable dialog, this one closes after a blank name or a declined warning and reports
// IDCANCEL, with the parameter unchanged.
INT_PTR parameter_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* data = get_prop<ParameterDialogData>(dialog, u"EditParameterDlgData");
    switch (message) {
    case WM_INITDIALOG: {
        data = reinterpret_cast<ParameterDialogData*>(lparam);
        set_prop(dialog, u"EditParameterDlgData", data);
        PositionDialog(dialog, nullptr);
        SendDlgItemMessage(dialog, ids::DIALOG_NAME, EM_LIMITTEXT, SCRIPT_NAME_MAX, 0);
        SetDlgItemText(dialog, ids::DIALOG_NAME, wide(data->parameter->name).c_str());
        const std::uint32_t t = data->parameter->type_character;
        CheckDlgButton(dialog,
                       t == '!'   ? ids::STRING_TYPE
                       : t == '"' ? ids::NUMBER_TYPE
                                  : ids::BOOLEAN_TYPE,
                       BST_CHECKED);
        return TRUE;
    }
    case WM_COMMAND:
        if (command_id(wparam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        if (command_id(wparam) == IDOK && data) {
            ScriptParameter* p = data->parameter;
            const std::string name = Script_name_entry(dialog_text(dialog, ids::DIALOG_NAME));
            const std::uint32_t type = IsDlgButtonChecked(dialog, ids::STRING_TYPE)   ? '!'
                                       : IsDlgButtonChecked(dialog, ids::NUMBER_TYPE) ? '"'
                                                                                      : '$';
            // An unchanged name and type also end as IDCANCEL, so IDOK tells the caller that the
            // parameter really changed.
            if (name == p->name && type == p->type_character) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            if (name.empty()) {
                box(dialog, u"The parameter name cannot be blank.", u"Parameter Name Error", MB_OK | MB_ICONERROR);
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            if (Script_name_has_special_chars(name.c_str()) &&
                !ask_no_default(dialog,
                                u"Using characters other than numbers and letters in the parameter name is not "
                                u"recommended.\nDo you want to keep this parameter name?",
                                u"Parameter Name Warning")) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            // Only the parameter is written here, not the variable that belongs to it.
            Set_script_name(p->name, name.data(), name.size());
            p->type_character = type;
            // Must follow the type character, since parameter_variable uses this kind to choose
            // the list it searches.
            p->variable_kind = Parameter_variable_kind(type);
            // Parameters exist only for scripts called from another script, so accepting one
            // switches that activation on. Remove_all_parameters covers the opposite direction.
            data->script->from_other_script = 1;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        RemoveProp(dialog, u"EditParameterDlgData");
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace
}  // namespace script_editor_ui

using namespace script_editor_ui;

// The dialog works on a structure on this stack frame, which is sound because DialogBoxParam
// returns only after the dialog has ended. Cancelling, or a dialog that could not be created,
// gives false and leaves the variable as it was.
bool Edit_variable_dialog(ScriptVariable* variable, HWND owner, ScriptRecord* script) {
    if (!variable || !script) return false;
    VariableDialogData data{variable, script};
    const INT_PTR r = DialogBoxParam(GetResourceModule(), VARIABLE_DIALOG_TEMPLATE, owner, variable_dlg_proc,
                                     reinterpret_cast<LPARAM>(&data));
    return r == IDOK && data.accepted;
}

// False also covers an OK that changed nothing, so a caller can use the result to decide whether
// anything needs refreshing.
bool Edit_parameter_dialog(HWND owner, ScriptParameter* parameter, ScriptRecord* script) {
    if (!parameter || !script) return false;
    ParameterDialogData data{parameter, script};
    return DialogBoxParam(GetResourceModule(), PARAMETER_DIALOG_TEMPLATE, owner, parameter_dlg_proc,
                          reinterpret_cast<LPARAM>(&data)) == IDOK;
}

namespace script_editor_ui {

// Only asks for a path; no file is created here. `path` is written on success alone. Cancelling
// and a failing dialog both return false.
bool ask_script_file_path(HWND owner, const std::u16string& name, const char16_t* filter, const char16_t* extension,
                          DWORD flags, std::u16string* path) {
    std::vector<char16_t> file(4096, u'\0');
    // The dialog uses one buffer for the suggested name and for the answer. At most 4095
    // characters are copied, so the last of the 4096 stays zero and ends the string.
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(name.size(), 4095)),
              file.begin());
    OPENFILENAME ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = u"Create the Script File";
    ofn.lpstrDefExt = extension;
    ofn.Flags = flags;
    if (!GetSaveFileName(&ofn)) return false;
    *path = file.data();
    return true;
}

}  // namespace script_editor_ui

// False means a missing script, a cancelled dialog or a failed write. The user sees a message only
// for the failed write.
bool Save_script_as_text(const ScriptRecord* script, HWND owner) {
    if (!script) return false;
    // The filter is a run of label and pattern pairs that an empty string must end. The written
    // zero at the end together with the literal's own terminator provides it.
    static const char16_t FILTER[] = u"Script Text Files (*.qvk)\0*.qvk\0All Files (*.*)\0*.*\0";
    std::u16string path;
    // The overwrite question is put by the file dialog, so by the time a path comes back the user
    // has agreed to replace an existing file.
    if (!script_editor_ui::ask_script_file_path(owner, Script_text_default_file_name(script), FILTER, u"qvk",
                                                OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY, &path))
        return false;
    ScriptCompileState state;
    if (!Write_script_text(state, script, path)) {
        box(owner, u"An error occurred while saving the script as text.", u"Export Error", MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}
