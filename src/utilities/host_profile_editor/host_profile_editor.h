#pragma once
// The host-profile editor's window: the profiles of one profiles.dat in a
// list (Add, Copy, Delete), every field of the chosen one on the pages of
// its groups, each with the editor of its kind and the field's limits, and
// Save, which writes the file in one step (a reader sees the old file or
// the new one, never a part).

#include "foundation/host_profile.h"

#include <QMainWindow>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QTabWidget;
class QWidget;

class CHostProfileEditor : public QMainWindow {
public:
    explicit CHostProfileEditor(std::string path);

    // Reads the file (a missing one is an empty list); false when it exists
    // but cannot be read, with `error` saying why.
    bool Load(std::string* error);
    // Writes the list; false (with a box) when a profile is not complete or
    // the file cannot be written.
    bool Save();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Editor {
        const HostProfileField* field;
        int entry;
        int page;  // of pages_
        QWidget* widget;
    };

    void build_pages();
    QWidget* make_editor(const HostProfileField& field, int entry, int page);
    void show_profile(int row);
    // Shows a value in a list of fixed values (terminal types, code pages);
    // a value the list lacks is shown as it stands.
    void show_terminal_type(QComboBox* types, const std::string& value, bool code_page = false);
    void commit(const Editor& editor);
    void commit_all();
    void update_pages();
    void refresh_names();
    void add_profile();
    void copy_profile();
    void delete_profile();
    HostProfile* current();
    // Brings the page of a field of the shown profile forward, its editor
    // focused; the page's title.
    QString show_field(const char* name);
    void set_changed(bool changed);

    std::string path_;
    HostProfileList profiles_;
    std::vector<HostProfileField> fields_;  // the editors point into it
    std::vector<Editor> editors_;
    QListWidget* list_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QLabel* message_ = nullptr;
    int ssh_page_ = -1;
    int web_page_ = -1;
    int first_hollant_page_ = -1;
    bool showing_ = false;
    bool changed_ = false;
};
