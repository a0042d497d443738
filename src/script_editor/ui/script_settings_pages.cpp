// The Script Editor's settings pages: general (name and activations), the
// parameters and the three variables pages (one procedure, told apart by
// the kind they show), host profiles; and the key and scan-type pages of
// the Action Editor. Each stores into the script only at apply.
#include "script_editor/ui/script_editor_ui_internal.h"

#include "foundation/host_profile.h"
#include "foundation/terminal_config.h"
#include "foundation/ui/dialog_helpers.h"
#include "foundation/ui/host_profile_selection.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "script/script_action_table.h"
#include "script/script_engine.h"
#include "script/script_key_names.h"
#include "script/script_store.h"
#include "script_editor/script_editor_entries.h"
#include "session/host_link_record.h"
#include "session/scan_symbology.h"
#include "session/session_state.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace script_editor_ui {

namespace ids = script_ids;

namespace {

// The script pointer is a window property set in WM_INITDIALOG and removed in WM_DESTROY, so it
// can be read only between the two. The page borrows the record and does not own it.
ScriptRecord* script_of(HWND page) { return get_prop<ScriptRecord>(page, u"QV_Macro"); }

// Check boxes hold the pending choices of a page. A disabled box still reports its check, so code
// that reads one after the sheet is done must not take disabled to mean unchecked.
bool checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
void check(HWND page, int id, bool on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }
void enable(HWND page, int id, bool on) { EnableWindow(GetDlgItem(page, id), on ? TRUE : FALSE); }

// Item data holds a record address, so the caller must name the type that was stored when the
// combo was filled. With nothing selected CB_GETCURSEL gives CB_ERR, and that becomes null.
template <typename T>
T* combo_data(HWND page, int id) {
    const LRESULT at = SendDlgItemMessage(page, id, CB_GETCURSEL, 0, 0);
    if (at == CB_ERR) return nullptr;
    return reinterpret_cast<T*>(SendDlgItemMessage(page, id, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
}

// Selects the first item whose data equals the given value and leaves the selection alone when
// none does. Callers that need a fallback therefore select item 0 first. Only the values are
// compared; a pointer passed as data is not followed.
void select_combo_data(HWND page, int id, LPARAM data) {
    const LRESULT count = SendDlgItemMessage(page, id, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        if (SendDlgItemMessage(page, id, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == data) {
            SendDlgItemMessage(page, id, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return;
        }
}

// The script's key as typed: one or two hexadecimal digits.
int key_entry(const std::u16string& text) {
    // -1 marks text that is not a key, while "0" and "00" come back as 0, so callers must turn
    // down both by testing for a positive result.
    if (text.empty() || text.size() > 2) return -1;
    int value = 0;
    for (char16_t c : text) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex) return -1;
        // Each digit shifts the earlier ones up by four bits: "1B" gives 1, then 1 * 16 + 11 = 27.
        // Two digits cannot exceed 255.
        value = value * 16 + Script_hex_digit_value(c);
    }
    return value;
}

// ---- General page.

void general_enable(HWND page) {
    // Recomputes every activation control from the check boxes and the script's variable lists, so
    // it can be run after any click without knowing what changed. Activation by screen update
    // excludes all the others.
    const ScriptRecord* script = script_of(page);
    const bool screen = checked(page, ids::SCREEN_UPDATE);
    for (int id : {ids::FROM_MENU, ids::ON_KEY, ids::CONNECTION, ids::FROM_OTHER_SCRIPT}) enable(page, id, !screen);
    const bool key = !screen && checked(page, ids::ON_KEY);
    enable(page, ids::KEY, key);
    enable(page, ids::MODIFIER, key);
    // Activation on input hands over a string and a number together, so the script must own at
    // least one variable of each kind before the choice is offered.
    const bool input = !screen && script && script->string_variables && script->number_variables;
    // The box is cleared as well as disabled, because general_apply looks at its check and not at
    // its enabled state. A check left behind would still store input variables.
    if (!input) check(page, ids::ON_INPUT, false);
    enable(page, ids::ON_INPUT, input);
    enable(page, ids::INPUT_STRING, input && checked(page, ids::ON_INPUT));
    enable(page, ids::INPUT_NUMBER, input && checked(page, ids::ON_INPUT));
}

// Runs at start and each time the page becomes active, because the variables pages may have added,
// renamed or deleted records since the combos were last filled.
void general_fill_inputs(HWND page) {
    ScriptRecord* script = script_of(page);
    struct Combo {
        int id;
        std::uint32_t type;
        const char16_t* chosen;
        ScriptVariable* current;
    };
    // Each row ties a combo to the type given to Fill_variable_combo, to the property holding the
    // user's pick and to the variable stored in the script. The property names must match those
    // set under CBN_SELCHANGE and removed in WM_DESTROY.
    const Combo combos[] = {{ids::INPUT_STRING, 0x21, u"ChosenString", script->on_input_string},
                            {ids::INPUT_NUMBER, 0x22, u"ChosenNumber", script->on_input_number}};
    for (const Combo& c : combos) {
        // The previous choice while this page lives, else the script's, else the first.
        ScriptVariable* keep = get_prop<ScriptVariable>(page, c.chosen);
        Fill_variable_combo(nullptr, script, GetDlgItem(page, c.id), c.type, false, true);
        if (!keep) keep = c.current;
        // The remembered pointer serves only as a value to look for. If its variable is no longer
        // in the combo, nothing matches and the selection made by the fill stays.
        if (keep) select_combo_data(page, c.id, reinterpret_cast<LPARAM>(keep));
    }
}

// Checks the entries before the page is left. TRUE is the property sheet's answer for staying on
// the page and FALSE for letting it go, so each failed check returns TRUE after its message.
INT_PTR general_kill_active(HWND page) {
    ScriptRecord* script = script_of(page);
    const std::string name = Script_name_entry(dialog_text(page, ids::NAME));
    if (name.empty()) {
        box(page, u"The script name cannot be blank.", u"Script Name Error", MB_OK | MB_ICONERROR);
        return TRUE;
    }
    // The same flag decides whether the name field can be edited at all. Where it is zero the name
    // cannot be changed here, and the search for duplicates is skipped.
    if (get_number(page, u"RunFromGui")) {
        // The script under edit is left out by address, so keeping its own name is not reported as
        // a clash.
        for (const ScriptRecord* s = Script_store().script_list; s; s = s->next)
            if (s != script && Script_names_equal(s->name, name.c_str())) {
                box(page, u"The script name is already in use by another script.", u"Script Name Error",
                    MB_OK | MB_ICONERROR);
                return TRUE;
            }
    }
    // Unusual characters are a warning only: the user may keep the name, and any other answer
    // stays on the page.
    if (Script_name_has_special_chars(name.c_str()) &&
        !ask_no_default(page,
                        u"Using characters other than numbers and letters in the script name is not "
                        u"recommended.\nDo you want to keep this script name?",
                        u"Script Name Warning"))
        return TRUE;
    // The name goes into the record as soon as it passes, ahead of the key check below. The other
    // pages of the sheet then work with the new name, and a refused key does not take it back.
    Set_script_name(script->name, name.data(), name.size());
    if (checked(page, ids::ON_KEY) && !checked(page, ids::SCREEN_UPDATE)) {
        const int key = key_entry(dialog_text(page, ids::KEY));
        // Zero is turned down along with malformed text, because a stored key of 0 means that no
        // key activates the script. Both "00" and "G1" end here.
        if (key <= 0) {
            box(page, u"The key value is not valid.", u"Activation Error", MB_OK | MB_ICONERROR);
            return TRUE;
        }
    }
    return FALSE;
}

// Writes the page into the script. PSNRET_INVALID, together with the switch to the first page,
// keeps the sheet open; PSNRET_NOERROR accepts the entries.
INT_PTR general_apply(HWND page) {
    ScriptRecord* script = script_of(page);
    const std::string name = Script_name_entry(dialog_text(page, ids::NAME));
    Set_script_name(script->name, name.data(), name.size());
    if (checked(page, ids::SCREEN_UPDATE)) {
        // A script run by screen updates keeps no parameters, so they have to go first. If the
        // removal does not go through, the activation fields below are still untouched when the
        // sheet stays open.
        if (!Remove_all_parameters(page, script, true)) {
            SendMessage(GetParent(page), PSM_SETCURSEL, 0, 0);
            return PSNRET_INVALID;
        }
        // Screen update stands alone, so each other activation is reset, including those whose
        // disabled boxes may still be checked.
        script->screen_update = 1;
        script->from_other_script = 0;
        script->from_menu = 0;
        script->connection = 0;
        script->on_key_key = 0;
        script->on_key_modifier = 0;
        script->on_input_string = nullptr;
        script->on_input_number = nullptr;
        return PSNRET_NOERROR;
    }
    script->screen_update = 0;
    script->from_menu = checked(page, ids::FROM_MENU) ? 1 : 0;
    if (checked(page, ids::ON_KEY)) {
        const int key = key_entry(dialog_text(page, ids::KEY));
        // The text is parsed again instead of being carried over from general_kill_active.
        // Anything that is not a positive key is stored as 0, which means no key.
        script->on_key_key = static_cast<std::uint16_t>(key > 0 ? key : 0);
        const LRESULT at = SendDlgItemMessage(page, ids::MODIFIER, CB_GETCURSEL, 0, 0);
        // The item data holds the modifier code, at most 18 in this combo, so it fits the single
        // byte of the record. No selection counts as no modifier.
        script->on_key_modifier =
            at == CB_ERR ? 0
                         : static_cast<std::uint8_t>(SendDlgItemMessage(page, ids::MODIFIER, CB_GETITEMDATA,
                                                                        static_cast<WPARAM>(at), 0));
    } else {
        script->on_key_key = 0;
        script->on_key_modifier = 0;
    }
    script->connection = checked(page, ids::CONNECTION) ? 1 : 0;
    // Both pointers are set or cleared together. They refer to variables owned by the script's own
    // lists, so the record only borrows them.
    if (checked(page, ids::ON_INPUT)) {
        script->on_input_string = combo_data<ScriptVariable>(page, ids::INPUT_STRING);
        script->on_input_number = combo_data<ScriptVariable>(page, ids::INPUT_NUMBER);
    } else {
        script->on_input_string = nullptr;
        script->on_input_number = nullptr;
    }
    // Runs after the fields above are stored, since it tests the new values. Yes keeps the sheet
    // open on its first page, and the next apply writes the fields again. No is the default button
    // and goes on with the script as it is.
    if (!script->from_menu && !script->on_key_key && !script->connection && !script->on_input_string &&
        !script->from_other_script &&
        box(page,
            u"This script can only be activated by calling it from another script, the Screen Reformatter, or a web "
            u"page.\n\nDo you want to add an activation method?",
            u"Activation Warning", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES) {
        SendMessage(GetParent(page), PSM_SETCURSEL, 0, 0);
        return PSNRET_INVALID;
    }
    // A script with parameters gets its values from a caller, so being callable is forced on
    // whatever the box says. The || binds before the ?:, so either condition gives 1.
    script->from_other_script = checked(page, ids::FROM_OTHER_SCRIPT) || script->parameters ? 1 : 0;
    return PSNRET_NOERROR;
}

}  // namespace

// Dialog procedure of the general page. WM_INITDIALOG copies the script into the controls, the
// notifications check and store them, and window properties carry the state between messages.
INT_PTR general_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto* sheet_page = reinterpret_cast<const PROPSHEETPAGE*>(lparam);
        // The block is only read here and not deleted, unlike the ActionPageBlock of the action
        // pages. Whoever made it must keep it valid until the page has been created.
        auto* block = reinterpret_cast<ScriptPageBlock*>(sheet_page->lParam);
        ScriptRecord* script = block->script;
        set_prop(page, u"QV_Macro", script);
        // For this page the block's kind is not a variable kind but a flag: nonzero lets the name
        // be edited and turns on the check for duplicate names.
        set_number(page, u"RunFromGui", block->kind);
        PositionDialog(GetParent(page), GetParent(GetParent(page)));
        SendDlgItemMessage(page, ids::NAME, EM_LIMITTEXT, SCRIPT_NAME_MAX, 0);
        SetDlgItemText(page, ids::NAME, wide(script->name).c_str());
        enable(page, ids::NAME, get_number(page, u"RunFromGui") != 0);
        // The data are the Windows virtual-key codes of the modifiers, with 0 for none. They are
        // stored in the script as they stand, so changing one would change the meaning of saved
        // scripts.
        const struct {
            const char16_t* name;
            int data;
        } modifiers[] = {{u"<None>", 0}, {u"Alt", 18}, {u"Ctrl", 17}, {u"Shift", 16}};
        for (const auto& m : modifiers) {
            // The index comes from the add itself, so the data lands on the right item even if the
            // combo sorts its strings.
            const LRESULT at =
                SendDlgItemMessage(page, ids::MODIFIER, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m.name));
            SendDlgItemMessage(page, ids::MODIFIER, CB_SETITEMDATA, static_cast<WPARAM>(at), m.data);
        }
        // Item 0 is selected first so that a stored modifier matching no entry still leaves a
        // valid choice.
        SendDlgItemMessage(page, ids::MODIFIER, CB_SETCURSEL, 0, 0);
        select_combo_data(page, ids::MODIFIER, script->on_key_modifier);
        SendDlgItemMessage(page, ids::KEY, EM_LIMITTEXT, 2, 0);
        if (script->on_key_key) {
            char key[8];
            // Two digits are padded so the field shows the form it accepts: 13 appears as "0D".
            // The same limit of two characters is set on the field above.
            std::snprintf(key, sizeof key, "%02X", static_cast<unsigned>(script->on_key_key));
            SetDlgItemText(page, ids::KEY, wide(key).c_str());
        }
        check(page, ids::FROM_MENU, script->from_menu);
        check(page, ids::CONNECTION, script->connection);
        check(page, ids::SCREEN_UPDATE, script->screen_update);
        check(page, ids::FROM_OTHER_SCRIPT, script->from_other_script);
        check(page, ids::ON_KEY, script->on_key_key != 0);
        // Input activation counts as on only when both variables are set, matching general_enable,
        // which offers it only when both kinds exist.
        check(page, ids::ON_INPUT, script->on_input_string && script->on_input_number);
        general_fill_inputs(page);
        // Posted, not called, so the enabling runs after WM_INITDIALOG has returned and the
        // controls have their starting state.
        PostMessage(page, WM_SCRIPT_ENABLE, 0, 0);
        return TRUE;
    }
    case WM_SCRIPT_ENABLE:
        general_enable(page);
        return TRUE;
    case WM_COMMAND:
        if (command_code(wparam) == BN_CLICKED) general_enable(page);
        // The pick is kept as a property because general_fill_inputs empties and refills the
        // combos on each activation. Without it, a choice not yet applied would be lost on a visit
        // to another page.
        if (command_code(wparam) == CBN_SELCHANGE) {
            if (command_id(wparam) == ids::INPUT_STRING)
                set_prop(page, u"ChosenString", combo_data<ScriptVariable>(page, ids::INPUT_STRING));
            if (command_id(wparam) == ids::INPUT_NUMBER)
                set_prop(page, u"ChosenNumber", combo_data<ScriptVariable>(page, ids::INPUT_NUMBER));
        }
        return FALSE;
    case WM_NOTIFY:
        switch (notify_code(lparam)) {
        case PSN_SETACTIVE:
            general_fill_inputs(page);
            general_enable(page);
            return 0;
        case PSN_KILLACTIVE: return general_kill_active(page);
        case PSN_APPLY: return general_apply(page);
        default: return 0;
        }
    case WM_DESTROY:
        // Windows expects a window's properties to be removed before it is gone. These names must
        // stay in step with those set in this procedure; RemoveProp on one that was not set does
        // nothing.
        for (const char16_t* name : {u"QV_Macro", u"RunFromGui", u"ChosenString", u"ChosenNumber"})
            RemoveProp(page, name);
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- Variables and parameters pages.

namespace {

// Goes to layout_list_page together with a written count of 5, so adding or removing a button here
// means changing that count too.
constexpr int LIST_BUTTONS[] = {ids::NEW, ids::EDIT, ids::MOVE_UP, ids::MOVE_DOWN, ids::DELETE};

// Chooses between the parameter list and one of the variable lists. The property is set in
// WM_INITDIALOG, so the kind is not known before that.
std::uint32_t kind_of(HWND page) { return static_cast<std::uint32_t>(get_number(page, u"QV_Macro_Base_Type")); }

// Works on the link that points at first, so the head needs no special case. With A, B, C and
// first = A, A takes C as next, B takes A, and the head becomes B: B, A, C.
template <typename T>
void swap_with_next(T** head, T* first) {
    // first and first->next trade places.
    T** link = head;
    while (*link && *link != first) link = &(*link)->next;
    // Nothing changes when first is not in the list or is already last, so moving the bottom
    // record down is harmless.
    if (!*link || !first->next) return;
    T* second = first->next;
    first->next = second->next;
    second->next = first;
    *link = second;
}

// Gives null when the item is the head. The item must be in the list: the walk for one that is not
// runs to the end and gives the last record.
template <typename T>
T* predecessor(T* head, const T* item) {
    T* before = nullptr;
    for (T* r = head; r && r != item; r = r->next) before = r;
    return before;
}

// Rebuilds the list box from the script after each change, so the box holds no state of its own
// beyond the selection. The record to select must be of the page's kind, since the cast trusts it;
// null asks for none.
void refill(HWND page, const void* select) {
    ScriptRecord* script = script_of(page);
    const HWND list = GetDlgItem(page, ids::LIST);
    if (kind_of(page) == SCRIPT_KIND_PARAMETER)
        Fill_parameter_list(script, list, static_cast<const ScriptParameter*>(select), nullptr);
    else
        Fill_variable_list(script, list, kind_of(page), static_cast<const ScriptVariable*>(select), nullptr);
    PostMessage(page, WM_SCRIPT_ENABLE, 0, 0);
}

// Brings the buttons into line with the selection and with its neighbours in the script's list.
// Without a selected record only New can remain enabled.
void variables_enable(HWND page) {
    ScriptRecord* script = script_of(page);
    const HWND list = GetDlgItem(page, ids::LIST);
    const int line = selected_line(list);
    bool selected = false, has_before = false, has_after = false;
    if (kind_of(page) == SCRIPT_KIND_PARAMETER) {
        ScriptParameter* before = nullptr;
        if (ScriptParameter* p = Get_listed_parameter(list, line, script, &before)) {
            selected = true;
            has_before = before != nullptr;
            has_after = p->next != nullptr;
        }
        // Parameters are counted afresh each time, and New is closed once SCRIPT_MAX_PARAMETERS is
        // reached; new_parameter itself does not test the limit.
        int count = 0;
        for (ScriptParameter* p = script->parameters; p; p = p->next) ++count;
        enable(page, ids::NEW, count < SCRIPT_MAX_PARAMETERS);
        // Showing the page is enough to mark a script with parameters as callable. The mark is not
        // cleared here when the last parameter goes; general_apply then takes it from the check
        // box.
        if (script->parameters) script->from_other_script = 1;
    } else {
        ScriptVariable* before = nullptr;
        if (ScriptVariable* v = Get_listed_variable(list, line, script, kind_of(page), &before)) {
            selected = true;
            // Neighbours that carry a parameter are not listed here.
            for (ScriptVariable* b = Script_variable_list(script, kind_of(page)); b && b != v; b = b->next)
                if (!b->parameter) has_before = true;
            for (ScriptVariable* a = v->next; a; a = a->next)
                if (!a->parameter) has_after = true;
        }
        enable(page, ids::NEW, true);
    }
    enable(page, ids::EDIT, selected);
    enable(page, ids::DELETE, selected);
    enable(page, ids::MOVE_UP, has_before);
    enable(page, ids::MOVE_DOWN, has_after);
}

// The record exists before the dialog so the dialog can fill it in directly. It joins the script
// only on OK; until then this function owns it and deletes it on cancel.
void new_variable(HWND page) {
    ScriptRecord* script = script_of(page);
    auto* v = new (std::nothrow) ScriptVariable();
    if (!v) return;  // nothing is added
    v->kind = kind_of(page);
    if (!Edit_variable_dialog(v, page, script)) {
        delete v;
        return;
    }
    append_variable(script, v);
    refill(page, v);
}

void edit_variable(HWND page) {
    ScriptRecord* script = script_of(page);
    ScriptVariable* v = Get_listed_variable(GetDlgItem(page, ids::LIST), selected_line(GetDlgItem(page, ids::LIST)),
                                            script, kind_of(page), nullptr);
    if (!v) return;
    char old_name[SCRIPT_NAME_SIZE];
    // The dialog changes the record in place, so the old name has to be copied beforehand. The
    // copy reads SCRIPT_NAME_SIZE bytes, so the name field must be at least that large.
    std::memcpy(old_name, v->name, sizeof old_name);
    if (!Edit_variable_dialog(v, page, script)) return;
    // Compared byte for byte, so any change of spelling is carried on to the arguments of actions
    // in which the script calls itself.
    if (std::strcmp(old_name, v->name) != 0) Rename_self_call_arguments(script, old_name, v->name);
    refill(page, v);
}

void delete_listed_variable(HWND page) {
    ScriptRecord* script = script_of(page);
    ScriptVariable* v = Get_listed_variable(GetDlgItem(page, ids::LIST), selected_line(GetDlgItem(page, ids::LIST)),
                                            script, kind_of(page), nullptr);
    if (!v) return;
    // Actions refer to variables, so one in use may not go. The message names the line of the
    // action that holds it.
    if (const std::optional<std::string> line = Find_variable_use_line(script, v)) {
        std::u16string text = u"The variable cannot be deleted.  It is being used by the action on line ";
        text += wide(line->c_str()) + u".";
        box(page, text, u"Variable Deletion Error", MB_OK | MB_ICONERROR);
        return;
    }
    // The record to select afterwards is found while v is still linked. Records of parameters are
    // passed over because this page does not list them; at the end of the list the result is null
    // and nothing is named for selection.
    ScriptVariable* next = v->next;
    while (next && next->parameter) next = next->next;
    script_editor_ui::delete_variable(script, v);
    refill(page, next);
}

// Both directions use the same swap: down trades v with its successor, up trades the predecessor
// with v. In A, B, C, moving C up swaps B with its next and gives A, C, B.
void move_variable(HWND page, bool up) {
    ScriptRecord* script = script_of(page);
    ScriptVariable* v = Get_listed_variable(GetDlgItem(page, ids::LIST), selected_line(GetDlgItem(page, ids::LIST)),
                                            script, kind_of(page), nullptr);
    if (!v) return;
    ScriptVariable** head = variable_list_head(script, v->kind);
    if (up) {
        if (ScriptVariable* before = predecessor(*head, v)) swap_with_next(head, before);
    } else {
        swap_with_next(head, v);
    }
    refill(page, v);
}

// Words for the error messages. The kinds searched there run from 1 to 3, so whatever is neither 1
// nor 2 is Boolean.
const char* type_word(std::uint32_t kind) { return kind == 1 ? "String" : kind == 2 ? "Number" : "Boolean"; }

// A parameter is two records: the ScriptParameter itself and a ScriptVariable of the same name and
// kind, marked as a parameter, through which actions use it. Both are added here and must be kept
// in step by edit and delete.
void new_parameter(HWND page) {
    ScriptRecord* script = script_of(page);
    auto* p = new (std::nothrow) ScriptParameter();
    if (!p) return;
    // The type character and the variable kind describe the same type in two forms, so they have
    // to be set as a pair.
    p->type_character = '$';
    p->variable_kind = SCRIPT_KIND_BOOLEAN_VARIABLE;
    if (!Edit_parameter_dialog(page, p, script)) {
        delete p;
        return;
    }
    // Names must be unique across all three kinds and across variables and parameters alike. The
    // found kind doubles as the stop flag: the break ends the inner loop and a nonzero kind ends
    // the outer one.
    std::uint32_t kind = 0;
    for (std::uint32_t k = 1; k <= 3 && !kind; ++k)
        for (ScriptVariable* v = Script_variable_list(script, k); v; v = v->next)
            if (Script_names_equal(v->name, p->name)) {
                char text[400];
                std::snprintf(text, sizeof text,
                              "The parameter name cannot be added because there alreayd is a %s %s with then name %s.",
                              type_word(k), v->parameter ? "Parameter" : "Variable", p->name);
                box(page, wide(text), u"Parameter Add Error", MB_OK | MB_ICONERROR);
                kind = k;
                break;
            }
    if (kind) {
        delete p;
        return;
    }
    // The second allocation comes before either record is linked, so when it fails the script is
    // unchanged and only p has to be released.
    auto* v = new (std::nothrow) ScriptVariable();
    if (!v) {
        delete p;
        return;
    }
    v->kind = p->variable_kind;
    v->parameter = 1;
    // Copies the whole fixed-size field, so both name arrays must have the same size.
    std::memcpy(v->name, p->name, sizeof v->name);
    ScriptVariable** head = variable_list_head(script, v->kind);
    // The variable goes to the front of its kind's list, where the variables pages leave it out
    // because of its mark.
    v->next = *head;
    *head = v;
    // The parameter goes to the end, so a new one appears last and the order of the existing ones
    // is kept.
    ScriptParameter** link = &script->parameters;
    while (*link) link = &(*link)->next;
    *link = p;
    script->from_other_script = 1;
    refill(page, p);
}

void edit_parameter(HWND page) {
    ScriptRecord* script = script_of(page);
    ScriptParameter* p = Get_listed_parameter(GetDlgItem(page, ids::LIST), selected_line(GetDlgItem(page, ids::LIST)),
                                              script, nullptr);
    if (!p) return;
    // Keeps the name, type character and variable kind to fall back on, since the dialog works on
    // the live record. The copied next pointer is not used for restoring.
    const ScriptParameter before = *p;
    // Looked up before the dialog opens, while the name and kind still lead to the matching
    // variable. Afterwards either may have changed.
    ScriptVariable* variable = Find_script_variable(Script_variable_list(script, p->variable_kind), p->name);
    if (!Edit_parameter_dialog(page, p, script)) {
        std::memcpy(p->name, before.name, sizeof p->name);
        p->type_character = before.type_character;
        p->variable_kind = before.variable_kind;
        return;
    }
    // Puts back the three fields that tie the parameter to its variable. Each refusal below must
    // call it before returning, or the two records would no longer agree.
    auto restore = [&] {
        std::memcpy(p->name, before.name, sizeof p->name);
        p->type_character = before.type_character;
        p->variable_kind = before.variable_kind;
    };
    // An action that uses the variable was set up for its type, so the type may change only while
    // no action uses it. A change of name alone is not held back by this.
    if (p->type_character != before.type_character && variable) {
        if (const std::optional<std::string> line = Find_variable_use_line(script, variable)) {
            std::u16string text =
                u"The parameter type cannot be changed because it is being used by the action on line ";
            box(page, text + wide(line->c_str()) + u".", u"Parameter Edit Error", MB_OK | MB_ICONERROR);
            restore();
            return;
        }
    }
    // The byte comparison also catches a new spelling that Script_names_equal treats as the same
    // name.
    if (!Script_names_equal(p->name, before.name) || std::strcmp(p->name, before.name) != 0) {
        for (std::uint32_t k = 1; k <= 3; ++k)
            for (ScriptVariable* v = Script_variable_list(script, k); v; v = v->next)
                if (v != variable && Script_names_equal(v->name, p->name)) {
                    char text[400];
                    std::snprintf(text, sizeof text,
                                  "The parameter name cannot be changed because it is being used by the %s %s %s.",
                                  type_word(k), v->parameter ? "Parameter" : "Variable", v->name);
                    box(page, wide(text), u"Parameter Edit Error", MB_OK | MB_ICONERROR);
                    restore();
                    return;
                }
    }
    if (variable) {
        // The variable gets its new name first, because Retype_parameter_variable is given that
        // name together with the old and new type characters.
        std::memcpy(variable->name, p->name, sizeof variable->name);
        Retype_parameter_variable(script, before.type_character, p->type_character, variable->name);
    }
    refill(page, p);
}

void delete_parameter(HWND page) {
    ScriptRecord* script = script_of(page);
    ScriptParameter* p = Get_listed_parameter(GetDlgItem(page, ids::LIST), selected_line(GetDlgItem(page, ids::LIST)),
                                              script, nullptr);
    if (!p) return;
    // Needs the parameter's name and kind, so it has to come before the parameter is deleted.
    ScriptVariable* variable = Find_script_variable(Script_variable_list(script, p->variable_kind), p->name);
    if (variable)
        if (const std::optional<std::string> line = Find_variable_use_line(script, variable)) {
            std::u16string text = u"The parameter cannot be deleted.  It is being used by the action on line ";
            box(page, text + wide(line->c_str()) + u".", u"Parameter Deletion Error", MB_OK | MB_ICONERROR);
            return;
        }
    // Both halves go together once no action uses the variable. Leaving the variable behind would
    // keep its name taken for new_parameter's uniqueness check.
    if (variable) script_editor_ui::delete_variable(script, variable);
    ScriptParameter* next = p->next;
    // The walk has no test for the end of the list, so it depends on p being one of this script's
    // parameters, as looked up above.
    ScriptParameter** link = &script->parameters;
    while (*link != p) link = &(*link)->next;
    *link = p->next;
    delete p;
    refill(page, next);
}

// The order of the parameters is changed only in their own list; the matching variables stay where
// they are.
void move_parameter(HWND page, bool up) {
    ScriptRecord* script = script_of(page);
    ScriptParameter* p = Get_listed_parameter(GetDlgItem(page, ids::LIST), selected_line(GetDlgItem(page, ids::LIST)),
                                              script, nullptr);
    if (!p) return;
    if (up) {
        if (ScriptParameter* before = predecessor(script->parameters, p)) swap_with_next(&script->parameters, before);
    } else {
        swap_with_next(&script->parameters, p);
    }
    refill(page, p);
}

const char16_t* help_of(std::uint32_t kind) {
    switch (kind) {
    case 1:
        return u"String variables default to an empty string (\"\") unless assigned a different value by the script "
               u"calling this script.  Use the String_Set action to assign the variable a different initial value.";
    case 2:
        return u"Number variables default to 0 unless assigned a different value by the script calling this "
               u"script.  Use the Number_Set action to assign the variable a different initial value.";
    case 3:
        return u"Boolean variables default to FALSE unless assigned a different value by the script calling this "
               u"script.  Use the Boolean_Set action to assign the variable a different initial value.";
    default:
        return u"Parameters types may be Boolean, Number, or String.  When there are parameters, the activation "
               u"\"Called from another script\" is automatically set when you save the script.";
    }
}

// Returns an untyped pointer so it can go straight into refill, which casts it back according to
// the same page kind.
const void* selected_record(HWND page) {
    const HWND list = GetDlgItem(page, ids::LIST);
    const int line = selected_line(list);
    if (kind_of(page) == SCRIPT_KIND_PARAMETER) return Get_listed_parameter(list, line, script_of(page), nullptr);
    return Get_listed_variable(list, line, script_of(page), kind_of(page), nullptr);
}

}  // namespace

// One procedure serves four pages. The kind from the page block decides which record type the list
// shows and which handler each button reaches; all changes act on the script's lists at once and
// end in a refill.
INT_PTR variables_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    // Read before the switch, thus too early for WM_INITDIALOG, where the kind property is not yet
    // set. That case must ask kind_of again after storing it.
    const bool parameters = kind_of(page) == SCRIPT_KIND_PARAMETER;
    switch (message) {
    case WM_INITDIALOG: {
        const auto* sheet_page = reinterpret_cast<const PROPSHEETPAGE*>(lparam);
        auto* block = reinterpret_cast<ScriptPageBlock*>(sheet_page->lParam);
        set_prop(page, u"QV_Macro", block->script);
        set_number(page, u"QV_Macro_Base_Type", block->kind);
        SetDlgItemText(page, ids::HELP, help_of(kind_of(page)));
        refill(page, nullptr);
        post_initial_layout(page);
        return TRUE;
    }
    case WM_SCRIPT_ENABLE:
        variables_enable(page);
        return TRUE;
    case WM_SCRIPT_LAYOUT:
        layout_list_page(page, ids::LIST, LIST_BUTTONS, 5, static_cast<int>(wparam), static_cast<int>(lparam));
        return TRUE;
    case WM_COMMAND:
        switch (command_id(wparam)) {
        case ids::NEW: parameters ? new_parameter(page) : new_variable(page); return TRUE;
        case ids::EDIT: parameters ? edit_parameter(page) : edit_variable(page); return TRUE;
        case ids::DELETE: parameters ? delete_parameter(page) : delete_listed_variable(page); return TRUE;
        case ids::MOVE_UP: parameters ? move_parameter(page, true) : move_variable(page, true); return TRUE;
        case ids::MOVE_DOWN: parameters ? move_parameter(page, false) : move_variable(page, false); return TRUE;
        case ids::LIST:
            // A double click works as the Edit button. Other list notifications only bring the
            // buttons into line with the current selection.
            if (command_code(wparam) == LBN_DBLCLK) parameters ? edit_parameter(page) : edit_variable(page);
            else variables_enable(page);
            return TRUE;
        default: return FALSE;
        }
    case WM_NOTIFY:
        // Other pages may have changed the records, so the list is rebuilt on each activation. The
        // selected record is read as the argument, before refill empties the box, and so the
        // selection survives.
        if (notify_code(lparam) == PSN_SETACTIVE) refill(page, selected_record(page));
        return 0;
    case WM_DESTROY:
        RemoveProp(page, u"QV_Macro");
        RemoveProp(page, u"QV_Macro_Base_Type");
        remove_layout_props(page);
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- Host-profiles page.

namespace {

constexpr int PROFILE_BUTTONS[] = {ids::ADD, ids::REMOVE};

void profiles_enable(HWND page) {
    // Follows the number of lines and not the selection, so Remove can be pressed with nothing
    // selected and its handler must cope with that.
    enable(page, ids::REMOVE, SendDlgItemMessage(page, ids::PROFILE_LIST, LB_GETCOUNT, 0, 0) > 0);
}

}  // namespace

INT_PTR host_profiles_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto* sheet_page = reinterpret_cast<const PROPSHEETPAGE*>(lparam);
        auto* block = reinterpret_cast<ScriptPageBlock*>(sheet_page->lParam);
        ScriptRecord* script = block->script;
        set_prop(page, u"QV_Macro", script);
        // The script's names that are loaded profiles, in profile order.
        const int count = LoadHostProfiles();
        // Walking the loaded profiles on the outside gives their order and lists each match once.
        // A name in the script without a loaded profile is not shown, and as apply rebuilds the
        // script's list from this box, it is not kept.
        for (int n = 0; n < count; ++n) {
            const std::u16string name = GetHostProfileDisplayName(n);
            if (name.empty()) continue;
            const std::string utf8 = Utf16ToUtf8(name);
            // The script holds its names in UTF-8, so the display name is converted before the
            // comparison, while the box gets the original text.
            for (const ScriptHostProfile* h = script->host_profiles; h; h = h->next)
                if (utf8 == h->name) {
                    SendDlgItemMessage(page, ids::PROFILE_LIST, LB_ADDSTRING, 0,
                                       reinterpret_cast<LPARAM>(name.c_str()));
                    break;
                }
        }
        SendDlgItemMessage(page, ids::PROFILE_LIST, LB_SETCURSEL, 0, 0);
        profiles_enable(page);
        post_initial_layout(page);
        return TRUE;
    }
    case WM_SCRIPT_LAYOUT:
        layout_list_page(page, ids::PROFILE_LIST, PROFILE_BUTTONS, 2, static_cast<int>(wparam),
                         static_cast<int>(lparam));
        return TRUE;
    case WM_COMMAND:
        if (command_id(wparam) == ids::ADD) {
            // The list in the style the terminal configuration names for
            // every host-profile choice.
            const int n = SelectHostProfile(page, -1, pConfig && pConfig->ProfileSelectionOption != 0);
            // A negative index means no profile was chosen, and the list stays as it was.
            if (n < 0) return TRUE;
            const std::u16string name = GetHostProfileDisplayName(n);
            if (name.empty()) return TRUE;
            // Starting at -1 searches the whole box. A profile already listed is only selected, so
            // adding it twice does not create a second line.
            LRESULT at = SendDlgItemMessage(page, ids::PROFILE_LIST, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                            reinterpret_cast<LPARAM>(name.c_str()));
            if (at == LB_ERR)
                at = SendDlgItemMessage(page, ids::PROFILE_LIST, LB_ADDSTRING, 0,
                                        reinterpret_cast<LPARAM>(name.c_str()));
            SendDlgItemMessage(page, ids::PROFILE_LIST, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
            profiles_enable(page);
            return TRUE;
        }
        if (command_id(wparam) == ids::REMOVE) {
            const LRESULT at = SendDlgItemMessage(page, ids::PROFILE_LIST, LB_GETCURSEL, 0, 0);
            if (at == LB_ERR) return TRUE;
            SendDlgItemMessage(page, ids::PROFILE_LIST, LB_DELETESTRING, static_cast<WPARAM>(at), 0);
            const LRESULT count = SendDlgItemMessage(page, ids::PROFILE_LIST, LB_GETCOUNT, 0, 0);
            if (count > 0)
                SendDlgItemMessage(page, ids::PROFILE_LIST, LB_SETCURSEL,
                                   static_cast<WPARAM>(at < count ? at : count - 1), 0);
            profiles_enable(page);
            return TRUE;
        }
        return FALSE;
    case WM_NOTIFY:
        if (notify_code(lparam) == PSN_APPLY) {
            ScriptRecord* script = script_of(page);
            // Names are kept as UTF-8, as the profile store keeps them: a
            // byte per character would break every alias outside ASCII.
            ScriptHostProfile* head = nullptr;
            // Points at the link to fill next, so names are appended in box order without a
            // special case for the first. The new list is built apart from the old one, which
            // stays in the script until the loop is done.
            ScriptHostProfile** tail = &head;
            const LRESULT count = SendDlgItemMessage(page, ids::PROFILE_LIST, LB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < count; ++i) {
                // LB_GETTEXTLEN does not count the terminator that LB_GETTEXT writes, hence the
                // extra place.
                std::u16string line(static_cast<std::size_t>(SendDlgItemMessage(page, ids::PROFILE_LIST, LB_GETTEXTLEN,
                                                                                 static_cast<WPARAM>(i), 0)) + 1,
                                    u'\0');
                SendDlgItemMessage(page, ids::PROFILE_LIST, LB_GETTEXT, static_cast<WPARAM>(i),
                                   reinterpret_cast<LPARAM>(line.data()));
                // Drops the terminator, and any surplus too, since Windows may report a length
                // greater than the text. A name of 5 characters is read into 6 places and cut back
                // to 5.
                line.resize(std::char_traits<char16_t>::length(line.c_str()));
                auto* h = new (std::nothrow) ScriptHostProfile();
                if (!h) break;
                std::string utf8 = Utf16ToUtf8(line);
                // Cutting at a character boundary first keeps the copy into the fixed name field
                // from splitting a multi-byte character.
                Cut_utf8_text(utf8, SCRIPT_NAME_MAX);
                Set_script_name(h->name, utf8.data(), utf8.size());
                *tail = h;
                tail = &h->next;
            }
            // Frees the old records one at a time, moving the head on before each delete because
            // next cannot be read afterwards.
            while (ScriptHostProfile* old = script->host_profiles) {
                script->host_profiles = old->next;
                delete old;
            }
            script->host_profiles = head;
        }
        return 0;
    case WM_DESTROY:
        RemoveProp(page, u"QV_Macro");
        remove_layout_props(page);
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- Key page.

namespace {

// Pairs the label shown to the user with a table number. That number indexes
// Script_key_name_tables and also forms the top byte of a stored emulation key.
struct Emulation {
    const char16_t* name;
    std::uint32_t table;
};
// The first entry is what the combo falls back to when a stored or current emulation is not among
// these.
constexpr Emulation EMULATIONS[] = {{u"5250/5555 Emulation", 7}, {u"3270 Emulation", 17},
                                    {u"VT220/XTERM Emulation", 20}, {u"VT100 Emulation", 21},
                                    {u"HP Emulation", 18},          {u"WEB Emulation", 26}};

ScriptAction* action_of(HWND page) { return get_prop<ScriptAction>(page, u"QV_Macro_Action"); }

// Table 20, the VT220/XTERM entry, stands in when the combo has no selection.
std::uint32_t chosen_emulation(HWND page) {
    const LRESULT at = SendDlgItemMessage(page, ids::EMULATION_COMBO, CB_GETCURSEL, 0, 0);
    return at == CB_ERR ? 20
                        : static_cast<std::uint32_t>(SendDlgItemMessage(page, ids::EMULATION_COMBO, CB_GETITEMDATA,
                                                                        static_cast<WPARAM>(at), 0));
}

// Rebuilds the key list for the chosen emulation and tries to select the given key. An id the
// table does not hold leaves its first key selected.
void fill_key_names(HWND page, std::uint32_t key_id) {
    const std::uint32_t table = chosen_emulation(page);
    SendDlgItemMessage(page, ids::KEY_COMBO, CB_RESETCONTENT, 0, 0);
    // A table may be out of range or have no names; both give null, and the combo is left empty.
    // The name list itself ends at an entry whose key_id is 0.
    const ScriptKeyName* names = table < SCRIPT_KEY_TERMINAL_TYPES ? Script_key_name_tables[table] : nullptr;
    for (const ScriptKeyName* k = names; k && k->key_id; ++k) {
        const std::u16string name = wide(k->name);
        const LRESULT at =
            SendDlgItemMessage(page, ids::KEY_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        SendDlgItemMessage(page, ids::KEY_COMBO, CB_SETITEMDATA, static_cast<WPARAM>(at),
                           static_cast<LPARAM>(k->key_id));
    }
    SendDlgItemMessage(page, ids::KEY_COMBO, CB_SETCURSEL, 0, 0);
    select_combo_data(page, ids::KEY_COMBO, static_cast<LPARAM>(key_id));
}

// The terminal type of the current session, or 0 when there is no such session or its type is not
// a listed one. The caller takes 0 as a sign to look elsewhere.
std::uint32_t session_emulation() {
    if (Current_session < 0 || Current_session >= SESSION_TABLE_SIZE || !Session_table[Current_session]) return 0;
    const TelnetSession* t = Get_telnet_session(Current_session);
    if (!t || !Is_listed_terminal_type(t->term_type) || t->term_type == TERM_TYPE_NONE) return 0;
    return static_cast<std::uint32_t>(t->term_type);
}

// The key value as typed: one to four hexadecimal digits, not zero.
int key_value_entry(const std::u16string& text) {
    // Zero serves as the error result here, so "0000" is refused just like malformed text, and
    // callers need only test for nonzero.
    if (text.empty() || text.size() > 4) return 0;
    int value = 0;
    for (char16_t c : text) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex) return 0;
        value = value * 16 + Script_hex_digit_value(c);
    }
    // At most 0xFFFF with four digits. Staying below 0x10000 is what later sets a typed value
    // apart from an emulation key.
    return value;
}

// Edits the first value of the action, which is one number in two forms: a typed key value from 1
// to 0xFFFF, or an emulation key with the table in the top byte and the key id below it.
INT_PTR key_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto* sheet_page = reinterpret_cast<const PROPSHEETPAGE*>(lparam);
        auto* block = reinterpret_cast<ActionPageBlock*>(sheet_page->lParam);
        set_prop(page, u"QV_Macro", block->script);
        set_prop(page, u"QV_Macro_Action", block->action);
        ScriptAction* action = block->action;
        // The page owns the block from here on. Both pointers have been taken out of it, so it can
        // go at once; the script and the action themselves are not owned.
        delete block;
        for (const Emulation& e : EMULATIONS) {
            const LRESULT at =
                SendDlgItemMessage(page, ids::EMULATION_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.name));
            SendDlgItemMessage(page, ids::EMULATION_COMBO, CB_SETITEMDATA, static_cast<WPARAM>(at), e.table);
        }
        const ScriptValue& v = action->values[0];
        // Any other value type is read as 0, which opens the page as for a new key.
        const std::uint32_t number = v.type == SCRIPT_VALUE_CONSTANT_NUMBER ? static_cast<std::uint32_t>(v.number) : 0;
        // The table is looked for in three places: the action's own value, the current session,
        // then the last emulation applied on this page. The unsigned number makes a negative value
        // fail the limit of 26, the highest table offered.
        std::uint32_t table = 0;
        if (number >= 0x10000 && (number >> 24) <= 26) table = number >> 24;
        if (!table) table = session_emulation();
        if (!table) table = Last_key_emulation;
        SendDlgItemMessage(page, ids::EMULATION_COMBO, CB_SETCURSEL, 0, 0);
        // A table that is not offered, such as 19, leaves the first entry selected. fill_key_names
        // then reads the combo, so the keys shown still belong to the emulation shown.
        select_combo_data(page, ids::EMULATION_COMBO, table);
        // Keeps the low 17 bits, which removes the table byte but leaves a key id that reaches
        // past 0xFFFF. 0x07010005 gives 0x10005.
        fill_key_names(page, number & 0x1FFFF);
        SendDlgItemMessage(page, ids::KEY, EM_LIMITTEXT, 4, 0);
        // The range separates the two forms. 27 is shown as "001B" with the key value chosen,
        // while 0 and packed numbers choose the emulation key.
        if (number >= 1 && number <= 0xFFFF) {
            char text[8];
            std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(number));
            SetDlgItemText(page, ids::KEY, wide(text).c_str());
            check(page, ids::KEY_VALUE_RADIO, true);
        } else {
            check(page, ids::EMULATION_KEY_RADIO, true);
        }
        return TRUE;
    }
    case WM_SCRIPT_KEY_NAMES: {
        // The selected id has to be read before the refill empties the combo. It is then looked up
        // in the new table, so a key known to both emulations stays selected.
        const LRESULT at = SendDlgItemMessage(page, ids::KEY_COMBO, CB_GETCURSEL, 0, 0);
        const LPARAM code =
            at == CB_ERR ? 0 : SendDlgItemMessage(page, ids::KEY_COMBO, CB_GETITEMDATA, static_cast<WPARAM>(at), 0);
        fill_key_names(page, static_cast<std::uint32_t>(code));
        return TRUE;
    }
    case WM_COMMAND:
        if (command_id(wparam) == ids::EMULATION_COMBO && command_code(wparam) == CBN_SELCHANGE)
            SendMessage(page, WM_SCRIPT_KEY_NAMES, 0, 0);
        return FALSE;
    case WM_NOTIFY:
        // The typed field matters only while its radio button is chosen. Stopping here keeps a
        // zero from reaching the apply step, which does not check again.
        if (notify_code(lparam) == PSN_KILLACTIVE && checked(page, ids::KEY_VALUE_RADIO) &&
            !key_value_entry(dialog_text(page, ids::KEY))) {
            box(page, u"The key value is not a valid hexadecimal number.", u"Error", MB_OK | MB_ICONERROR);
            return TRUE;
        }
        if (notify_code(lparam) == PSN_APPLY) {
            ScriptValue& v = action_of(page)->values[0];
            // Cleared before the new type is set, so nothing of a former value of another type
            // remains beside the number.
            Clear_script_value(&v);
            v.type = SCRIPT_VALUE_CONSTANT_NUMBER;
            v.number_flag = 1;
            if (checked(page, ids::KEY_VALUE_RADIO)) {
                v.number = key_value_entry(dialog_text(page, ids::KEY));
            } else {
                const std::uint32_t table = chosen_emulation(page);
                const LRESULT at = SendDlgItemMessage(page, ids::KEY_COMBO, CB_GETCURSEL, 0, 0);
                const auto code =
                    static_cast<std::uint32_t>(at == CB_ERR ? 0
                                                            : SendDlgItemMessage(page, ids::KEY_COMBO, CB_GETITEMDATA,
                                                                                 static_cast<WPARAM>(at), 0));
                // The shift is done before the or: table 7 with key id 0x10005 gives 0x07010005.
                // The highest table, 26, stays within a positive 32-bit number. Key ids must
                // remain below 0x1000000 to leave the table byte intact.
                v.number = static_cast<std::int32_t>(table << 24 | code);
                // Remembered for the next action without an emulation of its own, when no session
                // supplies one either.
                Last_key_emulation = table;
            }
        }
        return 0;
    case WM_DESTROY:
        RemoveProp(page, u"QV_Macro");
        RemoveProp(page, u"QV_Macro_Action");
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- Scan-type page.

