// The debugger program's side of the key player (see debugger_key_script.h).
#include "script_editor/debugger/debugger_key_script.h"

#include "platform/text.h"
#include "platform/ui/dialog_key_script.h"
#include "platform/ui/window.h"
#include "script_editor/ui/script_text_editor_window.h"

namespace {

// Dialog steps with deferred clicks (a click may open a modal dialog); a
// command is posted to the window, as its menu posts it.
class DebuggerKeySink : public CDialogKeySink {
public:
    explicit DebuggerKeySink(std::string transcript) : CDialogKeySink(std::move(transcript), true) {}
    void SendCommand(int id) override {
        if (HWND window = ShownDialog(static_cast<int>(SCRIPT_TEXT_EDITOR_TEMPLATE)))
            PostMessage(window, WM_COMMAND, static_cast<WPARAM>(id), 0);
    }
    // The window's title and a "|" after it, so that a wait can name where
    // the title ends ("wait-title Send|" is not met by "Send (Running)").
    std::string WindowTitle() override {
        const HWND window = ShownDialog(static_cast<int>(SCRIPT_TEXT_EDITOR_TEMPLATE));
        return window ? Utf16ToUtf8(GetWindowText(window)) + "|" : std::string();
    }
};

}  // namespace

bool StartDebuggerKeyScript() {
    return StartDialogKeyScript(DEBUGGER_KEY_SCRIPT_VARIABLE, "script_debugger", [](std::string transcript) {
        return std::unique_ptr<CDialogKeySink>(new DebuggerKeySink(std::move(transcript)));
    });
}

void StopDebuggerKeyScript() { StopDialogKeyScript(); }
