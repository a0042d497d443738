// The built-in control classes. Each control window is a WindowWidget whose
// content is the Qt widget that shows it; the class procedure answers the
// control messages by working on that widget, and the widget's signals
// become the notifications the parent expects.
//
// Keys: a filter on the content sends each key press to the control's window
// procedure first (WM_KEYDOWN, then WM_CHAR for its characters). The class
// procedure marks such a message as "passed on"; when it is not marked (a
// subclass procedure took the key), Qt never sees the key.
#include "platform/ui/controls.h"
#include "platform/ui/tree_view.h"

#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/key_repeat.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/window_messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextBlock>
#include <QScrollBar>
#include <QMouseEvent>
#include <QListWidget>
#include <QTreeWidget>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QValidator>

#include <algorithm>
#include <mutex>

// What a control window becomes, chosen once at WM_CREATE by kind_of. control_proc and
// control_text_changed cast the content to a Qt class by this value without testing it, so a new
// kind needs cases there and in make_content that agree on the widget's type.
enum class ControlKind { push, check, radio, group, edit, multiline_edit, label, list_box, combo, list_view, report_view };

// State that one control keeps beside its window record. WM_CREATE stores it in rec->control
// before the widget exists, so content is null for a while and code that can run in that time has
// to test it.
struct ControlData {
    ControlKind kind = ControlKind::push;
    // The bits given at creation; nothing here refreshes them, so a later style change on the
    // window does not show in this field. clear_radio_group asks the window itself for WS_GROUP.
    DWORD style = 0;
    QWidget* content = nullptr;  // owned by the control's WindowWidget
    int quiet = 0;               // > 0 while a message changes the widget: no notifications
    HIMAGELIST normal_images = nullptr;
    HIMAGELIST small_images = nullptr;
};

namespace {

// Set by the class procedure when a key message reached it (see above).
thread_local bool t_key_passed_on = false;
// The control whose procedure the key filter is offering a key to.
thread_local HWND t_offering_key = nullptr;

QString qstring(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
// A null pointer gives an empty string, so a message such as LB_ADDSTRING without text adds an
// empty row.
QString qstring(const char16_t* s) { return s ? QString::fromUtf16(s, static_cast<qsizetype>(WideLength(s))) : QString(); }
std::u16string u16(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }

// Answers null for a window of another thread, since Qt widgets may be touched only from the GUI
// thread. The shared pointer keeps the ControlData alive while a notification runs, even if the
// parent destroys the control in it. It does not keep the content widget, so after a notification
// ask window_alive before using that widget again.
std::shared_ptr<ControlData> control_of(HWND hwnd) {
    const auto rec = find_window(hwnd);
    if (!rec || rec->thread_id != GetCurrentThreadId()) return nullptr;
    return rec->control;
}

template <typename W>
W* content_as(HWND hwnd) {
    const auto data = control_of(hwnd);
    return data ? qobject_cast<W*>(data->content) : nullptr;
}

// Multi-line edits: positions of the control's text (CR LF, two units per
// line end) to the document's (one) and back. Lines are the document's
// blocks.
int text_position(const QTextDocument* doc, int document_position) {
    // Adds one unit for each line end before the position. With the lines "ab" and "cd", the c is
    // at 3 in the document and in block 1, so it is at 3 + 1 = 4 in the control's text.
    const QTextBlock block = doc->findBlock(document_position);
    // A position outside the blocks is counted as lying on the last line.
    return document_position + (block.isValid() ? block.blockNumber() : std::max(0, doc->blockCount() - 1));
}
// Walks the blocks and compares text_pos with the place where each starts in the control's text.
// For "ab" CR LF "cd", position 4 fails 4 <= 0 + 2 + 1 in block 0; block 1 starts at 3 + 1 = 4,
// which gives 3. Position 3, on the LF, gives 2. A position beyond the text lands at the end of
// the last block.
int document_position(const QTextDocument* doc, int text_pos) {
    if (text_pos <= 0) return 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const int start = b.position() + b.blockNumber();
        const int length = b.length() - 1;  // without the block's end
        // A position on the CR or LF of the line end stays at the line's end.
        if (text_pos <= start + length + 1 || !b.next().isValid()) return b.position() + std::min(text_pos - start, length);
    }
    return doc->characterCount() - 1;
}
int caret_line(const QPlainTextEdit* e) { return e->textCursor().blockNumber(); }

// Raises the quiet count for its lifetime, early returns included. It is a count so that nested
// scopes work: the inner one ending does not let notifications out while the outer still runs. It
// holds a reference, so the ControlData must outlive it; in a signal handler, declare the shared
// pointer first.
class Quiet {
public:
    explicit Quiet(ControlData& d) : d_(d) { ++d_.quiet; }
    ~Quiet() { --d_.quiet; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    ControlData& d_;
};

void set_record_text(HWND hwnd, const QString& text) {
    const auto rec = find_window(hwnd);
    if (!rec) return;
    // The record's text is shared under this mutex; control_text_changed reads it under the same
    // one. The lock must not be held while a widget is changed, because the widget's signal comes
    // back here.
    std::lock_guard<std::mutex> lock(windows_mutex());
    rec->text = u16(text);
}

int control_id(HWND hwnd) { return static_cast<int>(GetWindowLongPtr(hwnd, GWLP_ID)); }

// A static text as its label shows it: plain text, or rich text when a
// mnemonic is underlined (line breaks and runs of spaces kept as typed).
void show_static_text(QLabel* label, const QString& text, DWORD style) {
    // "Save &As" comes back as "Save As" with underline 5, and the label is then built from "Save
    // ", an underlined "A" and "s". A negative underline means no mnemonic, and plain text is
    // enough.
    const StaticTextDisplay shown = StaticDisplayText(u16(text), style);
    const QString plain = qstring(shown.text);
    if (shown.underline < 0) {
        label->setTextFormat(Qt::PlainText);
        label->setText(plain);
        return;
    }
    const auto html = [](const QString& part) {
        // Escaping comes before the tags are added; the other way round the <br> tags would
        // themselves be escaped and show as text.
        QString escaped = part.toHtmlEscaped();
        // CR LF has to go before the lone LF, or a CR would be left in front of each <br>.
        escaped.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
        escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        return escaped;
    };
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<span style=\"white-space:pre-wrap\">") + html(plain.left(shown.underline)) +
                   QStringLiteral("<u>") + html(plain.mid(shown.underline, 1)) + QStringLiteral("</u>") +
                   html(plain.mid(shown.underline + 1)) + QStringLiteral("</span>"));
}

// Tells the parent what happened: the control's id and the code go in wParam, the control's handle
// in lParam. A control without a parent stays silent. SendMessage returns only when the parent is
// done, and the parent may have destroyed the control by then, so callers check window_alive
// before doing more.
void send_command(HWND hwnd, WORD code) {
    const HWND parent = GetParent(hwnd);
    if (!parent) return;
    SendMessage(parent, WM_COMMAND, MakeWParam(control_id(hwnd), code), reinterpret_cast<LPARAM>(hwnd));
}

// Sends WM_KEYDOWN and WM_CHAR to the control's procedure; false when the
// procedure took the key away from the control.
bool offer_key_to_procedure(HWND hwnd, QKeyEvent* event) {
    const TranslatedKey k = translate_qt_key(event->key(), static_cast<unsigned>(event->modifiers().toInt()),
                                             event->nativeVirtualKey(), false, KeyEventIsAutoRepeat(*event), event->text());
    // A key that translates to neither message is not offered to the procedure; true lets Qt
    // handle it.
    if (k.message != WM_KEYDOWN && k.message != WM_SYSKEYDOWN) return true;
    // The procedure may open a dialog or run a message loop in which another control is offered a
    // key. The outer values are saved here and put back at the end, so an inner offer does not
    // decide the fate of the outer key.
    const bool outer = t_key_passed_on;
    const HWND outer_offering = t_offering_key;
    t_key_passed_on = false;
    t_offering_key = hwnd;
    // The flag is false at this point and becomes true only if the message gets as far as
    // control_proc. A subclass procedure that returns without forwarding leaves it false, and that
    // is how a taken key is recognised.
    call_window_proc(hwnd, k.message, k.vk, k.lparam);
    bool passed = t_key_passed_on;
    // Characters follow only a WM_KEYDOWN that was passed on; a WM_SYSKEYDOWN sends none from
    // here. One refused character withholds the whole key from Qt, including characters already
    // passed on.
    if (passed && k.message == WM_KEYDOWN) {
        for (char16_t c : k.chars) {
            if (!window_alive(hwnd)) break;
            t_key_passed_on = false;
            call_window_proc(hwnd, WM_CHAR, c, k.lparam);
            if (!t_key_passed_on) {
                passed = false;
                break;
            }
        }
    }
    t_key_passed_on = outer;
    t_offering_key = outer_offering;
    // If the procedure destroyed the window, the answer is false as well, so that Qt does not go
    // on to deliver the key to a widget that is going away.
    return passed && window_alive(hwnd);
}

