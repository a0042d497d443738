/*
 * Shows and edits a terminal configuration file as a list of group/command records. Load parses
 * the file into commands_, which is the one true state; the tree is only a view that rebuild makes
 * afresh from it and from the catalogue of named settings. Choosing a row fills the value line
 * through show_current, and set_value, clear_value and add_command change commands_, rebuild the
 * tree and mark the window changed. The search hides rows without touching the records. Save
 * formats the whole list and writes it back, and closeEvent offers that while changes are pending.
 */
#include "utilities/terminal_config_editor/terminal_config_editor.h"

#include "foundation/config_command.h"
#include "foundation/config_field_meanings.h"
#include "platform/files.h"
#include "platform/ui/utility_window.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace {

const QString CAPTION = QStringLiteral("Emulation Parameters");
// Header, five length digits and the largest area the length can describe.
constexpr std::size_t MAX_FILE_BYTES = 42 + TERMINAL_CONFIG_AREA_LIMIT + 99999;

// Data kept on column 0 of the tree's rows. KIND and GROUP are on every row, COMMAND on both kinds
// of setting row, VALUE only on FIELD_ITEM and RAW_INDEX only on RAW_ITEM, so KIND must be looked
// at before the last two are read.
enum Role { KIND = Qt::UserRole, GROUP, COMMAND, RAW_INDEX, VALUE };
// A FIELD_ITEM is a setting the catalogue names, set in the file or not; a RAW_ITEM is one record
// the catalogue does not name, edited as bytes.
enum Kind { GROUP_ITEM, FIELD_ITEM, RAW_ITEM };

// Two upper-case digits a byte with a blank between, so bytes 10 and 255 give "0A FF".
// bytes_of_hex reads this form back to the same bytes. The loop variable is unsigned so that bytes
// from 128 up do not become negative numbers.
QString hex_of(const std::string& bytes) {
    QString text;
    for (unsigned char c : bytes) {
        if (!text.isEmpty()) text += QLatin1Char(' ');
        text += QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

// Pairs of hexadecimal digits, blanks between pairs allowed; nothing when a
// digit is not hexadecimal, a pair is cut or more than 255 bytes result.
std::optional<std::string> bytes_of_hex(const QString& text) {
    // Empty or blank text is valid and gives no bytes, which is not the same as nullopt.
    std::string bytes;
    // The first digit of a pair still waiting for its second, or -1 between pairs. "1B 4f" gives
    // 1*16+11 = 27, then 4*16+15 = 79.
    int high = -1;
    for (QChar c : text) {
        if (c.isSpace()) {
            // A blank inside a pair, as in "1 B", is refused and not joined into one byte.
            if (high >= 0) return std::nullopt;
            continue;
        }
        const int digit = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        if (digit < 0) return std::nullopt;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + digit));
            high = -1;
        }
    }
    // A digit still waiting here means an odd count: "123" ends with 3 left over.
    if (high >= 0 || bytes.size() > 255) return std::nullopt;
    return bytes;
}

