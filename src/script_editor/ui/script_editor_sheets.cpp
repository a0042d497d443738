// The Script Editor, Action Editor and Argument Editor sheets with the
// actions page, the action page, the value and value-type pages and the
// call and argument pages. Sheets edit the records in place and keep a deep
// copy for Cancel; a value page owns a working copy of its nested action
// and a call page a working copy of the optional-argument list, both freed
// when the page is destroyed, so OK and Cancel at any depth leave one owner
// for every record.
#include "script_editor/ui/script_editor_ui_internal.h"
#include "script_editor/ui/edit_scripts_dialog.h"

#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/resource_module.h"
#include "script/script_action_table.h"
#include "script/script_authoring_services.h"
#include "script/script_engine.h"
#include "script/script_store.h"
#include "script_editor/script_editor_entries.h"
#include "script_editor/script_validation.h"
#include "script_editor/ui/script_text_editor_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace script_editor_ui {

namespace ids = script_ids;

namespace {

// Stands for "no action type" wherever a type is expected. It lies beyond SCRIPT_ACTION_TYPES, so
// the range checks in is_named and show_action_help reject it before it can index a table.
constexpr std::uint32_t NO_TYPE = 0xFFFFFFFFu;

ScriptRecord* script_of(HWND page) { return get_prop<ScriptRecord>(page, u"QV_Macro"); }
bool checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
void check(HWND page, int id, bool on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }
void enable(HWND page, int id, bool on) { EnableWindow(GetDlgItem(page, id), on ? TRUE : FALSE); }
void show(HWND page, int id, bool on) { ShowWindow(GetDlgItem(page, id), on ? SW_SHOW : SW_HIDE); }

// Returns the pointer stored with the selected combo entry, or null when nothing is selected. The
// "<None>" entries carry 0 as their data, so they also come back as null and callers can treat
// both cases as no variable.
template <typename T>
T* combo_data(HWND page, int id) {
    const LRESULT at = SendDlgItemMessage(page, id, CB_GETCURSEL, 0, 0);
    // CB_ERR is negative; passed on as an index it would ask for the data of an entry that does
    // not exist.
    if (at == CB_ERR) return nullptr;
    return reinterpret_cast<T*>(SendDlgItemMessage(page, id, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
}

LRESULT combo_value(HWND page, int id) {
    const LRESULT at = SendDlgItemMessage(page, id, CB_GETCURSEL, 0, 0);
    return at == CB_ERR ? CB_ERR : SendDlgItemMessage(page, id, CB_GETITEMDATA, static_cast<WPARAM>(at), 0);
}

// Selects the entry by its item data, not by its text, since the data identifies the record or
// type behind it. Returns false and leaves the selection as it was when no entry matches; callers
// use that to detect a variable or action that is not offered.
bool select_combo_data(HWND page, int id, LPARAM data) {
    const LRESULT count = SendDlgItemMessage(page, id, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        if (SendDlgItemMessage(page, id, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == data) {
            SendDlgItemMessage(page, id, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return true;
        }
    return false;
}

// Action entries are looked up by their type combined with 0x60000, so the low 16 bits are cut out
// to get the plain type back. For type 5 the entry data 0x60005 gives 5. An empty selection gives
// NO_TYPE.
std::uint32_t chosen_action_type(HWND page, int id) {
    const LRESULT data = combo_value(page, id);
    return data == CB_ERR ? NO_TYPE : static_cast<std::uint32_t>(data) & 0xFFFF;
}

// A negative result from the signature lookup counts as no arguments, so loops over the count
// simply do not run.
int argument_count(std::uint32_t type) {
    const int n = Get_action_signature(type, nullptr, nullptr, nullptr);
    return n < 0 ? 0 : n;
}

// The range test has to come first: it keeps NO_TYPE and other out-of-range types from indexing
// the name table.
bool is_named(std::uint32_t type, const char* name) {
    return type < static_cast<std::uint32_t>(SCRIPT_ACTION_TYPES) && !std::strcmp(Script_action_names[type].name, name);
}

// Compares byte for byte, so names that differ in case do not match. Returns null when the list
// holds no such script.
ScriptRecord* find_script_exact(const char* name) {
    for (ScriptRecord* s = Script_store().script_list; s; s = s->next)
        if (!std::strcmp(s->name, name)) return s;
    return nullptr;
}

// The script a Call names, exactly: a loaded one, or the script being
// edited when it calls itself.
ScriptRecord* callee_of(const ScriptAction* call, ScriptRecord* script) {
    // The name of the called script is kept as a constant string in values[0]; a value of another
    // kind names no script.
    if (call->values[0].type != SCRIPT_VALUE_CONSTANT_STRING) return nullptr;
    // The edited script is tried before the store, so a call to itself resolves even when the
    // script is not in the loaded list, and resolves to the record being edited if the list holds
    // another of the same name.
    if (script && call->values[0].text == script->name) return script;
    return find_script_exact(call->values[0].text.c_str());
}

// Finds an action by its address, not by its content, and searches the top level of the list
// alone: actions nested inside values are not found. The position counts from 1 and is written
// just on success.
bool in_list(const ScriptAction* head, const ScriptAction* action, int* position) {
    int n = 1;
    for (const ScriptAction* a = head; a; a = a->next, ++n)
        if (a == action) {
            if (position) *position = n;
            return true;
        }
    return false;
}

// Declared ahead of its definition because the value page's dialog procedure calls it.
void new_variable_for(HWND page, std::uint32_t data_type, HWND combo_owner, int combo, bool with_none);

}  // namespace

// ---- Value pages.

namespace {

// Carries the arguments of Add_value_page or Add_value_type_page to WM_INITDIALOG. The page copies
// the fields to window properties there and deletes the block, so nothing may hold on to it
// afterwards.
struct ValuePageBlock {
    ScriptRecord* script;
    ScriptValue* value;
    // The low four bits give the data type: 1 string, 2 number, 4 boolean, 0 none. Above them 0x10
    // allows a constant, 0x20 a variable and 0x40 a nested action. So 0x31 accepts a string
    // constant or a string variable, and 0x24 just a boolean variable.
    std::uint32_t mask;
    bool and_flag, or_flag, allow_waiting;
    std::uint32_t action_type;  // value-type page: the action whose first value it is
};

std::uint32_t value_mask(HWND page) { return static_cast<std::uint32_t>(get_number(page, u"QV_Macro_Value_Type")); }
ScriptValue* value_of(HWND page) { return get_prop<ScriptValue>(page, u"QV_Macro_Value"); }
// On a value page this property holds an action the page owns and must free through
// drop_working_action. The call page and the action page use the same property name for an action
// they merely borrow.
ScriptAction* working_action(HWND page) { return get_prop<ScriptAction>(page, u"QV_Macro_Action"); }
// Tests that the property exists, which works because the type is stored plus one: type 0 is
// stored as 1 and so differs from a missing property.
bool is_value_type_page(HWND page) { return GetProp(page, u"QV_Macro_Action_Type") != nullptr; }
std::uint32_t value_type_action(HWND page) {
    // Undoes the plus one of WM_INITDIALOG. On an ordinary value page the missing property reads
    // as 0, and 0 - 1 wraps to 0xFFFFFFFF, which is NO_TYPE.
    return static_cast<std::uint32_t>(get_number(page, u"QV_Macro_Action_Type")) - 1;
}
// Switch and Case values may not be nested actions, nor have the types none or boolean; this test
// is what the mask and the visibility of the controls are based on.
bool switch_or_case(HWND page) {
    return is_value_type_page(page) &&
           (is_named(value_type_action(page), "Switch") || is_named(value_type_action(page), "Case"));
}

// The property is removed together with the action, so a second call finds null and frees nothing
// twice.
void drop_working_action(HWND page) {
    if (ScriptAction* a = working_action(page)) Free_script_action(a, 1);
    RemoveProp(page, u"QV_Macro_Action");
}

// Makes the entry fields follow the radio buttons. It is run after each change of a radio button
// and at the end of value_init, because setting a check mark from code does not send the page a
// command.
void value_enable(HWND page) {
    const bool variable = checked(page, ids::VARIABLE_RADIO);
    const bool action = checked(page, ids::ACTION_RADIO);
    // No radio for variable or action means a constant, but the edit field opens just when the
    // constant radio is enabled as well. value_init disables that radio for boolean data and for
    // masks without 0x10, which closes the edit field too.
    const bool constant = !variable && !action && IsWindowEnabled(GetDlgItem(page, ids::CONSTANT_RADIO));
    enable(page, ids::CONSTANT_EDIT, constant);
    enable(page, ids::VARIABLE_COMBO, variable);
    enable(page, ids::ACTION_COMBO, action);
    enable(page, ids::EDIT_ACTION, action);
    const int focus = variable ? ids::VARIABLE_COMBO : action ? ids::ACTION_COMBO : ids::CONSTANT_EDIT;
    // Focus moves just while the page is visible; otherwise setting up a hidden page would pull
    // the focus away from the page in use.
    if (const HWND c = GetDlgItem(page, focus); c && IsWindowVisible(page) && IsWindowEnabled(c)) SetFocus(c);
}

void show_action_help(HWND page) {
    const std::uint32_t type = chosen_action_type(page, ids::ACTION_COMBO);
    SetDlgItemText(page, ids::VALUE_HELP,
                   type < static_cast<std::uint32_t>(SCRIPT_ACTION_TYPES) ? wide(Script_action_help[type].text).c_str()
                                                                           : u"");
}

// Sets the page's controls from the value for the page's mask.
void value_init(HWND page, bool keep_text) {
    ScriptRecord* script = script_of(page);
    const ScriptValue* value = value_of(page);
    const std::uint32_t mask = value_mask(page);
    const std::uint32_t data = mask & 0x0F;
    const bool and_or = get_number(page, u"bIsAndValue") || get_number(page, u"bIsOrValue");
    // The stored value is used for the variable and the nested action just when its data type
    // equals that of the mask. A string variable, type 0x21, is ignored on a number page with mask
    // 0xF2, which then starts with defaults.
    const bool same_data = value && (value->type & 0x0F) == data && data != 0;
    // The working action of an earlier run is freed before the property is overwritten below, or
    // it would have no owner left.
    drop_working_action(page);
    // A working action is made even when the value holds none, so that edit_nested_action and
    // value_apply have a record to copy from. If the allocation fails the property becomes null
    // and both of them stop there.
    ScriptAction* working = New_script_action();
    std::uint32_t edited = NO_TYPE;
    if (working && same_data && (value->type & 0x40) && value->action) {
        Copy_script_action(working, value->action, script);
        // Remembers which action type the working values belong to. NO_TYPE means none have been
        // edited yet, which value_refuses relies on.
        edited = working->type;
    }
    set_prop(page, u"QV_Macro_Action", working);
    set_number(page, u"QV_Macro_Action_Edited", static_cast<std::intptr_t>(edited));
    // All five radios are cleared by hand, because CheckDlgButton changes one button without
    // clearing the others of its group.
    for (int id : {ids::CONSTANT_RADIO, ids::TRUE_RADIO, ids::FALSE_RADIO, ids::VARIABLE_RADIO, ids::ACTION_RADIO})
        check(page, id, false);
    const bool constant_allowed = (mask & 0x10) != 0;
    if (data == SCRIPT_DATA_BOOLEAN) {
        // For the optional operands of Boolean_And and Boolean_Or a constant would have no effect
        // on its own, so the TRUE radio is turned into "Do Not Use This Value" and FALSE is
        // hidden. value_apply later writes the neutral constant for it.
        if (and_or) {
            SetDlgItemText(page, ids::TRUE_RADIO, u"Do Not Use This Value");
            show(page, ids::FALSE_RADIO, false);
        }
        // Anything but a constant boolean that is true selects FALSE. When the value is a variable
        // or an action, the blocks further down clear this mark again.
        const bool is_true = value && value->type == SCRIPT_VALUE_CONSTANT_BOOLEAN && value->boolean;
        check(page, (and_or || is_true) ? ids::TRUE_RADIO : ids::FALSE_RADIO, true);
        enable(page, ids::TRUE_RADIO, constant_allowed);
        enable(page, ids::FALSE_RADIO, constant_allowed);
        // The constant radio of the value-type page stands for TRUE/FALSE here.
        enable(page, ids::CONSTANT_RADIO, false);
    } else if (data != 0) {
        if (!keep_text) {
            std::u16string text;
            if (data == SCRIPT_DATA_STRING) {
                // The text is shown escaped and is decoded again by Decode_string_entry in
                // value_apply; both sides have to stay a matching pair.
                if (value && value->type == SCRIPT_VALUE_CONSTANT_STRING)
                    text = Script_escape_text(value->text, false, false);
            } else {
                // The number is shown in the form it was entered in: number_flag marks a
                // hexadecimal entry, and value_apply sets it again from the parsed text. A value
                // that is not a constant number starts as "0".
                text = value && value->type == SCRIPT_VALUE_CONSTANT_NUMBER
                           ? Number_entry_text(value->number, value->number_flag != 0)
                           : u"0";
            }
            SetDlgItemText(page, ids::CONSTANT_EDIT, text.c_str());
        }
        SendDlgItemMessage(page, ids::CONSTANT_EDIT, EM_LIMITTEXT,
                           data == SCRIPT_DATA_STRING ? SCRIPT_ESCAPED_TEXT_MAX : 10, 0);
        enable(page, ids::CONSTANT_RADIO, constant_allowed);
        check(page, ids::CONSTANT_RADIO, constant_allowed);
    }
    // Variables.
    const bool variables_allowed = (mask & 0x20) != 0;
    bool has_parameters = false;
    const int variables =
        variables_allowed
            ? Fill_variable_combo(&has_parameters, script, GetDlgItem(page, ids::VARIABLE_COMBO), mask, false, true)
            : 0;
    if (!variables_allowed) SendDlgItemMessage(page, ids::VARIABLE_COMBO, CB_RESETCONTENT, 0, 0);
    SetDlgItemText(page, ids::VARIABLE_RADIO, has_parameters ? u"&Variable or Parameter:" : u"&Variable:");
    // The radio needs at least one variable to choose, while the New button below needs just the
    // permission, so that the first variable can be created from here.
    enable(page, ids::VARIABLE_RADIO, variables > 0);
    enable(page, ids::NEW_VALUE_VARIABLE, variables_allowed);
    const bool variable_only = (mask & 0x70) == 0x20;
    // The variable radio is set just if the stored variable is still among the entries. Otherwise
    // the constant chosen above stays selected.
    if (variables > 0 && same_data && (value->type & 0x20) && value->variable &&
        select_combo_data(page, ids::VARIABLE_COMBO, reinterpret_cast<LPARAM>(value->variable))) {
        for (int id : {ids::CONSTANT_RADIO, ids::TRUE_RADIO, ids::FALSE_RADIO}) check(page, id, false);
        check(page, ids::VARIABLE_RADIO, true);
    }
    // With 0x20 as the sole kind allowed, the variable radio is the one valid choice and is set
    // even when the list is empty; value_apply then refuses because the combo has no selected
    // variable.
    if (variable_only) check(page, ids::VARIABLE_RADIO, true);
    // Nested actions.
    const bool actions_allowed = (mask & 0x40) != 0 && !switch_or_case(page);
    // The count decides whether the action radio can be used at all. An action type that allows no
    // nested actions gets an emptied combo instead, which matters when the page is initialised a
    // second time with a different mask.
    const int actions = actions_allowed ? Fill_action_combo(GetDlgItem(page, ids::ACTION_COMBO), mask, script, false,
                                                            get_number(page, u"bAllowWaitCommands") != 0)
                                        : 0;
    if (!actions_allowed) SendDlgItemMessage(page, ids::ACTION_COMBO, CB_RESETCONTENT, 0, 0);
    enable(page, ids::ACTION_RADIO, actions > 0);
    if (actions > 0 && edited != NO_TYPE &&
        select_combo_data(page, ids::ACTION_COMBO, static_cast<LPARAM>(edited | 0x60000))) {
        for (int id : {ids::CONSTANT_RADIO, ids::TRUE_RADIO, ids::FALSE_RADIO, ids::VARIABLE_RADIO})
            check(page, id, false);
        check(page, ids::ACTION_RADIO, true);
    }
    show_action_help(page);
    value_enable(page);
}

// The checks of leaving the page; true (after a box) when the page stays.
bool value_refuses(HWND page) {
    const std::uint32_t mask = value_mask(page);
    const std::uint32_t data = mask & 0x0F;
    if (data == 0) return false;
    // The New command is posted rather than called, so its dialog opens after this notification
    // has been answered and the sheet has kept the page.
    if ((mask & 0x70) == 0x20 && !checked(page, ids::VARIABLE_RADIO)) {
        PostMessage(page, WM_COMMAND, ids::NEW_VALUE_VARIABLE, 0);
        return true;
    }
    const bool constant = !checked(page, ids::VARIABLE_RADIO) && !checked(page, ids::ACTION_RADIO);
    if (constant && data == SCRIPT_DATA_STRING) {
        // The check hands back the message to show; an empty one means the text can be decoded.
        const std::u16string message = Check_string_entry(dialog_text(page, ids::CONSTANT_EDIT));
        if (!message.empty()) {
            box(page, message, u"String Error", MB_OK | MB_ICONERROR);
            return true;
        }
    }
    if (constant && data == SCRIPT_DATA_NUMBER && !Parse_number_entry(dialog_text(page, ids::CONSTANT_EDIT))) {
        box(page, u"The constant number is not a valid decimal or hexadecimal number.", u"Number Error",
            MB_OK | MB_ICONERROR);
        return true;
    }
    if (checked(page, ids::ACTION_RADIO)) {
        const std::uint32_t type = chosen_action_type(page, ids::ACTION_COMBO);
        // An action with arguments must have gone through edit_nested_action under its present
        // type. If type 7 was edited and the combo now shows type 9 with two arguments, the page
        // stays. A type without arguments needs no editing and passes.
        if (type != NO_TYPE && argument_count(type) > 0 &&
            type != static_cast<std::uint32_t>(get_number(page, u"QV_Macro_Action_Edited"))) {
            box(page, u"The values for the action have not been edited.", u"Action Error", MB_OK | MB_ICONERROR);
            return true;
        }
    }
    return false;
}

// Writes the page's choice into the script's value. It depends on value_refuses having checked the
// entries, since a number that does not parse is stored as 0 here without a message.
INT_PTR value_apply(HWND page) {
    ScriptRecord* script = script_of(page);
    ScriptValue* value = value_of(page);
    const std::uint32_t mask = value_mask(page);
    const std::uint32_t data = mask & 0x0F;
    // This test comes before the value is cleared, so a refusal leaves the stored value as it was.
    if ((mask & 0x70) == 0x20 && !combo_data<ScriptVariable>(page, ids::VARIABLE_COMBO)) {
        box(page, u"A boolean variable is needed for this action.", u"Action Error", MB_OK | MB_ICONERROR);
        return PSNRET_INVALID;
    }
    Clear_script_value(value);
    // Data type none, as chosen on the value-type page, ends here: the cleared value is the
    // result.
    if (data == 0) return PSNRET_NOERROR;
    if (checked(page, ids::VARIABLE_RADIO)) {
        if (ScriptVariable* v = combo_data<ScriptVariable>(page, ids::VARIABLE_COMBO)) {
            // The type is made of the data bits and one kind bit, so a number variable is stored
            // as 2 | 0x20 = 0x22. value_init takes it apart the same way.
            value->type = data | 0x20;
            value->variable = v;
        }
        return PSNRET_NOERROR;
    }
    if (checked(page, ids::ACTION_RADIO)) {
        // The value gets its own copy: the page keeps its working action
        // until it is destroyed, so a second apply (after another page
        // refused) never finds it given away.
        ScriptAction* working = working_action(page);
        ScriptAction* nested = New_script_action();
        if (!working || !nested) return PSNRET_INVALID;
        // The combo may have moved on to an action without arguments since the last edit, which
        // value_refuses lets through, so the type is taken from the combo and not from the working
        // action.
        working->type = chosen_action_type(page, ids::ACTION_COMBO);
        Copy_script_action(nested, working, script);
        value->type = data | 0x40;
        value->action = nested;
        return PSNRET_NOERROR;
    }
    if (data == SCRIPT_DATA_STRING) {
        value->type = SCRIPT_VALUE_CONSTANT_STRING;
        value->text = Decode_string_entry(dialog_text(page, ids::CONSTANT_EDIT));
    } else if (data == SCRIPT_DATA_NUMBER) {
        const std::optional<ScriptNumberEntry> n = Parse_number_entry(dialog_text(page, ids::CONSTANT_EDIT));
        value->type = SCRIPT_VALUE_CONSTANT_NUMBER;
        value->number = n ? n->value : 0;
        value->number_flag = n && n->hexadecimal ? 1 : 0;
    } else {
        value->type = SCRIPT_VALUE_CONSTANT_BOOLEAN;
        // The constant that changes nothing is stored for an unused operand: x AND 1 is x, and x
        // OR 0 is x. A 0 for And or a 1 for Or would fix the result whatever the other operands
        // are.
        if (get_number(page, u"bIsAndValue")) value->boolean = 1;
        else if (get_number(page, u"bIsOrValue")) value->boolean = 0;
        else value->boolean = checked(page, ids::TRUE_RADIO) ? 1 : 0;
    }
    return PSNRET_NOERROR;
}

// Edits a second copy, not the working action itself, so that Cancel in the nested sheet leaves
// the working values as they were. After OK the copy is written back and its type recorded as
// edited, which lets value_refuses pass.
void edit_nested_action(HWND page) {
    ScriptAction* working = working_action(page);
    const std::uint32_t type = chosen_action_type(page, ids::ACTION_COMBO);
    if (!working || type == NO_TYPE) return;
    ScriptAction* edited = New_script_action();
    if (!edited) return;
    Copy_script_action(edited, working, script_of(page));
    // The copy takes the type shown in the combo but still holds the values of the type edited
    // before. Value pages reuse a constant just where its type fits the new argument.
    edited->type = type;
    // The nested flag disables the action combo in the new sheet, so the type can be recorded
    // afterwards without asking the edited action for it.
    if (Edit_action(script_of(page), edited, page, true, get_number(page, u"bAllowWaitCommands") != 0)) {
        Copy_script_action(working, edited, script_of(page));
        set_number(page, u"QV_Macro_Action_Edited", static_cast<std::intptr_t>(type));
    }
    Free_script_action(edited, 1);
}

// Properties that hold plain values or borrowed pointers and can just be removed on WM_DESTROY.
// The working action is missing here on purpose, because drop_working_action has to free it.
const char16_t* const VALUE_PROPS[] = {u"QV_Macro",         u"QV_Macro_Value",     u"QV_Macro_Value_Type",
                                       u"QV_Macro_Action_Edited", u"bIsAndValue", u"bIsOrValue",
                                       u"bAllowWaitCommands", u"QV_Macro_Action_Type"};

void value_type_show(HWND page);

INT_PTR Value_page_dlg_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto* sheet_page = reinterpret_cast<const PROPSHEETPAGE*>(lparam);
        // The page takes the block over here, and it is deleted when this case returns, with its
        // fields already stored in window properties.
        std::unique_ptr<ValuePageBlock> block(reinterpret_cast<ValuePageBlock*>(sheet_page->lParam));
        set_prop(page, u"QV_Macro", block->script);
        set_prop(page, u"QV_Macro_Value", block->value);
        set_number(page, u"QV_Macro_Value_Type", block->mask);
        set_number(page, u"bIsAndValue", block->and_flag);
        set_number(page, u"bIsOrValue", block->or_flag);
        set_number(page, u"bAllowWaitCommands", block->allow_waiting);
        if (block->action_type != NO_TYPE) {
            // The value-type page: the mask follows the chosen data type.
            set_number(page, u"QV_Macro_Action_Type", static_cast<std::intptr_t>(block->action_type) + 1);
            // The mask given in the block has no data type yet, so it is built here. A Return
            // takes the data type of the script's return type, others the type of their present
            // value: a string return gives 0xF1, and a Switch on a number gives 0xF2, then 0xB2
            // once 0x40 is removed.
            std::uint32_t mask = 0xF0;
            if (is_named(block->action_type, "Return"))
                mask |= Get_script_return_type(block->script) & 0x0F;
            else
                mask |= block->value->type & 0x0F;
            if (switch_or_case(page)) mask &= ~0x40u;
            set_number(page, u"QV_Macro_Value_Type", mask);
            const bool sc = switch_or_case(page);
            show(page, ids::NONE_RADIO, !sc);
            show(page, ids::BOOLEAN_TYPE, !sc);
            const std::uint32_t data = mask & 0x0F;
            check(page, data == 1 ? ids::STRING_TYPE : data == 2 ? ids::NUMBER_TYPE : data == 4 ? ids::BOOLEAN_TYPE
                                                                                              : ids::NONE_RADIO,
                  true);
        }
        value_init(page, false);
        // Visibility is set after value_init, which fills and enables the controls without showing
        // or hiding them by data type.
        if (is_value_type_page(page)) value_type_show(page);
        return TRUE;
    }
    case WM_SCRIPT_ENABLE:
        value_enable(page);
        return TRUE;
    case WM_COMMAND:
        switch (command_id(wparam)) {
        case ids::CONSTANT_RADIO:
        case ids::VARIABLE_RADIO:
        case ids::ACTION_RADIO:
        case ids::TRUE_RADIO:
        case ids::FALSE_RADIO:
            value_enable(page);
            return TRUE;
        case ids::ACTION_COMBO:
            if (command_code(wparam) == CBN_SELCHANGE) show_action_help(page);
            return TRUE;
        case ids::EDIT_ACTION: edit_nested_action(page); return TRUE;
        case ids::NEW_VALUE_VARIABLE: {
            const std::uint32_t data = value_mask(page) & 0x0F;
            // Without permission for variables or without a data type there is no kind of variable
            // that could be created.
            if (!(value_mask(page) & 0x20) || !data) return TRUE;
            new_variable_for(page, data, page, ids::VARIABLE_COMBO, false);
            if (combo_data<ScriptVariable>(page, ids::VARIABLE_COMBO)) {
                enable(page, ids::VARIABLE_RADIO, true);
                // The new variable was already selected in the combo by new_variable_for; the
                // radios have to be moved by hand so that value_apply reads the combo and not the
                // constant.
                for (int id : {ids::CONSTANT_RADIO, ids::TRUE_RADIO, ids::FALSE_RADIO, ids::ACTION_RADIO})
                    check(page, id, false);
                check(page, ids::VARIABLE_RADIO, true);
                value_enable(page);
            }
            return TRUE;
        }
        case ids::NONE_RADIO:
        case ids::STRING_TYPE:
        case ids::NUMBER_TYPE:
        case ids::BOOLEAN_TYPE: {
            // The four type radios belong to the value-type page; on an ordinary value page the
            // mask is fixed by the action's signature and must not change.
            if (!is_value_type_page(page)) return FALSE;
            const int id = command_id(wparam);
            const std::uint32_t data = id == ids::STRING_TYPE    ? 1
                                       : id == ids::NUMBER_TYPE  ? 2
                                       : id == ids::BOOLEAN_TYPE ? 4
                                                                 : 0;
            std::uint32_t mask = 0xF0 | data;
            if (switch_or_case(page)) mask &= ~0x40u;
            // Clicking the type that is already chosen must not wipe the entry, so the page is set
            // up again just for a different mask.
            if (mask == value_mask(page)) return TRUE;
            set_number(page, u"QV_Macro_Value_Type", mask);
            // The old text is emptied because it belongs to the other data type, and keep_text
            // stops value_init from refilling it. The stored value is still untouched: going back
            // to its type brings back a variable or nested action, while a constant has to be
            // typed again.
            SetDlgItemText(page, ids::CONSTANT_EDIT, u"");
            value_init(page, true);
            value_type_show(page);
            return TRUE;
        }
        default: return FALSE;
        }
    case WM_NOTIFY:
        switch (notify_code(lparam)) {
        case PSN_KILLACTIVE: return value_refuses(page) ? TRUE : FALSE;
        case PSN_APPLY: return value_apply(page);
        default: return 0;
        }
    case WM_DESTROY:
        drop_working_action(page);
        for (const char16_t* name : VALUE_PROPS) RemoveProp(page, name);
        return FALSE;
    default:
        return FALSE;
    }
}

// The value-type page's value controls follow the chosen data type.
void value_type_show(HWND page) {
    const std::uint32_t data = value_mask(page) & 0x0F;
    const bool any = data != 0;
    const bool sc = switch_or_case(page);
    show(page, ids::CONSTANT_RADIO, any && data != SCRIPT_DATA_BOOLEAN);
    show(page, ids::CONSTANT_EDIT, any && data != SCRIPT_DATA_BOOLEAN);
    show(page, ids::TRUE_RADIO, data == SCRIPT_DATA_BOOLEAN);
    show(page, ids::FALSE_RADIO, data == SCRIPT_DATA_BOOLEAN);
    for (int id : {ids::VARIABLE_RADIO, ids::VARIABLE_COMBO, ids::NEW_VALUE_VARIABLE}) show(page, id, any);
    for (int id : {ids::ACTION_RADIO, ids::ACTION_COMBO, ids::EDIT_ACTION, ids::VALUE_HELP}) show(page, id, any && !sc);
    SetDlgItemText(page, ids::CONSTANT_RADIO, data == SCRIPT_DATA_NUMBER ? u"&Constant Number:" : u"&Constant String:");
}

// The value-type page is a value page whose data type is chosen on it.
INT_PTR Value_type_page_dlg_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    return Value_page_dlg_proc(page, message, wparam, lparam);
}

// The page deletes its block itself in WM_INITDIALOG, so this may run just for a block whose page
// was never initialised.
void free_value_block(LPARAM block) { delete reinterpret_cast<ValuePageBlock*>(block); }

}  // namespace

// Adds a page that edits one value of the type its mask describes. The value is written when the
// page is applied, so it has to outlive the sheet. Returns false when the block cannot be
// allocated.
bool Add_value_page(std::uint32_t mask, HWND sheet, ScriptRecord* script, ScriptValue* value,
                    const std::u16string& title, bool and_flag, bool or_flag, bool allow_waiting) {
    const std::uint32_t data = mask & 0x0F;
    // The data bits choose the template and the kind bits play no part, so 0x21 and 0xF1 both use
    // the string page. A mask without string or number data falls through to the boolean page.
    const UINT template_id = (data & SCRIPT_DATA_STRING)   ? STRING_VALUE_PAGE_TEMPLATE
                             : (data & SCRIPT_DATA_NUMBER) ? NUMBER_VALUE_PAGE_TEMPLATE
                                                           : BOOLEAN_VALUE_PAGE_TEMPLATE;
    auto* block = new (std::nothrow) ValuePageBlock{script, value, mask, and_flag, or_flag, allow_waiting, NO_TYPE};
    if (!block) return false;
    return add_sheet_page(sheet, template_id, Value_page_dlg_proc, reinterpret_cast<LPARAM>(block), title,
                          free_value_block);
}

bool Add_value_type_page(ScriptRecord* script, ScriptValue* value, HWND sheet, std::uint32_t action_type) {
    // The mask starts as 0xF0, without a data type, because WM_INITDIALOG works it out from the
    // action type and the value. An action type other than NO_TYPE is what makes the shared dialog
    // procedure act as a value-type page.
    auto* block = new (std::nothrow) ValuePageBlock{script, value, 0xF0, false, false, true, action_type};
    if (!block) return false;
    return add_sheet_page(sheet, VALUE_TYPE_PAGE_TEMPLATE, Value_type_page_dlg_proc, reinterpret_cast<LPARAM>(block),
                          wide(Script_action_names[action_type].arguments[0]), free_value_block);
}

// ---- New variables from the action and value pages.

namespace {

// Creates a variable of the wanted type, adds it to the script and selects it in the given combo.
// The variable belongs to the script from then on: cancelling the action restores the action alone
// and does not take the variable away.
void new_variable_for(HWND page, std::uint32_t data_type, HWND combo_owner, int combo, bool with_none) {
    ScriptRecord* script = script_of(page);
    auto* v = new (std::nothrow) ScriptVariable();
    if (!v) return;
    // Data types are single bits but variable kinds count 1, 2, 3, so boolean data 4 becomes kind
    // 3.
    v->kind = (data_type & 1) ? 1 : (data_type & 2) ? 2 : 3;
    if (!Edit_variable_dialog(v, page, script)) {
        // Up to append_variable the record belongs to this function, so a cancelled dialog has to
        // delete it here.
        delete v;
        return;
    }
    append_variable(script, v);
    const HWND c = GetDlgItem(combo_owner, combo);
    SendMessage(c, CB_RESETCONTENT, 0, 0);
    if (with_none) {
        // "<None>" goes into the emptied list first, so index 0 in the next line is its entry. Its
        // data 0 makes combo_data return null for it.
        SendMessage(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"<None>"));
        SendMessage(c, CB_SETITEMDATA, 0, 0);
    }
    // The kind bit 0x20 is joined with the data type, so a number asks for 0x22 and the list holds
    // just variables that fit the value or result.
    Fill_variable_combo(nullptr, script, c, 0x20 | data_type, true, true);
    select_combo_data(combo_owner, combo, reinterpret_cast<LPARAM>(v));
}

}  // namespace

