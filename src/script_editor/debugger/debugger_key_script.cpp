// The debugger program's side of the key player (see debugger_key_script.h).
#include "script_editor/debugger/debugger_key_script.h"

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/ui/dialog_key_sink.h"
#include "platform/ui/key_player.h"
#include "platform/ui/window.h"
#include "script_editor/ui/script_text_editor_window.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// How often the player looks at the window.
constexpr int KEY_SCRIPT_TICK_MS = 50;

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

struct Player {
    std::unique_ptr<CKeyPlayer> player;
    std::unique_ptr<DebuggerKeySink> sink;
    std::unique_ptr<QTimer> timer;
    bool playing = false;
};

Player& player() {
    static Player p;
    return p;
}

void tick() {
    Player& p = player();
    if (p.playing || !p.player) return;
    p.playing = true;
    const bool ended = p.player->Tick(GetTickCount(), false, {}, *p.sink);
    p.playing = false;
    if (ended && p.timer) p.timer->stop();
}

}  // namespace

bool StartDebuggerKeyScript() {
    const char* variable = std::getenv(DEBUGGER_KEY_SCRIPT_VARIABLE);
    if (!variable || !*variable) return false;
    const std::string path = variable;
    const std::string transcript = path + ".out";
    std::remove(transcript.c_str());
    std::string error;
    std::vector<KeyScriptStep> steps;
    const bool read = ReadKeyScriptFile(path, &steps, &error);
    Player& p = player();
    p.sink = std::make_unique<DebuggerKeySink>(transcript);
    if (!read) {
        std::fprintf(stderr, "script_debugger: key script %s: %s\n", path.c_str(), error.c_str());
        p.sink->Transcript("error: " + error);
        p.sink->Transcript("failed");
        return false;
    }
    p.player = std::make_unique<CKeyPlayer>(std::move(steps));
    CDialogKeySink::TrackShownDialogs();
    p.timer = std::make_unique<QTimer>();
    QObject::connect(p.timer.get(), &QTimer::timeout, tick);
    p.timer->start(KEY_SCRIPT_TICK_MS);
    return true;
}

void StopDebuggerKeyScript() {
    Player& p = player();
    p.timer.reset();
    p.player.reset();
    p.sink.reset();
}
