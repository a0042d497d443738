// The key player's dialog steps (see dialog_key_sink.h).
#include "platform/ui/dialog_key_sink.h"

#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/window.h"
#include "platform/ui/window_widget_access.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <utility>

namespace {

// Opens and closes the file for each line, so a line is handed over before the next step runs. It
// is a free function so that the box and file dialog answers can write with their own copy of the
// path. Binary mode keeps the line end a single '\n'.
void append_line(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line << '\n';
}

// Held modifiers are pressed before the key and released after it, as a
// keyboard sends them.
struct ModifierKey {
    Qt::KeyboardModifier modifier;
    int qt_key;
};
// The order matters: PlayKeyAt presses from front to back and releases from back to front.
constexpr ModifierKey kModifierKeys[] = {
    {Qt::ShiftModifier, Qt::Key_Shift},
    {Qt::ControlModifier, Qt::Key_Control},
    {Qt::AltModifier, Qt::Key_Alt},
};

// sendEvent delivers before it returns, so the event can live on the stack, and the widget has
// handled one key event when the next is sent.
void send(QWidget* target, QEvent::Type type, int qt_key, unsigned modifiers, const QString& text) {
    QKeyEvent event(type, qt_key, Qt::KeyboardModifiers(static_cast<int>(modifiers)), text);
    QCoreApplication::sendEvent(target, &event);
}

// The last dialog shown from each template (0: built templates, the
// message boxes), filled by the dialog-shown hook.
std::map<UINT, HWND>& shown_dialogs() {
    // A later dialog from the same template replaces the earlier entry. Entries are not removed on
    // closing, so a handle found here has to be checked before use, as shown_dialog does.
    static std::map<UINT, HWND> dialogs;
    return dialogs;
}
// Every dialog shown, whatever its template: the pages of a property sheet
// (made from templates, shown inside a built sheet) are found among their
// children.
std::vector<HWND>& all_shown_dialogs() {
    static std::vector<HWND> dialogs;
    return dialogs;
}

// Looks first at the dialog last recorded for the template, then for a child dialog with that
// template id inside the recorded dialogs. Returns null when neither is visible, so a step can't
// reach a hidden dialog.
HWND shown_dialog(int template_id) {
    const auto found = shown_dialogs().find(static_cast<UINT>(template_id));
    if (found != shown_dialogs().end() && IsWindow(found->second) && IsWindowVisible(found->second))
        return found->second;
    // A property sheet's shown page: a child dialog of a shown dialog.
    if (template_id == 0) return nullptr;
    auto& all = all_shown_dialogs();
    // Only destroyed windows are dropped. Hidden ones stay in the list and are passed over below,
    // as they may become visible again.
    all.erase(std::remove_if(all.begin(), all.end(), [](HWND d) { return !IsWindow(d); }), all.end());
    // Newest first: if two shown sheets hold a page of the same template, the page of the sheet
    // recorded last is taken.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const HWND dialog = *it;
        if (!IsWindowVisible(dialog)) continue;
        for (HWND child : child_windows(dialog))
            if (IsWindowVisible(child) && GetDialogTemplateId(child) == static_cast<UINT>(template_id)) return child;
    }
    return nullptr;
}

// A button's text as shown: the mnemonic's '&' left out, "&&" as '&'.
QString shown_button_text(const QString& text) {
    QString shown;
    // For "Save && E&xit" the result is "Save & Exit": at "&&" the index moves to the second '&',
    // which is appended, and at "&x" it moves to the 'x'. A single '&' at the very end is dropped.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        else if (text[i] == QLatin1Char('&')) continue;
        shown += text[i];
    }
    return shown;
}

// The Qt widget the user works in a control (a window's content widget).
QWidget* control_widget(HWND control) {
    QWidget* widget = WindowWidgetForInput(control);
    // A focus proxy takes the keyboard focus in its widget's place, so keys, and the casts to a Qt
    // class in DialogChoose and press, need the proxy.
    if (widget && widget->focusProxy()) return widget->focusProxy();
    return widget;
}

}  // namespace

CDialogKeySink::CDialogKeySink(std::string transcript, bool deferred_clicks)
    : m_sTranscript(std::move(transcript)), m_bDeferredClicks(deferred_clicks) {}

void CDialogKeySink::TrackShownDialogs() {
    // Both records start empty, so dialogs recorded earlier can't be taken for this script's.
    shown_dialogs().clear();
    all_shown_dialogs().clear();
    // The new hook must call the old one, which is known only once the exchange has returned. The
    // lambda therefore holds a shared slot that is filled right after. A second call would wrap
    // the first recorder, and each dialog would then be recorded twice.
    auto previous = std::make_shared<DialogShownHook>();
    *previous = std::exchange(Dialog_hooks().Shown, [previous](HWND dialog, UINT template_id) {
        shown_dialogs()[template_id] = dialog;
        all_shown_dialogs().push_back(dialog);
        if (*previous) (*previous)(dialog, template_id);
    });
}

