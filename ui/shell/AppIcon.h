#pragma once

#include <QIcon>

// The program's icon for its windows: the desktop theme's "kelmora" icon, or, where the theme
// has none (not installed, started from the build tree), the PNGs embedded in the program,
// rendered from the same SVG in every size from 16 to 256 pixels.
QIcon applicationIcon();
// The embedded PNGs alone; null only when the program was built without them.
QIcon embeddedApplicationIcon();
