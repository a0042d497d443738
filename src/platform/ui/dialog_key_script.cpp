// The key script of a program of dialogs (see dialog_key_script.h).
#include "platform/ui/dialog_key_script.h"

#include "platform/clock.h"
#include "platform/ui/key_player.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// How often the player looks at the dialogs.
constexpr int KEY_SCRIPT_TICK_MS = 50;

// Tick works on the player and the sink, so the timer that calls it is declared last and is
// destroyed first.
struct Player {
    std::unique_ptr<CKeyPlayer> player;
    std::unique_ptr<CDialogKeySink> sink;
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
    // A step may click a button whose modal dialog runs its own event loop, and the timer fires
    // there too. The flag makes that nested tick return at once.
    p.playing = true;
    const bool ended = p.player->Tick(GetTickCount(), false, {}, *p.sink);
    p.playing = false;
    if (ended && p.timer) p.timer->stop();
}

}  // namespace

bool StartDialogKeyScript(const char* variable, const char* program, const DialogKeySinkMaker& make_sink) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return false;
    const std::string path = value;
    const std::string transcript = path + ".out";
    // Transcript lines are appended, so an earlier run's file has to go first.
    std::remove(transcript.c_str());
    std::string error;
    std::vector<KeyScriptStep> steps;
    const bool read = ReadKeyScriptFile(path, &steps, &error);
    Player& p = player();
    p.sink = make_sink(transcript);
    if (!read) {
        std::fprintf(stderr, "%s: key script %s: %s\n", program, path.c_str(), error.c_str());
        p.sink->Transcript("error: " + error);
        p.sink->Transcript("failed");
        // The sink stays, but no player was made, so DialogKeyScriptDone() reports true.
        return false;
    }
    p.player = std::make_unique<CKeyPlayer>(std::move(steps));
    // Recording starts before the timer, so that no step runs without the hook in place.
    CDialogKeySink::TrackShownDialogs();
    p.timer = std::make_unique<QTimer>();
    QObject::connect(p.timer.get(), &QTimer::timeout, tick);
    p.timer->start(KEY_SCRIPT_TICK_MS);
    return true;
}

bool DialogKeyScriptDone() {
    const Player& p = player();
    return !p.player || p.player->Done();
}

void StopDialogKeyScript() {
    Player& p = player();
    // The timer goes first, since its ticks use the other two.
    p.timer.reset();
    p.player.reset();
    p.sink.reset();
}
