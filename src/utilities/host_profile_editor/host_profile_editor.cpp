/*
 * Shows a list of host profiles beside tabbed pages of fields and lets the user edit, add, copy
 * and delete them. The editors are built once from the field table and serve whichever profile is
 * selected: show_profile fills them and commit writes one of them back. Row n of the list belongs
 * to entry n of profiles_, so code that changes one changes the other. showing_ is raised while
 * editors are filled, which keeps their signals from being taken for user input. The constructor
 * leaves the list empty for Load to fill, and edits stay in memory until Save has checked the
 * profiles and written the file.
 */
#include "utilities/host_profile_editor/host_profile_editor.h"

#include "foundation/code_page_catalogue.h"
#include "platform/files.h"
#include "platform/ui/utility_window.h"
#include "platform/text_kit.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

// profiles.dat is read up to this size, as the program reads it.
constexpr std::size_t MAX_FILE_BYTES = 16 * 1024 * 1024;
constexpr int TELNET_PORT = 23;

struct Page {
    HostProfileFieldGroup group;
    const char* title;
};
// Tabs appear in this order. The Hollant group is absent because build_pages makes a page of it
// for each entry slot.
constexpr Page PAGES[] = {
    {HostProfileFieldGroup::Basic, "Connection"},   {HostProfileFieldGroup::Ssh, "SSH and Proxy"},
    {HostProfileFieldGroup::Web, "Web"},            {HostProfileFieldGroup::Autologin, "Autologin"},
    {HostProfileFieldGroup::Wan, "WAN"},            {HostProfileFieldGroup::Balance, "Load Balancing"},
};

QString text_of(const std::string& bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }
std::string bytes_of(const QString& text) { return text.toUtf8().toStdString(); }

bool is_code_page_field(const HostProfileField& field) {
    const std::string_view name(field.name);
    return name == "nCodePage" || name == "nConversionType";
}

std::string field_text(const HostProfile& node, const char* name) {
    const HostProfileField* field = FindHostProfileField(name);
    return field ? GetHostProfileFieldText(node, *field) : std::string();
}

}  // namespace

CHostProfileEditor::CHostProfileEditor(std::string path) : path_(std::move(path)) {
    // "*" after the title while changes are not saved.
    setWindowTitle(QStringLiteral("Host Profiles[*]"));
    auto* central = new QWidget;
    auto* layout = new QHBoxLayout(central);

    auto* side = new QVBoxLayout;
    side->addWidget(new QLabel(QStringLiteral("Profiles:")));
    list_ = new QListWidget;
    side->addWidget(list_, 1);
    auto* add = new QPushButton(QStringLiteral("&Add"));
    auto* copy = new QPushButton(QStringLiteral("&Copy"));
    auto* remove = new QPushButton(QStringLiteral("&Delete"));
    for (QPushButton* button : {add, copy, remove}) side->addWidget(button);
    side->addSpacing(12);
    auto* save = new QPushButton(QStringLiteral("&Save"));
    auto* close_button = new QPushButton(QStringLiteral("Close"));
    side->addWidget(save);
    side->addWidget(close_button);
    layout->addLayout(side);

    pages_ = new QTabWidget;
    layout->addWidget(pages_, 1);
    setCentralWidget(central);
    // Escape closes the window as Close does, asking first about changes.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
    message_ = new QLabel;
    statusBar()->addWidget(message_, 1);

    build_pages();
    // Wide enough for the widest page's labels and fields side by side, so
    // no value column is cut, within the screen.
    int page_width = 0, page_height = 0;
    // The page inside each scroll area is measured, since Qt caps the size hint of the scroll area
    // itself.
    for (int i = 0; i < pages_->count(); ++i) {
        if (const auto* scroll = qobject_cast<QScrollArea*>(pages_->widget(i))) {
            page_width = std::max(page_width, scroll->widget()->sizeHint().width());
            page_height = std::max(page_height, scroll->widget()->sizeHint().height());
        }
    }
    const int scroll_bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The page's frame, the tab widget's pane and the window's margins.
    constexpr int PAGE_CHROME = 48;
    const QSize wanted(side->sizeHint().width() + layout->spacing() + page_width + scroll_bar + PAGE_CHROME,
                       std::max(560, page_height + pages_->tabBar()->sizeHint().height() + PAGE_CHROME +
                                         statusBar()->sizeHint().height()));
    Fit_window_to_screen(this, wanted);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { show_profile(row); });
    connect(add, &QPushButton::clicked, this, [this] { add_profile(); });
    connect(copy, &QPushButton::clicked, this, [this] { copy_profile(); });
    connect(remove, &QPushButton::clicked, this, [this] { delete_profile(); });
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(close_button, &QPushButton::clicked, this, [this] { close(); });
}