void CDialogKeySink::PlayKeyAt(QWidget* target, const PlayedKey& key) {
    if (!target) return;
    const QString text = QString::fromUtf16(key.text.data(), static_cast<qsizetype>(key.text.size()));
    // The keypad flag belongs to the key itself, not to the held keys.
    const unsigned held_mask = key.modifiers & ~static_cast<unsigned>(Qt::KeypadModifier);
    // Each modifier event carries the modifiers down after it. For Ctrl+Shift+A: Shift pressed
    // with Shift, Control pressed with both, A pressed and released with both, Control released
    // with Shift, Shift released with none.
    unsigned held = 0;
    for (const ModifierKey& m : kModifierKeys) {
        if (!(held_mask & m.modifier)) continue;
        held |= m.modifier;
        send(target, QEvent::KeyPress, m.qt_key, held, QString());
    }
    // The key itself gets the full modifiers, keypad flag included, and is the only one to carry
    // text.
    send(target, QEvent::KeyPress, key.qt_key, key.modifiers, text);
    send(target, QEvent::KeyRelease, key.qt_key, key.modifiers, text);
    for (auto m = std::rbegin(kModifierKeys); m != std::rend(kModifierKeys); ++m) {
        if (!(held_mask & m->modifier)) continue;
        held &= ~static_cast<unsigned>(m->modifier);
        send(target, QEvent::KeyRelease, m->qt_key, held, QString());
    }
}

void CDialogKeySink::Transcript(const std::string& line) { append_line(m_sTranscript, line); }

void CDialogKeySink::SetClipboard(const std::string& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
}

void CDialogKeySink::AnswerBoxes(int answer) {
    // The interceptor keeps copies of the path and the answer, not the sink, so it doesn't depend
    // on this object's lifetime.
    const std::string transcript = m_sTranscript;
    SetBoxInterceptor([answer, transcript](const BoxRequest& r) -> std::optional<BoxAnswer> {
        // Message boxes only: an input box shows, for the dialog steps to
        // fill in (a yes or no is no answer to it).
        if (r.kind != BoxRequest::Kind::message) return std::nullopt;
        append_line(transcript, "box: " + Utf16ToUtf8(r.caption) + ": " + Utf16ToUtf8(r.text));
        return BoxAnswer{answer, {}};
    });
}

void CDialogKeySink::AnswerFileDialogs(const std::string& path) {
    const std::string transcript = m_sTranscript;
    // Converted once and copied into the hook. While the hook is installed, each request, open or
    // save, gets this same path, and a later call replaces it.
    const std::u16string answer = Utf8ToUtf16(path);
    File_dialog_hooks().Answer = [transcript, answer](const FileDialogRequest& r) -> std::optional<std::u16string> {
        append_line(transcript, std::string(r.open ? "open" : "save") + " dialog: " + Utf16ToUtf8(r.title) +
                                    " (" + Utf16ToUtf8(r.default_extension) + ")");
        return answer;
    };
}

HWND CDialogKeySink::ShownDialog(int template_id) { return shown_dialog(template_id); }

bool CDialogKeySink::DialogShown(int dialog) { return shown_dialog(dialog) != nullptr; }

// Returns an empty string on success, else the reason, as the other dialog steps do. The Qt class
// of the control's widget decides how the choice is made.
std::string CDialogKeySink::DialogChoose(int dialog, int control, const std::string& text) {
    QWidget* widget = nullptr;
    std::string why = find_control(dialog, control, &widget);
    if (!why.empty()) return why;
    const QString wanted = QString::fromStdString(text);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // An exact match, so "Item 1" doesn't choose "Item 10". findText gives the first match, or
        // -1 for none.
        const int index = combo->findText(wanted, Qt::MatchExactly);
        if (index < 0) return "no item \"" + text + "\" in control " + std::to_string(control);
        // As a choice from the drop-down list: the current item, then the
        // activation that only the user's choice sends.
        combo->setCurrentIndex(index);
        emit combo->activated(index);
        return {};
    }
    if (auto* list = qobject_cast<QListWidget*>(widget)) {
        const QList<QListWidgetItem*> items = list->findItems(wanted, Qt::MatchExactly);
        // This check also guards front() below, which needs a list that isn't empty.
        if (items.isEmpty()) return "no item \"" + text + "\" in control " + std::to_string(control);
        list->scrollToItem(items.front());
        // Changing the current item is all that happens for a list box; no click signal is
        // emitted, unlike for the rows of a tree below.
        list->setCurrentItem(items.front());
        return {};
    }
    if (auto* rows = qobject_cast<QTreeWidget*>(widget)) {
        // A row of a report view or a tree (nested rows too), by its first
        // column, clicked as the pointer clicks it.
        const QList<QTreeWidgetItem*> items = rows->findItems(wanted, Qt::MatchExactly | Qt::MatchRecursive, 0);
        if (items.isEmpty()) return "no row \"" + text + "\" in control " + std::to_string(control);
        rows->scrollToItem(items.front());
        rows->setCurrentItem(items.front());
        // A click may open a dialog: with deferred clicks it runs after the step.
        QPointer<QTreeWidget> later(rows);
        // The deferred click compares this pointer with the rows the view holds and uses it only
        // after finding it there, since a rebuilt view may have deleted the row.
        QTreeWidgetItem* item = items.front();
        if (m_bDeferredClicks)
            QTimer::singleShot(0, rows, [later, item] {
                if (!later) return;
                // Only a row the view still holds (it may have been rebuilt).
                for (QTreeWidgetItemIterator it(later); *it; ++it)
                    if (*it == item) {
                        emit later->itemClicked(item, 0);
                        return;
                    }
            });
        else
            emit rows->itemClicked(item, 0);
        return {};
    }
    return "control " + std::to_string(control) + " is no combo or list box";
}

