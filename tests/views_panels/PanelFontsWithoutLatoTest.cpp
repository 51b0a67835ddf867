/*
 * Checks what the panel fonts become when Lato is not installed. A global test environment
 * installs a font configuration without Lato, and one test compares each named panel font's pixel
 * size, weight and resolved family against a table of expected fallbacks. A second test lays out
 * both panels in one host and confirms that their text widgets carry those fallback fonts and
 * still get a non-zero height.
 */
#include <gtest/gtest.h>

#include <QFontInfo>

#include "support/ManualScheduler.h"
#include "views/BackToBackPanelView.h"
#include "views/PanelOrbView.h"
#include "views/PanelText.h"
#include "views/kit/Fonts.h"
#include "views/kit/FrameClock.h"
#include "views_basic/ViewTestSupport.h"
#include "views_kit/FontconfigWithoutLato.h"

namespace orb {
namespace {

// Registered during static initialisation, so gtest sets up the Lato-free font configuration
// before any test runs; the environment is handed a callback that calls viewtest::application().
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new kit::test::FontconfigWithoutLato([] { viewtest::application(); }));

struct FallbackCase {
    const char* name;
    QFont font;
    int pixelSize;
    QFont::Weight weight;
};

TEST(PanelFontsWithoutLato, EachNamedFontFallsBackToTheSystemFontOfItsRow) {
    // Precondition: if Lato-Black could still be found, every expectation below would be testing
    // the named face rather than a fallback.
    ASSERT_FALSE(kit::namedFont("Lato-Black", 14).has_value());
    const FallbackCase cases[] = {
        // The panel's fallbacks are 2 points larger than the named sizes.
        {"panel title", PanelOrbView::primaryFont(), 16, QFont::ExtraBold},
        {"panel subtitle", PanelOrbView::secondaryFont(), 14, QFont::Normal},
        // The back-to-back panel's keep the named sizes.
        {"header", BackToBackPanelView::headerFont(), 12, QFont::Bold},
        {"label", BackToBackPanelView::labelFont(), 14, QFont::Normal},
        {"title", BackToBackPanelView::titleFont(), 14, QFont::ExtraBold},
        {"countdown", BackToBackPanelView::countdownFont(), 12, QFont::Normal},
    };
    for (const FallbackCase& c : cases) {
        // Labels any failure in the loop with the row's name, since all six rows run the same
        // checks.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.font.pixelSize(), c.pixelSize);
        EXPECT_EQ(c.font.weight(), c.weight);
        // Checked by PostScript name and by family, so a Lato face reached under another family
        // name would still fail.
        EXPECT_FALSE(kit::resolvedPostScriptName(c.font).startsWith("Lato"));
        EXPECT_NE(QFontInfo(c.font).family(), "Lato");
        // The system's sans-serif fall-back, as a user without Lato sees it.
        EXPECT_EQ(QFontInfo(c.font).family(), "DejaVu Sans");
    }
}

TEST(PanelFontsWithoutLato, ThePanelsDrawWithTheFallbacks) {
    auto scheduler = std::make_shared<ManualScheduler>();
    kit::ManualFrameClock clock;
    kit::FrameClock::Use use(clock);
    viewtest::Host host(QSize(376, 256));
    PanelOrbView::Fields f;
    f.panelContent.title = "Weekly product sync";
    f.panelContent.subtitle = "Zoom";
    f.showsDismissButton = true;
    f.panelStyle = PanelStyle::light;
    auto* panel = host.place(new PanelOrbView(scheduler, f));
    BackToBackPanelView::Fields b;
    b.content.currentMeetingTitle = "Now meeting";
    b.content.nextMeetingTitle = "Next meeting";
    // A start time 30 seconds after the scheduler's present, which leaves the view with scheduled
    // work pending.
    b.content.nextStartTime = scheduler->now() + 30;
    // Placed at y 128, directly below the 128-point-high panel in the 376 x 256 host.
    auto* backToBack = host.place(new BackToBackPanelView(scheduler, b), QPoint(0, 128));
    host.show();
    EXPECT_EQ(panel->findChild<PanelText*>("PanelTitle")->style().font.pixelSize(), 16);
    EXPECT_EQ(panel->findChild<PanelText*>("PanelSubtitle")->style().font.pixelSize(), 14);
    EXPECT_EQ(backToBack->findChild<PanelText*>("BackToBackCurrentTitle")->style().font.weight(), QFont::ExtraBold);
    EXPECT_GT(panel->textLayout().title.height(), 0);
    EXPECT_GT(backToBack->layoutFrames().nowRow.height(), 0);
    // Drops anything still queued so no scheduled callback runs after the views are gone.
    scheduler->discardPending();
}

}  // namespace
}  // namespace orb
