/*
 * Appends lines to a text document in two alternating backgrounds and bounds how many it holds.
 * Until LOG_LINE_LIMIT is reached a counter grows; from then on the first line is removed before
 * the new one goes in, and the counter stays put. Both changes share one edit block.
 */
#include "activity_log.h"

#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>

namespace feedgrab {

QString get_current_time()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

QString log_line(const QString &time, const QString &message)
{
    return time + QLatin1Char(' ') + message + QLatin1Char('\n');
}

ActivityLog::ActivityLog(QTextDocument *document) : m_document(document) {}

void ActivityLog::append(const QString &line)
{
    QTextCharFormat even;
    even.setBackground(EVEN_BACKGROUND);
    QTextCharFormat odd;
    odd.setBackground(ODD_BACKGROUND);
    tag = tag == QLatin1String("even") ? QStringLiteral("odd") : QStringLiteral("even");

    QTextCursor cursor(m_document);
    cursor.beginEditBlock();
    if (LOG_LINE_NUM < LOG_LINE_LIMIT) {
        ++LOG_LINE_NUM;
    } else {
        cursor.movePosition(QTextCursor::Start);
        const QTextBlock second = m_document->begin().next();
        // Selecting up to the second block's start takes the first line together with its line
        // break.
        if (second.isValid())
            cursor.setPosition(second.position(), QTextCursor::KeepAnchor);
        else
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line, tag == QLatin1String("even") ? even : odd);
    cursor.endEditBlock();
}

} // namespace feedgrab
