#pragma once

// The windows' text sizes: fonts given by their point size, and widths counted in characters.

#include <QFont>

namespace textsize {

// The default family at that size: the families the windows were drawn with exist nowhere, so each would fall
// back to the platform's face anyway.
QFont point_font(int points, bool bold, bool italic = false);

// Width of chars characters in pixels, each counted as the width of "0".
int chars_width(const QFont &font, int chars);

} // namespace textsize
