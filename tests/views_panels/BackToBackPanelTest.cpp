/*
 * Tests the back-to-back panel inside a 376 x 128 host window, with virtual time on both the
 * manual scheduler and the manual frame clock. Time moves only when a test calls tick or advances
 * the clock. The fields helper builds the panel's input: two meeting titles, a start time relative
 * to the scheduler's current time, split-button icons and tooltips, and callbacks that append
 * every reported action and tooltip text to vectors the tests read. A test first calls make, which
 * places and shows the panel. Only after that do panel, text and tick have a panel to work on. The
 * tests then check the layout frames, the drawn pixels at several pixel ratios, the palette
 * colours and fonts, the countdown text as time passes, title truncation and the clicks and hovers
 * on the buttons.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>
#include <vector>

#include "model/OrbColor.h"
#include "views/OrbShellView.h"
#include "support/ManualScheduler.h"
#include "views/BackToBackPanelView.h"
#include "views/DismissButton.h"
#include "views/ExpandedOrbView.h"
#include "views/PanelText.h"
#include "views/kit/Fonts.h"
#include "views/kit/FrameClock.h"
#include "views_basic/ViewTestSupport.h"

namespace orb {
namespace {

using viewtest::near;
using viewtest::pixel;

// Panel is null until make runs, so every test calls make before reading the layout or looking up
// a child text.
class BackToBackPanelTest : public ::testing::Test {
protected:
    // 376 is the panel's full width: the orb fills x 312..376, and the text column starts at x 54
    // left of it.
    BackToBackPanelTest() : host(QSize(376, 128)) {}
    // Drops the callbacks still queued on the scheduler before the members, the host and its panel
    // among them, are destroyed.
    ~BackToBackPanelTest() override { scheduler->discardPending(); }

    // startsIn is in seconds from the scheduler's virtual now, so fields(65) puts the next meeting
    // 65 s ahead of the moment the fields are built.
    BackToBackPanelView::Fields fields(double startsIn, std::string now = "Design review",
                                       std::string next = "1:1 with Sam") {
        BackToBackPanelView::Fields f;
        f.content.currentMeetingTitle = std::move(now);
        f.content.nextMeetingTitle = std::move(next);
        f.content.nextStartTime = scheduler->now() + startsIn;
        f.splitButtons.topIcon = OrbIcon::system("stop.fill");
        f.splitButtons.topTooltipText = "End meeting";
        f.splitButtons.bottomIcon = OrbIcon::waveform();
        f.splitButtons.bottomTooltipText = "Pause";
        // Both callbacks capture this and only append, so a test reads what the panel reported, in
        // order, from actions and tooltips.
        f.onAction = [this](OrbAction a) { actions.push_back(a); };
        f.onShowTooltip = [this](const std::string& text, Rect) { tooltips.push_back(text); };
        return f;
    }
    // Showing the host after placing the panel gives it its geometry, so layoutFrames and the
    // child texts hold real values only from here on.
    void make(BackToBackPanelView::Fields f) {
        panel = host.place(new BackToBackPanelView(scheduler, std::move(f)));
        host.show();
    }
    // Looks a child up by object name and yields null when no child has that name, which the
    // countdown test asserts against.
    PanelText* text(const char* identifier) const { return panel->findChild<PanelText*>(identifier); }
    // Events are processed after the scheduler moves, so whatever the scheduled callbacks changed
    // reaches the widgets before the next assertion.
    void tick(double seconds) {
        scheduler->advance(seconds);
        QCoreApplication::processEvents();
    }

    // The same scheduler is handed to the panel in make, so advancing it here drives the panel's
    // countdown.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    kit::ManualFrameClock clock;
    // Declared after clock, so it is built once the clock exists and destroyed before it.
    kit::FrameClock::Use use{clock};
    viewtest::Host host;
    BackToBackPanelView* panel = nullptr;
    std::vector<OrbAction> actions;
    std::vector<std::string> tooltips;
};

// Thirty seconds ahead is inside the countdown window, so the layout includes a countdown frame,
// which the dereference below relies on.
TEST_F(BackToBackPanelTest, LayoutOfHeaderRowsDividerDismissAndOrb) {
    make(fields(30));
    const auto& l = panel->layoutFrames();
    // The divider: 1 point high, from 54 points to the right edge, on the mid-line.
    EXPECT_EQ(l.divider, QRectF(54, 63.5, 322, 1));
    // The column's parts start 54 points from the left, 6 points apart.
    for (const QRectF& r : {l.header, l.nowRow, l.nextRow, *l.countdown}) EXPECT_EQ(r.left(), 54);
    // Header and now row are 6 points apart, the same gap the column keeps between all its parts.
    EXPECT_DOUBLE_EQ(l.nowRow.top() - l.header.bottom(), 6);
    // The two meeting rows stand 6 + 10 + 6 points apart.
    EXPECT_DOUBLE_EQ(l.nextRow.top() - l.nowRow.bottom(), 22);
    // The countdown row follows the next row after the same 6-point gap.
    EXPECT_DOUBLE_EQ(l.countdown->top() - l.nextRow.bottom(), 6);
    // Centred with a top inset of -5: the column reaches 5 points above its centred box.
    const double content = l.countdown->bottom() - l.header.top();
    // The column is centred as a box 5 points shorter than its content, and the header sits 5
    // points above that box: with content 100, the box is 95 high, its top is (128 - 95) / 2 =
    // 16.5, and the header's top is 11.5.
    EXPECT_DOUBLE_EQ(l.header.top(), (128 - (content - 5)) / 2 - 5);
    // The title follows its label after one space, within the column.
    EXPECT_GT(l.nowTitle.left(), l.nowLabel.right());
    // 312 is the orb's left edge, so the title must end at least 16 points before the orb.
    EXPECT_LE(l.nowTitle.right(), 312 - 16);
    EXPECT_EQ(text("BackToBackNowLabel")->text(), "Now:");
    EXPECT_EQ(text("BackToBackNextLabel")->text(), "Next:");
    EXPECT_EQ(text("BackToBackCurrentTitle")->text(), "Design review");
    EXPECT_EQ(text("BackToBackNextTitle")->text(), "1:1 with Sam");
    // A 26-point square at (12, 51) has its centre at (25, 64), the point the click test uses for
    // dismiss.
    EXPECT_EQ(panel->findChild<DismissButton*>("DismissButton")->geometry(), QRect(12, 51, 26, 26));
    auto* orb = panel->findChild<ExpandedOrbView*>();
    ASSERT_NE(orb, nullptr);
    // The orb is 64 points wide at the right end and spans the panel's full height.
    EXPECT_EQ(orb->geometry(), QRect(312, 0, 64, 128));
    // The orb is the in-meeting kind with split buttons, so it carries a top button and no primary
    // icon.
    EXPECT_EQ(orb->content().kind, ExpandedKind::inMeeting);
    EXPECT_FALSE(orb->content().primaryIcon.has_value());
    EXPECT_NE(orb->topButton(), nullptr);
}

// The 1-point divider lands on whole device rows at every pixel ratio: each
// row it touches has its full colour, none is a faint blend.
TEST_F(BackToBackPanelTest, TheDividerIsOneCrispLineAtEveryPixelRatio) {
    // Ten minutes ahead lies outside the countdown window, so the layout has no countdown row.
    make(fields(600));
    const QColor line = toQColor(OrbColors::state10DividerColor());
    for (double ratio : {1.0, 1.25, 1.5, 2.0, 3.0}) {
        SCOPED_TRACE(ratio);
        const QImage image = viewtest::render(*panel, ratio);
        // Scaled with the ratio, so the sampled column is the same point at every ratio.
        const int x = int(300 * ratio);  // right of the column's text, left of the orb
        // The background is sampled at 56 points, above the rows scanned below, and any row that
        // is not the line colour must match it.
        const QColor background = image.pixelColor(x, int(56 * ratio));
        std::vector<int> lineRows;
        // Scans device rows from 58 to 70 points, a band around the divider's mid-line at 64.
        for (int y = int(58 * ratio); y < int(70 * ratio); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (near(c, line, 3)) lineRows.push_back(y);
            else EXPECT_TRUE(near(c, background, 3)) << "row " << y << " blends: " << viewtest::describe(c);
        }
        ASSERT_FALSE(lineRows.empty());
        // The line's rows are contiguous: the first-to-last span equals their count.
        EXPECT_EQ(lineRows.back() - lineRows.front() + 1, int(lineRows.size()));
        // The line is as thick as the ratio within one device row: at 1.25, one row (0.25 off) or
        // two rows (0.75 off) both pass.
        EXPECT_LE(std::abs(double(lineRows.size()) - ratio), 1.0);
        // The centre of the covered rows lies within half a pixel of 64 points: at 1.5, rows 95
        // and 96 give (95 + 96 + 1) / 2 = 96 = 64 × 1.5.
        EXPECT_NEAR((lineRows.front() + lineRows.back() + 1) / 2.0, 64 * ratio, 0.5 + 1e-9);
    }
}

TEST_F(BackToBackPanelTest, AlwaysLightWithThePaletteColoursAndFonts) {
    make(fields(30));
    const QImage img = viewtest::render(*panel);
    // At (200, 8), near the panel's top edge and right of the column's text, only the panel's fill
    // shows.
    EXPECT_TRUE(near(pixel(img, QPointF(200, 8)), toQColor(OrbColors::state7PanelColor()), 1));
    // The divider passes under the column's text and ends under the orb.
    EXPECT_TRUE(near(pixel(img, QPointF(290, 63.5)), toQColor(OrbColors::state10DividerColor()), 40))
        << viewtest::describe(pixel(img, QPointF(290, 63.5)));
    // Titles and labels share the primary text colour; only the countdown uses the secondary one
    // below.
    EXPECT_EQ(text("BackToBackCurrentTitle")->style().color, toQColor(OrbColors::state10PrimaryTextColor()));
    EXPECT_EQ(text("BackToBackNowLabel")->style().color, toQColor(OrbColors::state10PrimaryTextColor()));
    EXPECT_EQ(text("CountdownLabel")->style().color, toQColor(OrbColors::state10SecondaryTextColor()));
    // Fonts are checked by the face they resolve to and by pixel size, not by family name alone.
    EXPECT_EQ(kit::resolvedPostScriptName(BackToBackPanelView::headerFont()), "Lato-Bold");
    EXPECT_EQ(BackToBackPanelView::headerFont().pixelSize(), 12);
    EXPECT_EQ(kit::resolvedPostScriptName(BackToBackPanelView::labelFont()), "Lato-Regular");
    EXPECT_EQ(BackToBackPanelView::labelFont().pixelSize(), 14);
    EXPECT_EQ(kit::resolvedPostScriptName(BackToBackPanelView::titleFont()), "Lato-Black");
    EXPECT_EQ(BackToBackPanelView::titleFont().pixelSize(), 14);
    EXPECT_EQ(kit::resolvedPostScriptName(BackToBackPanelView::countdownFont()), "Lato-Regular");
    EXPECT_EQ(BackToBackPanelView::countdownFont().pixelSize(), 12);
    // The header's calendar symbol and text are drawn in the header colour.
    const QRectF header = panel->layoutFrames().header;
    // Counts header pixels within 6 of the header colour; more than 20 shows ink drawn in that
    // colour.
    int ink = 0;
    for (int y = int(header.top()); y < int(header.bottom()); ++y)
        for (int x = int(header.left()); x < int(header.right()); ++x)
            ink += near(img.pixelColor(x, y), toQColor(OrbColors::state10HeaderColor()), 6);
    EXPECT_GT(ink, 20);
}

// Sixty-five seconds ahead is still outside the countdown window, so the label starts hidden and
// the layout has no countdown frame.
TEST_F(BackToBackPanelTest, TheCountdownTicksEverySecondAndEndsWithItsWindow) {
    make(fields(65));
    auto* countdown = text("CountdownLabel");
    ASSERT_NE(countdown, nullptr);
    EXPECT_FALSE(countdown->isVisible());
    EXPECT_FALSE(panel->layoutFrames().countdown.has_value());
    // Remembered so the test can see the centred column move up when the countdown row joins it
    // and return when the row leaves.
    const double headerTop = panel->layoutFrames().header.top();

    // Five seconds later, 60 s remain: the line appears and reads 1:00.
    tick(5);
    EXPECT_TRUE(countdown->isVisible());
    EXPECT_EQ(countdown->text(), "Scheduled to start in 1:00");
    EXPECT_LT(panel->layoutFrames().header.top(), headerTop);
    // With 59.1 s left the text still reads 1:00; it changes only once the whole second has
    // passed.
    tick(0.9);
    EXPECT_EQ(countdown->text(), "Scheduled to start in 1:00");
    tick(0.1);
    EXPECT_EQ(countdown->text(), "Scheduled to start in 0:59");
    // Now 75 s past the start, so the text switches to the past form.
    tick(59 + 75);  // 75 s after the start
    EXPECT_EQ(countdown->text(), "Scheduled to start 1:15 ago");
    // Two minutes after the start the window closes: no line, no placeholder.
    tick(44);
    // At 119 s past the start the line is still shown.
    EXPECT_EQ(countdown->text(), "Scheduled to start 1:59 ago");
    // At 120 s past the start the label hides, the countdown frame goes, and the header returns to
    // where it stood without the row.
    tick(1);
    EXPECT_FALSE(countdown->isVisible());
    EXPECT_FALSE(panel->layoutFrames().countdown.has_value());
    EXPECT_DOUBLE_EQ(panel->layoutFrames().header.top(), headerTop);
}

// Both titles are far wider than the room left of the orb, so each must be cut.
TEST_F(BackToBackPanelTest, ALongTitleIsCutOnOneLineWhileItsLabelStaysWhole) {
    make(fields(30, "Architecture deep dive into the storage layer and its replication protocol",
                "Customer escalation follow-up with the support and account teams"));
    for (const char* id : {"BackToBackCurrentTitle", "BackToBackNextTitle"}) {
        SCOPED_TRACE(id);
        auto* title = text(id);
        EXPECT_EQ(title->layout().lines, 1);
        EXPECT_TRUE(title->layout().truncated);
        // U+2026 is the single ellipsis character that ends a cut line.
        EXPECT_TRUE(title->layout().lineTexts.value(0).endsWith(QChar(0x2026)));
    }
    EXPECT_EQ(text("BackToBackNowLabel")->layout().lineTexts.value(0), "Now:");
    EXPECT_FALSE(text("BackToBackNowLabel")->layout().truncated);
    // The cut title stays inside the column, 16 points clear of the orb.
    EXPECT_LE(panel->layoutFrames().nowTitle.right(), 312 - 16);
}

// Compares the layout with titles against the same panel updated through setFields with empty
// titles.
TEST_F(BackToBackPanelTest, EmptyTitlesLeaveTheLabelsAloneAndKeepTheSpacing) {
    make(fields(30));
    const auto full = panel->layoutFrames();
    panel->setFields(fields(30, "", ""));
    const auto empty = panel->layoutFrames();
    EXPECT_EQ(text("BackToBackNowLabel")->text(), "Now:");
    // An empty title takes no width, yet the row keeps its height and the 22-point gap stays.
    EXPECT_EQ(empty.nowTitle.width(), 0);
    EXPECT_DOUBLE_EQ(empty.nextRow.top() - empty.nowRow.bottom(), 22);
    EXPECT_DOUBLE_EQ(empty.nowRow.height(), full.nowRow.height());
}

// isLoading makes the split buttons ignore clicks, while dismiss still takes them.
TEST_F(BackToBackPanelTest, DismissAndSplitButtonsReportTheirActions) {
    auto f = fields(30);
    f.isLoading = true;
    make(f);
    // (350, 37) is the upper half of the orb at x 312..376, where the top split button lies.
    host.click(QPointF(350, 37));  // top split button: loading, ignored
    host.click(QPointF(25, 64));   // dismiss: always takes clicks
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], OrbAction::dismissTapped());
    // New fields without isLoading turn the split buttons active again on the same panel.
    panel->setFields(fields(30));
    actions.clear();
    host.click(QPointF(350, 37));
    // (350, 91) is the lower half of the orb, where the bottom split button lies.
    host.click(QPointF(350, 91));
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0], OrbAction::topButtonTapped());
    EXPECT_EQ(actions[1], OrbAction::bottomButtonTapped());
    // Each click's pointer entered its button first; then back to the top one.
    host.moveTo(QPointF(350, 37));
    // tooltips was never cleared, so it holds every text reported since make: none came while the
    // buttons were loading, and two came from the clicks.
    EXPECT_EQ(tooltips, (std::vector<std::string>{"End meeting", "Pause", "End meeting"}));
}

}  // namespace
}  // namespace orb