// The editors keep addresses of the fields walked here, so those elements must stay in place as
// long as the editors live.
void CHostProfileEditor::build_pages() {
    fields_ = HostProfileFields();
    auto add_page = [&](HostProfileFieldGroup group, const QString& title, int entry) {
        auto* page = new QWidget;
        auto* form = new QFormLayout(page);
        // Read before the tab exists: addTab appends, so the present count is the number the new
        // tab will get, and the editors can be given it now.
        const int index = pages_->count();
        for (const HostProfileField& field : fields_) {
            if (field.group != group) continue;
            QWidget* editor = make_editor(field, entry, index);
            // The label says what the field is; the key of profiles.dat is
            // in its tip, for those who edit the file by hand.
            QString text = QString::fromUtf8(field.label) + QLatin1Char(':');
            // Alt+T and Alt+P reach the two fields every profile needs set.
            const std::string_view name(field.name);
            if (name == "telnet_terminal_type" || name == "port_number") text.prepend(QLatin1Char('&'));
            // Alt+H and Alt+Y the two code pages (a UTF-8 host needs both).
            if (name == "nConversionType") text.prepend(QLatin1Char('&'));
            // Marks the first small y as the shortcut letter, turning a label such as "Display:"
            // into "Displa&y:". A label without one is left as it is.
            if (name == "nCodePage" && text.indexOf(QLatin1Char('y')) > 0) text.insert(text.indexOf(QLatin1Char('y')), QLatin1Char('&'));
            auto* label = new QLabel(text);
            label->setToolTip(QString::fromLatin1(field.name));
            label->setBuddy(editor);
            editor->setToolTip(QString::fromLatin1(field.name));
            form->addRow(label, editor);
        }
        auto* scroll = new QScrollArea;
        scroll->setWidget(page);
        scroll->setWidgetResizable(true);
        return pages_->addTab(scroll, title);
    };
    for (const Page& page : PAGES) {
        const int index = add_page(page.group, QString::fromLatin1(page.title), 0);
        if (page.group == HostProfileFieldGroup::Ssh) ssh_page_ = index;
        if (page.group == HostProfileFieldGroup::Web) web_page_ = index;
    }
    // The same fields are laid out again for each slot and differ by the entry number alone. The
    // tabs must stay next to one another, because update_pages reaches them as first_hollant_page_
    // plus the entry.
    for (int entry = 0; entry < HOLLANT_ENTRY_SLOTS; ++entry) {
        const int index = add_page(HostProfileFieldGroup::Hollant, QStringLiteral("Hollant %1").arg(entry + 1), entry);
        if (entry == 0) first_hollant_page_ = index;
    }
}

