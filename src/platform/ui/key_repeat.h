#pragma once
// Whether a key press is the key's auto-repeat, as the window system says
// it, never as a guess from how close two presses came.
//
// On X11 the program asks the server to report a held key as presses alone
// (detectable auto-repeat): a press is a repeat exactly when no release of
// that key came since its last press. Qt's own flag on X11 is a guess (a
// release and a press of one key in the same millisecond count as a
// repeat), which a fast typist, a scanner typing as a keyboard or a tool
// typing into the window meets on every doubled letter; it is not used
// there. Elsewhere Qt's flag is the platform's report and is taken as it is.
//
// GUI thread only.

#include <deque>

class QEvent;
class QKeyEvent;
class QObject;

// What the server's key events say about each key, noted as the program
// reads them (before Qt drops any, as it does for a window under a modal
// dialog): pressed, released, and whether a press came while the key was
// still down. Qt hands the presses to the windows later, in order; each
// takes the next note of its key. A fresh press (its key was up) drops the
// notes of presses that never reached a window.
class ServerKeyRepeat {
public:
    void Press(unsigned code);
    void Release(unsigned code);
    // A press of the key reached a window: whether it is a repeat (false
    // when none was noted).
    bool Delivered(unsigned code);
    // Every key up (the program lost the keyboard: releases go elsewhere).
    void Clear();

private:
    bool held_[256] = {};
    std::deque<bool> pending_[256];
};

// Called for every event the application delivers, before it is delivered
// (the application object's notify): a key event from the window system to
// one of the program's windows is noted, and while it is being delivered
// KeyEventIsAutoRepeat answers for it and its copies. The returned token
// is given back to EndWindowSystemKey once the delivery is over.
int BeginWindowSystemKey(QObject* receiver, QEvent* event);
void EndWindowSystemKey(int token);

// Whether the key event is an auto-repeated press (false for releases on
// X11, where the server sends none for a held key).
bool KeyEventIsAutoRepeat(const QKeyEvent& event);

// Asks the X server to report held keys as presses alone; false when the
// program does not run on X11 or the server refused.
bool UseServerKeyRepeatReports();