// Stands between Qt's events and the window procedure. It is a child of the content widget, so it
// goes away with it, and eventFilter relies on parent() being that widget. A true result stops the
// event; false lets the widget handle it as usual.
class ControlFilter : public QObject {
public:
    explicit ControlFilter(HWND hwnd, QObject* parent) : QObject(parent), hwnd_(hwnd) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // Only a multi-line edit's viewport is watched for clicks.
            auto* mouse = static_cast<QMouseEvent*>(event);
            auto* from = qobject_cast<QWidget*>(watched);
            auto* content = qobject_cast<QWidget*>(parent());
            if (mouse->button() != Qt::LeftButton || !from || !content || from == content) return false;
            // The click is in the viewport's coordinates, and the messages use those of the whole
            // edit. With a viewport at (1, 1), a click at (10, 5) is sent as (11, 6).
            // EM_CHARFROMPOS takes the same coordinates and maps them back.
            const QPoint at = from->mapTo(content, mouse->position().toPoint());
            call_window_proc(hwnd_, event->type() == QEvent::MouseButtonPress ? WM_LBUTTONDOWN : WM_LBUTTONDBLCLK,
                             MK_LBUTTON, MakeLParam(at.x(), at.y()));
            // Qt goes on to place the caret and select, unless the procedure destroyed the window;
            // then the event stops here.
            return !window_alive(hwnd_);
        }
        case QEvent::KeyPress:
            if (!offer_key_to_procedure(hwnd_, static_cast<QKeyEvent*>(event))) {
                // Accepting the event keeps Qt from offering the taken key to the parent widgets.
                event->accept();
                return true;
            }
            return false;
        case QEvent::KeyRelease: {
            // Key-ups reach the procedure too (a subclass that waits for keys
            // counts them); the control itself keeps its own handling.
            auto* key = static_cast<QKeyEvent*>(event);
            // Qt reports a held key as pairs of release and press. Only the real release is sent
            // on, so a procedure that counts key-ups sees one for each key let go.
            if (KeyEventIsAutoRepeat(*key)) return false;
            const TranslatedKey k = translate_qt_key(key->key(), static_cast<unsigned>(key->modifiers().toInt()),
                                                     key->nativeVirtualKey(), true, false, key->text());
            if (k.message == WM_KEYUP || k.message == WM_SYSKEYUP) call_window_proc(hwnd_, k.message, k.vk, k.lparam);
            return false;
        }
        case QEvent::FocusIn:
            if (window_alive(hwnd_)) note_focus_in(hwnd_);
            return false;
        case QEvent::FocusOut:
            // A popup, such as a combo box's list or a context menu, takes Qt's focus for a
            // moment. The control still counts as focused then, so no focus loss is noted.
            if (window_alive(hwnd_) && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
                note_focus_out(hwnd_);
            return false;
        default:
            return false;
        }
    }

private:
    HWND hwnd_;
};

