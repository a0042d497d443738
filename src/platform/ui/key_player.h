#pragma once
// A testing aid: with KELVARA_KEY_SCRIPT=<file> in the environment a
// program plays the file's keys as Qt key events at its windows, so they
// cross the platform's key translation and the window procedure as the
// user's keys do, and writes what it saw to "<file>.out". In kelvara the
// keys go to the terminal window, and a first-screen picture
// (KELVARA_SCREENSHOT) waits until the script has ended; the Archive program
// plays the dialog steps only.
//
// The script has one step a line; blank lines and lines starting with '#'
// are skipped:
//
//   wait-connected         the shown session is connected
//   wait-quiet MS          the screen has not changed for MS milliseconds
//   wait-text TEXT         the screen shows TEXT (within one row)
//   wait-count N TEXT      the screen shows TEXT at least N times
//   wait-title TEXT        the main window's caption holds TEXT (written to
//                          the transcript as "title: CAPTION")
//   wait-file PATH         the file PATH exists (a test tells the script that
//                          something outside the program, a console or a
//                          host, is ready)
//   wait-painted           the terminal window shows a picture of more than
//                          one colour, other than at the last "picture" step,
//                          and the same on two turns running of this wait (a
//                          page is drawn)
//   key NAME               presses and releases one key, named as Qt's key
//                          sequences name it ("Up", "F20", "Num+5", "Ctrl+["),
//                          or a modifier alone ("Shift", "Ctrl", "Alt")
//   text TEXT              types TEXT, one key a character
//   clipboard TEXT         puts TEXT on the clipboard (for the paste key)
//   screen                 writes the screen's rows to the transcript
//   notice N               shows numbered notice N over the screen
//   wait-disconnected      the shown session is not connected
//   menu                   writes the main menu, one item a line, to the transcript
//   command ID             sends menu command ID to the main window
//   answer yes|no|ok       answers every later message box so (each one is
//                          written to the transcript)
//   answer-file [PATH]     answers every later file dialog with PATH, or
//                          cancels it when no path is given (each one is
//                          written to the transcript)
//   click ROW COL          a left click at the middle of a character cell of
//                          the window (0-based, the view's top left is 0 0)
//   double-click ROW COL   a left double click there
//   drag ROW COL ROW2 COL2 the left button pressed at the first cell, moved
//                          to the second in steps, released there
//   hold ROW COL           the left button pressed there and held (a long
//                          press, ended by a "release" step)
//   release ROW COL        the left button released there
//   wheel DELTA ROW COL    the wheel turned DELTA (120 a notch, positive away
//                          from the user) over the cell
//                          (each pointer step takes "px X Y" for a pixel of
//                          the window instead of a cell: "click px 10 20")
//   pause MS               waits MS milliseconds (tests use the waits below:
//                          a fixed pause is too short on a busy machine)
//   settle                 the program has handled what the steps before
//                          caused: its message queue has stayed empty over a
//                          whole turn of the script's timer, and no key waits
//                          for the terminal's next pass
//   wait-highlight         a hot spot is shown highlighted (inverted)
//   wait-no-highlight      none is (any more)
//   wait-popup-menu        a popup menu is shown; its items are written to
//                          the transcript ("popup: TEXT", one an item)
//   wait-notice TEXT       the message box over the screen (a notice) shows
//                          TEXT; its lines are written to the transcript
//                          ("notice: LINE", one a line)
//   picture PATH           writes a PNG of the main window to PATH
//   resize WIDTH HEIGHT    sizes the main window as a user dragging its frame
//   where                  writes the view's origin, the cursor's cell and
//                          the rows and columns shown of the screen's
//   keyboard-tap LABEL     taps the on-screen keyboard's key LABEL (of the
//                          keyboard shown) with the left button
//   keyboard-picture PATH  writes a PNG of the main window with the
//                          on-screen keyboard over it where it is shown
//
// Dialog steps name the dialog by its template id (the last one shown from
// it; 0 names the last message box, whose text is control 65535 and whose
// buttons have the ids of their answers) and a control by its id; they work
// the controls through their Qt widgets, as the user's pointer and keys do:
//
//   wait-dialog ID         a dialog from template ID is shown
//   wait-no-dialog ID      none is (any more)
//   choose ID CONTROL TEXT chooses the item TEXT in a combo or list box, or
//                          clicks the row of a report view or tree (at any
//                          depth) whose first column is TEXT
//   press ID BUTTON        clicks a button, by its id or by its text (the
//                          mnemonic's '&' left out: "press 306 Map Key")
//   press-later ID BUTTON  the same click made after the step has returned,
//                          for a button that opens a modal dialog of its own
//                          (the steps for that dialog follow)
//   dialog-key ID CONTROL NAME
//                          presses key NAME (as "key" names it) in a control
//   dialog-type ID CONTROL TEXT
//                          types TEXT in a control, one key a character (as
//                          "text" types); the transcript does not repeat it
//   dialog-text ID CONTROL writes the control's text to the transcript
//   dialog-picture ID PATH writes a PNG of the dialog to PATH
//   config-file NAME       writes the lines of the configuration folder's
//                          file NAME to the transcript ("file: LINE")
//   close-window           asks the main window to close, as the window
//                          manager does for Alt+F4 or the frame's close box
//   wait-limit SECONDS     the waits after this line give up after SECONDS
//                          (1 to 600) instead of the usual limit: a test that
//                          has slow work of its own before the next wait
//
// A dialog step that cannot be done (no such dialog, control or item, or a
// disabled button) writes "failed: line N: why" and ends the script.
//
// A wait gives up after KEY_SCRIPT_WAIT_LIMIT_MS (or its wait-limit); the transcript then says
// "timeout" with the step and the screen, and the script ends there.
//
// CKeyPlayer walks the steps: it is fed the session's state, the screen's
// rows and the tick count, and hands the keys to a sink; it has no clock,
// timer or window of its own. User-interface thread.