// Picks the widget from the field's name first and its kind second, and records it in editors_
// with its entry and page. The signal handlers hold the position in editors_ and not a reference,
// because the vector moves its elements as it grows.
QWidget* CHostProfileEditor::make_editor(const HostProfileField& field, int entry, int page) {
    QWidget* widget = nullptr;
    const std::size_t index = editors_.size();
    if (std::string_view(field.name) == "telnet_terminal_type") {
        // Only the types the program knows; a file's unknown type is shown
        // as it stands until another is chosen, and Save refuses it.
        auto* types = new QComboBox;
        // Filled before the signal is connected: the first item added becomes current, and the
        // handler would look up an editor that is not in editors_ yet. The item data holds the
        // value itself, which is what commit reads.
        for (const std::string& type : HostProfileTerminalTypes()) types->addItem(text_of(type), text_of(type));
        connect(types, &QComboBox::currentIndexChanged, this, [this, index](int) { commit(editors_[index]); });
        editors_.push_back(Editor{&field, entry, page, types});
        return types;
    }
    if (is_code_page_field(field)) {
        // The pages by number and name; a number of the file that is not
        // listed is shown as it stands.
        auto* pages = new QComboBox;
        pages->addItem(QStringLiteral("0  (the default)"), QStringLiteral("0"));
        std::vector<const CodePageInfo*> rows;
        // The catalogue ends at a row with code page 0, so the entry for the default is added by
        // hand above.
        for (const CodePageInfo* row = CodePageCatalogue; row->code_page != 0; ++row) rows.push_back(row);
        // A stable sort keeps catalogue order among rows of equal number, so the skip below keeps
        // the first name: two rows for 1252 would leave one item, named by the earlier.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const CodePageInfo* a, const CodePageInfo* b) { return a->code_page < b->code_page; });
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0 && rows[i]->code_page == rows[i - 1]->code_page) continue;
            const QString number = QString::number(rows[i]->code_page);
            pages->addItem(number + QStringLiteral("  ") + QString::fromUtf16(rows[i]->display_name), number);
        }
        connect(pages, &QComboBox::currentIndexChanged, this, [this, index](int) { commit(editors_[index]); });
        editors_.push_back(Editor{&field, entry, page, pages});
        return pages;
    }
    switch (field.kind) {
    case HostProfileFieldKind::U8:
    case HostProfileFieldKind::U16: {
        auto* spin = new QSpinBox;
        spin->setRange(0, field.kind == HostProfileFieldKind::U8 ? 255 : 65535);
        connect(spin, &QSpinBox::valueChanged, this, [this, index](int) { commit(editors_[index]); });
        widget = spin;
        break;
    }
    default: {
        auto* edit = new QLineEdit;
        // The limit is one less than the field's size, 15 characters for a size of 16. It counts
        // UTF-16 units, while the value is handed over as UTF-8, so commit must still expect a
        // refusal.
        if (field.kind == HostProfileFieldKind::Text) edit->setMaxLength(static_cast<int>(field.size) - 1);
        if (field.kind == HostProfileFieldKind::Filters) edit->setMaxLength(static_cast<int>(field.size) - 2);
        if (field.kind == HostProfileFieldKind::HollantKey) {
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,40}")), edit));
        }
        if (field.enciphered || field.kind == HostProfileFieldKind::HollantKey) edit->setEchoMode(QLineEdit::Password);
        // Fires on Return or when the field loses the focus, not at each letter, which is why
        // commit_all has to collect a field still being typed in.
        connect(edit, &QLineEdit::editingFinished, this, [this, index] { commit(editors_[index]); });
        widget = edit;
        break;
    }
    }
    editors_.push_back(Editor{&field, entry, page, widget});
    return widget;
}

// Serves the code page lists as well as the terminal types. Callers raise showing_ first, since
// removing, inserting and selecting items can emit the signal that runs commit. An empty value
// with no matching item leaves nothing selected.
void CHostProfileEditor::show_terminal_type(QComboBox* types, const std::string& value, bool code_page) {
    // An entry of a type that is not in the list goes when another is shown.
    for (int i = types->count() - 1; i >= 0; --i)
        if (types->itemData(i, Qt::UserRole + 1).toBool()) types->removeItem(i);
    int at = -1;
    for (int i = 0; i < types->count(); ++i)
        if (Equal_no_case(bytes_of(types->itemData(i).toString()), value)) at = i;
    if (at < 0 && !value.empty()) {
        const QString note = code_page ? QStringLiteral("%1 (not a listed code page)") : QStringLiteral("%1 (not a terminal type)");
        // The item shows the note but its data is the bare value, so commit reads back what the
        // profile holds and finds no change. The mark under UserRole + 1 lets the next call remove
        // it.
        types->insertItem(0, note.arg(text_of(value)), text_of(value));
        types->setItemData(0, true, Qt::UserRole + 1);
        at = 0;
    }
    types->setCurrentIndex(at);
}

void CHostProfileEditor::set_changed(bool changed) {
    changed_ = changed;
    setWindowModified(changed);
}

// The pointer belongs to profiles_ and is good until that entry is removed. Null means no
// selection, or a row that has no profile behind it.
HostProfile* CHostProfileEditor::current() {
    const int row = list_->currentRow();
    return row >= 0 && row < static_cast<int>(profiles_.size()) ? profiles_[static_cast<std::size_t>(row)].get() : nullptr;
}

