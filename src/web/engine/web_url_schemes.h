#pragma once
// The program's own URL schemes in the browser: "zum" (in-page actions) and
// "qvs" (script links). The page host acts on them when a page navigates
// (its navigation check); any other request of one, such as an image or a
// script source, reaches the scheme's handler, which fails it quietly.
//
// The schemes are registered once, before the application object (the
// engine reads them at its start); each session's profile installs its own
// handler, so no session is ever served with another's settings.

class QWebEngineProfile;

// Before the QApplication is made; a second call does nothing.
void RegisterWebUrlSchemes();
// Installs the refusing handlers of both schemes on `profile` (owned by it).
void InstallWebUrlSchemeHandlers(QWebEngineProfile* profile);
