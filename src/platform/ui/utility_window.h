#pragma once
// What the configuration utilities' main windows share: opening within the
// screen, and saving a file of secrets into a folder only the user can read.
// GUI thread only (the fitting); the save is plain file work.

#include <QSize>

#include <string>

class QWidget;

// The window at `wanted` size, or less where the screen's work area is
// smaller, centred in that area: it never opens past the screen's edges.
void Fit_window_to_screen(QWidget* window, QSize wanted);

// Writes the file atomically with mode 0600, making its folder when that is
// missing (a program run from its build folder has no Config folder yet) and
// making a new folder the user's alone (the files hold enciphered
// passwords). False with the system's reason when it cannot.
bool Write_private_file(const std::string& path, const std::string& bytes, std::string* reason);
