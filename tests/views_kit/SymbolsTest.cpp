/*
 * Tests the symbol drawing functions against a fixed list of names. Each known name must report a
 * size inside its font box, draw ink centred on the point it is drawn at, scale in height with the
 * font size and gain ink with a heavier weight. Unknown names must give an empty path, an empty
 * size and no ink. Every test creates the shared application before any drawing, and the last test
 * saves a sheet of every symbol at the sizes the views use, for checking by eye.
 */
#include <gtest/gtest.h>

#include "views/kit/Symbols.h"
#include "KitTestSupport.h"

namespace orb::kit {
namespace {

// The sheet in RenderAllSymbols has seven columns written in as a number, so adding a name here
// also means widening that sheet and its loop.
const char* const kNames[] = {"bolt.fill", "play.fill", "pause.fill", "stop.fill",
                              "checkmark", "xmark",     "calendar"};

// The symbol is drawn white on a fully transparent 64 by 64 image around (32, 32), so every pixel
// with any alpha is the symbol's own ink.
QImage render(const QString& name, double size, QFont::Weight weight) {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    drawSymbol(p, name, QPointF(32, 32), size, weight, Qt::white);
    return image;
}

class SymbolsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::app(); }
};

TEST_F(SymbolsTest, EveryKnownSymbolDrawsWithinItsFontBox) {
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isKnownSymbol(name));
        const QSizeF size = symbolSize(name, 16, QFont::Bold);
        // The bounds are fractions of the 16 point size: each side must be over 6.4 and at most
        // 17.6.
        EXPECT_GT(size.width(), 16 * 0.4);
        EXPECT_GT(size.height(), 16 * 0.4);
        EXPECT_LE(size.width(), 16 * 1.1);
        EXPECT_LE(size.height(), 16 * 1.1);
        // Over 40 inked pixels rules out a symbol that draws nothing or only a speck.
        EXPECT_GT(test::inkedPixels(render(name, 16, QFont::Bold)), 40);
        // Centred on the point it is drawn at.
        const QRectF box = symbolPath(name, 16, QFont::Bold).boundingRect();
        EXPECT_NEAR(box.center().x(), 0, 1.0);
        EXPECT_NEAR(box.center().y(), 0, 1.0);
    }
}

TEST_F(SymbolsTest, SizeFollowsTheFontSize) {
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        const QSizeF small = symbolSize(name, 10, QFont::Normal);
        const QSizeF large = symbolSize(name, 30, QFont::Normal);
        // Going from 10 to 30 must triple the height to within 0.05, so the height is in
        // proportion to the size.
        EXPECT_NEAR(large.height() / small.height(), 3.0, 0.05);
    }
}

TEST_F(SymbolsTest, HeavierWeightThickensTheLines) {
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        const int regular = test::inkedPixels(render(name, 24, QFont::Normal));
        const int black = test::inkedPixels(render(name, 24, QFont::Black));
        // Both renders use size 24, so more inked pixels can come only from thicker lines.
        EXPECT_GT(black, regular);
    }
}

TEST_F(SymbolsTest, UnknownNameDrawsNothing) {
    // The list holds the empty name and near misses of known names: a prefix of one, a suffix
    // added to one, and an unlisted fill. Matching must therefore be by the whole name.
    for (const char* name : {"", "bolt", "person.fill", "xmark.circle"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isKnownSymbol(name));
        EXPECT_TRUE(symbolPath(name, 16, QFont::Bold).isEmpty());
        EXPECT_TRUE(symbolSize(name, 16, QFont::Bold).isEmpty());
        EXPECT_EQ(test::inkedPixels(render(name, 16, QFont::Bold)), 0);
    }
}

TEST_F(SymbolsTest, RenderAllSymbols) {
    // Rows: the sizes and weights the views use (16 bold on a button face,
    // 10 black for the dismiss cross, 11 semibold for the calendar), then large.
    struct Row {
        double size;
        QFont::Weight weight;
    };
    const Row rows[] = {{16, QFont::Bold}, {10, QFont::Black}, {11, QFont::DemiBold},
                        {48, QFont::Normal}, {48, QFont::Black}};
    const int cell = 64;
    // There are seven name columns and five size and weight rows, 64 pixels each, so the sheet is
    // 448 by 320.
    QImage sheet(cell * 7, cell * 5, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor("#3E3D98"));
    QPainter p(&sheet);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 7; ++c)
            drawSymbol(p, kNames[c], QPointF(c * cell + cell / 2.0, r * cell + cell / 2.0), rows[r].size,
                       rows[r].weight, Qt::white);
    p.end();
    // The file goes to kit-renders under the current directory, and the test fails only if it
    // cannot be written.
    EXPECT_TRUE(sheet.save(test::renderPath("symbols.png")));
}

}  // namespace
}  // namespace orb::kit
