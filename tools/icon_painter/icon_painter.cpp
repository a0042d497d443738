// Build-time painter of the resource module's pictures: writes
// icons/<id>_16.png and icons/<id>_32.png for every status-indicator icon id,
// bitmaps/120.png (the splash picture), the script editor's pictures
// (bitmaps/299.png to 301.png: the debugger's margin markers; 302.png and
// 303.png: strips of 16-pixel toolbar images), bitmaps/334.png (the images of
// the script groups tree), and the resource list that names them, into the
// output folder. With --program it paints the program's own
// pictures instead: icons/110_16.png and icons/110_32.png (the main window's
// icon) and bitmaps/217.png (the About sheet's picture). With --archive it
// paints the Archive program's icon 128 (icons/128_16.png, icons/128_32.png).
//
//   icon_painter <output folder>
//   icon_painter --program <output folder>
//   icon_painter --archive <output folder>
//
// The pictures are simple on purpose: bars for the network signal, a battery
// with its level, a letter or a short word for keyboard states, coloured keys,
// a padlock and a microphone. Only the ids are fixed; the pictures are ours.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Draws small pictures with QPainter into in-memory images and saves them as PNG files below a
// folder given on the command line. In the default mode, main goes through a table of icon
// descriptions, paints each at 16 and 32 pixels by its kind, adds the splash, the script editor's
// pictures and the tree images, and collects each saved name in a resource list that it writes
// last. The two option modes paint one mark at several sizes and write no list. Shapes are mostly
// given as fractions of the size, so one painter serves several sizes, and the first failed save
// ends the run with a non-zero exit code.
enum class Kind { signal, battery, letters, colour_key, padlock, microphone };

// One row of the icon table. Which of the later fields matter depends on kind: the painter for
// that kind reads those it needs and ignores the others.
struct IconSpec {
    int id;
    Kind kind;
    // For letters and colour keys, 1 adds a dark bar near the bottom and 0 leaves it out.
    int level;           // signal bars 0-4, battery 0 charging 1-4 level, microphone 1 listening
    // Only the signal and battery painters look at this; the other kinds have fixed colours or use
    // tint.
    bool colour;         // coloured or grey picture
    // Must not be null, since paint_letters measures it with strlen; kinds without text use "".
    const char* label;   // letters
    // Background of letters and colour keys, as 0xAARRGGBB. QColor built from a QRgb ignores the
    // alpha byte and is opaque.
    QRgb tint;
};

constexpr QRgb ORANGE = 0xFFFF8C00;
constexpr QRgb GREEN = 0xFF1E9E1E;
constexpr QRgb BLUE = 0xFF1E5AD2;
constexpr QRgb YELLOW = 0xFFE6C800;
constexpr QRgb GRAY = 0xFF8C8C8C;
constexpr QRgb INK = 0xFF202020;