// Auto radio buttons: checking one clears the others of its group (the
// siblings from the last WS_GROUP control up to the next one).
void clear_radio_group(HWND hwnd) {
    const HWND parent = GetParent(hwnd);
    if (!parent) return;
    const std::vector<HWND> siblings = child_windows(parent);
    const auto self = std::find(siblings.begin(), siblings.end(), hwnd);
    if (self == siblings.end()) return;
    // Walks back to the nearest WS_GROUP control, or to the first sibling if there is none, then
    // forward to the next WS_GROUP. With siblings A (group), B, C, D (group) and a click on C, the
    // walk starts at A, clears A and B, skips C and stops at D.
    auto first = self;
    while (first != siblings.begin() && !(GetWindowLongPtr(*first, GWL_STYLE) & WS_GROUP)) --first;
    for (auto it = first; it != siblings.end(); ++it) {
        if (it != first && (GetWindowLongPtr(*it, GWL_STYLE) & WS_GROUP)) break;
        if (*it == hwnd) continue;
        const auto data = control_of(*it);
        // Other controls may stand between the buttons of a group, and radio buttons with the
        // plain BS_RADIOBUTTON style are left to the program.
        if (data && data->kind == ControlKind::radio && (data->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
            Quiet q(*data);
            static_cast<QRadioButton*>(data->content)->setChecked(false);
        }
    }
}

// Picks the kind from the class name, without regard to case, and the style. A name that matches
// none of the tests is taken as a button. Button types are values within BS_TYPEMASK and not
// separate flags, so they are compared after masking; types not listed, BS_OWNERDRAW among them,
// become push.
ControlKind kind_of(const std::u16string& class_name, DWORD style) {
    const auto is = [&](const char16_t* name) {
        return QString::compare(qstring(class_name), qstring(name), Qt::CaseInsensitive) == 0;
    };
    if (is(WC_EDIT)) return (style & ES_MULTILINE) ? ControlKind::multiline_edit : ControlKind::edit;
    if (is(WC_STATIC)) return ControlKind::label;
    if (is(WC_LISTBOX)) return ControlKind::list_box;
    if (is(WC_COMBOBOX)) return ControlKind::combo;
    if (is(WC_LISTVIEW))
        return (style & LVS_TYPEMASK) == LVS_REPORT ? ControlKind::report_view : ControlKind::list_view;
    switch (style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
        return ControlKind::check;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return ControlKind::radio;
    case BS_GROUPBOX:
        return ControlKind::group;
    default:
        return ControlKind::push;
    }
}

// What an edit accepts as it is typed: digits only (ES_NUMBER), and letters
// turned to upper or lower case (ES_UPPERCASE, ES_LOWERCASE).
class EditStyleValidator : public QValidator {
public:
    EditStyleValidator(DWORD style, QObject* parent) : QValidator(parent), style_(style) {}
    // Qt calls this with the text as it would be after the edit, and Invalid refuses the change.
    // With ES_NUMBER, "12" passes while "-5" and "1.5" do not; an empty text passes. The change of
    // case is written back through input, which Qt then uses as the text.
    State validate(QString& input, int&) const override {
        if (style_ & ES_NUMBER) {
            for (QChar c : input)
                if (c < u'0' || c > u'9') return Invalid;
        }
        if (style_ & ES_UPPERCASE) input = input.toUpper();
        else if (style_ & ES_LOWERCASE) input = input.toLower();
        return Acceptable;
    }

private:
    DWORD style_;
};

void apply_edit_style(QLineEdit* edit, DWORD style) {
    if (style & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
    if (style & ES_READONLY) edit->setReadOnly(true);
    // The edit is the validator's parent and deletes it. Edits without these styles get none and
    // accept any character.
    if (style & (ES_NUMBER | ES_UPPERCASE | ES_LOWERCASE)) edit->setValidator(new EditStyleValidator(style, edit));
}

// Sets the icon of every row anew from the normal image list. It has to run after a change of the
// image list or of a row's image index, because the items hold finished icons and do not follow
// the list.
void refresh_list_view_icons(ControlData& d) {
    auto* view = static_cast<QListWidget*>(d.content);
    std::vector<QImage> images;
    QSize size;
    const bool have = image_list_images(d.normal_images, &images, &size);
    if (have) view->setIconSize(size);
    // Icon view leaves room around the picture for the wrapped text: 32 by 32 images give cells of
    // 80 by 72 (32 * 5 / 2 = 80), and 48 by 48 images give 120 by 88. The width does not go below
    // 80.
    if (have && view->viewMode() == QListView::IconMode)
        view->setGridSize(QSize(std::max(size.width() * 5 / 2, 80), size.height() + 40));
    for (int i = 0; i < view->count(); ++i) {
        QListWidgetItem* item = view->item(i);
        // The image index sits in UserRole + 1, with -1 for none. An index outside the list clears
        // the icon, so a switch to a shorter list leaves no old pictures behind.
        const int index = item->data(Qt::UserRole + 1).toInt();
        if (have && index >= 0 && index < static_cast<int>(images.size()))
            item->setIcon(QIcon(QPixmap::fromImage(images[static_cast<std::size_t>(index)])));
        else
            item->setIcon(QIcon());
    }
}

// Builds the WM_NOTIFY for a list view row from the widget's present state. The structure lives on
// this stack frame, so the parent may use the pointer only while it handles the message.
void notify_list_view(HWND hwnd, UINT code, int item) {
    const HWND parent = GetParent(hwnd);
    const auto data = control_of(hwnd);
    if (!parent || !data) return;
    auto* view = static_cast<QListWidget*>(data->content);
    NMLISTVIEW nm;
    nm.hdr.hwndFrom = hwnd;
    nm.hdr.idFrom = static_cast<UINT_PTR>(control_id(hwnd));
    nm.hdr.code = code;
    nm.iItem = item;
    // Row -1, as when nothing is current, is still reported; the state bits and lParam are simply
    // not filled in from an item.
    if (item >= 0 && item < view->count()) {
        if (view->item(item)->isSelected()) nm.uNewState |= LVIS_SELECTED;
        if (view->currentRow() == item) nm.uNewState |= LVIS_FOCUSED;
        nm.lParam = static_cast<LPARAM>(view->item(item)->data(Qt::UserRole).toLongLong());
    }
    nm.uChanged = LVIF_STATE;
    SendMessage(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

// The counterpart of notify_list_view for rows with columns. The caller's value is in column 0 of
// the row's data, whichever column was clicked.
void notify_report_view(HWND hwnd, UINT code, int item) {
    const HWND parent = GetParent(hwnd);
    const auto data = control_of(hwnd);
    if (!parent || !data) return;
    auto* view = static_cast<QTreeWidget*>(data->content);
    NMLISTVIEW nm;
    nm.hdr.hwndFrom = hwnd;
    nm.hdr.idFrom = static_cast<UINT_PTR>(control_id(hwnd));
    nm.hdr.code = code;
    nm.iItem = item;
    if (item >= 0 && item < view->topLevelItemCount()) {
        QTreeWidgetItem* row = view->topLevelItem(item);
        if (row->isSelected()) nm.uNewState |= LVIS_SELECTED;
        if (view->currentItem() == row) nm.uNewState |= LVIS_FOCUSED;
        nm.lParam = static_cast<LPARAM>(row->data(0, Qt::UserRole).toLongLong());
    }
    nm.uChanged = LVIF_STATE;
    SendMessage(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

// A button its parent paints: each paint is a WM_DRAWITEM to the parent with
// a painter on the button (pressed while it is held down).
class OwnerDrawnButton : public QPushButton {
public:
    explicit OwnerDrawnButton(HWND hwnd) : hwnd_(hwnd) {}

protected:
    // Nothing is drawn when there is no parent to ask. The painter is open only during the
    // SendMessage below, so the parent must finish drawing before it returns and must not keep
    // item.painter.
    void paintEvent(QPaintEvent*) override {
        const HWND parent = GetParent(hwnd_);
        if (!parent) return;
        QPainter painter(this);
        DRAWITEMSTRUCT item;
        item.CtlType = ODT_BUTTON;
        item.CtlID = static_cast<UINT>(control_id(hwnd_));
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = isDown() ? ODS_SELECTED : 0;
        item.hwndItem = hwnd_;
        item.painter = &painter;
        item.rcItem = RECT{0, 0, width(), height()};
        SendMessage(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
    }

private:
    HWND hwnd_;
};

// Creates the widget for the kind and connects its signals. The handlers capture the window handle
// and look the ControlData up each time, so a signal that comes after the window is gone finds
// null. The caller takes the widget over and hands it to the WindowWidget.
QWidget* make_content(HWND hwnd, ControlData& d, const QString& text) {
    switch (d.kind) {
    case ControlKind::push: {
        if ((d.style & BS_TYPEMASK) == BS_OWNERDRAW) {
            auto* b = new OwnerDrawnButton(hwnd);
            QObject::connect(b, &QPushButton::clicked, [hwnd] { send_command(hwnd, BN_CLICKED); });
            return b;
        }
        auto* b = new QPushButton(text);
        // Only BS_DEFPUSHBUTTON makes a button the default here. Qt's auto default would let a
        // button in a QDialog take that role by having the focus.
        b->setAutoDefault(false);
        b->setDefault((d.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        QObject::connect(b, &QPushButton::clicked, [hwnd] { send_command(hwnd, BN_CLICKED); });
        return b;
    }
    case ControlKind::check: {
        auto* b = new QCheckBox(text);
        const bool manual = (d.style & BS_TYPEMASK) == BS_CHECKBOX;
        // Qt has already switched the box when clicked is emitted, so the manual case puts the old
        // state back before the parent is told. In its BN_CLICKED handler the parent sees the
        // unchanged state and sends BM_SETCHECK if it wants another.
        QObject::connect(b, &QCheckBox::clicked, [hwnd, b, manual](bool checked) {
            if (manual) {
                // A plain check box changes only when the program checks it.
                const auto data = control_of(hwnd);
                if (data) {
                    Quiet q(*data);
                    b->setChecked(!checked);
                }
            }
            send_command(hwnd, BN_CLICKED);
        });
        return b;
    }
    case ControlKind::radio: {
        auto* b = new QRadioButton(text);
        b->setAutoExclusive(false);  // the group spans several windows; see clear_radio_group
        const bool manual = (d.style & BS_TYPEMASK) == BS_RADIOBUTTON;
        QObject::connect(b, &QRadioButton::clicked, [hwnd, b, manual](bool) {
            if (manual) {
                const auto data = control_of(hwnd);
                if (data) {
                    Quiet q(*data);
                    b->setChecked(!b->isChecked());
                }
            } else {
                // Without auto exclusion Qt switches a radio button off when it is clicked a
                // second time, so the click always ends in checked. The others are cleared before
                // BN_CLICKED, and the parent finds one button of the group set.
                b->setChecked(true);
                clear_radio_group(hwnd);
            }
            send_command(hwnd, BN_CLICKED);
        });
        return b;
    }
    case ControlKind::group: {
        auto* g = new QGroupBox(text);
        g->setFocusPolicy(Qt::NoFocus);
        return g;
    }
    case ControlKind::label: {
        auto* l = new QLabel;
        show_static_text(l, text, d.style);
        l->setWordWrap(true);
        const DWORD type = d.style & SS_TYPEMASK;
        if (type == SS_ICON || type == SS_BITMAP) {
            // The style's type field decides between a picture, which is centred, and text, which
            // is placed at the top and aligned by the two low bits.
            l->setAlignment(Qt::AlignCenter);
        } else {
            const DWORD align = d.style & 0x3;
            l->setAlignment((align == SS_CENTER ? Qt::AlignHCenter : align == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft) |
                            Qt::AlignTop);
        }
        l->setFocusPolicy(Qt::NoFocus);
        return l;
    }
    case ControlKind::edit: {
        auto* e = new QLineEdit(text);
        apply_edit_style(e, d.style);
        QObject::connect(e, &QLineEdit::textChanged, [hwnd](const QString& t) {
            // The record is updated even while quiet, or it would drift from what the widget
            // shows. It comes before EN_CHANGE, so a parent that reads the text in its handler
            // gets the new one.
            set_record_text(hwnd, t);
            const auto data = control_of(hwnd);
            if (data && data->quiet == 0) send_command(hwnd, EN_CHANGE);
        });
        return e;
    }
    case ControlKind::multiline_edit: {
        // Lines end in CR LF in the control's text, as the caller wrote them.
        auto* e = new QPlainTextEdit(QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")));
        e->setReadOnly((d.style & ES_READONLY) != 0);
        e->setTabChangesFocus(true);
        if (d.style & WS_HSCROLL) e->setLineWrapMode(QPlainTextEdit::NoWrap);
        QObject::connect(e, &QPlainTextEdit::textChanged, [hwnd, e] {
            // The document has a bare LF between lines; the record keeps CR LF, the form in which
            // messages count positions.
            set_record_text(hwnd, e->toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n")));
            const auto data = control_of(hwnd);
            if (data && data->quiet == 0) {
                send_command(hwnd, EN_UPDATE);
                // The parent may destroy the control while it handles EN_UPDATE, so the second
                // notice needs a fresh check.
                if (window_alive(hwnd)) send_command(hwnd, EN_CHANGE);
            }
        });
        // Scrolling is noticed at the scroll bar, so the wheel, the keys and EM_LINESCROLL lead to
        // EN_VSCROLL alike.
        QObject::connect(e->verticalScrollBar(), &QScrollBar::valueChanged, [hwnd] {
            const auto data = control_of(hwnd);
            if (data && data->quiet == 0) send_command(hwnd, EN_VSCROLL);
        });
        return e;
    }
    case ControlKind::list_box: {
        auto* list = new QListWidget;
        list->setSelectionMode((d.style & LBS_MULTIPLESEL) ? QAbstractItemView::MultiSelection
                                                           : QAbstractItemView::SingleSelection);
        if (d.style & LBS_SORT) list->setSortingEnabled(false);  // LB_ADDSTRING places sorted items itself
        // Without LBS_NOTIFY the parent hears neither of selection changes nor of double clicks.
        const bool notify = (d.style & LBS_NOTIFY) != 0;
        QObject::connect(list, &QListWidget::itemSelectionChanged, [hwnd, notify] {
            const auto data = control_of(hwnd);
            if (notify && data && data->quiet == 0) send_command(hwnd, LBN_SELCHANGE);
        });
        QObject::connect(list, &QListWidget::itemDoubleClicked, [hwnd, notify](QListWidgetItem*) {
            if (notify) send_command(hwnd, LBN_DBLCLK);
        });
        return list;
    }
    case ControlKind::combo: {
        auto* c = new QComboBox;
        c->setEditable((d.style & 0x3) == CBS_DROPDOWN);
        if (c->isEditable()) c->setEditText(text);
        // Qt emits activated for a choice by the user and not for setCurrentIndex, so CB_SETCURSEL
        // brings no CBN_SELCHANGE and no quiet test is needed.
        QObject::connect(c, &QComboBox::activated, [hwnd](int) { send_command(hwnd, CBN_SELCHANGE); });
        QObject::connect(c, &QComboBox::currentTextChanged, [hwnd](const QString& t) { set_record_text(hwnd, t); });
        QObject::connect(c, &QComboBox::editTextChanged, [hwnd](const QString&) {
            const auto data = control_of(hwnd);
            if (data && data->quiet == 0) send_command(hwnd, CBN_EDITCHANGE);
        });
        return c;
    }
    case ControlKind::report_view: {
        // Rows with columns: the item's text is column 0, its subitems the rest.
        auto* view = new QTreeWidget;
        // These settings make the tree look and act like a flat table: no expander column, no
        // opening of rows. Rows are top-level items, and their position among them is the item
        // index that messages use.
        view->setRootIsDecorated(false);
        view->setUniformRowHeights(true);
        view->setItemsExpandable(false);
        // Starts with no columns; LVM_INSERTCOLUMN adds them.
        view->setColumnCount(0);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode((d.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                         : QAbstractItemView::ExtendedSelection);
        // Selection changes made under a Quiet, such as those of LVM_DELETEALLITEMS, are not
        // reported. LVM_SETITEMSTATE takes no Quiet, so its changes are. With no current row the
        // index sent is -1.
        QObject::connect(view, &QTreeWidget::itemSelectionChanged, [hwnd, view] {
            if (window_alive(hwnd)) {
                const auto data = control_of(hwnd);
                if (data && data->quiet == 0)
                    notify_report_view(hwnd, LVN_ITEMCHANGED, view->indexOfTopLevelItem(view->currentItem()));
            }
        });
        QObject::connect(view, &QTreeWidget::itemActivated, [hwnd, view](QTreeWidgetItem* item, int) {
            if (window_alive(hwnd)) notify_report_view(hwnd, LVN_ITEMACTIVATE, view->indexOfTopLevelItem(item));
        });
        QObject::connect(view, &QTreeWidget::itemClicked, [hwnd, view](QTreeWidgetItem* item, int) {
            if (window_alive(hwnd)) notify_report_view(hwnd, NM_CLICK, view->indexOfTopLevelItem(item));
        });
        return view;
    }
    case ControlKind::list_view: {
        auto* view = new QListWidget;
        const DWORD type = d.style & LVS_TYPEMASK;
        view->setViewMode(type == LVS_ICON ? QListView::IconMode : QListView::ListMode);
        view->setMovement(QListView::Static);
        view->setResizeMode(QListView::Adjust);
        view->setWrapping(type == LVS_ICON);
        view->setWordWrap(true);
        view->setSelectionMode((d.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                         : QAbstractItemView::ExtendedSelection);
        // The handlers of this view do not look at quiet, so changes made by messages are reported
        // too. Moving to another row and selecting it sets off both this signal and the next, and
        // the parent can get LVN_ITEMCHANGED twice.
        QObject::connect(view, &QListWidget::currentRowChanged, [hwnd](int row) {
            if (window_alive(hwnd)) notify_list_view(hwnd, LVN_ITEMCHANGED, row);
        });
        QObject::connect(view, &QListWidget::itemSelectionChanged, [hwnd, view] {
            if (window_alive(hwnd)) notify_list_view(hwnd, LVN_ITEMCHANGED, view->currentRow());
        });
        QObject::connect(view, &QListWidget::itemActivated, [hwnd, view](QListWidgetItem* item) {
            if (window_alive(hwnd)) notify_list_view(hwnd, LVN_ITEMACTIVATE, view->row(item));
        });
        QObject::connect(view, &QListWidget::itemDoubleClicked, [hwnd, view](QListWidgetItem* item) {
            if (window_alive(hwnd)) notify_list_view(hwnd, NM_DBLCLK, view->row(item));
        });
        QObject::connect(view, &QListWidget::itemClicked, [hwnd, view](QListWidgetItem* item) {
            if (window_alive(hwnd)) notify_list_view(hwnd, NM_CLICK, view->row(item));
        });
        return view;
    }
    }
    return nullptr;
}

// Copies the text with its terminator and returns the length without it. The message carries no
// buffer size, so the caller must have room for the length plus one unit, as told by LB_GETTEXTLEN
// or CB_GETLBTEXTLEN.
LRESULT copy_text(const QString& text, LPARAM buffer) {
    auto* out = reinterpret_cast<char16_t*>(buffer);
    if (!out) return LB_ERR;
    const std::u16string s = u16(text);
    std::copy(s.begin(), s.end(), out);
    out[s.size()] = 0;
    return static_cast<LRESULT>(s.size());
}

// Looks for a whole text, without regard to case, starting after the row in start and wrapping
// round, so that row itself is tried last. With 4 rows and start 1 the order is 2, 3, 0, 1. A
// start of -1 or beyond the rows begins at 0.
int find_exact(const QStringList& items, WPARAM start, LPARAM text) {
    const QString wanted = qstring(reinterpret_cast<const char16_t*>(text));
    const int count = static_cast<int>(items.size());
    if (count == 0) return -1;
    // For the last row this gives count, which the remainder in the loop turns into 0.
    const int first = (static_cast<int>(start) < 0 || static_cast<int>(start) >= count) ? 0 : static_cast<int>(start) + 1;
    for (int n = 0; n < count; ++n) {
        const int i = (first + n) % count;
        if (QString::compare(items[i], wanted, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

// Answers the LB_ messages on the QListWidget. handled is set to false only for messages it does
// not know, which control_proc then gives to DefWindowProc; an error result still counts as
// handled.
LRESULT list_box_message(HWND, ControlData& d, UINT message, WPARAM wparam, LPARAM lparam, bool* handled) {
    auto* list = static_cast<QListWidget*>(d.content);
    const int count = list->count();
    // WPARAM is unsigned. Going through the signed type turns a caller's -1 back into -1, which
    // several messages treat specially.
    const int index = static_cast<int>(static_cast<std::intptr_t>(wparam));
    const bool valid = index >= 0 && index < count;
    *handled = true;
    switch (message) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
        const QString text = qstring(reinterpret_cast<const char16_t*>(lparam));
        int at = count;
        if (message == LB_INSERTSTRING) {
            // An index equal to count appends, and so does -1; anything else outside the rows is
            // an error. LB_INSERTSTRING ignores LBS_SORT.
            if (index >= 0 && index <= count) at = index;
            else if (index != -1) return LB_ERR;
        } else if (d.style & LBS_SORT) {
            // Finds the first row greater than the new text, so equal texts keep the order in
            // which they came: with "apple" and "Pear" in the list, "pear" goes to 2. This expects
            // the rows to be in order already.
            at = 0;
            while (at < count && QString::compare(list->item(at)->text(), text, Qt::CaseInsensitive) <= 0) ++at;
        }
        Quiet q(d);
        list->insertItem(at, text);
        // UserRole holds the caller's item data, 0 until LB_SETITEMDATA.
        list->item(at)->setData(Qt::UserRole, 0);
        return at;
    }
    case LB_DELETESTRING: {
        if (!valid) return LB_ERR;
        Quiet q(d);
        // takeItem gives the item up to the caller, so it has to be deleted here.
        delete list->takeItem(index);
        return list->count();
    }
    case LB_RESETCONTENT: {
        Quiet q(d);
        list->clear();
        return 0;
    }
    case LB_SETCURSEL: {
        Quiet q(d);
        list->clearSelection();
        // Any index outside the rows, -1 included, removes the selection. The result is LB_ERR
        // even when that was the purpose.
        if (!valid) {
            list->setCurrentRow(-1);
            return LB_ERR;
        }
        list->setCurrentRow(index);
        list->item(index)->setSelected(true);
        list->scrollToItem(list->item(index));
        return index;
    }
    case LB_GETCURSEL: {
        const int row = list->currentRow();
        // In Qt a row can be current without being selected, for instance after clearSelection, so
        // both are asked for.
        return row >= 0 && list->item(row)->isSelected() ? row : LB_ERR;
    }
    case LB_SETSEL: {
        if (!(d.style & LBS_MULTIPLESEL)) return LB_ERR;
        // The row is in lparam and the on or off value in wparam, the reverse of most list box
        // messages.
        const int item = static_cast<int>(static_cast<std::intptr_t>(lparam));
        if (item < -1 || item >= count) return LB_ERR;
        Quiet q(d);
        // Row -1 means all rows. For item 3 the loop runs from 3 to below 4, for -1 from 0 to
        // below count.
        for (int i = item < 0 ? 0 : item; i < (item < 0 ? count : item + 1); ++i)
            list->item(i)->setSelected(wparam != 0);
        return 0;
    }
    case LB_GETSEL:
        return valid ? (list->item(index)->isSelected() ? 1 : 0) : LB_ERR;
    case LB_GETSELCOUNT: {
        if (!(d.style & LBS_MULTIPLESEL)) return LB_ERR;
        LRESULT selected = 0;
        for (int i = 0; i < count; ++i) selected += list->item(i)->isSelected() ? 1 : 0;
        return selected;
    }
    case LB_GETTEXT:
        return valid ? copy_text(list->item(index)->text(), lparam) : LB_ERR;
    case LB_GETTEXTLEN:
        return valid ? static_cast<LRESULT>(list->item(index)->text().size()) : LB_ERR;
    case LB_GETCOUNT:
        return count;
    case LB_GETITEMDATA:
        return valid ? static_cast<LRESULT>(list->item(index)->data(Qt::UserRole).toLongLong()) : LB_ERR;
    case LB_SETITEMDATA:
        if (!valid) return LB_ERR;
        list->item(index)->setData(Qt::UserRole, static_cast<qlonglong>(lparam));
        return TRUE;
    case LB_FINDSTRINGEXACT: {
        QStringList items;
        for (int i = 0; i < count; ++i) items << list->item(i)->text();
        return find_exact(items, wparam, lparam);
    }
    default:
        *handled = false;
        return 0;
    }
}

LRESULT combo_message(HWND hwnd, ControlData& d, UINT message, WPARAM wparam, LPARAM lparam, bool* handled) {
    auto* c = static_cast<QComboBox*>(d.content);
    const int count = c->count();
    const int index = static_cast<int>(static_cast<std::intptr_t>(wparam));
    const bool valid = index >= 0 && index < count;
    *handled = true;
    // Covers every combo message, because inserting, removing and clearing may change the current
    // text and would otherwise send CBN_EDITCHANGE.
    Quiet q(d);
    switch (message) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        const QString text = qstring(reinterpret_cast<const char16_t*>(lparam));
        int at = count;
        if (message == CB_INSERTSTRING) {
            if (index >= 0 && index <= count) at = index;
            else if (index != -1) return CB_ERR;
        } else if (d.style & CBS_SORT) {
            at = 0;
            while (at < count && QString::compare(c->itemText(at), text, Qt::CaseInsensitive) <= 0) ++at;
        }
        // Qt may make the first inserted item current and put its text in the edit field. What the
        // user has typed is saved here and put back after the insertion.
        const QString edit_text = c->isEditable() ? c->currentText() : QString();
        c->insertItem(at, text, 0);
        // Adding an item to an empty choose-only box must not choose it.
        if (!c->isEditable() && count == 0) c->setCurrentIndex(-1);
        if (c->isEditable()) c->setEditText(edit_text);
        return at;
    }
    case CB_DELETESTRING:
        if (!valid) return CB_ERR;
        c->removeItem(index);
        return c->count();
    case CB_RESETCONTENT:
        c->clear();
        return 0;
    case CB_SETCURSEL:
        // An index outside the items leaves nothing chosen. For an editable box the typed text is
        // cleared too, and the result is CB_ERR.
        c->setCurrentIndex(valid ? index : -1);
        if (!valid && c->isEditable()) c->setEditText(QString());
        set_record_text(hwnd, c->currentText());
        return valid ? index : CB_ERR;
    case CB_GETCURSEL:
        return c->currentIndex() >= 0 ? c->currentIndex() : CB_ERR;
    case CB_GETLBTEXT:
        return valid ? copy_text(c->itemText(index), lparam) : CB_ERR;
    case CB_GETLBTEXTLEN:
        return valid ? static_cast<LRESULT>(c->itemText(index).size()) : CB_ERR;
    case CB_GETCOUNT:
        return count;
    case CB_GETITEMDATA:
        return valid ? static_cast<LRESULT>(c->itemData(index).toLongLong()) : CB_ERR;
    case CB_SETITEMDATA:
        if (!valid) return CB_ERR;
        c->setItemData(index, static_cast<qlonglong>(lparam));
        return TRUE;
    case CB_FINDSTRINGEXACT: {
        QStringList items;
        for (int i = 0; i < count; ++i) items << c->itemText(i);
        return find_exact(items, wparam, lparam);
    }
    case CB_LIMITTEXT:
        // A limit of 0 stands for the largest, 32767, and greater values are cut to it. A
        // choose-only box has no line edit and just answers TRUE.
        if (c->lineEdit()) c->lineEdit()->setMaxLength(wparam ? static_cast<int>(std::min<WPARAM>(wparam, 32767)) : 32767);
        return TRUE;
    default:
        *handled = false;
        return 0;
    }
}

// Changes only the fields named in the mask: the image index goes to UserRole + 1 and the caller's
// value to UserRole. The icon itself does not change until refresh_list_view_icons runs.
void set_list_view_item(QListWidgetItem* item, const LVITEM& lv) {
    if (lv.mask & LVIF_TEXT) item->setText(qstring(lv.pszText));
    if (lv.mask & LVIF_IMAGE) item->setData(Qt::UserRole + 1, lv.iImage);
    if (lv.mask & LVIF_PARAM) item->setData(Qt::UserRole, static_cast<qlonglong>(lv.lParam));
}

// LVIS_SELECTED and LVIS_FOCUSED are independent: several rows may be selected, while the current
// row is the focused one. The row must exist, as the item is used without a test.
UINT list_view_state(QListWidget* view, int row) {
    UINT state = 0;
    if (view->item(row)->isSelected()) state |= LVIS_SELECTED;
    if (view->currentRow() == row) state |= LVIS_FOCUSED;
    return state;
}

// A state bit counts only when stateMask names it: a mask of LVIS_SELECTED with state 0 deselects
// the row and leaves the focus alone.
void set_list_view_state(QListWidget* view, int row, const LVITEM& lv) {
    if (lv.stateMask & LVIS_FOCUSED) {
        // NoUpdate moves the focus without touching the selection, which setCurrentRow would
        // otherwise change along with it.
        if (lv.state & LVIS_FOCUSED) view->setCurrentRow(row, QItemSelectionModel::NoUpdate);
        else if (view->currentRow() == row) view->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
    }
    if (lv.stateMask & LVIS_SELECTED) view->item(row)->setSelected((lv.state & LVIS_SELECTED) != 0);
}

LRESULT list_view_message(HWND, ControlData& d, UINT message, WPARAM wparam, LPARAM lparam, bool* handled) {
    auto* view = static_cast<QListWidget*>(d.content);
    const int count = view->count();
    const int index = static_cast<int>(static_cast<std::intptr_t>(wparam));
    const bool valid = index >= 0 && index < count;
    auto* lv = reinterpret_cast<LVITEM*>(lparam);
    *handled = true;
    switch (message) {
    case LVM_SETIMAGELIST: {
        // A reference, so that one path serves both lists. The old handle is returned and not
        // destroyed here; refresh_list_view_icons draws from the normal list.
        HIMAGELIST& slot = static_cast<int>(wparam) == LVSIL_NORMAL ? d.normal_images : d.small_images;
        const HIMAGELIST old = slot;
        slot = reinterpret_cast<HIMAGELIST>(lparam);
        refresh_list_view_icons(d);
        return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETITEMCOUNT:
        return count;
    case LVM_INSERTITEM: {
        if (!lv) return -1;
        // An index beyond the rows appends: 99 in a list of 3 becomes 3. The caller must use the
        // returned index, not the one it asked for.
        const int at = std::clamp(lv->iItem, 0, count);
        auto* item = new QListWidgetItem;
        item->setData(Qt::UserRole, 0);
        item->setData(Qt::UserRole + 1, -1);
        // The item is filled before it joins the view, from the defaults above: value 0 and no
        // image.
        set_list_view_item(item, *lv);
        view->insertItem(at, item);
        refresh_list_view_icons(d);
        return at;
    }
    case LVM_DELETEITEM:
        if (!valid) return FALSE;
        delete view->takeItem(index);
        return TRUE;
    case LVM_DELETEALLITEMS:
        view->clear();
        return TRUE;
    case LVM_GETNEXTITEM: {
        const UINT flags = static_cast<UINT>(lparam);
        // The search begins after the given row, and -1 begins at the top. With rows 1 and 4
        // selected, a caller that passes each result back in gets 1, 4 and then -1. Both flags
        // together ask for a row that meets both.
        for (int i = index < 0 ? 0 : index + 1; i < count; ++i) {
            const UINT state = list_view_state(view, i);
            if ((flags & LVNI_FOCUSED) && !(state & LVIS_FOCUSED)) continue;
            if ((flags & LVNI_SELECTED) && !(state & LVIS_SELECTED)) continue;
            return i;
        }
        return -1;
    }
    case LVM_SETITEMSTATE:
        if (!lv) return FALSE;
        if (index == -1) {
            for (int i = 0; i < count; ++i) set_list_view_state(view, i, *lv);
            return TRUE;
        }
        if (!valid) return FALSE;
        set_list_view_state(view, index, *lv);
        return TRUE;
    case LVM_GETITEMSTATE:
        return valid ? static_cast<LRESULT>(list_view_state(view, index) & static_cast<UINT>(lparam)) : 0;
    case LVM_GETITEMTEXT: {
        // cchTextMax is signed and becomes a size below, so a negative value has to be stopped
        // here or it would turn into a huge one.
        if (!valid || !lv || !lv->pszText || lv->cchTextMax <= 0) return 0;
        const std::u16string text = u16(view->item(index)->text());
        return static_cast<LRESULT>(WideCopy(lv->pszText, static_cast<std::size_t>(lv->cchTextMax), text.c_str()));
    }
    case LVM_GETITEM: {
        if (!lv || lv->iItem < 0 || lv->iItem >= count) return FALSE;
        QListWidgetItem* item = view->item(lv->iItem);
        if ((lv->mask & LVIF_TEXT) && lv->pszText && lv->cchTextMax > 0)
            WideCopy(lv->pszText, static_cast<std::size_t>(lv->cchTextMax), u16(item->text()).c_str());
        // Fields the mask does not name are left as the caller had them.
        if (lv->mask & LVIF_IMAGE) lv->iImage = item->data(Qt::UserRole + 1).toInt();
        if (lv->mask & LVIF_PARAM) lv->lParam = static_cast<LPARAM>(item->data(Qt::UserRole).toLongLong());
        if (lv->mask & LVIF_STATE) lv->state = list_view_state(view, lv->iItem) & lv->stateMask;
        return TRUE;
    }
    case LVM_SETITEM: {
        if (!lv || lv->iItem < 0 || lv->iItem >= count) return FALSE;
        set_list_view_item(view->item(lv->iItem), *lv);
        if (lv->mask & LVIF_STATE) set_list_view_state(view, lv->iItem, *lv);
        refresh_list_view_icons(d);
        return TRUE;
    }
    case LVM_ENSUREVISIBLE:
        if (!valid) return FALSE;
        view->scrollToItem(view->item(index));
        return TRUE;
    default:
        *handled = false;
        return 0;
    }
}

UINT report_view_state(QTreeWidget* view, int row) {
    UINT state = 0;
    QTreeWidgetItem* item = view->topLevelItem(row);
    if (item->isSelected()) state |= LVIS_SELECTED;
    if (view->currentItem() == item) state |= LVIS_FOCUSED;
    return state;
}

void set_report_view_state(QTreeWidget* view, int row, const LVITEM& lv) {
    // The parent's notice of an earlier row may have replaced the rows.
    QTreeWidgetItem* item = view->topLevelItem(row);
    if (!item) return;
    if (lv.stateMask & LVIS_FOCUSED) {
        // As in the other list view, NoUpdate keeps a move of the focus from changing the
        // selection.
        if (lv.state & LVIS_FOCUSED) view->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        else if (view->currentItem() == item) view->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    }
    if (lv.stateMask & LVIS_SELECTED) item->setSelected((lv.state & LVIS_SELECTED) != 0);
}

void set_report_view_text(QTreeWidget* view, QTreeWidgetItem* item, int column, const char16_t* text) {
    // Text for a column that does not exist is dropped, so columns have to be inserted before the
    // texts of their cells. Column 0 is accepted even with no columns at all.
    if (column < 0 || column >= std::max(1, view->columnCount())) return;
    item->setText(column, qstring(text));
    // Cells take their column's alignment from the header at the moment their text is set.
    const QVariant align = view->headerItem()->data(column, Qt::TextAlignmentRole);
    if (align.isValid()) item->setTextAlignment(column, Qt::Alignment(align.toInt()));
}

LRESULT report_view_message(HWND, ControlData& d, UINT message, WPARAM wparam, LPARAM lparam, bool* handled) {
    auto* view = static_cast<QTreeWidget*>(d.content);
    const int count = view->topLevelItemCount();
    const int index = static_cast<int>(static_cast<std::intptr_t>(wparam));
    const bool valid = index >= 0 && index < count;
    auto* lv = reinterpret_cast<LVITEM*>(lparam);
    *handled = true;
    switch (message) {
    case LVM_INSERTCOLUMN: {
        const auto* col = reinterpret_cast<const LVCOLUMN*>(lparam);
        if (!col) return -1;
        const int columns = view->columnCount();
        const int at = std::clamp(index, 0, columns);
        QTreeWidgetItem* header = view->headerItem();
        // Titles and alignments belong to positions, so they are read out first, the new ones are
        // put in at their place, and the whole header is written again. Inserting "Size" at 1 into
        // "Name", "Date" gives "Name", "Size", "Date".
        QStringList titles;
        std::vector<QVariant> aligns;
        for (int i = 0; i < columns; ++i) {
            titles << header->text(i);
            aligns.push_back(header->data(i, Qt::TextAlignmentRole));
        }
        titles.insert(at, (col->mask & LVCF_TEXT) ? qstring(col->pszText) : QString());
        Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
        if ((col->mask & LVCF_FMT) && (col->fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_CENTER) align = Qt::AlignCenter;
        if ((col->mask & LVCF_FMT) && (col->fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_RIGHT) align = Qt::AlignRight | Qt::AlignVCenter;
        aligns.insert(aligns.begin() + at, QVariant(static_cast<int>(align)));
        view->setColumnCount(columns + 1);
        view->setHeaderLabels(titles);
        // The loop includes columns itself, as there is now one more column than was counted
        // above.
        for (int i = 0; i <= columns; ++i) header->setData(i, Qt::TextAlignmentRole, aligns[static_cast<std::size_t>(i)]);
        if (col->mask & LVCF_WIDTH) view->setColumnWidth(at, col->cx);
        return at;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
        // Rows are always selected whole here.
        return 0;
    case LVM_GETITEMCOUNT:
        return count;
    case LVM_INSERTITEM: {
        if (!lv) return -1;
        const int at = std::clamp(lv->iItem, 0, count);
        auto* item = new QTreeWidgetItem;
        // The caller's value, 0 if it gave none, is kept in column 0 and comes back in
        // notifications and from LVM_GETITEM.
        item->setData(0, Qt::UserRole, static_cast<qlonglong>((lv->mask & LVIF_PARAM) ? lv->lParam : 0));
        Quiet q(d);
        view->insertTopLevelItem(at, item);
        if (lv->mask & LVIF_TEXT) set_report_view_text(view, item, 0, lv->pszText);
        return at;
    }
    case LVM_SETITEMTEXT:
        if (!valid || !lv) return FALSE;
        set_report_view_text(view, view->topLevelItem(index), lv->iSubItem, lv->pszText);
        return TRUE;
    case LVM_SETITEM: {
        if (!lv || lv->iItem < 0 || lv->iItem >= count) return FALSE;
        QTreeWidgetItem* item = view->topLevelItem(lv->iItem);
        // iSubItem chooses the column, with 0 for the item's own text.
        if (lv->mask & LVIF_TEXT) set_report_view_text(view, item, lv->iSubItem, lv->pszText);
        if (lv->mask & LVIF_PARAM) item->setData(0, Qt::UserRole, static_cast<qlonglong>(lv->lParam));
        // The state goes last: selecting a row can notify the parent, which may remove rows, and
        // item must not be used after that.
        if (lv->mask & LVIF_STATE) set_report_view_state(view, lv->iItem, *lv);
        return TRUE;
    }
    case LVM_DELETEITEM:
        if (!valid) return FALSE;
        delete view->takeTopLevelItem(index);
        return TRUE;
    case LVM_DELETEALLITEMS: {
        Quiet q(d);
        view->clear();
        return TRUE;
    }
    case LVM_GETNEXTITEM: {
        const UINT flags = static_cast<UINT>(lparam);
        for (int i = index < 0 ? 0 : index + 1; i < count; ++i) {
            const UINT state = report_view_state(view, i);
            if ((flags & LVNI_FOCUSED) && !(state & LVIS_FOCUSED)) continue;
            if ((flags & LVNI_SELECTED) && !(state & LVIS_SELECTED)) continue;
            return i;
        }
        return -1;
    }
    case LVM_SETITEMSTATE:
        if (!lv) return FALSE;
        if (index == -1) {
            // The row count is read again on each pass, because the notice for one row gives the
            // parent a chance to delete others.
            for (int i = 0; i < view->topLevelItemCount(); ++i) set_report_view_state(view, i, *lv);
            return TRUE;
        }
        if (!valid) return FALSE;
        set_report_view_state(view, index, *lv);
        return TRUE;
    case LVM_GETITEMSTATE:
        return valid ? static_cast<LRESULT>(report_view_state(view, index) & static_cast<UINT>(lparam)) : 0;
    case LVM_GETITEMTEXT: {
        if (!valid || !lv || !lv->pszText || lv->cchTextMax <= 0) return 0;
        const std::u16string text = u16(view->topLevelItem(index)->text(lv->iSubItem));
        return static_cast<LRESULT>(WideCopy(lv->pszText, static_cast<std::size_t>(lv->cchTextMax), text.c_str()));
    }
    case LVM_GETITEM: {
        if (!lv || lv->iItem < 0 || lv->iItem >= count) return FALSE;
        QTreeWidgetItem* item = view->topLevelItem(lv->iItem);
        if ((lv->mask & LVIF_TEXT) && lv->pszText && lv->cchTextMax > 0)
            WideCopy(lv->pszText, static_cast<std::size_t>(lv->cchTextMax), u16(item->text(lv->iSubItem)).c_str());
        if (lv->mask & LVIF_PARAM) lv->lParam = static_cast<LPARAM>(item->data(0, Qt::UserRole).toLongLong());
        if (lv->mask & LVIF_STATE) lv->state = report_view_state(view, lv->iItem) & lv->stateMask;
        return TRUE;
    }
    case LVM_ENSUREVISIBLE:
        if (!valid) return FALSE;
        view->scrollToItem(view->topLevelItem(index));
        return TRUE;
    default:
        *handled = false;
        return 0;
    }
}

// The messages of a multi-line edit (positions as the header says).
LRESULT multiline_edit_message(ControlData& d, UINT message, WPARAM wparam, LPARAM lparam, bool* handled) {
    auto* e = static_cast<QPlainTextEdit*>(d.content);
    QTextDocument* doc = e->document();
    // characterCount includes the final block's end, so an empty document counts 1 and has length
    // 0. This is the highest position a cursor may take.
    const int length = static_cast<int>(doc->characterCount()) - 1;  // in the document
    const auto line_block = [&](WPARAM line) {
        const int n = static_cast<int>(static_cast<std::intptr_t>(line));
        // A negative line means the one with the caret. A number past the last line gives an
        // invalid block, which callers have to test for.
        return doc->findBlockByNumber(n < 0 ? caret_line(e) : n);
    };
    *handled = true;
    switch (message) {
    case EM_SETREADONLY:
        e->setReadOnly(wparam != 0);
        return TRUE;
    case EM_SETSEL: {
        QTextCursor cursor = e->textCursor();
        const int start = static_cast<int>(static_cast<std::intptr_t>(wparam));
        const int end = static_cast<int>(lparam);
        // A start of -1 only drops the selection; the caret stays where it is.
        if (start < 0) {
            cursor.clearSelection();
        } else {
            cursor.setPosition(std::min(document_position(doc, start), length));
            // The first setPosition fixed the anchor; this one moves the caret and selects what
            // lies between. An end of -1 reaches to the end of the text, so 0 and -1 select
            // everything.
            cursor.setPosition(end < 0 ? length : std::min(document_position(doc, end), length), QTextCursor::KeepAnchor);
        }
        e->setTextCursor(cursor);
        return 0;
    }
    case EM_GETSEL: {
        const QTextCursor cursor = e->textCursor();
        const DWORD start = static_cast<DWORD>(text_position(doc, cursor.selectionStart()));
        const DWORD end = static_cast<DWORD>(text_position(doc, cursor.selectionEnd()));
        if (auto* out = reinterpret_cast<DWORD*>(wparam)) *out = start;
        if (auto* out = reinterpret_cast<DWORD*>(lparam)) *out = end;
        // The packed result has 16 bits for each position, so beyond 65535 it is -1. The values
        // written through the two pointers are whole in either case, and a null pointer is
        // skipped.
        return start > 0xFFFF || end > 0xFFFF ? -1 : MakeLParam(static_cast<int>(start), static_cast<int>(end));
    }
    case EM_GETLINECOUNT:
        // Lines are paragraphs here; rows made by wrapping do not add to the count.
        return doc->blockCount();
    case EM_LINEINDEX: {
        const QTextBlock b = line_block(wparam);
        return b.isValid() ? b.position() + b.blockNumber() : -1;
    }
    case EM_LINEFROMCHAR: {
        const int pos = static_cast<int>(static_cast<std::intptr_t>(wparam));
        // For -1 the line is that of the selection's start, which is the caret's place when
        // nothing is selected.
        if (pos < 0) return doc->findBlock(e->textCursor().selectionStart()).blockNumber();
        return doc->findBlock(std::min(document_position(doc, pos), length)).blockNumber();
    }
    case EM_LINELENGTH: {
        const int pos = static_cast<int>(static_cast<std::intptr_t>(wparam));
        // wparam is a position in the text and not a line number; the answer is the length of the
        // line that holds it, without its end.
        const QTextBlock b = pos < 0 ? doc->findBlockByNumber(caret_line(e))
                                     : doc->findBlock(std::min(document_position(doc, pos), length));
        return b.isValid() ? b.length() - 1 : 0;
    }
    case EM_GETLINE: {
        auto* buffer = reinterpret_cast<char16_t*>(lparam);
        if (!buffer || static_cast<std::intptr_t>(wparam) < 0) return 0;
        const QTextBlock b = line_block(wparam);
        if (!b.isValid()) return 0;
        // On entry the first unit of the buffer holds its size in units, so it has to be read
        // before the copy overwrites it. No terminator is added: with room for 4, "Hello" gives
        // "Hell" and the result 4.
        const std::size_t room = buffer[0];
        const QString text = b.text();
        const std::size_t n = std::min<std::size_t>(room, static_cast<std::size_t>(text.size()));
        std::copy_n(reinterpret_cast<const char16_t*>(text.utf16()), n, buffer);
        return static_cast<LRESULT>(n);
    }
    case EM_REPLACESEL: {
        const QString text =
            qstring(reinterpret_cast<const char16_t*>(lparam)).replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QTextCursor cursor = e->textCursor();
        // The text replaces the selection as a single undo step. Working through a cursor also
        // gets past the read-only setting, which stops the user and not the program. No Quiet is
        // taken, so EN_UPDATE and EN_CHANGE follow.
        cursor.beginEditBlock();
        cursor.insertText(text);
        cursor.endEditBlock();
        e->setTextCursor(cursor);
        // A change that may not be undone leaves nothing earlier to undo either.
        if (!wparam) doc->clearUndoRedoStacks();
        return 0;
    }
    case EM_CANUNDO:
        return doc->isUndoAvailable() ? TRUE : FALSE;
    case EM_UNDO:
        if (!doc->isUndoAvailable()) return FALSE;
        e->undo();
        return TRUE;
    case EM_EMPTYUNDOBUFFER:
        doc->clearUndoRedoStacks();
        return 0;
    case EM_GETFIRSTVISIBLELINE:
        return e->cursorForPosition(QPoint(0, 0)).blockNumber();
    case EM_LINESCROLL: {
        QScrollBar* v = e->verticalScrollBar();
        // The vertical bar of a QPlainTextEdit counts lines, so the amount is added as it is; the
        // horizontal one counts pixels. With characters 7 pixels wide on average, 4 columns make
        // 28 pixels.
        v->setValue(v->value() + static_cast<int>(lparam));
        QScrollBar* h = e->horizontalScrollBar();
        h->setValue(h->value() + static_cast<int>(static_cast<std::intptr_t>(wparam)) * e->fontMetrics().averageCharWidth());
        return TRUE;
    }
    case EM_SCROLLCARET:
        e->ensureCursorVisible();
        return TRUE;
    case EM_POSFROMCHAR: {
        const int pos = static_cast<int>(static_cast<std::intptr_t>(wparam));
        // The position just after the last character is allowed and gives the end of the text;
        // anything beyond answers -1.
        if (pos < 0 || pos > text_position(doc, length)) return -1;
        QTextCursor cursor(doc);
        cursor.setPosition(document_position(doc, pos));
        // cursorRect is relative to the viewport, and the caller expects coordinates of the whole
        // edit.
        const QPoint at = e->viewport()->mapTo(e, e->cursorRect(cursor).topLeft());
        return MakeLParam(at.x(), at.y());
    }
    case EM_CHARFROMPOS: {
        // The cast to short keeps the sign, so 0xFFFF is -1, a point left of or above the edit, as
        // happens while dragging.
        const QPoint at(static_cast<short>(lparam & 0xFFFF), static_cast<short>((lparam >> 16) & 0xFFFF));
        const QTextCursor cursor = e->cursorForPosition(e->viewport()->mapFrom(e, at));
        return MakeLParam(text_position(doc, cursor.position()), cursor.blockNumber());
    }
    default:
        *handled = false;
        return 0;
    }
}

// The one procedure behind all six classes registered below. Creation and keys are dealt with
// first; other messages go to the handler for the control's kind, and what that does not answer
// goes to DefWindowProc.
LRESULT control_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: {
        const auto rec = find_window(hwnd);
        WindowWidget* wrapper = rec ? rec->widget : nullptr;
        if (!wrapper) return -1;  // controls need a widget: GUI thread, with a parent
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lparam);
        auto data = std::make_shared<ControlData>();
        data->style = cs->style;
        data->kind = kind_of(rec->class_name, cs->style);
        // Stored before the widget is made, so that a signal during creation already finds its
        // ControlData and the quiet count.
        rec->control = data;
        Quiet q(*data);
        QWidget* content = make_content(hwnd, *data, qstring(cs->lpszName));
        if (!content) return -1;
        data->content = content;
        auto* filter = new ControlFilter(hwnd, content);
        content->installEventFilter(filter);
        // Qt delivers the clicks of a scrolling edit to its viewport, so the filter has to watch
        // that widget as well.
        if (data->kind == ControlKind::multiline_edit) static_cast<QPlainTextEdit*>(content)->viewport()->installEventFilter(filter);
        wrapper->SetContent(content);
        return 0;
    }
    case WM_KEYDOWN:
        // t_offering_key tells the two ways a key gets here apart. In an offer from the filter the
        // key only has to be marked, and Qt acts on it afterwards. Without an offer Qt will not
        // see it through this call, so the dialog gets its chance at it.
        if (t_offering_key != hwnd) {
            // A key the control left, dispatched from a message loop: a
            // dialog takes its keys even when the loop does not call
            // IsDialogMessage (non-blocking boxes run in the program's loop).
            if (const HWND dialog = dialog_of(GetParent(hwnd))) {
                MSG msg{};
                msg.hwnd = hwnd;
                msg.message = message;
                msg.wParam = wparam;
                msg.lParam = lparam;
                IsDialogMessage(dialog, &msg);
            }
            return 0;
        }
        t_key_passed_on = true;
        return 0;
    case WM_SYSKEYDOWN:
    case WM_CHAR:
    case WM_SYSCHAR:
        t_key_passed_on = true;
        return 0;
    default:
        break;
    }
    // This local pointer keeps the ControlData alive to the end of the message, even if a
    // notification sent from a handler destroys the window. It is null for calls from another
    // thread, which end in DefWindowProc.
    const auto data = control_of(hwnd);
    if (!data || !data->content) return DefWindowProc(hwnd, message, wparam, lparam);
    ControlData& d = *data;
    bool handled = false;
    LRESULT result = 0;
    switch (d.kind) {
    case ControlKind::push:
    case ControlKind::check:
    case ControlKind::radio: {
        auto* b = static_cast<QAbstractButton*>(d.content);
        switch (message) {
        case BM_GETCHECK:
            // Push buttons are not checkable and always answer BST_UNCHECKED.
            return b->isCheckable() && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
        case BM_SETCHECK: {
            Quiet q(d);
            // Any value other than BST_CHECKED clears the button. Setting a radio button this way
            // leaves the others of its group as they are; only a click clears them.
            if (b->isCheckable()) b->setChecked(wparam == BST_CHECKED);
            return 0;
        }
        case BM_CLICK:
            // A visible button runs Qt's whole click, check state included. One that is enabled
            // but hidden just sends BN_CLICKED, and a disabled one does nothing.
            if (b->isEnabled() && b->isVisible()) b->click();
            else if (b->isEnabled()) send_command(hwnd, BN_CLICKED);
            return 0;
        default:
            break;
        }
        break;
    }
    case ControlKind::edit: {
        auto* e = static_cast<QLineEdit*>(d.content);
        switch (message) {
        case EM_LIMITTEXT:
            // 0 asks for the largest limit, 32767; 100000 is cut to the same value.
            e->setMaxLength(wparam ? static_cast<int>(std::min<WPARAM>(wparam, 32767)) : 32767);
            return 0;
        case EM_GETLIMITTEXT:
            return e->maxLength();
        case EM_SETPASSWORDCHAR:
            e->setEchoMode(wparam ? QLineEdit::Password : QLineEdit::Normal);
            return 0;
        case EM_SETREADONLY:
            e->setReadOnly(wparam != 0);
            return TRUE;
        case EM_SETSEL: {
            const int length = static_cast<int>(e->text().size());
            int start = static_cast<int>(static_cast<std::intptr_t>(wparam));
            int end = static_cast<int>(lparam);
            if (start < 0) {
                e->deselect();
                return 0;
            }
            // With 5 characters, a start of 2 and an end of -1 become 2 and 5, so 3 characters are
            // selected. Equal values select nothing and just place the caret.
            if (end < 0 || end > length) end = length;
            start = std::min(start, length);
            e->setSelection(start, end - start);
            return 0;
        }
        default:
            break;
        }
        break;
    }
    case ControlKind::multiline_edit:
        result = multiline_edit_message(d, message, wparam, lparam, &handled);
        if (handled) return result;
        break;
    case ControlKind::label:
        if (message == STM_SETICON) {
            const QImage image = icon_image(reinterpret_cast<HICON>(wparam));
            static_cast<QLabel*>(d.content)->setPixmap(QPixmap::fromImage(image));
            return 0;
        }
        break;
    case ControlKind::list_box:
        result = list_box_message(hwnd, d, message, wparam, lparam, &handled);
        if (handled) return result;
        break;
    case ControlKind::combo:
        result = combo_message(hwnd, d, message, wparam, lparam, &handled);
        if (handled) return result;
        break;
    case ControlKind::list_view:
        result = list_view_message(hwnd, d, message, wparam, lparam, &handled);
        if (handled) return result;
        break;
    case ControlKind::report_view:
        result = report_view_message(hwnd, d, message, wparam, lparam, &handled);
        if (handled) return result;
        break;
    case ControlKind::group:
        break;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

}  // namespace

// Carries the text in the window's record over to the widget, in the form its kind needs. Lists
// have no text of their own to show, so nothing happens for them.
void control_text_changed(const std::shared_ptr<WindowRecord>& rec) {
    const auto data = rec->control;
    if (!data || !data->content) return;
    QString text;
    {
        // The lock ends with this block, before the widget is touched. Setting the text makes the
        // widget emit its signal, whose handler calls set_record_text; that takes the same mutex,
        // which one thread cannot lock twice.
        std::lock_guard<std::mutex> lock(windows_mutex());
        text = qstring(rec->text);
    }
    switch (data->kind) {
    case ControlKind::push:
    case ControlKind::check:
    case ControlKind::radio:
        // Buttons and group boxes get the text with its '&' marks, as Qt uses the same mark for
        // mnemonics. Labels go through show_static_text instead.
        static_cast<QAbstractButton*>(data->content)->setText(text);
        break;
    case ControlKind::group:
        static_cast<QGroupBox*>(data->content)->setTitle(text);
        break;
    case ControlKind::label:
        show_static_text(static_cast<QLabel*>(data->content), text, data->style);
        break;
    case ControlKind::edit:
        // EN_CHANGE follows, as for typing.
        static_cast<QLineEdit*>(data->content)->setText(text);
        break;
    case ControlKind::multiline_edit:
        // No Quiet here, so a multi-line edit reports the new text with EN_UPDATE and EN_CHANGE.
        static_cast<QPlainTextEdit*>(data->content)->setPlainText(QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")));
        break;
    case ControlKind::combo: {
        auto* c = static_cast<QComboBox*>(data->content);
        Quiet q(*data);
        // A choose-only box shows its chosen item and ignores the window text. The Quiet holds
        // back CBN_EDITCHANGE.
        if (c->isEditable()) c->setEditText(text);
        break;
    }
    case ControlKind::list_box:
    case ControlKind::list_view:
    case ControlKind::report_view:
        break;
    }
}

// May be called again at any time and from several threads: call_once registers the six classes a
// single time and makes other callers wait until that is done. The two calls after it run on every
// call.
void ensure_control_classes() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char16_t* name : {WC_BUTTON, WC_EDIT, WC_STATIC, WC_LISTBOX, WC_COMBOBOX, WC_LISTVIEW}) {
            WNDCLASS wc;
            // The classes share one procedure; kind_of tells them apart by name when a window is
            // created.
            wc.lpfnWndProc = control_proc;
            wc.lpszClassName = name;
            wc.style = CS_DBLCLKS;
            RegisterClass(&wc);
        }
    });
    ensure_toolbar_class();
    EnsureTreeViewClass();
}

// Removes the '&' marks and notes which character to underline, as an index into the resulting
// text. "&File" gives "File" and 0, and "R&&&D" gives "R&D" and 2, since the doubled mark stands
// for a literal '&'. With SS_NOPREFIX the text is returned untouched.
StaticTextDisplay StaticDisplayText(const std::u16string& text, DWORD style) {
    StaticTextDisplay shown;
    if (style & SS_NOPREFIX) {
        shown.text = text;
        return shown;
    }
    shown.text.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            shown.text += text[i];
            continue;
        }
        if (i + 1 >= text.size()) break;  // a trailing '&' marks nothing
        // Both marks are consumed at once, otherwise the second would be taken as the mark of the
        // character after it.
        if (text[i + 1] == u'&') {
            shown.text += u'&';
            ++i;
            continue;
        }
        // The first marked character is the mnemonic; later marks are dropped.
        if (shown.underline < 0) shown.underline = static_cast<int>(shown.text.size());
    }
    return shown;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    // The size must match exactly. Nothing else in the structure is read, so the same classes are
    // registered whichever ones the caller asks for.
    if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
    ensure_control_classes();
    return TRUE;
}
