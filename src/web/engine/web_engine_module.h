#pragma once
// The entry table of the web-engine module: the browser host and everything
// that needs the page engine live in a module of their own, which the
// program loads when its first web session starts, so that a program that
// never shows a page neither maps nor relocates the engine's libraries.
//
// The module uses the program's own libraries (the program exports their
// symbols), so it shares one copy of every global with the program. GUI
// thread only.

#include "web/engine/browser_ie.h"

// Bumped whenever the table changes shape; the program refuses a module of
// another version.
constexpr int WEB_ENGINE_MODULE_VERSION = 1;

struct WebEngineModuleEntries {
    int version = WEB_ENGINE_MODULE_VERSION;
    // Before any other entry: registers the program's URL schemes (the engine
    // reads them when its first profile is made).
    void (*prepare)();
    void (*start_engine)();
    CBrowser* (*create_browser)(int session, bool enhanced_engine, const BrowserHostWindows& windows);
    void (*purge_profiles)(bool cache, bool cookies);
};

// Milliseconds since `prepare` ran; -1 before (a test that makes browsers
// without the module).
long long Milliseconds_since_web_engine_prepared();

// The symbol the program looks up in the module.
#define WEB_ENGINE_MODULE_ENTRY "Kelvara_web_engine_module"
extern "C" const WebEngineModuleEntries* Kelvara_web_engine_module();