// ---- Call page.

namespace {

// Brings the script and the call to the page's WM_INITDIALOG, which deletes it again. Both
// pointers are borrowed.
struct CallPageBlock {
    ScriptRecord* script;
    ScriptAction* action;
};

ScriptAction* call_of(HWND page) { return get_prop<ScriptAction>(page, u"QV_Macro_Action"); }
ScriptRecord* callee(HWND page) { return get_prop<ScriptRecord>(page, u"QV_Macro_Callee"); }
// The page's own list. It is changed freely by the commands and copied to the call on PSN_APPLY,
// and the property has to be set again whenever the head changes.
ScriptArgument* working_arguments(HWND page) { return get_prop<ScriptArgument>(page, u"Arguments"); }

void free_arguments(ScriptArgument* list) {
    while (list) {
        // The link is read before the argument is freed, since it lies in the freed record.
        ScriptArgument* next = list->next;
        Free_script_argument(list, 1);
        list = next;
    }
}

// Makes a separate list in the same order, which lets the page and the call each free their own.
// An empty list gives null; if an argument cannot be allocated, the part copied so far is
// returned.
ScriptArgument* copy_arguments(const ScriptArgument* list, ScriptRecord* script) {
    ScriptArgument* head = nullptr;
    ScriptArgument** tail = &head;
    for (const ScriptArgument* g = list; g; g = g->next) {
        ScriptArgument* c = New_script_argument();
        if (!c) break;
        Copy_script_argument(c, g, script);
        *tail = c;
        tail = &c->next;
    }
    return head;
}

// A script without variables has nothing an optional argument could set. A null script counts as
// having none.
bool has_variables(const ScriptRecord* s) {
    return s && (s->string_variables || s->number_variables || s->boolean_variables);
}

// Adding and editing need a callee with variables, but deleting and moving do not, so arguments
// left from another callee can still be removed. The first argument has no predecessor and cannot
// move up; the last has no successor and cannot move down.
void call_enable(HWND page) {
    const HWND list = GetDlgItem(page, ids::ARGUMENT_LIST);
    ScriptArgument* before = nullptr;
    ScriptArgument* g = Get_listed_argument(list, selected_line(list), working_arguments(page), &before);
    const bool vars = has_variables(callee(page));
    enable(page, ids::ADD_ARGUMENT, vars);
    enable(page, ids::EDIT, g && vars);
    enable(page, ids::DELETE, g != nullptr);
    enable(page, ids::MOVE_UP, g && before);
    enable(page, ids::MOVE_DOWN, g && g->next);
}

// The buttons depend on the selected line, so they are updated after the list has been refilled
// and its selection set.
void refill_arguments(HWND page, const ScriptArgument* select) {
    Fill_argument_list(working_arguments(page), GetDlgItem(page, ids::ARGUMENT_LIST), select, nullptr);
    call_enable(page);
}

// Brings the page in line with the chosen script, and also loads the argument list when the page
// opens. A new callee is written into the call at once, not just on PSN_APPLY, because the
// parameter pages depend on it.
void callee_changed(HWND page) {
    ScriptAction* call = call_of(page);
    ScriptRecord* script = script_of(page);
    ScriptRecord* chosen = combo_data<ScriptRecord>(page, ids::SCRIPT_COMBO);
    // Choosing the same script again skips the rebuild, so the parameter pages and what has been
    // entered on them stay.
    if (chosen && chosen != callee(page)) {
        set_prop(page, u"QV_Macro_Callee", chosen);
        // The new name must be in the call before the rebuild message below, because the action
        // page finds the callee through values[0].
        Clear_script_value(&call->values[0]);
        call->values[0].type = SCRIPT_VALUE_CONSTANT_STRING;
        call->values[0].text = chosen->name;
        // The action page rebuilds the parameter pages for the new callee.
        if (get_number(page, u"CallSeen"))
            if (const HWND action_page = reinterpret_cast<HWND>(SendMessage(GetParent(page), PSM_INDEXTOHWND, 0, 0)))
                SendMessage(action_page, WM_SCRIPT_REBUILD, 1, 0);
    }
    set_number(page, u"CallSeen", 1);
    // The working list is replaced by a fresh copy of the call's arguments, so changes to it that
    // have not been applied end here.
    free_arguments(working_arguments(page));
    set_prop(page, u"Arguments", copy_arguments(call->arguments, script));
    refill_arguments(page, working_arguments(page));
}

// Compares each argument with those before it. For three arguments that gives the pairs 2-1, 3-1
// and 3-2, so no pair is tested twice and none with itself.
bool call_refuses(HWND page) {
    for (const ScriptArgument* later = working_arguments(page); later; later = later->next)
        for (const ScriptArgument* earlier = working_arguments(page); earlier != later; earlier = earlier->next) {
            if (!std::strcmp(later->name, earlier->name)) {
                box(page, wide(("Called script variable \"" + std::string(later->name) +
                                "\" is assigned a value more than once.").c_str()),
                    u"Error", MB_OK | MB_ICONERROR);
                return true;
            }
            // Two arguments that both hand a value back into the same caller variable would
            // overwrite each other. With X passed for A and for B, this is refused just if both
            // have exchange set; otherwise at most one value comes back.
            if (later->exchange && earlier->exchange && (later->value.type & 0x20) && (earlier->value.type & 0x20) &&
                later->value.variable && later->value.variable == earlier->value.variable) {
                box(page, wide(("Variable \"" + std::string(later->value.variable->name) +
                                "\" is assigned a return value more than once.").c_str()),
                    u"Error", MB_OK | MB_ICONERROR);
                return true;
            }
        }
    return false;
}

// Changes the working list alone; the call gets the result on PSN_APPLY. The head is held in a
// local variable, so each branch that may change the first element stores it back in the property.
void call_command(HWND page, int id, WORD code) {
    ScriptRecord* script = script_of(page);
    const HWND list = GetDlgItem(page, ids::ARGUMENT_LIST);
    ScriptArgument* head = working_arguments(page);
    ScriptArgument* before = nullptr;
    ScriptArgument* g = Get_listed_argument(list, selected_line(list), head, &before);
    switch (id) {
    case ids::SCRIPT_COMBO:
        if (code == CBN_SELCHANGE) callee_changed(page);
        return;
    case ids::ADD_ARGUMENT: {
        if (!has_variables(callee(page))) return;
        ScriptArgument* added = New_script_argument();
        if (!added) return;
        // Exchange is preset for a new argument. Edit_call_argument clears it again after OK if
        // the value turns out not to be a variable.
        added->exchange = 1;
        if (!Edit_call_argument(added, script, callee(page), page)) {
            Free_script_argument(added, 1);
            return;
        }
        // Starting from the address of the head lets an empty list work without a special case:
        // the new argument then becomes the head, which is why the property is set again.
        ScriptArgument** tail = &head;
        while (*tail) tail = &(*tail)->next;
        *tail = added;
        set_prop(page, u"Arguments", head);
        refill_arguments(page, added);
        return;
    }
    case ids::ARGUMENT_LIST:
        // A plain selection change updates the buttons; a double click goes on into the edit case.
        if (code != LBN_DBLCLK) {
            call_enable(page);
            return;
        }
        [[fallthrough]];
    case ids::EDIT:
        if (g && has_variables(callee(page))) {
            Edit_call_argument(g, script, callee(page), page);
            // The list is refilled after Cancel as well; the argument keeps its address and its
            // link either way, so it can be selected again.
            refill_arguments(page, g);
        }
        return;
    case ids::DELETE:
        if (!g) return;
        (before ? before->next : head) = g->next;
        // Without a predecessor the first argument was removed, and the property must stop
        // pointing at it before it is freed.
        if (!before) set_prop(page, u"Arguments", g->next);
        Free_script_argument(g, 1);
        // Selects the argument that followed the deleted one. After deleting the last of several
        // this is null, so no argument is named for selection.
        refill_arguments(page, before ? before->next : working_arguments(page));
        return;
    case ids::MOVE_UP:
    case ids::MOVE_DOWN: {
        // Both directions become one swap of two neighbours, with first as the upper one. Moving C
        // up in A, B, C takes B as first and C as second and gives A, C, B.
        ScriptArgument* first = id == ids::MOVE_UP ? before : g;
        if (!g || !first || !first->next) return;
        // Walks to the pointer that leads to first, which is the head itself when first starts the
        // list, so the final assignment works in both places.
        ScriptArgument** link = &head;
        while (*link != first) link = &(*link)->next;
        ScriptArgument* second = first->next;
        first->next = second->next;
        second->next = first;
        *link = second;
        set_prop(page, u"Arguments", head);
        refill_arguments(page, g);
        return;
    }
    default: return;
    }
}

INT_PTR Call_page_dlg_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto* sheet_page = reinterpret_cast<const PROPSHEETPAGE*>(lparam);
        std::unique_ptr<CallPageBlock> block(reinterpret_cast<CallPageBlock*>(sheet_page->lParam));
        ScriptRecord* script = block->script;
        ScriptAction* call = block->action;
        set_prop(page, u"QV_Macro", script);
        set_prop(page, u"QV_Macro_Action", call);
        // This runs before callee_changed copies the call's arguments, so the working list is
        // taken from what the conversion leaves. Edit_action does the reverse conversion once the
        // sheet has closed.
        Call_arguments_to_slots(script, call);
        const HWND combo = GetDlgItem(page, ids::SCRIPT_COMBO);
        bool self_listed = false;
        for (ScriptRecord* s = Script_store().script_list; s; s = s->next) {
            const LRESULT at = SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(s->name).c_str()));
            // The data is attached at the index the combo reported, since a sorted combo may
            // insert the entry anywhere.
            SendMessage(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(s));
            if (s == script) self_listed = true;
        }
        // A script that is not in the loaded list is added to the choices, so that it can still
        // call itself.
        if (!self_listed) {
            const LRESULT at =
                SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(script->name).c_str()));
            SendMessage(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(script));
        }
        ScriptRecord* named = callee_of(call, script);
        if (!named || !select_combo_data(page, ids::SCRIPT_COMBO, reinterpret_cast<LPARAM>(named)))
            select_combo_data(page, ids::SCRIPT_COMBO, reinterpret_cast<LPARAM>(script));
        // The callee the action names is current: choosing it again changes nothing.
        set_prop(page, u"QV_Macro_Callee", named ? named : nullptr);
        // A call that names no script that can be found is pointed at the edited script, matching
        // the entry selected above. Setting the callee property as well keeps callee_changed from
        // seeing this as a change made by the user.
        if (!named) {
            Clear_script_value(&call->values[0]);
            call->values[0].type = SCRIPT_VALUE_CONSTANT_STRING;
            call->values[0].text = script->name;
            set_prop(page, u"QV_Macro_Callee", script);
        }
        callee_changed(page);
        return TRUE;
    }
    case WM_SCRIPT_CALLEE:
        callee_changed(page);
        return TRUE;
    case WM_SCRIPT_ENABLE:
        call_enable(page);
        return TRUE;
    case WM_COMMAND:
        call_command(page, command_id(wparam), command_code(wparam));
        return TRUE;
    case WM_NOTIFY:
        switch (notify_code(lparam)) {
        case PSN_KILLACTIVE: return call_refuses(page) ? TRUE : FALSE;
        case PSN_APPLY: {
            ScriptAction* call = call_of(page);
            ScriptRecord* c = callee(page);
            if (c) {
                Clear_script_value(&call->values[0]);
                call->values[0].type = SCRIPT_VALUE_CONSTANT_STRING;
                call->values[0].text = c->name;
            }
            // The call's old list is freed and replaced by a copy. The page keeps its own working
            // list until WM_DESTROY, so a second apply has the same source to copy from.
            free_arguments(call->arguments);
            call->arguments = copy_arguments(working_arguments(page), script_of(page));
            return PSNRET_NOERROR;
        }
        default: return 0;
        }
    case WM_DESTROY:
        // The working arguments are owned by the page and freed here; the call and the scripts
        // behind the other properties are borrowed and stay.
        free_arguments(working_arguments(page));
        for (const char16_t* name : {u"QV_Macro", u"QV_Macro_Action", u"QV_Macro_Callee", u"Arguments", u"CallSeen"})
            RemoveProp(page, name);
        return FALSE;
    default:
        return FALSE;
    }
}