#include "platform/win_types.h"

#include <cstddef>
#include <string>
#include <vector>

// The environment variable that names the script.
inline constexpr const char* KEY_SCRIPT_VARIABLE = "KELVARA_KEY_SCRIPT";
// What the host may take to answer before a wait gives up.
constexpr DWORD KEY_SCRIPT_WAIT_LIMIT_MS = 30000;

struct KeyScriptStep {
    enum Kind {
        wait_connected,
        wait_quiet,
        wait_text,
        press_key,
        type_text,
        show_screen,
        set_clipboard,
        show_notice,
        wait_disconnected,
        show_menu,
        send_command,
        answer_boxes,
        mouse,
        pause,
        picture,
        show_where,
        resize_window,
        wait_dialog,
        wait_no_dialog,
        dialog_choose,
        dialog_press,
        dialog_press_later,
        dialog_key,
        dialog_text,
        dialog_picture,
        show_config_file,
        keyboard_tap,
        keyboard_picture,
        dialog_type,
        close_window,
        answer_files,
        settle,
        wait_highlight,
        wait_no_highlight,
        wait_title,
        wait_painted,
        wait_file,
        wait_popup_menu,
        wait_notice
    };
    Kind kind = show_screen;
    int line = 0;          // in the script, for the transcript
    std::string text;      // wait_text, wait_file, text, dialog_type and clipboard (UTF-8)
    int count = 1;         // wait_text: occurrences wanted; notice: its number
    DWORD quiet_ms = 0;    // wait_quiet
    DWORD limit_ms = KEY_SCRIPT_WAIT_LIMIT_MS;  // how long a wait may take
    int qt_key = 0;        // key: Qt's key code
    unsigned modifiers = 0;  // key: Qt's keyboard modifiers
    int dialog = 0;          // dialog steps: the template id
    int control = 0;         // dialog steps: the control id (0: press by text)
    struct PointerAction {
        enum Kind { click, double_click, drag, wheel, hold, release };
        Kind kind = click;
        bool pixels = false;    // else character cells of the window
        int x = 0, y = 0;       // column and row, or pixel
        int x2 = 0, y2 = 0;     // drag: where it ends
        int delta = 0;          // wheel
    } pointer;  // mouse
};

// The steps of a script; false with the line and the reason in `error`.
bool ParseKeyScript(const std::string& script, std::vector<KeyScriptStep>* steps, std::string* error);

// A key script file is at most this long.
constexpr std::size_t KEY_SCRIPT_LIMIT = 1 << 20;
// Reads and parses a key script file through the checked open: a FIFO, a
// device or a folder in its place is refused at once, never waited on or read
// without end. False with the reason (or the parse error) in `error`.
bool ReadKeyScriptFile(const std::string& path, std::vector<KeyScriptStep>* steps, std::string* error);

// One key press and release, as a Qt key event carries it.
struct PlayedKey {
    int qt_key = 0;
    unsigned modifiers = 0;
    std::u16string text;  // what the key types (empty for keys that type nothing)
};
// The key events that type one character.
PlayedKey KeyForCharacter(char16_t character);
// What a named key types, as a keyboard would report it with the event.
std::u16string TextForKey(int qt_key, unsigned modifiers);

