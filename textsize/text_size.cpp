/*
 * Builds fonts by point size and measures a character count as a run of zeros.
 */
#include "text_size.h"

#include <QFontMetricsF>
#include <QString>
#include <QtMath>

namespace textsize {

QFont point_font(int points, bool bold, bool italic)
{
    QFont font;
    font.setPointSize(points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

int chars_width(const QFont &font, int chars)
{
    // Rounds up: an advance of 72.3 gives 73.
    return qCeil(QFontMetricsF(font).horizontalAdvance(QString(chars, QLatin1Char('0'))));
}

} // namespace textsize