bool is_set_field_symbology(const ScriptAction* action) {
    return !std::strcmp(Script_action_names[action->type].name, "Set_Field_Symbology_ID");
}

// Edits one string value of the action by choosing among the known scan-type names.
INT_PTR scan_type_page_proc(HWND page, UINT message, WPARAM, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto* sheet_page = reinterpret_cast<const PROPSHEETPAGE*>(lparam);
        auto* block = reinterpret_cast<ActionPageBlock*>(sheet_page->lParam);
        set_prop(page, u"QV_Macro", block->script);
        set_prop(page, u"QV_Macro_Action", block->action);
        ScriptAction* action = block->action;
        delete block;
        for (const char* name : Scan_type_first_names())
            SendDlgItemMessage(page, ids::SCAN_TYPE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(name).c_str()));
        if (is_set_field_symbology(action))
            SendDlgItemMessage(page, ids::SCAN_TYPE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"ANY"));
        // The first name remains selected when the stored value is not a constant string or
        // matches none of the names.
        SendDlgItemMessage(page, ids::SCAN_TYPE, CB_SETCURSEL, 0, 0);
        const ScriptValue& v = action->values[is_set_field_symbology(action) ? 1 : 0];
        if (v.type == SCRIPT_VALUE_CONSTANT_STRING) {
            const LRESULT count = SendDlgItemMessage(page, ids::SCAN_TYPE, CB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < count; ++i) {
                // CB_GETLBTEXT takes no buffer size, so each name in the combo must stay under 256
                // characters.
                char16_t text[256] = {};
                SendDlgItemMessage(page, ids::SCAN_TYPE, CB_GETLBTEXT, static_cast<WPARAM>(i),
                                   reinterpret_cast<LPARAM>(text));
                // The combo text is converted to UTF-8, the form of the stored text, and the
                // search ends at the first name that matches.
                if (Script_names_equal(Utf16ToUtf8(text).c_str(), v.text.c_str())) {
                    SendDlgItemMessage(page, ids::SCAN_TYPE, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
                    break;
                }
            }
        }
        return TRUE;
    }
    case WM_NOTIFY:
        if (notify_code(lparam) == PSN_APPLY) {
            ScriptAction* action = action_of(page);
            // The index must be chosen exactly as in WM_INITDIALOG, or the page would show one
            // argument and overwrite another.
            ScriptValue& v = action->values[is_set_field_symbology(action) ? 1 : 0];
            Clear_script_value(&v);
            v.type = SCRIPT_VALUE_CONSTANT_STRING;
            // The names are ASCII; the cut keeps a whole character anyway.
            v.text = Utf16ToUtf8(dialog_text(page, ids::SCAN_TYPE));
            // Limits the stored text to 199 bytes of UTF-8, counted after the conversion.
            Cut_utf8_text(v.text, 199);
        }
        return 0;
    case WM_DESTROY:
        RemoveProp(page, u"QV_Macro");
        RemoveProp(page, u"QV_Macro_Action");
        return FALSE;
    default:
        return FALSE;
    }
}