// Built on the first call and then shared. The id becomes part of the file name, so it must be
// unique, or a later row would overwrite an earlier picture and list its name twice. Row order is
// also the order in the resource list.
const std::vector<IconSpec>& icon_table() {
    static const std::vector<IconSpec> table = {
        // Network signal: colour 247-243, grey 258-254, by level 0 (none) to 4.
        {247, Kind::signal, 0, true, "", 0}, {246, Kind::signal, 1, true, "", 0}, {245, Kind::signal, 2, true, "", 0},
        {244, Kind::signal, 3, true, "", 0}, {243, Kind::signal, 4, true, "", 0},
        {258, Kind::signal, 0, false, "", 0}, {257, Kind::signal, 1, false, "", 0}, {256, Kind::signal, 2, false, "", 0},
        {255, Kind::signal, 3, false, "", 0}, {254, Kind::signal, 4, false, "", 0},
        // Battery: colour 242-238, grey 253-249; state 0 charging, 1-4 level.
        {242, Kind::battery, 0, true, "", 0}, {241, Kind::battery, 1, true, "", 0}, {240, Kind::battery, 2, true, "", 0},
        {239, Kind::battery, 3, true, "", 0}, {238, Kind::battery, 4, true, "", 0},
        {253, Kind::battery, 0, false, "", 0}, {252, Kind::battery, 1, false, "", 0}, {251, Kind::battery, 2, false, "", 0},
        {250, Kind::battery, 3, false, "", 0}, {249, Kind::battery, 4, false, "", 0},
        // Keyboard mode.
        {288, Kind::letters, 0, true, "a", 0xFFFFFFFF}, {287, Kind::letters, 0, true, "A", 0xFFFFFFFF},
        {289, Kind::letters, 0, true, "1", 0xFFFFFFFF}, {290, Kind::letters, 0, true, "F", 0xFFFFFFFF},
        {326, Kind::letters, 0, true, "S", 0xFFFFFFFF},
        // Modifiers.
        {270, Kind::letters, 0, true, "Alt", 0xFFFFF0C8}, {271, Kind::letters, 0, true, "Ctl", 0xFFFFF0C8},
        {272, Kind::letters, 0, true, "Sh", 0xFFFFF0C8}, {273, Kind::letters, 0, true, "Cu", 0xFFFFF0C8},
        {274, Kind::letters, 0, true, "Cap", 0xFFFFF0C8}, {275, Kind::letters, 0, true, "Num", 0xFFFFF0C8},
        {276, Kind::letters, 0, true, "Fn", 0xFFFFF0C8}, {277, Kind::letters, 0, true, "ab", 0xFFFFF0C8},
        // Device colour keys (a filled key; a lock adds a bar below).
        {332, Kind::colour_key, 0, true, "", ORANGE}, {342, Kind::colour_key, 1, true, "", ORANGE},
        {333, Kind::colour_key, 0, true, "", GRAY}, {314, Kind::colour_key, 0, true, "", ORANGE},
        {315, Kind::colour_key, 1, true, "", ORANGE}, {316, Kind::colour_key, 0, true, "", GREEN},
        {317, Kind::colour_key, 1, true, "", GREEN}, {312, Kind::colour_key, 0, true, "", ORANGE},
        {313, Kind::colour_key, 0, true, "", BLUE}, {320, Kind::colour_key, 0, true, "", YELLOW},
        // Device function key.
        {331, Kind::letters, 0, true, "Fn", 0xFFC8E6FF}, {341, Kind::letters, 1, true, "FL", 0xFFC8E6FF},
        // Secure page.
        {280, Kind::padlock, 0, true, "", 0},
        // Speech recognition: 325 not listening, 324 listening.
        {325, Kind::microphone, 0, true, "", 0}, {324, Kind::microphone, 1, true, "", 0},
    };
    return table;
}

void paint_signal(QPainter& p, int size, const IconSpec& s) {
    const QColor on = s.colour ? QColor(0, 160, 0) : QColor(40, 40, 40);
    const QColor off = QColor(200, 200, 200);
    // Bars are a fifth of the width and start 1.25 bars apart. At size 16 a bar is 3.2, so they
    // start at x = 1, 5, 9 and 13, and the last ends at 15.7, just inside the image.
    const double bar = size / 5.0;
    for (int i = 0; i < 4; ++i) {
        // Heights rise by a quarter of the size: 3, 7, 11 and 15 at size 16. Each bar's top is
        // worked out from its height, so they share a base line at 15.5.
        const double h = size * (i + 1) / 4.0 - 1;
        p.fillRect(QRectF(i * bar * 1.25 + 1, size - h - 0.5, bar - 0.5, h), i < s.level ? on : off);
    }
    // With level 0 all four bars are already in the off colour; the cross sets "no signal" apart
    // from a merely weak one.
    if (s.level == 0) {
        p.setPen(QPen(s.colour ? QColor(210, 0, 0) : QColor(40, 40, 40), size / 8.0));
        p.drawLine(QPointF(size * 0.15, size * 0.15), QPointF(size * 0.85, size * 0.85));
        p.drawLine(QPointF(size * 0.85, size * 0.15), QPointF(size * 0.15, size * 0.85));
    }
}