void free_call_block(LPARAM block) { delete reinterpret_cast<CallPageBlock*>(block); }

}  // namespace

bool Add_call_page(HWND sheet, ScriptRecord* script, ScriptAction* action) {
    auto* block = new (std::nothrow) CallPageBlock{script, action};
    if (!block) return false;
    return add_sheet_page(sheet, CALL_PAGE_TEMPLATE, Call_page_dlg_proc, reinterpret_cast<LPARAM>(block),
                          wide(Script_action_names[SCRIPT_ACTION_CALL].arguments[0]), free_call_block);
}

// ---- Action page.

namespace {

// Hands the arguments of Edit_action to the action page, whose WM_INITDIALOG deletes it.
// Edit_action deletes it itself when the sheet could not be opened.
struct ActionBlock {
    ScriptRecord* script;
    ScriptAction* action;
    bool nested;
    bool allow_waiting;
};

ScriptAction* action_of(HWND page) { return get_prop<ScriptAction>(page, u"QV_Macro_Action"); }

// Makes the result combo and the argument pages fit the action's present type. It runs after the
// page opens, after a new type or result variable, and when the call page has chosen another
// script. Removed pages lose entries that have not been applied.
void rebuild_argument_pages(HWND page, bool from_call_page) {
    ScriptRecord* script = script_of(page);
    ScriptAction* action = action_of(page);
    const HWND sheet = GetParent(page);
    const std::uint32_t type = action->type;
    SetDlgItemText(page, ids::HELP, wide(Script_action_help[type].text).c_str());
    std::uint32_t result = Script_action_result_type(type);
    // A Call has no fixed result type: it returns what the called script returns.
    if (type == SCRIPT_ACTION_CALL) result = Get_script_return_type(callee_of(action, script));
    const HWND combo = GetDlgItem(page, ids::RESULT_COMBO);
    SendMessage(combo, CB_RESETCONTENT, 0, 0);
    if (result & 0x0F) {
        enable(page, ids::RESULT_COMBO, true);
        enable(page, ids::NEW_RESULT_VARIABLE, true);
        SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"<None>"));
        SendMessage(combo, CB_SETITEMDATA, 0, 0);
        Fill_variable_combo(nullptr, script, combo, 0x20 | (result & 0x0F), true, true);
        SendMessage(combo, CB_SETCURSEL, 0, 0);
        // A variable that is not offered for this result type cannot stay assigned, so after a
        // change from a number result to a string result the number variable is dropped and
        // "<None>" remains selected.
        if (action->assigned && !select_combo_data(page, ids::RESULT_COMBO, reinterpret_cast<LPARAM>(action->assigned)))
            action->assigned = nullptr;
    } else {
        enable(page, ids::RESULT_COMBO, false);
        enable(page, ids::NEW_RESULT_VARIABLE, false);
        action->assigned = nullptr;
    }
    // The action page always stays. If the call page asked for the rebuild it stays too, because
    // its own message handler is still running and must not lose its window.
    const int keep = from_call_page ? 2 : 1;
    // Pages are removed from the end, so the indexes of those that are kept do not shift. The
    // count is read again on each round.
    while (SendMessage(sheet, PSM_GETPAGECOUNT, 0, 0) > keep)
        SendMessage(sheet, PSM_REMOVEPAGE, static_cast<WPARAM>(SendMessage(sheet, PSM_GETPAGECOUNT, 0, 0) - 1), 0);
    const bool waiting = get_number(page, u"bAllowWaitCommands") != 0;
    if (type == SCRIPT_ACTION_CALL) {
        if (!from_call_page) Add_call_page(sheet, script, action);
        // Slot 0 holds the script name, so parameters start at slot 1: the third parameter is
        // edited in values[3]. Parameters beyond the available slots get no page, and an unknown
        // callee gets none at all.
        int slot = 1;
        const ScriptRecord* called = callee_of(action, script);
        for (const ScriptParameter* p = called ? called->parameters : nullptr; p && slot < SCRIPT_ACTION_VALUES;
             p = p->next, ++slot) {
            const std::uint32_t data = p->type_character == '!' ? 1 : p->type_character == '"' ? 2 : 4;
            Add_value_page(data | 0xF0, sheet, script, &action->values[slot],
                           wide(Script_action_names[type].arguments[slot]), false, false, waiting);
        }
        return;
    }
    const int count = argument_count(type);
    // Some arguments have a page of their own for keys, scan types or a free choice of data type.
    // The rest use an ordinary value page whose mask is the code in the action's signature.
    for (int i = 0; i < count; ++i) {
        if (i == 0 && type == SCRIPT_ACTION_KEYPRESS_KEY) {
            Add_key_page(sheet, script, action);
        } else if ((i == 0 && is_named(type, "Get_Scan_Type_Value")) ||
                   (i == 1 && is_named(type, "Set_Field_Symbology_ID"))) {
            Add_scan_type_page(sheet, script, action);
        } else if (i == 0 && (type == SCRIPT_ACTION_RETURN || is_named(type, "Switch") || is_named(type, "Case"))) {
            Add_value_type_page(script, &action->values[0], sheet, type);
        } else {
            // The first operand of Boolean_And and Boolean_Or must be given; from the second on,
            // the flags offer "Do Not Use This Value".
            Add_value_page(Script_action_signatures[type].codes[i], sheet, script, &action->values[i],
                           wide(Script_action_names[type].arguments[i]), i >= 1 && is_named(type, "Boolean_And"),
                           i >= 1 && is_named(type, "Boolean_Or"), waiting);
        }
    }
}

