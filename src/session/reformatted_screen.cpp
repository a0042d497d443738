#include "session/reformatted_screen.h"

// Out of line, so that the interface's type information lives here and not in
// every library that holds one.
CReformattedScreen::~CReformattedScreen() = default;
