/*
 * Checks the five-bar waveform icon on the fixture's manual frame clock: the rhythm each bar takes
 * from the wall time it reads, the scales and pixels it paints, and how appear, disappear, rebuild
 * and destruction start and stop its work. run moves time in 1/60 s frames, and draw paints the
 * icon into a 14 by 16 image whose alpha marks the rows each bar covers.
 */
#include <QPainter>
#include <memory>

#include "views/OrbIconView.h"
#include "views/WaveformIcon.h"
#include "views_basic/ViewFixture.h"

namespace orb {
namespace {

using Type = WaveformAnimationType;

struct WaveformIconTest : viewtest::ViewFixture {
    // The icon reads this member through the lambda each time it seeds, so a test can change it
    // and then call rebuild.
    Date wall = 1704067200.01;  // seed 1: burst on bar 1, stutter on bar 2
    std::unique_ptr<WaveformIcon> icon = std::make_unique<WaveformIcon>([this] { return wall; });

    QImage draw() const {
        QImage image(14, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        icon->paint(p, QPointF(0, 0));
        p.end();
        return image.convertToFormat(QImage::Format_ARGB32);
    }
    // The drawn height of a bar: rows its drawing touches, down its right column.
    int drawnHeight(const QImage& image, int bar) const {
        int n = 0;
        // Bars start every 3 points, so x = bar*3 + 1 lies inside each bar and x 2 falls in the
        // gap after bar 0; any alpha counts, so a partly covered row counts whole.
        for (int y = 0; y < 16; ++y) n += image.pixelColor(bar * 3 + 1, y).alpha() > 0;
        return n;
    }
};

TEST_F(WaveformIconTest, AppearsAtRestWithTheSeedsRhythms) {
    icon->appear();
    const Type expected[] = {Type::wave, Type::burst, Type::stutter, Type::wave, Type::wave};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(icon->barAnimationType(i), expected[i]) << "bar " << i;
        EXPECT_DOUBLE_EQ(icon->barScale(i), 0.2);
    }
    const QImage image = draw();
    // Bar 3 (10 points) at 0.2 is 2 points tall about the middle; the gaps stay empty.
    EXPECT_EQ(drawnHeight(image, 3), 2);
    // x 10 is bar 3's column and y 8 its middle; at 2 points tall the bar covers rows 7 and 8,
    // leaving y 5 empty.
    EXPECT_GT(image.pixelColor(10, 8).alpha(), 200);
    EXPECT_EQ(image.pixelColor(10, 8).red(), 255);
    EXPECT_EQ(image.pixelColor(2, 8).alpha(), 0);
    EXPECT_EQ(image.pixelColor(10, 5).alpha(), 0);
}

TEST_F(WaveformIconTest, BarsMoveOnTheFrameClockAndStayInsideTheFrame) {
    icon->appear();
    int tallest = 0;
    double maxScale = 0;
    for (int frame = 0; frame < 180; ++frame) {
        run(1.0 / 60);
        const QImage image = draw();
        for (int bar = 0; bar < 5; ++bar) tallest = std::max(tallest, drawnHeight(image, bar));
        maxScale = std::max(maxScale, icon->barScale(3));
        // Nothing above or below the tallest possible bar (12 points, y 2 to 14).
        for (int x = 0; x < 14; ++x) {
            ASSERT_EQ(image.pixelColor(x, 0).alpha(), 0) << "frame " << frame;
            ASSERT_EQ(image.pixelColor(x, 15).alpha(), 0) << "frame " << frame;
        }
    }
    // Bar 3 waves to 1.15 of 10 points: 11.5 points, touching 12 rows.
    EXPECT_DOUBLE_EQ(maxScale, 1.15);
    // 11.5 points centred on y 8 span 2.25 to 13.75, touching rows 2 through 13: 12 rows.
    EXPECT_EQ(tallest, 12);
    EXPECT_EQ(WaveformIcon::size(), QSizeF(14, 16));
}

TEST_F(WaveformIconTest, LeavingTheScreenStopsAllWork) {
    icon->appear();
    run(1.0);
    std::vector<WaveformEpoch> before;
    for (int i = 0; i < 5; ++i) before.push_back(icon->barEpoch(i));
    icon->disappear();
    // disappear replaces every bar's token, which the blocks already queued compare against.
    for (int i = 0; i < 5; ++i) EXPECT_NE(icon->barEpoch(i), before[static_cast<std::size_t>(i)]);
    // The chains' pending steps find stale tokens; within one stutter period
    // (1.5 s) nothing is pending and the clock rests.
    run(1.6);
    EXPECT_EQ(icon->scheduler().pendingCount(), 0u);
    // With nothing pending the clock stops asking for frames, and bar 3's scale then holds still
    // through another second.
    EXPECT_FALSE(clock.wantsFrames());
    const double scale = icon->barScale(3);
    run(1.0);
    EXPECT_DOUBLE_EQ(icon->barScale(3), scale);
}

TEST_F(WaveformIconTest, ADestroyedIconLeavesNothingOnTheClock) {
    icon->appear();
    run(0.5);
    ASSERT_TRUE(clock.wantsFrames());
    icon.reset();
    EXPECT_FALSE(clock.wantsFrames());
}

TEST_F(WaveformIconTest, ReappearingJumpsToRestAndWaitsItsDelay) {
    icon->appear();
    run(0.4);
    ASSERT_GT(icon->barScale(0), 0.2);
    icon->disappear();
    icon->appear();
    // Reappearing jumps all bars to rest at once; bar 0, with the 0.02 s delay, rises again within
    // 0.5 s.
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(icon->barScale(i), 0.2) << "bar " << i;
    run(0.5);
    EXPECT_GT(icon->barScale(0), 0.2);
}

TEST_F(WaveformIconTest, ARebuildTakesEffectForBarsThatAppearAfterIt) {
    icon->appear();
    wall = 1704067200.03;  // seed 3: burst on bar 3, stutter on bar 1
    icon->rebuild();
    // Seed 3 gives burst bar 3 and stutter bar 1; rebuild stores them at once, but a bar already
    // on screen keeps its type.
    EXPECT_EQ(icon->rhythms(), (WaveformRhythms{3, 1}));
    EXPECT_EQ(icon->barAnimationType(1), Type::burst);  // kept while on screen
    icon->disappear();
    icon->appear();
    EXPECT_EQ(icon->barAnimationType(1), Type::stutter);
    EXPECT_EQ(icon->barAnimationType(3), Type::burst);
}

TEST(OrbIconViewTest, TheWaveformIsKeptAndReseededOnlyWhileTheIconStaysAWaveform) {
    viewtest::application();
    kit::ManualFrameClock clock;
    kit::FrameClock::Use use(clock);
    OrbIconView view(OrbIcon::waveform());
    view.setOnScreen(true);
    WaveformIcon* wave = view.waveform();
    ASSERT_NE(wave, nullptr);
    EXPECT_TRUE(wave->isOnScreen());
    view.setIcon(OrbIcon::waveform());
    // The same kind of icon keeps the same object; another icon drops it, leaving the clock
    // nothing to drive.
    EXPECT_EQ(view.waveform(), wave);
    view.setIcon(OrbIcon::system("pause.fill"));
    EXPECT_EQ(view.waveform(), nullptr);
    EXPECT_FALSE(clock.wantsFrames());
    view.setIcon(OrbIcon::waveform());
    ASSERT_NE(view.waveform(), nullptr);
    EXPECT_TRUE(view.waveform()->isOnScreen());
}

}  // namespace
}  // namespace orb