// Goes by the list's current row, not by its argument. Without a profile the texts are emptied,
// the numbers become 0 and the pages are disabled.
void CHostProfileEditor::show_profile(int) {
    HostProfile* node = current();
    showing_ = true;
    for (const Editor& editor : editors_) {
        const std::string value = node ? GetHostProfileFieldText(*node, *editor.field, editor.entry) : std::string();
        if (auto* spin = qobject_cast<QSpinBox*>(editor.widget)) spin->setValue(text_of(value).toInt());
        else if (auto* edit = qobject_cast<QLineEdit*>(editor.widget)) edit->setText(text_of(value));
        else if (auto* types = qobject_cast<QComboBox*>(editor.widget))
            show_terminal_type(types, value, is_code_page_field(*editor.field));
    }
    showing_ = false;
    pages_->setEnabled(node != nullptr);
    update_pages();
    message_->clear();
}

// Reads the widget as text, compares it with the stored text and writes just on a difference, so a
// field left as it was does not mark the profiles as changed. A combo without a selection reads as
// empty.
void CHostProfileEditor::commit(const Editor& editor) {
    HostProfile* node = current();
    if (showing_ || !node) return;
    std::string value;
    if (auto* spin = qobject_cast<QSpinBox*>(editor.widget)) value = std::to_string(spin->value());
    else if (auto* edit = qobject_cast<QLineEdit*>(editor.widget)) value = bytes_of(edit->text());
    else if (auto* types = qobject_cast<QComboBox*>(editor.widget)) value = bytes_of(types->currentData().toString());
    const std::string before = GetHostProfileFieldText(*node, *editor.field, editor.entry);
    if (value == before) return;
    if (!SetHostProfileFieldText(*node, *editor.field, value, editor.entry)) {
        // The field keeps its value; the editor shows it again.
        message_->setText(QStringLiteral("%1 cannot be \"%2\"; it stays \"%3\".")
                              .arg(QString::fromUtf8(editor.field->label), text_of(value), text_of(before)));
        // Putting the old value back can emit signals too, and without the flag they would start
        // another commit.
        showing_ = true;
        if (auto* spin = qobject_cast<QSpinBox*>(editor.widget)) spin->setValue(text_of(before).toInt());
        else if (auto* edit = qobject_cast<QLineEdit*>(editor.widget)) edit->setText(text_of(before));
        else if (auto* types = qobject_cast<QComboBox*>(editor.widget))
            show_terminal_type(types, before, is_code_page_field(*editor.field));
        showing_ = false;
        return;
    }
    set_changed(true);
    message_->clear();
    const std::string name = editor.field->name;
    if (name == "server_alias_name" || name == "server_ip_address") refresh_names();
    if (name == "telnet_terminal_type") update_pages();
}

// Adding, copying, saving and closing call this first, so that text in a field that still has the
// focus is not lost. The tab is tested for each editor in turn, because committing the terminal
// type can switch tabs on or off midway.
void CHostProfileEditor::commit_all() {
    for (const Editor& editor : editors_) {
        // Only the side of the shared web and SSH bytes the profile uses.
        if (pages_->isTabEnabled(editor.page)) commit(editor);
    }
}

void CHostProfileEditor::update_pages() {
    const HostProfile* node = current();
    const bool web = node && HostProfileNodeIsWeb(*node);
    // Web and SSH settings share the profile's bytes; a web profile has no
    // Hollant entries.
    pages_->setTabEnabled(web_page_, web);
    pages_->setTabEnabled(ssh_page_, !web);
    for (int entry = 0; entry < HOLLANT_ENTRY_SLOTS; ++entry) pages_->setTabEnabled(first_hollant_page_ + entry, !web);
}

// Falls back from the name to the address and then to "(no name)". It relies on rows and profiles
// being in the same order.
void CHostProfileEditor::refresh_names() {
    for (std::size_t i = 0; i < profiles_.size(); ++i) {
        std::string name = field_text(*profiles_[i], "server_alias_name");
        if (name.empty()) name = field_text(*profiles_[i], "server_ip_address");
        if (name.empty()) name = "(no name)";
        if (QListWidgetItem* item = list_->item(static_cast<int>(i))) item->setText(text_of(name));
    }
}