void paint_battery(QPainter& p, int size, const IconSpec& s) {
    const QRectF body(size * 0.08, size * 0.25, size * 0.76, size * 0.5);
    p.setPen(QPen(QColor(30, 30, 30), std::max(1.0, size / 16.0)));
    p.setBrush(Qt::white);
    p.drawRect(body);
    // The terminal starts at 0.84, exactly where the body ends (0.08 + 0.76), so the two join
    // without a gap.
    p.fillRect(QRectF(size * 0.84, size * 0.38, size * 0.1, size * 0.24), QColor(30, 30, 30));
    // The grey set is tested first, so its level shows by width alone. In colour, level 1 is red,
    // 2 amber, and 3 and 4 green.
    const QColor fill = !s.colour ? QColor(60, 60, 60)
                        : s.level == 1 ? QColor(220, 30, 30)
                        : s.level == 2 ? QColor(230, 170, 0)
                                       : QColor(0, 160, 0);
    if (s.level > 0) {
        // The charge fills the body less one pixel on each side. At size 32 the body is 24.32
        // wide, so level 2 fills (24.32 - 2) * 2 / 4 = 11.16 pixels.
        const double w = (body.width() - 2) * s.level / 4.0;
        p.fillRect(QRectF(body.left() + 1, body.top() + 1, w, body.height() - 2), fill);
    } else {
        // Charging: a lightning bolt.
        QPainterPath bolt;
        // The bolt stays between 0.27 and 0.73 of the height, inside the body, which spans 0.25 to
        // 0.75.
        bolt.moveTo(size * 0.52, size * 0.27);
        bolt.lineTo(size * 0.32, size * 0.52);
        bolt.lineTo(size * 0.48, size * 0.52);
        bolt.lineTo(size * 0.40, size * 0.73);
        bolt.lineTo(size * 0.64, size * 0.45);
        bolt.lineTo(size * 0.48, size * 0.45);
        bolt.closeSubpath();
        p.fillPath(bolt, s.colour ? QColor(230, 170, 0) : QColor(60, 60, 60));
    }
}

void paint_letters(QPainter& p, int size, const IconSpec& s) {
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(s.tint));
    // The half-pixel inset puts the one-pixel outline on whole pixels; on whole coordinates,
    // antialiasing would smear it over two.
    p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 6.0, size / 6.0);
    // Drawn before the text, so the letters stay on top where they meet the bar.
    if (s.level == 1) p.fillRect(QRectF(2, size - size / 6.0 - 1, size - 4, size / 8.0), QColor(INK));
    QFont font("DejaVu Sans");
    font.setBold(true);
    const int len = static_cast<int>(std::strlen(s.label));
    // Longer labels get smaller type to fit the width. One, two and three letters give 12, 8 and 6
    // pixels at size 16, and 24, 16 and 12 at size 32; 6 is the lower limit.
    font.setPixelSize(std::max(6, len <= 1 ? size * 3 / 4 : len == 2 ? size / 2 : size * 2 / 5));
    p.setFont(font);
    p.setPen(QColor(INK));
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString::fromLatin1(s.label));
}

void paint_colour_key(QPainter& p, int size, const IconSpec& s) {
    p.setPen(QPen(QColor(40, 40, 40), std::max(1.0, size / 16.0)));
    p.setBrush(QColor(s.tint));
    // The key ends at 0.72 of the height, which leaves room for the lock bar from 0.8 to 0.92.
    p.drawRoundedRect(QRectF(size * 0.12, size * 0.12, size * 0.76, size * 0.6), size / 8.0, size / 8.0);
    if (s.level == 1) p.fillRect(QRectF(size * 0.12, size * 0.8, size * 0.76, size * 0.12), QColor(INK));
}

void paint_padlock(QPainter& p, int size, const IconSpec&) {
    p.setPen(QPen(QColor(90, 90, 90), std::max(1.5, size / 8.0)));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so this is
    // the upper half of the ellipse.
    p.drawArc(QRectF(size * 0.28, size * 0.08, size * 0.44, size * 0.5), 0, 180 * 16);
    // The arc ends at half the height of its box, 0.08 + 0.25 = 0.33. These two lines carry the
    // shackle down from there to the body's top at 0.45.
    p.drawLine(QPointF(size * 0.28, size * 0.33), QPointF(size * 0.28, size * 0.45));
    p.drawLine(QPointF(size * 0.72, size * 0.33), QPointF(size * 0.72, size * 0.45));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 160, 0));
    // Painted after the shackle, so the body covers the ends of its thick strokes.
    p.drawRoundedRect(QRectF(size * 0.15, size * 0.45, size * 0.7, size * 0.48), size / 10.0, size / 10.0);
}

