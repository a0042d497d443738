#pragma once
// Handing work to the GUI thread, where Qt widgets live.
//
// Work is posted as a message to a message-only window that the GUI thread
// creates the first time it uses this module (InitGuiThreadInvoker, or any
// dialog or box); it runs from the GUI thread's message loop, a modal loop or
// Qt's own loop, in posting order.

#include <functional>

// The calling thread is the thread of the Qt application object.
bool IsGuiThread();
// Creates the invoker window; on the GUI thread only (false elsewhere).
bool InitGuiThreadInvoker();
// Queues `work` for the GUI thread (from any thread, the GUI thread too);
// false when there is no GUI thread invoker.
bool PostToGuiThread(std::function<void()> work);