INT_PTR Action_page_dlg_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto* sheet_page = reinterpret_cast<const PROPSHEETPAGE*>(lparam);
        std::unique_ptr<ActionBlock> block(reinterpret_cast<ActionBlock*>(sheet_page->lParam));
        ScriptRecord* script = block->script;
        ScriptAction* action = block->action;
        set_prop(page, u"QV_Macro", script);
        set_prop(page, u"QV_Macro_Action", action);
        set_number(page, u"bAllowWaitCommands", block->allow_waiting);
        set_number(page, u"Nested", block->nested);
        // True for the action that ends the script's own list. A nested action or one outside the
        // list also has no successor, hence the two further tests.
        const bool last = !block->nested && !action->next && in_list(script->actions, action, nullptr);
        Fill_action_combo(GetDlgItem(page, ids::ACTION_COMBO), 0, script, last, block->allow_waiting);
        select_combo_data(page, ids::ACTION_COMBO, static_cast<LPARAM>(action->type | 0x60000));
        // The type of a nested action is chosen on the value page, which also records it as
        // edited, so it must not change here. The disabled combo also tells PSN_KILLACTIVE that
        // the action is nested.
        if (block->nested) enable(page, ids::ACTION_COMBO, false);
        // Posted, so that the argument pages are added after this page has finished its
        // initialisation.
        PostMessage(page, WM_SCRIPT_REBUILD, 0, 0);
        return TRUE;
    }
    case WM_SCRIPT_REBUILD:
        rebuild_argument_pages(page, wparam != 0);
        return TRUE;
    case WM_COMMAND:
        switch (command_id(wparam)) {
        case ids::ACTION_COMBO:
            if (command_code(wparam) == CBN_SELCHANGE) {
                const std::uint32_t type = chosen_action_type(page, ids::ACTION_COMBO);
                if (type != NO_TYPE && type != action_of(page)->type) {
                    // The old values stay in their slots, and a new value page takes over what
                    // fits its data type. Slots beyond the new type's arguments are cleared by
                    // Edit_action at the end.
                    action_of(page)->type = type;
                    // Sent rather than posted, so the pages are complete before the focus is put
                    // back on the combo in the next line.
                    SendMessage(page, WM_SCRIPT_REBUILD, 0, 0);
                    SetFocus(GetDlgItem(page, ids::ACTION_COMBO));
                }
            }
            return TRUE;
        case ids::RESULT_COMBO:
            if (command_code(wparam) == CBN_SELCHANGE)
                action_of(page)->assigned = combo_data<ScriptVariable>(page, ids::RESULT_COMBO);
            return TRUE;
        case ids::NEW_RESULT_VARIABLE: {
            ScriptAction* action = action_of(page);
            std::uint32_t result = Script_action_result_type(action->type);
            if (action->type == SCRIPT_ACTION_CALL) result = Get_script_return_type(callee_of(action, script_of(page)));
            // An action without a result has no variable to receive one.
            if (!(result & 0x0F)) return TRUE;
            new_variable_for(page, result & 0x0F, page, ids::RESULT_COMBO, true);
            if (ScriptVariable* v = combo_data<ScriptVariable>(page, ids::RESULT_COMBO)) {
                action->assigned = v;
                // The rebuild creates the argument pages anew, so their variable lists include the
                // new variable as well.
                SendMessage(page, WM_SCRIPT_REBUILD, 0, 0);
            }
            SetFocus(GetDlgItem(page, ids::NEW_RESULT_VARIABLE));
            return TRUE;
        }
        default: return FALSE;
        }
    case WM_NOTIFY:
        // The result of a nested action goes into the value that holds it, so no variable is asked
        // for; the disabled combo marks that case.
        if (notify_code(lparam) == PSN_KILLACTIVE && IsWindowEnabled(GetDlgItem(page, ids::ACTION_COMBO))) {
            const ScriptAction* action = action_of(page);
            const bool result = IsWindowEnabled(GetDlgItem(page, ids::RESULT_COMBO));
            if (result && !Script_action_help[action->type].result_ignored && !action->assigned) {
                box(page, u"The result of this action must be assigned to a variable.", u"Action Error",
                    MB_OK | MB_ICONERROR);
                return TRUE;
            }
        }
        return 0;
    case WM_DESTROY:
        for (const char16_t* name : {u"QV_Macro", u"QV_Macro_Action", u"bAllowWaitCommands", u"Nested"})
            RemoveProp(page, name);
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

}  // namespace script_editor_ui