void paint_microphone(QPainter& p, int size, const IconSpec& s) {
    const QColor c = s.level ? QColor(0, 150, 0) : QColor(120, 120, 120);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(size * 0.36, size * 0.08, size * 0.28, size * 0.5), size * 0.14, size * 0.14);
    p.setPen(QPen(c, std::max(1.0, size / 14.0)));
    p.setBrush(Qt::NoBrush);
    // Starts at nine o'clock and runs half a turn, giving the lower half: a cradle under the
    // capsule. Its lowest point, 0.25 + 0.45 = 0.7, is where the stem begins.
    p.drawArc(QRectF(size * 0.24, size * 0.25, size * 0.52, size * 0.45), 180 * 16, 180 * 16);
    p.drawLine(QPointF(size * 0.5, size * 0.7), QPointF(size * 0.5, size * 0.88));
    p.drawLine(QPointF(size * 0.32, size * 0.9), QPointF(size * 0.68, size * 0.9));
    // A red stroke across the picture marks the state that isn't listening, so it doesn't depend
    // on the grey alone.
    if (!s.level) {
        p.setPen(QPen(QColor(200, 0, 0), std::max(1.0, size / 10.0)));
        p.drawLine(QPointF(size * 0.15, size * 0.85), QPointF(size * 0.85, size * 0.15));
    }
}

QImage paint_icon(const IconSpec& s, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so it has to be cleared before painting; areas no
    // painter touches stay transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A new Kind needs a case here; without one its icons would be saved as empty pictures.
    switch (s.kind) {
    case Kind::signal: paint_signal(p, size, s); break;
    case Kind::battery: paint_battery(p, size, s); break;
    case Kind::letters: paint_letters(p, size, s); break;
    case Kind::colour_key: paint_colour_key(p, size, s); break;
    case Kind::padlock: paint_padlock(p, size, s); break;
    case Kind::microphone: paint_microphone(p, size, s); break;
    }
    return image;
}

// The splash picture shown while the program starts.
// The script groups tree's images, 16 x 16 each side by side: a closed
// folder (a group), an open folder (the selected group), a script page.
QImage paint_group_images() {
    // Three cells of 16 pixels. The position in the strip is the image's index: 0 closed folder, 1
    // open folder, 2 page.
    QImage image(48, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor folder(222, 178, 64), edge(150, 110, 30);
    for (int i = 0; i < 2; ++i) {
        // save and restore undo the shift of each round. Without them the shifts would add up, and
        // the translate by 32 after the loop would miss the third cell.
        p.save();
        p.translate(i * 16, 0);
        p.setPen(QPen(edge, 1));
        p.setBrush(folder);
        // The folder's tab. The body drawn next overlaps its lower edge, so the two read as one
        // shape.
        p.drawRect(QRectF(1.5, 3.5, 6, 2));
        if (i == 0) {
            p.drawRect(QRectF(1.5, 4.5, 13, 9));
        } else {
            // The back is one pixel narrower than the closed folder, so that the lighter, slanted
            // front can stick out on the right up to 15.5.
            p.drawRect(QRectF(1.5, 4.5, 12, 9));
            p.setBrush(folder.lighter(125));
            p.drawPolygon(QPolygonF({QPointF(3.5, 7.5), QPointF(15.5, 7.5), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
        }
        p.restore();
    }
    p.translate(32, 0);
    p.setPen(QPen(QColor(70, 80, 100), 1));
    p.setBrush(QColor(250, 250, 255));
    p.drawPolygon(QPolygonF({QPointF(3.5, 1.5), QPointF(10.5, 1.5), QPointF(13.5, 4.5), QPointF(13.5, 14.5),
                             QPointF(3.5, 14.5)}));
    p.setPen(QPen(QColor(40, 110, 200), 1));
    // Four lines of text at y = 6.5, 8.5, 10.5 and 12.5; the half pixel keeps them sharp.
    for (int y = 6; y <= 12; y += 2) p.drawLine(QPointF(5.5, y + 0.5), QPointF(11.5, y + 0.5));
    return image;
}

QImage paint_splash() {
    QImage image(320, 160, QImage::Format_ARGB32);
    image.fill(QColor(16, 40, 72));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 200, 120), 3));
    p.drawRect(QRectF(10, 10, 300, 140));
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(40);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(230, 240, 255));
    p.drawText(QRect(0, 20, 320, 80), Qt::AlignCenter, "Kelvara");
    font.setPixelSize(14);
    font.setBold(false);
    // The painter keeps its own copy of the font, so the new size and weight only take effect when
    // it is set again.
    p.setFont(font);
    p.setPen(QColor(0, 200, 120));
    p.drawText(QRect(0, 95, 320, 30), Qt::AlignCenter, "terminal emulation");
    return image;
}

