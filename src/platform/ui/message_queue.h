#pragma once
// Message queues: one per thread, created the first time the thread uses any
// function here (a PeekMessage with PM_NOREMOVE makes one without taking
// anything).
//
// A queue holds posted messages in order, the key and mouse input that the
// widgets of its windows produce (in the same order as posted messages), the
// quit request and the timers of its windows (timers.h). GetMessage and
// PeekMessage take, in this order: the first posted message that passes the
// filter, WM_QUIT, then a WM_TIMER of a timer whose interval has run out (at
// most one pending per timer; a late timer does not catch up).
//
// Messages sent from another thread wait in the target's queue and are
// handled on the target thread inside its GetMessage, PeekMessage and
// SendMessage calls, whatever their filter.
//
// On the GUI thread GetMessage waits in Qt's event loop, so widgets keep
// painting and taking input. Posts from other threads wake it with one Qt
// event at a time: while one is pending, further posts ride on it, and its
// delivery takes everything queued by then. The GUI thread's own posts need
// no event (its loop looks at the queue before it sleeps). When the wake
// event or a timer arrives while no call of this module is running on the
// GUI thread (a Qt modal loop, QCoreApplication::processEvents called by the
// program), or such a loop is about to sleep with messages queued, the
// waiting messages are dispatched there in one go, through the pre-translate
// hook, as a modal loop would; WM_QUIT stays queued. Other threads wait on a
// condition variable.

#include "platform/ui/ui_types.h"

#include <cstdint>
#include <functional>
#include <memory>

// Thread message target of PostMessage / filter of GetMessage for thread
// messages only.
inline HWND const HWND_THREAD_MESSAGES = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

// PeekMessage flags.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

DWORD GetCurrentThreadId();

// Queues a message for the window's thread. A null window posts a thread
// message to the calling thread. False for an unknown window.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// False when the thread has no queue yet.
BOOL PostThreadMessage(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
// Sets the quit request of the calling thread; GetMessage returns 0 once the
// posted messages before it are taken.
void PostQuitMessage(int exit_code);

// On the owner thread: calls the window procedure at once. From another
// thread: waits until the owner has handled it and returns its result (0
// when the window or its thread goes away meanwhile).
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// As SendMessage, but from another thread gives up after `timeout_ms` when
// the owner has not taken the message by then: the message is withdrawn (it
// is never handled later) and FALSE returned. Once the owner has started on
// it, the caller waits for the result, so pointers passed in the parameters
// are never used after the call returns. TRUE with *result (may be null) on
// success; FALSE at once for an unknown window.
BOOL SendMessageTimeout(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT timeout_ms, LRESULT* result);

// Waits for a message. hwnd: null for any message of the thread, a window
// for that window's messages, HWND_THREAD_MESSAGES for thread messages;
// first/last: message range, 0/0 for all. Returns 0 for WM_QUIT, -1 when the
// filter names a window this thread does not own, else 1.
int GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last);
// As GetMessage without waiting; PM_NOREMOVE leaves the message queued.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags);
// For a WM_KEYDOWN / WM_SYSKEYDOWN that came from the keyboard (or carries
// VK_PACKET), queues the WM_CHAR / WM_SYSCHAR messages of its characters
// ahead of everything else. TRUE when it queued something.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of msg->hwnd (or the TIMERPROC of a WM_TIMER that has
// one) on the owner thread; 0 for thread messages and unknown windows.
LRESULT DispatchMessage(const MSG* msg);

// Names to message ids for this process: the same name (ASCII case ignored)
// always gives the same id, from 0xC000 on; 0 for an empty name or when the
// range is used up.
UINT RegisterWindowMessage(const char16_t* name);

// The hook every message taken by PumpQueuedMessages or dispatched from Qt's
// event loop passes instead of TranslateMessage + DispatchMessage: it returns
// true when it has dealt with the message, false to have it translated and
// dispatched. One hook per thread; returns the previous one.
using PreTranslateHook = std::function<bool(MSG&)>;
PreTranslateHook SetPreTranslateHook(PreTranslateHook hook);

// The hook every message sent from another thread passes on this thread just
// before its window procedure runs (the pre-translate hook sees only what
// was posted): a program that paces its work by the messages it gets hears
// of these too. One hook per thread; returns the previous one.
using SentMessageHook = std::function<void(const MSG&)>;
SentMessageHook SetSentMessageHook(SentMessageHook hook);

// Whether this thread's queue holds a posted or sent message that has not been
// handled yet (timers do not count). A test aid waits on it for the work that
// its last step caused.
bool HasPendingMessages();
// Whether this thread's queue holds key input (WM_KEYFIRST..WM_KEYLAST) not
// taken yet; takes nothing and handles nothing. Input that goes to a window
// by another way (a pointer press straight to a widget) waits behind it.
bool HasQueuedKeyInput();
// How many wake events this thread's queue has posted to Qt so far (a test
// aid: posts that ride on a pending one add nothing).
std::uint64_t QueueWakeEventsPosted();

// Waits, taking nothing, until this thread's queue may hold something new (a
// posted or sent message, a timer come due; on the GUI thread also any
// window event, which Qt handles meanwhile) or timeout_ms have passed. Lets
// a wait for input sleep where it would otherwise poll.
void WaitForQueueActivity(DWORD timeout_ms);

// The nested pump of long operations: dispatches what is waiting in this
// thread's queue, through the pre-translate hook, and returns when nothing is
// left. WM_TIMER messages are taken and dropped (the timer runs on and fires
// again after its interval), so a timer handler never runs nested inside
// another handler. Returns true when WM_QUIT is waiting (it stays queued).
bool PumpQueuedMessages();

// An auto-reset wake flag of one thread's queue: any thread sets it, the
// owner waits for it and its queue at once (MsgWaitForWakeFlag), so a worker
// thread with windows of its own sleeps until either has work.
struct ThreadQueue;
class QueueWakeFlag {
public:
    // Bound to the calling thread's queue (made when it has none yet).
    QueueWakeFlag();
    ~QueueWakeFlag();
    QueueWakeFlag(const QueueWakeFlag&) = delete;
    QueueWakeFlag& operator=(const QueueWakeFlag&) = delete;
    // Any thread: sets the flag and wakes the owner's wait.
    void Set();

private:
    friend DWORD MsgWaitForWakeFlag(QueueWakeFlag& flag, DWORD timeout_ms);
    std::shared_ptr<ThreadQueue> queue_;
    bool set_ = false;  // guarded by the queue's mutex
};

constexpr DWORD MSG_WAIT_FLAG = 0;         // the flag was set (and is clear again)
constexpr DWORD MSG_WAIT_MESSAGE = 1;      // a posted or sent message waits in the queue
constexpr DWORD MSG_WAIT_TIMEOUT = 258;    // timeout_ms passed with neither
constexpr DWORD MSG_WAIT_FAILED = 0xFFFFFFFF;  // not the flag's thread, or the GUI thread

// On the flag's own thread (not the GUI thread, whose waits are Qt's): waits
// until the flag is set, a message is posted or sent to the thread, or
// timeout_ms (INFINITE_WAIT: none) have passed. The flag wins when both are
// there; the message is left in the queue for the caller to take.
constexpr DWORD INFINITE_WAIT = 0xFFFFFFFF;
DWORD MsgWaitForWakeFlag(QueueWakeFlag& flag, DWORD timeout_ms);
