// Icons and image lists: pictures kept as ARGB32 images behind handles that
// are never reused. The registry is shared by all threads under one mutex;
// only drawing needs the GUI thread.
#include "platform/ui/icons.h"

#include "platform/ui/resource_module.h"
#include "platform/ui/ui_internal.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPainter>

#include <mutex>
#include <unordered_map>

namespace {

struct ImageListRecord {
    QSize size;
    std::vector<QImage> images;
};

// Icons and lists draw their keys from the one counter, so a list's handle is not found among the
// icons or the other way round. The mutex guards both maps and the counter.
struct IconRegistry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, QImage> icons;
    std::unordered_map<std::uintptr_t, ImageListRecord> lists;
    std::uintptr_t next = 0x20000;  // steps by 4, like window handles
};

IconRegistry& icon_registry() {
    static IconRegistry r;
    return r;
}

constexpr int MAX_ICON_EXTENT = 256;

}  // namespace

// The handle is the map key cast to a pointer type and must not be dereferenced: the first is
// 0x20000, the next 0x20004. A null image takes no key.
HICON make_icon(const QImage& image) {
    if (image.isNull()) return nullptr;
    IconRegistry& r = icon_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const std::uintptr_t key = r.next;
    r.next += 4;
    r.icons[key] = image.convertToFormat(QImage::Format_ARGB32);
    return reinterpret_cast<HICON>(key);
}

// Returns a QImage by value, so the caller's picture stays valid after the lock is released, even
// if another thread destroys the icon meanwhile. An unknown handle gives a null image.
QImage icon_image(HICON icon) {
    IconRegistry& r = icon_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.icons.find(reinterpret_cast<std::uintptr_t>(icon));
    return it == r.icons.end() ? QImage() : it->second;
}

// Copies what is asked for under the lock; either output may be null. For an unknown list both are
// left untouched.
bool image_list_images(HIMAGELIST list, std::vector<QImage>* images, QSize* size) {
    IconRegistry& r = icon_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.lists.find(reinterpret_cast<std::uintptr_t>(list));
    if (it == r.lists.end()) return false;
    if (images) *images = it->second.images;
    if (size) *size = it->second.size;
    return true;
}

HICON CreateIconFromPixels(int width, int height, const std::uint32_t* pixels, std::size_t count) {
    // Checking the extents first keeps the product below small, at most 256 x 256 = 65536 pixels.
    if (!pixels || width < 1 || height < 1 || width > MAX_ICON_EXTENT || height > MAX_ICON_EXTENT) return nullptr;
    if (count < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return nullptr;
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        // Rows are filled through scanLine because QImage decides where a row starts in memory.
        // Pixel (x 1, y 2) of a 16 wide icon comes from index 2 * 16 + 1 = 33.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) line[x] = pixels[static_cast<std::size_t>(y) * width + x];
    }
    return make_icon(image);
}

// An unknown icon yields a null image, so the width and height are set to 0 and the loop adds
// nothing.
std::vector<std::uint32_t> GetIconPixels(HICON icon, int* width, int* height) {
    const QImage image = icon_image(icon);
    if (width) *width = image.width();
    if (height) *height = image.height();
    std::vector<std::uint32_t> out;
    out.reserve(static_cast<std::size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        out.insert(out.end(), line, line + image.width());
    }
    return out;
}

BOOL DestroyIcon(HICON icon) {
    IconRegistry& r = icon_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.icons.erase(reinterpret_cast<std::uintptr_t>(icon)) ? TRUE : FALSE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, void*, UINT) {
    if (!dc || !dc->painter) return FALSE;
    const QImage image = icon_image(icon);
    if (image.isNull()) return FALSE;
    // A size of 0 or below falls back to the picture's own, separately for width and height, so
    // giving just one of them can stretch the icon.
    const int w = width > 0 ? width : image.width();
    const int h = height > 0 ? height : image.height();
    dc->painter->drawImage(QRect(x, y, w, h), image);
    return TRUE;
}

// The colour flags and the two growth counts are ignored: images are stored in one format and the
// vector grows as needed.
HIMAGELIST ImageList_Create(int width, int height, UINT, int, int) {
    if (width < 1 || height < 1 || width > MAX_ICON_EXTENT || height > MAX_ICON_EXTENT) return nullptr;
    IconRegistry& r = icon_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const std::uintptr_t key = r.next;
    r.next += 4;
    r.lists[key].size = QSize(width, height);
    return reinterpret_cast<HIMAGELIST>(key);
}

int ImageList_AddIcon(HIMAGELIST list, HICON icon) {
    // Must come before the lock below: icon_image takes the same mutex, which is not recursive.
    // The list is looked up afterwards, so one destroyed in between gives -1.
    const QImage image = icon_image(icon);
    if (image.isNull()) return -1;
    IconRegistry& r = icon_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.lists.find(reinterpret_cast<std::uintptr_t>(list));
    if (it == r.lists.end()) return -1;
    const QSize size = it->second.size;
    it->second.images.push_back(image.size() == size
                                    ? image
                                    : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return static_cast<int>(it->second.images.size() - 1);
}

// An unknown list and an empty one both give 0.
int ImageList_GetImageCount(HIMAGELIST list) {
    std::vector<QImage> images;
    return image_list_images(list, &images, nullptr) ? static_cast<int>(images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* width, int* height) {
    QSize size;
    if (!image_list_images(list, nullptr, &size)) return FALSE;
    if (width) *width = size.width();
    if (height) *height = size.height();
    return TRUE;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    IconRegistry& r = icon_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.lists.erase(reinterpret_cast<std::uintptr_t>(list)) ? TRUE : FALSE;
}

bool SetProgramWindowIcon(HMODULE module, UINT id) {
    QIcon icon;
    for (const int size : {16, 32}) {
        const HICON picture = LoadResourceIcon(module, id, size);
        if (!picture) continue;
        const QImage image = icon_image(picture);
        if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
        // The temporary handle can go now, since the QIcon holds its own pixmap. Without this the
        // registry would keep up to two more pictures per call.
        DestroyIcon(picture);
    }
    // With neither size found, the application keeps the icon it had.
    if (icon.isNull()) return false;
    QApplication::setWindowIcon(icon);
    return true;
}