// Decimal only, with blanks around it allowed; empty text, a sign of minus or other characters
// give nullopt. The limit is compared in 64 bits before narrowing, because 4294967296 cut to 32
// bits would pass as 0.
std::optional<std::uint32_t> number_of(const QString& text, std::uint32_t limit) {
    bool ok = false;
    const qulonglong value = text.trimmed().toULongLong(&ok, 10);
    if (!ok || value > limit) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// Builds the window and its connections only; the tree stays empty until Load is called. The
// widgets are all made before the signals are connected, since the slots use several of them at
// once.
CTerminalConfigEditor::CTerminalConfigEditor(std::string path) : path_(std::move(path)) {
    // Qt shows a change mark in place of [*] while the window is set as modified, which
    // set_changed does.
    setWindowTitle(CAPTION + QStringLiteral("[*]"));
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* search = new QHBoxLayout;
    auto* find_label = new QLabel(QStringLiteral("F&ind:"));
    find_ = new QLineEdit;
    find_->setPlaceholderText(QStringLiteral("a name, what it does (cookie, sound, progress) or group/command (8/15)"));
    find_->setClearButtonEnabled(true);
    find_label->setBuddy(find_);
    search->addWidget(find_label);
    search->addWidget(find_, 1);
    layout->addLayout(search);
    tree_ = new QTreeWidget;
    tree_->setColumnCount(3);
    tree_->setHeaderLabels({QStringLiteral("Setting"), QStringLiteral("Command"), QStringLiteral("Value")});
    tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree_->setAllColumnsShowFocus(true);
    layout->addWidget(tree_, 1);
    // What the chosen setting does.
    meaning_ = new QLabel;
    meaning_->setWordWrap(true);
    // Room for two lines whatever the text, so the list does not jump.
    meaning_->setMinimumHeight(meaning_->fontMetrics().lineSpacing() * 2);
    meaning_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(meaning_);

    auto* form = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("&Value:"));
    value_ = new QLineEdit;
    label->setBuddy(value_);
    limit_ = new QLabel;
    form->addWidget(label);
    form->addWidget(value_, 1);
    form->addWidget(limit_);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    auto* set = new QPushButton(QStringLiteral("Se&t"));
    auto* clear = new QPushButton(QStringLiteral("C&lear"));
    auto* add = new QPushButton(QStringLiteral("A&dd Command..."));
    auto* save = new QPushButton(QStringLiteral("&Save"));
    auto* close_button = new QPushButton(QStringLiteral("Close"));
    for (QPushButton* button : {set, clear, add}) buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);
    setCentralWidget(central);
    message_ = new QLabel;
    statusBar()->addWidget(message_, 1);

    // Runs for choices made by the user and for those made in code by rebuild, apply_search and
    // next_match.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { show_current(); });
    connect(find_, &QLineEdit::textChanged, this, [this] { apply_search(true); });
    connect(find_, &QLineEdit::returnPressed, this, [this] { next_match(); });
    // Escape closes the window as Close does, asking first about changes.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, [this] {
        find_->setFocus();
        find_->selectAll();
    });
    connect(value_, &QLineEdit::returnPressed, this, [this] { set_value(); });
    connect(set, &QPushButton::clicked, this, [this] { set_value(); });
    connect(clear, &QPushButton::clicked, this, [this] { clear_value(); });
    connect(add, &QPushButton::clicked, this, [this] { add_command(); });
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(close_button, &QPushButton::clicked, this, [this] { close(); });
    Fit_window_to_screen(this, QSize(720, 600));
    tree_->setFocus();
}

// A missing file gives an empty list and counts as success, so a new file can be started. On
// failure the text goes to error, which must not be null, and the tree is not rebuilt; the caller
// should then not go on to Save, as commands_ no longer holds the file's content.
bool CTerminalConfigEditor::Load(std::string* error) {
    commands_.clear();
    if (FileExists(path_)) {
        const auto bytes = ReadFileToString(path_, MAX_FILE_BYTES);
        if (!bytes) {
            *error = "\"" + path_ + "\" cannot be read.";
            return false;
        }
        std::string reason;
        if (!ParseTerminalConfigFile(*bytes, &commands_, &reason)) {
            *error = "\"" + path_ + "\" is damaged: " + reason + ".";
            return false;
        }
    }
    // No row has these numbers, so the first group becomes the current row.
    rebuild(-1, -1, -1);
    set_changed(false);
    // Set after rebuild, because the search run in there may write its own message.
    message_->setText(QStringLiteral("%1 commands read.").arg(commands_.size()));
    return true;
}

// Index of the last record for a setting, or -1 when there is none. The file may hold several for
// one setting and the last counts, hence the walk from the end. The size is made signed before 1
// is taken off, so an empty list starts at -1 and the loop does not run.
int CTerminalConfigEditor::last_of(const ConfigCommandInfo& info) const {
    for (int i = static_cast<int>(commands_.size()) - 1; i >= 0; --i) {
        if (commands_[i].group == info.group && commands_[i].command == info.command) return i;
    }
    return -1;
}