// Pending text goes to the old profile first, because selecting the new row refills the editors.
void CHostProfileEditor::add_profile() {
    commit_all();
    if (profiles_.size() >= MAX_HOST_PROFILES) {
        QMessageBox::warning(this, QStringLiteral("Host Profiles"), QStringLiteral("A list holds at most %1 profiles.").arg(MAX_HOST_PROFILES));
        return;
    }
    auto node = NewHostProfileNode();
    // Save refuses an empty terminal type, and port 0 unless the profile is a web one, so a new
    // profile starts with both set.
    SetHostProfileFieldText(*node, *FindHostProfileField("port_number"), std::to_string(TELNET_PORT));
    SetHostProfileFieldText(*node, *FindHostProfileField("telnet_terminal_type"), "VT220");
    profiles_.push_back(std::move(node));
    list_->addItem(QString());
    refresh_names();
    set_changed(true);
    list_->setCurrentRow(static_cast<int>(profiles_.size()) - 1);
    pages_->setCurrentIndex(0);
    // Typing goes on in the first field of the new profile.
    if (!editors_.empty()) editors_.front().widget->setFocus();
}

void CHostProfileEditor::copy_profile() {
    commit_all();
    const HostProfile* node = current();
    if (!node) return;
    if (profiles_.size() >= MAX_HOST_PROFILES) {
        QMessageBox::warning(this, QStringLiteral("Host Profiles"), QStringLiteral("A list holds at most %1 profiles.").arg(MAX_HOST_PROFILES));
        return;
    }
    auto copy = std::make_unique<HostProfile>(*node);
    const HostProfileField& alias = *FindHostProfileField("server_alias_name");
    // Copying "Main" gives "Main (copy)"; copying "Main" again gives the same name a second time,
    // which Save refuses until one is renamed.
    SetHostProfileFieldText(*copy, alias, GetHostProfileFieldText(*copy, alias) + " (copy)");
    profiles_.push_back(std::move(copy));
    list_->addItem(QString());
    refresh_names();
    set_changed(true);
    list_->setCurrentRow(static_cast<int>(profiles_.size()) - 1);
}

void CHostProfileEditor::delete_profile() {
    const int row = list_->currentRow();
    if (row < 0 || row >= static_cast<int>(profiles_.size())) return;
    profiles_.erase(profiles_.begin() + row);
    // takeItem hands the item over, so it is deleted here. It can move the current row during the
    // removal, when row numbers and profiles_ do not yet agree; the last show_profile fills the
    // editors from the settled row.
    delete list_->takeItem(row);
    set_changed(true);
    show_profile(list_->currentRow());
}

// A file that does not exist is an empty list and counts as success. False means a file that is
// there but cannot be read, and then error must point to a string.
bool CHostProfileEditor::Load(std::string* error) {
    profiles_.clear();
    list_->clear();
    if (!FileExists(path_)) {
        show_profile(-1);
        return true;
    }
    const auto text = ReadFileToString(path_, MAX_FILE_BYTES);
    if (!text) {
        *error = "\"" + path_ + "\" cannot be read.";
        return false;
    }
    ProfileReadResult result = ReadProfilesText(*text);
    profiles_ = std::move(result.profiles);
    // Profiles the program cannot use are listed too, after the others, with
    // the value that stopped them left unset: corrected, nothing is lost.
    for (RefusedProfile& refused : result.refused)
        if (refused.node) profiles_.push_back(std::move(refused.node));
    if (profiles_.size() > MAX_HOST_PROFILES) profiles_.resize(MAX_HOST_PROFILES);
    for (std::size_t i = 0; i < profiles_.size(); ++i) list_->addItem(QString());
    refresh_names();
    // The delayed call keeps its own copy of the text, which is gone from here by then. Giving the
    // window as context drops the call if the window is destroyed first.
    if (!result.refused.empty()) {
        QString lines;
        for (const RefusedProfile& refused : result.refused)
            lines += QStringLiteral("\n%1: %2").arg(text_of(refused.alias), text_of(refused.reason));
        const QString text = QStringLiteral("These profiles cannot be used as they stand; they are at the end of "
                                            "the list with that value left empty, for you to correct:") +
                             lines;
        // Over the window, once it is shown.
        QTimer::singleShot(0, this, [this, text] { QMessageBox::warning(this, QStringLiteral("Host Profiles"), text); });
    }
    // An unchanged row emits no signal, as with an empty list that stays at -1, so show_profile is
    // called outright as well.
    list_->setCurrentRow(profiles_.empty() ? -1 : 0);
    show_profile(list_->currentRow());
    set_changed(false);
    return true;
}

