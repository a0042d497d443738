// The Archive program's side of the key player (see archive_key_script.h).
#include "archive/app/archive_key_script.h"

#include "archive/app/archive_dialogs.h"
#include "platform/ui/dialog_key_script.h"
#include "platform/ui/window.h"

namespace {

// The dialog steps, with clicks played after the step so a box a click
// opens runs outside the player; "command ID" is the dialog menu's command.
class ArchiveKeySink : public CDialogKeySink {
public:
    explicit ArchiveKeySink(std::string transcript) : CDialogKeySink(std::move(transcript), true) {}
    void SendCommand(int id) override {
        // Posted: the About dialog must not run inside the player.
        if (HWND dialog = ShownDialog(static_cast<int>(IDD_ARCHIVE_DIALOG)))
            PostMessage(dialog, WM_SYSCOMMAND, static_cast<WPARAM>(id), 0);
    }
};

}  // namespace

bool StartArchiveKeyScript() {
    return StartDialogKeyScript(ARCHIVE_KEY_SCRIPT_VARIABLE, "archive", [](std::string transcript) {
        return std::unique_ptr<CDialogKeySink>(new ArchiveKeySink(std::move(transcript)));
    });
}

bool ArchiveKeyScriptDone() { return DialogKeyScriptDone(); }

void StopArchiveKeyScript() { StopDialogKeyScript(); }