// The program's mark: a terminal screen with a prompt, at any size.
QImage paint_program_mark(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline grows with the picture: 1 pixel at size 16, 2 at 32 and 4 at 64. The frame is
    // inset by half of it so the stroke isn't cut off at the border.
    const qreal edge = size / 16.0;
    p.setPen(QPen(QColor(0, 200, 120), edge));
    p.setBrush(QColor(16, 40, 72));
    p.drawRoundedRect(QRectF(edge / 2, edge / 2, size - edge, size - edge), size / 8.0, size / 8.0);
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(std::max(6, size / 2));
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(230, 240, 255));
    // At half the size in pixels, two characters would be too small to read at 16, so the
    // underscore is left out below 32.
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, size >= 32 ? ">_" : ">");
    return image;
}

// The result is used as the exit code of the process: 0 when all three pictures were written, 1 at
// the first failure.
int paint_program_pictures(const QString& out) {
    // mkpath also succeeds when the folder already exists, so repeated runs into the same output
    // are fine.
    if (!QDir().mkpath(out + "/icons") || !QDir().mkpath(out + "/bitmaps")) {
        std::fprintf(stderr, "icon_painter: cannot create the folders under %s\n", qPrintable(out));
        return 1;
    }
    const struct {
        QString name;
        int size;
    } pictures[] = {{"icons/110_16.png", 16}, {"icons/110_32.png", 32}, {"bitmaps/217.png", 64}};
    for (const auto& picture : pictures) {
        if (!paint_program_mark(picture.size).save(out + "/" + picture.name, "PNG")) {
            std::fprintf(stderr, "icon_painter: cannot write %s\n", qPrintable(picture.name));
            return 1;
        }
    }
    return 0;
}

// The Archive program's mark: a box of files with the program's colours.
QImage paint_archive_mark(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal edge = std::max(1.0, size / 16.0);
    p.setPen(QPen(QColor(0, 200, 120), edge));
    p.setBrush(QColor(16, 40, 72));
    p.drawRect(QRectF(size * 0.12, size * 0.38, size * 0.76, size * 0.52));
    p.setBrush(QColor(230, 240, 255));
    // The sheet is painted after the box and reaches down to 0.46, over the box's upper edge at
    // 0.38, so it appears to stand in front.
    p.drawRect(QRectF(size * 0.25, size * 0.1, size * 0.5, size * 0.36));
    p.setPen(QPen(QColor(16, 40, 72), edge));
    // Two lines of writing, at 0.21 and 0.32 of the height, both on the part of the sheet above
    // the box.
    for (int i = 1; i <= 2; ++i) p.drawLine(QPointF(size * 0.32, size * (0.1 + 0.11 * i)), QPointF(size * 0.68, size * (0.1 + 0.11 * i)));
    return image;
}

// Needs only the icons folder, since this mode writes no bitmaps. Returns the exit code of the
// process.
int paint_archive_pictures(const QString& out) {
    if (!QDir().mkpath(out + "/icons")) {
        std::fprintf(stderr, "icon_painter: cannot create %s/icons\n", qPrintable(out));
        return 1;
    }
    for (int size : {16, 32}) {
        const QString name = QString("icons/128_%1.png").arg(size);
        if (!paint_archive_mark(size).save(out + "/" + name, "PNG")) {
            std::fprintf(stderr, "icon_painter: cannot write %s\n", qPrintable(name));
            return 1;
        }
    }
    return 0;
}

// ---- The script editor's pictures.

// Debugger margin markers, 14 pixels square: a breakpoint (red disc), the
// current action (yellow arrow), and both at once.
constexpr int MARKER_SIZE = 14;
// The toolbar images use these two colours as well, so the breakpoint and arrow buttons match the
// markers in the margin.
constexpr QRgb MARKER_RED = 0xFFC81E1E;
constexpr QRgb MARKER_YELLOW = 0xFFF0D000;

