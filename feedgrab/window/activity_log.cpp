#include "activity_log.h"

#include "timeofday/time_of_day.h"

#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace feedgrab {

QString get_current_time()
{
    return timeofday::now();
}

QString log_line(const QString &time, const QString &message)
{
    return time + QLatin1Char(' ') + message + QLatin1Char('\n');
}

ActivityLog::ActivityLog(QTextDocument *document) : m_document(document) {}

void ActivityLog::append(const QString &line)
{
    tag = tag == QLatin1String("even") ? QStringLiteral("odd") : QStringLiteral("even");
    const QColor &colour = tag == QLatin1String("even") ? EVEN_BACKGROUND : ODD_BACKGROUND;
    // The block's colour makes a band across the whole line, the characters' colour lies behind the text.
    QTextCharFormat characters;
    characters.setBackground(colour);
    QTextBlockFormat band;
    band.setBackground(colour);

    // The trim is an edit of its own: one edit spanning the first line and the end would lay
    // out every line again.
    QTextCursor cursor(m_document);
    if (LOG_LINE_NUM < LOG_LINE_LIMIT) {
        ++LOG_LINE_NUM;
    } else {
        cursor.movePosition(QTextCursor::Start);
        const QTextBlock second = m_document->begin().next();
        if (second.isValid())
            cursor.setPosition(second.position(), QTextCursor::KeepAnchor);
        else
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    const int first = cursor.blockNumber();
    cursor.setBlockFormat(band);
    // Each line of the message opens a block with the band's format.
    cursor.insertText(line, characters);
    // A line keeps its shaped text, so that each repaint draws it without shaping it again.
    for (QTextBlock block = m_document->findBlockByNumber(first); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    // The empty block after the last line end stays black until a line is written into it.
    cursor.setBlockFormat(QTextBlockFormat());
    cursor.endEditBlock();
}

void ActivityLog::as_one_edit(const std::function<void()> &changes)
{
    QTextCursor cursor(m_document);
    cursor.beginEditBlock();
    changes();
    cursor.endEditBlock();
}

} // namespace feedgrab
