// The letter icons of the host-profile list: the colour comes from the first
// character's code, the letter is painted centred in a thin sans-serif face.
#include "foundation/ui/host_profile_selection.h"

#include "platform/ui/icons.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// Background by character code modulo 10.
constexpr Rgb ICON_COLOURS[10] = {
    {102, 102, 102}, {181, 0, 0},   {0, 92, 148}, {255, 102, 0}, {0, 145, 0},
    {186, 0, 255},   {128, 77, 0},  {45, 45, 45}, {0, 132, 200}, {92, 53, 102},
};

}  // namespace

ProfileIconStyle GetProfileIconStyle(std::u16string_view alias) {
    ProfileIconStyle style;
    char32_t code = alias.empty() ? 0 : alias[0];
    if (alias.size() > 1 && alias[0] >= 0xD800 && alias[0] <= 0xDBFF && alias[1] >= 0xDC00 && alias[1] <= 0xDFFF)
        code = 0x10000 + ((static_cast<char32_t>(alias[0]) - 0xD800) << 10) + (alias[1] - 0xDC00);
    style.has_letter = !alias.empty();
    style.letter = code;
    const Rgb& c = ICON_COLOURS[code % 10];
    style.red = c.r;
    style.green = c.g;
    style.blue = c.b;
    // A light background gets a black letter.
    style.white_letter = c.b / 4 + c.g / 2 + c.r / 4 <= 128;
    return style;
}

HICON CreateProfileIcon(std::u16string_view alias, int size) {
    if (size < 1 || size > 256) return nullptr;
    const ProfileIconStyle style = GetProfileIconStyle(alias);
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(QColor(style.red, style.green, style.blue));
    if (style.has_letter) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font("Sans Serif");
        font.setStyleHint(QFont::SansSerif);
        font.setPixelSize(std::max(1, size * 3 / 4));
        // The weight is the icon's width in pixels, on the 1-1000 weight scale.
        font.setWeight(static_cast<QFont::Weight>(std::clamp(size, 1, 1000)));
        painter.setFont(font);
        painter.setPen(style.white_letter ? Qt::white : Qt::black);
        const char32_t letter = style.letter;
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter | Qt::TextSingleLine, QString::fromUcs4(&letter, 1));
    }
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size);
    for (int y = 0; y < size; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::copy(line, line + size, pixels.begin() + static_cast<std::ptrdiff_t>(y) * size);
    }
    return CreateIconFromPixels(size, size, pixels.data(), pixels.size());
}
