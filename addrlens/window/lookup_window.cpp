#include "lookup_window.h"

#include "addrlens/geolocation_reply.h"
#include "textsize/text_size.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QtMath>

namespace addrlens {

namespace {

const QColor WINDOW_BACKGROUND(0x2E, 0x86, 0xC1);
const QColor RESULTS_BACKGROUND(0x34, 0x98, 0xDB);
const QColor WHITE(0xFF, 0xFF, 0xFF);
const QColor GREEN(0x00, 0x80, 0x00);
const QColor LIGHT_GREEN(0x90, 0xEE, 0x90);

// These sizes count characters and text lines, not pixels; initUi converts them with the metrics
// of each widget's font, so a font change resizes the widgets.
constexpr int RESULT_COLUMNS = 35;
constexpr int RESULT_ROWS = 30;
constexpr int BUTTON_COLUMNS = 25;
constexpr int BUTTON_ROWS = 2;
// Room around a button's text for its border, on each side, in pixels.
constexpr int BUTTON_PADDING = 4;

// Changes two roles in a copy of the widget's palette, leaving its other colours as they were. A
// child label shows its background colour only with autoFillBackground on, which callers set
// themselves.
void paint(QWidget *widget, QPalette::ColorRole background, const QColor &back, QPalette::ColorRole foreground,
           const QColor &fore)
{
    QPalette palette = widget->palette();
    palette.setColor(background, back);
    palette.setColor(foreground, fore);
    widget->setPalette(palette);
}

} // namespace

// The stream is held by reference, so it must outlive the window.
LookupWindow::LookupWindow(std::string echo_url, std::string geolocation_url, http::ClientOptions client_options,
                           std::ostream &out, QWidget *parent)
    : QWidget(parent), m_services{std::move(echo_url), std::move(geolocation_url)}, m_client(std::move(client_options)),
      m_out(out)
{
    initUi();
}

void LookupWindow::initUi()
{
    setWindowTitle(QStringLiteral("OMBRIVA"));
    setFixedSize(550, 200);
    paint(this, QPalette::Window, WINDOW_BACKGROUND, QPalette::WindowText, WHITE);
    setAutoFillBackground(true);

    myfram1 = new QFrame(this);
    myfram1->setObjectName(QStringLiteral("myfram1"));
    myfram1->move(0, 0);

    myscrollbar1 = new QScrollBar(Qt::Vertical, myfram1);
    myscrollbar1->setObjectName(QStringLiteral("myscrollbar1"));

    Output_results = new QPlainTextEdit(myfram1);
    Output_results->setObjectName(QStringLiteral("Output_results"));
    Output_results->setFont(textsize::point_font(12, true));
    paint(Output_results, QPalette::Base, RESULTS_BACKGROUND, QPalette::Text, WHITE);
    Output_results->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Breaks even inside a word: with no horizontal scrollbar, the end of a long unbroken value
    // would otherwise be out of view.
    Output_results->setWordWrapMode(QTextOption::WrapAnywhere);
    Output_results->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Output_results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    const QFontMetrics metrics(Output_results->font());
    // Border and document margin on both sides, needed in width and height alike. A frame of 1 and
    // a margin of 4 give 2 * 1 + 2 * 4 = 10 pixels.
    const int chrome = 2 * Output_results->frameWidth() + 2 * qCeil(Output_results->document()->documentMargin());
    const int area_width =
        textsize::chars_width(Output_results->font(), RESULT_COLUMNS) + Output_results->cursorWidth() + chrome;
    const int area_height = RESULT_ROWS * metrics.lineSpacing() + chrome;
    const int bar_width = myscrollbar1->sizeHint().width();
    // The area starts at 1 and the frame is 2 pixels taller, which leaves one pixel free above and
    // below it. The bar takes the frame's full height.
    Output_results->setGeometry(0, 1, area_width, area_height);
    myfram1->resize(area_width + bar_width, area_height + 2);
    myscrollbar1->setGeometry(area_width, 0, bar_width, myfram1->height());

    // The area's own (hidden) scrollbar and myscrollbar1 follow each other.
    QScrollBar *inner = Output_results->verticalScrollBar();
    // The range goes across before any value, since a scrollbar clamps values to its current
    // range.
    connect(inner, &QScrollBar::rangeChanged, myscrollbar1, &QScrollBar::setRange);
    // The view sets its page step just after its range.
    connect(
        inner, &QScrollBar::rangeChanged, myscrollbar1, [this, inner] { myscrollbar1->setPageStep(inner->pageStep()); },
        Qt::QueuedConnection);
    connect(inner, &QScrollBar::valueChanged, myscrollbar1, &QScrollBar::setValue);
    // The two value connections do not loop: setValue emits valueChanged only when the value
    // really changes.
    connect(myscrollbar1, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    // The signals report only later changes, so the starting state is copied by hand.
    myscrollbar1->setRange(inner->minimum(), inner->maximum());
    myscrollbar1->setPageStep(inner->pageStep());
    myscrollbar1->setSingleStep(inner->singleStep());

    label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    // The address comes from outside: never read it as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(textsize::point_font(12, true, true));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    paint(label, QPalette::Window, WINDOW_BACKGROUND, QPalette::WindowText, WHITE);
    label->setAutoFillBackground(true);
    label->move(355, 150);
    // The label is still empty here; info sizes it again once it holds an address.
    label->adjustSize();

    label1 = new QLabel(QStringLiteral("OMBRIVA"), this);
    label1->setObjectName(QStringLiteral("label1"));
    label1->setTextFormat(Qt::PlainText);
    label1->setFont(textsize::point_font(15, true));
    paint(label1, QPalette::Window, WINDOW_BACKGROUND, QPalette::WindowText, WHITE);
    label1->setAutoFillBackground(true);
    label1->move(360, 30);
    label1->adjustSize();

    BTN = new QPushButton(QStringLiteral("START IP "), this);
    BTN->setObjectName(QStringLiteral("BTN"));
    // The style sheet below repeats these two colours as hex, so a change to GREEN or LIGHT_GREEN
    // has to be made there too.
    paint(BTN, QPalette::Button, GREEN, QPalette::ButtonText, LIGHT_GREEN);
    // The style's bevel would shade the green; the sheet draws it flat as given.
    BTN->setStyleSheet(QStringLiteral("QPushButton { background-color: #008000; color: #90EE90;"
                                      " border: 2px outset #006000; }"
                                      " QPushButton:pressed { border-style: inset; }"));
    // With a line spacing of 15, the height is 2 * 15 + 2 * 4 = 38 pixels.
    const QFontMetrics button_metrics(BTN->font());
    BTN->setFixedSize(textsize::chars_width(BTN->font(), BUTTON_COLUMNS) + 2 * BUTTON_PADDING,
                      BUTTON_ROWS * button_metrics.lineSpacing() + 2 * BUTTON_PADDING);
    BTN->move(350, 80);
    connect(BTN, &QPushButton::clicked, this, &LookupWindow::info);
}

void LookupWindow::info()
{
    // A press already waiting runs its own lookup inside this call.
    const QPointer<LookupWindow> alive(this);
    // Runs whatever is queued before the lookup occupies this thread. That can include a close or
    // the window's deletion, which is why the guard is tested before the member m_closed.
    QCoreApplication::processEvents();
    // Closed meanwhile: nothing would be seen, and the process should not linger on requests.
    if (!alive || m_closed)
        return;

    // Emptied before the lookup, so after a failure no earlier results remain on show.
    Output_results->clear();

    const AddressLookup lookup = look_up_address(m_client, m_services, [this](const std::string &address) {
        label->setText(QStringLiteral("My IP : ") + QString::fromStdString(address));
        label->adjustSize();
    });
    if (!lookup.ok()) {
        report_failure(lookup.error);
        return;
    }
    // Captions and values are paired by index alone: RESULT_LINES and reading.values must keep the
    // same order, with a value for each line.
    for (std::size_t i = 0; i < RESULT_LINES.size(); ++i)
        append_result(result_line(RESULT_LINES[i], lookup.reading.values[i]));
}

void LookupWindow::closeEvent(QCloseEvent *event)
{
    // Nothing resets this flag, so presses after a close do nothing.
    m_closed = true;
    QWidget::closeEvent(event);
}

// Writes through a cursor of its own at the document's end, so the place where the user left the
// caret does not matter. It adds no line break; the line must bring its own.
void LookupWindow::append_result(const std::string &line)
{
    QTextCursor cursor(Output_results->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromStdString(line));
}

void LookupWindow::report_failure(const std::string &description)
{
    // Flushed so that the line appears at once even when the stream is buffered.
    m_out << failure_line(description) << std::flush;
}

} // namespace addrlens
