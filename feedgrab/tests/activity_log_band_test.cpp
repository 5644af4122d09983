/*
 * Checks the coloured bands behind the lines of the log area, both as painted pixels and as block
 * formats. The fixture gives each test a fresh window; a test writes through _log, then grabs the
 * viewport and finds its pixels from block numbers. Messages take white and green in turn,
 * starting with white.
 */
#include "feedgrab/window/app.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The pixel checks compare name(), which gives #ffffff and #0fff00 here, so a failure prints
// readable colours.
const QColor WHITE(0xFF, 0xFF, 0xFF);
const QColor GREEN(0x0F, 0xFF, 0x00);

class LogBand : public testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<feedgrab::App>(&root);
        root.show();
    }

    QImage area() const { return app->GLineEdit_428->viewport()->grab().toImage(); }

    // The middle of the block's row, in the viewport's pixels.
    int row_of(int block) const
    {
        const QTextBlock b = app->GLineEdit_428->document()->findBlockByNumber(block);
        const QRectF box = app->GLineEdit_428->document()->documentLayout()->blockBoundingRect(b);
        // The box is in document coordinates, which match the viewport's only while the log is not
        // scrolled; the pixel tests therefore write just a few lines.
        return static_cast<int>(box.center().y());
    }

    // The first x of the row right of the block's text.
    int text_end_of(int block) const
    {
        const QTextBlock b = app->GLineEdit_428->document()->findBlockByNumber(block);
        // Only the first layout line is measured, so the text must not wrap. A text ending at 30.6
        // with a margin of 4 gives 34, and 4 more pixels to clear the last glyph make 38.
        return static_cast<int>(b.layout()->lineAt(0).naturalTextRect().right() +
                                app->GLineEdit_428->document()->documentMargin()) +
               4;
    }

    // Declared before app, so that app is destroyed first, while the widget it was built on still
    // exists.
    QWidget root;
    std::unique_ptr<feedgrab::App> app;
};

TEST_F(LogBand, EachWrittenLineIsABandAcrossTheWholeWidth)
{
    app->_log(QStringLiteral("one"));
    app->_log(QStringLiteral("two"));
    app->_log(QStringLiteral("a line of a few more words"));
    const QImage image = area();
    // Right of a short line's text, up to the margin at the area's right edge.
    const int right = image.width() - 1 - static_cast<int>(app->GLineEdit_428->document()->documentMargin());
    const QColor expected[] = {WHITE, GREEN, WHITE};
    for (int block = 0; block < 3; ++block) {
        const int y = row_of(block);
        // With less room than this the samples below could fall on glyphs instead of the band.
        ASSERT_LT(text_end_of(block), right - 10) << "the line is short";
        // Just past the text, halfway and at the far end: a band painted only behind the words
        // would fail here.
        for (int x : {text_end_of(block), (text_end_of(block) + right) / 2, right - 1})
            EXPECT_EQ(image.pixelColor(x, y).name().toStdString(), expected[block].name().toStdString())
                << "line " << block << " at x " << x;
    }
}

TEST_F(LogBand, BelowTheWrittenLinesTheAreaStaysBlack)
{
    app->_log(QStringLiteral("one"));
    app->_log(QStringLiteral("two"));
    const QImage image = area();
    // The two messages fill blocks 0 and 1, so block 2 has no message of its own and must show no
    // band.
    const QTextBlock after = app->GLineEdit_428->document()->findBlockByNumber(2);
    ASSERT_TRUE(after.isValid()) << "the empty block after the last line end";
    const QRectF box = app->GLineEdit_428->document()->documentLayout()->blockBoundingRect(after);
    EXPECT_EQ(image.pixelColor(image.width() / 2, static_cast<int>(box.center().y())).name().toStdString(), "#000000");
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() - 10).name().toStdString(), "#000000");
}

TEST_F(LogBand, ALineThatTakesTheFirstOnesPlaceKeepsItsOwnBand)
{
    // 22 lines: the first goes, and every remaining line keeps the colour it was written with.
    for (int i = 0; i < 22; ++i)
        app->_log(QStringLiteral("m%1").arg(i));
    const QTextDocument *document = app->GLineEdit_428->document();
    for (int block = 0; block < 21; ++block) {
        // Block 0 now holds m1, and 1 % 2 gives green; block 20 holds m21, green as well. Colours
        // counted from the top of the area would make block 0 white.
        const QColor written = (block + 1) % 2 == 0 ? WHITE : GREEN; // m1 was the second line: green
        EXPECT_EQ(document->findBlockByNumber(block).blockFormat().background().color(), written) << block;
    }
    EXPECT_EQ(document->findBlockByNumber(21).blockFormat().background().style(), Qt::NoBrush);
}

TEST_F(LogBand, EveryRowOfAMessageWithLineFeedsHasItsBand)
{
    app->_log(QStringLiteral("first\nsecond"));
    const QTextDocument *document = app->GLineEdit_428->document();
    // Colour goes by message, not by block: the line feed makes a second block, which stays white
    // instead of turning green.
    EXPECT_EQ(document->findBlockByNumber(0).blockFormat().background().color(), WHITE);
    EXPECT_EQ(document->findBlockByNumber(1).blockFormat().background().color(), WHITE);
    const QImage image = area();
    // A block format can be set without being painted as expected, so the second row is read from
    // the picture too.
    EXPECT_EQ(image.pixelColor(image.width() - 10, row_of(1)).name().toStdString(), "#ffffff");
}

} // namespace
