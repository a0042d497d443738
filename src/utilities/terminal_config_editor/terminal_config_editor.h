#pragma once
// The emulation-parameters editor's window: the terminal configuration file
// as the ordered commands it holds, shown by group. A command that sets one
// field is listed by the field's name with its value and limit, set or not
// (a field the file does not set shows its default), and what it does;
// every other command in the file is listed by its id with its data bytes in
// hexadecimal. The Find field narrows the list to the settings whose name or
// meaning holds its text ("cookie"), or to one "group/command". Setting,
// clearing and adding change the list; Save writes the whole file in one
// step, every command kept in its place.

#include "foundation/config_command_catalog.h"

#include <QMainWindow>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

class CTerminalConfigEditor : public QMainWindow {
public:
    explicit CTerminalConfigEditor(std::string path);

    // Reads the file (a missing one is an empty list); false when it exists
    // but cannot be read or is damaged, with `error` saying why.
    bool Load(std::string* error);
    bool Save();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void rebuild(int group, int command, int raw_index);
    void show_current();
    // Hides what the Find text does not match; with `select_first`, or when
    // the current item went, the first match becomes the current item.
    void apply_search(bool select_first);
    // The next shown setting after the current one, from the top again at the end.
    void next_match();
    void set_value();
    void clear_value();
    void add_command();
    void set_changed(bool changed);
    // The last command of the file for a catalogued field, -1 when none.
    int last_of(const ConfigCommandInfo& info) const;

    std::string path_;
    std::vector<ConfigCommandRecord> commands_;
    QLineEdit* find_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLineEdit* value_ = nullptr;
    QLabel* limit_ = nullptr;
    QLabel* meaning_ = nullptr;
    QLabel* message_ = nullptr;
    bool changed_ = false;
};