// Release function given to add_sheet_page, with the block as a plain LPARAM. A block that reached
// WM_INITDIALOG has already been deleted there, so this may run only for one that did not.
void free_action_block(LPARAM block) { delete reinterpret_cast<ActionPageBlock*>(block); }

}  // namespace

// Each page needs a block of its own, because its WM_INITDIALOG deletes it. False means that the
// block could not be allocated or that add_sheet_page reported failure. The script and the action
// must outlive the page.
bool Add_key_page(HWND sheet, ScriptRecord* script, ScriptAction* action) {
    auto* block = new (std::nothrow) ActionPageBlock{script, action};
    if (!block) return false;
    return add_sheet_page(sheet, KEY_PAGE_TEMPLATE, key_page_proc, reinterpret_cast<LPARAM>(block), u"Key",
                          free_action_block);
}

bool Add_scan_type_page(HWND sheet, ScriptRecord* script, ScriptAction* action) {
    // Made in the same way as for the key page, and likewise taken over by the page once its
    // dialog is created.
    auto* block = new (std::nothrow) ActionPageBlock{script, action};
    if (!block) return false;
    // The tab is titled with the label of the argument that the page edits, so the index must
    // follow the same choice as in scan_type_page_proc.
    return add_sheet_page(sheet, SCAN_TYPE_PAGE_TEMPLATE, scan_type_page_proc, reinterpret_cast<LPARAM>(block),
                          wide(Script_action_names[action->type].arguments[is_set_field_symbology(action) ? 1 : 0]),
                          free_action_block);
}

}  // namespace script_editor_ui
