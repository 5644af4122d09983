#pragma once

// The activity log: time-stamped lines on a text document, each a band across the whole width,
// alternating "even" (white) and "odd" (green), keeping the 21 most recent lines.

#include <QColor>
#include <QString>

#include <functional>

class QTextDocument;

namespace feedgrab {

// Lines appended before the log starts dropping its first line for each new one.
inline constexpr int LOG_LINE_LIMIT = 21;
inline const QColor EVEN_BACKGROUND{0xFF, 0xFF, 0xFF};
inline const QColor ODD_BACKGROUND{0x0F, 0xFF, 0x00};

// Local time of day as "HH:MM:SS", 24-hour.
QString get_current_time();

// "HH:MM:SS message\n".
QString log_line(const QString &time, const QString &message);

class ActivityLog {
public:
    explicit ActivityLog(QTextDocument *document);

    // Appends one finished line (from log_line) at the end of the document, whatever
    // the view shows; from the 22nd line on, the document's first line goes first.
    void append(const QString &line);
    // Runs changes (appends among them) as one edit of the document: one layout for all.
    void as_one_edit(const std::function<void()> &changes);

    QString tag = QStringLiteral("odd"); // of the last line written
    int LOG_LINE_NUM = 0;                // stops growing at LOG_LINE_LIMIT

private:
    QTextDocument *m_document;
};

} // namespace feedgrab