// Fills r with an arrow pointing right. The shaft is 36% of the height and the head starts at 55%
// of the width: in a 14 x 10 box, 3.6 thick with the head from 7.7 on. Pen and brush are left
// changed, so callers that go on drawing must set their own.
void paint_arrow(QPainter& p, QRectF r, QColor fill) {
    QPainterPath path;
    const qreal mid = r.center().y();
    path.moveTo(r.left(), mid - r.height() * 0.18);
    path.lineTo(r.left() + r.width() * 0.55, mid - r.height() * 0.18);
    path.lineTo(r.left() + r.width() * 0.55, r.top());
    path.lineTo(r.right(), mid);
    path.lineTo(r.left() + r.width() * 0.55, r.bottom());
    path.lineTo(r.left() + r.width() * 0.55, mid + r.height() * 0.18);
    path.lineTo(r.left(), mid + r.height() * 0.18);
    path.closeSubpath();
    p.setPen(QPen(QColor(INK), 1));
    p.setBrush(fill);
    p.drawPath(path);
}

QImage paint_marker(bool breakpoint, bool current) {
    QImage image(MARKER_SIZE, MARKER_SIZE, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The disc comes first so that the arrow lies over it when both apply; its red rim stays
    // visible above and below the arrow.
    if (breakpoint) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(MARKER_RED));
        p.drawEllipse(QRectF(1, 1, MARKER_SIZE - 2, MARKER_SIZE - 2));
    }
    // The box runs from 2 to 13 across and 3 to 11 down, which leaves a pixel free on the right
    // for the outline.
    if (current) paint_arrow(p, QRectF(2, 3, MARKER_SIZE - 3, MARKER_SIZE - 6), QColor(MARKER_YELLOW));
    return image;
}

// One 16-pixel toolbar image, by what it shows.
enum class Tool { insert, edit, up, down, variables, activations, profiles, build, format, go, pause, breakpoint,
                  next, set_next, to_cursor, step_into, step_over, step_out, stop, blank };

