// The configuration utilities' shared window and save steps; see
// utility_window.h.
#include "platform/ui/utility_window.h"

#include "platform/files.h"

#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstring>

// Sizes and centres a window inside the screen's available area, and saves a file into a folder
// made on demand. The minimum size hint wins over a wanted size that is smaller, but is itself
// capped by the area. With a small hint and a 1024 by 768 area, a wanted 1200 by 700 becomes 1008
// by 700, placed 0 across and 10 down.
void Fit_window_to_screen(QWidget* window, QSize wanted) {
    const QScreen* screen = window->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // Room for a window manager's frame and title bar around the window.
    constexpr int FRAME_WIDTH = 16, FRAME_HEIGHT = 48;
    const QSize size = wanted.boundedTo(QSize(area.width() - FRAME_WIDTH, area.height() - FRAME_HEIGHT))
                           .expandedTo(window->minimumSizeHint().boundedTo(area.size()));
    window->resize(size);
    window->move(area.left() + std::max(0, (area.width() - size.width() - FRAME_WIDTH) / 2),
                 area.top() + std::max(0, (area.height() - size.height() - FRAME_HEIGHT) / 2));
}

bool Write_private_file(const std::string& path, const std::string& bytes, std::string* reason) {
    const std::string folder = PathFolder(path);
    // A path without a folder part skips this step. A folder that already exists keeps its
    // permissions, since MakeFolderPrivate runs just for one made here.
    if (!folder.empty() && !DirectoryExists(folder)) {
        if (!CreateOneDirectory(folder)) {
            *reason = "the folder \"" + folder + "\" cannot be made: " + std::strerror(LastFileError());
            return false;
        }
        MakeFolderPrivate(folder);
    }
    if (!WriteFileAtomic(path, bytes, 0600)) {
        *reason = std::strerror(LastFileError());
        return false;
    }
    return true;
}