// Checks the profiles in list order and stops at the first problem, showing the profile and field
// concerned; nothing is written until they have passed together. A failure does not clear
// changed_, so unsaved edits still raise the question on closing.
bool CHostProfileEditor::Save() {
    commit_all();
    // The program takes a profile only with a name and a terminal type, and
    // finds it by its name.
    for (std::size_t i = 0; i < profiles_.size(); ++i) {
        const std::string alias = field_text(*profiles_[i], "server_alias_name");
        QString problem;
        const char* field = nullptr;  // the field the box names and the editor shows
        const std::string type = field_text(*profiles_[i], "telnet_terminal_type");
        if (alias.empty()) {
            problem = QStringLiteral("Profile %1 has no profile name.").arg(i + 1);
            field = "server_alias_name";
        } else if (type.empty()) {
            problem = QStringLiteral("Profile \"%1\" has no terminal type.").arg(text_of(alias));
            field = "telnet_terminal_type";
        } else if (!IsHostProfileTerminalType(type)) {
            problem = QStringLiteral("Profile \"%1\": \"%2\" is not a terminal type; choose one of the list.")
                          .arg(text_of(alias), text_of(type));
            field = "telnet_terminal_type";
        } else if (!HostProfileNodeIsWeb(*profiles_[i]) && field_text(*profiles_[i], "port_number") == "0") {
            // The program would dial port 0, which no host listens on.
            problem = QStringLiteral("Profile \"%1\" has no port number; give one from 1 to 65535 (Telnet is 23).")
                          .arg(text_of(alias));
            field = "port_number";
        }
        // Comparing with earlier profiles alone covers each pair once and reports the later of the
        // two: "main" in row 3 collides with "Main" in row 1. A problem already found is not
        // overwritten.
        for (std::size_t j = 0; j < i && problem.isEmpty(); ++j)
            if (Equal_no_case(alias, field_text(*profiles_[j], "server_alias_name"))) {
                problem = QStringLiteral("Two profiles are named \"%1\".").arg(text_of(alias));
                field = "server_alias_name";
            }
        if (!problem.isEmpty()) {
            // Selected first, since the row change refills the editors and sets the enabled tabs
            // that show_field then works with.
            list_->setCurrentRow(static_cast<int>(i));
            // Building the text also moves the user there: show_field opens the page, focuses the
            // editor and returns the tab title for the box.
            if (const HostProfileField* named = field ? FindHostProfileField(field) : nullptr) {
                // The box names the field as its page shows it.
                problem += QStringLiteral(" (%1 page: %2)").arg(show_field(field), QString::fromUtf8(named->label));
            }
            std::fprintf(stderr, "Not saved: %s\n", problem.toUtf8().constData());
            QMessageBox::warning(this, QStringLiteral("Host Profiles"), problem + QStringLiteral(" Nothing was saved."));
            return false;
        }
    }
    const std::string text = WriteProfilesText(profiles_);
    // The file holds enciphered passwords: owner only.
    std::string reason;
    if (!Write_private_file(path_, text, &reason)) {
        const QString problem =
            QStringLiteral("\"%1\" cannot be written: %2.").arg(text_of(path_), text_of(reason));
        std::fprintf(stderr, "Not saved: %s\n", problem.toUtf8().constData());
        QMessageBox::warning(this, QStringLiteral("Host Profiles"), problem);
        return false;
    }
    set_changed(false);
    message_->setText(QStringLiteral("Saved %1 profiles.").arg(profiles_.size()));
    return true;
}

// Finds the editor for entry 0, so a Hollant field leads to the first Hollant page. The tab title
// may carry an & for a shortcut, which is taken out for use in a message. An unknown name changes
// nothing and returns an empty string.
QString CHostProfileEditor::show_field(const char* name) {
    for (const Editor& editor : editors_) {
        if (std::string_view(editor.field->name) != name || editor.entry != 0) continue;
        pages_->setCurrentIndex(editor.page);
        editor.widget->setFocus();
        return pages_->tabText(editor.page).remove(QLatin1Char('&'));
    }
    return {};
}

// The Close button and Escape arrive here as well. Text still being typed is committed first so
// that it counts as a change. Cancel, or a Save that fails, keeps the window open; Discard lets it
// close without writing.
void CHostProfileEditor::closeEvent(QCloseEvent* event) {
    commit_all();
    if (changed_) {
        const auto answer = QMessageBox::question(this, QStringLiteral("Host Profiles"), QStringLiteral("Save the changed profiles?"),
                                                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Save && !Save())) {
            event->ignore();
            return;
        }
    }
    event->accept();
}