// Draws one image into the cell r. Only the cell's corner is used as the origin, and most offsets
// are plain pixels, so the cell has to be 16 x 16. Pen and brush are reset at the start, because
// the painter is shared along the strip and still holds what the previous tool set.
void paint_tool(QPainter& p, QRectF r, Tool t) {
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(INK);
    p.setPen(QPen(ink, 1.5));
    p.setBrush(Qt::NoBrush);
    const qreal l = r.left(), top = r.top();
    // Takes coordinates relative to the cell and draws with whatever pen is set at the time of the
    // call.
    auto line = [&](qreal x1, qreal y1, qreal x2, qreal y2) { p.drawLine(QPointF(l + x1, top + y1), QPointF(l + x2, top + y2)); };
    // Four rows standing for script text, the background on which insert puts a plus and edit a
    // pencil stroke.
    auto lines = [&] { for (int y : {3, 6, 9, 12}) line(2, y, 13, y); };
    switch (t) {
    case Tool::insert:
        lines();
        p.setPen(QPen(QColor(GREEN), 2.5));
        line(11, 8, 11, 15); line(7.5, 11.5, 14.5, 11.5);
        break;
    case Tool::edit:
        lines();
        p.setPen(QPen(QColor(BLUE), 3));
        line(6, 14, 14, 6);
        break;
    case Tool::up:
    case Tool::down: {
        const bool up = t == Tool::up;
        p.setBrush(QColor(BLUE));
        p.setPen(Qt::NoPen);
        QPolygonF arrow;
        // Both arrows share the base at y = 8; only the tip moves, to 2 for up and 14 for down.
        // The shaft below fills the opposite half, from 8 to 13 or from 3 to 8.
        arrow << QPointF(l + 8, top + (up ? 2 : 14)) << QPointF(l + 14, top + 8) << QPointF(l + 2, top + 8);
        p.drawPolygon(arrow);
        p.drawRect(QRectF(l + 6, top + (up ? 8 : 3), 4, 5));
        break;
    }
    case Tool::variables:
        // This size is in points, unlike the pixel sizes used for the other texts, so its height
        // in pixels depends on the image's resolution.
        p.setFont(QFont("DejaVu Sans", 8, QFont::Bold));
        p.drawText(r, Qt::AlignCenter, "x=");
        break;
    case Tool::activations: {
        p.setBrush(QColor(YELLOW));
        QPolygonF bolt;
        bolt << QPointF(l + 9, top + 1) << QPointF(l + 3, top + 9) << QPointF(l + 8, top + 9) << QPointF(l + 6, top + 15)
             << QPointF(l + 13, top + 6) << QPointF(l + 8, top + 6);
        p.drawPolygon(bolt);
        break;
    }
    case Tool::profiles:
        p.drawRect(QRectF(l + 2, top + 2, 12, 9));
        line(8, 11, 8, 14); line(4, 14.5, 12, 14.5);
        break;
    case Tool::build:
        p.setPen(QPen(QColor(ORANGE), 3));
        line(3, 13, 10, 6);
        p.setPen(QPen(ink, 3));
        line(8, 3, 13, 8);
        break;
    case Tool::format:
        // The two middle rows start three pixels further in, which shows them as indented.
        line(2, 3, 13, 3); line(5, 6, 14, 6); line(5, 9, 14, 9); line(2, 12, 13, 12);
        break;
    case Tool::go: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(GREEN));
        QPolygonF play;
        play << QPointF(l + 4, top + 2) << QPointF(l + 14, top + 8) << QPointF(l + 4, top + 14);
        p.drawPolygon(play);
        break;
    }
    case Tool::pause:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(BLUE));
        p.drawRect(QRectF(l + 3, top + 2, 4, 12));
        p.drawRect(QRectF(l + 9, top + 2, 4, 12));
        break;
    case Tool::breakpoint:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(MARKER_RED));
        p.drawEllipse(QRectF(l + 2, top + 2, 12, 12));
        break;
    case Tool::next:
        paint_arrow(p, QRectF(l + 1, top + 3, 14, 10), QColor(MARKER_YELLOW));
        break;
    case Tool::set_next:
        paint_arrow(p, QRectF(l + 1, top + 1, 11, 8), QColor(MARKER_YELLOW));
        // paint_arrow has left a one-pixel pen behind, so the line for the chosen position needs
        // its own again.
        p.setPen(QPen(ink, 1.5));
        line(2, 13, 14, 13);
        break;
    case Tool::to_cursor:
        paint_arrow(p, QRectF(l + 1, top + 4, 10, 8), QColor(MARKER_YELLOW));
        p.setPen(QPen(ink, 1.5));
        line(13, 2, 13, 14); line(11, 2, 15, 2); line(11, 14, 15, 14);
        break;
    // The three steps share the arrow head and the bar at the bottom and differ only in the path.
    // Step over, for instance, curves from (2, 11) up and down to (13, 9), inside the head whose
    // tip is at (13, 12).
    case Tool::step_into:
    case Tool::step_out:
    case Tool::step_over: {
        p.setPen(QPen(QColor(BLUE), 1.8));
        QPainterPath path;
        path.moveTo(l + 2, top + 11);
        if (t == Tool::step_over) path.cubicTo(l + 2, top + 1, l + 13, top + 1, l + 13, top + 9);
        else path.lineTo(l + 12, top + (t == Tool::step_into ? 11 : 3));
        p.drawPath(path);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(BLUE));
        QPolygonF head;
        head << QPointF(l + 10, top + 8) << QPointF(l + 16, top + 8) << QPointF(l + 13, top + 12);
        p.drawPolygon(head);
        p.setBrush(ink);
        p.drawRect(QRectF(l + 2, top + 13, 12, 2));
        break;
    }
    case Tool::stop:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(MARKER_RED));
        p.drawRect(QRectF(l + 3, top + 3, 10, 10));
        break;
    // Leaves the cell transparent but still takes up its place, so the strip keeps its full width.
    case Tool::blank:
        break;
    }
}

