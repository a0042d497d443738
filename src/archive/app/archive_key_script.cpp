// The Archive program's side of the key player (see archive_key_script.h).
#include "archive/app/archive_key_script.h"

#include "archive/app/archive_dialogs.h"
#include "platform/clock.h"
#include "platform/ui/dialog_key_sink.h"
#include "platform/ui/key_player.h"
#include "platform/ui/window.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

// How often the player looks at the dialogs.
constexpr int KEY_SCRIPT_TICK_MS = 50;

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

struct Player {
    std::unique_ptr<CKeyPlayer> player;
    std::unique_ptr<ArchiveKeySink> sink;
    std::unique_ptr<QTimer> timer;
    bool playing = false;
};

Player& player() {
    static Player p;
    return p;
}

void tick() {
    Player& p = player();
    // Never inside itself.
    if (p.playing || !p.player) return;
    p.playing = true;
    const bool ended = p.player->Tick(GetTickCount(), false, {}, *p.sink);
    p.playing = false;
    if (ended && p.timer) p.timer->stop();
}

}  // namespace

bool StartArchiveKeyScript() {
    const char* variable = std::getenv(ARCHIVE_KEY_SCRIPT_VARIABLE);
    if (!variable || !*variable) return false;
    const std::string path = variable;
    const std::string transcript = path + ".out";
    std::remove(transcript.c_str());
    std::string error;
    std::vector<KeyScriptStep> steps;
    const bool read = ReadKeyScriptFile(path, &steps, &error);
    Player& p = player();
    p.sink = std::make_unique<ArchiveKeySink>(transcript);
    if (!read) {
        std::fprintf(stderr, "archive: key script %s: %s\n", path.c_str(), error.c_str());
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

bool ArchiveKeyScriptDone() {
    const Player& p = player();
    return !p.player || p.player->Done();
}

void StopArchiveKeyScript() {
    Player& p = player();
    p.timer.reset();
    p.player.reset();
    p.sink.reset();
}