// Makes the whole tree anew from commands_ and picks the row to be current: the record at
// raw_index when that is 0 or more, otherwise the named setting group/command. Pointers to earlier
// rows are dead afterwards, and earlier RAW_INDEX values no longer count.
void CTerminalConfigEditor::rebuild(int group, int command, int raw_index) {
    tree_->clear();
    std::map<int, QTreeWidgetItem*> groups;
    auto group_item = [&](int number) {
        // The map makes a null entry at the first use of a number, and the reference lets the new
        // item be stored straight into it. Groups that only unnamed records use get their row this
        // way too.
        QTreeWidgetItem*& item = groups[number];
        if (!item) {
            item = new QTreeWidgetItem({QStringLiteral("Group %1").arg(number)});
            item->setData(0, KIND, GROUP_ITEM);
            item->setData(0, GROUP, number);
        }
        return item;
    };
    QTreeWidgetItem* chosen = nullptr;
    // Walks the catalogue and not the records, so each named setting has one row even when the
    // file sets it twice or not at all.
    for (const ConfigCommandInfo& info : ConfigCommandCatalog()) {
        const int at = last_of(info);
        // A field the file does not set shows the value in effect: its default.
        const std::uint32_t number = at < 0 ? ConfigCommandDefaultValue(info) : ConfigCommandValue(info, commands_[at].data);
        const QString value = at < 0 ? QStringLiteral("%1 (default)").arg(number) : QString::number(number);
        auto* item = new QTreeWidgetItem(
            {QString::fromLatin1(info.name), QStringLiteral("%1/%2").arg(info.group).arg(info.command), value});
        item->setData(0, KIND, FIELD_ITEM);
        // The plain number for the value line, as the text of column 2 may read "5 (default)".
        item->setData(0, VALUE, static_cast<qulonglong>(number));
        if (const char* meaning = ConfigFieldMeaning(info.name)) {
            item->setToolTip(0, QString::fromUtf8(meaning));
            item->setToolTip(2, QString::fromUtf8(meaning));
        }
        item->setData(0, GROUP, info.group);
        item->setData(0, COMMAND, info.command);
        group_item(info.group)->addChild(item);
        if (info.group == group && info.command == command && raw_index < 0) chosen = item;
    }
    // Unnamed records get a row each, even when two share a group and command; the index kept in
    // RAW_INDEX is what tells them apart.
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        const ConfigCommandRecord& record = commands_[i];
        if (FindConfigCommandInfo(record.group, record.command)) continue;
        auto* item = new QTreeWidgetItem({QStringLiteral("Command %1 (bytes)").arg(record.command),
                                          QStringLiteral("%1/%2").arg(record.group).arg(record.command),
                                          hex_of(record.data)});
        item->setData(0, KIND, RAW_ITEM);
        item->setData(0, GROUP, record.group);
        item->setData(0, COMMAND, record.command);
        item->setData(0, RAW_INDEX, static_cast<int>(i));
        group_item(record.group)->addChild(item);
        if (static_cast<int>(i) == raw_index) chosen = item;
    }
    // The map is ordered by key, so groups stand in rising number. Rows must be in the tree before
    // they can be expanded or made current.
    for (auto& [number, item] : groups) tree_->addTopLevelItem(item);
    // Open, so that typing a setting's name finds it.
    tree_->expandAll();
    if (chosen) {
        tree_->setCurrentItem(chosen);
    } else if (tree_->topLevelItemCount()) {
        tree_->setCurrentItem(tree_->topLevelItem(0));
    }
    // New rows start out visible, so the search is applied again. The choice just made is kept
    // unless the search hides it.
    apply_search(false);
    // Fills the value line, its limit and the meaning whether or not the choice above raised a
    // signal.
    show_current();
}

// Hides the rows that do not match and reports the count. With select_first, as when the user
// types, the first match becomes current; without it the current row moves only if it is missing
// or hidden.
void CTerminalConfigEditor::apply_search(bool select_first) {
    const std::string text = find_->text().toStdString();
    QTreeWidgetItem* first = nullptr;
    int matches = 0;
    for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree_->topLevelItem(g);
        bool any = false;
        for (int c = 0; c < group->childCount(); ++c) {
            QTreeWidgetItem* item = group->child(c);
            // A command the catalogue does not name is found by its label
            // ("Command 5 (bytes)") or its group/command.
            const bool match = ConfigFieldMatchesSearch(item->text(0).toStdString(), item->data(0, GROUP).toInt(),
                                                        item->data(0, COMMAND).toInt(), text);
            item->setHidden(!match);
            if (!match) continue;
            any = true;
            ++matches;
            if (!first) first = item;
        }
        // A group is shown only for its matching settings; its own label is not searched.
        group->setHidden(!any);
    }
    QTreeWidgetItem* current = tree_->currentItem();
    // With no match at all the current row stays as it is, though hidden.
    if (first && (select_first || !current || current->isHidden())) tree_->setCurrentItem(first);
    // A blank search leaves the message alone, so a report such as the count of commands read is
    // not replaced.
    if (text.find_first_not_of(' ') == std::string::npos) return;
    if (matches == 0) {
        message_->setText(QStringLiteral("No setting matches \"%1\".").arg(find_->text()));
    } else if (matches == 1) {
        message_->setText(QStringLiteral("1 setting matches."));
    } else {
        message_->setText(QStringLiteral("%1 settings match; Enter goes to the next.").arg(matches));
    }
}