using namespace script_editor_ui;

// Edits the action in place and returns true for OK. A deep copy taken first restores it after
// Cancel. The clean-up of the value slots and the check of the action follow in both cases,
// because opening a Call already moves its arguments into slots.
bool Edit_action(ScriptRecord* script, ScriptAction* action, HWND owner, bool nested, bool allow_waiting) {
    if (!script || !action) return false;
    ScriptAction* saved = New_script_action();
    auto* block = new (std::nothrow) ActionBlock{script, action, nested, allow_waiting};
    if (!saved || !block) {
        // Either allocation may have failed while the other succeeded, so both are released here.
        Free_script_action(saved, 1);
        delete block;
        return false;
    }
    Copy_script_action(saved, action, script);
    // The slots of a Call's positional values are not copied with it.
    for (int i = 1; i < SCRIPT_ACTION_VALUES; ++i) Copy_script_value(&saved->values[i], &action->values[i], script);
    PROPSHEETHEADER header;
    header.flags = PSH_NOAPPLYNOW;
    header.owner = owner;
    header.caption = u"Action Editor";
    header.pages.push_back(make_page(ACTION_PAGE_TEMPLATE, Action_page_dlg_proc, reinterpret_cast<LPARAM>(block),
                                     u"Action"));
    const INT_PTR result = PropertySheet(header);
    if (result < 0) delete block;  // the page never saw it
    const bool ok = result == 1;
    // Unchanged actions are left alone. Otherwise the content comes back from the copy, while the
    // link to the next action is put back by hand, since the copy's link is not the action's place
    // in the list.
    if (!ok && !Compare_script_actions(saved, action)) {
        ScriptAction* link = action->next;
        Copy_script_action(action, saved, script);
        for (int i = 1; i < SCRIPT_ACTION_VALUES; ++i) {
            // The positional slots need their own restore for the same reason they needed their
            // own copy, and each is cleared first because it may hold an entry from the sheet.
            Clear_script_value(&action->values[i]);
            Copy_script_value(&action->values[i], &saved->values[i], script);
        }
        action->next = link;
    }
    Free_script_action(saved, 1);
    if (action->type == SCRIPT_ACTION_CALL) {
        // The values entered on the parameter pages become arguments of the call again, the form
        // in which they are stored outside the sheet.
        Call_slots_to_arguments(callee_of(action, script), script, action);
    } else {
        // Values left over from an earlier type are removed. For an action with two arguments the
        // loop clears values[2] and up.
        for (int i = argument_count(action->type); i < SCRIPT_ACTION_VALUES; ++i)
            Clear_script_value(&action->values[i]);
    }
    int position = 0;
    // Just actions in the script's own list are checked, because the message label is their
    // position there. A nested action under edit is a working copy and has no position.
    if (in_list(script->actions, action, &position)) {
        ScriptMessageTarget target;
        target.owner = owner;
        char label[16];
        std::snprintf(label, sizeof label, "%d", position);
        Validate_script_action(action, script, true, label, target);
    }
    return ok;
}

