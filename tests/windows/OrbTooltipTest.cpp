/*
 * Unit tests for OrbTooltip, driven by a ManualScheduler so that fades move only when a test calls
 * advance. Most checks come back to one layout: the label gets a 6-point left inset, the body is
 * the label width plus 12, and a 6-point arrow follows, so a tooltip is the label width plus 18
 * wide and 20 high. The tests check that layout when a tooltip is made and when its text is
 * changed, and they also check its window flags, its two log records on creation, how a fade
 * completes and what it draws.
 */
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <cmath>

#include "log/CapturingLogSink.h"
#include "support/ManualScheduler.h"
#include "windows/OrbTooltip.h"

#ifndef ORB_TEST_OUTPUT_DIR
// Where the drawing test saves tooltip.png when the build gives no directory: the working
// directory.
#define ORB_TEST_OUTPUT_DIR "."
#endif

namespace orb {
namespace {

class OrbTooltipTest : public ::testing::Test {
protected:
    void SetUp() override { windowtest::application(); }
    // Drops any scheduler work still queued, such as a fade's steps and completion, so none of it
    // is left waiting when the fixture goes.
    void TearDown() override { scheduler->discardPending(); }

    // The text's own advance in the label's font: what the label must hold.
    static double advance(const QString& text) {
        // Measured with the tooltip's own label font, so the width the label needs matches what
        // the tooltip computes; the tests allow the label up to 2 points more than this, for
        // rounding up.
        return QFontMetricsF(OrbTooltip::labelFont()).horizontalAdvance(text);
    }