class KeyPlayerSink {
public:
    virtual ~KeyPlayerSink() = default;
    virtual void PlayKey(const PlayedKey& key) = 0;
    virtual void Transcript(const std::string& line) = 0;
    virtual void SetClipboard(const std::string& text) = 0;
    virtual void ShowNotice(int) {}
    // The main menu as text lines; a command sent to the main window; the
    // answer (IDYES, IDNO) of every later box.
    virtual std::vector<std::string> MenuLines() { return {}; }
    virtual void SendCommand(int) {}
    virtual void AnswerBoxes(int) {}
    // The answer of every later file dialog (empty: cancel).
    virtual void AnswerFileDialogs(const std::string&) {}
    // A pointer action on the terminal window; a picture of the main window
    // (false when it could not be written); the view's origin and the
    // cursor as a transcript line.
    virtual void PlayPointer(const KeyScriptStep::PointerAction&) {}
    virtual bool Picture(const std::string&) { return false; }
    virtual std::string Where() { return {}; }
    virtual void ResizeWindow(int, int) {}
    // Dialog steps (see above): each answers an empty text when done, else
    // why it could not be.
    virtual bool DialogShown(int) { return false; }
    // Whether the program's queue still holds work (posted or sent messages);
    // whether a hot spot is shown highlighted.
    virtual bool WorkPending() { return false; }
    virtual bool HighlightShown() { return false; }
    // The lines of the notice shown over the screen; none when none is.
    virtual std::vector<std::string> NoticeLines() { return {}; }
    // The items of the popup menu shown, empty when none is.
    virtual std::vector<std::string> PopupMenuItems() { return {}; }
    // The main window's caption (UTF-8).
    virtual std::string WindowTitle() { return {}; }
    // A digest of the terminal window's picture; empty when it is one colour
    // or while a page in it is still loading under its progress bar.
    virtual std::string PictureDigest() { return {}; }
    virtual std::string DialogChoose(int, int, const std::string&) { return "no dialogs"; }
    virtual std::string DialogPress(int, int, const std::string&) { return "no dialogs"; }
    virtual std::string DialogPressLater(int, int, const std::string&) { return "no dialogs"; }
    virtual std::string DialogKey(int, int, const PlayedKey&) { return "no dialogs"; }
    virtual std::string DialogText(int, int, std::string*) { return "no dialogs"; }
    virtual std::string DialogPicture(int, const std::string&) { return "no dialogs"; }
    // The lines of a file of the configuration folder, or why there are none.
    virtual std::string ConfigFile(const std::string&, std::vector<std::string>*) { return "no files"; }
    // A tap on the on-screen keyboard's key of that label, false when the
    // keyboard shows no such key; a picture with the keyboard over the window.
    virtual bool TapKeyboard(const std::string&) { return false; }
    virtual bool KeyboardPicture(const std::string&) { return false; }
    // The window manager's request to close the main window.
    virtual void CloseWindow() {}
};

class CKeyPlayer {
public:
    explicit CKeyPlayer(std::vector<KeyScriptStep> steps) : m_Steps(std::move(steps)) {}
    // Runs the steps that can run now: keys and screens up to the first wait
    // that is not met. True once the script has ended (or a wait gave up).
    bool Tick(DWORD now, bool connected, const std::vector<std::string>& rows, KeyPlayerSink& sink);
    bool Done() const { return m_nNext >= m_Steps.size(); }
    bool Failed() const { return m_bFailed; }

private:
    bool wait_met(const KeyScriptStep& step, DWORD now, bool connected, const std::vector<std::string>& rows,
                  KeyPlayerSink& sink) const;
    // Ends the script after a step that could not be done.
    void fail_step(const KeyScriptStep& step, const std::string& why, KeyPlayerSink& sink);

    std::vector<KeyScriptStep> m_Steps;
    std::size_t m_nNext = 0;
    bool m_bFailed = false;
    bool m_bWaiting = false;      // the current wait has begun
    DWORD m_nWaitStart = 0;
    unsigned m_nWaitTurns = 0;    // turns of the timer spent in the current wait
    std::string m_LastPictureDigest;  // of the terminal window at the last "picture" step
    mutable std::string m_PaintedDigest;  // of the window at the last turn of the current "wait-painted"
    bool m_bSeenScreen = false;
    std::vector<std::string> m_LastRows;
    DWORD m_nChanged = 0;         // when the screen last changed
};

// The path KELVARA_KEY_SCRIPT names, empty when it is unset or empty.
std::string KeyScriptPathFromEnvironment();
