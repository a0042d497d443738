#pragma once
// The key player's dialog steps over the window layer (key_player.h): keys
// played as Qt key events at a control's widget, buttons clicked, combo and
// list items chosen, texts and pictures of the dialogs shown, and boxes and
// file dialogs answered by the script. A program with more to play (the
// terminal window's keys, its menu) derives from it.
//
// Testing aid; GUI thread only.

#include "platform/ui/key_player.h"
#include "platform/ui/ui_types.h"

#include <string>

class QWidget;

class CDialogKeySink : public KeyPlayerSink {
public:
    // `transcript`: the file the transcript lines are appended to.
    // `deferred_clicks`: a pressed button is clicked from the event loop
    // after the step, not inside it, so a modal box the click opens runs
    // while the player can go on (the player's own timer does not run
    // inside itself).
    explicit CDialogKeySink(std::string transcript, bool deferred_clicks = false);

    // Starts recording the dialogs shown (by template; message boxes as 0)
    // for the dialog steps. Once per program, before the script plays.
    static void TrackShownDialogs();

    void PlayKey(const PlayedKey&) override {}
    void Transcript(const std::string& line) override;
    void SetClipboard(const std::string& text) override;
    void AnswerBoxes(int answer) override;
    void AnswerFileDialogs(const std::string& path) override;
    bool DialogShown(int dialog) override;
    std::string DialogChoose(int dialog, int control, const std::string& text) override;
    std::string DialogPress(int dialog, int control, const std::string& text) override;
    std::string DialogPressLater(int dialog, int control, const std::string& text) override;
    std::string DialogKey(int dialog, int control, const PlayedKey& key) override;
    std::string DialogText(int dialog, int control, std::string* text) override;
    std::string DialogPicture(int dialog, const std::string& path) override;

protected:
    // The dialog last shown from the template while it is shown, else null.
    static HWND ShownDialog(int template_id);
    // Presses and releases the key at the widget, its modifiers around it.
    static void PlayKeyAt(QWidget* target, const PlayedKey& key);
    const std::string& TranscriptPath() const { return m_sTranscript; }

private:
    std::string find_control(int dialog_id, int control_id, QWidget** widget);
    std::string press(int dialog_id, int control, const std::string& text, bool deferred);

    std::string m_sTranscript;
    bool m_bDeferredClicks;
};
