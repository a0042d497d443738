#pragma once
// Installs the desktop's clipboard (Qt's) as the clipboard that code below
// the user interface reads through platform/clipboard.h. GUI thread, after
// the Qt application exists.
void InstallQtClipboardReader();
