#pragma once
// Checks on the pictures the key script's "picture" step leaves (PNG files
// read back with Qt): what a test looks for in the program's window.
#include <QColor>
#include <QImage>
#include <QRect>

namespace picture_checks {

// Light grey pixels of equal red, green and blue (a push button's face) in
// an area of a picture. The screens and pages the tests draw there have no
// such grey: cells are coloured on black, pages white with coloured text.
inline int button_face_pixels(const QImage& image, const QRect& area) {
    int found = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() == c.green() && c.green() == c.blue() && c.red() >= 200 && c.red() < 255) ++found;
        }
    }
    return found;
}

}  // namespace picture_checks