// Each tool gets one cell, so nine tools make an image 144 pixels wide and eleven make 176. The
// place in the vector is the image's index in the strip: inserting a tool moves all later ones.
QImage paint_strip(const std::vector<Tool>& tools) {
    QImage image(16 * static_cast<int>(tools.size()), 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    for (std::size_t i = 0; i < tools.size(); ++i) paint_tool(p, QRectF(16.0 * static_cast<double>(i), 0, 16, 16), tools[i]);
    return image;
}

// Bitmaps 299-303 into out/bitmaps, each named in the resource list.
bool paint_script_editor_pictures(const QString& out, QString& qrc) {
    // All five images are painted while this array is built, before the first is saved.
    const struct {
        int id;
        QImage image;
    } pictures[] = {
        {299, paint_marker(true, true)},
        {300, paint_marker(true, false)},
        {301, paint_marker(false, true)},
        // Editing: Insert Action, Edit Action, Move Line Up, Move Line Down,
        // Variables, Activations, Host Profiles, Build, Format Script.
        {302, paint_strip({Tool::insert, Tool::edit, Tool::up, Tool::down, Tool::variables, Tool::activations,
                           Tool::profiles, Tool::build, Tool::format})},
        // Debugging: Go, Break, Toggle Breakpoint, Show Next Action, Set Next
        // Action, Run To Cursor, step into, Step Over, step out, Stop, spare.
        {303, paint_strip({Tool::go, Tool::pause, Tool::breakpoint, Tool::next, Tool::set_next, Tool::to_cursor,
                           Tool::step_into, Tool::step_over, Tool::step_out, Tool::stop, Tool::blank})},
    };
    for (const auto& picture : pictures) {
        const QString name = QString("bitmaps/%1.png").arg(picture.id);
        if (!picture.image.save(out + "/" + name, "PNG")) {
            std::fprintf(stderr, "icon_painter: cannot write %s\n", qPrintable(name));
            return false;
        }
        // A name is added only after its file was saved, so the list never gets an entry whose
        // picture failed to write.
        qrc += QString("    <file>%1</file>\n").arg(name);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any text is painted, as Qt's fonts need the application object. It also
    // takes Qt's own options out of argc and argv, so the checks below see only what is left.
    QGuiApplication app(argc, argv);
    if (argc == 3 && std::string_view(argv[1]) == "--program") return paint_program_pictures(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::string_view(argv[1]) == "--archive") return paint_archive_pictures(QString::fromLocal8Bit(argv[2]));
    // Wrong usage ends with 2, which callers can tell from the 1 given when a folder or file can't
    // be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: icon_painter [--program | --archive] <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(out + "/icons") || !QDir().mkpath(out + "/bitmaps")) {
        std::fprintf(stderr, "icon_painter: cannot create %s/icons\n", argv[1]);
        return 1;
    }
    // The file names added below are relative to the output folder, which works because the list
    // itself is saved there and resource paths are resolved from its location.
    QString qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n";
    for (const IconSpec& s : icon_table()) {
        for (int size : {16, 32}) {
            // Icon 247, for example, becomes icons/247_16.png and icons/247_32.png, each with its
            // own entry in the list.
            const QString name = QString("icons/%1_%2.png").arg(s.id).arg(size);
            if (!paint_icon(s, size).save(out + "/" + name, "PNG")) {
                std::fprintf(stderr, "icon_painter: cannot write %s\n", qPrintable(name));
                return 1;
            }
            qrc += QString("    <file>%1</file>\n").arg(name);
        }
    }
    if (!paint_splash().save(out + "/bitmaps/120.png", "PNG")) {
        std::fprintf(stderr, "icon_painter: cannot write bitmaps/120.png\n");
        return 1;
    }
    qrc += "    <file>bitmaps/120.png</file>\n";
    // The function has already printed which picture failed, so no second message is needed here.
    if (!paint_script_editor_pictures(out, qrc)) return 1;
    if (!paint_group_images().save(out + "/bitmaps/334.png", "PNG")) {
        std::fprintf(stderr, "icon_painter: cannot write bitmaps/334.png\n");
        return 1;
    }
    qrc += "    <file>bitmaps/334.png</file>\n";
    qrc += "  </qresource>\n</RCC>\n";
    // Written after all pictures, so a run that fails earlier doesn't replace the list. Truncate
    // drops the content of a longer list from a previous run.
    QFile file(out + "/icons.qrc");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(qrc.toUtf8()) < 0) {
        std::fprintf(stderr, "icon_painter: cannot write icons.qrc\n");
        return 1;
    }
    return 0;
}