// Steps through the visible settings in tree order and wraps round. Group rows are not in the
// list, so from one of them the step goes to the first visible setting.
void CTerminalConfigEditor::next_match() {
    std::vector<QTreeWidgetItem*> shown;
    for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree_->topLevelItem(g);
        if (group->isHidden()) continue;
        for (int c = 0; c < group->childCount(); ++c)
            if (!group->child(c)->isHidden()) shown.push_back(group->child(c));
    }
    if (shown.empty()) return;
    const auto at = std::find(shown.begin(), shown.end(), tree_->currentItem());
    // With three rows shown, the first leads to the second and the third back to the first.
    tree_->setCurrentItem(at == shown.end() || at + 1 == shown.end() ? shown.front() : *(at + 1));
}

void CTerminalConfigEditor::show_current() {
    QTreeWidgetItem* item = tree_->currentItem();
    // No current row is treated like a group: nothing to edit, so the value line is disabled and
    // emptied.
    const int kind = item ? item->data(0, KIND).toInt() : GROUP_ITEM;
    value_->setEnabled(kind != GROUP_ITEM);
    meaning_->setText(item && kind == FIELD_ITEM ? item->toolTip(0) : QString());
    if (kind == FIELD_ITEM) {
        // The lookup relies on rebuild having copied this row's group and command from a catalogue
        // entry.
        const ConfigCommandInfo* info = FindConfigCommandInfo(static_cast<std::uint8_t>(item->data(0, GROUP).toInt()),
                                                              static_cast<std::uint8_t>(item->data(0, COMMAND).toInt()));
        value_->setText(QString::number(item->data(0, VALUE).toULongLong()));
        limit_->setText(QStringLiteral("0 to %1").arg(ConfigCommandValueLimit(info->width)));
    } else if (kind == RAW_ITEM) {
        value_->setText(item->text(2));
        limit_->setText(QStringLiteral("bytes in hex, at most 255"));
    } else {
        value_->clear();
        limit_->clear();
    }
}

// Puts the text of the value line into the record behind the current row. Input that does not
// parse or is out of range only brings a message; commands_ and the typed text stay as they were.
void CTerminalConfigEditor::set_value() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item || item->data(0, KIND).toInt() == GROUP_ITEM) return;
    // Copied out before any change, because rebuild deletes the row that item points to.
    const int group = item->data(0, GROUP).toInt();
    const int command = item->data(0, COMMAND).toInt();
    if (item->data(0, KIND).toInt() == FIELD_ITEM) {
        const ConfigCommandInfo* info =
            FindConfigCommandInfo(static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(command));
        const auto value = number_of(value_->text(), ConfigCommandValueLimit(info->width));
        if (!value) {
            message_->setText(QStringLiteral("%1 takes a number from 0 to %2.")
                                  .arg(QString::fromLatin1(info->name))
                                  .arg(ConfigCommandValueLimit(info->width)));
            return;
        }
        // The last command for the field is the one that counts; change it
        // where it stands, or add one at the end.
        const int at = last_of(*info);
        if (at >= 0) {
            commands_[at].data = ConfigCommandData(*info, *value);
        } else {
            commands_.push_back({info->group, info->command, ConfigCommandData(*info, *value)});
        }
        rebuild(group, command, -1);
    } else {
        const auto bytes = bytes_of_hex(value_->text());
        if (!bytes) {
            message_->setText(QStringLiteral("The data are pairs of hexadecimal digits, at most 255 bytes."));
            return;
        }
        // The index still holds, since each change of the list's length is followed by a rebuild
        // that numbers the rows anew.
        const int index = item->data(0, RAW_INDEX).toInt();
        commands_[index].data = *bytes;
        rebuild(group, command, index);
    }
    set_changed(true);
    // Comes last, since rebuild may have put a search count in the message.
    message_->setText(QStringLiteral("Set."));
}

