#pragma once
// The script engine's boxes on the GUI thread: shown without waiting, their
// answer written into the slot's record, closed at once by a cancel.

// Installs the presenter (GUI thread, once the Qt application exists).
void Bind_script_box_presenter();
// Installs the select-script dialog of the menu command.
void Bind_script_select_dialog();
