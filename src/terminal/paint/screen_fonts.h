#pragma once
// The screen font on Linux: a font description becomes a QFont. Faces the
// machine does not have ("Courier New", "Courier", or none at all) become
// Liberation Mono, whose cells match them; without it, the system's
// fixed-pitch face.

#include "terminal/screen_font_metrics.h"

#include <QFont>
#include <QString>

inline constexpr const char* SCREEN_FALLBACK_FACE = "Liberation Mono";

// The installed family to use for a face name.
QString ResolveScreenFace(const std::u16string& face);

// A QFont for the description: a negative height is the character height
// (pixel size), a positive one the cell height (ascent + descent), a width the
// average character width. Weight 700 is bold, 300 light.
QFont MakeScreenFont(const ScreenFontDescription& description);
