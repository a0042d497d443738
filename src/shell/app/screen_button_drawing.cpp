// The on-screen bitmap buttons' pictures.
#include "shell/app/screen_button_drawing.h"

#include "foundation/log.h"
#include "platform/dib_image.h"
#include "platform/files.h"
#include "platform/pe_resources.h"
#include "shell/app/app_globals.h"
#include "shell/app/app_messages.h"
#include "shell/app/kelvara_app.h"
#include "terminal/screen_buttons.h"
#include "terminal/terminal_screen.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>

namespace {

// A one-pixel-wide edge of two shades per side, as the desktop's raised and
// sunken button edges look.
void draw_edge(QPainter& painter, const QRect& r, bool sunken) {
    const QPalette palette = QApplication::palette();
    const QColor light = palette.color(QPalette::Light);
    const QColor midlight = palette.color(QPalette::Midlight);
    const QColor dark = palette.color(QPalette::Dark);
    const QColor shadow = palette.color(QPalette::Shadow);
    // A raised button is lit from the top left: light outside and midlight inside there, shadow
    // outside and dark inside at the bottom right. Sunken swaps the outer pair to dark and light,
    // the inner pair to shadow and midlight.
    const QColor outer_top = sunken ? dark : light;
    const QColor outer_bottom = sunken ? light : shadow;
    const QColor inner_top = sunken ? shadow : midlight;
    const QColor inner_bottom = sunken ? midlight : dark;
    // QRect::right() and bottom() name the last pixel inside: left 10 with width 20 gives 29, so
    // the lines stay within the item.
    const int l = r.left(), t = r.top(), x = r.right(), b = r.bottom();
    painter.setPen(outer_top);
    painter.drawLine(l, t, x, t);
    painter.drawLine(l, t, l, b);
    // Drawn second, so the corner pixels shared at top right and bottom left take the bottom
    // shade.
    painter.setPen(outer_bottom);
    painter.drawLine(l, b, x, b);
    painter.drawLine(x, t, x, b);
    // With two pixels or fewer either way, the inner lines would fall on the outer ones.
    if (r.width() > 2 && r.height() > 2) {
        painter.setPen(inner_top);
        painter.drawLine(l + 1, t + 1, x - 1, t + 1);
        painter.drawLine(l + 1, t + 1, l + 1, b - 1);
        painter.setPen(inner_bottom);
        painter.drawLine(l + 1, b - 1, x - 1, b - 1);
        painter.drawLine(x - 1, t + 1, x - 1, b - 1);
    }
}

}  // namespace

bool DrawButtonPicture(QPainter& painter, const QRect& item, bool pressed, int picture_width, int picture_height,
                       const std::string& resource_path, const std::u16string& name) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    // Bitmap resources are type 2.
    if (!FindPeResource(resource_path, u"#2", name, &bytes, &error)) {
        // A lookup that fails without giving a reason is not logged.
        if (!error.empty()) LogLine(2, SHELL_LOG_MASK, "RESOURCE.BIN refused: %s", error.c_str());
        return false;
    }
    DibImage picture;
    if (!DecodeDib(bytes.data(), bytes.size(), &picture, &error)) {
        LogLine(2, SHELL_LOG_MASK, "RESOURCE.BIN: a button picture was refused: %s", error.c_str());
        return false;
    }
    // QImage borrows these pixels without copying them, so `picture` must outlive `image`. Each
    // row is width * 4 bytes.
    const QImage image(reinterpret_cast<const uchar*>(picture.pixels.data()), picture.width, picture.height,
                       picture.width * 4, QImage::Format_ARGB32);
    // The first painting comes only after the lookup and the decoding have succeeded, which keeps
    // a failed call from leaving a half-drawn button.
    painter.fillRect(item, QApplication::palette().color(QPalette::Window));
    const int offset = pressed ? 2 : 1;
    // The whole image is scaled to picture_width by picture_height, whatever its own size. The
    // edge has to come last: its inner line lies one pixel in, over the first row and column of an
    // unpressed picture.
    painter.drawImage(QRect(item.left() + offset, item.top() + offset, picture_width, picture_height), image);
    draw_edge(painter, item, pressed);
    return true;
}

bool DrawScreenButton(QPainter& painter, const ScreenButtonDrawItem& item) {
    // A request for a focus change alone carries neither bit and ends here.
    if (!(item.action & (ODA_DRAWENTIRE | ODA_SELECT))) return false;
    CTerminalScreen* screen = g_pTerminalScreen;
    CScreenButton* button = screen ? screen->FindButton(item.button_id) : nullptr;
    if (!button || !button->m_bBitmap) return false;
    const std::string path = JoinPath(GlobalConfigFolder(), "RESOURCE.BIN");
    // The item holds edges but QRect takes a size: left 10 and right 74 give width 64. The
    // button's caption serves as the resource name.
    return DrawButtonPicture(painter, QRect(item.left, item.top, item.right - item.left, item.bottom - item.top),
                             (item.state & ODS_SELECTED) != 0, button->m_nBitmapWidth, button->m_nBitmapHeight, path,
                             button->m_Caption);
}