// Takes a setting out of the list. For a named one all its records must go: with two of them,
// removing just the last would bring the earlier value into effect. For an unnamed one only the
// record of the current row goes, and others with the same group and command stay.
void CTerminalConfigEditor::clear_value() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item || item->data(0, KIND).toInt() == GROUP_ITEM) return;
    const int group = item->data(0, GROUP).toInt();
    const int command = item->data(0, COMMAND).toInt();
    if (item->data(0, KIND).toInt() == FIELD_ITEM) {
        // Every command for the field goes: the program's default applies.
        std::erase_if(commands_, [&](const ConfigCommandRecord& record) {
            return record.group == group && record.command == command;
        });
        rebuild(group, command, -1);
    } else {
        commands_.erase(commands_.begin() + item->data(0, RAW_INDEX).toInt());
        // The record is gone and the catalogue has no row for it, so this falls back to the first
        // group, or to the first match if a search hides that group.
        rebuild(group, command, -1);
    }
    set_changed(true);
    message_->setText(QStringLiteral("Cleared."));
}

// Asks for a group, a command and data, and appends them as a new record. At the end of the list
// it is the last for its pair, so for a named setting it takes effect over any earlier record.
void CTerminalConfigEditor::add_command() {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Add Command"));
    auto* form = new QFormLayout(&dialog);
    auto* group = new QSpinBox;
    // Both ranges match the single byte that the record's group and command are cast to below.
    group->setRange(0, 255);
    auto* command = new QSpinBox;
    command->setRange(0, 255);
    auto* data = new QLineEdit;
    form->addRow(QStringLiteral("&Group:"), group);
    form->addRow(QStringLiteral("&Command:"), command);
    form->addRow(QStringLiteral("&Data (hex):"), data);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(box);
    // Bad data keep the dialog open with the typed text. OK therefore closes it only when the
    // bytes parse, which the dereference after exec relies on.
    connect(box, &QDialogButtonBox::accepted, &dialog, [&] {
        if (bytes_of_hex(data->text())) {
            dialog.accept();
        } else {
            QMessageBox::warning(&dialog, CAPTION, QStringLiteral("The data are pairs of hexadecimal digits, at most 255 bytes."));
        }
    });
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) return;
    commands_.push_back({static_cast<std::uint8_t>(group->value()), static_cast<std::uint8_t>(command->value()),
                         *bytes_of_hex(data->text())});
    // A record the catalogue names has no bytes row of its own, so its setting's row is chosen;
    // otherwise the new record is chosen by its index, the last.
    const bool named = FindConfigCommandInfo(commands_.back().group, commands_.back().command) != nullptr;
    rebuild(group->value(), command->value(), named ? -1 : static_cast<int>(commands_.size() - 1));
    set_changed(true);
}

// True only when the file was written. On either failure a box gives the reason and the changed
// mark stays, so closeEvent can keep the window open.
bool CTerminalConfigEditor::Save() {
    std::string file, error;
    // The whole content is made in memory first, so a list that cannot be formatted leaves the
    // file on disk untouched.
    if (!FormatTerminalConfigFile(commands_, &file, &error)) {
        QMessageBox::warning(this, CAPTION, QString::fromStdString("The file cannot be written: " + error + "."));
        return false;
    }
    // The file carries passwords: the owner's alone.
    std::string reason;
    if (!Write_private_file(path_, file, &reason)) {
        const QString problem = QStringLiteral("\"%1\" cannot be written: %2.")
                                    .arg(QString::fromStdString(path_), QString::fromStdString(reason));
        std::fprintf(stderr, "Not saved: %s\n", problem.toUtf8().constData());
        QMessageBox::warning(this, CAPTION, problem);
        return false;
    }
    set_changed(false);
    message_->setText(QStringLiteral("Saved %1 commands.").arg(commands_.size()));
    return true;
}

// Keeps the flag that closeEvent asks about and the mark in the title in step; changing changed_
// alone would leave the title wrong.
void CTerminalConfigEditor::set_changed(bool changed) {
    changed_ = changed;
    setWindowModified(changed);
}

// Escape, the Close button and the window's own close control all end here, so unsaved changes are
// asked about in one place.
void CTerminalConfigEditor::closeEvent(QCloseEvent* event) {
    if (changed_) {
        const auto answer = QMessageBox::question(this, CAPTION, QStringLiteral("Save the changed parameters?"),
                                                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        // Save runs only when that was the answer, and if it fails the window stays open with the
        // changes still in it. Discard falls through and closes.
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Save && !Save())) {
            event->ignore();
            return;
        }
    }
    event->accept();
}