// Follows the choice made in the constructor, whereas DialogPressLater defers in either case.
std::string CDialogKeySink::DialogPress(int dialog_id, int control, const std::string& text) {
    return press(dialog_id, control, text, m_bDeferredClicks);
}

std::string CDialogKeySink::DialogPressLater(int dialog_id, int control, const std::string& text) {
    return press(dialog_id, control, text, true);
}

// Finds the button by control id or, when `control` is 0, by its shown text in the whole dialog.
// With `deferred`, an empty result means that the click is queued, not that it has happened.
std::string CDialogKeySink::press(int dialog_id, int control, const std::string& text, bool deferred) {
    QAbstractButton* button = nullptr;
    if (control != 0) {
        QWidget* widget = nullptr;
        std::string why = find_control(dialog_id, control, &widget);
        if (!why.empty()) return why;
        button = qobject_cast<QAbstractButton*>(widget);
        if (!button) return "control " + std::to_string(control) + " is no button";
    } else {
        const HWND dialog = shown_dialog(dialog_id);
        QWidget* frame = dialog ? WindowWidgetForInput(dialog) : nullptr;
        if (!frame) return "no dialog " + std::to_string(dialog_id) + " is shown";
        const QString wanted = QString::fromStdString(text);
        // The search doesn't stop at a match, so among visible buttons with the same text the last
        // one found is pressed.
        for (QAbstractButton* b : frame->findChildren<QAbstractButton*>())
            if (b->isVisible() && shown_button_text(b->text()) == wanted) button = b;
        if (!button) return "no button \"" + text + "\" in dialog " + std::to_string(dialog_id);
    }
    // click() does nothing on a disabled button, so without this test the step would pass as done.
    if (!button->isEnabled()) return "button \"" + shown_button_text(button->text()).toStdString() + "\" is disabled";
    if (deferred) {
        // If the button is destroyed before the event loop gets to the click, for instance with
        // its dialog, the click is dropped.
        QPointer<QAbstractButton> later(button);
        QTimer::singleShot(0, button, [later] {
            if (later) later->click();
        });
    } else {
        // Returns only when the button's handlers have. If they open a modal dialog, this step
        // lasts until that dialog closes.
        button->click();
    }
    return {};
}

std::string CDialogKeySink::DialogKey(int dialog, int control, const PlayedKey& key) {
    QWidget* widget = nullptr;
    std::string why = find_control(dialog, control, &widget);
    if (!why.empty()) return why;
    // The events go straight to this widget, whichever one has the focus.
    PlayKeyAt(widget, key);
    return {};
}

// Takes the control's window, not its Qt widget, since the text is read through the window layer.
// `*text` is written only on success.
std::string CDialogKeySink::DialogText(int dialog, int control, std::string* text) {
    const HWND window = shown_dialog(dialog);
    if (!window) return "no dialog " + std::to_string(dialog) + " is shown";
    const HWND item = GetDlgItem(window, control);
    if (!item) return "dialog " + std::to_string(dialog) + " has no control " + std::to_string(control);
    *text = Utf16ToUtf8(GetWindowText(item));
    // One transcript line: line ends shown as "|".
    text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
    // With the '\r' characters already gone, "one\r\ntwo" becomes "one|two", with one bar for each
    // line end.
    std::replace(text->begin(), text->end(), '\n', '|');
    return {};
}

std::string CDialogKeySink::DialogPicture(int dialog, const std::string& path) {
    const HWND window = shown_dialog(dialog);
    if (!window) return "no dialog " + std::to_string(dialog) + " is shown";
    UpdateWindow(window);
    return SaveWindowSnapshot(window, path) ? std::string() : "no picture could be written to " + path;
}

// Callers must test the returned reason before using `*widget`: it isn't written when the dialog
// isn't shown, and it is null when the control is missing or has no widget for input.
std::string CDialogKeySink::find_control(int dialog_id, int control_id, QWidget** widget) {
    const HWND dialog = shown_dialog(dialog_id);
    if (!dialog) return "no dialog " + std::to_string(dialog_id) + " is shown";
    const HWND control = GetDlgItem(dialog, control_id);
    *widget = control ? control_widget(control) : nullptr;
    if (!*widget) return "dialog " + std::to_string(dialog_id) + " has no control " + std::to_string(control_id);
    return {};
}