    // Gathers the log records made while the test runs; the logging tests read them back by
    // category.
    ScopedLogCapture capture;
    // Shared with each tooltip made in a test; time passes only through scheduler->advance.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
};

// Worked example: a label 80 wide gives a frame of 98 x 20, a body from 0 to 92, an arrow at x 92
// that is 6 wide, and the label at x 6. The empty string is included too, so its frame is about 18
// wide and never below 18.
TEST_F(OrbTooltipTest, ItIsSizedToItsTextWithBodyArrowAndLabelInPlace) {
    for (const char* text : {"Meet right now", "End Meeting", "W", ""}) {
        SCOPED_TRACE(text);
        OrbTooltip tooltip(text, scheduler);
        const double w = tooltip.labelFrame().width();
        EXPECT_GE(w, advance(QString::fromUtf8(text))) << "the text fits";
        EXPECT_LT(w, advance(QString::fromUtf8(text)) + 2);
        // 18 is the 6-point left inset, the 6-point gap to the right of the label, and the 6-point
        // arrow.
        EXPECT_EQ(tooltip.frame().size, (Size{w + 18, 20}));
        EXPECT_EQ(tooltip.backgroundFrame(), QRectF(0, 0, w + 12, 20));
        // The arrow is 16 high, set 2 in from the top and bottom of the 20-point body.
        EXPECT_EQ(tooltip.arrowFrame(), QRectF(w + 12, 2, 6, 16));
        const double h = tooltip.labelFrame().height();
        // The label is centred vertically: for a label 13 high, y is (20 - 13) / 2 = 3.5.
        EXPECT_EQ(tooltip.labelFrame(), QRectF(6, (20 - h) / 2, w, h));
    }
}

TEST_F(OrbTooltipTest, TheLabelIsTheElevenPixelMediumSystemFont) {
    const QFont font = OrbTooltip::labelFont();
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_EQ(font.weight(), QFont::Medium);
}

TEST_F(OrbTooltipTest, ANewTooltipIsInvisibleClickThroughAndAboveTheOrb) {
    OrbTooltip tooltip("Pause Capture", scheduler);
    EXPECT_EQ(tooltip.alphaValue(), 0);
    EXPECT_FALSE(tooltip.isOnScreen());
    EXPECT_EQ(tooltip.frame().origin, (Point{0, 0}));
    // One level above the orb window, whose level is kFloatingWindowLevel, so the tooltip is drawn
    // over it.
    EXPECT_EQ(tooltip.level(), kFloatingWindowLevel + 1);
    EXPECT_TRUE(tooltip.ignoresMouseEvents());
    // The Qt input flag is checked along with ignoresMouseEvents, so the tooltip does not take
    // hovers or clicks meant for the orb below it.
    EXPECT_TRUE(tooltip.windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(tooltip.hasShadow());
    EXPECT_TRUE(tooltip.joinsAllSpaces());
    EXPECT_FALSE(tooltip.canBecomeKey());
    EXPECT_FALSE(tooltip.canBecomeMain());
    EXPECT_TRUE(tooltip.windowFlags() & Qt::WindowDoesNotAcceptFocus);
}

TEST_F(OrbTooltipTest, MakingItLogsItsSizeAndThenItsFrame) {
    OrbTooltip tooltip("Cancel", scheduler);
    const double width = tooltip.frame().size.width;
    char size[96], frame[96];
    // The size is formatted with %f (six decimals, e.g. 52.000000), but the frame with %g, so the
    // two messages differ in format as well as content.
    std::snprintf(size, sizeof size, "OrbTooltip: calculated size: %f x %f", width, 20.0);
    std::snprintf(frame, sizeof frame, "OrbTooltip: init complete - frame: {{0, 0}, {%g, 20}}", width);
    const auto records = capture->records("app");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, LogLevel::debug);
    EXPECT_EQ(records[0].message, size);
    // The frame is not marked public: stored redacted.
    EXPECT_EQ(records[1].level, LogLevel::debug);
    EXPECT_EQ(records[1].message, "OrbTooltip: init complete - frame: <private>");
    // The redacted message is what gets stored; the full text is kept apart in unredacted.
    EXPECT_EQ(records[1].unredacted, frame);
}

TEST_F(OrbTooltipTest, ReTextingRefitsFromTheSameOriginAndLogsNothing) {
    OrbTooltip tooltip("Cancel", scheduler);
    // A non-zero origin shows that a change of text keeps the origin; the capture is cleared
    // afterwards so only records made by setText count.
    tooltip.setFrame(Rect{{500, 300}, tooltip.frame().size}, true);
    capture->clear();
    // A long text and then a short one, so the frame must both grow and shrink around the same
    // origin.
    for (const char* text : {"Stop capturing and end this meeting", "OK"}) {
        SCOPED_TRACE(text);
        tooltip.setText(text);
        const double w = tooltip.labelFrame().width();
        EXPECT_GE(w, advance(QString::fromUtf8(text)));
        EXPECT_LT(w, advance(QString::fromUtf8(text)) + 2);
        EXPECT_EQ(tooltip.frame(), (Rect{{500, 300}, {w + 18, 20}}));
        EXPECT_EQ(tooltip.backgroundFrame(), QRectF(0, 0, w + 12, 20));
        EXPECT_EQ(tooltip.arrowFrame(), QRectF(w + 12, 2, 6, 16));
        EXPECT_EQ(tooltip.labelFrame().x(), 6);
        EXPECT_EQ(tooltip.text(), QString::fromUtf8(text));
    }
    EXPECT_TRUE(capture->messages("app").empty());
}

// A fade from 1 to 0 over 0.15 s: at 0.076 s it is partway, at 0.149 s its completion has not yet
// run, at 0.150 s it is exactly 0 and has completed once, and a further second adds no second
// completion.
TEST_F(OrbTooltipTest, AFadeReachesItsTargetAtItsEndAndThenCompletes) {
    OrbTooltip tooltip("Cancel", scheduler);
    tooltip.setAlphaValue(1);
    int completions = 0;
    tooltip.animateAlphaValue(0, 0.15, [&] { ++completions; });
    scheduler->advance(0.076);
    EXPECT_GT(tooltip.alphaValue(), 0.2);
    EXPECT_LT(tooltip.alphaValue(), 0.8);
    EXPECT_EQ(completions, 0);
    scheduler->advance(0.073);
    EXPECT_EQ(completions, 0) << "not before 0.15 s";
    scheduler->advance(0.001);
    EXPECT_EQ(tooltip.alphaValue(), 0);
    EXPECT_EQ(completions, 1);
    scheduler->advance(1);
    EXPECT_EQ(completions, 1);
}

// Setting the opacity during a fade runs that fade's completion at once and freezes the value, so
// later scheduler steps leave it at 1.
TEST_F(OrbTooltipTest, SettingTheOpacityStopsAFadeAndFinishesIt) {
    OrbTooltip tooltip("Cancel", scheduler);
    tooltip.setAlphaValue(1);
    int completions = 0;
    tooltip.animateAlphaValue(0, 0.15, [&] { ++completions; });
    scheduler->advance(0.05);
    tooltip.setAlphaValue(1);
    EXPECT_EQ(completions, 1) << "at once";
    scheduler->advance(1);
    EXPECT_EQ(tooltip.alphaValue(), 1) << "the stopped fade moves nothing more";
    EXPECT_EQ(completions, 1);

    // A new fade ends the one running the same way.
    int first = 0, second = 0;
    tooltip.animateAlphaValue(0, 0.15, [&] { ++first; });
    scheduler->advance(0.05);
    // Starting this fade completes the first one right away; only the new target of 0.5 is
    // reached.
    tooltip.animateAlphaValue(0.5, 0.15, [&] { ++second; });
    EXPECT_EQ(first, 1);
    scheduler->advance(0.15);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(tooltip.alphaValue(), 0.5);
}

// Checks the rendered pixels at fixed logical points. The body colour is 0x080B0D, the corner at
// (0, 0) is clear, the arrow runs from x = w + 12 to the last column w + 17, and it starts 2 down
// from the top. The image is saved so the drawing can be looked at.
TEST_F(OrbTooltipTest, ItDrawsADarkRoundedBodyWithAnArrowAndWhiteText) {
    OrbTooltip tooltip("Meet right now", scheduler);
    tooltip.setAlphaValue(1);
    const QImage image = tooltip.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    image.save(QStringLiteral(ORB_TEST_OUTPUT_DIR "/tooltip.png"));
    const int w = static_cast<int>(tooltip.labelFrame().width());
    // The grabbed image is in device pixels, so the expected width of w + 18 is scaled by the
    // image's ratio.
    ASSERT_EQ(image.width(), (w + 18) * image.devicePixelRatio());

    const QColor body(0x08, 0x0B, 0x0D);
    auto at = [&](double x, double y) { return image.pixelColor(int(x), int(y)); };
    EXPECT_EQ(at(2, 10), body) << "inside the body, left of the text";
    EXPECT_EQ(at(w + 9, 17), body) << "inside the body, right of the text";
    EXPECT_EQ(at(0, 0).alpha(), 0) << "the rounded corner is clear";
    EXPECT_EQ(at(w + 13, 10), body) << "the arrow near its base";
    EXPECT_EQ(at(w + 17, 10).alpha() > 0, true) << "the tip reaches the right edge";
    EXPECT_EQ(at(w + 16, 3).alpha(), 0) << "above the arrow's slope";
    EXPECT_EQ(at(w + 13, 0).alpha(), 0) << "above the arrow";

    // Counts bright pixels only in the label's columns, from x 6 to 6 + w; more than 20 of them
    // shows that white text was drawn.
    int whiteish = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 6; x < 6 + w; ++x)
            if (at(x, y).lightness() > 200) ++whiteish;
    EXPECT_GT(whiteish, 20) << "the text is drawn in white";
}

}  // namespace
}  // namespace orb
