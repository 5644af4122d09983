#include "rollcall_window.h"

#include "textsize/text_size.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace rollcall {

namespace {

constexpr int WIDTH = 250;
constexpr int HEIGHT = 100;
constexpr int ENTRY_CHARS = 12;
constexpr int BUTTON_CHARS = 10;
// An entry keeps 2 pixels free on each side of its text and scrolls unless one more is left past the last character.
constexpr int ENTRY_TEXT_MARGINS = 2 * 2 + 1;

// The entry's frame around room for `chars` characters.
int entry_width(const QLineEdit &entry, int chars)
{
    QStyleOptionFrame option;
    option.initFrom(&entry);
    option.lineWidth = entry.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &entry);
    const QSize text(textsize::chars_width(entry.font(), chars) + ENTRY_TEXT_MARGINS, entry.sizeHint().height());
    return entry.style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, &entry).width();
}

// The natural width with room for `chars` characters instead of the text.
int button_width(const QPushButton &push_button, int chars)
{
    const int padding =
        push_button.sizeHint().width() - QFontMetrics(push_button.font()).horizontalAdvance(push_button.text());
    return textsize::chars_width(push_button.font(), chars) + std::max(padding, 0);
}

} // namespace

RollcallWindow::RollcallWindow(std::filesystem::path output_file, NameSource next_name)
    : m_run(this, std::move(output_file), std::move(next_name), [this] { show_completion(); })
{
    setWindowTitle(QStringLiteral("OMBRIVA"));
    setFixedSize(WIDTH, HEIGHT);
    setObjectName(QStringLiteral("RollcallWindow"));
    setStyleSheet(QStringLiteral("#RollcallWindow { background-color: #3498DB; }"));
    setAttribute(Qt::WA_StyledBackground);

    NameLabel = new QLabel(QStringLiteral("Tallybook"), this);
    NameLabel->setObjectName(QStringLiteral("NameLabel"));
    NameLabel->setFont(textsize::point_font(15, true));
    NameLabel->setStyleSheet(QStringLiteral("background-color: #3498DB; color: #FFFFFF;"));
    NameLabel->adjustSize();
    NameLabel->move(20, 10);

    Enternumber = new QLineEdit(this);
    Enternumber->setObjectName(QStringLiteral("Enternumber"));
    Enternumber->setFont(textsize::point_font(12, true));
    Enternumber->setStyleSheet(QStringLiteral("background-color: #000000; color: #FFFFFF;"));
    Enternumber->resize(entry_width(*Enternumber, ENTRY_CHARS), Enternumber->sizeHint().height());
    Enternumber->move(20, 50);

    // Created after the entry, the button lies on top where the entry reaches under it.
    m_button = new QPushButton(QStringLiteral("Generate"), this);
    m_button->setObjectName(QStringLiteral("button"));
    // The style's own height: without a border the style sheet's size would hug the text.
    const int natural_height = m_button->sizeHint().height();
    m_button->setStyleSheet(QStringLiteral("border: 0px; background-color: #FF0000; color: #FFFFFF;"));
    m_button->resize(button_width(*m_button, BUTTON_CHARS), natural_height);
    m_button->move(150, 50);
    connect(m_button, &QPushButton::clicked, this, &RollcallWindow::start);
}

RollcallWindow::~RollcallWindow() = default;

void RollcallWindow::start()
{
    m_run.start(Enternumber->text());
}

void RollcallWindow::show_completion()
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Successfully !"), QStringLiteral("Generate Complet !"),
                    QMessageBox::Ok, this);
    m_box = &box;
    box.exec();
}

void RollcallWindow::closeEvent(QCloseEvent *event)
{
    m_run.close();
    if (m_box)
        m_box->reject();
    event->accept();
}

} // namespace rollcall