// ---- Argument Editor.

namespace {

// Lives on the stack of Edit_call_argument, which waits in PropertySheet until the sheet is
// closed. The page therefore reads it without taking it over, unlike the blocks of the pages
// above.
struct ArgumentBlock {
    ScriptArgument* argument;
    ScriptRecord* calling;
    ScriptRecord* called;
};

ScriptArgument* argument_of(HWND page) { return get_prop<ScriptArgument>(page, u"QV_Macro_Optional"); }

// Goes through the variable lists of kinds 1 to 3 and returns the first match, or null if the name
// is in none of them, as for an argument that has no name yet.
ScriptVariable* find_any_variable_named(const ScriptRecord* script, const char* name) {
    for (std::uint32_t kind = 1; kind <= 3; ++kind)
        for (ScriptVariable* v = Script_variable_list(script, kind); v; v = v->next)
            if (Script_names_equal(v->name, name)) return v;
    return nullptr;
}

// Gives the sheet a value page that fits the chosen variable's kind. When the kind stays the same
// the page is kept, so another number variable can be chosen without losing the number already
// entered.
void argument_variable_chosen(HWND page) {
    const ScriptVariable* v = combo_data<ScriptVariable>(page, ids::VARIABLE_COMBO);
    if (!v) return;
    // Value_Type is unset at first and reads as 0, which is no variable kind, so the first call
    // goes on to add the value page.
    if (static_cast<std::uint32_t>(get_number(page, u"Value_Type")) == v->kind) return;
    set_number(page, u"Value_Type", v->kind);
    const HWND sheet = GetParent(page);
    while (SendMessage(sheet, PSM_GETPAGECOUNT, 0, 0) > 1)
        SendMessage(sheet, PSM_REMOVEPAGE, static_cast<WPARAM>(SendMessage(sheet, PSM_GETPAGECOUNT, 0, 0) - 1), 0);
    // Kinds count 1, 2, 3 while data types are bits, so kind 3 becomes 0xF4, a boolean that may be
    // a constant, a variable or a nested action.
    const std::uint32_t mask = v->kind == 1 ? 0xF1 : v->kind == 2 ? 0xF2 : 0xF4;
    // The value belongs to the calling script, so its variables are offered, while the name on the
    // first page comes from the called script.
    Add_value_page(mask, sheet, get_prop<ScriptRecord>(page, u"QV_Macro_Caller"), &argument_of(page)->value,
                   u"Initial Value", false, false, false);
}

INT_PTR Argument_page_dlg_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto* sheet_page = reinterpret_cast<const PROPSHEETPAGE*>(lparam);
        const auto* block = reinterpret_cast<const ArgumentBlock*>(sheet_page->lParam);
        set_prop(page, u"QV_Macro_Optional", block->argument);
        set_prop(page, u"QV_Macro_Caller", block->calling);
        set_prop(page, u"QV_Macro_Callee", block->called);
        const HWND combo = GetDlgItem(page, ids::VARIABLE_COMBO);
        // The called script's variables are added for each of the three data types in turn, all
        // with the variable bit 0x20.
        for (std::uint32_t type : {0x21u, 0x22u, 0x24u})
            Fill_variable_combo(nullptr, block->called, combo, type, true, true);
        // A new argument starts with the first variable; an existing one then selects the variable
        // of its name if the called script has it.
        SendMessage(combo, CB_SETCURSEL, 0, 0);
        if (ScriptVariable* v = find_any_variable_named(block->called, block->argument->name))
            select_combo_data(page, ids::VARIABLE_COMBO, reinterpret_cast<LPARAM>(v));
        check(page, ids::EXCHANGE, block->argument->exchange);
        enable(page, ids::EXCHANGE, (block->argument->value.type & 0x20) != 0);
        PostMessage(page, WM_SCRIPT_REBUILD, 0, 0);
        return TRUE;
    }
    case WM_SCRIPT_REBUILD:
        argument_variable_chosen(page);
        return TRUE;
    case WM_COMMAND:
        if (command_id(wparam) == ids::VARIABLE_COMBO && command_code(wparam) == CBN_SELCHANGE)
            PostMessage(page, WM_SCRIPT_REBUILD, 0, 0);
        return TRUE;
    case WM_NOTIFY:
        // Exchange makes sense just for a variable, and that choice is made on the other page, so
        // it is looked up each time this page comes to the front. If the value page has no window
        // yet, the stored value answers instead.
        if (notify_code(lparam) == PSN_SETACTIVE) {
            // The value page says whether the value is a variable.
            const HWND value_page = reinterpret_cast<HWND>(SendMessage(GetParent(page), PSM_INDEXTOHWND, 1, 0));
            const bool variable = value_page ? IsDlgButtonChecked(value_page, ids::VARIABLE_RADIO) == BST_CHECKED
                                             : (argument_of(page)->value.type & 0x20) != 0;
            enable(page, ids::EXCHANGE, variable);
        }
        if (notify_code(lparam) == PSN_APPLY) {
            ScriptArgument* g = argument_of(page);
            // With no variable selected the argument keeps its old name.
            if (const ScriptVariable* v = combo_data<ScriptVariable>(page, ids::VARIABLE_COMBO))
                Set_script_name(g->name, v->name, std::strlen(v->name));
            g->exchange = checked(page, ids::EXCHANGE) ? 1 : 0;
            g->positional = 0;
        }
        return 0;
    case WM_DESTROY:
        for (const char16_t* name : {u"QV_Macro_Optional", u"QV_Macro_Caller", u"QV_Macro_Callee", u"Value_Type"})
            RemoveProp(page, name);
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

