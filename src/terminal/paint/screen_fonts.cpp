/*
 * Turns a screen font description into a QFont. MakeScreenFont first has ResolveScreenFace pick an
 * installed family, then sets style and pixel size, and stretches the width last, because the
 * stretch is worked out from the natural width at the final size.
 */
#include "terminal/paint/screen_fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStringList>

#include <algorithm>

namespace {

bool family_installed(const QString& family) {
    if (family.isEmpty()) return false;
    const QStringList families = QFontDatabase::families();
    return std::any_of(families.begin(), families.end(),
                       [&](const QString& f) { return f.compare(family, Qt::CaseInsensitive) == 0; });
}

// Zero and values between 301 and 699 give Normal, so 600 is not drawn bold.
QFont::Weight weight_of(int weight) {
    if (weight >= 700) return QFont::Bold;
    if (weight > 0 && weight <= 300) return QFont::Light;
    return QFont::Normal;
}

}  // namespace

QString ResolveScreenFace(const std::u16string& face) {
    QString wanted = QString::fromUtf16(face.data(), static_cast<qsizetype>(face.size()));
    if (family_installed(wanted)) return wanted;
    if (family_installed(QString::fromLatin1(SCREEN_FALLBACK_FACE))) return QString::fromLatin1(SCREEN_FALLBACK_FACE);
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

QFont MakeScreenFont(const ScreenFontDescription& description) {
    QFont font(ResolveScreenFace(description.face));
    font.setStyleHint(description.variable_pitch ? QFont::AnyStyle : QFont::TypeWriter);
    font.setFixedPitch(!description.variable_pitch);
    font.setWeight(weight_of(description.weight));
    font.setItalic(description.italic);
    font.setKerning(false);
    font.setHintingPreference(QFont::PreferFullHinting);
    if (description.quality == 3 /* non-antialiased */) font.setStyleStrategy(QFont::NoAntialias);
    if (description.height < 0) {
        font.setPixelSize(std::max(1, -description.height));
    } else if (description.height > 0) {
        // The cell height given: the largest pixel size whose line fits it.
        int size = description.height;
        // Starts at the full cell height and steps down: for 20, a font whose line measures 23
        // shrinks until its line is 20 or less, stopping at size 1.
        font.setPixelSize(size);
        while (size > 1 && QFontMetrics(font).height() > description.height) {
            font.setPixelSize(--size);
        }
    } else {
        font.setPixelSize(16);
    }
    if (description.width > 0) {
        int natural = QFontMetrics(font).averageCharWidth();
        // Stretch is a percentage: a wanted width of 10 over a natural 8 gives 125. The clamp
        // keeps it in the range QFont accepts.
        if (natural > 0) font.setStretch(std::clamp(description.width * 100 / natural, 1, 4000));
    }
    return font;
}
