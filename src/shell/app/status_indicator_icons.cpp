/*
 * Loads indicator pictures from the program's resources and shows them as tray icons, one per
 * indicator id. Notify_indicator_icon takes its picture from Indicator_icon_image, which remembers
 * results by resource id and size. Both maps are shared without a lock, and the tray icons are Qt
 * objects, so calls belong on the user-interface thread. Release_indicator_icons empties both maps
 * and must run while the QApplication still exists.
 */
#include "shell/app/status_indicator_icons.h"

#include "platform/ui/icons.h"
#include "platform/ui/resource_module.h"

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QSystemTrayIcon>

#include <map>
#include <memory>
#include <utility>

namespace {

std::map<std::pair<UINT, int>, QImage>& picture_cache() {
    static std::map<std::pair<UINT, int>, QImage> cache;
    return cache;
}

// The map owns the icons: erasing an entry destroys its QSystemTrayIcon, which takes it out of the
// tray.
std::map<DWORD, std::unique_ptr<QSystemTrayIcon>>& tray_icons() {
    static std::map<DWORD, std::unique_ptr<QSystemTrayIcon>> icons;
    return icons;
}

}  // namespace

QImage Indicator_icon_image(UINT id, int size) {
    auto& cache = picture_cache();
    const auto key = std::make_pair(id, size);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    QImage image;
    if (HICON icon = LoadResourceIcon(GetResourceModule(), id, size)) {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels = GetIconPixels(icon, &width, &height);
        // The count must match before QImage reads the memory: 16 by 16 needs 256 pixels.
        if (width > 0 && height > 0 && pixels.size() == static_cast<std::size_t>(width) * height) {
            // The deep copy is needed because `pixels` is freed at the end of this block.
            image = QImage(reinterpret_cast<const uchar*>(pixels.data()), width, height, width * 4,
                           QImage::Format_ARGB32)
                        .copy();
        }
        DestroyIcon(icon);
    }
    // A failed load is stored too, as a null image, so it is not tried again until the release.
    cache.emplace(key, image);
    return image;
}

bool Indicator_notification_area_available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool Notify_indicator_icon(NotifyIconAction action, DWORD indicator_id, UINT icon, const char16_t* tooltip) {
    auto& icons = tray_icons();
    // Handled before the availability check, so an icon can be dropped even when the tray has
    // gone.
    if (action == NotifyIconAction::remove) return icons.erase(indicator_id) > 0;
    if (!Indicator_notification_area_available()) return false;
    const QImage image = Indicator_icon_image(icon, 16);
    if (image.isNull()) return false;
    auto found = icons.find(indicator_id);
    if (action == NotifyIconAction::modify && found == icons.end()) return false;
    // Reached by an add for a new id; an add for a known id updates the existing icon instead of
    // making a second.
    if (found == icons.end()) found = icons.emplace(indicator_id, std::make_unique<QSystemTrayIcon>()).first;
    found->second->setIcon(QIcon(QPixmap::fromImage(image)));
    found->second->setToolTip(tooltip ? QString::fromUtf16(tooltip) : QString());
    found->second->show();
    return true;
}

void Release_indicator_icons() {
    tray_icons().clear();
    picture_cache().clear();
}