// Edits one optional argument in place, in the same way as Edit_action: a copy is taken first and
// written back after Cancel. All three records must be given, since the page reads both scripts.
bool Edit_call_argument(ScriptArgument* argument, ScriptRecord* calling, ScriptRecord* called, HWND owner) {
    if (!argument || !calling || !called) return false;
    ScriptArgument* saved = New_script_argument();
    if (!saved) return false;
    Copy_script_argument(saved, argument, calling);
    ArgumentBlock block{argument, calling, called};
    PROPSHEETHEADER header;
    header.flags = PSH_NOAPPLYNOW;
    header.owner = owner;
    header.caption = u"Argument Editor";
    header.pages.push_back(make_page(ARGUMENT_PAGE_TEMPLATE, Argument_page_dlg_proc, reinterpret_cast<LPARAM>(&block),
                                     u"Argument"));
    const bool ok = PropertySheet(header) == 1;
    if (ok) {
        // A value can be handed back just into a variable. This is settled after the sheet has
        // closed, when the value page has written the final type, because the check box may have
        // been set before the value was changed to a constant.
        if (!(argument->value.type & 0x20)) argument->exchange = 0;
    } else if (!Compare_script_arguments(saved, argument)) {
        // Copying back must not change the argument's place in the list, so its own link is kept
        // across the copy.
        ScriptArgument* link = argument->next;
        Copy_script_argument(argument, saved, calling);
        argument->next = link;
    }
    Free_script_argument(saved, 1);
    return ok;
}

// ---- Actions page.

namespace script_editor_ui {
namespace {

// The buttons that layout_list_page arranges beside the action list. The count 7 passed there has
// to change with this list.
constexpr int ACTION_BUTTONS[] = {ids::INSERT, ids::DELETE, ids::EDIT, ids::INSERT_EDIT, ids::MOVE_UP, ids::MOVE_DOWN,
                                  ids::EXPAND};

ScriptAction* selected_action(HWND page, ScriptAction** before) {
    const HWND list = GetDlgItem(page, ids::ACTION_LIST);
    return Get_listed_action(list, selected_line(list), script_of(page), before);
}

// The enable message is posted, so the buttons are updated from the selection the refilled list
// ends up with.
void refill_actions(HWND page, const ScriptAction* select) {
    Fill_action_list(script_of(page), GetDlgItem(page, ids::ACTION_LIST), get_number(page, u"List_Expanded") != 0,
                     select, nullptr);
    PostMessage(page, WM_SCRIPT_ENABLE, 0, 0);
}

// The last action of a script keeps its place: it cannot be deleted or moved, and nothing may move
// below it. In A, B, C this lets A move down and B move up, but not B down, since that would make
// it the last.
void actions_enable(HWND page) {
    ScriptAction* before = nullptr;
    ScriptAction* a = selected_action(page, &before);
    const bool last = a && !a->next;
    enable(page, ids::EDIT, a != nullptr);
    enable(page, ids::INSERT, a != nullptr);
    enable(page, ids::INSERT_EDIT, a != nullptr);
    enable(page, ids::DELETE, a && !last);
    enable(page, ids::MOVE_UP, a && before && !last);
    enable(page, ids::MOVE_DOWN, a && a->next && a->next->next);
}

// Puts a blank line after the selected action, before it when it is the last one, and at the head
// when nothing is selected. Returns null if no action can be allocated; edit_listed accepts that.
ScriptAction* insert_blank(HWND page) {
    ScriptRecord* script = script_of(page);
    ScriptAction* before = nullptr;
    ScriptAction* a = selected_action(page, &before);
    ScriptAction* blank = New_script_action();
    if (!blank) return nullptr;
    // The type is found by name in the action table; if the name is missing, type 0 is used.
    blank->type = static_cast<std::uint32_t>(std::max(0, [] {
        for (int t = 0; t < SCRIPT_ACTION_TYPES; ++t)
            if (!std::strcmp(Script_action_names[t].name, "Blank_Line")) return t;
        return 0;
    }()));
    if (!a) {
        blank->next = script->actions;
        script->actions = blank;
    } else if (!a->next) {
        // The last action stays last.
        blank->next = a;
        (before ? before->next : script->actions) = blank;
    } else {
        blank->next = a->next;
        a->next = blank;
    }
    refill_actions(page, blank);
    return blank;
}

void edit_listed(HWND page, ScriptAction* a) {
    if (!a) return;
    ScriptRecord* script = script_of(page);
    Edit_action(script, a, page, false, true);
    // The list is refilled after Cancel too. The action keeps its address, since it is edited and
    // restored in place, so it can be selected again.
    refill_actions(page, a);
}

void actions_command(HWND page, int id, WORD code) {
    ScriptRecord* script = script_of(page);
    ScriptAction* before = nullptr;
    ScriptAction* a = selected_action(page, &before);
    switch (id) {
    case ids::INSERT: insert_blank(page); return;
    // The insertion takes effect before the editor opens, so the blank line stays in the script
    // when the editor is cancelled.
    case ids::INSERT_EDIT: edit_listed(page, insert_blank(page)); return;
    case ids::ACTION_LIST:
        if (code == LBN_DBLCLK) edit_listed(page, a);
        else actions_enable(page);
        return;
    case ids::EDIT: edit_listed(page, a); return;
    case ids::MOVE_UP:
    case ids::MOVE_DOWN: {
        ScriptAction* first = id == ids::MOVE_UP ? before : a;
        // Repeats the limits of actions_enable, so the last action stays last even if the command
        // arrives while the button is not up to date.
        if (!a || !first || !first->next || !a->next || (id == ids::MOVE_DOWN && !a->next->next)) return;
        // The same swap of neighbours as on the call page, done directly in the script's list.
        // Moving B up in A, B, C gives B, A, C.
        ScriptAction** link = &script->actions;
        while (*link != first) link = &(*link)->next;
        ScriptAction* second = first->next;
        first->next = second->next;
        second->next = first;
        *link = second;
        refill_actions(page, a);
        return;
    }
    case ids::DELETE: {
        if (!a || !a->next) return;
        // Blank lines go without a question; other actions ask first, with No as the default
        // button.
        const bool blank = !std::strcmp(Script_action_names[a->type].name, "Blank_Line");
        if (!blank && box(page, u"Are you sure you want to delete the action?", u"Confirm",
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
        // The successor is read before the action is freed. It exists because the last action was
        // turned away above, so there is an action to select afterwards.
        ScriptAction* next = a->next;
        (before ? before->next : script->actions) = next;
        Free_script_action(a, 1);
        refill_actions(page, next);
        return;
    }
    case ids::EXPAND: {
        const bool on = !get_number(page, u"List_Expanded");
        // The new state has to be stored before the refill, which reads it from the property.
        set_number(page, u"List_Expanded", on);
        SetDlgItemText(page, ids::EXPAND, on ? u"E&xpansion Off" : u"E&xpand All");
        refill_actions(page, a);
        return;
    }
    default: return;
    }
}

}  // namespace

INT_PTR Actions_page_dlg_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto* sheet_page = reinterpret_cast<const PROPSHEETPAGE*>(lparam);
        // The block belongs to Edit_script_properties_sheet and stays valid while the sheet is
        // open, so it is read here but not freed.
        const auto* block = reinterpret_cast<const ScriptPageBlock*>(sheet_page->lParam);
        set_prop(page, u"QV_Macro", block->script);
        refill_actions(page, block->script->actions);
        post_initial_layout(page);
        return TRUE;
    }
    case WM_SCRIPT_ENABLE:
        actions_enable(page);
        return TRUE;
    case WM_SCRIPT_LAYOUT:
        layout_list_page(page, ids::ACTION_LIST, ACTION_BUTTONS, 7, static_cast<int>(wparam), static_cast<int>(lparam));
        return TRUE;
    case WM_COMMAND:
        actions_command(page, command_id(wparam), command_code(wparam));
        return TRUE;
    case WM_NOTIFY:
        // Other pages of the sheet edit the same script, so the list is built again each time this
        // page comes to the front, with the same action selected.
        if (notify_code(lparam) == PSN_SETACTIVE) refill_actions(page, selected_action(page, nullptr));
        return 0;
    case WM_DESTROY:
        RemoveProp(page, u"QV_Macro");
        RemoveProp(page, u"List_Expanded");
        remove_layout_props(page);
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace script_editor_ui

// ---- The Script Editor sheet.

bool Edit_script_properties_sheet(ScriptRecord* script, HWND owner) {
    if (!script) return false;
    ScriptRecord* saved = New_script();
    if (!saved) return false;
    // The pages edit the script in place, so this deep copy is what Cancel goes back to and what
    // the question about changes compares with.
    Copy_script(saved, script);
    bool result = false;
    // The sheet is opened again when the checks refuse the script or the user decides not to
    // discard. The script still holds the edits then, so nothing has to be entered twice. The
    // saved copy is made once, before the loop, and stays the state from before the first round.
    for (;;) {
        // A page block that cannot be had leaves its page out.
        struct PageSpec {
            UINT template_id;
            DLGPROC proc;
            std::uint32_t kind;
            const char16_t* title;
        };
        // The order here is the order of the tabs. Four entries share one template and procedure
        // and differ just in the kind, which tells the page what list to edit.
        const PageSpec specs[] = {
            {GENERAL_PAGE_TEMPLATE, general_page_proc, 1, u"General"},
            {VARIABLES_PAGE_TEMPLATE, variables_page_proc, SCRIPT_KIND_PARAMETER, u"Parameters"},
            {ACTIONS_PAGE_TEMPLATE, Actions_page_dlg_proc, 0, u"Actions"},
            {VARIABLES_PAGE_TEMPLATE, variables_page_proc, SCRIPT_KIND_BOOLEAN_VARIABLE, u"Boolean Variables"},
            {VARIABLES_PAGE_TEMPLATE, variables_page_proc, SCRIPT_KIND_NUMBER_VARIABLE, u"Number Variables"},
            {VARIABLES_PAGE_TEMPLATE, variables_page_proc, SCRIPT_KIND_STRING_VARIABLE, u"String Variables"},
            {HOST_PROFILES_PAGE_TEMPLATE, host_profiles_page_proc, 0, u"Host Profiles"},
        };
        PROPSHEETHEADER header;
        header.flags = PSH_NOAPPLYNOW | PSH_USECALLBACK;
        header.owner = owner;
        header.caption = u"Script Editor";
        header.callback = Resizable_sheet_callback;
        // The blocks outlive the sheet: a page whose template is missing
        // never sees its block, which is freed here all the same.
        std::vector<std::unique_ptr<ScriptPageBlock>> blocks;
        for (const PageSpec& s : specs) {
            std::unique_ptr<ScriptPageBlock> block(new (std::nothrow) ScriptPageBlock{script, s.kind});
            if (!block) continue;
            header.pages.push_back(make_page(s.template_id, s.proc, reinterpret_cast<LPARAM>(block.get()), s.title));
            blocks.push_back(std::move(block));
        }
        const INT_PTR shown = PropertySheet(header);
        // A sheet that could not be opened ends the loop with false instead of trying again.
        if (shown < 0) break;
        if (shown == 1) {
            // OK counts just when the interactive check accepts the script; otherwise the sheet
            // comes back with the edits in place.
            if (Validate_script_interactive(script, owner)) {
                result = true;
                break;
            }
            continue;
        }
        // An unchanged script closes without a question. Any answer but Yes opens the sheet again,
        // and No is the default button.
        if (!Compare_scripts(saved, script) &&
            box(owner, u"Do you really want to discard your changes?", u"Script Changed",
                MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            continue;
        // The script may stand in a list, so its own link is kept while its content is replaced by
        // the saved copy.
        ScriptRecord* link = script->next;
        Copy_script(script, saved);
        script->next = link;
        break;
    }
    Free_script(saved, 1);
    return result;
}

// Installs the editor's windows behind the dialog and message hooks, which pass windows as void
// pointers. This has to run before code that opens an editor through those hooks.
void Bind_script_editor_ui() {
    Script_dialogs().Properties_editor = [](ScriptRecord* script, void* owner) {
        return Edit_script_properties_sheet(script, static_cast<HWND>(owner));
    };
    Script_dialogs().Edit_scripts_dialog = [](void* window) { Edit_scripts_dialog(static_cast<HWND>(window)); };
    Script_dialogs().Text_editor = [](ScriptTextInfo* info, void* owner) {
        return Script_text_editor_window(info, static_cast<HWND>(owner));
    };
    // The checks' boxes stand over the sheet or page that asked for them.
    Script_editor_hooks().Message_box = [](void* owner, const std::u16string& text, const std::u16string& caption) {
        // The caption alone decides the icon: exactly "Warning" gives the warning sign, any other
        // caption the error sign.
        const UINT icon = caption == u"Warning" ? MB_ICONWARNING : MB_ICONERROR;
        return MessageBox(static_cast<HWND>(owner), text.c_str(), caption.c_str(), MB_OK | icon);
    };
}
